// The wall clock moves forward across a sleep.
int main(String[] args) {
    long first = _system_.currentTimeMillis();
    _system_.sleep(20);
    long second = _system_.currentTimeMillis();
    if (second > first) {
        _system_.consoleWrite("increasing\n");
    } else {
        _system_.consoleWrite("not increasing\n");
    }
    if (second - first >= 20) {
        _system_.consoleWrite("slept\n");
    } else {
        _system_.consoleWrite("woke early\n");
    }
    return 0;
}
