// Higher-order helpers (map, filter, fold, forEach) over int arrays and
// lists, driven by function objects that capture locals of the methods that
// make them, some of them counting their own calls.
interface IntFn {
    int apply(int v);
};

interface IntPred {
    bool test(int v);
};

interface Reducer {
    long step(long acc, int v);
};

int[] mapArray(int[] a, IntFn f) {
    int[] out = new int[a.length];
    for (int i = 0; i < a.length; i++) out[i] = f.apply(a[i]);
    return out;
}

List<int> filterArray(int[] a, IntPred p) {
    List<int> out = new List<int>();
    for (int i = 0; i < a.length; i++) {
        if (p.test(a[i])) out.add(a[i]);
    }
    return out;
}

long foldList(List<int> l, long start, Reducer r) {
    long acc = start;
    List.Iterator<int> it = l.iterator();
    while (it.hasNext()) acc = r.step(acc, it.next());
    return acc;
}

IntFn affine(int scale, int offset) {
    return new IntFn() {
        int apply(int v) { return (v * scale + offset) % 10007; }
    };
}

IntFn compose(IntFn f, IntFn g) {
    return new IntFn() {
        int apply(int v) { return g.apply(f.apply(v)); }
    };
}

int main(String[] args) {
    int n = 50000;
    int[] data = new int[n];
    for (int i = 0; i < n; i++) data[i] = (i * 7919) % 10007;

    int tested = 0;
    long grand = 0;
    for (int round = 0; round < 40; round++) {
        int threshold = 3000 + round * 100;
        IntPred above = new IntPred() {
            bool test(int v) {
                tested++;
                return v > threshold;
            }
        };
        IntFn step = compose(affine(3, round), affine(5, 1));
        int[] mapped = mapArray(data, step);
        List<int> kept = filterArray(mapped, above);
        long sum = foldList(kept, 0, new Reducer() {
            long step(long acc, int v) { return acc + v; }
        });
        int modulus = 1000003;
        long hash = foldList(kept, 17, new Reducer() {
            long step(long acc, int v) { return (acc * 31 + v) % modulus; }
        });
        grand += sum;
        if (round % 10 == 0) {
            _system_.consoleWrite("round " + round + " kept " + kept.size() + " sum " + sum + " hash " + hash + "\n");
        }
    }
    _system_.consoleWrite("tested " + tested + " grand " + grand + "\n");
    return 0;
}
