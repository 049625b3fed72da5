// Compound assignments on array elements of several element types: each
// element changes in its own width; a zero divisor and an index outside the
// array raise and leave the element as it was.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int main(String[] args) {
    byte[] b = new byte[2];
    b[1] = 250;
    b[1] += 10;
    b[0]--;
    check("byte wraps up", b[1] == 4);
    check("byte wraps down", b[0] == 255);
    char[] c = new char[1];
    c[0] = 0x8000;
    c[0] >>= 1;
    check("char shifts logically", c[0] == 0x4000);
    short[] s = new short[1];
    s[0] = -32768;
    s[0] >>= 1;
    check("short shifts its sign in", s[0] == -16384);
    int[] i = new int[3];
    i[0] = 7;
    i[0] *= 6;
    i[0] %= 5;
    check("int product and remainder", i[0] == 2);
    i[1] = 2;
    i[1] += 1.5;
    check("double added to int truncates", i[1] == 3);
    int old = i[2]++;
    i[2] <<= 4;
    check("postfix increment gives the old value", old == 0 && i[2] == 16);
    long[] l = new long[1];
    l[0] = 1;
    l[0] <<= 40;
    l[0] |= 3;
    check("long shift and or", (l[0] >> 40) == 1 && (l[0] & 0xFFFF) == 3);
    double[] d = new double[1];
    d[0] = 1.0;
    d[0] /= 4;
    d[0] -= 1;
    check("double division and difference", d[0] * 4 + 3 == 0);
    try {
        i[1] /= 0;
        check("division by zero raises", false);
    } catch (DivByZeroException e) {
        check("division by zero leaves the element", i[1] == 3);
    }
    try {
        i[3] += 1;
        check("index 3 raises", false);
    } catch (IndexOutOfBoundsException e) {
        check("index 3 is outside", true);
    }
    return 0;
}
