// Methods of the built-in collections called in every way a program reaches
// them: on a local, a parameter, a member, a static, a call's result and
// `this`'s own member from inside a method; with and without arguments, of
// every scalar kind, texts and objects; raising into a catch of the caller
// (which then goes on with its own object), and running program code of a
// key's operators from inside the native.  Each line is what one case saw.
void show(String what, String seen) { _system_.consoleWrite(what + ": " + seen + "\n"); }

class Holder {
    static List<String> shared = new List<String>();
    List<long> longs = new List<long>();
    Vector<double> reals = new Vector<double>();
    int tag = 7;
    Holder(int t) { tag = t; }

    // Natives on this object's members, then a member of this read again:
    // the current object is back after each native call.
    String fill(int n) {
        for (int i = 0; i < n; i++) {
            longs.add(i * 1000000000L);
            reals.add(i / 4.0);
        }
        return "" + longs.size() + "/" + reals.size() + " tag " + tag;
    }
    // A native that raises, caught here: `this` and its members as before.
    String failAndGoOn() {
        String out = "";
        try {
            reals.get(reals.size());
            out = "no raise";
        } catch (IllegalArgumentException e) {
            out = e.getMessage();
        }
        return out + " tag " + tag + " size " + reals.size();
    }
    long sum() {
        long s = 0;
        List.Iterator<long> it = longs.iterator();
        while (it.hasNext()) s += it.next();
        return s;
    }
};

class Key {
    static int asked = 0;
    int v;
    Key(int n) { v = n; }
    bool operator > (Key o) { asked++; return v > o.v; }
    bool operator < (Key o) { asked++; return v < o.v; }
    bool operator == (Key o) {
        asked++;
        if (v < 0 || o.v < 0) throw new IllegalArgumentException("negative key " + v + " " + o.v);
        return v == o.v;
    }
    bool operator != (Key o) { asked++; return v != o.v; }
};

List<int> made(int n) {
    List<int> l = new List<int>();
    for (int i = n; i > 0; i--) l.add(i);
    return l;
}

String walk(List<int> l) {
    String out = "";
    List.Iterator<int> it = l.iterator();
    while (it.hasNext()) out = out + " " + it.next();
    return out;
}

int main(String[] args) {
    // A local, with int, byte, char, bool and double elements.
    List<int> ints = new List<int>();
    for (int i = 0; i < 5; i++) ints.add(i * i - 3);
    show("ints", walk(ints));
    List<byte> bytes = new List<byte>();
    bytes.add((byte)200);
    bytes.add((byte)7);
    List.Iterator<byte> bi = bytes.iterator();
    String bs = "";
    while (bi.hasNext()) bs = bs + " " + bi.next();
    show("bytes", bs);
    Vector<char> chars = new Vector<char>();
    chars.add('q');
    chars.add('Z');
    show("chars", "" + chars.get(0) + chars.get(1) + " " + chars.size());
    Vector<bool> flags = new Vector<bool>();
    flags.add(true);
    flags.add(false);
    show("bools", "" + flags.get(0) + " " + flags.get(1));
    Map<long, double> ld = new Map<long, double>();
    ld.put(5000000000L, 0.5);
    ld.put(-1L, -2.25);
    show("long keys", "" + ld.get(5000000000L) + " " + ld.get(-1L) + " " + ld.containsKey(3L) + " " + ld.size());

    // A parameter and a call's result.
    show("result of a call", walk(made(4)) + " size " + made(3).size());
    show("iterator of a result", "" + made(2).iterator().next());

    // Texts in and out, the old value of the result let go each time.
    Vector<String> texts = new Vector<String>();
    texts.add("alpha");
    texts.add("be" + "ta");
    String t = "x";
    for (int i = 0; i < texts.size(); i++) t = t + texts.get(i);
    show("texts", t);
    Map<String, String> names = new Map<String, String>();
    names.put("b", "bee");
    names.put("a", "ay");
    Map.Iterator<String, String> ni = names.iterator();
    String ns = "";
    while (ni.hasNext()) {
        ns = ns + ni.getKey() + "=" + ni.getValue() + " ";
        ni.next();
    }
    show("text map", ns);

    // A static member, and members through `this`.
    Holder.shared.add("one");
    Holder.shared.add("two");
    show("static", "" + Holder.shared.size() + " " + Holder.shared.pollHead() + " " + Holder.shared.size());
    Holder h = new Holder(42);
    show("members", h.fill(4));
    show("member walk", "" + h.sum());
    show("raise in a method", h.failAndGoOn());

    // Raised here: each message, and the collection as it was.
    List<int> empty = new List<int>();
    try {
        empty.pollHead();
    } catch (IllegalArgumentException e) {
        show("poll of an empty list", e.getMessage() + " size " + empty.size());
    }
    List.Iterator<int> end = ints.iterator();
    while (end.hasNext()) end.next();
    try {
        end.next();
    } catch (IllegalArgumentException e) {
        show("next at the end", e.getMessage() + " " + end.hasNext());
    }
    Map<int, int> m = new Map<int, int>();
    m.put(1, 10);
    try {
        m.get(2);
    } catch (IllegalArgumentException e) {
        show("missing key", e.getMessage() + " " + m.get(1));
    }
    List<int> other = made(2);
    List.Iterator<int> foreign = other.iterator();
    try {
        ints.remove(foreign);
    } catch (InvalidIteratorException e) {
        show("iterator of another list", "invalid " + ints.size());
    }

    // Program code run from inside the native: the key operators, and one
    // that throws through the native into this catch.
    Map<Key, String> keyed = new Map<Key, String>();
    for (int i = 0; i < 6; i++) keyed.put(new Key(i * 3 % 7), "k" + i);
    show("object keys", keyed.get(new Key(6)) + " " + keyed.containsKey(new Key(2)) + " " + keyed.size() + " asked " + (Key.asked > 0));
    try {
        keyed.put(new Key(-1), "never");
    } catch (IllegalArgumentException e) {
        show("operator throws", e.getMessage() + " size " + keyed.size());
    }
    return 0;
}
