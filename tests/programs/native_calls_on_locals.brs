// Built-in natives called on objects held in locals, parameters and the
// current object's members (a method call the loader decodes as one form),
// against the same calls made through another object's members and array
// elements (which run instruction by instruction): the results, the
// exceptions the natives raise and what a catch sees after them must be the
// same every way.  The last call raises
// an exception no try catches two calls deep: its report, stack included,
// is compared as it stands.
class Holder {
    Vector<int> list;
    Vector<int> vec;
    Holder(Vector<int> l, Vector<int> v) { list = l; vec = v; }
    int sum(int n) {
        int s = 0;
        for (int i = 0; i < n; i++) {
            try {
                s += list.get(i) + vec.get(i);
            } catch (Exception e) {
                s += 1000 + vec.size();
            }
        }
        return s;
    }
};

class Counter {
    int n;
    int bump() { n++; return n; }
};

int sumLocal(Vector<int> p, Vector<int> v, int n) {
    int s = 0;
    for (int i = 0; i < n; i++) {
        try {
            s += p.get(i) + v.get(i);
        } catch (Exception e) {
            s += 1000 + v.size();
        }
    }
    return s;
}

String failLocal(Vector<int> p, int at) {
    try {
        return "" + p.get(at);
    } catch (Exception e) {
        return "caught " + e.getMessage() + " size " + p.size();
    }
}

String failMember(Holder h, int at) {
    try {
        return "" + h.list.get(at);
    } catch (Exception e) {
        return "caught " + e.getMessage() + " size " + h.list.size();
    }
}

// Raised in a native, caught two program frames up.
int deep(Vector<int> p, int at) { return p.get(at) + 1; }
int middle(Vector<int> p, int at) { return deep(p, at) * 2; }

void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

void inner(Vector<int> p) {
    int v = p.get(p.size() + 2);
    _system_.consoleWrite("not reached " + v + "\n");
}

void outer(Vector<int> p) {
    inner(p);
}

int main(String[] args) {
    Vector<int> list = new Vector<int>();
    Vector<int> vec = new Vector<int>();
    for (int i = 0; i < 6; i++) {
        list.add(i * 3);
        vec.add(i + 1);
    }
    Holder h = new Holder(list, vec);
    Holder[] holders = new Holder[1];
    holders[0] = h;
    int a = sumLocal(list, vec, 9);
    int b = h.sum(9);
    int c = 0;
    for (int i = 0; i < 9; i++) {
        try {
            c += holders[0].list.get(i) + holders[0].vec.get(i);
        } catch (Exception e) {
            c += 1000 + holders[0].vec.size();
        }
    }
    _system_.consoleWrite("sums " + a + " " + b + " " + c + "\n");
    check("sums through locals, members and elements agree", a == b && b == c);
    int[] ats = {0, 5, 6, -1, 100};
    for (int k = 0; k < ats.length; k++) {
        String x = failLocal(list, ats[k]);
        String y = failMember(h, ats[k]);
        _system_.consoleWrite(x + "\n");
        check("at " + ats[k] + " the same both ways", x.equals(y));
    }
    int caught = 0;
    for (int k = 0; k < 10; k++) {
        try {
            caught += middle(list, k);
        } catch (Exception e) {
            caught += 100;
        }
    }
    _system_.consoleWrite("caught " + caught + "\n");
    check("raised two frames down, caught where expected", caught == 4 * 100 + 2 * (0 + 3 + 6 + 9 + 12 + 15 + 6));
    Counter counter = new Counter();
    int bumps = 0;
    for (int k = 0; k < 5; k++) bumps += counter.bump();
    check("a program method on a local", bumps == 15 && counter.n == 5);
    Vector<int> none = nilptr;
    String seen = "none";
    try {
        seen = "size " + none.size();
    } catch (Exception e) {
        seen = "null caught";
    }
    _system_.consoleWrite(seen + "\n");
    list.remove(0);
    check("the list after the calls", list.size() == 5 && list.get(0) == 3 && vec.size() == 6);
    outer(list);
    return 0;
}
