// A while loop of 3*10^7 passes: a remainder, a multiply-add in a double and
// a shift, the index stepped by hand.
int main(String[] args) {
    int i = 0;
    long s = 0;
    double d = 0.0;
    while (i < 30000000) {
        s += i % 3;
        d = d * 0.5 + 1.0;
        s += (i >> 20);
        i = i + 1;
    }
    _system_.consoleWrite("" + s + "\n");
    return s == 444278144L && d > 1.99 && d < 2.01 ? 0 : 1;
}
