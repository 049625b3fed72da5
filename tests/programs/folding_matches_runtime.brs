// Expressions of literals, folded while the program is read, give exactly
// what the same expressions over variables give at run time: shift counts
// masked to the operand's width, wrap-around, the most negative value
// divided by -1, conversions of doubles to integers, char and byte sums.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int main(String[] args) {
    int one = 1;
    long oneL = 1L;
    int minusEight = -8;
    int s31 = 31;
    int s32 = 32;
    int s40 = 40;
    int s63 = 63;
    int s64 = 64;
    int sMinus1 = -1;
    check("1 << 31", (1 << 31) == (one << s31));
    check("1 << 32", (1 << 32) == (one << s32));
    check("1 << 40", (1 << 40) == (one << s40));
    check("1 << 63", (1 << 63) == (one << s63));
    check("1 << 64", (1 << 64) == (one << s64));
    check("1 << -1", (1 << -1) == (one << sMinus1));
    check("-8 >> 40", (-8 >> 40) == (minusEight >> s40));
    check("-8 >> -1", (-8 >> -1) == (minusEight >> sMinus1));
    check("1L << 40", (1L << 40) == (oneL << s40));
    check("1L << 63", (1L << 63) == (oneL << s63));
    check("1L << 64", (1L << 64) == (oneL << s64));
    check("1L << -1", (1L << -1) == (oneL << sMinus1));
    int x = 1 << 40;
    check("int x = 1 << 40", x == 256);

    int maxInt = 2147483647;
    int minInt = -2147483648;
    int minusOne = -1;
    int big = 65536;
    check("MAX + 1", (2147483647 + 1) == (maxInt + one));
    check("MIN - 1", (-2147483648 - 1) == (minInt - one));
    check("65536 * 65536", (65536 * 65536) == (big * big));
    check("MIN / -1", (-2147483648 / -1) == (minInt / minusOne));
    check("MIN % -1", (-2147483648 % -1) == (minInt % minusOne));
    long minLong = -9223372036854775807L - 1L;
    long minusOneL = -1L;
    check("MIN long / -1", (-9223372036854775807L - 1L) / -1L == minLong / minusOneL);
    check("7 % -3", (7 % -3) == (7 % (minusOne * 3)));

    double ten = 10000000000.0;
    check("(int)1e10", (int)10000000000.0 == (int)ten);
    double negative = -2.75;
    check("(long)-2.75", (long)(-2.75) == (long)negative);
    check("1 + 0.5", (1 + 0.5) == (one + 0.5));
    check("7 / 2.0", (7 / 2.0) == ((one * 7) / 2.0));

    char a = 'a';
    char b = 'b';
    check("'a' + 'b'", ('a' + 'b') == (a + b));
    check("'a' + 'b' is 195", a + b == 195);
    byte by = 200;
    byte bz = 100;
    check("(byte)200 + (byte)100", ((byte)200 + (byte)100) == (by + bz));
    check("byte sum is 300", by + bz == 300);
    return 0;
}
