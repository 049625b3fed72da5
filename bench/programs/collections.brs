// Appending 10^6 ints to a collection and walking them back, one collection
// per run, named by the first argument: a List walked with its iterator, a
// Vector read by position, or a Map filled under scattered int keys and
// read back by key.  Prints the sum of the elements.
int main(String[] args) {
    String kind = "";
    if (args.length > 1) kind = args[1];
    int n = 1000000;
    long sum = 0;
    if (kind.equals("list")) {
        List<int> l = new List<int>();
        for (int i = 0; i < n; i++) l.add(i);
        List.Iterator<int> it = l.iterator();
        while (it.hasNext()) sum += it.next();
    } else if (kind.equals("vector")) {
        Vector<int> v = new Vector<int>();
        for (int i = 0; i < n; i++) v.add(i);
        int size = v.size();
        for (int i = 0; i < size; i++) sum += v.get(i);
    } else if (kind.equals("map")) {
        // 7919 is prime to n: every key in 0 .. n-1 once, out of order.
        Map<int, int> m = new Map<int, int>();
        for (int i = 0; i < n; i++) m.put((i * 7919) % n, i);
        for (int i = 0; i < n; i++) sum += m.get((i * 7919) % n);
    }
    _system_.consoleWrite("" + sum + "\n");
    if (sum == 499999500000) return 0;
    return 1;
}
