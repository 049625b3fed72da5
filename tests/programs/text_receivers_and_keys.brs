// String's length and charAt on texts held in locals, and Maps keyed by
// texts, called over and over as a program's loops call them: a literal, a
// text of its own buffer, the empty text, a byte above 127 and a nil
// receiver; positions inside, at the end and negative; a result register
// holding a text before the call.  Then maps of text keys small and large
// (large enough to be looked up by an index), held in a local and in a
// member, with keys new and replaced, present and missing, the empty key,
// values of ints and of texts, and the order the entries come out in; a
// List that takes texts from locals.
void say(String s) { _system_.consoleWrite(s + "\n"); }

String showInts(Map<String, int> m) {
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

String showTexts(Map<String, String> m) {
    String out = "[";
    Map.Iterator<String, String> it = m.iterator();
    bool first = true;
    while (it.hasNext()) {
        if (!first) out = out + " ";
        out = out + it.getKey() + "=" + it.getValue();
        first = false;
        it.next();
    }
    return out + "]";
}

String charAtOrRaise(String s, int at) {
    try {
        return "" + (int) s.charAt(at);
    } catch (IllegalArgumentException e) {
        return "illegal(" + e.getMessage() + ")";
    } catch (NullPointerException e) {
        return "null";
    }
}

class Counter {
    Map<String, int> counts = new Map<String, int>();
    void count(String line) {
        String[] words = line.split(" ");
        for (int i = 0; i < words.length; i++) {
            String w = words[i];
            if (counts.containsKey(w)) counts.put(w, counts.get(w) + 1);
            else counts.put(w, 1);
        }
    }
};

int main(String[] args) {
    String lit = "Quiet";
    String own = "" + lit + args.length;
    String empty = "";
    String high = "h" + (char) 0xE9 + "llo";
    long sum = 0;
    for (int i = 0; i < 1000; i++) {
        sum += lit.length() + own.length() + empty.length();
        sum += lit.charAt(i % 5) + own.charAt(i % 6) + high.charAt(i % 5);
    }
    say("sum " + sum);
    say("lengths " + lit.length() + " " + own.length() + " " + empty.length() + " " + high.length());
    String row = "";
    for (int at = -1; at <= 6; at++) row = row + " " + charAtOrRaise(own, at);
    say("own" + row);
    say("high " + charAtOrRaise(high, 1) + " empty " + charAtOrRaise(empty, 0));
    String nil = nilptr;
    say("nil " + charAtOrRaise(nil, 0));
    try {
        say("nil length " + nil.length());
    } catch (NullPointerException e) {
        say("nil length raised");
    }
    // The result register holds a text when length is called.
    String t = own.substring(1, 3);
    int n = t.length();
    say("after a text " + t + " " + n + " " + t.charAt(1));

    Map<String, int> m = new Map<String, int>();
    String[] words = "the cat and the hat and the bat".split(" ");
    for (int i = 0; i < words.length; i++) {
        String w = words[i];
        if (m.containsKey(w)) m.put(w, m.get(w) + 1);
        else m.put(w, 1);
    }
    m.put("", 0);
    say("small " + m.size() + " " + showInts(m) + " " + m.containsKey("dog") + " " + m.containsKey(""));
    try {
        say("missing " + m.get("dog"));
    } catch (IllegalArgumentException e) {
        say("missing raised " + e.getMessage());
    }
    for (int i = 0; i < 40; i++) m.put("k" + (i * 7 % 40), i);
    long got = 0;
    for (int r = 0; r < 50; r++)
        for (int i = 0; i < 40; i++) {
            String k = "k" + i;
            if (m.containsKey(k)) got += m.get(k);
            if (m.containsKey(k + "x")) got += 1000;
        }
    say("large " + m.size() + " " + got + " the=" + m.get("the") + " k3=" + m.get("k3"));
    m.put("k3", -3);
    say("replaced k3=" + m.get("k3") + " size " + m.size());

    Map<String, String> texts = new Map<String, String>();
    for (int i = 0; i < 12; i++) texts.put("t" + (i % 5), "v" + i);
    texts.put("t1", "again");
    say("texts " + texts.size() + " " + showTexts(texts) + " " + texts.get("t1") + " " + texts.containsKey("t9"));

    List<String> kept = new List<String>();
    for (int i = 0; i < 6; i++) {
        String w = "w" + i;
        if (w.length() == 2) kept.add(w);
        kept.add(lit);
    }
    String walked = "";
    List.Iterator<String> it = kept.iterator();
    while (it.hasNext()) walked = walked + " " + it.next();
    say("list " + kept.size() + walked);

    Counter c = new Counter();
    for (int i = 0; i < 3; i++) c.count("a b a c b a");
    say("member " + showInts(c.counts));
    return 0;
}
