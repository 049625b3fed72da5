// A generic class named inside its own base while that base is being made:
// as the base's type argument (a class ordered against its own kind) and
// as the type of a field of the base.  Each names the one instance.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

class Ordered<T> {
    int rank;
    bool before(T other) { return rank < other.rank; }
};

class Node<T> : Ordered<Node<T>> {
    T value;
    Node(T v, int r) { value = v; rank = r; }
};

class Link<T> {
    Chain<T> next;
    int kept = 4;
};

class Chain<T> : Link<T> {
    T value;
    Chain(T v) { value = v; }
};

int main(String[] args) {
    Node<int> a = new Node<int>(1, 3);
    Node<int> b = new Node<int>(2, 4);
    check("ordered against its own kind", a.before(b) && !b.before(a));
    Node<String> s = new Node<String>("s", 1);
    check("another argument", s.before(new Node<String>("t", 2)) && s.value == "s");
    Chain<int> first = new Chain<int>(10);
    first.next = new Chain<int>(20);
    first.next.next = first;
    check("a field of the base holds the derived instance", first.next.value == 20 && first.next.next.value == 10);
    check("the base's initialiser", first.kept == 4 && first.next.kept == 4);
    Link<int> up = first;
    check("seen through the base", up.next.value == 20);
    return 0;
}
