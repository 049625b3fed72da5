// An exception that no try catches, raised two calls deep inside a try that
// does not match: the report names the thread, the class and the message,
// shows the source around the raise and around each caller, and the process
// ends with status 1.
void fail(int n) {
    int[] a = new int[2];
    a[n] = 1;
}

void middle() {
    try {
        fail(5);
    } catch (NullPointerException e) {
        _system_.consoleWrite("wrong clause\n");
    }
}

int main(String[] args) {
    _system_.consoleWrite("before\n");
    middle();
    _system_.consoleWrite("after\n");
    return 0;
}
