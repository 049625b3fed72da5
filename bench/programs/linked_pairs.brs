// 2*10^6 pairs of objects that point at each other, each pair dropped
// before the next is made (a cycle the collector has to find).
class Node {
    Node other;
    int value;
    Node(int v) { value = v; }
};

int main(String[] args) {
    long sum = 0;
    for (int i = 0; i < 2000000; i++) {
        Node a = new Node(i);
        Node b = new Node(1);
        a.other = b;
        b.other = a;
        sum += a.other.other.value + b.value;
    }
    _system_.consoleWrite("" + sum + "\n");
    return sum == 2000001000000L ? 0 : 1;
}
