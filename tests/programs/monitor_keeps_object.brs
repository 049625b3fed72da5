// Monitor scopes whose lock object loses its last reference inside the
// scope: the member it was read from overwritten by the holder, by another
// thread while the holder waits inside, the lock on a cycle collected for
// inside the scope, the last reference gone while the holder waits on the
// lock's condition, and four threads replacing their shared lock inside
// their scopes.  Each lock object is finalized once, after the unlock of
// the scope that held it last.
String log = "";

class Tally {
    int n = 0;
};
Tally tally = new Tally();

class Lock {
    int id;
    Lock self;
    Lock(int id) { this.id = id; }
    void finalize() {
        if (id > 0) log = log + "f" + id + " ";
        synchronized (tally) { tally.n++; }
    }
};

class Box {
    Lock lock;
    long n = 0;
    int waiting = 0;
    int go = 0;
    int done = 0;
    Box(int id) { lock = new Lock(id); }
};

class User {
    Box box;
    Lock own;
    User(Box b, int id) {
        box = b;
        own = new Lock(id);
    }
    // The lock read through a member of this, replaced by the holder.
    void replaceInside(int next) {
        synchronized (box.lock) {
            box.n++;
            box.lock = new Lock(next);
            log = log + "in ";
            synchronized (box.lock) { log = log + "nested "; }
        }
        log = log + "out ";
    }
    // The lock a member of this, replaced by the holder inside a scope
    // taken again.
    void replaceOwnInside(int next) {
        synchronized (own) {
            synchronized (own) {
                own = new Lock(next);
                log = log + "in ";
            }
            log = log + "still ";
        }
        log = log + "out ";
    }
    // The lock holds itself: a collection inside the scope finds it held
    // by nothing but its monitor and must keep it; one after collects it.
    void cycleInside(int next) {
        box.lock.self = box.lock;
        synchronized (box.lock) {
            box.n++;
            box.lock = new Lock(next);
            _system_.gc();
            log = log + "gc ";
        }
        log = log + "out ";
        _system_.gc();
        log = log + "gc ";
    }
};

class Holder : Thread {
    Box box;
    Holder(Box b) { box = b; }
    void run() override {
        synchronized (box.lock) {
            box.n++;
            box.waiting = 1;
            while (box.go == 0) _system_.sleep(1);
            log = log + "leaving ";
        }
        log = log + "left ";
    }
};

class Waiter : Thread {
    Box box;
    Lock lock;
    Waiter(Box b, Lock l) {
        box = b;
        lock = l;
    }
    void run() override {
        synchronized (lock) {
            box.waiting = 1;
            while (box.go == 0) lock.wait();
            while (box.done == 0) _system_.sleep(1);
            log = log + "woken ";
        }
        log = log + "left ";
    }
};

class Swapper : Thread {
    Box box;
    int replaced = 0;
    Swapper(Box b) { box = b; }
    void run() override {
        for (int i = 0; i < 4000; i++) {
            synchronized (box.lock) {
                box.n++;
                if ((i & 7) == 0) {
                    box.lock = new Lock(0);
                    replaced++;
                }
            }
        }
    }
};

void line(String what) {
    _system_.consoleWrite(what + ": " + log + "\n");
    log = "";
}

int main(String[] args) {
    Box b = new Box(1);
    User u = new User(b, 3);
    u.replaceInside(2);
    line("by the holder");
    u.replaceOwnInside(4);
    line("by the holder, taken again");
    u.cycleInside(5);
    line("on a cycle");

    Box hb = new Box(6);
    Holder h = new Holder(hb);
    h.start();
    while (hb.waiting == 0) _system_.sleep(1);
    hb.lock = new Lock(7);
    log = log + "dropped ";
    hb.go = 1;
    h.join();
    line("by another thread");

    Box wb = new Box(8);
    Waiter w = new Waiter(wb, new Lock(9));
    w.start();
    while (wb.waiting == 0) _system_.sleep(1);
    Lock l = w.lock;
    synchronized (l) {
        w.lock = nilptr;
        wb.go = 1;
        l.notify();
    }
    l = nilptr;
    wb.done = 1;
    w.join();
    line("while waiting");

    int before = tally.n;
    Box sb = new Box(0);
    Swapper[] s = new Swapper[4];
    for (int i = 0; i < 4; i++) {
        s[i] = new Swapper(sb);
        s[i].start();
    }
    int replaced = 0;
    for (int i = 0; i < 4; i++) {
        s[i].join();
        replaced += s[i].replaced;
    }
    // A thread's last references may go as it ends, after its join: the
    // count is waited for (a lock finalized twice shows as more).
    for (int i = 0; i < 5000 && tally.n - before < replaced; i++) _system_.sleep(1);
    _system_.consoleWrite("replaced " + replaced + ", finalized " + (tally.n - before) + "\n");
    return replaced == tally.n - before ? 0 : 1;
}
