// Four threads change one closure's captured variables and one object's
// members through compound and step forms (each done in place under the
// slot's write hold), while a fifth reads them: no change is lost and no
// read sees a torn value.  The captured variables are the frame the
// closure keeps: all four threads change the same ones.
interface Hit {
    void hit();
    String counts();
    bool exact();
};

class Tally {
    int n;
    long big;
    double half;
    void bump() {
        n += 1;
        big++;
        half += 0.5;
    }
};

class Worker : Thread {
    Hit h;
    Tally t;
    Worker(Hit hit, Tally tally) {
        h = hit;
        t = tally;
    }
    void run() override {
        for (int i = 0; i < 50000; i++) {
            h.hit();
            t.bump();
        }
    }
};

class Reader : Thread {
    Tally t;
    bool bad;
    Reader(Tally tally) {
        t = tally;
    }
    void run() override {
        for (int i = 0; i < 200000; i++) {
            long b = t.big;
            double x = t.half;
            if (b < 0 || b > 200000 || x < 0.0 || x > 100000.0) bad = true;
        }
    }
};

Hit makeHit(int[] out) {
    int hits = 0;
    long total = 0;
    double sum = 0.0;
    int steps = 0;
    long down = 0;
    int left = 0;
    Hit h = new Hit() {
        void hit() {
            hits += 1;
            total += 3L;
            sum += 0.25;
            steps++;
            --down;
            left -= 2;
            if (hits > 200000) out[1] = 1;
        }
        String counts() {
            return "captured " + hits + " " + total + " " + sum + " " + steps + " " + down + " " + left;
        }
        bool exact() {
            return hits == 200000 && total == 600000L && sum == 50000.0 && steps == 200000 && down == -200000L &&
                   left == -400000;
        }
    };
    return h;
}

int main(String[] args) {
    int[] out = new int[2];
    Hit h = makeHit(out);
    Tally t = new Tally();
    Worker a = new Worker(h, t);
    Worker b = new Worker(h, t);
    Worker c = new Worker(h, t);
    Worker d = new Worker(h, t);
    Reader r = new Reader(t);
    a.start();
    b.start();
    c.start();
    d.start();
    r.start();
    a.join();
    b.join();
    c.join();
    d.join();
    r.join();
    _system_.consoleWrite("tally " + t.n + " " + t.big + " " + t.half + " reader " + r.bad + " over " + out[1] + "\n");
    _system_.consoleWrite(h.counts() + "\n");
    return t.n == 200000 && t.big == 200000L && t.half == 100000.0 && !r.bad && h.exact() ? 0 : 1;
}
