// An exception that no clause catches, raised inside try/finally blocks in
// two activations: both finally blocks run, innermost first, then the report
// names the place of the raise and the calls that led there (not the end of
// a finally block), and the process ends with status 1.
void fail(int n) {
    try {
        int[] a = new int[2];
        a[n] = 1;
    } finally {
        _system_.consoleWrite("inner finally\n");
    }
}

int main(String[] args) {
    try {
        fail(5);
    } catch (NullPointerException e) {
        _system_.consoleWrite("wrong clause\n");
    } finally {
        _system_.consoleWrite("outer finally\n");
    }
    _system_.consoleWrite("after\n");
    return 0;
}
