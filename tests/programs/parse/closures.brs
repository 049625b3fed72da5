// Anonymous classes as closures, and methods declared inside blocks.
interface Runnable {
    void run();
};

interface Comparator {
    int compare(Object a, Object b);
};

void sortAll(List<String> names) {
    names.sort(new Comparator() {
        int compare(Object a, Object b) {
            return a.length() - b.length();
        }
    });
    int counter = 0;
    Runnable r = new Runnable() {
        void run() { counter++; }
    };
    r.run();
    final int helper(int x) { return x * 2; }
    print(helper(counter));
    new Thread(new Runnable() { void run() { print("async"); } }).start();
}
