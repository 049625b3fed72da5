// Lists walked and changed through iterators: insertion before an iterator
// and at the end, removal through an iterator (which leaves that iterator
// and every other one on the element invalid), set, clear, polling, the
// hasPrevious table, and an element whose finalizer adds to its own list
// while the list is removing it.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite("ok " + what + "\n");
    } else {
        _system_.consoleWrite("WRONG " + what + "\n");
    }
}

// "i" when the call raises InvalidIteratorException, "-" when it does not.
// It names List.Iterator<int> before anything names List<int>: the list's
// iterator() must answer this same class.
String invalid(List.Iterator<int> it, int which) {
    try {
        if (which == 0) it.hasNext();
        else if (which == 1) it.next();
        else if (which == 2) it.hasPrevious();
        else if (which == 3) it.set(5);
        else it.get();
        return "-";
    } catch (InvalidIteratorException e) {
        return "i";
    }
}

String show(List<int> l) {
    String out = "[";
    List.Iterator<int> it = l.iterator();
    bool first = true;
    while (it.hasNext()) {
        if (!first) out = out + " ";
        out = out + it.next();
        first = false;
    }
    return out + "]";
}

class Tracked {
    List<Tracked> home;
    String name;
    Tracked(List<Tracked> l, String n) { home = l; name = n; }
    void finalize() {
        // Runs while its list is removing it: the list must take the add.
        if (home != nilptr) home.add(new Tracked(nilptr, name + " again"));
    }
};

void addTracked(List<Tracked> l, String name) {
    l.add(new Tracked(l, name));
}

int main(String[] args) {
    List<int> l = new List<int>();
    check("a new list is empty", l.size() == 0 && !l.iterator().hasNext() && !l.iterator().hasPrevious());
    l.add(1);
    l.add(2);
    l.add(3);
    check("walk " + show(l), show(l).equals("[1 2 3]") && l.size() == 3);

    // The hasPrevious table: false at the first element, true after it.
    List.Iterator<int> it = l.iterator();
    String table = "";
    while (true) {
        table = table + (it.hasPrevious() ? "t" : "f");
        if (!it.hasNext()) break;
        it.next();
    }
    check("hasPrevious at each position " + table, table.equals("fttt"));
    try {
        it.next();
        check("next at the end raises", false);
    } catch (IllegalArgumentException e) {
        check("next at the end raises: " + e.getMessage(), e.getMessage().equals("iterator already at end"));
    }

    // Insert before an iterator (it stays), and at the end (appends).
    List.Iterator<int> head = l.iterator();
    l.insert(head, 0);
    check("insert before the head " + show(l), show(l).equals("[0 1 2 3]") && head.get() == 1);
    l.insert(it, 4);
    check("insert at the end " + show(l), show(l).equals("[0 1 2 3 4]") && !it.hasNext());

    // set through an iterator.
    head.set(10);
    check("set " + show(l), show(l).equals("[0 10 2 3 4]"));

    // Remove through an iterator: it and a second one on the element go invalid.
    List.Iterator<int> a = l.iterator();
    a.next();
    List.Iterator<int> b = l.iterator();
    b.next();
    l.remove(a);
    check("remove through an iterator " + show(l), show(l).equals("[0 2 3 4]") && l.size() == 4);
    String outcomes = "";
    for (int i = 0; i < 5; i++) outcomes = outcomes + invalid(a, i) + invalid(b, i);
    check("both iterators on the removed element raise " + outcomes, outcomes.equals("iiiiiiiiii"));
    try {
        l.remove(b);
        check("removing again raises", false);
    } catch (InvalidIteratorException e) {
        check("removing again raises", show(l).equals("[0 2 3 4]"));
    }
    try {
        l.remove(it);
        check("removing at the end raises", false);
    } catch (InvalidIteratorException e) {
        check("removing at the end raises", l.size() == 4);
    }
    try {
        List.Iterator<int> none = nilptr;
        l.remove(none);
        check("a nil iterator raises", false);
    } catch (IllegalArgumentException e) {
        check("a nil iterator raises: " + e.getMessage(), e.getMessage().equals("args is nilptr"));
    }

    // clear: an iterator at the end stays valid, one on an element does not.
    List.Iterator<int> onElement = l.iterator();
    l.clear();
    check("clear empties the list", l.size() == 0 && show(l).equals("[]"));
    check("an iterator at the end stays valid", !it.hasNext());
    check("an iterator on an element raises", invalid(onElement, 0).equals("i"));

    // Polling.
    try {
        l.pollHead();
        check("polling an empty list raises", false);
    } catch (IllegalArgumentException e) {
        check("polling an empty list raises: " + e.getMessage(), e.getMessage().equals("list size = 0"));
    }
    l.add(7);
    l.add(8);
    l.add(9);
    int last = l.pollLast();
    int first = l.pollHead();
    check("poll both ends " + first + " " + last + " " + show(l), first == 7 && last == 9 && show(l).equals("[8]"));

    // Texts are kept as copies.
    List<String> words = new List<String>();
    words.add("alpha");
    words.add("beta");
    List.Iterator<String> w = words.iterator();
    w.next();
    w.set("gamma");
    String one = words.pollHead();
    String two = words.pollHead();
    check("texts " + one + " " + two, one.equals("alpha") && two.equals("gamma") && words.size() == 0);

    // An element whose finalizer adds to the list it is being removed from:
    // the removal lets go of the element only after it has let go of the list.
    List<Tracked> tracked = new List<Tracked>();
    addTracked(tracked, "first");
    List.Iterator<Tracked> t = tracked.iterator();
    tracked.remove(t);
    check("a finalizer added during removal, size " + tracked.size(), tracked.size() == 1);
    check("the element it added: " + tracked.pollHead().name, tracked.size() == 0);
    return 0;
}
