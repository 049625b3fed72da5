// A tight counted loop that goes on until a line arrives on standard input:
// the debugger sets a breakpoint in it, steps in it and pauses it while it
// runs.  The test finds its lines by the names in the comments at their ends.
class Box {
    bool stop = false;
};

class Reader : Thread {
    Box box;
    Reader(Box b) { box = b; }
    void run() override {
        setName("reader");
        byte[] line = new byte[16];
        _system_.consoleRead(line, 0, 16);
        box.stop = true;
    }
};

int main(String[] args) {
    Box box = new Box();
    Reader reader = new Reader(box);
    // Written first: the reader holds the console while it waits for input.
    _system_.consoleWrite("looping\n");
    reader.start();
    long s = 0;
    int n = 1000000;
    while (!box.stop) {  // OUTER
        for (int i = 0; i < n; i++) {  // LOOP
            s += i;  // BODY
        }
    }
    reader.join();
    _system_.consoleWrite(s % 499999500000L == 0 ? "done\n" : "wrong sum\n");
    return 0;
}
