// A recursion that never ends: the call that finds 100000 calls in progress
// raises StackOverflowException, which nothing catches.  The report shows
// the innermost and the outermost 64 frames with one line standing for the
// frames between them, and is written at once.
int deep(int n) {
    return deep(n + 1) + 1;
}

int main(String[] args) {
    _system_.consoleWrite("descending\n");
    deep(0);
    _system_.consoleWrite("not reached\n");
    return 0;
}
