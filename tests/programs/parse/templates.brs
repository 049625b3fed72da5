// Template classes, generic types and type lists.
class Pair<K, V> {
    K key;
    V value;
    Pair(K k, V v) { key = k; value = v; }
    K getKey() { return key; }
    V getValue() { return value; }
};

class Stack<T> : Collection<T> {
    List<T> items = new List<T>();
    void push(T item) { items.add(item); }
    T pop() {
        T top = items.get(items.size() - 1);
        items.removeAt(items.size() - 1);
        return top;
    }
    bool empty() { return items.size() == 0; }
};

class Registry : <Map<String, Object>, Iterable<String>> {
    Map<String, List<Pair<String, int>>> table = new Map<String, List<Pair<String, int>>>();
};

int total(List<List<int>> rows) {
    int sum = 0;
    for (int i = 0; i < rows.size(); i++) {
        List<int> row = rows.get(i);
        for (int j = 0; j < row.size(); j++) sum += row.get(j);
    }
    return sum;
}
