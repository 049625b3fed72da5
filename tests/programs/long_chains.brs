// Chains of a million objects, each holding the next one: a linked list,
// nested arrays and closures that capture the one made before.  Each is
// dropped when its last holder goes, one is collected as a cycle, and one
// is still held when the program ends and the runtime is torn down.
class Node {
    Node next;
};

interface Link {
    Link previous();
};

Node kept;

Link wrap(Link before) {
    Link held = before;
    return new Link() {
        Link previous() { return held; }
    };
}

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

void collectCycle(int n) {
    Node head = makeList(n);
    Node last = head;
    while (last.next != nilptr) {
        last = last.next;
    }
    last.next = head;
}

void dropArrays(int n) {
    Object[] outer = nilptr;
    for (int i = 0; i < n; i++) {
        Object[] a = new Object[1];
        a[0] = outer;
        outer = a;
    }
}

void dropClosures(int n) {
    Link l = nilptr;
    for (int i = 0; i < n; i++) {
        l = wrap(l);
    }
}

int main(String[] args) {
    dropList(1000000);
    _system_.consoleWrite("list dropped\n");
    collectCycle(1000000);
    _system_.gc();
    _system_.consoleWrite("cycle collected\n");
    dropArrays(1000000);
    _system_.consoleWrite("arrays dropped\n");
    dropClosures(1000000);
    _system_.consoleWrite("closures dropped\n");
    kept = makeList(1000000);
    _system_.consoleWrite("list kept to the end\n");
    return 0;
}
