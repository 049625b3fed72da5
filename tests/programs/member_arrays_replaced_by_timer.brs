// Arrays held in members of an object are read and written element by
// element (int, long, text and object elements, plain and compound stores)
// while the members are replaced with fresh arrays and the old ones go:
// first by the reading thread itself, then by a timer's callback on a
// thread of its own that starts while the reader is in its loop.  Every
// element read must be one that some generation stored.
class Box {
    int gen;
    Box(int g) { gen = g; }
};

class Store {
    int[] nums;
    long[] wides;
    String[] words;
    Box[] boxes;

    Store() { refill(0); }

    void refill(int g) {
        int n = 64 + (g % 7) * 16;
        int[] a = new int[n];
        long[] w = new long[n];
        String[] s = new String[n];
        Box[] b = new Box[n];
        Box box = new Box(g);
        String t = "g" + g;
        for (int i = 0; i < n; i++) {
            a[i] = g;
            w[i] = g * 3L;
            s[i] = t;
            b[i] = box;
        }
        nums = a;
        wides = w;
        words = s;
        boxes = b;
    }

    // The number of element reads that no generation up to highest stored.
    int scan(int rounds, int highest) {
        int bad = 0;
        for (int r = 0; r < rounds; r++) {
            int k = r % 64;
            int v = nums[k];
            if (v < 0 || v > highest) bad++;
            nums[k] = v;
            nums[k] += 0;
            long w = wides[k];
            if (w < 0 || w % 3 != 0 || w / 3 > highest) bad++;
            wides[k] = w;
            String s = words[k];
            if (s == nilptr || s.length() < 2) bad++;
            words[k] = s;
            Box b = boxes[k];
            if (b == nilptr || b.gen < 0 || b.gen > highest) bad++;
            boxes[k] = b;
        }
        return bad;
    }
};

class Refiller : TimerTask {
    Object lock = new Object();
    Store store;
    int runs = 0;
    Refiller(Store s) { store = s; }
    void run() override {
        int g;
        synchronized (lock) {
            runs++;
            g = 100 + runs;
        }
        store.refill(g);
    }
    int count() {
        synchronized (lock) {
            return runs;
        }
    }
};

int main(String[] args) {
    Store store = new Store();
    int bad = store.scan(20000, 0);
    for (int g = 1; g <= 40; g++) {
        store.refill(g);
        bad += store.scan(500, g);
    }
    _system_.consoleWrite("one thread: " + bad + " bad reads, last " + store.nums[5] + " " + store.words[5] + "\n");

    Refiller task = new Refiller(store);
    Timer timer = new Timer();
    timer.schedule(task, 1, 40);
    int loops = 0;
    for (int i = 0; i < 200000 && task.count() < 40; i++) {
        bad += store.scan(2000, 1000);
        loops++;
    }
    timer.cancel();
    _system_.consoleWrite("with the timer: " + task.count() + " refills, " + bad + " bad reads, scanned " + (loops > 0) + "\n");
    return 0;
}
