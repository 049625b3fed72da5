// Objects moved between two arrays that worker threads share while another
// thread collects over and over: an object that only an array's element
// names (the one just moved, or one whose only other holder is itself held
// by an array: the cycles that run through the arrays) is never taken by a
// collection, every object read from an array is whole, and each one is
// finalized exactly once once everything is let go.
Object guard = new Object();
int finalized = 0;
long finalizedIds = 0;

class Item {
    int id;
    int check;
    String tag;
    Item partner;
    Item(int i) {
        id = i;
        check = i * 7 + 1;
        tag = "item " + i;
    }
    bool whole() { return check == id * 7 + 1 && tag.equals("item " + id); }
    void finalize() {
        synchronized (guard) {
            finalized++;
            finalizedIds += id;
        }
    }
};

class Mover : Thread {
    Item[] left;
    Item[] right;
    int seed;
    int rounds;
    int broken = 0;

    Mover(Item[] l, Item[] r, int who, int n) {
        left = l;
        right = r;
        seed = who * 977 + 13;
        rounds = n;
    }

    int next() {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) & 0x7FFFFF;
    }

    void check(Item it) {
        if (it != nilptr && (!it.whole() || (it.partner != nilptr && !it.partner.whole()))) broken++;
    }

    void run() override {
        Item[] l = left;
        Item[] r = right;
        for (int n = 0; n < rounds; n++) {
            int pick = next();
            int j = pick & 63;
            int k = (pick >> 6) & 63;
            int what = (pick >> 12) & 3;
            if (what == 0) {
                Item it = r[j];
                check(it);
                l[k] = it;
            } else if (what == 1) {
                Item it = l[j];
                check(it);
                r[k] = it;
            } else if (what == 2) {
                l[k] = r[j];
                r[j] = nilptr;
            } else {
                check(l[k]);
                check(r[j]);
            }
        }
    }
};

class Collector : Thread {
    bool stop = false;
    int rounds = 0;
    void run() override {
        while (true) {
            _system_.gc();
            rounds++;
            synchronized (guard) {
                if (stop) return;
            }
        }
    }
};

int brokenIn(Item[] a) {
    int n = 0;
    for (int i = 0; i < a.length; i++) if (a[i] != nilptr && !a[i].whole()) n++;
    return n;
}

int fill(Item[] left, Item[] right) {
    int made = 0;
    for (int i = 0; i < left.length; i++) {
        left[i] = new Item(made++);
        Item b = new Item(made++);
        // Each pair holds each other: a cycle that only the arrays reach.
        b.partner = left[i];
        left[i].partner = b;
        right[i] = b;
    }
    return made;
}

int main(String[] args) {
    Item[] left = new Item[64];
    Item[] right = new Item[64];
    int made = fill(left, right);
    Collector c = new Collector();
    c.start();
    Mover[] movers = new Mover[3];
    for (int i = 0; i < 3; i++) movers[i] = new Mover(left, right, i, 20000);
    for (int i = 0; i < 3; i++) movers[i].start();
    int broken = 0;
    for (int i = 0; i < 3; i++) {
        movers[i].join();
        broken += movers[i].broken;
    }
    synchronized (guard) {
        c.stop = true;
    }
    c.join();
    broken += brokenIn(left) + brokenIn(right);
    _system_.consoleWrite("moved by three threads while collecting: " + (broken == 0 ? "whole" : "BROKEN " + broken) + "\n");
    _system_.consoleWrite("collections ran: " + (c.rounds > 0 ? "yes" : "no") + "\n");
    left = nilptr;
    right = nilptr;
    movers = nilptr;
    _system_.gc();
    long ids = 0;
    for (int i = 0; i < made; i++) ids += i;
    _system_.consoleWrite("made " + made + ", finalized " + finalized + ", ids " + (finalizedIds == ids ? "all" : "MISSING") + "\n");
    return 0;
}
