// Three threads run one closure whose captured variables are each set to a
// value computed from themselves (`x = x + k`, `x = x ^ m`) beside a
// compound change, while the maker reads one of them.  Such an update may
// lose a change to another thread (read and store are two instructions),
// but never makes one up: the totals stay within their bounds, and the
// compound count is exact.
interface Work {
    void step(int i);
};

class Runner : Thread {
    Work w;
    Runner(Work work) { w = work; }
    void run() override {
        for (int i = 0; i < 20000; i++) w.step(i);
    }
};

int main(String[] args) {
    int plain = 0;
    long wide = 0;
    double real = 0.0;
    int bits = 0;
    int exact = 0;
    Work w = new Work() {
        void step(int i) {
            plain = plain + 1;
            wide = wide + 3L;
            real = real + 0.5;
            bits = bits ^ (i & 7);
            exact += 1;
        }
    };
    Runner a = new Runner(w);
    Runner b = new Runner(w);
    Runner c = new Runner(w);
    a.start();
    b.start();
    c.start();
    int seen = 0;
    for (int i = 0; i < 1000; i++) {
        if (plain > seen) seen = plain;
    }
    a.join();
    b.join();
    c.join();
    bool ok = exact == 60000 && plain <= 60000 && plain > 0 && wide <= 180000L && real <= 30000.0 && bits >= 0 && bits < 8;
    _system_.consoleWrite("updates " + exact + (ok ? " ok" : " wrong") + "\n");
    return ok ? 0 : 1;
}
