// String.format fills printf-style conversions from an array of values, one value
// per conversion, each letter taking its own kinds; text a value produced is never
// read as a conversion again.  Conversions the engine would read as an address, or that
// ask for a value format does not pass, or for a field wider than a text may
// grow, are refused.  formatDate renders a time in the local zone (UTC here).
void say(String line) {
    _system_.consoleWrite(line + "\n");
}

void show(String fmt, Object[] values) {
    try {
        say(fmt + " -> [" + String.format(fmt, values) + "]");
    } catch (IllegalArgumentException e) {
        say(fmt + " -> IllegalArgumentException: " + e.getMessage());
    } catch (IndexOutOfBoundsException e) {
        say(fmt + " -> IndexOutOfBoundsException");
    }
}

void date(String fmt, long millis) {
    try {
        say("formatDate(" + fmt + ", " + millis + ") -> [" + String.formatDate(fmt, millis) + "]");
    } catch (IllegalArgumentException e) {
        say("formatDate(" + fmt + ", " + millis + ") -> IllegalArgumentException: " + e.getMessage());
    }
}

int main(String[] args) {
    Object[] none = new Object[0];
    Object[] five = new Object[1];
    five[0] = 5;
    Object[] int42 = new Object[1];
    int42[0] = 42;
    Object[] pi = new Object[1];
    pi[0] = 3.14159;
    Object[] twoInts = new Object[2];
    twoInts[0] = 42;
    twoInts[1] = -1;
    Object[] twoReals = new Object[2];
    twoReals[0] = 3.14159;
    twoReals[1] = 0.0001;
    Object[] abc = new Object[1];
    abc[0] = "abc";
    Object[] big = new Object[1];
    long twoTo40 = 1099511627776L;
    big[0] = twoTo40;
    Object[] minusOne = new Object[1];
    minusOne[0] = -1;
    Object[] letterA = new Object[1];
    letterA[0] = 65;
    Object[] percentOne = new Object[2];
    percentOne[0] = "%";
    percentOne[1] = 1;
    Object[] mixed = new Object[4];
    mixed[0] = "x";
    mixed[1] = 7;
    mixed[2] = 2.5;
    char letterB = (char) 0x42;
    mixed[3] = letterB;
    Object[] small = new Object[3];
    byte e9 = (byte) 0xE9;
    short minusTwo = -2;
    char ffff = (char) 0xFFFF;
    small[0] = e9;
    small[1] = minusTwo;
    small[2] = ffff;
    Object[] yes = new Object[1];
    yes[0] = true;
    Object[] nilElement = new Object[1];
    Object[] nilArray = nilptr;

    // Texts without conversions, and %%.
    show("", none);
    show("plain text", none);
    show("100%%", none);
    show("%d%%", five);
    show("100%% of %d", five);

    // Widths, flags and precision, as the engine renders them.
    show("%5d|", int42);
    show("%-5d|", int42);
    show("%05d|%+d", twoInts);
    show("%05.1f", pi);
    show("%.3e %g", twoReals);
    show("%8.2f|", pi);

    // %s takes a text as it is: no width, no precision.
    show("%10s|", abc);
    show("%.1s|", abc);

    // A long: %d prints all 64 bits, %x the low 32, %c the low 8.
    show("%d", big);
    show("%x", big);
    Object[] twoLetters = new Object[2];
    twoLetters[0] = 255;
    twoLetters[1] = 65;
    show("%X %c", twoLetters);
    show("%c", letterA);
    // An int whose conversion asks for 64 bits prints its 32-bit pattern.
    show("%ld", minusOne);
    show("%d %x", twoInts);
    // Bytes and chars zero-extended, shorts sign-extended.
    show("%d %d %d", small);
    show("%s%d|%.1f|%c", mixed);

    // A value's text is not read again.
    show("%s%d", percentOne);

    // Where formatting stops: the rest stays as written.
    show("100%", five);
    show("a %5% b %d", five);
    show("%d items", five);
    show("%lu items", five);
    show("%5", five);

    // Kinds a letter does not take.
    show("%d", pi);
    show("%f", int42);
    show("%s", int42);
    show("%d", yes);
    show("%s", nilElement);

    // Conversions that never reach the engine.
    show("%nd", int42);
    show("%ad", int42);
    show("%Ad", int42);
    show("%*d", int42);
    show("%.*f", pi);
    show("%2147483648d", int42);
    show("%999999999d", int42);
    show("%.1048576f", pi);
    say("%1048575d is the widest field: length " + String.format("%1048575d", int42).length());

    // Missing values.
    show("%d %d", five);
    show("%d", none);
    show("%d", nilArray);
    show("no conversion", nilArray);
    try {
        String nilFmt = nilptr;
        String.format(nilFmt, five);
        say("nil fmt: no exception");
    } catch (IllegalArgumentException e) {
        say("nil fmt: " + e.getMessage());
    }

    // Dates.
    date("%Y-%m-%d %H:%M:%S", 0);
    date("%Y-%m-%d %H:%M:%S", 999);
    date("%Y-%m-%d %H:%M:%S", 1000);
    date("%a %b %d %j %y", 86400000L * 365);
    date("%Y-%m-%d %H:%M:%S", -1);
    date("%Y", 9223372036854775807L);
    date("", 0);
    try {
        String nilFmt = nilptr;
        String.formatDate(nilFmt, 0);
        say("nil date fmt: no exception");
    } catch (IllegalArgumentException e) {
        say("nil date fmt: " + e.getMessage());
    }
    return 0;
}
