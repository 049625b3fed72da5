// Methods: overloads chosen by argument type and count, static methods
// called through the class and from instance methods, instance methods
// calling each other on this and on other objects, constructors that
// overload and chain, field initialisers (base, then derived) running
// before the constructor bodies, a base constructor calling an
// overridden method, globals read and written from methods, and bodiless
// methods of an interface implemented in a subclass of the implementer.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int calls = 0;
long lastLong = 0;

int pick(int v) { calls++; return 1; }
int pick(long v) { calls++; lastLong = v; return 2; }
int pick(double v) { calls++; return 3; }
int pick(String v) { calls++; return 4; }
int pick(int a, int b) { calls++; return 5; }

int seed() { return 41; }

class Config {
    static int answer = seed() + 1;
    static int[] table = new int[3];
    static int twice() { return answer * 2; }
    static class Keys {
        static int k = 7;
        static int both() { return twice() + k; }
    };
};

class Counter {
    static int total = 0;
    static int limit = 3;
    int own = 0;
    static bool full() { return total >= limit; }
    static void reset() { total = 0; }
    int bump() {
        if (full()) return -1;
        total++;
        own++;
        return own;
    }
    int bumpTwice() { bump(); return bump(); }
    int takeFrom(Counter other) { own += other.own; other.own = 0; return own; }
};

int trace = 0;

class Base {
    int a = step(1);
    int seen;
    Base() { seen = kind(); trace = trace * 10 + 3; }
    int step(int d) { trace = trace * 10 + d; return d; }
    int kind() { return 1; }
};

class Derived : Base {
    int b = step(2);
    Derived() { super(); trace = trace * 10 + 4; }
    int kind() { return 2; }
};

class Range {
    int lo, hi;
    Range() { lo = 0; hi = 10; }
    Range(int hi) { lo = 0; this.hi = hi; }
    Range(int lo, int hi) { this.lo = lo; this.hi = hi; }
    int size() { return hi - lo; }
};

interface Measure {
    int measure(int x);
};

class Doubler : Measure {
    int measure(int x) { return x * 2; }
};

class Tripler : Doubler {
    int measure(int x) { return x * 3; }
};

int apply(Measure m, int x) { return m.measure(x); }

int main(String[] args) {
    short sh = 3;
    check("overload for an int", pick(1) == 1);
    check("overload for a long", pick(5000000000L) == 2 && lastLong == 5000000000L);
    check("overload for a double", pick(1.5) == 3);
    check("overload for a String", pick("s") == 4);
    check("overload by argument count", pick(1, 2) == 5);
    check("every overload counted its call", calls == 5);

    Counter c1 = new Counter();
    Counter c2 = new Counter();
    check("instance methods share a static field", c1.bump() == 1 && c2.bumpTwice() == 2);
    check("static method through the class", Counter.full() && Counter.total == 3);
    check("the static limit stops further calls", c1.bump() == -1);
    Counter.reset();
    check("static method resets for everyone", !Counter.full() && c1.bump() == 2);
    check("method on another object of the class", c1.takeFrom(c2) == 4 && c2.own == 0);

    Derived d = new Derived();
    check("every initialiser runs, base first, before the constructors", trace == 1234);
    check("base constructor calls the override", d.seen == 2);

    check("overloaded constructors", new Range().size() == 10 && new Range(4).size() == 4 && new Range(3, 8).size() == 5);

    check("interface method of a subclass of the implementer", apply(new Doubler(), 5) == 10 && apply(new Tripler(), 5) == 15);
    check("static initialiser that calls a function", Config.answer == 42 && Config.twice() == 84);
    Config.table[1] = 5;
    check("static array field", Config.table[1] == 5 && Config.table.length == 3);
    check("static nested class calls a static of its outer class", Config.Keys.both() == 91);
    return calls;
}
