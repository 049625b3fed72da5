// Exceptions raised while a call's arguments are being computed: a division
// by zero, a null dereference, a bounds error and a throwing method call,
// after strings and objects were already made and pushed for the same call,
// inside calls nested in the arguments, from a constructor's arguments,
// through a finally block, through several frames that each were computing
// arguments, in a map key's operator run by the map and in a closure's own
// calls.  Each case runs many times inside try/catch; every
// object made along the way is let go exactly once (finalized), and a
// string kept across all the runs reads as before.  Objects still live
// after a case (the global one aside) mean a count some path never gave
// back: the saves of the registers left behind by the frames that were
// computing arguments when the exception went through them, for one.
int made = 0;
int finalized = 0;

class Fin {
    int v;
    String t;
    Fin(int x) { v = x; t = "fin" + x; made = made + 1; }
    void finalize() { finalized = finalized + 1; }
    int plus(Fin other, int k) { return v + other.v + k; }
    Fin self() { return this; }
};

class Holder {
    Fin a;
    String s;
    Holder(Fin f, int k) { a = f; s = "h" + k; }
};

Fin nobody = nilptr;
int zero = 0;
int[] small = new int[2];
String kept = "kept";
Fin keep = new Fin(-1);

int take(String s, int v) { return s.length() + v; }
int takeFin(Fin f, int v) { return f.v + v; }
int takeAll(String s, Fin f, int v) { return s.length() + f.v + v; }
String text(int i) { return "s" + i; }
Fin fin(int i) { return new Fin(i); }
int refuse(Fin f) { throw new IllegalArgumentException("no " + f.v); return 0; }
int inner(String s, Fin f) { return s.length() + f.v; }

// A map key whose "==" computes a call's arguments that divide by zero
// (the map, a native, runs the operator and lets the exception through).
class Key {
    static bool armed = false;
    int v;
    Key(int n) { v = n; }
    bool operator > (Key o) { return v > o.v; }
    bool operator < (Key o) { return v < o.v; }
    bool operator == (Key o) {
        if (armed && (v == 7 || o.v == 7)) return takeAll("k" + v, new Fin(v), 1 / zero) > 0;
        return v == o.v;
    }
    bool operator != (Key o) { return v != o.v; }
};

Map<Key, int> keyed = new Map<Key, int>();

interface Step {
    int run(int n);
};

// A closure holding an object and a string, whose calls recurse through
// their own arguments down to a division by zero.
Step stepper(String base, Fin held) {
    return new Step() {
        int run(int n) {
            if (n % 2 == 0) return takeAll(base + n, new Fin(n), n / zero);
            return takeAll(base + n, held, run(n - 1));
        }
    };
}

// Each frame pushes a new string and object before the next one down,
// and the last one divides by zero.
int deep(int n) {
    if (n == 0) return 1 / zero;
    return takeAll(text(n) + kept, fin(n), deep(n - 1));
}

int guarded(int i) {
    try {
        return takeFin(new Fin(i), refuse(fin(i)));
    } finally {
        keep.v = keep.v - 1;
    }
    return 0;
}

int run(int which, int i) {
    if (which == 0) return take(kept + i, 5 / zero);
    if (which == 1) return take(text(i), 5 / zero);
    if (which == 2) return takeFin(new Fin(i), 5 / zero);
    if (which == 3) return takeFin(fin(i), nobody.v);
    if (which == 4) return takeAll(kept + i, new Fin(i), refuse(new Fin(i)));
    if (which == 5) return takeAll(text(i), fin(i), inner(text(i), new Fin(i)) + small[i % 3 + 2]);
    if (which == 6) return keep.plus(new Fin(i), 7 % zero);
    if (which == 7) return keep.self().plus(fin(i).self(), refuse(keep.self()));
    if (which == 8) {
        Holder h = new Holder(new Fin(i), i / zero);
        return h.a.v;
    }
    if (which == 9) return takeAll(text(i) + kept, new Holder(fin(i), i).a, 1 / zero);
    if (which == 10) return guarded(i);
    if (which == 11) return deep(i % 6 + 1);
    if (which == 12) return keyed.get(new Key(7)) + (keyed.containsKey(new Key(i % 7)) ? 1 : 0);
    return takeAll(text(i), new Fin(i), stepper(kept, new Fin(-i)).run(i % 4 + 1));
}

int main(String[] args) {
    String[] names = {"division, string pushed", "division, returned string pushed", "division, new object pushed",
                      "null read, returned object pushed", "throwing call, object pushed", "bounds, nested call's objects",
                      "remainder, method on a global", "throwing call, receivers chained",
                      "division in a constructor's arguments", "division, member of a new object pushed",
                      "throwing call under finally", "division six frames down",
                      "division in a map key's operator", "division in a closure's own calls"};
    for (int k = 0; k < 10; k++) keyed.put(new Key(k), k);
    Key.armed = true;
    bool ok = true;
    for (int which = 0; which < 14; which++) {
        int madeBefore = made;
        int caught = 0;
        for (int i = 0; i < 2000; i++) {
            try {
                run(which, i);
            } catch (Exception e) {
                caught++;
            }
        }
        // The line's text is made first: whatever the last raise left in a
        // register is let go by then.
        String line = names[which] + ": caught " + caught + ", made " + (made - madeBefore);
        int live = made - finalized - 1;
        _system_.consoleWrite(line + ", still live " + live + "\n");
        if (live != 0 || caught != 2000) ok = false;
    }
    _system_.gc();
    _system_.consoleWrite("after gc: made " + made + ", finalized " + finalized + ", kept " + kept + " " + keep.v + "\n");
    if (!ok || made != finalized + 1) return 1;
    return 0;
}
