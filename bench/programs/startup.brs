// Does nothing but answer: the cost of starting the runtime and loading the
// program, which every other figure includes.
int main(String[] args) {
    _system_.consoleWrite("ready\n");
    return 0;
}
