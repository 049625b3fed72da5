// Generic classes derived from an instance of another generic class, each
// made for several arguments: every instance keeps its own base instance,
// with its own fields, initialisers and constructors.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

class Point {
    int x;
    Point(int x) { this.x = x; }
};

class Holder<T> {
    T held;
    int made = 7;
    Holder(T v) { held = v; }
    T get() { return held; }
};

class Counted<T> : Holder<T> {
    int count = 1;
    Counted(T v) { super(v); count = 2; }
    T again() { return held; }
};

class Labelled<T> : Holder<T> {
    T second;
    int label = 3;
    Labelled(T v, T w) { super(v); second = w; }
};

int main(String[] args) {
    Counted<int> ci = new Counted<int>(1);
    Counted<double> cd = new Counted<double>(1.5);
    Point p = new Point(9);
    Counted<Point> cp = new Counted<Point>(p);
    check("Counted<int> held", ci.held == 1);
    check("Counted<int> get", ci.get() == 1);
    check("Counted<int> again", ci.again() == 1);
    check("Counted<int> base initialiser", ci.made == 7);
    check("Counted<int> own initialiser and constructor", ci.count == 2);
    check("Counted<double> held", cd.held == 1.5);
    check("Counted<double> get", cd.get() == 1.5);
    check("Counted<double> base initialiser", cd.made == 7);
    check("Counted<double> constructor", cd.count == 2);
    check("Counted<Point> held", cp.held == p);
    check("Counted<Point> field of held", cp.get().x == 9);
    check("Counted<Point> base initialiser", cp.made == 7);

    Labelled<int> li = new Labelled<int>(4, 5);
    Labelled<double> ld = new Labelled<double>(0.25, 0.75);
    Labelled<Point> lp = new Labelled<Point>(new Point(1), new Point(2));
    check("Labelled<int> fields", li.held == 4 && li.second == 5 && li.label == 3 && li.made == 7);
    check("Labelled<double> fields", ld.held == 0.25 && ld.second == 0.75 && ld.label == 3 && ld.made == 7);
    check("Labelled<Point> fields", lp.held.x == 1 && lp.second.x == 2 && lp.label == 3 && lp.made == 7);

    // The base instances themselves, made directly after the derived ones.
    Holder<int> hi = new Holder<int>(11);
    Holder<double> hd = new Holder<double>(2.5);
    check("Holder<int>", hi.get() == 11 && hi.made == 7);
    check("Holder<double>", hd.get() == 2.5 && hd.made == 7);
    return 0;
}
