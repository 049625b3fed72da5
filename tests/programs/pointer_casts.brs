// Casts to Pointer and ObjectPtr only retype the value: a long survives the
// round trip through a Pointer, and an array through an ObjectPtr.
int failures = 0;

void check(String what, long got, long want) {
    if (got != want) {
        _system_.consoleWrite("FAIL " + what + ": " + got + " != " + want + "\n");
        failures++;
    } else {
        _system_.consoleWrite("ok " + what + "\n");
    }
}

long viaPointer(long v) {
    Pointer p = (Pointer)v;
    return (long)p;
}

int main(String[] args) {
    long x = 16;
    Pointer p = (Pointer)x;
    check("long through Pointer", (long)p, 16);
    Pointer q = (Pointer)16L;
    check("literal through Pointer", (long)q, 16);
    check("returned through Pointer", viaPointer(-5), -5);
    Pointer r = (Pointer)(x * 4);
    check("computed value through Pointer", (long)r, 64);
    ObjectPtr o = (ObjectPtr)args;
    check("array through ObjectPtr", o == nilptr ? 0 : 1, 1);
    return failures;
}
