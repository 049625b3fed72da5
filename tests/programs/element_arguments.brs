// Calls whose arguments are all array elements (`cmp.compare(a[j], a[i])`),
// two to four of them, next to the cases that must go the long way: the
// second element's index outside its array, a nil array, the same array or
// the same element twice, an int array among them, a nil element, a text
// array, five elements.  Registers holding values of narrow kinds around
// the call come out as they went in, and every object made is let go
// exactly once.
int made = 0;
int finalized = 0;

class Item {
    int v;
    Item(int x) { v = x; made = made + 1; }
    void finalize() { finalized = finalized + 1; }
};

interface Order {
    int compare(Item a, Item b);
};

class ByValue : Order {
    int compare(Item a, Item b) {
        if (a == nilptr) return b == nilptr ? 0 : -1;
        if (b == nilptr) return 1;
        return a.v - b.v;
    }
};

class Sorter {
    Order cmp;
    Sorter(Order o) { cmp = o; }
    // Counts of a[j] < a[i] over the pairs, by a call on a member.
    int below(Item[] a, int i, int j) { return cmp.compare(a[j], a[i]) < 0 ? 1 : 0; }
};

int three(Item a, Item b, Item c) { return a.v * 100 + b.v * 10 + c.v; }
int four(Item a, Item b, Item c, Item d) { return a.v * 1000 + b.v * 100 + c.v * 10 + d.v; }
int five(Item a, Item b, Item c, Item d, Item e) { return a.v + b.v + c.v + d.v + e.v; }
int mixed(int n, Item b) { return n * 10 + b.v; }
int texts(String a, String b) { return a.length() * 10 + b.length(); }
int same(Item a, Item b) { return a == b ? 1 : 0; }

void say(String line) { _system_.consoleWrite(line + "\n"); }

int main(String[] args) {
    Item[] a = new Item[6];
    Item[] b = new Item[4];
    for (int i = 0; i < 6; i++) a[i] = new Item(i + 1);
    for (int i = 0; i < 4; i++) b[i] = new Item(10 - i);
    int[] ints = {7, 8, 9};
    String[] words = {"one", "three", "sixteen"};
    Item[] none = nilptr;
    Sorter s = new Sorter(new ByValue());
    Order o = s.cmp;

    // Plain runs: a member receiver, two arrays, the same array twice, the
    // same element twice, three and four elements, five (no run).
    int below = 0;
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++) below = below + s.below(a, i, j);
    say("below " + below);
    int i = 1;
    int j = 3;
    say("a,b " + o.compare(a[i], b[j]) + " b,a " + o.compare(b[j], a[i]) + " a,a " + o.compare(a[j], a[j]));
    say("same element " + same(a[i], a[i]) + " other " + same(a[i], b[i]));
    say("three " + three(a[i], b[j], a[j]) + " four " + four(a[0], b[1], a[2], b[3]));
    say("five " + five(a[0], a[1], a[2], a[3], a[4]));

    // Values in registers around the calls: a byte, a short, a char and a
    // long made before and used after.
    byte small = 200;
    short mid = -3;
    char c = 'q';
    long wide = 5000000000L;
    for (int k = 0; k < 3; k++) {
        int r = small + mid * o.compare(a[k], b[k]) + c;
        long w = wide + four(a[k], b[k], a[k + 1], b[k + 1]);
        say("registers " + k + ": " + r + " " + w + " " + small + " " + mid + " " + c);
    }

    // An int array and a text array among the arguments: the long way.
    say("mixed " + mixed(ints[2], a[4]) + " texts " + texts(words[1], words[2]));

    // A nil element, first or second.
    a[5] = nilptr;
    say("nil element " + o.compare(a[5], a[0]) + " " + o.compare(a[0], a[5]) + " " + o.compare(a[5], a[5]));

    // The second element's index outside its array (from the third time
    // round of five): the load raises, the first element pushed is let go,
    // and the locals read as before.
    int raised = 0;
    int sum = 0;
    for (int k = 0; k < 1000; k++) {
        try {
            int p = k % 5;
            int q = p + 2;
            int n = o.compare(a[p], b[q]);
            sum = sum + n;
        } catch (IndexOutOfBoundsException e) {
            if (raised == 0) say("outside: " + e.getMessage());
            raised++;
        }
    }
    say("raised " + raised + " sum " + sum + " i " + i + " j " + j + " small " + small + " wide " + wide);

    // The first element's index outside, and a nil array second.
    int far = j + 10;
    try {
        say("no raise " + o.compare(a[far], a[i]));
    } catch (IndexOutOfBoundsException e) {
        say("first outside: " + e.getMessage());
    }
    try {
        say("no raise " + o.compare(a[i], none[j]));
    } catch (NullPointerException e) {
        say("nil array raised");
    }

    // Everything let go exactly once: the arrays cleared, then a collection.
    a = nilptr;
    b = nilptr;
    _system_.gc();
    say("made " + made + " finalized " + finalized);
    return made == finalized ? 0 : 1;
}
