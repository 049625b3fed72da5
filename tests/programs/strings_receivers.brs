// String methods called on texts held every way a receiver can be held: a
// literal, the empty text (a literal one and one cut from a text), a text of
// its own buffer in a local, an argument, a call's result, an array element
// and a member; a nil String receiver; a receiver local overwritten while
// the call's arguments are computed; a receiver that is the last holder of
// its text.  Then a Map of texts whose values are replaced in place, with
// old values that hold texts and objects.
class Holder {
    String text = "member" + 1;
    String name() { return text.upper(); }
};

class Noisy {
    String tag;
    Noisy(String t) { tag = t; }
    void finalize() { _system_.consoleWrite("finalize " + tag + "\n"); }
};

void say(String s) { _system_.consoleWrite(s + "\n"); }

String ofArgument(String a) { return a.substring(1, a.length()) + a.length(); }

String made(int n) {
    String s = "";
    for (int i = 0; i < n; i++) s = s + (char) ('a' + i);
    return s;
}

int main(String[] args) {
    String lit = "Literal";
    say("literal " + lit.lower() + " " + lit.length() + " " + (int) lit.charAt(0));
    String empty = "";
    say("empty literal " + empty.length() + " [" + empty.upper() + "]");
    String cut = made(4).substring(1, 1);
    say("empty cut " + cut.length() + " [" + cut.lower() + "] " + cut.equals(""));
    String own = made(6);
    say("own " + own.upper() + " " + own.indexOf("cd") + " " + own.substring(2, 5));
    say("argument " + ofArgument(own));
    say("result " + made(3).upper().lower().length() + " " + made(5).substring(1, 4).upper());
    String[] parts = "one two three".split(' ');
    say("element " + parts[2].upper() + " " + parts[0].charAt(1) + " " + parts.length);
    Holder h = new Holder();
    say("member " + h.name() + " " + h.text.length());
    // The receiver is read before the arguments overwrite its local.
    String r = made(5);
    say("overwritten " + r.substring(0, (r = "xy").length()) + " now " + r);
    // The last holder of its text: the call keeps the text alive.
    String last = made(7);
    say("last " + last.substring(3, 7));
    last = nilptr;
    String none = nilptr;
    try {
        say("nil " + none.length());
    } catch (NullPointerException e) {
        say("nil receiver raises NullPointerException");
    }
    for (int i = 0; i < 3; i++) {
        String w = made(i + 2);
        say("loop " + w.upper() + " " + w.charAt(i));
    }

    // Replaced values of a map with an index (more than eight text keys).
    Map<String, int> counts = new Map<String, int>();
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 12; i++) {
            String k = made(i + 1);
            if (counts.containsKey(k)) counts.put(k, counts.get(k) + 1);
            else counts.put(k, 1);
        }
    }
    counts.put(made(2), 40);
    String walk = "";
    Map.Iterator<String, int> it = counts.iterator();
    while (it.hasNext()) {
        walk = walk + it.getKey() + "=" + it.getValue() + " ";
        it.next();
    }
    say("counts " + counts.size() + " " + walk);
    Map<String, String> texts = new Map<String, String>();
    for (int i = 0; i < 10; i++) texts.put(made(i + 1), made(10 - i));
    for (int i = 0; i < 10; i++) texts.put(made(i + 1), texts.get(made(i + 1)).upper());
    say("texts " + texts.size() + " " + texts.get("abc") + " " + texts.get(made(10)));
    Map<String, Noisy> objects = new Map<String, Noisy>();
    for (int i = 0; i < 10; i++) objects.put(made(i + 1), new Noisy("first " + i));
    objects.put("abcd", new Noisy("second"));
    say("objects " + objects.size() + " " + objects.get("abcd").tag);
    objects.put("abcd", nilptr);
    say("nil value " + objects.size() + " " + (objects.get("abcd") == nilptr));
    return 0;
}
