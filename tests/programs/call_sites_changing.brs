// One call site meets receivers of several classes in turn: an interface
// call on a local, on a member and on a captured variable, whose object's
// class changes from call to call (and back), each receiving arguments of
// every kind pushed from locals, registers, members, captured variables
// and literals.  Every result is checked against the value computed inline.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

class Box {
    int v;
    Box(int x) { v = x; }
};

interface Op {
    long apply(int i, long l, double d, bool b, String s, Box o);
    int tag();
};

class Add : Op {
    long apply(int i, long l, double d, bool b, String s, Box o) { return i + l + o.v; }
    int tag() { return 1; }
};

class Mul : Op {
    int k;
    Mul(int x) { k = x; }
    long apply(int i, long l, double d, bool b, String s, Box o) { return (i * k + l) * (b ? 2 : 1); }
    int tag() { return 2; }
};

class Measure : Op {
    long apply(int i, long l, double d, bool b, String s, Box o) { return s.length() * 100 + (long)(d * 4); }
    int tag() { return 3; }
};

// What each class computes, inline.
long expected(int which, int i, long l, double d, bool b, String s, Box o) {
    if (which == 0) return i + l + o.v;
    if (which == 1) return (i * 3 + l) * (b ? 2 : 1);
    return s.length() * 100 + (long)(d * 4);
}

class Holder {
    Op held;
    long sum;
    String name;
    int step;
    double scale;
    bool flag;
    Box box;
    Holder() { sum = 0; name = "holder"; step = 7; scale = 1.25; flag = true; box = new Box(5); }
    // The receiver a member, the arguments members of this.
    long viaMember(Op o) {
        held = o;
        return held.apply(step, sum, scale, flag, name, box);
    }
};

Op pick(int n) {
    if (n % 3 == 0) return new Add();
    if (n % 3 == 1) return new Mul(3);
    return new Measure();
}

int main(String[] args) {
    Op[] ops = new Op[3];
    ops[0] = new Add();
    ops[1] = new Mul(3);
    ops[2] = new Measure();
    Box box = new Box(11);
    String text = "several";
    bool allLocal = true;
    long total = 0;
    // A local receiver: the class changes every call, then stays, then
    // changes back.
    for (int n = 0; n < 60; n++) {
        int which = n < 30 ? n % 3 : (n < 45 ? 1 : (n / 2) % 3);
        Op o = ops[which];
        long l = n * 1000000000L;
        double d = n * 0.5;
        bool b = (n & 1) == 1;
        long got = o.apply(n, l, d, b, text, box);
        long want = expected(which, n, l, d, b, text, box);
        if (got != want || o.tag() != which + 1) allLocal = false;
        total += got;
    }
    check("local receiver of changing class", allLocal);
    // Literals and computed values pushed at the same site.
    bool literals = true;
    for (int n = 0; n < 9; n++) {
        Op o = ops[n % 3];
        long got = o.apply(-4, 5000000000L, 2.75, false, "lit", new Box(n));
        if (got != expected(n % 3, -4, 5000000000L, 2.75, false, "lit", new Box(n))) literals = false;
    }
    check("literal arguments", literals);
    // A member receiver.
    Holder h = new Holder();
    bool allMember = true;
    for (int n = 0; n < 12; n++) {
        Op o = pick(n);
        long got = h.viaMember(o);
        if (got != expected(n % 3, 7, 0, 1.25, true, "holder", new Box(5))) allMember = false;
    }
    check("member receiver of changing class", allMember);
    // A captured receiver: one closure calls the object it captured; the
    // closures made in turn capture objects of different classes, and one
    // closure captures another.
    bool allCaptured = true;
    for (int n = 0; n < 12; n++) {
        Op inner = pick(n);
        int bias = n;
        Op wrap = new Op() {
            long apply(int i, long l, double d, bool b, String s, Box o) { return inner.apply(i + bias, l, d, b, s, o) + 1; }
            int tag() { return inner.tag() * 10; }
        };
        Op outer = new Op() {
            long apply(int i, long l, double d, bool b, String s, Box o) { return wrap.apply(i, l, d, !b, s, o) * 2; }
            int tag() { return wrap.tag() + 1; }
        };
        long got = outer.apply(n, 3, 0.25, false, text, box);
        long want = (expected(n % 3, n + bias, 3, 0.25, true, text, box) + 1) * 2;
        if (got != want || outer.tag() != (n % 3 + 1) * 10 + 1) allCaptured = false;
        total += got;
    }
    check("captured receiver of changing class", allCaptured);
    _system_.consoleWrite("total " + total + "\n");
    return 0;
}
