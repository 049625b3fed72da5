// Objects reached through chains of member reads, compared with nilptr and
// with each other, handed to calls as computed arguments and returned from
// them.  A temporary read through (`make(3).next.value`) is finalized right
// after the read, before anything else runs; every object is finalized
// exactly once; a chain through a null member raises where it did.
int finalized = 0;

void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

void say(String what) { _system_.consoleWrite(what + "\n"); }

class Link {
    Link next;
    Link other;
    String name;
    int value;
    Link(int v) { value = v; }
    void finalize() {
        finalized = finalized + 1;
        if (value >= 100) _system_.consoleWrite("finalize " + value + "\n");
    }
    bool ends() { return next == nilptr; }
    bool sameNext(Link o) { return next == o.next; }
    int depth() {
        if (next == nilptr) return 1;
        return 1 + next.depth();
    }
};

Link chain(int n, int base) {
    Link head = nilptr;
    for (int i = 0; i < n; i++) {
        Link l = new Link(base + i);
        l.next = head;
        head = l;
    }
    return head;
}

Link pick(Link a, Link b, bool first) { return first ? a : b; }

int sum(Link a, Link b) { return a.value + b.value; }

int main(String[] args) {
    Link a = chain(4, 0);
    check("chain read", a.next.next.value == 1 && a.next.next.next.value == 0);
    check("chain end", a.next.next.next.next == nilptr);
    check("not nil", a.next != nilptr && !(a.next == nilptr));
    check("member against member", a.next.sameNext(a.next) && !a.sameNext(a.next));
    check("depth", a.depth() == 4 && a.next.depth() == 3);
    check("ends", a.next.next.next.ends() && !a.ends());

    // Identity: the same object reached two ways, and a different one
    // equal in every field.
    Link b = a.next;
    Link c = new Link(2);
    check("same object", a.next == b && b == a.next);
    check("other object", a.next.next != c);
    check("text member nil", a.name == nilptr);
    a.name = "named";
    check("text member set", a.name != nilptr);
    Link nothing = nilptr;
    check("nil against nil", nothing == nilptr);

    // Temporaries read through: each one goes right after its read.
    say("before temporaries");
    Link t = chain(2, 100);
    t = nilptr;
    say("temporary chain let go");
    int v = chain(2, 110).next.value;
    say("read " + v);
    Link kept = chain(3, 120).next;
    say("kept " + kept.value + " of depth " + kept.depth());
    kept = nilptr;
    say("kept let go");

    // Computed object arguments and results, register saves around them.
    check("computed arguments", sum(chain(1, 5), pick(a, c, false)) == 7);
    check("picked", pick(chain(1, 7), a, true).value == 7 && pick(a.next, c, true) == b);
    Link p = pick(a, c, true).next.next;
    check("chained result", p.value == 1);

    // A pair pointing at each other, dropped: the collector frees both.
    Link x = new Link(200);
    Link y = new Link(201);
    x.other = y;
    y.other = x;
    check("cycle", x.other.other == x && y.other.other.other == x);
    x = nilptr;
    y = nilptr;
    _system_.gc();
    say("cycle dropped");

    try {
        Link lone = new Link(9);
        int bad = lone.next.value;
        say("no raise " + bad);
    } catch (Exception e) {
        say("null chain raised");
    }
    a = nilptr;
    b = nilptr;
    c = nilptr;
    p = nilptr;
    _system_.gc();
    say("finalized " + finalized);
    return 0;
}
