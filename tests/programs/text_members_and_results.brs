// String methods called on texts held in members of an object (a literal, a
// text of its own buffer, the empty text, a byte above 127, a nil text),
// with and without a quiet twin (length and charAt; indexOf, substring,
// equals, split and `+` the general way), in range and out of it, with the
// member changed between calls; then quiet map and text calls made while the
// result register still holds a text; then split at a char and at texts of
// one and more bytes, with separators leading, trailing, doubled, missing
// and empty, and over the empty text; last, calls chained on the text a
// call left in the result register (`a + b + c`, `(a + b).charAt(i)`), with
// additions of every kind, a nil and out-of-range positions.
void say(String s) { _system_.consoleWrite(s + "\n"); }

String show(String[] parts) {
    String out = "" + parts.length + ":";
    for (int i = 0; i < parts.length; i++) out = out + "[" + parts[i] + "]";
    return out;
}

class Holder {
    String text;
    int pos;
    Holder(String t) { text = t; pos = 0; }

    String charAtOrRaise(int at) {
        try {
            return "" + (int) text.charAt(at);
        } catch (IllegalArgumentException e) {
            return "illegal(" + e.getMessage() + ")";
        } catch (NullPointerException e) {
            return "null";
        }
    }

    String lengthOrRaise() {
        try {
            return "" + text.length();
        } catch (NullPointerException e) {
            return "null";
        }
    }

    // Walks the member text as a scanner does: length and charAt each step.
    long scan() {
        long sum = 0;
        pos = 0;
        while (pos < text.length()) {
            char c = text.charAt(pos);
            sum = sum * 31 + c;
            pos++;
        }
        return sum;
    }

    String general() {
        String out = "find " + text.indexOf("l");
        if (text.length() > 2) out = out + " sub " + text.substring(1, 3);
        out = out + " eq " + text.equals("hello") + " plus " + (text + "!");
        out = out + " split " + show(text.split("l"));
        return out;
    }
};

int main(String[] args) {
    Holder lit = new Holder("hello");
    Holder own = new Holder("" + "hel" + "lo" + args.length);
    Holder empty = new Holder("");
    Holder high = new Holder("h" + (char) 0xE9 + "llo");
    Holder nil = new Holder(nilptr);
    Holder[] all = new Holder[5];
    all[0] = lit; all[1] = own; all[2] = empty; all[3] = high; all[4] = nil;
    for (int h = 0; h < 5; h++) {
        Holder x = all[h];
        String row = "holder " + h + " length " + x.lengthOrRaise() + " chars";
        for (int at = -1; at <= 6; at++) row = row + " " + x.charAtOrRaise(at);
        say(row);
        if (h < 4) say("  scan " + x.scan() + " " + x.general());
    }
    // The member changes between calls: each call sees the text it holds then.
    Holder moving = new Holder("ab");
    long total = 0;
    for (int i = 0; i < 300; i++) {
        total += moving.text.length() * 1000 + moving.text.charAt(i % 2);
        moving.text = moving.text + (char) ('a' + i % 26);
        if (moving.text.length() > 40) moving.text = moving.text.substring(20, moving.text.length());
    }
    say("moving " + total + " " + moving.text);

    // Register 0 holds a text when each quiet call comes.
    Map<String, int> counts = new Map<String, int>();
    String[] words = "to be or not to be that is the question to be".split(" ");
    for (int i = 0; i < words.length; i++) {
        String w = words[i];
        if (counts.containsKey(w)) counts.put(w, counts.get(w) + 1);
        else counts.put(w, 1);
        String v = words[(i + 1) % words.length];
        int n = v.length();
        String u = words[i];
        char c = u.charAt(0);
        say("word " + w + " " + counts.get(w) + " next " + n + " first " + c);
    }
    String line = "";
    Map.Iterator<String, int> it = counts.iterator();
    while (it.hasNext()) {
        line = line + " " + it.getKey() + "=" + it.getValue();
        it.next();
    }
    say("counts" + line);

    // split at texts and chars.
    String[] texts = new String[9];
    texts[0] = ""; texts[1] = ","; texts[2] = "a"; texts[3] = "a,b"; texts[4] = ",a,,b,";
    texts[5] = ",,"; texts[6] = "abc"; texts[7] = "x--y----z--"; texts[8] = "--";
    for (int i = 0; i < 9; i++) {
        String t = texts[i];
        say("split '" + t + "' " + show(t.split(",")) + " " + show(t.split(',')) + " " + show(t.split("--")) + " " +
            show(t.split("")) + " " + show(t.split("abcd")));
    }
    String nilText = nilptr;
    for (int i = 0; i < 3; i++) {
        String a = "ab" + i;
        long l = -9000000000L;
        short h = -3;
        byte b = 0x2F;
        String chained = a + "-" + i + 'x' + l + h + b + true + "" + a;
        say("chain " + chained + " " + (a + "+" + 0.5 + "=" + nilText));
        say("chain len " + (a + a).length() + " at " + (a + "q").charAt(3));
        try {
            say("chain past " + (a + "q").charAt(4 + i));
        } catch (IllegalArgumentException e) {
            say("chain past illegal " + e.getMessage());
        }
        say("chain find " + (a + "zz" + a).indexOf("z") + " " + ("[" + a + "]" + i).substring(1, 3));
    }
    String big = "";
    for (int i = 0; i < 200; i++) big = big + i + ";";
    String[] pieces = big.split(";");
    long s = 0;
    for (int i = 0; i < pieces.length; i++) s += pieces[i].length() * (i + 1);
    say("big " + pieces.length + " " + s + " " + pieces[0] + " " + pieces[199]);
    return 0;
}
