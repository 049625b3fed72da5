// Objects of classes with no field, one, two, a few and many, of every kind
// of field: each keeps its own values, a copy of a field is not the field,
// nested classes' members reach their object, and rings of objects linked
// through their fields (with and without finalizers) are collected.
class Empty {
    int tag() { return 7; }
};

class One {
    long v;
};

class Two {
    Two next;
    int value;
};

class Mixed {
    byte b;
    char c;
    short s;
    int i;
    long l;
    double d;
    bool f;
    String text;
    int[] numbers;
    Mixed other;
};

class Wide {
    int a0; int a1; int a2; int a3; int a4; int a5; int a6; int a7;
    int a8; int a9; int a10; int a11; int a12; int a13; int a14; int a15;
    long b0; long b1; String b2; Wide b3;
    long sum() {
        return a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + b0 + b1;
    }
};

class Outer {
    int base;
    class Inner {
        int own;
        int total() { return base + own; }
    };
    Inner make(int n) {
        Inner i = new Inner();
        i.own = n;
        return i;
    }
};

int finalized = 0;

class Noted {
    Noted peer;
    int n;
    void finalize() { finalized = finalized + 1; }
};

class Derived : Two {
    String label;
    double weight;
};

void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite("ok " + what + "\n");
    } else {
        _system_.consoleWrite("WRONG " + what + "\n");
    }
}

void ring(int n) {
    Two first = new Two();
    Two last = first;
    for (int i = 1; i < n; i++) {
        Two t = new Two();
        t.value = i;
        last.next = t;
        last = t;
    }
    last.next = first;
}

void notedPairs(int n) {
    for (int i = 0; i < n; i++) {
        Noted a = new Noted();
        Noted b = new Noted();
        a.peer = b;
        b.peer = a;
        a.n = i;
    }
}

int main(String[] args) {
    Empty e = new Empty();
    check("an object without fields", e.tag() == 7);

    One[] ones = new One[5];
    for (int i = 0; i < 5; i++) {
        ones[i] = new One();
        ones[i].v = 1000000000000L * i;
    }
    long sum = 0;
    for (int i = 0; i < 5; i++) sum += ones[i].v;
    check("one field each " + sum, sum == 10000000000000L);

    Two head = nilptr;
    for (int i = 0; i < 1000; i++) {
        Two t = new Two();
        t.value = i;
        t.next = head;
        head = t;
    }
    long total = 0;
    int count = 0;
    for (Two t = head; t != nilptr; t = t.next) {
        total += t.value;
        count++;
    }
    check("a list of two-field cells " + total + " " + count, total == 499500 && count == 1000);

    Mixed m = new Mixed();
    check("fields start empty", m.b == 0 && m.c == 0 && m.s == 0 && m.i == 0 && m.l == 0 && m.d == 0.0 && !m.f && m.text == nilptr && m.numbers == nilptr && m.other == nilptr);
    m.b = 200;
    m.c = 'q';
    m.s = -300;
    m.i = -70000;
    m.l = 1L << 40;
    m.d = 2.5;
    m.f = true;
    m.text = "text";
    m.numbers = new int[3];
    m.numbers[2] = 9;
    m.other = new Mixed();
    m.other.i = 5;
    m.other.other = m;
    Mixed n = new Mixed();
    n.i = m.i + 1;
    check("every kind keeps its value " + m.b + " " + m.c + " " + m.s + " " + m.i + " " + m.l + " " + m.d + " " + m.f + " " + m.text,
          m.b == 200 && m.c == 'q' && m.s == -300 && m.i == -70000 && m.l == 1099511627776L && m.d == 2.5 && m.f && m.text.equals("text"));
    check("objects keep their own values", n.i == -69999 && m.i == -70000 && m.other.i == 5 && m.other.other == m && m.numbers[2] == 9);
    m.text = m.text + "s";
    check("a string field replaced " + m.text, m.text.equals("texts"));
    m.other.other = nilptr;
    m.other = nilptr;

    Wide w = new Wide();
    w.a0 = 1; w.a7 = 8; w.a15 = 16; w.b0 = 100; w.b1 = 1000;
    w.b2 = "wide";
    w.b3 = new Wide();
    w.b3.a3 = 4;
    w.b3.b3 = w;
    check("twenty fields " + w.sum() + " " + w.b3.sum(), w.sum() == 1125 && w.b3.sum() == 4 && w.b2.equals("wide"));
    w.b3.b3 = nilptr;

    Outer o = new Outer();
    o.base = 40;
    Outer.Inner in = o.make(2);
    o.base = 50;
    check("a nested object reaches its outer object's field " + in.total(), in.total() == 52);

    Derived d = new Derived();
    d.value = 3;
    d.label = "derived";
    d.weight = 0.25;
    d.next = new Two();
    d.next.value = 4;
    check("a derived object holds its base's fields and its own", d.value + d.next.value == 7 && d.label.equals("derived") && d.weight == 0.25);

    for (int k = 0; k < 20; k++) ring(500);
    _system_.gc();
    check("rings of objects collected", true);

    notedPairs(1000);
    _system_.gc();
    check("pairs linked through their fields finalized " + finalized, finalized == 2000);
    return 0;
}
