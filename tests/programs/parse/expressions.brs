// Expressions of every precedence level.
int x = 1 + 2 * 3 - 4 / 2 % 3;
bool b = x > 1 && x <= 10 || !(x == 5);
int y = x ? 1 : x > 2 ? 2 : 3;
int z = -x + ~y;
long big = 123456789L;

void f() {
    int a = 0, c = 1;
    a = c = 5;
    a += c -= 1;
    a <<= 2;
    a >>= 1;
    a++;
    --c;
    a = a++ + ++c;
    bool r = a < c == c > a;
    int s = a >> 2 << 1;
    int t = (a + c) * (a - c);
    Object o = obj.field.inner.method(a, c)[0].next;
    values.get(i).items[j].run();
    x = y = z;
}
