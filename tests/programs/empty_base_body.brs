// Classes derived from a base written with an empty body (two in a row
// too), plain and generic, with and without field initialisers further up:
// every initialiser of the chain runs and the object is made.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

class Marker { };

class Top {
    int top = 40;
};

class Empty : Top { };

class EmptyToo : Empty { };

class MarkerToo : Marker { };

class Plain : MarkerToo {
    int own = 3;
};

class Deep : EmptyToo {
    int own = 2;
};

class Box<T> : Marker {
    T held;
    int own = 5;
    Box(T v) { held = v; }
};

class Blank<T> { };

class Over<T> : Blank<T> {
    int own = 6;
};

class Through<T> : EmptyToo {
    T held;
};

int main(String[] args) {
    Plain p = new Plain();
    check("plain class over an empty base", p.own == 3);
    Marker m = p;
    Plain back = (Plain)m;
    check("seen as the empty base and back", back.own == 3);
    Deep d = new Deep();
    check("two empty bases, then one with an initialiser", d.own == 2 && d.top == 40);
    Box<int> b = new Box<int>(9);
    check("generic class over an empty base", b.held == 9 && b.own == 5);
    Box<String> s = new Box<String>("nine");
    check("the same for String", s.held == "nine" && s.own == 5);
    Over<int> o = new Over<int>();
    check("generic class over an empty generic base", o.own == 6);
    Through<double> t = new Through<double>();
    check("generic class over empty plain bases", t.top == 40);
    EmptyToo e = new EmptyToo();
    check("an empty class made itself", e.top == 40);
    return 0;
}
