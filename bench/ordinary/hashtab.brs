// A hand-written hash table from int keys to int values: separate chains
// kept as index links in parallel arrays, freed entries reused through a
// free list.  Inserts, lookups and removals of pseudo-random keys.
class IntTable {
    int[] heads;
    int[] next;
    int[] keys;
    int[] values;
    int mask;
    int used = 0;
    int freeList = -1;
    int count = 0;

    IntTable(int bucketBits, int capacity) {
        heads = new int[1 << bucketBits];
        for (int i = 0; i < heads.length; i++) heads[i] = -1;
        mask = (1 << bucketBits) - 1;
        next = new int[capacity];
        keys = new int[capacity];
        values = new int[capacity];
    }

    int bucket(int key) {
        return ((key * 40503) ^ (key >> 13)) & mask;
    }

    int find(int key) {
        int e = heads[bucket(key)];
        while (e >= 0) {
            if (keys[e] == key) return e;
            e = next[e];
        }
        return -1;
    }

    void put(int key, int value) {
        int b = bucket(key);
        int e = heads[b];
        while (e >= 0) {
            if (keys[e] == key) {
                values[e] = value;
                return;
            }
            e = next[e];
        }
        if (freeList >= 0) {
            e = freeList;
            freeList = next[e];
        } else {
            e = used++;
        }
        keys[e] = key;
        values[e] = value;
        next[e] = heads[b];
        heads[b] = e;
        count++;
    }

    int get(int key, int missing) {
        int e = find(key);
        if (e < 0) return missing;
        return values[e];
    }

    bool remove(int key) {
        int b = bucket(key);
        int e = heads[b];
        int prev = -1;
        while (e >= 0) {
            if (keys[e] == key) {
                if (prev < 0) heads[b] = next[e];
                else next[prev] = next[e];
                next[e] = freeList;
                freeList = e;
                count--;
                return true;
            }
            prev = e;
            e = next[e];
        }
        return false;
    }
};

int main(String[] args) {
    IntTable table = new IntTable(16, 200000);
    int seed = 99;
    long hits = 0;
    long valueSum = 0;
    int removed = 0;
    for (int round = 0; round < 6; round++) {
        for (int i = 0; i < 60000; i++) {
            seed = (seed * 1103515245 + 12345) & 0x7fffffff;
            int key = seed % 250000;
            table.put(key, i + round);
        }
        for (int i = 0; i < 60000; i++) {
            seed = (seed * 1103515245 + 12345) & 0x7fffffff;
            int v = table.get(seed % 250000, -1);
            if (v >= 0) {
                hits++;
                valueSum += v;
            }
        }
        for (int i = 0; i < 40000; i++) {
            seed = (seed * 1103515245 + 12345) & 0x7fffffff;
            if (table.remove(seed % 250000)) removed++;
        }
        _system_.consoleWrite("round " + round + " count " + table.count + "\n");
    }
    _system_.consoleWrite("hits " + hits + " values " + valueSum + " removed " + removed + " used " + table.used + "\n");
    return 0;
}
