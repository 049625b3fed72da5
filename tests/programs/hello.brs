// The smallest program that talks to the world.
int main(String[] args) {
    _system_.consoleWrite("Hello, world\n");
    return 0;
}
