// Members of one object are read and written by the main loop (counters,
// a long total, a double sum, a flag, through a local and through a member
// of this) while a timer's callback, on a thread of its own that starts
// while the loop runs, writes members of its own in the same object,
// replaces a text and an object member the loop reads, and adds to a
// counter shared with the loop under a lock.  Once the timer is cancelled
// every count is whole: no update is lost.
class Box {
    int gen;
    Box(int g) { gen = g; }
};

class Shared {
    Object lock = new Object();
    int mainCount;
    long mainTotal;
    double mainSum;
    bool mainFlag;
    int timerCount;
    double timerSum;
    int together;
    int runs;
    int finished;
    String label = "start";
    Box box = new Box(0);
};

class Ticker : TimerTask {
    Shared s;
    Ticker(Shared sh) { s = sh; }
    // The first 40 runs do the work; later ones, until the cancel, nothing.
    void run() override {
        int g;
        synchronized (s.lock) {
            if (s.runs == 40) return;
            s.runs++;
            g = s.runs;
        }
        for (int i = 0; i < 500; i++) {
            s.timerCount++;
            s.timerSum += 0.5;
        }
        s.label = "tick " + g;
        s.box = new Box(g);
        synchronized (s.lock) {
            s.together += 500;
            s.finished++;
        }
    }
    int count() {
        synchronized (s.lock) {
            return s.finished;
        }
    }
};

class Driver {
    Shared s;
    int steps;
    double acc;
    int bad;
    int rounds;

    Driver(Shared sh) { s = sh; }

    void loop(int n) {
        for (int r = 0; r < n; r++) {
            Shared t = s;
            t.mainCount++;
            t.mainTotal += r;
            t.mainSum += 1.5;
            t.mainFlag = !t.mainFlag;
            s.mainCount--;
            s.mainCount++;
            steps++;
            acc += 0.5;
            String l = t.label;
            if (l == nilptr || l.length() < 5) bad++;
            Box b = s.box;
            if (b == nilptr || b.gen < 0 || b.gen > 40) bad++;
        }
        synchronized (s.lock) {
            s.together++;
        }
        rounds += n;
    }
};

int main(String[] args) {
    Shared s = new Shared();
    Driver d = new Driver(s);
    d.loop(50000);
    _system_.consoleWrite("one thread: " + s.mainCount + " " + s.mainTotal + " " + (s.mainSum == 75000.0) + " " + s.mainFlag + " " + d.steps + " " + d.bad + "\n");

    Ticker task = new Ticker(s);
    Timer timer = new Timer();
    timer.schedule(task, 1, 40);
    int calls = 1;
    for (int i = 0; i < 100000 && task.count() < 40; i++) {
        d.loop(1000);
        calls++;
    }
    timer.cancel();
    long total = 0;
    for (int r = 0; r < 1000; r++) total += r;
    long expected = 50000L * 49999 / 2 + (d.rounds - 50000) / 1000 * total;
    bool whole = s.mainCount == d.rounds && s.mainTotal == expected && s.mainSum == d.rounds * 1.5 &&
                 d.steps == d.rounds && d.acc == d.rounds * 0.5 && s.mainFlag == (d.rounds % 2 == 1);
    _system_.consoleWrite("with the timer: loop counts whole " + whole + ", bad reads " + d.bad + "\n");
    synchronized (s.lock) {
        bool timerWhole = s.timerCount == s.runs * 500 && s.timerSum == s.runs * 250.0 &&
                          s.together == calls + s.runs * 500;
        _system_.consoleWrite("the timer's members whole " + timerWhole + ", runs " + s.finished + "\n");
    }
    return 0;
}
