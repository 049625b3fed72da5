// Operator methods reached through a base class, declared after the code
// that uses them (a global's initialiser, a class written earlier), in
// generic classes and their instances, overridden by a subclass, and a
// class without operators beside them: the operator of the operand's class
// (or its nearest base) is called, a built-in operand keeps its built-in
// operator.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

// Uses the operators of classes declared further down.
int early = (new Leaf(2) + new Leaf(3)).v * 10 + (new Base(4) - new Base(1)).v;
Leaf seed = new Leaf(7);

class User {
    int twice(Leaf a) { return (a + a).v; }
    bool less(Mid a, Mid b) { return a < b; }
    int plain(int a, int b) { return a + b * 2 - (a < b ? 1 : 0); }
};

class Leaf : Mid {
    Leaf(int v) { super(v); }
    // Overrides the base's binary plus: the sum is tagged by 100.
    Base operator + (Base o) { return new Base(v + o.v + 100); }
};

class Mid : Base {
    Mid(int v) { super(v); }
    bool operator < (Mid o) { return v < o.v; }
};

class Base {
    int v;
    Base(int v) { this.v = v; }
    Base operator + (Base o) { return new Base(v + o.v); }
    Base operator - (Base o) { return new Base(v - o.v); }
    bool operator == (Base o) { return v == o.v; }
};

class Cell<T> {
    T held;
    Cell(T h) { held = h; }
    Cell<T> operator + (Cell<T> o) { return new Cell<T>(held + o.held); }
};

class IntCell : Cell<int> {
    IntCell(int h) { super(h); }
};

class Plain {
    int v;
    Plain(int v) { this.v = v; }
};

int main(String[] args) {
    check("global initialiser before the classes", early == 1053);
    Leaf a = new Leaf(5), b = new Leaf(9);
    check("overriding operator of the subclass", (a + b).v == 114);
    Base ab = a, bb = b;
    check("operator chosen by the object, not the declared type", (ab + bb).v == 114);
    check("operator of a middle base", a < b && !(b < a));
    check("operator of the farthest base", (b - a).v == 4 && a == new Leaf(5) && !(a == b));
    User u = new User();
    check("operators in a class written before them", u.twice(seed) == 114 && u.less(a, b) && !u.less(b, a));
    check("built-in operators beside them", u.plain(3, 4) == 10);
    Cell<int> c = new Cell<int>(20) + new Cell<int>(22);
    Cell<String> s = new Cell<String>("ab") + new Cell<String>("cd");
    check("operator of generic instances", c.held == 42 && s.held.equals("abcd"));
    IntCell i = new IntCell(1);
    check("operator inherited from a generic instance", (i + i).held == 2);
    Plain p = new Plain(6);
    check("fields of a class without operators", p.v + p.v * 2 == 18);
    return 0;
}
