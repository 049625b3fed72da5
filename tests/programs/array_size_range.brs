// An array size outside 0 .. 2^31-1 raises OutOfMemoryException, whatever
// the type of the size: a long is never cut to its low 32 bits.
void tryBytes(String what, long n) {
    _system_.consoleWrite(what);
    try {
        byte[] b = new byte[n];
        if (b.length == n) _system_.consoleWrite(": made\n");
        else _system_.consoleWrite(": WRONG length\n");
    } catch (OutOfMemoryException e) {
        _system_.consoleWrite(": refused\n");
    }
}

int main(String[] args) {
    tryBytes("2^32 + 5", 4294967301L);
    tryBytes("2^31", 2147483648L);
    tryBytes("-1", -1L);
    tryBytes("-2^32 + 3", -4294967293L);
    tryBytes("5", 5L);
    try {
        int[][] m = new int[2][4294967297L];
        _system_.consoleWrite("inner 2^32 + 1: made\n");
    } catch (OutOfMemoryException e) {
        _system_.consoleWrite("inner 2^32 + 1: refused\n");
    }
    int small = 3;
    long[] fine = new long[small];
    if (fine.length == 3) _system_.consoleWrite("int 3: made\n");
    return 0;
}
