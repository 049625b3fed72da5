// Four threads share one Item[] and one String[] of 64 elements.  Each one
// keeps storing fresh objects and texts over elements picked at random (and
// emptying some, and copying short ranges within each array), so that the
// last reference to what an element held goes while other threads are
// reading that very element: through a local, through a member, as a call's
// argument and as a receiver.  Every element read must be whole: nilptr, or
// an object whose fields agree, or a text that parses back to the numbers
// its writer put in it.  Items 0 to 31 are never emptied (nor copied from
// the others), so that a call on one of them needs no test for nilptr.
class Item {
    int who;
    int n;
    int check;
    Item(int w, int k) {
        who = w;
        n = k;
        check = w * 7919 + k;
    }
    bool whole() { return check == who * 7919 + n && who >= 0 && who < 4; }
};

class Worker : Thread {
    Item[] items;
    String[] words;
    int me;
    int rounds;
    int seed;
    int bad = 0;
    int itemsRead = 0;
    int wordsRead = 0;

    Worker(Item[] i, String[] w, int who, int r) {
        items = i;
        words = w;
        me = who;
        rounds = r;
        seed = who * 977 + 13;
    }

    int next() {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) & 0x7FFFFF;
    }

    bool itemWhole(Item it) { return it == nilptr || it.whole(); }

    // "w<who>:<n>:<who * 7919 + n>", or nilptr.
    bool wordWhole(String s) {
        if (s == nilptr) return true;
        if (s.length() < 6 || s.charAt(0) != 'w') return false;
        int first = s.indexOf(":");
        int second = s.indexOf(":", first + 1);
        if (first < 2 || second < first + 2 || second + 1 >= s.length()) return false;
        int w = s.substring(1, first).parseInt();
        int k = s.substring(first + 1, second).parseInt();
        int c = s.substring(second + 1, s.length()).parseInt();
        return w >= 0 && w < 4 && c == w * 7919 + k;
    }

    void run() override {
        Item[] local = items;
        String[] texts = words;
        for (int r = 0; r < rounds; r++) {
            int pick = next();
            int k = pick & 63;
            int what = (pick >> 6) & 15;
            if (what < 4) {
                local[k] = new Item(me, r);
            } else if (what < 6) {
                texts[k] = "w" + me + ":" + r + ":" + (me * 7919 + r);
            } else if (what == 6) {
                if ((pick & 0x400) != 0) local[k | 32] = nilptr;
                else texts[k] = nilptr;
            } else if (what == 7) {
                int to = (pick >> 11) & 63;
                if ((pick & 0x20000) != 0) {
                    if (k < 29 && to < 29) _system_.arrayCopy(local, k, local, to, 3);
                } else if (k <= 60 && to <= 60) {
                    _system_.arrayCopy(texts, k, texts, to, 3);
                }
            } else if (what < 10) {
                Item it = local[k];
                if (!itemWhole(it)) bad++;
                itemsRead++;
            } else if (what < 12) {
                if (!itemWhole(items[k])) bad++;
                if (!items[(k + 1) & 31].whole()) bad++;
                itemsRead += 2;
            } else if (what < 14) {
                String s = texts[k];
                if (!wordWhole(s)) bad++;
                wordsRead++;
            } else {
                if (!wordWhole(words[k])) bad++;
                if (!local[k & 31].whole()) bad++;
                wordsRead++;
                itemsRead++;
            }
        }
    }
};

int main(String[] args) {
    Item[] items = new Item[64];
    String[] words = new String[64];
    for (int k = 0; k < 64; k++) {
        items[k] = new Item(k & 3, k);
        words[k] = "w" + (k & 3) + ":" + k + ":" + ((k & 3) * 7919 + k);
    }
    Worker[] workers = new Worker[4];
    for (int w = 0; w < 4; w++) {
        workers[w] = new Worker(items, words, w, 40000);
        workers[w].start();
    }
    int bad = 0;
    int busy = 0;
    for (int w = 0; w < 4; w++) {
        workers[w].join();
        bad += workers[w].bad;
        if (workers[w].itemsRead > 1000 && workers[w].wordsRead > 1000) busy++;
    }
    _system_.consoleWrite("workers that read both arrays: " + busy + "\n");
    _system_.consoleWrite("bad reads: " + bad + "\n");
    int whole = 0;
    for (int k = 0; k < 64; k++) {
        if (workers[0].itemWhole(items[k]) && workers[0].wordWhole(words[k])) whole++;
    }
    _system_.consoleWrite("whole elements at the end: " + whole + " of 64\n");
    return bad == 0 ? 0 : 1;
}
