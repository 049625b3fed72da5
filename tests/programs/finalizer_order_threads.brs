// Objects made on several threads, one thread after another and between
// them on the main thread, each held only by a cycle once dropped, are
// finalized by a full collection in the order they were made, whichever
// thread made them.  Short-lived objects made and dropped on threads
// running at once all go back.
String log = "";
int finalized = 0;

class Holder {
    Noted held;
    Holder(Noted n) { held = n; }
};

class Noted {
    int id;
    Holder back;
    Noted(int id) {
        this.id = id;
        back = new Holder(this);
    }
    void finalize() {
        log = log + id + " ";
        finalized = finalized + 1;
    }
};

class Temp {
    Temp other;
    int n;
};

class Keeper {
    Noted[] kept = new Noted[64];
    int count = 0;
    void keep(Noted n) {
        kept[count] = n;
        count++;
    }
    // Dropped newest first: the order of the drops is not the order of the
    // finalizers.
    void drop() {
        for (int i = count - 1; i >= 0; i--) {
            kept[i] = nilptr;
        }
        count = 0;
    }
};

class Maker : Thread {
    Keeper k;
    int first;
    int n;
    int made = 0;
    Maker(Keeper k, int first, int n) {
        this.k = k;
        this.first = first;
        this.n = n;
    }
    void run() override {
        if (n > 0) {
            for (int i = 0; i < n; i++) {
                k.keep(new Noted(first + i));
            }
        }
        for (int i = 0; i < 3000; i++) {
            Temp t = new Temp();
            t.other = new Temp();
            t.other.other = t;
            made += 2;
        }
    }
};

int main(String[] args) {
    Keeper k = new Keeper();
    int next = 1;
    for (int round = 0; round < 3; round++) {
        k.keep(new Noted(next));
        next++;
        Maker m = new Maker(k, next, 4);
        m.start();
        m.join();
        next += 4;
        k.keep(new Noted(next));
        next++;
    }
    k.drop();
    _system_.gc();
    _system_.consoleWrite("made on four threads: " + log + "\n");

    // Threads made one after another, each making one object while the one
    // before it has ended.
    log = "";
    for (int i = 0; i < 6; i++) {
        Maker m = new Maker(k, 100 + i, 1);
        m.start();
        m.join();
        k.keep(new Noted(200 + i));
    }
    k.drop();
    _system_.gc();
    _system_.consoleWrite("threads in turn: " + log + "\n");

    // Threads at once: short-lived objects only, every one back.
    Maker[] ms = new Maker[4];
    for (int i = 0; i < 4; i++) {
        ms[i] = new Maker(k, 0, 0);
    }
    for (int i = 0; i < 4; i++) {
        ms[i].start();
    }
    long made = 0;
    for (int i = 0; i < 4; i++) {
        ms[i].join();
        made += ms[i].made;
    }
    finalized = 0;
    _system_.gc();
    _system_.consoleWrite("at once: made " + made + ", finalized " + finalized + "\n");
    return 0;
}
