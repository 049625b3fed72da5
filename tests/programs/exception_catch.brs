// Exceptions thrown by the program and caught by it, with their messages:
// one with a text, one built without (named by its class), one thrown from a
// called function.
void fail(String why) {
    throw new IllegalArgumentException(why);
}

int main(String[] args) {
    try {
        throw new Exception("boom");
    } catch (Exception e) {
        _system_.consoleWrite("caught " + e.getMessage() + "\n");
    }
    try {
        throw new NullPointerException();
    } catch (Exception e) {
        _system_.consoleWrite("caught " + e.getMessage() + "\n");
    }
    try {
        fail("bad input");
        _system_.consoleWrite("not reached\n");
    } catch (IllegalArgumentException e) {
        _system_.consoleWrite("caught " + e.getMessage() + "\n");
    }
    _system_.consoleWrite("done\n");
    return 0;
}
