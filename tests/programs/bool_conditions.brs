// `&&` and `||` conditions over every comparison, each operand both true
// and false: the bool kept in a variable (`bool b = x < y && z < w;`), the
// condition of an if and of a while, and the bool read again after the
// condition tested it (`b = (x < y && z < w) == true`).  Doubles and longs
// compare as ints do, a NaN as below anything.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String bit(bool b) { return b ? "1" : "0"; }

String ints0(int x, int y, int z, int w) {
    bool a = x < y && z <= w;
    bool o = x < y || z <= w;
    String s = bit(a) + bit(o);
    if (x < y && z <= w) s = s + "A"; else s = s + "a";
    if (x < y || z <= w) s = s + "O"; else s = s + "o";
    int n = 0;
    int k = x;
    while (k < y && n < 2) { n++; k = k + 0; }
    s = s + n;
    bool again = (x < y || z <= w) == true;
    bool neither = !(x < y) && !(z <= w);
    return s + bit(again) + bit(neither);
}

String ints1(int x, int y, int z, int w) {
    bool a = x <= y && z > w;
    bool o = x <= y || z > w;
    String s = bit(a) + bit(o);
    if (x <= y && z > w) s = s + "A"; else s = s + "a";
    if (x <= y || z > w) s = s + "O"; else s = s + "o";
    int n = 0;
    int k = x;
    while (k <= y && n < 2) { n++; k = k + 0; }
    s = s + n;
    bool again = (x <= y || z > w) == true;
    bool neither = !(x <= y) && !(z > w);
    return s + bit(again) + bit(neither);
}

String ints2(int x, int y, int z, int w) {
    bool a = x > y && z >= w;
    bool o = x > y || z >= w;
    String s = bit(a) + bit(o);
    if (x > y && z >= w) s = s + "A"; else s = s + "a";
    if (x > y || z >= w) s = s + "O"; else s = s + "o";
    int n = 0;
    int k = x;
    while (k > y && n < 2) { n++; k = k + 0; }
    s = s + n;
    bool again = (x > y || z >= w) == true;
    bool neither = !(x > y) && !(z >= w);
    return s + bit(again) + bit(neither);
}

String ints3(int x, int y, int z, int w) {
    bool a = x >= y && z == w;
    bool o = x >= y || z == w;
    String s = bit(a) + bit(o);
    if (x >= y && z == w) s = s + "A"; else s = s + "a";
    if (x >= y || z == w) s = s + "O"; else s = s + "o";
    int n = 0;
    int k = x;
    while (k >= y && n < 2) { n++; k = k + 0; }
    s = s + n;
    bool again = (x >= y || z == w) == true;
    bool neither = !(x >= y) && !(z == w);
    return s + bit(again) + bit(neither);
}

String ints4(int x, int y, int z, int w) {
    bool a = x == y && z != w;
    bool o = x == y || z != w;
    String s = bit(a) + bit(o);
    if (x == y && z != w) s = s + "A"; else s = s + "a";
    if (x == y || z != w) s = s + "O"; else s = s + "o";
    int n = 0;
    int k = x;
    while (k == y && n < 2) { n++; k = k + 0; }
    s = s + n;
    bool again = (x == y || z != w) == true;
    bool neither = !(x == y) && !(z != w);
    return s + bit(again) + bit(neither);
}

String ints5(int x, int y, int z, int w) {
    bool a = x != y && z < w;
    bool o = x != y || z < w;
    String s = bit(a) + bit(o);
    if (x != y && z < w) s = s + "A"; else s = s + "a";
    if (x != y || z < w) s = s + "O"; else s = s + "o";
    int n = 0;
    int k = x;
    while (k != y && n < 2) { n++; k = k + 0; }
    s = s + n;
    bool again = (x != y || z < w) == true;
    bool neither = !(x != y) && !(z < w);
    return s + bit(again) + bit(neither);
}

String doubles(double x, double y, long z, long w) {
    bool a = x < y && z >= w;
    bool o = x >= y || z != w;
    String s = bit(a) + bit(o);
    if (x <= y && z < w) s = s + "A"; else s = s + "a";
    if (x > y || z == w) s = s + "O"; else s = s + "o";
    return s;
}

int main(String[] args) {
    int[] v = {1, 2};
    for (int f = 0; f < 6; f++) {
        String line = "op " + f + ":";
        for (int x = 0; x < 2; x++)
            for (int y = 0; y < 2; y++)
                for (int z = 0; z < 2; z++)
                    for (int w = 0; w < 2; w++) {
                        int a = v[x], b = v[y], c = v[z], d = v[w];
                        String r = "";
                        if (f == 0) r = ints0(a, b, c, d);
                        if (f == 1) r = ints1(a, b, c, d);
                        if (f == 2) r = ints2(a, b, c, d);
                        if (f == 3) r = ints3(a, b, c, d);
                        if (f == 4) r = ints4(a, b, c, d);
                        if (f == 5) r = ints5(a, b, c, d);
                        line = line + " " + r;
                    }
        say(line);
    }
    double nan = 0.0 / 0.0;
    say("doubles " + doubles(1.5, 2.5, 3L, 3L) + " " + doubles(2.5, 1.5, 3L, 4L) + " " + doubles(nan, 1.0, 4L, 3L) +
        " " + doubles(1.0, nan, 3L, 4L));
    // A merge loop's condition, both operands moving.
    int i = 0, j = 5, mid = 5, hi = 9, steps = 0;
    while (i < mid && j < hi) {
        if ((i + j) % 3 == 0) i++; else j++;
        steps++;
    }
    say("merge " + i + " " + j + " " + steps);
    return 0;
}
