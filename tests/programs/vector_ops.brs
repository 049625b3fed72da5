// Vectors: insertion, reading and removal at both ends and in the middle,
// every position outside the range with its message, a negative
// preallocation, clearing, and object elements.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite("ok " + what + "\n");
    } else {
        _system_.consoleWrite("WRONG " + what + "\n");
    }
}

String show(Vector<String> v) {
    String out = "[";
    for (int i = 0; i < v.size(); i++) {
        if (i > 0) out = out + " ";
        out = out + v.get(i);
    }
    return out + "]";
}

// The message a call at the position raises, or "none".
String refusal(Vector<String> v, int which, int position) {
    try {
        if (which == 0) v.insert(position, "x");
        else if (which == 1) v.get(position);
        else v.remove(position);
        return "none";
    } catch (IllegalArgumentException e) {
        return e.getMessage();
    }
}

class Point {
    int x;
    Point(int x) { this.x = x; }
};

int main(String[] args) {
    Vector<String> v = new Vector<String>();
    check("a new vector is empty", v.size() == 0);
    v.add("b");
    v.add("c");
    v.insert(0, "a");
    v.insert(v.size(), "d");
    v.insert(2, "bc");
    check("insert at both ends and inside " + show(v), show(v).equals("[a b bc c d]"));
    check("get at both ends " + v.get(0) + v.get(v.size() - 1), v.get(0).equals("a") && v.get(4).equals("d"));

    // Positions outside the range: every message, nothing changed.
    int n = v.size();
    String[] names = new String[3];
    names[0] = "insert";
    names[1] = "get";
    names[2] = "remove";
    int[] bad = new int[4];
    bad[0] = -1;
    bad[1] = n + 1;
    bad[2] = n;
    bad[3] = -2147483648;
    for (int which = 0; which < 3; which++) {
        for (int i = 0; i < 4; i++) {
            // insert accepts the count itself
            if (which == 0 && bad[i] == n) continue;
            String message = refusal(v, which, bad[i]);
            check(names[which] + "(" + bad[i] + "): " + message, message.equals(names[which] + " position out of size"));
        }
    }
    check("nothing changed " + show(v), show(v).equals("[a b bc c d]"));

    v.remove(0);
    v.remove(v.size() - 1);
    v.remove(1);
    check("remove at both ends and inside " + show(v), show(v).equals("[b c]") && v.size() == 2);

    v.clear();
    check("clear", v.size() == 0 && refusal(v, 1, 0).equals("get position out of size"));
    v.add("again");
    check("add after clear " + show(v), show(v).equals("[again]"));

    try {
        Vector<int> negative = new Vector<int>(-1);
        check("a negative preallocation raises", false);
    } catch (IllegalArgumentException e) {
        check("a negative preallocation raises: " + e.getMessage(), e.getMessage().equals("prealloc size < 0"));
    }
    Vector<int> sized = new Vector<int>(10);
    check("a preallocated vector is empty", sized.size() == 0);
    for (int i = 0; i < 20; i++) sized.add(i * i);
    check("ints " + sized.get(0) + " " + sized.get(19), sized.size() == 20 && sized.get(19) == 361);

    Vector<Point> points = new Vector<Point>();
    for (int i = 0; i < 5; i++) points.add(new Point(i));
    points.remove(2);
    int sum = 0;
    for (int i = 0; i < points.size(); i++) sum += points.get(i).x;
    check("objects " + sum, sum == 8);
    return 0;
}
