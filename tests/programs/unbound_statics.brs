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
        HttpRequest.removeField("Accept");
        _system_.consoleWrite("removeField returned\n");
    } catch (IllegalArgumentException e) {
        report("HttpRequest.removeField", e);
    }
    try {
        bool there = HttpRequest.removeField("Host");
        _system_.consoleWrite("removeField returned\n");
    } catch (IllegalArgumentException e) {
        report("HttpRequest.removeField of Host", e);
    }
    _system_.consoleWrite("still running\n");
    return 0;
}
