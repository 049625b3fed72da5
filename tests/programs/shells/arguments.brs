// Prints how many arguments reached the program (its own path included) and
// the last of them, then waits for a line on standard input, so that the
// runner can look at the process while it runs.
void writeCount(int n) {
    switch (n) {
        case 1: _system_.consoleWrite("1"); break;
        case 2: _system_.consoleWrite("2"); break;
        case 3: _system_.consoleWrite("3"); break;
        case 4: _system_.consoleWrite("4"); break;
        default: _system_.consoleWrite("many"); break;
    }
}

int main(String[] args) {
    writeCount(args.length);
    _system_.consoleWrite(" arguments, the last: ");
    _system_.consoleWrite(args[args.length - 1]);
    _system_.consoleWrite("\n");
    byte[] line = new byte[16];
    _system_.consoleRead(line, 0, 16);
    return 0;
}
