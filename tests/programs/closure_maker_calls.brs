// The method that made a closure goes on calling, deeper and deeper, while
// two threads run the closure: the frame the closure keeps is also the
// frame the maker's calls are made from, and those calls grow the maker's
// frame stack again and again.  Both sides change the same captured
// variables; no change is lost, and nothing the closure reaches moves
// under it; a closure made within the closure reaches them one level
// further out.
interface Hit {
    void hit();
};

class Worker : Thread {
    Hit h;
    Worker(Hit hit) { h = hit; }
    void run() override {
        for (int i = 0; i < 3000; i++) h.hit();
    }
};

// A call chain n deep whose frames each hold a few locals.
long climb(int n, long v) {
    long a = v + 1;
    int b = n * 2;
    if (n == 0) return a;
    return climb(n - 1, a) + b - n * 2;
}

long round(int r) {
    int count = 0;
    long wide = 0;
    String tag = "r" + r;
    int twice = 0;
    Hit h = new Hit() {
        void hit() {
            count += 1;
            wide += 2L;
            if (tag.length() == 0) count = -1000000;
            // A closure within the closure changes a variable of the maker
            // too (one level further out).
            Hit inner = new Hit() {
                void hit() { twice++; }
            };
            inner.hit();
        }
    };
    Worker a = new Worker(h);
    Worker b = new Worker(h);
    a.start();
    b.start();
    // Each step climbs one frame deeper than the one before.
    for (int i = 0; i < 400; i++) {
        count += 1;
        wide += climb(i, 0) - i;
    }
    a.join();
    b.join();
    if (twice != 6000) return -1;
    return count * 1000000L + wide;
}

int main(String[] args) {
    long all = 0;
    bool exact = true;
    for (int r = 0; r < 6; r++) {
        long got = round(r);
        if (got != 6400L * 1000000L + 12400L) exact = false;
        all += got;
    }
    _system_.consoleWrite("rounds " + all + (exact ? " exact" : " lost") + "\n");
    return exact ? 0 : 1;
}
