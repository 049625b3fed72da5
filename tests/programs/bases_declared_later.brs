// Classes written before their bases, plain and generic, each base adding
// a field with an initialiser and a method: the derived classes see every
// field and method of the chain, and every initialiser runs.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

Box<int> early = new Box<int>(5);

class Last : Middle {
    int last = 3;
    int sum() { return first + middle + last; }
};

class Box<T> : Middle {
    T held;
    Box(T v) { held = v; }
};

class Middle : First {
    int middle = 20;
    int twice() { return middle * 2; }
};

class First {
    int first = 100;
    int one() { return first; }
};

int main(String[] args) {
    Last a = new Last();
    check("fields of every base", a.first == 100 && a.middle == 20 && a.last == 3);
    check("methods of every base", a.one() == 100 && a.twice() == 40 && a.sum() == 123);
    First f = a;
    check("seen as the first base", f.first == 100);
    check("a generic class over bases written later", early.held == 5 && early.first == 100 && early.twice() == 40);
    Box<String> s = new Box<String>("s");
    check("the same for String", s.held == "s" && s.one() == 100);
    return 0;
}
