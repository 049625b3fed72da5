// Calls whose sites see the class of their object change, and change back:
// a method of the program is found again for each class, whatever the site
// entered before.  A table of receivers (a local, a member, a captured
// variable, `this` inside an inherited method, an object in a register)
// against results and arguments of each kind (int, long, double, an object,
// a String), each called on objects of three classes in turn, one of them
// a subclass that overrides only some methods.  Every result is checked
// against the value computed inline; a nil object raises as it always did,
// after the site has entered a method, and a recursion through a virtual
// call still ends at the call limit.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

class Cell {
    int v;
    Cell(int x) { v = x; }
};

interface Kinds {
    int ints(int a, int b);
    long longs(long a, int b);
    double doubles(double a, double b);
    Cell cells(Cell a, Cell b);
    String texts(String a, int n);
    int tag();
};

class First : Kinds {
    int ints(int a, int b) { return a + b; }
    long longs(long a, int b) { return a * 3 + b; }
    double doubles(double a, double b) { return a - b; }
    Cell cells(Cell a, Cell b) { return a.v < b.v ? a : b; }
    String texts(String a, int n) { return a.substring(0, n); }
    int tag() { return 1; }
    // Calls on this from a method the subclass inherits: the site sees
    // the class of whichever object runs it.
    long all(int i) {
        return ints(i, 2) + longs(i, 1) + (long)doubles(i, 0.5) + cells(new Cell(i), new Cell(7)).v + texts("abcdef", 3).length() + tag();
    }
};

class Second : Kinds {
    int k = 5;
    int ints(int a, int b) { return a * b + k; }
    long longs(long a, int b) { return a - b - k; }
    double doubles(double a, double b) { return a * b; }
    Cell cells(Cell a, Cell b) { return a.v < b.v ? b : a; }
    String texts(String a, int n) { return a.substring(n, a.length()); }
    int tag() { return 2; }
};

// Overrides some of First's methods, inherits the rest.
class Third : First {
    int ints(int a, int b) { return a - b; }
    Cell cells(Cell a, Cell b) { return new Cell(a.v + b.v); }
    int tag() { return 3; }
};

// What each class computes, inline (which: 0 First, 1 Second, 2 Third).
long expected(int which, int i) {
    long r = 0;
    if (which == 0) r = (i + 2) + (i * 3L + 1) + (long)(i - 0.5) + (i < 7 ? i : 7) + 3 + 1;
    if (which == 1) r = (i * 2 + 5) + (i - 1L - 5) + (long)(i * 0.5) + (i < 7 ? 7 : i) + 3 + 2;
    if (which == 2) r = (i - 2) + (i * 3L + 1) + (long)(i - 0.5) + (i + 7) + 3 + 3;
    return r;
}

// Every method called on k, k held in a local.
long onLocal(Kinds k, int i) {
    return k.ints(i, 2) + k.longs(i, 1) + (long)k.doubles(i, 0.5) + k.cells(new Cell(i), new Cell(7)).v + k.texts("abcdef", 3).length() + k.tag();
}

class Holder {
    Kinds held;
    // Every method called on the member.
    long onMember(int i) {
        return held.ints(i, 2) + held.longs(i, 1) + (long)held.doubles(i, 0.5) + held.cells(new Cell(i), new Cell(7)).v + held.texts("abcdef", 3).length() + held.tag();
    }
};

interface Probe {
    long run(int i);
};

Kinds make(int which) {
    if (which == 0) return new First();
    if (which == 1) return new Second();
    return new Third();
}

// The same methods on an object in a register (the result of a call).
long onRegister(int which, int i) {
    return make(which).ints(i, 2) + make(which).longs(i, 1) + (long)make(which).doubles(i, 0.5) + make(which).cells(new Cell(i), new Cell(7)).v + make(which).texts("abcdef", 3).length() + make(which).tag();
}

int depth = 0;
class Deep {
    int down(int n) {
        depth = n;
        return down(n + 1) + 1;
    }
};
class Deeper : Deep {
};

int main(String[] args) {
    Kinds[] all = new Kinds[3];
    all[0] = new First();
    all[1] = new Second();
    all[2] = new Third();
    Holder h = new Holder();
    Kinds captured = all[0];
    Probe viaCaptured = new Probe() {
        long run(int i) {
            return captured.ints(i, 2) + captured.longs(i, 1) + (long)captured.doubles(i, 0.5) + captured.cells(new Cell(i), new Cell(7)).v + captured.texts("abcdef", 3).length() + captured.tag();
        }
    };
    // The class order: each class several times in a row, then one call
    // each in turn, then back to the first.
    int[] order = {0, 0, 0, 1, 1, 2, 2, 2, 0, 1, 2, 0, 2, 1, 0, 0};
    bool local = true, member = true, capt = true, self = true, register = true;
    long total = 0;
    for (int round = 0; round < 3; round++) {
        for (int j = 0; j < order.length; j++) {
            int w = order[j];
            int i = round * 16 + j;
            Kinds k = all[w];
            long want = expected(w, i);
            long got = onLocal(k, i);
            if (got != want) local = false;
            h.held = k;
            if (h.onMember(i) != want) member = false;
            captured = k;
            if (viaCaptured.run(i) != want) capt = false;
            if (w != 1 && ((First)k).all(i) != want) self = false;
            if (onRegister(w, i) != want) register = false;
            total += got;
        }
    }
    check("local receiver", local);
    check("member receiver", member);
    check("captured receiver", capt);
    check("this in an inherited method", self);
    check("receiver in a register", register);

    // A nil object at a site that has entered a method already.
    for (int j = 0; j < 4; j++) {
        Kinds k = j < 3 ? all[j] : nilptr;
        try {
            total += k.ints(j, 1);
            h.held = k;
            total += h.onMember(j);
        } catch (Exception e) {
            _system_.consoleWrite("nil local receiver raised: " + e.getMessage() + "\n");
        }
        h.held = k;
        try {
            total += h.onMember(j);
        } catch (Exception e) {
            _system_.consoleWrite("nil member receiver raised: " + e.getMessage() + "\n");
        }
    }

    // A recursion through a call on this, its line warm, ends at the limit.
    Deep d = new Deeper();
    try {
        d.down(0);
    } catch (StackOverflowException e) {
        _system_.consoleWrite("overflow at depth " + depth + "\n");
    }
    _system_.consoleWrite("total " + total + "\n");
    return 0;
}
