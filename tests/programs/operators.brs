// Operator methods: arithmetic with overloads chosen by the operand type,
// comparisons, shifts and compound assignment, called through the operators
// and through their method names, and inherited by a subclass.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

class Vec {
    int x, y;
    Vec(int x, int y) { this.x = x; this.y = y; }
    Vec operator + (Vec o) { return new Vec(x + o.x, y + o.y); }
    Vec operator - (Vec o) { return new Vec(x - o.x, y - o.y); }
    Vec operator * (int k) { return new Vec(x * k, y * k); }
    int operator * (Vec o) { return x * o.x + y * o.y; }
    bool operator == (Vec o) { return x == o.x && y == o.y; }
    bool operator < (Vec o) { return x < o.x || x == o.x && y < o.y; }
    int at(int i) { return i == 0 ? x : y; }
    Vec operator += (Vec o) { x += o.x; y += o.y; return this; }
    int operator << (int n) { return x << n; }
};

class Amount {
    int v;
    Amount(int v) { this.v = v; }
    bool operator != (Amount o) { return v != o.v; }
    bool operator <= (Amount o) { return v <= o.v; }
    bool operator >= (Amount o) { return v >= o.v; }
    bool operator > (Amount o) { return v > o.v; }
    Amount operator -= (Amount o) { v -= o.v; return this; }
    Amount operator *= (int k) { v *= k; return this; }
    Amount operator / (int k) { return new Amount(v / k); }
    Amount operator % (int k) { return new Amount(v % k); }
    Amount operator & (int k) { return new Amount(v & k); }
    Amount operator | (int k) { return new Amount(v | k); }
    Amount operator ^ (int k) { return new Amount(v ^ k); }
};

class Vec3 : Vec {
    int z;
    Vec3(int a, int b, int c) { super(a, b); z = c; }
};

int main(String[] args) {
    Vec a = new Vec(1, 2);
    Vec b = new Vec(10, 20);
    Vec c = a + b * 2;
    check("sum and scaled operand", c.x == 21 && c.y == 42);
    check("difference", (b - a).x == 9 && (b - a).y == 18);
    check("overload chosen by the operand type", a * b == 50);
    check("equality operator", a + b == new Vec(11, 22));
    check("equality operator false", !(a == b));
    check("ordering operator", a < b && !(b < a));
    int rounds = 0;
    Vec walk = new Vec(0, 0);
    while (walk < b) {
        walk += new Vec(4, 0);
        rounds++;
    }
    check("ordering operator as a loop condition", rounds == 3);
    bool same = false;
    if (walk == new Vec(12, 0)) {
        same = true;
    }
    check("equality operator as an if condition", same);
    a += b;
    check("compound assignment operator", a.x == 11 && a.y == 22);
    check("shift operator", a << 2 == 44);
    check("operator called by its method name", a.operator*(b) == 550 && a.operator*(2).x == 22);
    Vec3 v = new Vec3(1, 1, 9);
    Vec w = v + v;
    check("inherited operator on a subclass", w.x == 2 && w.y == 2 && v.z == 9);

    Amount p = new Amount(3), q = new Amount(5);
    check("not-equal operator", p != q && !(p != new Amount(3)));
    check("other ordering operators", p <= q && q >= p && !(q <= p) && p <= new Amount(3) && q > p && !(p > q));
    int passes = 0;
    for (Amount r = new Amount(0); r <= q; r = new Amount(r.v + 1)) passes++;
    check("operator as the condition of a general for", passes == 6);
    p -= q;
    p *= 4;
    check("other compound assignment operators", p.v == -8);
    check("division and remainder operators", (q / 2).v == 2 && (q % 3).v == 2);
    check("bit operators", (q & 4).v == 4 && (q | 2).v == 7 && (q ^ 1).v == 4);
    bool raised = false;
    try {
        Amount zero = q / 0;
    } catch (DivByZeroException e) {
        raised = true;
    }
    check("division by zero inside an operator method", raised);
    return c.at(0);
}
