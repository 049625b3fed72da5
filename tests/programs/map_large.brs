// Large maps looked up while they grow past the size a key index is kept
// for and shrink again: int keys (scattered, then a third removed and put
// back with new values) and text keys, each checked against a plain array
// that holds what the map should answer, plus the walk order; and the
// element reads of String[] held in locals and members (texts, literals,
// the empty text, past the end).
class Words {
    String[] spelled;
    String[] literal = {"zero", "one", "", "three"};

    Words(int n) {
        spelled = new String[n];
        for (int i = 0; i < n; i++) spelled[i] = "w" + (i * 7919 % n);
        spelled[n - 1] = "";
    }

    String at(int i) { return spelled[i]; }
    String lit(int i) { return literal[i]; }
};

int main(String[] args) {
    int n = 150000;
    Map<int, int> m = new Map<int, int>();
    int[] want = new int[n];
    int bad = 0;
    for (int i = 0; i < n; i++) {
        int k = (i * 7919) % n;
        m.put(k, i);
        want[k] = i;
        // Looked up while it fills: indexed while small, the tree alone later.
        if (i % 1000 == 0 && m.get(k) != i) bad++;
    }
    for (int k = 0; k < n; k++) if (m.get(k) != want[k]) bad++;
    for (int k = 0; k < n; k += 3) m.remove(k);
    for (int k = 0; k < n; k++) if (m.containsKey(k) != (k % 3 != 0)) bad++;
    for (int k = 0; k < n; k += 3) { m.put(k, -k); want[k] = -k; }
    for (int k = 0; k < n; k += 2) { m.put(k, m.get(k) + 1); want[k]++; }
    for (int k = 0; k < n; k++) if (m.get(k) != want[k]) bad++;
    if (m.containsKey(n) || m.containsKey(-1)) bad++;
    long walk = 0;
    int last = -1, seen = 0;
    Map.Iterator<int, int> it = m.iterator();
    while (it.hasNext()) {
        if (it.getKey() <= last) bad++;
        last = it.getKey();
        walk = walk * 31 + it.getValue();
        seen++;
        it.next();
    }
    _system_.consoleWrite("ints " + m.size() + " seen " + seen + " walk " + walk + " bad " + bad + "\n");
    try {
        m.get(n + 5);
        _system_.consoleWrite("no raise\n");
    } catch (IllegalArgumentException e) {
        _system_.consoleWrite("missing key raises\n");
    }

    Words w = new Words(100000);
    Map<String, int> t = new Map<String, int>();
    for (int i = 0; i < 100000; i++) {
        String key = w.at(i);
        if (t.containsKey(key)) t.put(key, t.get(key) + 1);
        else t.put(key, key.length());
    }
    int tb = 0;
    for (int i = 0; i < 100000; i += 7) {
        String key = w.spelled[i];
        int v = t.get(key);
        if (v != key.length()) tb++;
        t.remove(key);
    }
    long tsum = 0;
    Map.Iterator<String, int> ti = t.iterator();
    while (ti.hasNext()) {
        tsum = tsum * 7 + ti.getValue() + ti.getKey().length();
        ti.next();
    }
    String[] local = w.spelled;
    String joined = "";
    for (int i = 0; i < 4; i++) joined = joined + "[" + w.lit(i) + "]" + local[i] + "," + w.lit(i).length();
    _system_.consoleWrite("texts " + t.size() + " sum " + tsum + " bad " + tb + " " + joined + " last [" + local[99999] + "]\n");
    try {
        String s = w.at(100000);
        _system_.consoleWrite("no raise " + s + "\n");
    } catch (IndexOutOfBoundsException e) {
        _system_.consoleWrite("past the end raises\n");
    }
    return 0;
}
