// An exception nobody catches: the runtime reports the thread, the class and
// the message, then ends the process with status 1.
void fail() {
    throw new IllegalArgumentException("bad input");
}

int main(String[] args) {
    _system_.consoleWrite("before\n");
    fail();
    _system_.consoleWrite("after\n");
    return 1;
}
