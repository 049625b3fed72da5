// Linked lists of a million nodes, each node holding the next one: one is
// dropped when the method that holds it returns, one closed into a cycle is
// left to the collector, and one is still held when the program ends and
// the runtime is torn down.  None of them may be followed node by node on
// the native stack.
class Node {
    Node next;
};

Node kept;

Node makeList(int n) {
    Node head = nilptr;
    for (int i = 0; i < n; i++) {
        Node x = new Node();
        x.next = head;
        head = x;
    }
    return head;
}

void dropList(int n) {
    Node head = makeList(n);
}

void leaveCycle(int n) {
    Node head = makeList(n);
    Node last = head;
    while (last.next != nilptr) {
        last = last.next;
    }
    last.next = head;
}

int main(String[] args) {
    dropList(1000000);
    _system_.consoleWrite("list dropped\n");
    leaveCycle(1000000);
    _system_.gc();
    _system_.consoleWrite("cycle collected\n");
    kept = makeList(1000000);
    _system_.consoleWrite("list kept to the end\n");
    return 0;
}
