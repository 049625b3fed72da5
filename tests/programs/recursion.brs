// Recursion: fib by plain recursion, mutual recursion, recursion through a
// method of an object, and runaway recursion stopped by
// StackOverflowException, also when every level runs inside a counted loop,
// after which the program goes on normally.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int fib(int n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}

bool isEven(int n) {
    if (n == 0) return true;
    return isOdd(n - 1);
}

bool isOdd(int n) {
    if (n == 0) return false;
    return isEven(n - 1);
}

class Node {
    int value;
    Node next;
    Node(int value, Node next) { this.value = value; this.next = next; }
    int sum() {
        if (next == nilptr) return value;
        return value + next.sum();
    }
};

interface Walker {
    int walk(int n);
};

class Deep : Walker {
    int walk(int n) { return n == 0 ? 0 : 1 + walk(n - 1); }
};

int depth = 0;

int forever(int d) {
    depth = d;
    return forever(d + 1) + 1;
}

int foreverInLoop(int d) {
    depth = d;
    int r = 0;
    int n = 1;
    for (int i = 0; i < n; i++) {
        r = foreverInLoop(d + 1);
    }
    return r;
}

long sumDown(long n) {
    if (n == 0) return 0;
    return n + sumDown(n - 1);
}

int main(String[] args) {
    check("fib(20)", fib(20) == 6765);
    check("mutual recursion", isEven(1000) && isOdd(777) && !isOdd(1000));
    Node list = nilptr;
    for (int i = 1; i <= 100; i++) list = new Node(i, list);
    check("recursion through objects", list.sum() == 5050);
    check("deep recursion within the limit", sumDown(50000) == 1250025000L);

    bool stopped = false;
    try {
        forever(1);
    } catch (StackOverflowException e) {
        stopped = true;
    }
    check("runaway recursion raises StackOverflowException", stopped && depth > 90000 && depth <= 100001);
    stopped = false;
    depth = 0;
    try {
        foreverInLoop(1);
    } catch (StackOverflowException e) {
        stopped = true;
    }
    check("runaway recursion inside counted loops raises it too", stopped && depth > 90000 && depth <= 100001);
    Walker w = new Deep();
    check("deep recursion through an interface", w.walk(20000) == 20000);
    stopped = false;
    try {
        w.walk(200000);
    } catch (StackOverflowException e) {
        stopped = true;
    }
    check("runaway recursion through virtual calls raises it too", stopped);
    check("calls work again afterwards", fib(15) == 610);
    return fib(10);
}
