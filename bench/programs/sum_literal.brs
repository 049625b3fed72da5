// A loop of 10^8 iterations with a literal bound (the general loop, not a
// counted one), summing the low three bits of its index into a long.
int main(String[] args) {
    long s = 0;
    for (int i = 0; i < 100000000; i++) {
        s += i & 7;
    }
    _system_.consoleWrite("" + s + "\n");
    return s == 350000000L ? 0 : 1;
}
