// Elements copied out of arrays held in members of this, `b[k] = items[j]`,
// with the source index in a local, computed (`items[j + 1]`) and a
// constant, over arrays of objects, texts, ints, doubles and bytes: into
// locals and members, within one member array, with the value before the
// copy an object or a number, and the cases where the copy meets something
// (an index outside either array, a nilptr array, a nilptr element, a
// target of another type).  Every object is finalized exactly once.
int finalized = 0;

class Box {
    int id;
    Box(int i) { id = i; }
    void finalize() { finalized = finalized + 1; }
};

void say(String s) { _system_.consoleWrite(s + "\n"); }

String boxes(Box[] a) {
    String s = "";
    for (int i = 0; i < a.length; i++) {
        if (a[i] == nilptr) s = s + "- ";
        else s = s + a[i].id + " ";
    }
    return s;
}

String ints(int[] a) {
    String s = "";
    for (int i = 0; i < a.length; i++) s = s + a[i] + " ";
    return s;
}

class Holder {
    Box[] items;
    String[] names;
    int[] counts;
    double[] weights;
    byte[] codes;
    Box[] copies;

    Holder(int n) {
        items = new Box[n];
        names = new String[n];
        counts = new int[n];
        weights = new double[n];
        codes = new byte[n];
        copies = new Box[n];
        for (int i = 0; i < n; i++) {
            items[i] = new Box(100 + i);
            names[i] = "n" + i;
            counts[i] = 10 * i;
            weights[i] = 0.5 * i;
            codes[i] = (byte) (i + 1);
        }
    }

    // Into locals: the index in a local, computed, and constant.
    void intoLocals() {
        int n = items.length;
        Box[] b = new Box[n];
        String[] s = new String[n];
        int[] c = new int[n];
        double[] w = new double[n];
        byte[] d = new byte[n];
        for (int k = 0; k < n; k++) b[k] = items[k];
        for (int k = 0; k + 1 < n; k++) s[k] = names[k + 1];
        for (int k = 0; k < n; k++) c[k] = counts[k];
        for (int k = 0; k + 1 < n; k++) w[k] = weights[k + 1];
        for (int k = 0; k < n; k++) d[k] = codes[k];
        b[0] = items[2];
        c[1] = counts[3];
        say("boxes: " + boxes(b));
        String t = "";
        for (int k = 0; k < n; k++) t = t + s[k] + " ";
        say("names: " + t);
        say("counts: " + ints(c));
        t = "";
        for (int k = 0; k < n; k++) t = t + w[k] + " ";
        say("weights: " + t);
        t = "";
        for (int k = 0; k < n; k++) t = t + d[k] + " ";
        say("codes: " + t);
    }

    // Member to member, and within one member array, both ways.
    void withinMembers() {
        int n = items.length;
        for (int k = 0; k < n; k++) copies[k] = items[n - 1 - k];
        say("copies: " + boxes(copies));
        for (int k = 0; k + 1 < n; k++) items[k] = items[k + 1];
        say("shifted: " + boxes(items));
        for (int k = n - 1; k > 0; k--) counts[k] = counts[k - 1];
        say("counts shifted: " + ints(counts));
        items[1] = items[1];
        say("itself: " + boxes(items));
    }

    // The copies that meet something.
    void meetings() {
        Box[] small = new Box[2];
        int j = 0;
        try {
            for (j = 0; j < 5; j++) small[j] = items[j];
        } catch (IndexOutOfBoundsException e) {
            say("target outside at " + j + ": " + boxes(small));
        }
        try {
            small[0] = items[j + 7];
        } catch (IndexOutOfBoundsException e) {
            say("source outside: " + boxes(small));
        }
        int[] few = new int[1];
        try {
            few[0] = counts[9];
        } catch (IndexOutOfBoundsException e) {
            say("int source outside: " + ints(few));
        }
        items[2] = nilptr;
        small[1] = items[2];
        say("nil element: " + boxes(small));
        Box[] none = nilptr;
        try {
            none[0] = items[0];
        } catch (NullPointerException e) {
            say("nil target");
        }
        copies = nilptr;
        try {
            small[0] = copies[0];
        } catch (NullPointerException e) {
            say("nil source: " + boxes(small));
        }
        long[] wide = new long[2];
        wide[1] = counts[2];
        say("int into long: " + wide[0] + " " + wide[1]);
    }
};

int main(String[] args) {
    Holder h = new Holder(5);
    h.intoLocals();
    h.withinMembers();
    h.meetings();
    h = nilptr;
    _system_.gc();
    say("made 5, finalized " + finalized);
    return 0;
}
