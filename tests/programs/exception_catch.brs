// Exceptions thrown by the program and caught by it, with their messages:
// one with a text, one built without (named by its class), one thrown from a
// called function.  Texts are written piece by piece: the program tests
// exceptions, not string building.
void report(String message) {
    _system_.consoleWrite("caught ");
    _system_.consoleWrite(message);
    _system_.consoleWrite("\n");
}

void fail(String why) {
    throw new IllegalArgumentException(why);
}

int main(String[] args) {
    try {
        throw new Exception("boom");
    } catch (Exception e) {
        report(e.getMessage());
    }
    try {
        throw new NullPointerException();
    } catch (Exception e) {
        report(e.getMessage());
    }
    try {
        fail("bad input");
        _system_.consoleWrite("not reached\n");
    } catch (IllegalArgumentException e) {
        report(e.getMessage());
    }
    _system_.consoleWrite("done\n");
    return 0;
}
