// What a debugged program says to its debugger: a message, a nil message and
// two log entries; then its arguments on standard output, and a wait for a
// line on standard input so that the test can look at the running process.
void writeCount(int n) {
    switch (n) {
        case 1: _system_.consoleWrite("1"); break;
        case 2: _system_.consoleWrite("2"); break;
        case 3: _system_.consoleWrite("3"); break;
        default: _system_.consoleWrite("many"); break;
    }
}

int main(String[] args) {
    _system_.consoleWrite("started\n");
    _system_.output("hi");
    _system_.output(nilptr);
    _system_.log("net", 3, "up", false);
    _system_.log(nilptr, 35, nilptr, false);
    writeCount(args.length);
    _system_.consoleWrite(" arguments, the last: ");
    _system_.consoleWrite(args[args.length - 1]);
    _system_.consoleWrite("\n");
    byte[] line = new byte[16];
    _system_.consoleRead(line, 0, 16);
    return 7;
}
