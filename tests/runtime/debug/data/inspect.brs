// Values for the debugger to read at breakpoints: the test finds its lines
// by the names in the comments at their ends.
int counter = 42;
int[] table = new int[4];

class Outer {
    int depth = 1;
    class Inner {
        int level = 2;
    };
    Inner make() { return new Inner(); }
};

class Holder {
    int shade = 5;
    String note = "member";
    int look(int seed) {
        int shade = seed + 1;
        return shade;  // LOOK
    }
};

int sum(int[] values, int from, int to) {
    int total = 0;
    for (int i = from; i < to; i++) {
        total = total + values[i];
    }
    bool before = from < to;
    return total;  // SUM_RETURN
}

int main(String[] args) {
    int[] numbers = new int[10];
    for (int i = 0; i < 10; i++) {
        numbers[i] = i * 3;
    }
    int total = sum(numbers, 2, 5);  // CALL_SUM
    Holder h = new Holder();
    int seen = h.look(7);
    Outer o = new Outer();
    Object[] inners = new Object[3];
    for (int i = 0; i < 3; i++) {
        inners[i] = o.make();
    }
    Holder[] junk = new Holder[200];
    for (int i = 0; i < 200; i++) {
        junk[i] = new Holder();
    }
    counter = total + seen;  // HEAP_FULL
    junk = nilptr;
    counter = counter + 1;  // HEAP_DROPPED
    _system_.consoleWrite("waiting\n");
    byte[] line = new byte[16];
    _system_.consoleRead(line, 0, 16);
    _system_.consoleWrite("counter=" + counter + "\n");
    return 0;
}
