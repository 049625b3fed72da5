// Binary operators whose right operand is a member, an element or a step
// read while the left operand's value waits aside, over every scalar kind;
// a right operand that raises leaves the left one and the locals as they
// were, in the function that catches it.
class Cell {
    int i;
    long l;
    double d;
    bool b;
    byte y;
    char c;
    short s;
    Cell link;
};

class Rows {
    int[] ints;
    double[] reals;

    long dot(int n) {
        long total = 0;
        for (int k = 0; k < n; k++) {
            total = total + ints[k] * ints[n - 1 - k];
        }
        return total;
    }

    // Elements copied with both indexes stepped; a copy running past the
    // end of `copy` is caught here, the indexes as the raise left them.
    int gather(int n) {
        int from = 0;
        int to = 0;
        try {
            while (from < n) {
                copy[to++] = ints[from++];
            }
        } catch (IndexOutOfBoundsException e) {
            return -(from * 10 + to);
        }
        return from * 10 + to;
    }
    int[] copy;
};

void show(String what, long value) {
    _system_.consoleWrite(what + " " + value + "\n");
}

void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

Cell cell(int n) {
    Cell c = new Cell();
    c.i = n * 1000003;
    c.l = (long) n << 40;
    c.d = n * 0.25;
    c.b = n % 2 == 1;
    c.y = n * 37;
    c.c = n * 4099;
    c.s = n * -3001;
    return c;
}

int main(String[] args) {
    Cell a = cell(7);
    Cell b = cell(3);
    show("int", a.i - b.i);
    show("int product", a.i * b.i);
    show("long", a.l - b.l);
    show("long or", a.l | b.l);
    show("double", (long) ((a.d - b.d) * 1000));
    show("double product", (long) (a.d * b.d * 1000));
    check("bool", a.b == b.b && !(a.b != b.b));
    show("byte", a.y - b.y);
    show("byte and", a.y & b.y);
    show("char", a.c - b.c);
    show("short", a.s - b.s);
    show("short product", a.s * b.s);
    show("mixed", a.y * b.s + a.c - b.l);
    check("compare", a.i > b.i && a.s < b.s && a.d != b.d);

    int[] xi = new int[4];
    long[] xl = new long[4];
    double[] xd = new double[4];
    byte[] xy = new byte[4];
    char[] xc = new char[4];
    short[] xs = new short[4];
    bool[] xb = new bool[4];
    for (int k = 0; k < 4; k++) {
        xi[k] = k * 100000007;
        xl[k] = (long) k * 3000000000L;
        xd[k] = k * 1.5;
        xy[k] = k * 90;
        xc[k] = k * 30000;
        xs[k] = k * -12000;
        xb[k] = k > 1;
    }
    int i = 1;
    int j = 3;
    show("int elements", xi[i] * xi[j]);
    show("long elements", xl[j] - xl[i]);
    show("double elements", (long) (xd[j] * xd[i] * 100));
    show("byte elements", xy[j] + xy[i]);
    show("char elements", xc[j] - xc[i]);
    show("short elements", xs[j] * xs[i]);
    check("bool elements", xb[j] != xb[i] && xb[j] == xb[2]);
    show("fixed index", xi[2] - xi[1]);
    show("element and member", xl[j] + a.l);
    show("member and element", a.i - xi[j]);

    int m = 5;
    show("after step", m * 10 + m++);
    show("stepped", m);
    show("before step", m * 10 + ++m);
    show("down", m - m--);
    show("down before", m - --m);
    long n = 1L << 33;
    show("long step", n + n++);
    show("long stepped", n);

    show("member and step", a.i + m++);
    show("element and step", xl[2] - --m);
    show("long member and step", a.l + n--);
    byte bb = 255;
    show("byte step", a.y + bb++);
    show("stepped locals", m + n + bb);

    Cell[] cells = new Cell[3];
    cells[0] = a;
    cells[1] = b;
    cells[2] = a;
    check("same objects", cells[0] == cells[2] && cells[i] != cells[0]);

    Rows rows = new Rows();
    rows.ints = new int[5];
    for (int k = 0; k < 5; k++) rows.ints[k] = k + 1;
    show("dot", rows.dot(5));
    rows.copy = new int[5];
    show("gathered", rows.gather(5));
    show("copied", rows.copy[0] + rows.copy[4] * 10);
    rows.copy = new int[3];
    show("gathered past the end", rows.gather(5));
    show("copied before the end", rows.copy[2]);

    Cell none = nilptr;
    long kept = a.l;
    int tries = 0;
    try {
        kept = a.l - none.l;
        check("nil holder raises", false);
    } catch (NullPointerException e) {
        tries++;
    }
    check("nil holder leaves the local", kept == a.l && tries == 1);
    double real = 2.5;
    try {
        real = xd[i] + xd[j + 1];
        check("index 4 raises", false);
    } catch (IndexOutOfBoundsException e) {
        tries++;
    }
    check("index 4 leaves the local", real == 2.5 && tries == 2);
    int left = 9;
    try {
        left = left + xi[i - 2];
    } catch (IndexOutOfBoundsException e) {
        tries++;
    }
    check("index -1 leaves the local", left == 9 && tries == 3);
    a.link = b;
    int sum = 0;
    for (int k = 0; k < 3; k++) {
        try {
            sum = sum + a.link.i;
            a.link = a.link.link;
        } catch (NullPointerException e) {
            sum = sum * 2 + k;
        }
    }
    show("sum after raises", sum);
    return 0;
}
