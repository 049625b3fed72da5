// Classes declared inside classes: each object of the enclosing class binds
// the nested class to itself, so an inner object reads and writes the fields
// and calls the methods of the object it was made through; a static nested
// class stands alone; nesting goes more than one level deep; templates nest
// in classes and classes in templates; nested and anonymous classes
// implement interfaces.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

interface Visitor {
    int visit(int v);
};

class Account {
    int balance;
    int moves = 0;
    class Entry {
        int amount;
        void apply() {
            balance += amount;
            moves++;
        }
        int owner() { return total(); }
    };
    static class Limit {
        int most;
        Limit(int most) { this.most = most; }
        bool allows(int amount) { return amount <= most; }
    };
    Account(int opening) { balance = opening; }
    int total() { return balance * 10 + moves; }
    Entry post(int amount) {
        Entry e = new Entry();
        e.amount = amount;
        e.apply();
        return e;
    }
};

class Chain {
    int bias = 100;
    class Node<T> {
        T value;
        Node<T> next;
        Node(T v) { value = v; }
    };
    class Adder : Visitor {
        int visit(int v) { return v + bias; }
    };
    static class Registry {
        static int count = 0;
        static void add() { count++; }
    };
    Node<int> head;
    void add(int v) {
        Node<int> n = new Node<int>(v);
        n.next = head;
        head = n;
    }
    int sum() {
        int total = 0;
        Node<int> p = head;
        while (p != nilptr) {
            total += p.value;
            p = p.next;
        }
        return total;
    }
    int through(Visitor v, int x) { return v.visit(x); }
    Adder makeAdder() { return new Adder(); }
    Visitor shifter(int k) {
        return new Visitor() {
            int visit(int v) { return v + k + bias; }
        };
    }
};

class Box<T> {
    T item;
    class Peek {
        T get() { return item; }
    };
    Peek peek() { return new Peek(); }
};

class Gauge {
    int v = 1;
    static int s = 5;
    class Needle {
        int w = 2;
        int theirs() { return Gauge.this.v; }
        int stat() { return s; }
        void bump() {
            Gauge.this.v += 10;
            s++;
        }
        int split(int d) { return w / d; }
    };
    Needle make() { return new Needle(); }
};

class Tree {
    int size = 0;
    class Branch {
        int leaves = 0;
        class Leaf {
            int grow() {
                leaves++;
                size++;
                return leaves * 100 + size;
            }
        };
        Leaf sprout() { return new Leaf(); }
    };
    Branch fork() { return new Branch(); }
};

int main(String[] args) {
    Account a = new Account(5);
    Account b = new Account(100);
    Account.Entry first = a.post(3);
    b.post(-40);
    check("inner object changes its own enclosing object", a.balance == 8 && a.moves == 1);
    check("another enclosing object is left alone", b.balance == 60 && b.moves == 1);
    first.apply();
    check("an inner object stays bound after it is returned", a.balance == 11 && a.moves == 2);
    check("inner method calls an outer method", first.owner() == 112);
    Account.Limit limit = new Account.Limit(50);
    check("static nested class", limit.allows(50) && !limit.allows(51));

    Tree t = new Tree();
    Tree.Branch left = t.fork();
    Tree.Branch right = t.fork();
    Tree.Branch.Leaf l1 = left.sprout();
    Tree.Branch.Leaf l2 = right.sprout();
    l1.grow();
    int seen = l2.grow();
    check("two levels out reach the same outermost object", t.size == 2);
    check("one level out reaches its own branch", seen == 102 && left.leaves == 1 && right.leaves == 1);

    Chain chain = new Chain();
    for (int i = 0; i < 10; i++) chain.add(i * i);
    check("template nested in a class", chain.sum() == 285);
    chain.bias = 7;
    check("nested class implementing an interface", chain.through(chain.makeAdder(), 5) == 12);
    Chain.Registry.add();
    Chain.Registry.add();
    check("static nested class with static members", Chain.Registry.count == 2);
    Box<int> bi = new Box<int>();
    bi.item = 7;
    Box<String> bs = new Box<String>();
    bs.item = "x";
    check("class nested in template instances", bi.peek().get() == 7 && bs.peek().get() == "x");
    Visitor anon = new Visitor() {
        int visit(int v) { return v * 3; }
    };
    check("anonymous class implementing an interface", anon.visit(4) == 12);
    Visitor shift = chain.shifter(5);
    check("anonymous class in a method captures a parameter and the object", shift.visit(1) == 13);
    chain.bias = 20;
    check("and sees later changes of the object", shift.visit(1) == 26);
    Gauge g = new Gauge();
    Gauge.Needle needle = g.make();
    check("qualified this and an outer static", needle.theirs() == 1 && needle.stat() == 5);
    needle.bump();
    check("outer field and static changed through them", g.v == 11 && Gauge.s == 6 && needle.theirs() == 11);
    bool caught = false;
    try {
        needle.split(0);
    } catch (DivByZeroException e) {
        caught = true;
    }
    check("exception out of a nested class method", caught);
    return a.balance;
}
