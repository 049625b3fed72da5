// A loop taking a lock read through a member of this, stepping a member of
// the same object inside and giving the lock back, until a line arrives on
// standard input.  Run without a debugger's request the read and the lock
// run as one, and so do the step and the unlock; the debugger's breakpoints,
// steps and pauses must stop there all the same.  The test finds its lines
// by the names in the comments at their ends.
class Counter {
    Object lock = new Object();
    long value = 0;
    bool stop = false;
};

class Reader : Thread {
    Counter counter;
    Reader(Counter c) { counter = c; }
    void run() override {
        setName("reader");
        byte[] line = new byte[16];
        _system_.consoleRead(line, 0, 16);
        counter.stop = true;
    }
};

class Adder {
    Counter counter;
    Adder(Counter c) { counter = c; }
    long spin() {
        long rounds = 0;
        while (!counter.stop) {  // OUTER
            synchronized (counter.lock) {  // LOCK
                counter.value++;  // BODY
            }  // UNLOCK
            rounds++;  // AFTER
        }
        return rounds;
    }
};

int main(String[] args) {
    Counter counter = new Counter();
    Reader reader = new Reader(counter);
    Adder adder = new Adder(counter);
    // Written first: the reader holds the console while it waits for input.
    _system_.consoleWrite("looping\n");
    reader.start();
    long rounds = adder.spin();  // SPIN
    reader.join();
    _system_.consoleWrite(rounds == counter.value ? "done\n" : "wrong count\n");
    return 0;
}
