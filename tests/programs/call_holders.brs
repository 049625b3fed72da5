// Every call kind (instance, virtual, interface, static, closure) made on an
// object held in each kind of holder (a local, a call's result, a member, a
// captured variable, a global), with arguments of every scalar kind and an
// object, checked against the value computed inline.  Some callees throw
// and some overwrite the holder they were called through before they read
// their own fields; every object made is finalized exactly once.
int made = 0;
int finalized = 0;
int wrong = 0;

void check(String what, bool ok) {
    if (!ok) {
        wrong = wrong + 1;
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

class Item {
    int v;
    Item(int x) { v = x; made = made + 1; }
    void finalize() { finalized = finalized + 1; }
};

long expected(int tag, int i, long l, double d, bool b, byte by, char c, short s, Item o) {
    long r = tag * 1000000L + i * 3 + l - by + c * 2 + s;
    if (b) r = r + 7;
    if (d > 0.5) r = r + 11;
    if (o != nilptr) r = r + o.v;
    return r;
}

interface Op {
    long apply(int i, long l, double d, bool b, byte by, char c, short s, Item o);
};

class Base : Op {
    int tag;
    Base(int t) { tag = t; made = made + 1; }
    void finalize() { finalized = finalized + 1; }
    long apply(int i, long l, double d, bool b, byte by, char c, short s, Item o) {
        return expected(tag, i, l, d, b, by, c, s, o);
    }
    long plain(int i, long l, double d, bool b, byte by, char c, short s, Item o) {
        return expected(tag + 50, i, l, d, b, by, c, s, o);
    }
};

// Overrides apply; drops the holder it was called through (the global, the
// member of the box, the captured variable) before it reads its own tag;
// throws every fifth call.
Base shared;
class Box {
    Base held;
    Box() { made = made + 1; }
    void finalize() { finalized = finalized + 1; }
};
Box currentBox;

class Derived : Base {
    Derived(int t) { super(t); }
    long apply(int i, long l, double d, bool b, byte by, char c, short s, Item o) {
        shared = nilptr;
        if (currentBox != nilptr) currentBox.held = nilptr;
        _system_.gc();
        if (i % 5 == 4) {
            throw new IllegalArgumentException("through the call");
        }
        return expected(tag, i, l, d, b, by, c, s, o);
    }
};

long staticOp(int i, long l, double d, bool b, byte by, char c, short s, Item o) {
    return expected(9, i, l, d, b, by, c, s, o);
}

Base makeBase(int t) { return new Base(t); }
Base makeDerived(int t) { return new Derived(t); }

// holder: 0 local, 1 result, 2 member, 3 captured, 4 global.
// kind: 0 instance, 1 virtual, 2 interface, 3 static, 4 closure.
long call(int kind, int holder, int i, long l, double d, bool b, byte by, char c, short s, Item o) {
    if (kind == 3) {
        return staticOp(i, l, d, b, by, c, s, o);
    }
    if (kind == 4) {
        int base = i;
        Item kept = o;
        Op f = new Op() {
            long apply(int i2, long l2, double d2, bool b2, byte by2, char c2, short s2, Item o2) {
                kept = nilptr;
                return expected(8, i2, l2, d2, b2, by2, c2, s2, o2) + base - i2;
            }
        };
        if (holder == 3) {
            Op g = new Op() {
                long apply(int i3, long l3, double d3, bool b3, byte by3, char c3, short s3, Item o3) {
                    long r = f.apply(i3, l3, d3, b3, by3, c3, s3, o3);
                    f = nilptr;
                    return r;
                }
            };
            return g.apply(i, l, d, b, by, c, s, o);
        }
        return f.apply(i, l, d, b, by, c, s, o);
    }
    int tag = kind * 10 + holder;
    if (holder == 0) {
        Base x = kind == 1 ? new Derived(tag) : new Base(tag);
        Op y = x;
        if (kind == 0) return x.plain(i, l, d, b, by, c, s, o);
        if (kind == 1) return x.apply(i, l, d, b, by, c, s, o);
        return y.apply(i, l, d, b, by, c, s, o);
    }
    if (holder == 1) {
        if (kind == 0) return makeBase(tag).plain(i, l, d, b, by, c, s, o);
        if (kind == 1) return makeDerived(tag).apply(i, l, d, b, by, c, s, o);
        return makeBase(tag).apply(i, l, d, b, by, c, s, o);
    }
    if (holder == 2) {
        Box box = new Box();
        box.held = kind == 1 ? new Derived(tag) : new Base(tag);
        currentBox = box;
        long r;
        if (kind == 0) r = box.held.plain(i, l, d, b, by, c, s, o);
        else r = box.held.apply(i, l, d, b, by, c, s, o);
        currentBox = nilptr;
        return r;
    }
    if (holder == 3) {
        Base x = kind == 1 ? new Derived(tag) : new Base(tag);
        Op f = new Op() {
            long apply(int i2, long l2, double d2, bool b2, byte by2, char c2, short s2, Item o2) {
                long r;
                if (kind == 0) r = x.plain(i2, l2, d2, b2, by2, c2, s2, o2);
                else r = x.apply(i2, l2, d2, b2, by2, c2, s2, o2);
                x = nilptr;
                return r;
            }
        };
        return f.apply(i, l, d, b, by, c, s, o);
    }
    shared = kind == 1 ? new Derived(tag) : new Base(tag);
    if (kind == 0) return shared.plain(i, l, d, b, by, c, s, o);
    return shared.apply(i, l, d, b, by, c, s, o);
}

int expectedTag(int kind, int holder) {
    if (kind == 3) return 9;
    if (kind == 4) return 8;
    if (kind == 0) return holder + 50;
    return kind * 10 + holder;
}

// One call: 1 when it threw.
int one(int kind, int holder, int i) {
    long l = i * 1000000007L - 5;
    double d = i / 8.0;
    bool b = i % 3 == 0;
    byte by = i * 13;
    char c = 'A' + i;
    short s = -300 * i;
    Item o = i % 4 == 0 ? nilptr : new Item(i);
    long want = expected(expectedTag(kind, holder), i, l, d, b, by, c, s, o);
    try {
        long got = call(kind, holder, i, l, d, b, by, c, s, o);
        check("kind " + kind + " holder " + holder + " i " + i + " got " + got + " want " + want, got == want);
    } catch (IllegalArgumentException e) {
        check("thrown by kind " + kind + " holder " + holder + " i " + i, kind == 1 && i % 5 == 4);
        return 1;
    }
    return 0;
}

int main(String[] args) {
    int calls = 0;
    int thrown = 0;
    for (int kind = 0; kind < 5; kind++) {
        for (int holder = 0; holder < 5; holder++) {
            for (int i = 0; i < 20; i++) {
                int t = one(kind, holder, i);
                thrown = thrown + t;
                calls = calls + 1 - t;
            }
        }
    }
    currentBox = nilptr;
    shared = nilptr;
    _system_.gc();
    _system_.gc();
    _system_.consoleWrite("calls " + calls + " thrown " + thrown + " wrong " + wrong + "\n");
    _system_.consoleWrite("made " + made + " finalized " + finalized + " same " + (made == finalized) + "\n");
    return wrong == 0 && made == finalized ? 0 : 1;
}
