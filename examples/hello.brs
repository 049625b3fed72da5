// Hello, world: compiled by `make demo` into build/hello and run.
int main(String[] args) {
    _system_.consoleWrite("Hello, world\n");
    return 0;
}
