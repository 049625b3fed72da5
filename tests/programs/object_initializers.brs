// Objects whose classes start their fields in different ways: no fields,
// fields left to their defaults (each scalar kind), constants written in
// the class (converted to the field's kind), a text or a call among them,
// bases with and without their own, and an initial value that throws.
// Every field reads as written, every initializer of a chain runs in
// order, a throw from one reaches the caller, and a `new` at the deepest
// call still raises the stack overflow where it did.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

int made = 0;
int counted() {
    made++;
    return made;
}
int zero() { return 0; }

class Nothing { };

class Links {
    Links next;
    Links prev;
};

class Defaults {
    int i;
    long l;
    double d;
    bool b;
    char c;
    byte y;
    short s;
    Defaults link;
};

class Constants {
    int i = -7;
    long l = 5000000000L;
    long widened = 5;
    double d = 2.5;
    double whole = 3;
    bool b = true;
    char c = 'q';
    byte y = (byte)200;
    short s = -3;
    int narrowed = (int)7.9;
};

class Derived : Constants {
    int own = 4;
    short s2 = 9;
};

class Further : Derived {
    long last;
};

class Mixed {
    int before = 1;
    String text = "text";
    int after = 2;
};

class Calls {
    int first = 11;
    int order = counted();
};

class OverCalls : Calls {
    int mine = counted();
};

class Throws {
    int a = 1;
    int b = 10 / zero();
};

class Reset {
    int n = 5;
    Reset(int k) { n = n + k; }
};

int reached = 0;
int deepPlain(int n) {
    Defaults d = new Defaults();
    reached = n;
    return deepPlain(n + 1) + 1;
}
int deepChain(int n) {
    Further f = new Further();
    reached = n;
    return deepChain(n + 1) + 1;
}

int main(String[] args) {
    Nothing nothing = new Nothing();
    check("a class of no fields", nothing != nilptr);
    Links a = new Links();
    Links b = new Links();
    a.next = b;
    b.prev = a;
    check("references start as nilptr", a.prev == nilptr && b.next == nilptr && a.next.prev == a);

    Defaults d = new Defaults();
    _system_.consoleWrite("defaults: " + d.i + " " + d.l + " " + d.d + " " + d.b + " " + (int)d.c + " " + d.y + " " + d.s + "\n");
    d.i += 3;
    d.s--;
    d.d += 0.5;
    check("defaults take arithmetic of their kind", d.i == 3 && d.s == -1 && d.d == 0.5 && d.link == nilptr);

    Constants k = new Constants();
    _system_.consoleWrite("constants: " + k.i + " " + k.l + " " + k.widened + " " + k.d + " " + k.whole + " " + k.b + " " + k.c + " " + k.y + " " + k.s + " " + k.narrowed + "\n");
    k.widened = k.widened * 1000000000L;
    k.y++;
    check("constants keep their field's kind", k.widened == 5000000000L && k.y == (byte)201 && k.whole / 2 == 1.5);

    Further f = new Further();
    _system_.consoleWrite("chain: " + f.i + " " + f.l + " " + f.c + " " + f.own + " " + f.s2 + " " + f.last + "\n");
    Constants seen = f;
    check("a chain's fields seen through the base", seen.s == -3 && seen.b);

    Mixed m = new Mixed();
    check("a text among the constants", m.before == 1 && m.text == "text" && m.after == 2);

    Calls c1 = new Calls();
    OverCalls c2 = new OverCalls();
    Calls c3 = new Calls();
    _system_.consoleWrite("calls: " + c1.order + " " + c2.order + " " + c2.mine + " " + c3.order + " " + c2.first + "\n");

    try {
        Throws t = new Throws();
        check("the throwing initializer", t == nilptr);
    } catch (DivByZeroException e) {
        _system_.consoleWrite("the initializer's throw reached the caller\n");
    }

    Reset r = new Reset(3);
    check("the constructor runs after the constants", r.n == 8);
    for (int i = 0; i < 1000; i++) {
        Constants again = new Constants();
        again.i = i;
        if (again.l != 5000000000L || again.s != -3 || again.c != 'q') check("made again", false);
    }

    try {
        deepPlain(0);
    } catch (StackOverflowException e) {
        _system_.consoleWrite("plain: overflow after " + reached + " calls\n");
    }
    try {
        deepChain(0);
    } catch (StackOverflowException e) {
        _system_.consoleWrite("chain: overflow after " + reached + " calls\n");
    }
    return 0;
}
