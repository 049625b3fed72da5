// A built-in static method whose native the runtime does not have yet is
// called like any other: the call raises IllegalArgumentException "Unable to
// locate method", which the program catches, instead of ending the process.
// One such method of each built-in class that has any.
void report(String what, IllegalArgumentException e) {
    _system_.consoleWrite(what);
    _system_.consoleWrite(": ");
    _system_.consoleWrite(e.getMessage());
    _system_.consoleWrite("\n");
}

int main(String[] args) {
    try {
        _system_.mkdir("/nonexistent/quarn-unbound");
        _system_.consoleWrite("mkdir returned\n");
    } catch (IllegalArgumentException e) {
        report("_system_.mkdir", e);
    }
    try {
        bool there = _system_.fileExists("/");
        _system_.consoleWrite("fileExists returned\n");
    } catch (IllegalArgumentException e) {
        report("_system_.fileExists", e);
    }
    _system_.consoleWrite("still running\n");
    return 0;
}
