// The tight loop of tightloop.brs with a native method called on a local in
// its body: the debugger's breakpoint, step and pause must reach a loop
// whose calls run without a dispatch of their own while it has nothing in
// hand.  The test finds its lines by the names in the comments at their ends.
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
    List<int> list = new List<int>();
    list.add(7);
    // Written first: the reader holds the console while it waits for input.
    _system_.consoleWrite("looping\n");
    reader.start();
    long s = 0;
    int n = 1000000;
    while (!box.stop) {  // OUTER
        for (int i = 0; i < n; i++) {  // LOOP
            s += list.size();  // BODY
        }
    }
    reader.join();
    _system_.consoleWrite(s % 1000000L == 0 ? "done\n" : "wrong sum\n");
    return 0;
}
