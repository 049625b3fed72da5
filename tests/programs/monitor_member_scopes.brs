// Monitor scopes on an object read from a member of a member of this, whose
// first instruction reads or steps another member that way: several locks,
// a scope whose first step raises (null holder), the lock object replaced
// and dropped inside its scope, nested scopes on the same and on other
// objects, and scopes on this.
class Box {
    Object lock = new Object();
    long n = 0;
    long m = 0;
    Object other = new Object();
};

class Holder {
    Box box;
    Box none;
    long caught = 0;
    Holder(Box b) { box = b; }
    void both() {
        synchronized (this) {
            synchronized (box.lock) {
                box.m++;
                synchronized (box.other) { box.n++; }
                synchronized (box.lock) { box.m--; box.n++; }
            }
        }
    }
    long failing() {
        try {
            synchronized (box.lock) {
                none.n++;
            }
        } catch (NullPointerException e) {
            caught++;
        }
        synchronized (box.lock) { box.n--; }
        return caught;
    }
    void replace() {
        synchronized (box.lock) {
            box.n++;
            box.lock = new Object();
            box.n--;
        }
    }
};

class Worker : Thread {
    Holder h;
    int me;
    Worker(Holder x, int id) { h = x; me = id; }
    void run() override {
        for (int i = 0; i < 20000; i++) {
            h.both();
            if ((i & 63) == 0) h.failing();
            if ((i & 255) == 0) h.replace();
        }
    }
};

int main(String[] args) {
    Box b = new Box();
    Worker[] w = new Worker[4];
    Holder[] hs = new Holder[4];
    for (int i = 0; i < 4; i++) {
        hs[i] = new Holder(b);
        w[i] = new Worker(hs[i], i);
        w[i].start();
    }
    long caught = 0;
    for (int i = 0; i < 4; i++) { w[i].join(); caught += hs[i].caught; }
    _system_.consoleWrite("n=" + b.n + " m=" + b.m + " caught=" + caught + "\n");
    return b.n == 160000L - caught && b.m == 0L && caught == 1252L ? 0 : 1;
}
