// Loops of every kind: while, do-while, the general for, counted for loops
// up and down with each comparison and step, over several variable and
// bound types, bounds the body changes, loops whose body never runs,
// nested loops with break and continue, loops that return from inside or
// are left by an exception, and
// a counted loop whose body calls a method that runs a counted loop itself.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int globalBound = 10;

class Queue {
    int count = 3;
    int drained = 0;
    // Each pass may add work: the bound is read again before every pass.
    void drain() {
        for (int i = 0; i < count; i++) {
            drained++;
            if (i < 2) count++;
        }
    }
};

int firstSquareAbove(int limit) {
    for (int i = 0; ; i++) {
        if (i * i > limit) return i;
    }
    return -1;
}

int indexOf(int[] a, int v) {
    int n = a.length;
    for (int i = 0; i < n; i++) {
        if (a[i] == v) return i;
    }
    return -1;
}

int thrower(int i) {
    if (i == 3) throw new IllegalArgumentException("three");
    return i;
}

int sumUntilThrow(int n) {
    int s = 0;
    try {
        for (int i = 0; i < n; i++) s += thrower(i);
    } catch (IllegalArgumentException e) {
        return s + 1000;
    }
    return s;
}

int caughtInside(int n) {
    int s = 0;
    for (int i = 0; i < n; i++) {
        try {
            s += thrower(i);
        } catch (IllegalArgumentException e) {
            s += 100;
        }
    }
    return s;
}

int find(int[][] g, int v) {
    int rows = g.length;
    for (int r = 0; r < rows; r++) {
        int cols = g[r].length;
        for (int c = 0; c < cols; c++) {
            if (g[r][c] == v) return r * 100 + c;
        }
    }
    return -1;
}

int sumTo(int n) {
    int s = 0;
    for (int i = 1; i <= n; i++) s += i;
    return s;
}

int main(String[] args) {
    int n = 10, zero = 0, minus = -5;

    int s = 0;
    for (int i = 0; i < n; i++) s += i;
    check("counted up with <", s == 45);
    s = 0;
    for (int i = 0; i <= n; i++) s += i;
    check("counted up with <=", s == 55);
    s = 0;
    for (int i = n; i > 0; i--) s += i;
    check("counted down with >", s == 55);
    s = 0;
    for (int i = n; i >= minus; i--) s++;
    check("counted down with >= to a negative bound", s == 16);
    s = 0;
    for (int i = 0; i != n; i++) s++;
    check("counted with !=", s == 10);
    s = 0;
    for (int i = 0; i < zero; i++) s++;
    for (int i = 0; i > n; i--) s++;
    check("counted loops that never run", s == 0);
    int last = -1;
    for (int i = 0; i < n; i++) last = i;
    check("loop variable reaches the bound minus one", last == 9);
    s = 0;
    for (int i = 0; i < n; i += 3) s += i;
    check("for with a step of three", s == 18);
    long big = 0;
    for (long i = 4000000000L; i < 4000000005L; i++) big += i - 4000000000L;
    check("long loop variable beyond the int range", big == 10);

    s = 0;
    int m = 10;
    for (int i = 0; i < m; i++) {
        s++;
        m--;
    }
    check("body lowers a local bound", s == 5);
    s = 0;
    for (int i = 0; i < globalBound; i++) {
        s++;
        globalBound = 4;
    }
    check("body lowers a global bound", s == 4);
    Queue q = new Queue();
    q.drain();
    check("body raises a field bound", q.drained == 5 && q.count == 5);
    s = 0;
    for (int i = 0; i < n; i++) {
        s++;
        i++;
    }
    check("body steps the loop variable too", s == 5);
    s = 0;
    long longBound = 5;
    double doubleBound = 2.5;
    for (int i = 0; i < longBound; i++) s++;
    for (int i = 0; i < doubleBound; i++) s++;
    check("int variable against long and double bounds", s == 8);
    s = 0;
    char lastChar = 'e';
    for (char c = 'a'; c < lastChar; c++) s++;
    byte lastByte = 200;
    for (byte b = 190; b < lastByte; b++) s++;
    check("char and byte loop variables", s == 14);
    s = 0;
    int top = 2147483647, start = 2147483640;
    for (int i = start; i < top; i++) s++;
    check("bound at the int maximum", s == 7);
    int outside = 0;
    for (outside = 0; outside < n; outside++) s = outside;
    check("variable declared before the loop ends at the bound", outside == 10 && s == 9);
    s = 0;
    int k = 0;
    while (k < 100) {
        k += 7;
        if (k % 2 == 0) continue;
        s++;
    }
    check("while with continue", k == 105 && s == 8);
    k = 100;
    do {
        k++;
    } while (k < 10);
    check("do-while runs its body once", k == 101);
    k = 0;
    do {
        k += 2;
        if (k == 6) break;
    } while (true);
    check("do-while left with break", k == 6);

    int pairs = 0;
    for (int i = 0; i < n; i++) {
        if (i == 7) break;
        for (int j = 0; j < n; j++) {
            if (j > i) break;
            if ((i + j) % 2 == 1) continue;
            pairs++;
        }
    }
    check("nested loops with break and continue", pairs == 16);
    check("return from inside an endless for", firstSquareAbove(50) == 8);
    int[] a = new int[5];
    for (int i = 0; i < 5; i++) a[i] = i * 10;
    check("return from inside a counted loop", indexOf(a, 30) == 3 && indexOf(a, 31) == -1);
    int[][] grid = new int[3][3];
    grid[2][1] = 7;
    check("return from nested counted loops", find(grid, 7) == 201 && find(grid, 8) == -1);
    check("exception leaves a counted loop for an outer handler", sumUntilThrow(10) == 1003);
    check("exception caught inside a counted loop", caughtInside(6) == 112);
    int total = 0;
    for (int i = 0; i < n; i++) total += sumTo(i);
    check("counted loop calling a counted loop", total == 165);
    int w = 0;
    for (;;) {
        if (++w == 3) break;
    }
    check("for without any part", w == 3);
    return total % 100;
}
