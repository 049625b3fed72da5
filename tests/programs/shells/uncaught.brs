// An exception nobody catches: every shell reports it and ends with status 1
// (no debugger is attached to park the thread).
void fail() {
    throw new IllegalArgumentException("bad input");
}

int main(String[] args) {
    _system_.consoleWrite("before\n");
    fail();
    _system_.consoleWrite("after\n");
    return 0;
}
