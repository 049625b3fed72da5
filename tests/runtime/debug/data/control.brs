// Breakpoints and steps: the test finds its lines by the names in the
// comments at their ends.
int twice(int v) {
    int r = v * 2;  // TWICE_FIRST

    return r;  // TWICE_RETURN
}

int main(String[] args) {
    int a = 1;  // MAIN_FIRST

    int b = twice(a);  // CALL
    int c = twice(b);  // CALL2
    int d = c + 1;  // AFTER
    _system_.consoleWrite("d=" + d + "\n");
    return 0;
}
