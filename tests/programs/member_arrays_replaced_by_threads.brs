// Arrays held in members of an object are read and written element by
// element while program threads replace the members with fresh arrays and
// the old ones go.  The reader runs alone first; the writers start from
// inside its loop, so that it goes on reading through the change.  Every
// element read must be one that some generation stored.
class Box {
    int gen;
    Box(int g) { gen = g; }
};

class Store {
    int[] nums;
    String[] words;
    Box[] boxes;
    Writer[] writers;

    Store() { refill(0); }

    void refill(int g) {
        int n = 64 + (g % 5) * 32;
        int[] a = new int[n];
        String[] s = new String[n];
        Box[] b = new Box[n];
        Box box = new Box(g);
        String t = "g" + g;
        for (int i = 0; i < n; i++) {
            a[i] = g;
            s[i] = t;
            b[i] = box;
        }
        nums = a;
        words = s;
        boxes = b;
    }

    // Reads and stores back elements; starts the writers at round startAt.
    int scan(int rounds, int highest, int startAt) {
        int bad = 0;
        for (int r = 0; r < rounds; r++) {
            if (r == startAt) {
                writers = new Writer[2];
                for (int w = 0; w < 2; w++) {
                    writers[w] = new Writer(this, 1000 + w * 1000);
                    writers[w].start();
                }
            }
            int k = r % 64;
            int v = nums[k];
            if (v < 0 || v > highest) bad++;
            nums[k] = v;
            nums[k] ^= 0;
            String s = words[k];
            if (s == nilptr || s.length() < 2) bad++;
            Box b = boxes[k];
            if (b == nilptr || b.gen < 0 || b.gen > highest) bad++;
            boxes[k] = b;
        }
        return bad;
    }
};

class Writer : Thread {
    Store store;
    int first;
    Writer(Store s, int from) {
        store = s;
        first = from;
    }
    void run() override {
        for (int g = first; g < first + 1500; g++) store.refill(g);
    }
};

int main(String[] args) {
    Store store = new Store();
    int bad = 0;
    for (int g = 1; g <= 40; g++) {
        store.refill(g);
        bad += store.scan(500, g, -1);
    }
    _system_.consoleWrite("one thread: " + bad + " bad reads, last " + store.nums[7] + " " + store.words[7] + "\n");
    bad += store.scan(400000, 5000, 1000);
    store.writers[0].join();
    store.writers[1].join();
    bad += store.scan(1000, 5000, -1);
    _system_.consoleWrite("with two writers: " + bad + " bad reads\n");
    return 0;
}
