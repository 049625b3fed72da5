// Arithmetic edge cases, computed at run time from variables: wrap-around
// in every width, the most negative values divided by -1, integer division
// and remainder by zero raising DivByZeroException (the target keeps its
// value), double division by zero, truncation, mixed operand types, fields
// changed in place, the sign of negative operands in remainders, shifts and
// bit operations, and comparisons between values of different types.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int divide(int a, int b) { return a / b; }
long divideLong(long a, long b) { return a / b; }
int remainder(int a, int b) { return a % b; }
long remainderLong(long a, long b) { return a % b; }

// Whether the division raised DivByZeroException and nothing else.
bool raisesDivInt(int a, int b) {
    try {
        divide(a, b);
    } catch (DivByZeroException e) {
        return true;
    }
    return false;
}

bool raisesRemInt(int a, int b) {
    try {
        remainder(a, b);
    } catch (DivByZeroException e) {
        return true;
    }
    return false;
}

bool raisesDivLong(long a, long b) {
    try {
        divideLong(a, b);
    } catch (DivByZeroException e) {
        return true;
    }
    return false;
}

bool raisesRemLong(long a, long b) {
    try {
        remainderLong(a, b);
    } catch (DivByZeroException e) {
        return true;
    }
    return false;
}

class Holder {
    int n = 9;
    long l = 5;
    double d;
    byte b;
};

