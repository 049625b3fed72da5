// Elements copied from one array of objects into another through the
// statement forms `b[k] = a[j]` and `b[k++] = a[j++]`, the arrays in locals
// and in members, over the cases where the copy meets something: one array
// as both source and target, an index outside an array (after the steps
// that come before the failing access, and only those), a target array or
// a source element that is nilptr, the target element already holding the
// object; and every object finalized exactly once, after the last element
// naming it is emptied.
int finalized = 0;
int finalizedIds = 0;

class Box {
    int id;
    Box(int i) { id = i; }
    void finalize() {
        finalized = finalized + 1;
        finalizedIds = finalizedIds + id;
    }
};

String ids(Box[] a) {
    String s = "";
    for (int i = 0; i < a.length; i++) {
        if (a[i] == nilptr) s = s + "- ";
        else s = s + a[i].id + " ";
    }
    return s;
}

void say(String s) { _system_.consoleWrite(s + "\n"); }

// The arrays in members of this: the copy into `tmp` and back.
class Merger {
    Box[] tmp;
    Box[] kept;

    Merger(int n) {
        tmp = new Box[n];
        kept = new Box[n];
    }

    // Two sorted runs of a merged into tmp, then copied back.
    void merge(Box[] a, int lo, int mid, int hi) {
        int i = lo;
        int j = mid;
        int k = lo;
        while (i < mid && j < hi) {
            if (a[i].id <= a[j].id) tmp[k++] = a[i++];
            else tmp[k++] = a[j++];
        }
        while (i < mid) tmp[k++] = a[i++];
        while (j < hi) tmp[k++] = a[j++];
        for (k = lo; k < hi; k++) a[k] = tmp[k];
    }

    // Member to member, and within one member array.
    void keep(int n) {
        for (int k = 0; k < n; k++) kept[k] = tmp[k];
        for (int k = 0; k + 1 < n; k++) kept[k] = kept[k + 1];
        int k = n - 1;
        kept[k--] = kept[0];
    }
};

// Copies between two arrays four threads share, through members and
// through locals, in both directions and within one array: every element
// read stays a whole object.
class Item {
    int id;
    int check;
    Item(int i) {
        id = i;
        check = i * 7 + 1;
    }
};

class Shuffler : Thread {
    Item[] left;
    Item[] right;
    int seed;
    int rounds;

    Shuffler(Item[] l, Item[] r, int who, int n) {
        left = l;
        right = r;
        seed = who * 977 + 13;
        rounds = n;
    }

    int next() {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) & 0x7FFFFF;
    }

    void run() override {
        Item[] l = left;
        Item[] r = right;
        for (int n = 0; n < rounds; n++) {
            int pick = next();
            int j = pick & 31;
            int k = (pick >> 5) & 31;
            int what = (pick >> 10) & 3;
            if (what == 0) {
                left[k] = right[j];
            } else if (what == 1) {
                if (j < 31 && k < 31) right[k++] = left[j++];
            } else if (what == 2) {
                l[k] = r[j];
            } else {
                l[k] = l[j];
            }
        }
    }
};

bool whole(Item[] a) {
    for (int i = 0; i < a.length; i++) {
        if (a[i] == nilptr || a[i].check != a[i].id * 7 + 1 || a[i].id < 0 || a[i].id >= 64) return false;
    }
    return true;
}

int main(String[] args) {
    Box[] a = new Box[8];
    int[] order = {5, 7, 9, 11, 2, 4, 6, 8};
    for (int i = 0; i < 8; i++) a[i] = new Box(order[i]);
    Merger m = new Merger(8);
    m.merge(a, 0, 4, 8);
    say("merged: " + ids(a));
    say("tmp: " + ids(m.tmp));
    m.keep(8);
    say("kept: " + ids(m.kept));

    // One local array as source and target: shifted left, then right with
    // the steps in the statement.
    Box[] s = new Box[5];
    for (int i = 0; i < 5; i++) s[i] = new Box(10 + i);
    for (int k = 0; k + 1 < 5; k++) s[k] = s[k + 1];
    say("shifted left: " + ids(s));
    int j = 3;
    int k = 4;
    while (k > 0) s[k--] = s[j--];
    say("shifted right: " + ids(s) + "j " + j + " k " + k);
    s[2] = s[2];
    int same = 1;
    s[same++] = s[same];
    say("itself: " + ids(s) + "same " + same);

    // The target index outside the array: the steps before the store are
    // made, the store raises.
    Box[] big = new Box[6];
    for (int i = 0; i < 6; i++) big[i] = new Box(20 + i);
    Box[] small = new Box[3];
    j = 0;
    k = 1;
    try {
        while (true) small[k++] = big[j++];
    } catch (IndexOutOfBoundsException e) {
        say("target outside: j " + j + " k " + k + " small " + ids(small));
    }
    // The source index outside: nothing of the target's step is made.
    j = 4;
    k = 0;
    try {
        while (true) big[k++] = big[j++];
    } catch (IndexOutOfBoundsException e) {
        say("source outside: j " + j + " k " + k + " big " + ids(big));
    }
    j = 0;
    k = 7;
    try {
        small[0] = big[k];
    } catch (IndexOutOfBoundsException e) {
        say("source outside, no step: j " + j + " k " + k + " small " + ids(small));
    }
    // A nilptr target array.
    Box[] none = nilptr;
    j = 1;
    k = 2;
    try {
        none[k++] = big[j++];
    } catch (NullPointerException e) {
        say("nil target: j " + j + " k " + k);
    }
    try {
        none[k] = big[j];
    } catch (NullPointerException e) {
        say("nil target, no step: j " + j + " k " + k);
    }
    // A nilptr source element empties the target element.
    big[5] = nilptr;
    j = 5;
    k = 0;
    small[k++] = big[j++];
    say("nil element: " + ids(small) + "j " + j + " k " + k);
    small[k] = big[5];
    say("nil element, no step: " + ids(small));

    Item[] left = new Item[32];
    Item[] right = new Item[32];
    for (int i = 0; i < 32; i++) {
        left[i] = new Item(i);
        right[i] = new Item(32 + i);
    }
    Shuffler[] workers = new Shuffler[4];
    for (int i = 0; i < 4; i++) workers[i] = new Shuffler(left, right, i, 20000);
    for (int i = 0; i < 4; i++) workers[i].start();
    for (int i = 0; i < 4; i++) workers[i].join();
    say("shared by four threads: " + (whole(left) && whole(right) ? "whole" : "BROKEN"));

    // Everything let go: each box finalized once.
    int made = 8 + 5 + 6;
    a = nilptr;
    m = nilptr;
    s = nilptr;
    big = nilptr;
    small = nilptr;
    _system_.gc();
    say("made " + made + ", finalized " + finalized + ", ids " + finalizedIds);
    return 0;
}
