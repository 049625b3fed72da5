// Template classes instantiated for several types: one instance per set of
// type arguments, fields and methods typed by the arguments, templates with
// two parameters, a template whose argument is a program class, and an
// instance used as a base class; instances of instances, their static
// factories, operators and arrays.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

class Box<T> {
    T value;
    static int made = 0;
    Box(T v) { value = v; made++; }
    T get() { return value; }
    void set(T v) { value = v; }
    static Box<T> of(T v) { return new Box<T>(v); }
    Box<T> operator + (Box<T> o) { return new Box<T>(value + o.value); }
    bool operator == (Box<T> o) { return value == o.value; }
};

class Pair<A, B> {
    A first;
    B second;
    Pair(A a, B b) { first = a; second = b; }
    B other() { return second; }
};

class Stack<T> {
    T[] items;
    int count = 0;
    Stack(int capacity) { items = new T[capacity]; }
    void push(T v) { items[count++] = v; }
    T pop() { return items[--count]; }
    bool empty() { return count == 0; }
};

class Point {
    int x, y;
    Point(int x, int y) { this.x = x; this.y = y; }
    int sum() { return x + y; }
};

class IntBox : Box<int> {
    IntBox(int v) { super(v); }
    int twice() { return get() * 2; }
};

int main(String[] args) {
    Box<int> i = new Box<int>(41);
    Box<long> l = new Box<long>(5000000000L);
    Box<double> d = new Box<double>(0.5);
    Box<String> s = new Box<String>("text");
    i.set(i.get() + 1);
    check("int instance", i.get() == 42);
    check("long instance keeps 64 bits", l.get() == 5000000000L);
    check("double instance", d.get() * 4 == 2);
    check("String instance", s.get() == "text");
    Box<int> j = new Box<int>(1);
    check("one static per instance class", Box<int>.made == 2 && Box<long>.made == 1 && Box<String>.made == 1);

    Pair<int, Point> p = new Pair<int, Point>(3, new Point(4, 5));
    check("two parameters", p.first == 3 && p.other().sum() == 9);

    Stack<Point> st = new Stack<Point>(4);
    st.push(new Point(1, 1));
    st.push(new Point(2, 3));
    Point top = st.pop();
    check("array of the argument type", top.sum() == 5 && st.pop().sum() == 2 && st.empty());
    Stack<int> si = new Stack<int>(3);
    for (int k = 1; k <= 3; k++) si.push(k * k);
    check("the same template over int", si.pop() == 9 && si.pop() == 4);

    Box<Box<int>> boxed = new Box<Box<int>>(new Box<int>(5));
    check("template of a template instance", boxed.get().get() == 5);
    check("static factory of an instance", Box<long>.of(7L).get() == 7L);
    Box<int> sum = new Box<int>(2) + new Box<int>(3);
    check("operators of an instance", sum.get() == 5 && sum == new Box<int>(5) && !(sum == j));
    Box<double> half = new Box<double>(0.25) + new Box<double>(0.5);
    check("the same operator over double", half.get() == 0.75);
    Box<int>[] boxes = new Box<int>[3];
    for (int k = 0; k < 3; k++) boxes[k] = new Box<int>(k * 10);
    check("array of instances", boxes[2].get() == 20 && boxes[0].get() == 0);

    IntBox ib = new IntBox(21);
    check("instance as a base class", ib.twice() == 42 && ib.get() == 21);
    return i.get() + j.get();
}
