// Captured variables of every scalar kind, a string and an object, read and
// changed by closures (nested ones too) and by their maker; fields of caught
// exceptions of several classes read in their handlers, thrown through
// frames with finally blocks; exception constructors with and without a
// text; string literals passed to methods, closures and natives.  Objects
// made and finalized are counted, and a finalizer of an exception shows
// when the exception is let go.
int made = 0;
int finalized = 0;
int wrong = 0;

void check(String what, bool ok) {
    if (!ok) {
        wrong = wrong + 1;
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

class Tag {
    int v;
    Tag(int x) { v = x; made = made + 1; }
    void finalize() { finalized = finalized + 1; }
};

interface Step {
    long run(int n);
};

interface Text {
    String name(String suffix);
};

// Every kind captured and changed by the closure, the maker reading the
// changes after each call.
void capturedKinds() {
    int i = 1;
    long l = 10000000000L;
    double d = 0.5;
    bool b = false;
    byte by = 250;
    char c = 'a';
    short s = -3;
    String t = "x";
    Tag o = new Tag(7);
    Step f = new Step() {
        long run(int n) {
            i = i + n;
            l = l + n;
            d = d * 2;
            b = !b;
            by = (byte)(by + n);
            c = (char)(c + n);
            s = (short)(s * 2);
            t = t + "y";
            if (n == 2) o = new Tag(o.v + 1);
            return i + l + o.v;
        }
    };
    long r1 = f.run(1);
    check("int captured", i == 2);
    check("long captured", l == 10000000001L);
    check("double captured", d == 1.0);
    check("bool captured", b);
    check("byte wraps", (int)by == 251);
    check("char captured", c == 'b');
    check("short captured", s == -6);
    check("first result", r1 == 2 + 10000000001L + 7);
    long r2 = f.run(2);
    check("int again", i == 4);
    check("byte wraps again", (int)by == 253);
    check("object replaced", o.v == 8);
    check("second result", r2 == 4 + 10000000003L + 8);
    f.run(3);
    check("byte past 255", (int)by == 0);
    check("short doubled", s == -24);
    i = 100;
    check("maker's change seen", f.run(0) == 100 + 10000000006L + 8);
    _system_.consoleWrite("kinds: " + i + " " + l + " " + d + " " + b + " " + t + "\n");
}

// A closure made inside a closure's method reads and changes both its own
// maker's locals and the outer method's.
long nested(int rounds) {
    long outer = 1;
    Step f = new Step() {
        long run(int n) {
            int inner = n;
            Step g = new Step() {
                long run(int k) {
                    inner = inner + k;
                    outer = outer * 2;
                    return inner + outer;
                }
            };
            long a = g.run(1);
            long b = g.run(2);
            return a + b + inner;
        }
    };
    long total = 0;
    for (int r = 0; r < rounds; r++) total += f.run(r);
    return total * 1000 + outer;
}

class Overdrawn : Exception {
    int by;
    long when;
    Overdrawn(int b, long w) { super("overdrawn"); by = b; when = w; }
};

class Audit : Overdrawn {
    double rate;
    Tag tag;
    Audit(int b, double r, Tag t) { super(b, 99L); rate = r; tag = t; }
};

class Frozen : Exception {
    String why;
    Frozen(String w) { super(); why = w; }
};

class Loud : Exception {
    int n;
    Loud(int x) { super("loud"); n = x; }
    void finalize() { _system_.consoleWrite("loud " + n + " let go\n"); }
};

int cleanups = 0;

int leaf(int i) {
    int k = i % 5;
    if (k == 0) throw new Overdrawn(i, i * 3L);
    if (k == 1) throw new Audit(i, 0.25, new Tag(i));
    if (k == 2) throw new Frozen("cold " + i);
    if (k == 3) throw new IllegalArgumentException("bad " + i);
    return i;
}

int middle(int i) {
    try {
        return leaf(i) * 2;
    } finally {
        cleanups = cleanups + 1;
    }
}

// The handlers read fields of what they caught; a handler that throws and
// catches again in its body then reads the first exception's fields.
long caught(int i) {
    try {
        return middle(i);
    } catch (Audit a) {
        long r = a.by + a.when + (long)(a.rate * 100) + a.tag.v;
        int first = a.by;
        try {
            leaf(i + 1);
        } catch (Frozen inner) {
            r = r + inner.why.length();
        }
        return r + first;
    } catch (Overdrawn o) {
        return o.by * 10 + o.when;
    } catch (Frozen f) {
        return f.why.length() + f.getMessage().length();
    } catch (Exception e) {
        return e.getMessage().length();
    }
}

void exceptions() {
    long sum = 0;
    for (int i = 0; i < 40; i++) sum += caught(i);
    check("finally ran each time", cleanups == 40);
    _system_.consoleWrite("caught: " + sum + " " + cleanups + "\n");
    Exception plain = new Exception("kept");
    Exception named = new Frozen("still");
    _system_.consoleWrite("messages: " + plain.getMessage() + " " + named.getMessage() + " " +
                          new Overdrawn(1, 2L).getMessage() + "\n");
    try {
        throw plain;
    } catch (Exception e) {
        check("the same object caught", e == plain);
    }
    // Each loud exception goes when the next one takes its place.
    for (int n = 1; n <= 3; n++) {
        try {
            throw new Loud(n);
        } catch (Loud l) {
            _system_.consoleWrite("caught loud " + l.n + "\n");
        }
        _system_.consoleWrite("after " + n + "\n");
    }
    try {
        throw new Frozen("last");
    } catch (Frozen f) {
        _system_.consoleWrite("caught " + f.why + "\n");
    }
}

String joined(String a, String b, String c) { return a + "|" + b + "|" + c; }

void literals() {
    _system_.consoleWrite("literals: " + joined("", "a", "b c") + "\n");
    String prefix = "p";
    Text t = new Text() {
        String name(String suffix) { prefix = prefix + suffix; return prefix; }
    };
    t.name("");
    t.name("q");
    _system_.consoleWrite("closure literals: " + t.name("r") + "\n");
    _system_.consoleWrite("literal " + joined("x", "", "") + "\n");
}

int main(String[] args) {
    capturedKinds();
    _system_.consoleWrite("nested: " + nested(6) + "\n");
    exceptions();
    literals();
    _system_.gc();
    _system_.consoleWrite("made " + made + ", finalized " + finalized + ", wrong " + wrong + "\n");
    return wrong;
}