int main(String[] args) {
    int maxInt = 2147483647, minInt = -2147483648, one = 1, minusOne = -1, zero = 0;
    long maxLong = 9223372036854775807L, minLong = -9223372036854775807L - 1, longOne = 1, longZero = 0;

    check("int addition wraps", maxInt + one == minInt);
    check("int subtraction wraps", minInt - one == maxInt);
    check("int multiplication wraps", 65536 * (65536 + zero) == 0 && maxInt * 2 == -2);
    check("int negation of the minimum", -minInt == minInt);
    check("int plus a long one widens", maxInt + longOne == 2147483648L);
    check("long addition wraps", maxLong + longOne == minLong);
    check("long multiplication wraps", maxLong * 2 == -2);
    int i = maxInt;
    i++;
    check("int increment wraps", i == minInt);
    i--;
    check("int decrement wraps back", i == maxInt);
    long l = minLong;
    l--;
    check("long decrement wraps", l == maxLong);

    check("int minimum divided by -1", divide(minInt, minusOne) == minInt);
    check("int minimum remainder by -1", remainder(minInt, minusOne) == 0);
    check("long minimum divided by -1", divideLong(minLong, -1) == minLong);
    check("long minimum remainder by -1", remainderLong(minLong, -1) == 0);
    check("division truncates toward zero", divide(7, -2) == -3 && divide(-7, 2) == -3);
    check("remainder takes the sign of the dividend", remainder(-7, 2) == -1 && remainder(7, -2) == 1);
    check("remainder of a negative by a negative", remainder(-7, -3) == -1);

    check("int division by zero raises", raisesDivInt(1, zero));
    check("int remainder by zero raises", raisesRemInt(1, zero));
    check("long division by zero raises", raisesDivLong(1, longZero));
    check("long remainder by zero raises", raisesRemLong(1, longZero));
    check("zero divided by zero raises", raisesDivInt(0, 0));
    int kept = 17;
    try {
        kept /= zero;
    } catch (DivByZeroException e) {
    }
    check("compound division by zero keeps the target", kept == 17);
    try {
        kept %= zero;
    } catch (DivByZeroException e) {
    }
    check("compound remainder by zero keeps the target", kept == 17);
    Holder h = new Holder();
    bool raised = false;
    try {
        h.n /= zero;
    } catch (DivByZeroException e) {
        raised = true;
    }
    check("field division by zero raises and keeps the field", raised && h.n == 9);
    raised = false;
    try {
        h.l %= longZero;
    } catch (DivByZeroException e) {
        raised = true;
    }
    check("field remainder by zero raises and keeps the field", raised && h.l == 5);
    raised = false;
    double dd = 1.0;
    try {
        dd = dd / zero;
    } catch (DivByZeroException e) {
        raised = true;
    }
    check("double divided by an int zero raises", raised && dd == 1.0);

    double dz = 0.0;
    double inf = 1.0 / dz;
    check("double divided by a double zero is infinite", inf > 100000000000000000000.0 && inf == inf * 2 && -inf < -100000000000000000000.0);
    check("int divided by a double zero is infinite", one / dz == inf);
    double nan = inf - inf;
    check("infinity minus infinity is not equal to itself", nan != nan);

    double half = 2.5, negHalf = -2.5;
    int t = (int) half;
    int u = (int) negHalf;
    check("double to int truncates toward zero", t == 2 && u == -2);
    int fromHuge = (int) (inf);
    check("infinite double to int gives the minimum", fromHuge == minInt);
    int wideInt = 70000, three100 = 300;
    long fiveBillion = 5000000001L;
    check("casts between integer widths", (byte) three100 == 44 && (char) minusOne == 65535 && (short) wideInt == 4464);
    check("casts of long and double", (int) fiveBillion == 705032705 && (double) fiveBillion == 5000000001.0 && (char) negHalf == 65534);
    int dest = 7;
    dest /= 2.0;
    check("int divided in place by a double", dest == 3);
    dest += 0.75;
    check("int plus a double in place truncates", dest == 3);

    byte b = 200;
    byte c = 100;
    check("byte plus byte is an int", b + c == 300);
    b += c;
    check("byte plus byte in place wraps", b == 44);
    byte top = 255;
    top++;
    check("byte increment wraps", top == 0);
    char ch = 0;
    ch--;
    check("char decrement wraps", ch == 65535);
    char big = 65535;
    check("char times two is an int", big * 2 == 131070);
    short s = 32767;
    s++;
    check("short increment wraps", s == -32768);
    check("short plus int is an int", s + 100000 == 67232);
    check("int times double is a double", 3 * 0.5 == 1.5);
    check("long plus double is a double", 5000000000L + 0.5 == 5000000000.5);
    long mixed = maxInt;
    mixed += maxInt;
    check("long plus int in place stays long", mixed == 4294967294L);

    int neg = -8, three = 3;
    check("negative int remainder by a variable", neg % three == -2);
    check("negative int and a variable", (neg & 255) == 248 && (neg | three) == -5 && (neg ^ minusOne) == 7);
    long negLong = -8;
    check("negative int operand of a long remainder", negLong % three == -2 && 100L % neg == 4);
    check("negative int operand of long bit operations", (255L & neg) == 248 && (0L | neg) == -8 && (0L ^ neg) == -8);
    check("shift counts wrap", (one << 33) == 2 && (longOne << 65) == 2 && (one << minusOne) == minInt);
    check("right shift keeps the sign", (neg >> 1) == -4 && (minLong >> 63) == -1);
    char c16 = 65535;
    check("char shifts in zeros", (c16 >> 4) == 4095);
    short sh = -16;
    check("short shifts its sign in", (sh >> 2) == -4);

    Holder f = new Holder();
    f.n = maxInt;
    f.n++;
    check("field increment wraps", f.n == minInt);
    f.n += 5;
    f.n *= 3;
    f.n -= 1;
    int tripled = minInt;
    tripled *= 3;
    check("field compound operations wrap", tripled == minInt && f.n == minInt + 14);
    f.l = 1;
    f.l <<= 62;
    f.l += f.l;
    check("long field shift and sum wrap", f.l == minLong);
    f.d = 1;
    f.d /= 4;
    check("double field divided in place", f.d == 0.25);
    f.b = 255;
    f.b++;
    bool wrappedUp = f.b == 0;
    f.b--;
    check("byte field wraps both ways", wrappedUp && f.b == 255);
    int before = f.n--;
    check("postfix field decrement gives the old value", before == f.n + 1);
    f.n = -8;
    f.n %= 3;
    check("field remainder keeps the sign", f.n == -2);
    f.n = -8;
    f.n >>= 1;
    f.n &= 0xFF;
    check("field shift and mask", f.n == 252);
    f.n |= -256;
    f.n ^= minusOne;
    check("field or and xor with negatives", f.n == 3);

    int mi = -1;
    long ml = -1, beyond = 4294967295L;
    double md = -1.0;
    byte ub = 255;
    char uc = 65535;
    short ms = -1;
    check("int compared with long", mi == ml && !(mi < ml) && mi < beyond && minLong < minInt);
    check("int compared with double", mi == md && md < 0.5 && mi > -1.5);
    check("byte and char compare unsigned", ub > ms && ub == 255 && uc > mi && uc == 65535);
    check("short compares signed", ms < 0 && ms == mi && ms == ml);
    double nan2 = 0.0;
    nan2 = nan2 / nan2;
    check("not a number equals nothing", !(nan2 == nan2) && nan2 != 1.0 && nan2 != nan2);
    return 0;
}
