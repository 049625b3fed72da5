// Maps walked, searched and changed: ascending walks (texts shorter first),
// replacement of an equal key, missing keys, bound searches, iterators at
// the end, removal by key and through an iterator (which leaves that
// iterator invalid while others keep working), setValue and clear.
void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite("ok " + what + "\n");
    } else {
        _system_.consoleWrite("WRONG " + what + "\n");
    }
}

String showInts(Map<int, String> m) {
    String out = "[";
    Map.Iterator<int, String> it = m.iterator();
    bool first = true;
    while (it.hasNext()) {
        if (!first) out = out + " ";
        out = out + it.getKey() + "=" + it.getValue();
        first = false;
        it.next();
    }
    return out + "]";
}

String showTexts(Map<String, int> m) {
    String out = "[";
    Map.Iterator<String, int> it = m.iterator();
    bool first = true;
    while (it.hasNext()) {
        if (!first) out = out + " ";
        out = out + it.getKey() + "=" + it.getValue();
        first = false;
        it.next();
    }
    return out + "]";
}

// "i" when the call raises InvalidIteratorException, "-" when it does not.
String invalid(Map.Iterator<int, String> it, int which) {
    try {
        if (which == 0) it.hasNext();
        else if (which == 1) it.next();
        else if (which == 2) it.hasPrevious();
        else if (which == 3) it.getKey();
        else if (which == 4) it.getValue();
        else it.setValue("x");
        return "-";
    } catch (InvalidIteratorException e) {
        return "i";
    }
}

int main(String[] args) {
    // An empty map.
    Map<int, String> m = new Map<int, String>();
    Map.Iterator<int, String> empty = m.iterator();
    check("a new map is empty", m.size() == 0 && !empty.hasNext() && !empty.hasPrevious());
    try {
        empty.next();
        check("next on an empty map raises", false);
    } catch (IllegalArgumentException e) {
        check("next on an empty map raises: " + e.getMessage(), e.getMessage().equals("iterator already at end"));
    }
    check("getKey at the end raises", invalid(empty, 3).equals("i"));

    // Walked in ascending key order whatever the order of insertion.
    m.put(30, "c");
    m.put(10, "a");
    m.put(20, "b");
    m.put(-5, "neg");
    check("walk " + showInts(m), showInts(m).equals("[-5=neg 10=a 20=b 30=c]") && m.size() == 4);

    // An equal key replaces the entry's value; the size stays.
    m.put(20, "B");
    check("replace " + showInts(m), showInts(m).equals("[-5=neg 10=a 20=B 30=c]") && m.size() == 4);

    // Lookups.
    check("get 10 = " + m.get(10), m.get(10).equals("a"));
    try {
        m.get(11);
        check("get of a missing key raises", false);
    } catch (IllegalArgumentException e) {
        check("get of a missing key raises: " + e.getMessage(), e.getMessage().equals("not found key"));
    }
    check("containsKey", m.containsKey(30) && !m.containsKey(31));
    check("find of a missing key gives nil", m.find(11) == nilptr);
    Map.Iterator<int, String> at20 = m.find(20);
    check("find 20 stands on it", at20 != nilptr && at20.getKey() == 20 && at20.getValue().equals("B"));

    // Bound searches over -5, 10, 20, 30.
    String bounds = m.findAsc(20, false) + m.findAsc(21, false) + m.findAsc(20, true) + m.findAsc(-100, false) +
                    " " + m.findDesc(20, true) + m.findDesc(20, false) + m.findDesc(29, false) + m.findDesc(100, true);
    check("bound searches " + bounds, bounds.equals("Bccneg aBBc"));
    check("nothing above 30", m.findAsc(30, true) == nilptr && m.findAsc(31, false) == nilptr);
    check("nothing below -5", m.findDesc(-5, true) == nilptr && m.findDesc(-6, false) == nilptr);

    // hasPrevious: false on the smallest key only.
    Map.Iterator<int, String> walk = m.iterator();
    String table = "";
    while (walk.hasNext()) {
        table = table + (walk.hasPrevious() ? "t" : "f");
        walk.next();
    }
    check("hasPrevious at each entry " + table + ", false at the end", table.equals("fttt") && !walk.hasPrevious());
    try {
        walk.next();
        check("next at the end raises", false);
    } catch (IllegalArgumentException e) {
        check("next at the end raises: " + e.getMessage(), e.getMessage().equals("iterator already at end"));
    }
    try {
        walk.setValue("z");
        check("setValue at the end raises", false);
    } catch (IllegalArgumentException e) {
        check("setValue at the end raises: " + e.getMessage(), e.getMessage().equals("invalid iterator"));
    }

    // setValue through an iterator.
    at20.setValue("bee");
    check("setValue " + showInts(m), m.get(20).equals("bee"));

    // Removal through an iterator: it goes invalid, another one stays.
    Map.Iterator<int, String> on10 = m.find(10);
    Map.Iterator<int, String> on30 = m.find(30);
    m.remove(on10);
    check("remove through an iterator " + showInts(m), showInts(m).equals("[-5=neg 20=bee 30=c]") && m.size() == 3);
    String outcomes = "";
    for (int i = 0; i < 6; i++) outcomes = outcomes + invalid(on10, i);
    check("the removed entry's iterator raises " + outcomes, outcomes.equals("iiiiii"));
    check("another iterator stays valid", on30.getKey() == 30 && on30.hasPrevious() && on30.hasNext());
    try {
        m.remove(on10);
        check("removing again raises", false);
    } catch (InvalidIteratorException e) {
        check("removing again raises", m.size() == 3);
    }
    try {
        m.remove(walk);
        check("removing at the end raises", false);
    } catch (InvalidIteratorException e) {
        check("removing at the end raises", m.size() == 3);
    }
    Map<int, String> other = new Map<int, String>();
    other.put(30, "c");
    try {
        m.remove(other.find(30));
        check("another map's iterator raises", false);
    } catch (InvalidIteratorException e) {
        check("another map's iterator raises", m.size() == 3 && other.size() == 1);
    }
    try {
        Map.Iterator<int, String> none = nilptr;
        m.remove(none);
        check("a nil iterator raises", false);
    } catch (IllegalArgumentException e) {
        check("a nil iterator raises: " + e.getMessage(), e.getMessage().equals("args is nilptr"));
    }

    // Removal by key: a missing key changes nothing.
    m.remove(-5);
    m.remove(12345);
    check("remove by key " + showInts(m), showInts(m).equals("[20=bee 30=c]"));

    // clear: iterators on entries go invalid, one at the end stays there.
    Map.Iterator<int, String> before = m.iterator();
    m.clear();
    check("clear empties the map", m.size() == 0 && showInts(m).equals("[]"));
    check("an iterator on an entry raises", invalid(before, 0).equals("i"));
    check("an iterator at the end stays there", !walk.hasNext());

    // Texts order by length first, then by bytes.
    Map<String, int> words = new Map<String, int>();
    words.put("ab", 3);
    words.put("c", 2);
    words.put("aa", 4);
    words.put("b", 1);
    words.put("", 0);
    check("texts " + showTexts(words), showTexts(words).equals("[=0 b=1 c=2 aa=4 ab=3]"));
    return 0;
}
