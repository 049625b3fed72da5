// Reader-writer scopes under contention: writers move value between two
// fields whose sum stays fixed, readers (some inside a read scope of their
// own) check the sum; a writer opens a write scope and a read scope inside
// its own write scope; some writes throw out of the scope and are caught
// outside it, which must give the lock back.  Every total must come out
// exact and no reader may see the pair apart.
class Account {
    Object rw = new Object();
    long a = 0;
    long b = 10000;
    long writes = 0;
};

class Refused : Exception {
    int at;
    Refused(int at) {
        super("refused");
        this.at = at;
    }
};

class Worker : Thread {
    Account acc;
    int seed;
    long reads = 0;
    long torn = 0;
    long refused = 0;
    Worker(Account acc, int seed) {
        this.acc = acc;
        this.seed = seed;
    }
    long sum() {
        synchronized_read (acc.rw) {
            return acc.a + acc.b;
        }
    }
    void move(int i) {
        synchronized_write (acc.rw) {
            acc.a++;
            if (i % 11 == 0) {
                synchronized_write (acc.rw) {
                    acc.writes++;
                }
            }
            synchronized_read (acc.rw) {
                if (i % 13 == 0) {
                    acc.a--;
                    throw new Refused(i);
                }
            }
            acc.b--;
            acc.writes++;
        }
    }
    void run() override {
        for (int i = 0; i < 6000; i++) {
            if ((i + seed) % 5 == 0) {
                try {
                    move(i);
                } catch (Refused r) {
                    refused += r.at % 13 == 0 ? 1 : 100;
                }
            } else {
                synchronized_read (acc.rw) {
                    if (sum() != 10000) torn++;
                    reads++;
                }
            }
        }
    }
};

int main(String[] args) {
    Account acc = new Account();
    Worker[] w = new Worker[6];
    for (int i = 0; i < 6; i++) {
        w[i] = new Worker(acc, i);
        w[i].start();
    }
    long reads = 0, torn = 0, refused = 0;
    for (int i = 0; i < 6; i++) {
        w[i].join();
        reads += w[i].reads;
        torn += w[i].torn;
        refused += w[i].refused;
    }
    _system_.consoleWrite("reads " + reads + " torn " + torn + "\n");
    _system_.consoleWrite("refused " + refused + " writes " + acc.writes + "\n");
    _system_.consoleWrite("a " + acc.a + " b " + acc.b + " sum " + (acc.a + acc.b) + "\n");
    // The lock is free again: a write scope here does not block.
    synchronized_write (acc.rw) {
        acc.a = 0;
    }
    _system_.consoleWrite("done " + acc.a + "\n");
    return 0;
}
