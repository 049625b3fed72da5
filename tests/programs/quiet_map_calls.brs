// Map natives called on a local, on a member of the current object and
// on another object's member, over key and value kinds: puts of new and of
// present keys (a replaced object value is let go, its finalizer counted),
// lookups of present and missing keys and their exceptions, removal, a walk
// in key order, clear and refill; and a long-keyed map given int and long
// keys alike.  Each kind prints its text once and whether the three ways
// agree.
int dropped = 0;
class Item {
    int id;
    Item(int i) { id = i; }
    void finalize() { dropped = dropped + 1; }
};
String showItem(Item x) {
    if (x == nilptr) return "nil";
    return "item" + x.id;
}
class HolderIntInt {
    Map<int, int> mp;
    String run() {
        mp = new Map<int, int>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((i * 5) % 12), (i * 10));
        mp.put((3), (100 * 10));
        mp.put((3), (101 * 10));
        String s = "size " + mp.size() + " get " + ("" + mp.get((3))) + " " + ("" + mp.get((11)));
        s = s + " has " + mp.containsKey((4)) + " " + mp.containsKey((40));
        try { s = s + ("" + mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove((3));
        s = s + " removed " + mp.containsKey((3)) + " " + mp.size();
        try { s = s + ("" + mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, int> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey((5));
        mp.put((5), (7 * 10));
        s = s + " refill " + ("" + mp.get((5))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalIntInt() {
        Map<int, int> m = new Map<int, int>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((i * 5) % 12), (i * 10));
        m.put((3), (100 * 10));
        m.put((3), (101 * 10));
        String s = "size " + m.size() + " get " + ("" + m.get((3))) + " " + ("" + m.get((11)));
        s = s + " has " + m.containsKey((4)) + " " + m.containsKey((40));
        try { s = s + ("" + m.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove((3));
        s = s + " removed " + m.containsKey((3)) + " " + m.size();
        try { s = s + ("" + m.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, int> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey((5));
        m.put((5), (7 * 10));
        s = s + " refill " + ("" + m.get((5))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherIntInt(HolderIntInt h) {
        h.mp = new Map<int, int>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((i * 5) % 12), (i * 10));
        h.mp.put((3), (100 * 10));
        h.mp.put((3), (101 * 10));
        String s = "size " + h.mp.size() + " get " + ("" + h.mp.get((3))) + " " + ("" + h.mp.get((11)));
        s = s + " has " + h.mp.containsKey((4)) + " " + h.mp.containsKey((40));
        try { s = s + ("" + h.mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove((3));
        s = s + " removed " + h.mp.containsKey((3)) + " " + h.mp.size();
        try { s = s + ("" + h.mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, int> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey((5));
        h.mp.put((5), (7 * 10));
        s = s + " refill " + ("" + h.mp.get((5))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderLongLong {
    Map<long, long> mp;
    String run() {
        mp = new Map<long, long>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((long)((i * 5) % 12) * 3000000000L), ((long)(i) - 5000000000L));
        mp.put(((long)(3) * 3000000000L), ((long)(100) - 5000000000L));
        mp.put(((long)(3) * 3000000000L), ((long)(101) - 5000000000L));
        String s = "size " + mp.size() + " get " + ("" + mp.get(((long)(3) * 3000000000L))) + " " + ("" + mp.get(((long)(11) * 3000000000L)));
        s = s + " has " + mp.containsKey(((long)(4) * 3000000000L)) + " " + mp.containsKey(((long)(40) * 3000000000L));
        try { s = s + ("" + mp.get(((long)(40) * 3000000000L))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove(((long)(3) * 3000000000L));
        s = s + " removed " + mp.containsKey(((long)(3) * 3000000000L)) + " " + mp.size();
        try { s = s + ("" + mp.get(((long)(3) * 3000000000L))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<long, long> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey(((long)(5) * 3000000000L));
        mp.put(((long)(5) * 3000000000L), ((long)(7) - 5000000000L));
        s = s + " refill " + ("" + mp.get(((long)(5) * 3000000000L))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalLongLong() {
        Map<long, long> m = new Map<long, long>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((long)((i * 5) % 12) * 3000000000L), ((long)(i) - 5000000000L));
        m.put(((long)(3) * 3000000000L), ((long)(100) - 5000000000L));
        m.put(((long)(3) * 3000000000L), ((long)(101) - 5000000000L));
        String s = "size " + m.size() + " get " + ("" + m.get(((long)(3) * 3000000000L))) + " " + ("" + m.get(((long)(11) * 3000000000L)));
        s = s + " has " + m.containsKey(((long)(4) * 3000000000L)) + " " + m.containsKey(((long)(40) * 3000000000L));
        try { s = s + ("" + m.get(((long)(40) * 3000000000L))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove(((long)(3) * 3000000000L));
        s = s + " removed " + m.containsKey(((long)(3) * 3000000000L)) + " " + m.size();
        try { s = s + ("" + m.get(((long)(3) * 3000000000L))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<long, long> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey(((long)(5) * 3000000000L));
        m.put(((long)(5) * 3000000000L), ((long)(7) - 5000000000L));
        s = s + " refill " + ("" + m.get(((long)(5) * 3000000000L))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherLongLong(HolderLongLong h) {
        h.mp = new Map<long, long>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((long)((i * 5) % 12) * 3000000000L), ((long)(i) - 5000000000L));
        h.mp.put(((long)(3) * 3000000000L), ((long)(100) - 5000000000L));
        h.mp.put(((long)(3) * 3000000000L), ((long)(101) - 5000000000L));
        String s = "size " + h.mp.size() + " get " + ("" + h.mp.get(((long)(3) * 3000000000L))) + " " + ("" + h.mp.get(((long)(11) * 3000000000L)));
        s = s + " has " + h.mp.containsKey(((long)(4) * 3000000000L)) + " " + h.mp.containsKey(((long)(40) * 3000000000L));
        try { s = s + ("" + h.mp.get(((long)(40) * 3000000000L))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove(((long)(3) * 3000000000L));
        s = s + " removed " + h.mp.containsKey(((long)(3) * 3000000000L)) + " " + h.mp.size();
        try { s = s + ("" + h.mp.get(((long)(3) * 3000000000L))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<long, long> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey(((long)(5) * 3000000000L));
        h.mp.put(((long)(5) * 3000000000L), ((long)(7) - 5000000000L));
        s = s + " refill " + ("" + h.mp.get(((long)(5) * 3000000000L))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderShortInt {
    Map<short, int> mp;
    String run() {
        mp = new Map<short, int>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((short)((i * 5) % 12 - 6)), (-i));
        mp.put(((short)(3 - 6)), (-100));
        mp.put(((short)(3 - 6)), (-101));
        String s = "size " + mp.size() + " get " + ("" + mp.get(((short)(3 - 6)))) + " " + ("" + mp.get(((short)(11 - 6))));
        s = s + " has " + mp.containsKey(((short)(4 - 6))) + " " + mp.containsKey(((short)(40 - 6)));
        try { s = s + ("" + mp.get(((short)(40 - 6)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove(((short)(3 - 6)));
        s = s + " removed " + mp.containsKey(((short)(3 - 6))) + " " + mp.size();
        try { s = s + ("" + mp.get(((short)(3 - 6)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<short, int> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey(((short)(5 - 6)));
        mp.put(((short)(5 - 6)), (-7));
        s = s + " refill " + ("" + mp.get(((short)(5 - 6)))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalShortInt() {
        Map<short, int> m = new Map<short, int>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((short)((i * 5) % 12 - 6)), (-i));
        m.put(((short)(3 - 6)), (-100));
        m.put(((short)(3 - 6)), (-101));
        String s = "size " + m.size() + " get " + ("" + m.get(((short)(3 - 6)))) + " " + ("" + m.get(((short)(11 - 6))));
        s = s + " has " + m.containsKey(((short)(4 - 6))) + " " + m.containsKey(((short)(40 - 6)));
        try { s = s + ("" + m.get(((short)(40 - 6)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove(((short)(3 - 6)));
        s = s + " removed " + m.containsKey(((short)(3 - 6))) + " " + m.size();
        try { s = s + ("" + m.get(((short)(3 - 6)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<short, int> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey(((short)(5 - 6)));
        m.put(((short)(5 - 6)), (-7));
        s = s + " refill " + ("" + m.get(((short)(5 - 6)))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherShortInt(HolderShortInt h) {
        h.mp = new Map<short, int>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((short)((i * 5) % 12 - 6)), (-i));
        h.mp.put(((short)(3 - 6)), (-100));
        h.mp.put(((short)(3 - 6)), (-101));
        String s = "size " + h.mp.size() + " get " + ("" + h.mp.get(((short)(3 - 6)))) + " " + ("" + h.mp.get(((short)(11 - 6))));
        s = s + " has " + h.mp.containsKey(((short)(4 - 6))) + " " + h.mp.containsKey(((short)(40 - 6)));
        try { s = s + ("" + h.mp.get(((short)(40 - 6)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove(((short)(3 - 6)));
        s = s + " removed " + h.mp.containsKey(((short)(3 - 6))) + " " + h.mp.size();
        try { s = s + ("" + h.mp.get(((short)(3 - 6)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<short, int> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey(((short)(5 - 6)));
        h.mp.put(((short)(5 - 6)), (-7));
        s = s + " refill " + ("" + h.mp.get(((short)(5 - 6)))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderByteDouble {
    Map<byte, double> mp;
    String run() {
        mp = new Map<byte, double>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((byte)((i * 5) % 12 * 20)), (i / 4.0));
        mp.put(((byte)(3 * 20)), (100 / 4.0));
        mp.put(((byte)(3 * 20)), (101 / 4.0));
        String s = "size " + mp.size() + " get " + ("" + mp.get(((byte)(3 * 20)))) + " " + ("" + mp.get(((byte)(11 * 20))));
        s = s + " has " + mp.containsKey(((byte)(4 * 20))) + " " + mp.containsKey(((byte)(40 * 20)));
        try { s = s + ("" + mp.get(((byte)(40 * 20)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove(((byte)(3 * 20)));
        s = s + " removed " + mp.containsKey(((byte)(3 * 20))) + " " + mp.size();
        try { s = s + ("" + mp.get(((byte)(3 * 20)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<byte, double> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey(((byte)(5 * 20)));
        mp.put(((byte)(5 * 20)), (7 / 4.0));
        s = s + " refill " + ("" + mp.get(((byte)(5 * 20)))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalByteDouble() {
        Map<byte, double> m = new Map<byte, double>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((byte)((i * 5) % 12 * 20)), (i / 4.0));
        m.put(((byte)(3 * 20)), (100 / 4.0));
        m.put(((byte)(3 * 20)), (101 / 4.0));
        String s = "size " + m.size() + " get " + ("" + m.get(((byte)(3 * 20)))) + " " + ("" + m.get(((byte)(11 * 20))));
        s = s + " has " + m.containsKey(((byte)(4 * 20))) + " " + m.containsKey(((byte)(40 * 20)));
        try { s = s + ("" + m.get(((byte)(40 * 20)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove(((byte)(3 * 20)));
        s = s + " removed " + m.containsKey(((byte)(3 * 20))) + " " + m.size();
        try { s = s + ("" + m.get(((byte)(3 * 20)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<byte, double> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey(((byte)(5 * 20)));
        m.put(((byte)(5 * 20)), (7 / 4.0));
        s = s + " refill " + ("" + m.get(((byte)(5 * 20)))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherByteDouble(HolderByteDouble h) {
        h.mp = new Map<byte, double>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((byte)((i * 5) % 12 * 20)), (i / 4.0));
        h.mp.put(((byte)(3 * 20)), (100 / 4.0));
        h.mp.put(((byte)(3 * 20)), (101 / 4.0));
        String s = "size " + h.mp.size() + " get " + ("" + h.mp.get(((byte)(3 * 20)))) + " " + ("" + h.mp.get(((byte)(11 * 20))));
        s = s + " has " + h.mp.containsKey(((byte)(4 * 20))) + " " + h.mp.containsKey(((byte)(40 * 20)));
        try { s = s + ("" + h.mp.get(((byte)(40 * 20)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove(((byte)(3 * 20)));
        s = s + " removed " + h.mp.containsKey(((byte)(3 * 20))) + " " + h.mp.size();
        try { s = s + ("" + h.mp.get(((byte)(3 * 20)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<byte, double> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey(((byte)(5 * 20)));
        h.mp.put(((byte)(5 * 20)), (7 / 4.0));
        s = s + " refill " + ("" + h.mp.get(((byte)(5 * 20)))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderCharBool {
    Map<char, bool> mp;
    String run() {
        mp = new Map<char, bool>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((char)(97 + (i * 5) % 12)), (i % 3 == 0));
        mp.put(((char)(97 + 3)), (100 % 3 == 0));
        mp.put(((char)(97 + 3)), (101 % 3 == 0));
        String s = "size " + mp.size() + " get " + ("" + mp.get(((char)(97 + 3)))) + " " + ("" + mp.get(((char)(97 + 11))));
        s = s + " has " + mp.containsKey(((char)(97 + 4))) + " " + mp.containsKey(((char)(97 + 40)));
        try { s = s + ("" + mp.get(((char)(97 + 40)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove(((char)(97 + 3)));
        s = s + " removed " + mp.containsKey(((char)(97 + 3))) + " " + mp.size();
        try { s = s + ("" + mp.get(((char)(97 + 3)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<char, bool> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey(((char)(97 + 5)));
        mp.put(((char)(97 + 5)), (7 % 3 == 0));
        s = s + " refill " + ("" + mp.get(((char)(97 + 5)))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalCharBool() {
        Map<char, bool> m = new Map<char, bool>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((char)(97 + (i * 5) % 12)), (i % 3 == 0));
        m.put(((char)(97 + 3)), (100 % 3 == 0));
        m.put(((char)(97 + 3)), (101 % 3 == 0));
        String s = "size " + m.size() + " get " + ("" + m.get(((char)(97 + 3)))) + " " + ("" + m.get(((char)(97 + 11))));
        s = s + " has " + m.containsKey(((char)(97 + 4))) + " " + m.containsKey(((char)(97 + 40)));
        try { s = s + ("" + m.get(((char)(97 + 40)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove(((char)(97 + 3)));
        s = s + " removed " + m.containsKey(((char)(97 + 3))) + " " + m.size();
        try { s = s + ("" + m.get(((char)(97 + 3)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<char, bool> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey(((char)(97 + 5)));
        m.put(((char)(97 + 5)), (7 % 3 == 0));
        s = s + " refill " + ("" + m.get(((char)(97 + 5)))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherCharBool(HolderCharBool h) {
        h.mp = new Map<char, bool>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((char)(97 + (i * 5) % 12)), (i % 3 == 0));
        h.mp.put(((char)(97 + 3)), (100 % 3 == 0));
        h.mp.put(((char)(97 + 3)), (101 % 3 == 0));
        String s = "size " + h.mp.size() + " get " + ("" + h.mp.get(((char)(97 + 3)))) + " " + ("" + h.mp.get(((char)(97 + 11))));
        s = s + " has " + h.mp.containsKey(((char)(97 + 4))) + " " + h.mp.containsKey(((char)(97 + 40)));
        try { s = s + ("" + h.mp.get(((char)(97 + 40)))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove(((char)(97 + 3)));
        s = s + " removed " + h.mp.containsKey(((char)(97 + 3))) + " " + h.mp.size();
        try { s = s + ("" + h.mp.get(((char)(97 + 3)))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<char, bool> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey(((char)(97 + 5)));
        h.mp.put(((char)(97 + 5)), (7 % 3 == 0));
        s = s + " refill " + ("" + h.mp.get(((char)(97 + 5)))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderIntText {
    Map<int, String> mp;
    String run() {
        mp = new Map<int, String>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((i * 5) % 12), ("v" + i));
        mp.put((3), ("v" + 100));
        mp.put((3), ("v" + 101));
        String s = "size " + mp.size() + " get " + ("" + mp.get((3))) + " " + ("" + mp.get((11)));
        s = s + " has " + mp.containsKey((4)) + " " + mp.containsKey((40));
        try { s = s + ("" + mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove((3));
        s = s + " removed " + mp.containsKey((3)) + " " + mp.size();
        try { s = s + ("" + mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, String> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey((5));
        mp.put((5), ("v" + 7));
        s = s + " refill " + ("" + mp.get((5))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalIntText() {
        Map<int, String> m = new Map<int, String>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((i * 5) % 12), ("v" + i));
        m.put((3), ("v" + 100));
        m.put((3), ("v" + 101));
        String s = "size " + m.size() + " get " + ("" + m.get((3))) + " " + ("" + m.get((11)));
        s = s + " has " + m.containsKey((4)) + " " + m.containsKey((40));
        try { s = s + ("" + m.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove((3));
        s = s + " removed " + m.containsKey((3)) + " " + m.size();
        try { s = s + ("" + m.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, String> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey((5));
        m.put((5), ("v" + 7));
        s = s + " refill " + ("" + m.get((5))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherIntText(HolderIntText h) {
        h.mp = new Map<int, String>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((i * 5) % 12), ("v" + i));
        h.mp.put((3), ("v" + 100));
        h.mp.put((3), ("v" + 101));
        String s = "size " + h.mp.size() + " get " + ("" + h.mp.get((3))) + " " + ("" + h.mp.get((11)));
        s = s + " has " + h.mp.containsKey((4)) + " " + h.mp.containsKey((40));
        try { s = s + ("" + h.mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove((3));
        s = s + " removed " + h.mp.containsKey((3)) + " " + h.mp.size();
        try { s = s + ("" + h.mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, String> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + ("" + it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey((5));
        h.mp.put((5), ("v" + 7));
        s = s + " refill " + ("" + h.mp.get((5))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderIntItem {
    Map<int, Item> mp;
    String run() {
        mp = new Map<int, Item>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((i * 5) % 12), (new Item(i)));
        mp.put((3), (new Item(100)));
        mp.put((3), (new Item(101)));
        String s = "size " + mp.size() + " get " + showItem(mp.get((3))) + " " + showItem(mp.get((11)));
        s = s + " has " + mp.containsKey((4)) + " " + mp.containsKey((40));
        try { s = s + showItem(mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove((3));
        s = s + " removed " + mp.containsKey((3)) + " " + mp.size();
        try { s = s + showItem(mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, Item> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + showItem(it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey((5));
        mp.put((5), (new Item(7)));
        s = s + " refill " + showItem(mp.get((5))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalIntItem() {
        Map<int, Item> m = new Map<int, Item>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((i * 5) % 12), (new Item(i)));
        m.put((3), (new Item(100)));
        m.put((3), (new Item(101)));
        String s = "size " + m.size() + " get " + showItem(m.get((3))) + " " + showItem(m.get((11)));
        s = s + " has " + m.containsKey((4)) + " " + m.containsKey((40));
        try { s = s + showItem(m.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove((3));
        s = s + " removed " + m.containsKey((3)) + " " + m.size();
        try { s = s + showItem(m.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, Item> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + showItem(it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey((5));
        m.put((5), (new Item(7)));
        s = s + " refill " + showItem(m.get((5))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherIntItem(HolderIntItem h) {
        h.mp = new Map<int, Item>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((i * 5) % 12), (new Item(i)));
        h.mp.put((3), (new Item(100)));
        h.mp.put((3), (new Item(101)));
        String s = "size " + h.mp.size() + " get " + showItem(h.mp.get((3))) + " " + showItem(h.mp.get((11)));
        s = s + " has " + h.mp.containsKey((4)) + " " + h.mp.containsKey((40));
        try { s = s + showItem(h.mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove((3));
        s = s + " removed " + h.mp.containsKey((3)) + " " + h.mp.size();
        try { s = s + showItem(h.mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, Item> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + showItem(it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey((5));
        h.mp.put((5), (new Item(7)));
        s = s + " refill " + showItem(h.mp.get((5))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderIntNil {
    Map<int, Item> mp;
    String run() {
        mp = new Map<int, Item>();
        int before = dropped;
        for (int i = 0; i < 12; i++) mp.put(((i * 5) % 12), (nilptr));
        mp.put((3), (nilptr));
        mp.put((3), (nilptr));
        String s = "size " + mp.size() + " get " + showItem(mp.get((3))) + " " + showItem(mp.get((11)));
        s = s + " has " + mp.containsKey((4)) + " " + mp.containsKey((40));
        try { s = s + showItem(mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        mp.remove((3));
        s = s + " removed " + mp.containsKey((3)) + " " + mp.size();
        try { s = s + showItem(mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, Item> it = mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + showItem(it.getValue());
            it.next();
        }
        mp.clear();
        s = s + " | cleared " + mp.size() + " " + mp.containsKey((5));
        mp.put((5), (nilptr));
        s = s + " refill " + showItem(mp.get((5))) + " " + mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
    }
};
String runLocalIntNil() {
        Map<int, Item> m = new Map<int, Item>();
        int before = dropped;
        for (int i = 0; i < 12; i++) m.put(((i * 5) % 12), (nilptr));
        m.put((3), (nilptr));
        m.put((3), (nilptr));
        String s = "size " + m.size() + " get " + showItem(m.get((3))) + " " + showItem(m.get((11)));
        s = s + " has " + m.containsKey((4)) + " " + m.containsKey((40));
        try { s = s + showItem(m.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        m.remove((3));
        s = s + " removed " + m.containsKey((3)) + " " + m.size();
        try { s = s + showItem(m.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, Item> it = m.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + showItem(it.getValue());
            it.next();
        }
        m.clear();
        s = s + " | cleared " + m.size() + " " + m.containsKey((5));
        m.put((5), (nilptr));
        s = s + " refill " + showItem(m.get((5))) + " " + m.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
String runOtherIntNil(HolderIntNil h) {
        h.mp = new Map<int, Item>();
        int before = dropped;
        for (int i = 0; i < 12; i++) h.mp.put(((i * 5) % 12), (nilptr));
        h.mp.put((3), (nilptr));
        h.mp.put((3), (nilptr));
        String s = "size " + h.mp.size() + " get " + showItem(h.mp.get((3))) + " " + showItem(h.mp.get((11)));
        s = s + " has " + h.mp.containsKey((4)) + " " + h.mp.containsKey((40));
        try { s = s + showItem(h.mp.get((40))); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        h.mp.remove((3));
        s = s + " removed " + h.mp.containsKey((3)) + " " + h.mp.size();
        try { s = s + showItem(h.mp.get((3))); } catch (Exception e) { s = s + " gone:" + e.getMessage(); }
        Map.Iterator<int, Item> it = h.mp.iterator();
        s = s + " |";
        while (it.hasNext()) {
            s = s + " " + it.getKey() + "=" + showItem(it.getValue());
            it.next();
        }
        h.mp.clear();
        s = s + " | cleared " + h.mp.size() + " " + h.mp.containsKey((5));
        h.mp.put((5), (nilptr));
        s = s + " refill " + showItem(h.mp.get((5))) + " " + h.mp.size();
        s = s + " dropped " + (dropped - before);
        return s;
}
class HolderMixed {
    Map<long, int> mp;
    String run() {
        mp = new Map<long, int>();
        for (int i = 0; i < 10; i++) mp.put(i, i);
        for (int i = 5; i < 15; i++) {
            long k = i;
            mp.put(k, i * 100);
        }
        String s = "size " + mp.size();
        for (int i = 0; i < 16; i += 3) {
            long k = i;
            s = s + " " + mp.containsKey(i) + mp.containsKey(k);
            try { s = s + "/" + mp.get(i) + "/" + mp.get(k); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        }
        mp.put(7, -7);
        s = s + " " + mp.get(7) + " " + mp.size();
        return s;
    }
};
String runLocalMixed() {
        Map<long, int> m = new Map<long, int>();
        for (int i = 0; i < 10; i++) m.put(i, i);
        for (int i = 5; i < 15; i++) {
            long k = i;
            m.put(k, i * 100);
        }
        String s = "size " + m.size();
        for (int i = 0; i < 16; i += 3) {
            long k = i;
            s = s + " " + m.containsKey(i) + m.containsKey(k);
            try { s = s + "/" + m.get(i) + "/" + m.get(k); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        }
        m.put(7, -7);
        s = s + " " + m.get(7) + " " + m.size();
        return s;
}
String runOtherMixed(HolderMixed h) {
        h.mp = new Map<long, int>();
        for (int i = 0; i < 10; i++) h.mp.put(i, i);
        for (int i = 5; i < 15; i++) {
            long k = i;
            h.mp.put(k, i * 100);
        }
        String s = "size " + h.mp.size();
        for (int i = 0; i < 16; i += 3) {
            long k = i;
            s = s + " " + h.mp.containsKey(i) + h.mp.containsKey(k);
            try { s = s + "/" + h.mp.get(i) + "/" + h.mp.get(k); } catch (Exception e) { s = s + " missing:" + e.getMessage(); }
        }
        h.mp.put(7, -7);
        s = s + " " + h.mp.get(7) + " " + h.mp.size();
        return s;
}
void report(String kind, String local, String member, String other) {
    _system_.consoleWrite(kind + ": " + local + "\n");
    if (local.equals(member) && local.equals(other)) _system_.consoleWrite(kind + ": the same every way\n");
    else _system_.consoleWrite(kind + ": DIFFERENT\n  member " + member + "\n  other " + other + "\n");
}
int main(String[] args) {
    report("IntInt", runLocalIntInt(), new HolderIntInt().run(), runOtherIntInt(new HolderIntInt()));
    report("LongLong", runLocalLongLong(), new HolderLongLong().run(), runOtherLongLong(new HolderLongLong()));
    report("ShortInt", runLocalShortInt(), new HolderShortInt().run(), runOtherShortInt(new HolderShortInt()));
    report("ByteDouble", runLocalByteDouble(), new HolderByteDouble().run(), runOtherByteDouble(new HolderByteDouble()));
    report("CharBool", runLocalCharBool(), new HolderCharBool().run(), runOtherCharBool(new HolderCharBool()));
    report("IntText", runLocalIntText(), new HolderIntText().run(), runOtherIntText(new HolderIntText()));
    report("IntItem", runLocalIntItem(), new HolderIntItem().run(), runOtherIntItem(new HolderIntItem()));
    report("IntNil", runLocalIntNil(), new HolderIntNil().run(), runOtherIntNil(new HolderIntNil()));
    report("Mixed", runLocalMixed(), new HolderMixed().run(), runOtherMixed(new HolderMixed()));
    return 0;
}
