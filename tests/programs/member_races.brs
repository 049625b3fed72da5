// Writers store one of two values into members of every kind of a shared
// object, without any lock, while readers read them through a local, through
// `this` and through an array: each value read must be one of the two
// stored, whole (a long's halves, a double's bits, a string's text and
// length, an object's own fields).
class Tag {
    int id;
    long check;
    Tag(int i) { id = i; check = i * 1000003L; }
};

class Box {
    int i = 1;
    long l = 4294967297L;
    double d = 0.5;
    short s = 7;
    char c = 'a';
    bool b = true;
    String t = "alpha";
    Tag o = new Tag(1);
    Tag[] tags = new Tag[2];

    // Reads through `this`: the member forms of the current object, each
    // member read once.
    bool wholeHere() {
        int ii = i;
        long v = l;
        double w = d;
        short ss = s;
        char cc = c;
        return (ii == 1 || ii == -2) && (v == 4294967297L || v == -8589934594L) && (w == 0.5 || w == -1.25) &&
               (ss == 7 || ss == -9) && (cc == 'a' || cc == 'z');
    }
};

class Writer : Thread {
    Box box;
    int rounds;
    Writer(Box b, int r) { box = b; rounds = r; }
    void run() override {
        Box x = box;
        Tag one = x.tags[0];
        Tag two = x.tags[1];
        for (int k = 0; k < rounds; k++) {
            if ((k & 1) == 0) {
                x.i = -2; x.l = -8589934594L; x.d = -1.25; x.s = -9; x.c = 'z'; x.b = false;
                x.t = "beta-gamma"; x.o = two;
            } else {
                x.i = 1; x.l = 4294967297L; x.d = 0.5; x.s = 7; x.c = 'a'; x.b = true;
                x.t = "alpha"; x.o = one;
            }
        }
    }
};

class Reader : Thread {
    Box box;
    int rounds;
    int bad = 0;
    Reader(Box b, int r) { box = b; rounds = r; }
    void run() override {
        Box x = box;
        Box[] through = new Box[1];
        through[0] = box;
        for (int k = 0; k < rounds; k++) {
            int i = x.i;
            long l = through[0].l;
            double d = x.d;
            String t = x.t;
            Tag o = through[0].o;
            if (i != 1 && i != -2) bad++;
            if (l != 4294967297L && l != -8589934594L) bad++;
            if (d != 0.5 && d != -1.25) bad++;
            if (!(t == "alpha" && t.length() == 5) && !(t == "beta-gamma" && t.length() == 10)) bad++;
            if (o.check != o.id * 1000003L || (o.id != 1 && o.id != 2)) bad++;
            if (!x.wholeHere()) bad++;
        }
    }
};

int main(String[] args) {
    Box box = new Box();
    box.tags[0] = box.o;
    box.tags[1] = new Tag(2);
    Writer[] writers = new Writer[2];
    Reader[] readers = new Reader[3];
    for (int w = 0; w < 2; w++) {
        writers[w] = new Writer(box, 60000 + w);
        writers[w].start();
    }
    for (int r = 0; r < 3; r++) {
        readers[r] = new Reader(box, 60000);
        readers[r].start();
    }
    int bad = 0;
    for (int w = 0; w < 2; w++) writers[w].join();
    for (int r = 0; r < 3; r++) {
        readers[r].join();
        bad += readers[r].bad;
    }
    _system_.consoleWrite("bad reads: " + bad + "\n");
    _system_.consoleWrite("final set whole: " + box.wholeHere() + "\n");
    _system_.consoleWrite("object kept: " + (box.o == box.tags[0] || box.o == box.tags[1]) + "\n");
    return bad == 0 ? 0 : 1;
}
