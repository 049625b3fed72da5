// A built-in static method whose native the runtime does not have yet is
// called like any other: the call raises IllegalArgumentException "Unable to
// locate method", which the program catches, instead of ending the process,
// whether or not the call's result is used.
void report(String what, IllegalArgumentException e) {
    _system_.consoleWrite(what);
    _system_.consoleWrite(": ");
    _system_.consoleWrite(e.getMessage());
    _system_.consoleWrite("\n");
}

int main(String[] args) {
    try {
        Crypto.Md5Init();
        _system_.consoleWrite("Md5Init returned\n");
    } catch (IllegalArgumentException e) {
        report("Crypto.Md5Init", e);
    }
    try {
        long there = Crypto.SHA1Init();
        _system_.consoleWrite("SHA1Init returned\n");
    } catch (IllegalArgumentException e) {
        report("Crypto.SHA1Init", e);
    }
    _system_.consoleWrite("still running\n");
    return 0;
}
