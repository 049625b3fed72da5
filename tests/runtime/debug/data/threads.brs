// Threads for the debugger to pause: one that loops, one blocked on a lock
// the main thread holds, one waiting on a condition.  A line on standard
// input lets them all end.
class Box {
    Object lock = new Object();
    Object turn = new Object();
    bool stop = false;
    bool go = false;
    // Written by the blocker alone: a write back of a field another thread
    // writes outside box.lock (box.stop = box.stop) could undo that write.
    bool blockerIn = false;
};

class Spinner : Thread {
    Box box;
    Spinner(Box b) { box = b; }
    void run() override {
        setName("spinner");
        long n = 0;
        while (!box.stop) {
            n++;
        }
    }
};

class Blocker : Thread {
    Box box;
    Blocker(Box b) { box = b; }
    void run() override {
        setName("blocker");
        synchronized (box.lock) {  // BLOCKED_blocker
            box.blockerIn = true;
        }
    }
};

class Waiter : Thread {
    Box box;
    Waiter(Box b) { box = b; }
    void run() override {
        setName("waiter");
        synchronized (box.turn) {
            while (!box.go) {
                box.turn.wait();  // BLOCKED_waiter
            }
        }
    }
};

int main(String[] args) {
    Box box = new Box();
    Spinner s = new Spinner(box);
    Waiter w = new Waiter(box);
    Blocker k = new Blocker(box);
    s.start();
    w.start();
    synchronized (box.lock) {
        k.start();
        _system_.consoleWrite("ready\n");
        byte[] line = new byte[16];
        _system_.consoleRead(line, 0, 16);
    }
    synchronized (box.turn) {
        box.go = true;
        box.turn.notify();
    }
    box.stop = true;
    s.join();
    w.join();
    k.join();
    _system_.consoleWrite("done\n");
    return 0;
}
