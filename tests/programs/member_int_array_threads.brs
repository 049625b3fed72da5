// Two threads work on one int[] and one Box[] held in members of one
// object, through that object's methods, so that every element read goes
// through the shared member.  Each thread steps the int elements of its own
// parity and reads all of them while the other does the same: an element of
// the other parity must be no lower than the last value seen there nor
// higher than the rounds, and the sums at the end are exact.  Each round
// also reads a Box element and one index past the end through the member
// (which must raise, and leave the member free for the next read).
class Box {
    int n;
    Box(int k) { n = k; }
};

class Table {
    int[] cells;
    Box[] boxes;

    Table(int n) {
        cells = new int[n];
        boxes = new Box[n];
        for (int i = 0; i < n; i++) boxes[i] = new Box(i);
    }

    void step(int me) {
        for (int i = me; i < 64; i += 2) cells[i] = cells[i] + 1;
    }

    // The elements of the other parity no lower than seen[] says, nor above
    // highest; seen[] takes what was read.  The number of bad ones.
    int check(int other, int[] seen, int highest) {
        int bad = 0;
        for (int i = other; i < 64; i += 2) {
            int v = cells[i];
            if (v < seen[i] || v > highest) bad++;
            seen[i] = v;
        }
        return bad;
    }

    int boxAt(int i) { return boxes[i].n; }

    int pastTheEnd(int i) {
        try {
            return cells[i + 64];
        } catch (IndexOutOfBoundsException e) {
            return -1;
        }
    }

    int sum(int from) {
        int s = 0;
        for (int i = from; i < 64; i += 2) s += cells[i];
        return s;
    }
};

class Stepper : Thread {
    Table table;
    int me;
    int rounds;
    int bad = 0;

    Stepper(Table t, int who, int r) {
        table = t;
        me = who;
        rounds = r;
    }

    void run() override {
        int[] seen = new int[64];
        for (int r = 0; r < rounds; r++) {
            table.step(me);
            bad += table.check(1 - me, seen, rounds);
            if (table.boxAt(r & 63) != (r & 63)) bad++;
            if (table.pastTheEnd(r & 63) != -1) bad++;
        }
    }
};

int main(String[] args) {
    Table table = new Table(64);
    Stepper[] steppers = new Stepper[2];
    for (int w = 0; w < 2; w++) {
        steppers[w] = new Stepper(table, w, 20000);
        steppers[w].start();
    }
    int bad = 0;
    for (int w = 0; w < 2; w++) {
        steppers[w].join();
        bad += steppers[w].bad;
    }
    _system_.consoleWrite("bad reads: " + bad + "\n");
    _system_.consoleWrite("even sum: " + table.sum(0) + ", odd sum: " + table.sum(1) + "\n");
    return bad == 0 ? 0 : 1;
}
