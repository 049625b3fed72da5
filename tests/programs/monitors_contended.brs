// Monitors under contention: threads take two locks nested (a shared one,
// then one of four shards), the same lock again inside itself and a lock on
// the thread object; then producers and consumers hand values through a
// bounded ring with wait and notifyAll.  Every total must come out exact.
class Shard {
    Object lock = new Object();
    long value = 0;
};

class Totals {
    Object all = new Object();
    long sum = 0;
    Shard[] shards = new Shard[4];
};

class Worker : Thread {
    Totals t;
    int seed;
    long own = 0;
    Worker(Totals t, int seed) {
        this.t = t;
        this.seed = seed;
    }
    void bump(Shard s) {
        synchronized (s.lock) {
            synchronized (s.lock) {
                s.value += 2;
            }
            s.value--;
        }
    }
    void run() override {
        for (int i = 0; i < 5000; i++) {
            Shard s = t.shards[(i + seed) & 3];
            synchronized (t.all) {
                t.sum++;
                bump(s);
            }
            synchronized (this) {
                own++;
            }
        }
    }
};

class Ring {
    Object lock = new Object();
    long[] slots = new long[4];
    int head = 0;
    int count = 0;
    bool closed = false;
};

class Producer : Thread {
    Ring r;
    int base;
    Producer(Ring r, int base) {
        this.r = r;
        this.base = base;
    }
    void run() override {
        for (int i = 0; i < 3000; i++) {
            synchronized (r.lock) {
                while (r.count == 4) {
                    r.lock.wait();
                }
                r.slots[(r.head + r.count) & 3] = base + i;
                r.count++;
                r.lock.notifyAll();
            }
        }
    }
};

class Consumer : Thread {
    Ring r;
    long sum = 0;
    int got = 0;
    Consumer(Ring r) {
        this.r = r;
    }
    void run() override {
        bool more = true;
        while (more) {
            synchronized (r.lock) {
                while (r.count == 0 && !r.closed) {
                    r.lock.wait();
                }
                if (r.count == 0) {
                    more = false;
                } else {
                    sum += r.slots[r.head];
                    r.head = (r.head + 1) & 3;
                    r.count--;
                    got++;
                    r.lock.notifyAll();
                }
            }
        }
    }
};

int main(String[] args) {
    Totals t = new Totals();
    for (int i = 0; i < 4; i++) {
        t.shards[i] = new Shard();
    }
    Worker[] w = new Worker[6];
    for (int i = 0; i < 6; i++) {
        w[i] = new Worker(t, i);
        w[i].start();
    }
    long own = 0;
    for (int i = 0; i < 6; i++) {
        w[i].join();
        own += w[i].own;
    }
    long shards = 0;
    for (int i = 0; i < 4; i++) {
        shards += t.shards[i].value;
    }
    _system_.consoleWrite("nested: " + t.sum + " " + shards + " " + own + "\n");

    Ring r = new Ring();
    Consumer[] c = new Consumer[3];
    Producer[] p = new Producer[3];
    for (int i = 0; i < 3; i++) {
        c[i] = new Consumer(r);
        c[i].start();
    }
    for (int i = 0; i < 3; i++) {
        p[i] = new Producer(r, i * 10000);
        p[i].start();
    }
    for (int i = 0; i < 3; i++) {
        p[i].join();
    }
    synchronized (r.lock) {
        r.closed = true;
        r.lock.notifyAll();
    }
    long sum = 0;
    int got = 0;
    for (int i = 0; i < 3; i++) {
        c[i].join();
        sum += c[i].sum;
        got += c[i].got;
    }
    _system_.consoleWrite("handed: " + got + " " + sum + "\n");
    return 0;
}
