// An integer division by zero that nothing catches: the runtime reports the
// DivByZeroException like any other uncaught exception and ends the process;
// nothing after the division runs.
int divide(int a, int b) {
    return a / b;
}

int main(String[] args) {
    int zero = 0;
    _system_.consoleWrite("before\n");
    int r = divide(7, zero);
    _system_.consoleWrite("after\n");
    return r;
}
