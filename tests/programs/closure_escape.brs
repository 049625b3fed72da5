// An anonymous class that captures locals of the method that creates it,
// called after that method has returned: it reads and changes the method's
// own variables, which live on with it, one set per call.
interface Counter {
    int next();
};

void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

Counter makeCounter(int start, int step) {
    int current = start;
    Counter c = new Counter() {
        int next() {
            current = current + step;
            return current;
        }
    };
    current = current * 10;
    return c;
}

int main(String[] args) {
    Counter a = makeCounter(1, 2);
    Counter b = makeCounter(5, 1);
    check("sees the value stored after it was made", a.next() == 12);
    check("keeps its own change", a.next() == 14);
    check("a second call has its own variables", b.next() == 51);
    check("the first is untouched by the second", a.next() == 16);
    return 0;
}
