// Members of one object are read and written by the main loop (counters,
// a long total, a double sum, a flag, through a local and through a member
// of this) while two program threads, started from inside that loop, write
// members of their own in the same object, replace a text and an object
// member the loop reads, and add to a counter shared by all under a lock.
// Once the threads are joined every count is whole: no update is lost.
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
    int countA;
    int countB;
    double sumA;
    double sumB;
    int together;
    String label = "start";
    Box box = new Box(0);
};

class Worker : Thread {
    Shared s;
    int which;
    Worker(Shared sh, int i) {
        s = sh;
        which = i;
    }
    void run() override {
        for (int i = 0; i < 20000; i++) {
            if (which == 0) {
                s.countA++;
                s.sumA += 0.5;
            } else {
                s.countB += 1;
                s.sumB -= 0.25;
            }
            if (i % 8 == 0) {
                s.label = "w" + which + ":" + i;
                s.box = new Box(i + 1);
            }
            synchronized (s.lock) {
                s.together++;
            }
        }
    }
};

class Driver {
    Shared s;
    Worker[] workers;
    int steps;
    double acc;
    int bad;

    Driver(Shared sh) { s = sh; }

    void loop(int rounds, int startAt) {
        for (int r = 0; r < rounds; r++) {
            if (r == startAt) {
                workers = new Worker[2];
                for (int w = 0; w < 2; w++) {
                    workers[w] = new Worker(s, w);
                    workers[w].start();
                }
            }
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
            if (l == nilptr || l.length() < 4) bad++;
            Box b = s.box;
            if (b == nilptr || b.gen < 0 || b.gen > 20000) bad++;
            synchronized (t.lock) {
                t.together++;
            }
        }
    }
};

int main(String[] args) {
    Shared s = new Shared();
    Driver d = new Driver(s);
    d.loop(50000, -1);
    _system_.consoleWrite("one thread: " + s.mainCount + " " + s.mainTotal + " " + (s.mainSum == 75000.0) + " " + s.mainFlag + " " + d.steps + " " + s.together + " " + d.bad + "\n");
    d.loop(300000, 1000);
    d.workers[0].join();
    d.workers[1].join();
    long expected = 50000L * 49999 / 2 + 300000L * 299999 / 2;
    _system_.consoleWrite("with two writers: " + s.mainCount + " " + (s.mainTotal == expected) + " " + (s.mainSum == 525000.0) + " " + s.mainFlag + "\n");
    _system_.consoleWrite("their members: " + s.countA + " " + s.countB + " " + (s.sumA == 10000.0) + " " + (s.sumB == -5000.0) + "\n");
    _system_.consoleWrite("shared under the lock: " + s.together + ", this: " + d.steps + " " + (d.acc == 175000.0) + ", bad reads: " + d.bad + "\n");
    return 0;
}
