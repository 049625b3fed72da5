// exit ends the process at once with its status; nothing after it runs.
int main(String[] args) {
    _system_.consoleWrite("leaving\n");
    _system_.exit(3);
    _system_.consoleWrite("still here\n");
    return 0;
}
