// Parameters and locals named like a field of their own class, of a base
// class or of an enclosing class, used as arguments, operands and returned
// values: the local or parameter is meant, and among fields the nearest.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}
int id(int v) { return v; }
class A {
    int w = 100;
    A(int w) { this.w = w; }
};
class B : A {
    int own = 5;
    B(int w) { super(w); }
    int twice(int w) { return w + w; }
    int pass(int w) { return id(w); }
    int back(int w) { return w; }
    int local() { int w = 7; return id(w) + w; }
    int ownParam(int own) { return id(own) + own; }
    int field() { return w; }
};
class Outer {
    int depth = 1;
    class Inner {
        int depth = 2;
        int get() { return depth; }
        int pass() { return id(depth); }
    };
    int inner() { Inner i = new Inner(); return i.get() * 10 + i.pass(); }
};
int main(String[] args) {
    B b = new B(3);
    check("inherited field set through a same-named parameter", b.w == 3);
    check("parameter as operand", b.twice(4) == 8);
    check("parameter as argument", b.pass(6) == 6);
    check("parameter returned", b.back(9) == 9);
    check("local as argument, operand", b.local() == 14);
    check("parameter named like own field", b.ownParam(2) == 4);
    check("field without a rival", b.field() == 3);
    Outer o = new Outer();
    check("inner field over outer field", o.inner() == 22);
    return 0;
}
