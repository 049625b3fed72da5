// Collection natives called on a local, on a member of the current object
// and on another object's member, over every element kind: the same
// operations (add, get, size, insert, remove by position; iterator walks,
// get, set, insert and remove at its position, polls) and the exceptions
// the natives raise must give the same text every way.  Each kind prints
// its text once and whether the three ways agree.
class Item {
    int id;
    Item(int i) { id = i; }
};
String showInt(int x) { return "" + x; }
class HolderInt {
    Vector<int> vec;
    List<int> lst;
    List.Iterator<int> cur;
    String run(int a, int b, int c) {
        vec = new Vector<int>(); lst = new List<int>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showInt(vec.get(i));
        vec.remove(0);
        s = s + " | " + showInt(vec.get(0)) + " " + vec.size();
        try { s = s + showInt(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showInt(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showInt(cur.next());
        try { s = s + showInt(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showInt(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showInt(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showInt(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showInt(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showInt(cur.next());
        s = s + " poll " + showInt(lst.pollHead()) + " " + showInt(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showInt(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalInt(int a, int b, int c) {
        Vector<int> v = new Vector<int>(); List<int> l = new List<int>(); List.Iterator<int> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showInt(v.get(i));
        v.remove(0);
        s = s + " | " + showInt(v.get(0)) + " " + v.size();
        try { s = s + showInt(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showInt(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showInt(it.next());
        try { s = s + showInt(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showInt(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showInt(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showInt(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showInt(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showInt(it.next());
        s = s + " poll " + showInt(l.pollHead()) + " " + showInt(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showInt(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherInt(HolderInt h, int a, int b, int c) {
        h.vec = new Vector<int>(); h.lst = new List<int>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showInt(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showInt(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showInt(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showInt(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showInt(h.cur.next());
        try { s = s + showInt(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showInt(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showInt(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showInt(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showInt(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showInt(h.cur.next());
        s = s + " poll " + showInt(h.lst.pollHead()) + " " + showInt(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showInt(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showLong(long x) { return "" + x; }
class HolderLong {
    Vector<long> vec;
    List<long> lst;
    List.Iterator<long> cur;
    String run(long a, long b, long c) {
        vec = new Vector<long>(); lst = new List<long>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showLong(vec.get(i));
        vec.remove(0);
        s = s + " | " + showLong(vec.get(0)) + " " + vec.size();
        try { s = s + showLong(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showLong(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showLong(cur.next());
        try { s = s + showLong(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showLong(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showLong(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showLong(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showLong(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showLong(cur.next());
        s = s + " poll " + showLong(lst.pollHead()) + " " + showLong(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showLong(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalLong(long a, long b, long c) {
        Vector<long> v = new Vector<long>(); List<long> l = new List<long>(); List.Iterator<long> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showLong(v.get(i));
        v.remove(0);
        s = s + " | " + showLong(v.get(0)) + " " + v.size();
        try { s = s + showLong(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showLong(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showLong(it.next());
        try { s = s + showLong(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showLong(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showLong(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showLong(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showLong(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showLong(it.next());
        s = s + " poll " + showLong(l.pollHead()) + " " + showLong(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showLong(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherLong(HolderLong h, long a, long b, long c) {
        h.vec = new Vector<long>(); h.lst = new List<long>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showLong(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showLong(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showLong(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showLong(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showLong(h.cur.next());
        try { s = s + showLong(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showLong(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showLong(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showLong(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showLong(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showLong(h.cur.next());
        s = s + " poll " + showLong(h.lst.pollHead()) + " " + showLong(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showLong(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showDouble(double x) { return "" + x; }
class HolderDouble {
    Vector<double> vec;
    List<double> lst;
    List.Iterator<double> cur;
    String run(double a, double b, double c) {
        vec = new Vector<double>(); lst = new List<double>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showDouble(vec.get(i));
        vec.remove(0);
        s = s + " | " + showDouble(vec.get(0)) + " " + vec.size();
        try { s = s + showDouble(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showDouble(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showDouble(cur.next());
        try { s = s + showDouble(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showDouble(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showDouble(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showDouble(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showDouble(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showDouble(cur.next());
        s = s + " poll " + showDouble(lst.pollHead()) + " " + showDouble(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showDouble(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalDouble(double a, double b, double c) {
        Vector<double> v = new Vector<double>(); List<double> l = new List<double>(); List.Iterator<double> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showDouble(v.get(i));
        v.remove(0);
        s = s + " | " + showDouble(v.get(0)) + " " + v.size();
        try { s = s + showDouble(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showDouble(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showDouble(it.next());
        try { s = s + showDouble(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showDouble(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showDouble(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showDouble(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showDouble(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showDouble(it.next());
        s = s + " poll " + showDouble(l.pollHead()) + " " + showDouble(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showDouble(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherDouble(HolderDouble h, double a, double b, double c) {
        h.vec = new Vector<double>(); h.lst = new List<double>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showDouble(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showDouble(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showDouble(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showDouble(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showDouble(h.cur.next());
        try { s = s + showDouble(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showDouble(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showDouble(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showDouble(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showDouble(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showDouble(h.cur.next());
        s = s + " poll " + showDouble(h.lst.pollHead()) + " " + showDouble(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showDouble(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showBool(bool x) { return "" + x; }
class HolderBool {
    Vector<bool> vec;
    List<bool> lst;
    List.Iterator<bool> cur;
    String run(bool a, bool b, bool c) {
        vec = new Vector<bool>(); lst = new List<bool>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showBool(vec.get(i));
        vec.remove(0);
        s = s + " | " + showBool(vec.get(0)) + " " + vec.size();
        try { s = s + showBool(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showBool(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showBool(cur.next());
        try { s = s + showBool(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showBool(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showBool(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showBool(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showBool(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showBool(cur.next());
        s = s + " poll " + showBool(lst.pollHead()) + " " + showBool(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showBool(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalBool(bool a, bool b, bool c) {
        Vector<bool> v = new Vector<bool>(); List<bool> l = new List<bool>(); List.Iterator<bool> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showBool(v.get(i));
        v.remove(0);
        s = s + " | " + showBool(v.get(0)) + " " + v.size();
        try { s = s + showBool(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showBool(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showBool(it.next());
        try { s = s + showBool(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showBool(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showBool(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showBool(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showBool(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showBool(it.next());
        s = s + " poll " + showBool(l.pollHead()) + " " + showBool(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showBool(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherBool(HolderBool h, bool a, bool b, bool c) {
        h.vec = new Vector<bool>(); h.lst = new List<bool>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showBool(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showBool(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showBool(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showBool(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showBool(h.cur.next());
        try { s = s + showBool(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showBool(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showBool(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showBool(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showBool(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showBool(h.cur.next());
        s = s + " poll " + showBool(h.lst.pollHead()) + " " + showBool(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showBool(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showByte(byte x) { return "" + x; }
class HolderByte {
    Vector<byte> vec;
    List<byte> lst;
    List.Iterator<byte> cur;
    String run(byte a, byte b, byte c) {
        vec = new Vector<byte>(); lst = new List<byte>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showByte(vec.get(i));
        vec.remove(0);
        s = s + " | " + showByte(vec.get(0)) + " " + vec.size();
        try { s = s + showByte(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showByte(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showByte(cur.next());
        try { s = s + showByte(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showByte(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showByte(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showByte(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showByte(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showByte(cur.next());
        s = s + " poll " + showByte(lst.pollHead()) + " " + showByte(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showByte(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalByte(byte a, byte b, byte c) {
        Vector<byte> v = new Vector<byte>(); List<byte> l = new List<byte>(); List.Iterator<byte> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showByte(v.get(i));
        v.remove(0);
        s = s + " | " + showByte(v.get(0)) + " " + v.size();
        try { s = s + showByte(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showByte(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showByte(it.next());
        try { s = s + showByte(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showByte(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showByte(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showByte(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showByte(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showByte(it.next());
        s = s + " poll " + showByte(l.pollHead()) + " " + showByte(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showByte(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherByte(HolderByte h, byte a, byte b, byte c) {
        h.vec = new Vector<byte>(); h.lst = new List<byte>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showByte(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showByte(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showByte(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showByte(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showByte(h.cur.next());
        try { s = s + showByte(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showByte(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showByte(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showByte(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showByte(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showByte(h.cur.next());
        s = s + " poll " + showByte(h.lst.pollHead()) + " " + showByte(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showByte(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showChar(char x) { return "" + x; }
class HolderChar {
    Vector<char> vec;
    List<char> lst;
    List.Iterator<char> cur;
    String run(char a, char b, char c) {
        vec = new Vector<char>(); lst = new List<char>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showChar(vec.get(i));
        vec.remove(0);
        s = s + " | " + showChar(vec.get(0)) + " " + vec.size();
        try { s = s + showChar(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showChar(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showChar(cur.next());
        try { s = s + showChar(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showChar(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showChar(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showChar(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showChar(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showChar(cur.next());
        s = s + " poll " + showChar(lst.pollHead()) + " " + showChar(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showChar(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalChar(char a, char b, char c) {
        Vector<char> v = new Vector<char>(); List<char> l = new List<char>(); List.Iterator<char> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showChar(v.get(i));
        v.remove(0);
        s = s + " | " + showChar(v.get(0)) + " " + v.size();
        try { s = s + showChar(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showChar(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showChar(it.next());
        try { s = s + showChar(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showChar(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showChar(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showChar(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showChar(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showChar(it.next());
        s = s + " poll " + showChar(l.pollHead()) + " " + showChar(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showChar(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherChar(HolderChar h, char a, char b, char c) {
        h.vec = new Vector<char>(); h.lst = new List<char>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showChar(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showChar(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showChar(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showChar(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showChar(h.cur.next());
        try { s = s + showChar(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showChar(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showChar(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showChar(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showChar(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showChar(h.cur.next());
        s = s + " poll " + showChar(h.lst.pollHead()) + " " + showChar(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showChar(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showShort(short x) { return "" + x; }
class HolderShort {
    Vector<short> vec;
    List<short> lst;
    List.Iterator<short> cur;
    String run(short a, short b, short c) {
        vec = new Vector<short>(); lst = new List<short>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showShort(vec.get(i));
        vec.remove(0);
        s = s + " | " + showShort(vec.get(0)) + " " + vec.size();
        try { s = s + showShort(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showShort(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showShort(cur.next());
        try { s = s + showShort(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showShort(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showShort(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showShort(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showShort(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showShort(cur.next());
        s = s + " poll " + showShort(lst.pollHead()) + " " + showShort(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showShort(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalShort(short a, short b, short c) {
        Vector<short> v = new Vector<short>(); List<short> l = new List<short>(); List.Iterator<short> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showShort(v.get(i));
        v.remove(0);
        s = s + " | " + showShort(v.get(0)) + " " + v.size();
        try { s = s + showShort(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showShort(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showShort(it.next());
        try { s = s + showShort(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showShort(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showShort(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showShort(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showShort(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showShort(it.next());
        s = s + " poll " + showShort(l.pollHead()) + " " + showShort(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showShort(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherShort(HolderShort h, short a, short b, short c) {
        h.vec = new Vector<short>(); h.lst = new List<short>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showShort(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showShort(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showShort(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showShort(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showShort(h.cur.next());
        try { s = s + showShort(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showShort(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showShort(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showShort(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showShort(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showShort(h.cur.next());
        s = s + " poll " + showShort(h.lst.pollHead()) + " " + showShort(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showShort(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showText(String x) { return "" + x; }
class HolderText {
    Vector<String> vec;
    List<String> lst;
    List.Iterator<String> cur;
    String run(String a, String b, String c) {
        vec = new Vector<String>(); lst = new List<String>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showText(vec.get(i));
        vec.remove(0);
        s = s + " | " + showText(vec.get(0)) + " " + vec.size();
        try { s = s + showText(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showText(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showText(cur.next());
        try { s = s + showText(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showText(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showText(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showText(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showText(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showText(cur.next());
        s = s + " poll " + showText(lst.pollHead()) + " " + showText(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showText(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalText(String a, String b, String c) {
        Vector<String> v = new Vector<String>(); List<String> l = new List<String>(); List.Iterator<String> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showText(v.get(i));
        v.remove(0);
        s = s + " | " + showText(v.get(0)) + " " + v.size();
        try { s = s + showText(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showText(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showText(it.next());
        try { s = s + showText(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showText(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showText(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showText(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showText(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showText(it.next());
        s = s + " poll " + showText(l.pollHead()) + " " + showText(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showText(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherText(HolderText h, String a, String b, String c) {
        h.vec = new Vector<String>(); h.lst = new List<String>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showText(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showText(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showText(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showText(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showText(h.cur.next());
        try { s = s + showText(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showText(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showText(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showText(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showText(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showText(h.cur.next());
        s = s + " poll " + showText(h.lst.pollHead()) + " " + showText(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showText(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String showItem(Item x) {
    if (x == nilptr) return "nil";
    return "item" + x.id;
}
class HolderItem {
    Vector<Item> vec;
    List<Item> lst;
    List.Iterator<Item> cur;
    String run(Item a, Item b, Item c) {
        vec = new Vector<Item>(); lst = new List<Item>();
        vec.add(a);
        vec.add(b);
        vec.insert(1, c);
        String s = "vector " + vec.size();
        for (int i = 0; i < vec.size(); i++) s = s + " " + showItem(vec.get(i));
        vec.remove(0);
        s = s + " | " + showItem(vec.get(0)) + " " + vec.size();
        try { s = s + showItem(vec.get(vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showItem(vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        lst.add(a);
        lst.add(b);
        lst.add(c);
        s = s + " | list " + lst.size();
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showItem(cur.next());
        try { s = s + showItem(cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showItem(cur.get()) + " " + cur.hasNext();
        cur = lst.iterator();
        cur.next();
        s = s + " at " + showItem(cur.get());
        cur.set(a);
        lst.insert(cur, c);
        s = s + " set " + showItem(cur.get()) + " " + lst.size() + " " + cur.hasPrevious();
        lst.remove(cur);
        try { s = s + showItem(cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        cur = lst.iterator();
        while (cur.hasNext()) s = s + " " + showItem(cur.next());
        s = s + " poll " + showItem(lst.pollHead()) + " " + showItem(lst.pollLast()) + " " + lst.size();
        lst.pollHead();
        try { s = s + showItem(lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
    }
};
String runLocalItem(Item a, Item b, Item c) {
        Vector<Item> v = new Vector<Item>(); List<Item> l = new List<Item>(); List.Iterator<Item> it = l.iterator();
        v.add(a);
        v.add(b);
        v.insert(1, c);
        String s = "vector " + v.size();
        for (int i = 0; i < v.size(); i++) s = s + " " + showItem(v.get(i));
        v.remove(0);
        s = s + " | " + showItem(v.get(0)) + " " + v.size();
        try { s = s + showItem(v.get(v.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showItem(v.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        l.add(a);
        l.add(b);
        l.add(c);
        s = s + " | list " + l.size();
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showItem(it.next());
        try { s = s + showItem(it.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showItem(it.get()) + " " + it.hasNext();
        it = l.iterator();
        it.next();
        s = s + " at " + showItem(it.get());
        it.set(a);
        l.insert(it, c);
        s = s + " set " + showItem(it.get()) + " " + l.size() + " " + it.hasPrevious();
        l.remove(it);
        try { s = s + showItem(it.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + it.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        it = l.iterator();
        while (it.hasNext()) s = s + " " + showItem(it.next());
        s = s + " poll " + showItem(l.pollHead()) + " " + showItem(l.pollLast()) + " " + l.size();
        l.pollHead();
        try { s = s + showItem(l.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
String runOtherItem(HolderItem h, Item a, Item b, Item c) {
        h.vec = new Vector<Item>(); h.lst = new List<Item>();
        h.vec.add(a);
        h.vec.add(b);
        h.vec.insert(1, c);
        String s = "vector " + h.vec.size();
        for (int i = 0; i < h.vec.size(); i++) s = s + " " + showItem(h.vec.get(i));
        h.vec.remove(0);
        s = s + " | " + showItem(h.vec.get(0)) + " " + h.vec.size();
        try { s = s + showItem(h.vec.get(h.vec.size())); } catch (Exception e) { s = s + " range:" + e.getMessage(); }
        try { s = s + showItem(h.vec.get(-1)); } catch (Exception e) { s = s + " negative:" + e.getMessage(); }
        h.lst.add(a);
        h.lst.add(b);
        h.lst.add(c);
        s = s + " | list " + h.lst.size();
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showItem(h.cur.next());
        try { s = s + showItem(h.cur.next()); } catch (Exception e) { s = s + " end:" + e.getMessage(); }
        s = s + " endvalue " + showItem(h.cur.get()) + " " + h.cur.hasNext();
        h.cur = h.lst.iterator();
        h.cur.next();
        s = s + " at " + showItem(h.cur.get());
        h.cur.set(a);
        h.lst.insert(h.cur, c);
        s = s + " set " + showItem(h.cur.get()) + " " + h.lst.size() + " " + h.cur.hasPrevious();
        h.lst.remove(h.cur);
        try { s = s + showItem(h.cur.next()); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        try { s = s + h.cur.hasNext(); } catch (Exception e) { s = s + " removed:" + e.getMessage(); }
        h.cur = h.lst.iterator();
        while (h.cur.hasNext()) s = s + " " + showItem(h.cur.next());
        s = s + " poll " + showItem(h.lst.pollHead()) + " " + showItem(h.lst.pollLast()) + " " + h.lst.size();
        h.lst.pollHead();
        try { s = s + showItem(h.lst.pollHead()); } catch (Exception e) { s = s + " empty:" + e.getMessage(); }
        return s;
}
void report(String kind, String local, String member, String other) {
    _system_.consoleWrite(kind + ": " + local + "\n");
    if (local.equals(member) && local.equals(other)) _system_.consoleWrite(kind + ": the same every way\n");
    else _system_.consoleWrite(kind + ": DIFFERENT\n  member " + member + "\n  other " + other + "\n");
}
int main(String[] args) {
    report("int", runLocalInt(7, -3, 1000000), new HolderInt().run(7, -3, 1000000), runOtherInt(new HolderInt(), 7, -3, 1000000));
    report("long", runLocalLong(5000000000L, -1L, 42L), new HolderLong().run(5000000000L, -1L, 42L), runOtherLong(new HolderLong(), 5000000000L, -1L, 42L));
    report("double", runLocalDouble(1.5, -0.25, 30000000000.0), new HolderDouble().run(1.5, -0.25, 30000000000.0), runOtherDouble(new HolderDouble(), 1.5, -0.25, 30000000000.0));
    report("bool", runLocalBool(true, false, true), new HolderBool().run(true, false, true), runOtherBool(new HolderBool(), true, false, true));
    report("byte", runLocalByte((byte)200, (byte)1, (byte)127), new HolderByte().run((byte)200, (byte)1, (byte)127), runOtherByte(new HolderByte(), (byte)200, (byte)1, (byte)127));
    report("char", runLocalChar((char)97, (char)90, (char)48), new HolderChar().run((char)97, (char)90, (char)48), runOtherChar(new HolderChar(), (char)97, (char)90, (char)48));
    report("short", runLocalShort((short)(-300), (short)7, (short)32000), new HolderShort().run((short)(-300), (short)7, (short)32000), runOtherShort(new HolderShort(), (short)(-300), (short)7, (short)32000));
    report("String", runLocalText("x", "yy", ""), new HolderText().run("x", "yy", ""), runOtherText(new HolderText(), "x", "yy", ""));
    report("Item", runLocalItem(new Item(1), new Item(2), nilptr), new HolderItem().run(new Item(1), new Item(2), nilptr), runOtherItem(new HolderItem(), new Item(1), new Item(2), nilptr));
    return 0;
}
