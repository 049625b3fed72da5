// Exceptions leaving many frames at once: thrown 30 calls below the catch,
// through finally blocks, synchronized scopes of all three forms and a
// handler that throws on; raised by the runtime (bounds, division) as well
// as by the program.  Every finally runs once per pass, every lock is given
// back (another thread takes each afterwards) and values held in locals of
// the catching frame are as before.
class Fault : Exception {
    int depth;
    Fault(String m, int depth) {
        super(m);
        this.depth = depth;
    }
};

class Wrapped : Exception {
    int level;
    Wrapped(String m, int level) {
        super(m);
        this.level = level;
    }
};

Object guard = new Object();
Object shared = new Object();
long finallies = 0;
long entered = 0;

int down(int n, int kind) {
    if (n == 0) {
        if (kind == 0) throw new Fault("bottom", n);
        if (kind == 1) {
            int[] a = new int[1];
            return a[kind + 3];
        }
        if (kind == 2) {
            int z = kind - 2;
            return 7 / z;
        }
        if (kind == 3) throw new IllegalArgumentException("arg");
        return 1;
    }
    if (n % 8 == 0) {
        try {
            return down(n - 1, kind) + 1;
        } finally {
            finallies++;
        }
    }
    if (n % 8 == 3) {
        synchronized (guard) {
            entered++;
            return down(n - 1, kind) + 1;
        }
    }
    if (n % 8 == 5) {
        synchronized_write (shared) {
            return down(n - 1, kind) + 1;
        }
    }
    if (n == 2) {
        // Inside the write scopes above it: the writer reads too.
        synchronized_read (shared) {
            return down(n - 1, kind) + 1;
        }
    }
    return down(n - 1, kind) + 1;
}

int rethrowing(int n) {
    try {
        return down(n, n & 3);
    } catch (Fault f) {
        throw new Wrapped("from " + f.getMessage(), f.depth + 1);
    } catch (DivByZeroException d) {
        throw d;
    } finally {
        finallies += 100;
    }
    return -1;
}

class Taker : Thread {
    int got = 0;
    void run() override {
        synchronized (guard) { got++; }
        synchronized_write (shared) { got++; }
        synchronized_read (shared) { got++; }
    }
};

int main(String[] args) {
    long caught = 0;
    String kept = "kept";
    int local = 17;
    int[] counts = new int[6];
    for (int i = 0; i < 4000; i++) {
        try {
            caught += down(30, i % 5);
        } catch (Fault f) {
            counts[0]++;
            caught += 2 + f.depth;
        } catch (IndexOutOfBoundsException e) {
            counts[1]++;
        } catch (Exception e) {
            counts[2]++;
        }
        try {
            caught += rethrowing(20 + (i & 7));
        } catch (Wrapped w) {
            counts[3]++;
            caught += w.level;
            if (!w.getMessage().equals("from bottom")) counts[5]++;
        } catch (DivByZeroException d) {
            counts[4]++;
        } catch (Exception e) {
            counts[5]++;
        }
    }
    Taker t = new Taker();
    t.start();
    t.join();
    _system_.consoleWrite("caught " + caught + " finallies " + finallies + " entered " + entered + "\n");
    _system_.consoleWrite("counts " + counts[0] + " " + counts[1] + " " + counts[2] + " " + counts[3] + " " +
                          counts[4] + " " + counts[5] + "\n");
    _system_.consoleWrite("locals " + kept + " " + local + " taker " + t.got + "\n");
    return 0;
}
