// A binary min-heap of ints kept in a growable array member: a million
// pseudo-random pushes, pops mixed in, then everything popped in order.
class IntHeap {
    int[] items;
    int size;

    IntHeap() { items = new int[16]; size = 0; }

    void push(int v) {
        if (size == items.length) {
            int[] bigger = new int[size * 2];
            for (int i = 0; i < size; i++) bigger[i] = items[i];
            items = bigger;
        }
        int i = size++;
        while (i > 0) {
            int parent = (i - 1) / 2;
            if (items[parent] <= v) break;
            items[i] = items[parent];
            i = parent;
        }
        items[i] = v;
    }

    int pop() {
        int top = items[0];
        int last = items[--size];
        int i = 0;
        int half = size / 2;
        while (i < half) {
            int child = 2 * i + 1;
            if (child + 1 < size && items[child + 1] < items[child]) child++;
            if (last <= items[child]) break;
            items[i] = items[child];
            i = child;
        }
        items[i] = last;
        return top;
    }

    bool isEmpty() { return size == 0; }
};

int main(String[] args) {
    IntHeap heap = new IntHeap();
    int seed = 12345;
    long popped = 0;
    for (int i = 0; i < 450000; i++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        heap.push(seed >> 4);
        if (i % 3 == 2) popped += heap.pop() % 1000;
    }
    _system_.consoleWrite("size " + heap.size + " popped " + popped + "\n");
    long sum = 0;
    int previous = -1;
    int disorder = 0;
    int count = 0;
    while (!heap.isEmpty()) {
        int v = heap.pop();
        if (v < previous) disorder++;
        previous = v;
        sum = (sum * 7 + v) % 1000000007;
        count++;
    }
    _system_.consoleWrite("count " + count + " checksum " + sum + " disorder " + disorder + " last " + previous + "\n");
    return 0;
}
