// arrayCopy checks the source range and the destination range, and refuses a
// negative position or length, before it moves anything.
void tryCopy(String what, Object[] src, long srcPos, Object[] dest, long destPos, long length) {
    try {
        _system_.arrayCopy(src, srcPos, dest, destPos, length);
        _system_.consoleWrite(what);
        _system_.consoleWrite(": copied\n");
    } catch (IndexOutOfBoundsException e) {
        _system_.consoleWrite(what);
        _system_.consoleWrite(": refused\n");
    }
}

int main(String[] args) {
    Object[] a = new Object[4];
    Object[] b = new Object[2];
    tryCopy("inside both", a, 2, b, 0, 2);
    tryCopy("empty at the end", a, 4, b, 2, 0);
    tryCopy("past the source", a, 3, b, 0, 2);
    tryCopy("past the destination", a, 0, b, 1, 2);
    tryCopy("negative position", a, -1, b, 0, 1);
    tryCopy("negative length", a, 0, b, 0, -1);
    return 0;
}
