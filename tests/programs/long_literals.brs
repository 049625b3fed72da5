// Integer literals too large for an int keep their value as longs, with or
// without the L suffix; hexadecimal literals stay 32-bit.
int main(String[] args) {
    long big = 4999999950000000;
    if (big != 4999999950000000L) return 1;
    long small = -3000000000;
    if (small != -3000000000L) return 2;
    long edge = 2147483648;
    if (edge - 1 != 2147483647) return 3;
    int hex = 0xFFFFFFFF;
    if (hex != -1) return 4;
    _system_.consoleWrite("ok\n");
    return 0;
}
