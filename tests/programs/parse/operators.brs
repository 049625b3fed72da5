// Operator overloading and operator names.
class Vector2 {
    double x, y;
    Vector2(double x, double y) { this.x = x; this.y = y; }
    Vector2 operator + (Vector2 o) { return new Vector2(x + o.x, y + o.y); }
    Vector2 operator - (Vector2 o) { return new Vector2(x - o.x, y - o.y); }
    Vector2 operator * (double k) { return new Vector2(x * k, y * k); }
    bool operator == (Vector2 o) { return x == o.x && y == o.y; }
    bool operator < (Vector2 o) { return x < o.x || x == o.x && y < o.y; }
    double operator [] (int i) { return i == 0 ? x : y; }
    Vector2 operator += (Vector2 o) { x += o.x; y += o.y; return this; }
    Vector2 operator ++ () { x++; y++; return this; }
    bool operator ! () { return x == 0 && y == 0; }
    int operator << (int n) { return (int) x << n; }
    final static Vector2 zero() { return new Vector2(0, 0); }
};

void check() {
    Vector2 a = new Vector2(1, 2);
    Vector2 b = a + a * 2.0f;
    bool same = a == b;
    double first = b[0];
    int shifted = 1 << 4 >> 2;
    int mixed = 7 & 3 | 8 ^ 2;
    b += a;
    a.operator+(b);
}
