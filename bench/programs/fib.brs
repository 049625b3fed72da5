// fib(30) by plain recursion: calls and returns dominate.

// Writes v in decimal, one digit at a time (no string conversion involved).
void writeNumber(long v) {
    if (v >= 10) {
        writeNumber(v / 10);
    }
    switch (v % 10) {
        case 0: _system_.consoleWrite("0"); break;
        case 1: _system_.consoleWrite("1"); break;
        case 2: _system_.consoleWrite("2"); break;
        case 3: _system_.consoleWrite("3"); break;
        case 4: _system_.consoleWrite("4"); break;
        case 5: _system_.consoleWrite("5"); break;
        case 6: _system_.consoleWrite("6"); break;
        case 7: _system_.consoleWrite("7"); break;
        case 8: _system_.consoleWrite("8"); break;
        default: _system_.consoleWrite("9"); break;
    }
}

int fib(int n) {
    if (n < 2) {
        return n;
    }
    return fib(n - 1) + fib(n - 2);
}

int main(String[] args) {
    int r = fib(30);
    writeNumber(r);
    _system_.consoleWrite("\n");
    return r == 832040 ? 0 : 1;
}
