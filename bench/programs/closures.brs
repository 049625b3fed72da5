// An anonymous class that captures locals of the method that made it,
// called 10^7 times; each call reads one captured variable and changes
// another.
interface Step {
    int next(int v);
};

Step makeStep(int scale) {
    int calls = 0;
    Step s = new Step() {
        int next(int v) {
            calls = calls + 1;
            return v * scale + (calls & 3);
        }
    };
    return s;
}

int main(String[] args) {
    Step s = makeStep(1);
    long total = 0;
    for (int i = 0; i < 10000000; i++) {
        total += s.next(i & 15);
    }
    _system_.consoleWrite("" + total + "\n");
    return total == 90000000L ? 0 : 1;
}
