// Inner classes, nested templates and static members.
class Outer {
    static int instances = 0;
    class Node<T> {
        T value;
        Node<T> next;
        Node(T v) { value = v; }
    };
    class Iterator : <Iterable<int>> {
        Node<int> current;
        bool hasNext() { return current != null; }
        int next() {
            int v = current.value;
            current = current.next;
            return v;
        }
    };
    Node<int> head;
    Outer() { instances++; }
    void add(int v) {
        Node<int> n = new Node<int>(v);
        n.next = head;
        head = n;
    }
    int sum() {
        int total = 0;
        Iterator it = new Iterator();
        it.current = head;
        while (it.hasNext()) total += it.next();
        return total;
    }
};

int main() {
    Outer o = new Outer();
    for (int i = 0; i < 10; i++) o.add(i * i);
    print("sum = " + o.sum());
    return Outer.instances - 1;
}
