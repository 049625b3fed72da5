// An exception nobody catches, raised behind a finally block.
void fail() {
    try {
        throw new IllegalArgumentException("bad thing");  // RAISE
    } finally {
        _system_.consoleWrite("finally ran\n");
    }
}

int main(String[] args) {
    fail();
    _system_.consoleWrite("not reached\n");
    return 0;
}
