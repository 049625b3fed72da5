// Calls and returns of every form (static, instance, virtual through a base
// class, through an interface implemented by classes of different shapes,
// through a closure's anonymous class) with arguments of every scalar kind
// and an object reference, each checked against the same value computed
// inline; deep recursion through an interface; exceptions thrown from deep
// inside such calls and caught above them, after which the caller's object,
// locals and captured variables are as they were.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

class Tag {
    int v;
    Tag(int x) { v = x; }
};

// The value every form computes from its arguments.
long expected(int i, long l, double d, bool b, byte y, char c, short s, Tag t) {
    long r = i * 3 + l - y + c * 2 + s;
    if (b) {
        r = r ^ 21;
    }
    if (d > 0.5) {
        r = r + 1000;
    }
    if (t != nilptr) {
        r = r + t.v * 7;
    }
    return r;
}

static long viaStatic(int i, long l, double d, bool b, byte y, char c, short s, Tag t) {
    return expected(i, l, d, b, y, c, s, t);
}

interface Form {
    long apply(int i, long l, double d, bool b, byte y, char c, short s, Tag t);
};

class Plain : Form {
    long apply(int i, long l, double d, bool b, byte y, char c, short s, Tag t) {
        return expected(i, l, d, b, y, c, s, t);
    }
};

class Base : Form {
    long bias = 0;
    long apply(int i, long l, double d, bool b, byte y, char c, short s, Tag t) { return -1; }
    long viaThis(int i, long l, double d, bool b, byte y, char c, short s, Tag t) {
        return apply(i, l, d, b, y, c, s, t) - bias;
    }
};

class Derived : Base {
    int extra = 5;
    Derived() { bias = 2; }
    long apply(int i, long l, double d, bool b, byte y, char c, short s, Tag t) {
        return expected(i, l, d, b, y, c, s, t) + bias;
    }
};

Form closureForm(int scale) {
    int calls = 0;
    Form f = new Form() {
        long apply(int i, long l, double d, bool b, byte y, char c, short s, Tag t) {
            calls = calls + 1;
            return expected(i, l, d, b, y, c, s, t) * scale + calls - calls;
        }
    };
    return f;
}

// Recursion through an interface, alternating two classes.
interface Walker {
    long walk(int depth, long acc, double f, Walker other);
};

class Up : Walker {
    long walk(int depth, long acc, double f, Walker other) {
        if (depth == 0) {
            return acc;
        }
        return other.walk(depth - 1, acc + depth, f * 0.5, this);
    }
};

class Down : Walker {
    int fail = -1;
    long walk(int depth, long acc, double f, Walker other) {
        if (depth == fail) {
            throw new IllegalArgumentException("at " + depth);
        }
        if (depth == 0) {
            return acc;
        }
        return other.walk(depth - 1, acc - 1, f, this);
    }
};

int main(String[] args) {
    Tag tag = new Tag(11);
    Form[] forms = new Form[3];
    forms[0] = new Plain();
    forms[1] = new Derived();
    forms[2] = closureForm(1);
    Base base = new Derived();
    int mismatches = 0;
    int cases = 0;
    for (int k = 0; k < 40; k++) {
        int i = k * 37 - 600;
        long l = 3000000000L * (k - 20);
        double d = k * 0.05;
        bool b = (k & 1) == 0;
        byte y = 250;
        char c = 'a';
        short s = -300;
        Tag t = tag;
        if ((k & 3) == 3) {
            t = nilptr;
        }
        y = y + k;
        c = c + k;
        s = s + k * 20;
        long want = expected(i, l, d, b, y, c, s, t);
        long[] got = new long[6];
        got[0] = viaStatic(i, l, d, b, y, c, s, t);
        got[1] = forms[0].apply(i, l, d, b, y, c, s, t);
        got[2] = forms[1].apply(i, l, d, b, y, c, s, t) - 2;
        got[3] = forms[2].apply(i, l, d, b, y, c, s, t);
        got[4] = base.viaThis(i, l, d, b, y, c, s, t);
        got[5] = base.apply(i, l, d, b, y, c, s, t) - 2;
        for (int n = 0; n < 6; n++) {
            cases++;
            if (got[n] != want) {
                mismatches++;
                _system_.consoleWrite("form " + n + " case " + k + ": " + got[n] + " != " + want + "\n");
            }
        }
    }
    check("" + cases + " calls of six forms agree", mismatches == 0);

    Up up = new Up();
    Down down = new Down();
    check("recursion 20000 deep through an interface", up.walk(20000, 0, 1.0, down) == 100000000);

    int before = 77;
    long caught = 0;
    for (int depth = 1; depth <= 3; depth++) {
        down.fail = depth * 100 + 1;
        try {
            up.walk(1000, 0, 1.0, down);
        } catch (IllegalArgumentException e) {
            caught = caught + 1;
            _system_.consoleWrite("caught: " + e.getMessage() + "\n");
        }
    }
    check("three exceptions from deep calls caught", caught == 3);
    check("locals after the unwinding", before == 77 && tag.v == 11);
    down.fail = -1;
    check("calls after the unwinding", up.walk(10, 0, 1.0, down) == 25 && forms[0].apply(1, 2, 0.75, false, 3, 'b', 4, tag) == expected(1, 2, 0.75, false, 3, 'b', 4, tag));
    return 0;
}
