// Maps whose keys are objects of a program class: the map orders and finds
// them by the class's own ">", "<" and "==" methods.  An operator that
// throws ends the map operation, which changes nothing, and the exception
// reaches the caller; an operator that calls back into the map it is
// comparing for is refused instead of waiting for the map forever.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite("ok " + what + "\n");
    } else {
        _system_.consoleWrite("WRONG " + what + "\n");
    }
}

// Ordered by x, then by y; every comparison is counted.
class Point {
    static int compared = 0;
    int x;
    int y;
    Point(int a, int b) { x = a; y = b; }
    bool operator > (Point o) { compared++; return x > o.x || x == o.x && y > o.y; }
    bool operator < (Point o) { compared++; return x < o.x || x == o.x && y < o.y; }
    bool operator == (Point o) { compared++; return x == o.x && y == o.y; }
    bool operator != (Point o) { compared++; return x != o.x || y != o.y; }
    String text() { return "(" + x + "," + y + ")"; }
};

// Throws when it meets the value 13.
class Touchy {
    int v;
    Touchy(int n) { v = n; }
    bool operator > (Touchy o) { return v > o.v; }
    bool operator < (Touchy o) { return v < o.v; }
    bool operator == (Touchy o) {
        if (v == 13 || o.v == 13) throw new IllegalArgumentException("unlucky " + v + " " + o.v);
        return v == o.v;
    }
    bool operator != (Touchy o) { return v != o.v; }
};

// Its "==" asks the map it is kept in for its size.
class Nosy {
    static Map<Nosy, int> home = nilptr;
    int v;
    Nosy(int n) { v = n; }
    bool operator > (Nosy o) { return v > o.v; }
    bool operator < (Nosy o) { return v < o.v; }
    bool operator == (Nosy o) {
        if (home != nilptr && v == 99) return home.size() >= 0 && home.containsKey(o);
        return v == o.v;
    }
    bool operator != (Nosy o) { return v != o.v; }
};

String show(Map<Point, String> m) {
    String out = "";
    Map.Iterator<Point, String> it = m.iterator();
    while (it.hasNext()) {
        out = out + it.getKey().text() + it.getValue();
        it.next();
    }
    return out;
}

int main(String[] args) {
    Map<Point, String> m = new Map<Point, String>();
    m.put(new Point(2, 1), "c");
    m.put(new Point(1, 5), "b");
    m.put(new Point(1, 2), "a");
    m.put(new Point(3, 0), "d");
    check("walk " + show(m), show(m).equals("(1,2)a(1,5)b(2,1)c(3,0)d") && m.size() == 4);
    check("the key class's operators were called", Point.compared > 0);

    // An equal key replaces both the stored key object and the value.
    Point again = new Point(2, 1);
    m.put(again, "C");
    Map.Iterator<Point, String> found = m.find(new Point(2, 1));
    check("replace " + show(m), m.size() == 4 && found.getKey() == again && found.getValue().equals("C"));
    check("lookups", m.get(new Point(1, 5)).equals("b") && m.containsKey(new Point(3, 0)) &&
                         !m.containsKey(new Point(3, 1)) && m.find(new Point(9, 9)) == nilptr);
    check("bounds " + m.findAsc(new Point(1, 3), false) + m.findDesc(new Point(2, 1), true),
          m.findAsc(new Point(1, 3), false).equals("b") && m.findDesc(new Point(2, 1), true).equals("b"));
    m.remove(new Point(1, 2));
    check("remove by key " + show(m), show(m).equals("(1,5)b(2,1)C(3,0)d"));

    // A throwing operator: the exception reaches the caller, the map is unchanged.
    Map<Touchy, int> t = new Map<Touchy, int>();
    t.put(new Touchy(1), 1);
    t.put(new Touchy(2), 2);
    try {
        t.put(new Touchy(13), 13);
        check("a throwing operator reaches the caller", false);
    } catch (IllegalArgumentException e) {
        check("a throwing operator reaches the caller: " + e.getMessage(), e.getMessage().startWith("unlucky 13"));
    }
    check("and the map is unchanged", t.size() == 2 && t.get(new Touchy(2)) == 2);
    try {
        t.get(new Touchy(13));
        check("a throwing lookup reaches the caller", false);
    } catch (IllegalArgumentException e) {
        check("a throwing lookup reaches the caller", t.size() == 2);
    }
    t.put(new Touchy(3), 3);
    check("the map works on afterwards", t.size() == 3 && t.containsKey(new Touchy(3)));

    // An operator that uses its own map.
    Map<Nosy, int> n = new Map<Nosy, int>();
    Nosy.home = n;
    n.put(new Nosy(1), 1);
    try {
        n.put(new Nosy(99), 99);
        check("an operator using its own map raises", false);
    } catch (IllegalArgumentException e) {
        check("an operator using its own map raises: " + e.getMessage(),
              e.getMessage().equals("map is in use by a key operator"));
    }
    check("and the map is unchanged", n.size() == 1);
    Nosy.home = nilptr;
    n.put(new Nosy(99), 99);
    check("without the callback the key goes in", n.size() == 2);
    return 0;
}
