// Math at its edges: the limits of abs and floorDiv, a zero divisor, NaN on
// either side of max and min, rounding halves and NaN, the bit conversions,
// signed zeros from ceil and abs, infinity and NaN tests, random draws and
// the two constants.  Doubles are shown with their bits where the sign of a
// zero or the kind of a NaN matters.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String real(double d) { return "" + d + " bits " + Math.doubleBitsToLong(d); }

String floorDivInt(int a, int b) {
    try {
        return "" + Math.floorDiv(a, b);
    } catch (DivByZeroException e) {
        return "DivByZeroException";
    }
}

String floorDivLong(long a, long b) {
    try {
        return "" + Math.floorDiv(a, b);
    } catch (DivByZeroException e) {
        return "DivByZeroException";
    }
}

int main(String[] args) {
    int intMin = -2147483648;
    int intMax = 2147483647;
    long longMin = -9223372036854775807L - 1;
    long longMax = 9223372036854775807L;
    // Hexadecimal literals are 32-bit: the bit patterns are written in decimal.
    double nan = Math.longBitsToDouble(9221120237041090560L);
    double inf = Math.longBitsToDouble(9218868437227405312L);
    double negativeZero = Math.longBitsToDouble(longMin);

    say("abs(int min) = " + Math.abs(intMin));
    say("abs(int -5) = " + Math.abs(-5));
    say("abs(long min) = " + Math.abs(longMin));
    say("abs(long -5) = " + Math.abs(-5L));
    say("abs(-0.0) bits = " + Math.doubleBitsToLong(Math.abs(negativeZero)));
    say("abs(-2.5) = " + real(Math.abs(-2.5)));

    int[] ia = {-7, 7, 7, -7, 2147483646, -2147483648, -2147483648, -2147483648, 7};
    int[] ib = {2, -2, 2, -2, 2147483647, -1, 2147483647, 2, 0};
    for (int i = 0; i < ia.length; i++)
        say("floorDiv(" + ia[i] + ", " + ib[i] + ") = " + floorDivInt(ia[i], ib[i]));
    long[] la = {-7L, 9223372036854775806L, longMin, longMin, longMax, 7L};
    long[] lb = {2L, longMax, -1L, longMax, longMin, 0L};
    for (int i = 0; i < la.length; i++)
        say("floorDiv(" + la[i] + "L, " + lb[i] + "L) = " + floorDivLong(la[i], lb[i]));

    say("max(NaN, 1.0) = " + real(Math.max(nan, 1.0)));
    say("max(1.0, NaN) = " + real(Math.max(1.0, nan)));
    say("min(NaN, 1.0) = " + real(Math.min(nan, 1.0)));
    say("min(1.0, NaN) = " + real(Math.min(1.0, nan)));
    say("max(int min, int max) = " + Math.max(intMin, intMax));
    say("min(long min, long max) = " + Math.min(longMin, longMax));

    double[] toRound = {2.5, -2.5, 3.49, -0.5, nan, inf, 10000000000000000000.0, -9223372036854775808.0};
    for (int i = 0; i < toRound.length; i++)
        say("round(" + toRound[i] + ") = " + Math.round(toRound[i]));

    say("intBitsToDouble(0x3F800000) = " + Math.intBitsToDouble(0x3F800000));
    say("longBitsToDouble(4607182418800017408) = " + Math.longBitsToDouble(4607182418800017408L));
    say("doubleBitsToLong(1.0) = " + Math.doubleBitsToLong(1.0));
    say("doubleBitsToLong(-0.0) = " + Math.doubleBitsToLong(negativeZero));

    say("ceil(-0.5) bits = " + Math.doubleBitsToLong(Math.ceil(-0.5)));
    say("floor(-0.5) = " + real(Math.floor(-0.5)));

    say("isINF(-inf) = " + Math.isINF(-inf));
    say("isINF(inf) = " + Math.isINF(inf));
    say("isINF(NaN) = " + Math.isINF(nan));
    say("isNan(NaN) = " + Math.isNan(nan));
    say("isNan(inf) = " + Math.isNan(inf));
    say("isNan(1.0) = " + Math.isNan(1.0));

    say("pow(2.0, 10.0) = " + Math.pow(2.0, 10.0));
    say("cbrt(-27.0) = " + Math.cbrt(-27.0));
    say("atan2(1.0, 1.0) * 4 = " + Math.atan2(1.0, 1.0) * 4);
    say("log(1.0) = " + Math.log(1.0));

    double r1 = Math.random();
    double r2 = Math.random();
    say("random in [0, 1] = " + (r1 >= 0.0 && r1 <= 1.0 && r2 >= 0.0 && r2 <= 1.0));
    say("two draws differ = " + (r1 != r2));

    say("E = " + Math.E);
    say("PI = " + Math.PI);
    return 0;
}
