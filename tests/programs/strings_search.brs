// Searching a text for texts and bytes, testing its ends, comparing and
// counting.  Positions are bytes; the empty text is found where the receiver
// holds a NUL, its terminator included.
void say(String line) {
    _system_.consoleWrite(line + "\n");
}

String nul3(int a, int b, int c) {
    byte[] r = new byte[3];
    r[0] = (byte) a;
    r[1] = (byte) b;
    r[2] = (byte) c;
    return new String(r);
}

void findWindow(String s, String text, int offset, int length) {
    try {
        say("find(" + text + ", " + offset + ", " + length + ") on " + s + ": " + s.find(text, offset, length));
    } catch (IllegalArgumentException e) {
        say("find(" + text + ", " + offset + ", " + length + ") on " + s + ": " + e.getMessage());
    }
}

void indexFrom(String s, String text, int offset) {
    try {
        say("indexOf(" + text + ", " + offset + ") on [" + s + "]: " + s.indexOf(text, offset));
    } catch (IllegalArgumentException e) {
        say("indexOf(" + text + ", " + offset + ") on [" + s + "]: " + e.getMessage());
    }
}

void lastFrom(String s, String text, int offset) {
    try {
        say("lastIndexOf(" + text + ", " + offset + ") on " + s + ": " + s.lastIndexOf(text, offset));
    } catch (IllegalArgumentException e) {
        say("lastIndexOf(" + text + ", " + offset + ") on " + s + ": " + e.getMessage());
    }
}

void charFrom(String s, char c, int offset) {
    try {
        say("indexOf(char " + (int) c + ", " + offset + ") on " + s + ": " + s.indexOf(c, offset) +
            ", lastIndexOf: " + s.lastIndexOf(c, offset));
    } catch (IllegalArgumentException e) {
        say("indexOf(char " + (int) c + ", " + offset + ") on " + s + ": " + e.getMessage());
    }
}

void nilText(String label, String s) {
    String none = nilptr;
    try {
        if (label.equals("find")) s.find(none);
        else if (label.equals("find window")) s.find(none, 9, 9);
        else if (label.equals("indexOf from")) s.indexOf(none, 99);
        else if (label.equals("lastIndexOf")) s.lastIndexOf(none);
        else if (label.equals("startWith")) s.startWith(none);
        else if (label.equals("endWith")) s.endWith(none);
        else if (label.equals("equalsIgnoreCase")) s.equalsIgnoreCase(none);
        else if (label.equals("countString")) s.countString(none);
        else s.countStringIgnoreCase(none);
        say(label + " of nil: no exception");
    } catch (IllegalArgumentException e) {
        say(label + " of nil: " + e.getMessage());
    }
}

int main(String[] args) {
    String abc = "abc";
    String abcabc = "abcabc";
    String aNulB = nul3(0x61, 0, 0x62);

    // Whole-text searches; the empty text.
    say("find of the empty text in abc: " + abc.find(""));
    say("find of the empty text in a NUL b: " + aNulB.find("") + ", lastIndexOf: " + aNulB.lastIndexOf(""));
    say("indexOf(b) in a NUL b: " + aNulB.indexOf("b") + ", find(b): " + aNulB.find("b"));
    say("lastIndexOf of the empty text in abc: " + abc.lastIndexOf(""));
    say("find(bc), indexOf(bc), lastIndexOf(bc) in abcabc: " + abcabc.find("bc") + " " + abcabc.indexOf("bc") + " " + abcabc.lastIndexOf("bc"));
    say("find(abcd) in abc: " + abc.find("abcd") + ", find(x): " + abc.find("x") + ", lastIndexOf(abcd): " + abc.lastIndexOf("abcd"));
    say("a searched text ends at its NUL: " + abcabc.indexOf(nul3(0x63, 0, 0x7A)));

    // find in a window: the result is absolute.
    findWindow(abcabc, "bc", 0, 6);
    findWindow(abcabc, "bc", 4, 2);
    findWindow(abcabc, "bc", 2, 3);
    findWindow(abcabc, "bc", 5, 2);
    findWindow(abcabc, "bc", 6, 0);
    findWindow(abcabc, "bc", -1, 2);
    findWindow(abcabc, "bc", 0, 1);
    findWindow(abc, "abcd", 0, 3);
    findWindow(abcabc, "", 1, 3);

    // From an offset.
    indexFrom(abcabc, "c", 2);
    indexFrom(abcabc, "c", 3);
    indexFrom(abcabc, "abc", 4);
    indexFrom(abcabc, "c", 6);
    indexFrom(abcabc, "c", -1);
    indexFrom("", "", 0);
    lastFrom(abcabc, "bc", 2);
    lastFrom(abcabc, "bc", 1);
    lastFrom(abcabc, "bc", 5);
    lastFrom(abcabc, "bc", 4);
    lastFrom(abcabc, "bc", 6);

    // Bytes: the char's low 8 bits.
    String e9 = "a" + nul3(0xE9, 0x62, 0xE9);
    say("indexOf(char 0xE9): " + e9.indexOf((char) 0xE9) + ", lastIndexOf: " + e9.lastIndexOf((char) 0xE9) + ", countChar: " + e9.countChar((char) 0xE9));
    say("indexOf(char 0x162) finds b: " + e9.indexOf((char) 0x162) + ", indexOf(z): " + e9.indexOf('z') + ", in the empty text: " + "".indexOf('a') + " " + "".lastIndexOf('a'));
    charFrom(abcabc, 'b', 2);
    charFrom(abcabc, 'b', 0);
    charFrom(abcabc, 'c', 5);
    charFrom(abcabc, 'c', 6);

    // Ends.
    say("startWith(empty) on abc, on empty, on NUL a: " + abc.startWith("") + " " + "".startWith("") + " " + nul3(0, 0x61, 0x61).startWith(""));
    say("startWith(ab), (abcd), (b): " + abc.startWith("ab") + " " + abc.startWith("abcd") + " " + abc.startWith("b"));
    say("endWith(empty), (bc), (abcd), (b): " + abc.endWith("") + " " + abc.endWith("bc") + " " + abc.endWith("abcd") + " " + abc.endWith("b"));

    // Comparison: by slot length and bytes.
    say("equals(abc), (ab), (abcd), (ABC): " + abc.equals("abc") + " " + abc.equals("ab") + " " + abc.equals("abcd") + " " + abc.equals("ABC"));
    say("equals of a NUL b and a NUL c: " + aNulB.equals(nul3(0x61, 0, 0x62)) + " " + aNulB.equals(nul3(0x61, 0, 0x63)) + ", itself: " + aNulB.equals(aNulB));
    say("equalsIgnoreCase(ABC), (AB), (abd): " + abc.equalsIgnoreCase("ABC") + " " + abc.equalsIgnoreCase("AB") + " " + abc.equalsIgnoreCase("abd"));
    say("equalsIgnoreCase of @ and `, of bytes from 0x80: " + "@[".equalsIgnoreCase("`{") + " " + nul3(0xC3, 0xA9, 0x41).equalsIgnoreCase(nul3(0xC3, 0x89, 0x61)));

    // Counting: matches from the left, without overlap.
    say("countString(aa) on aaaa, aaa: " + "aaaa".countString("aa") + " " + "aaa".countString("aa"));
    say("countString(abcd) on abc, (empty): " + abc.countString("abcd") + " " + abc.countString(""));
    say("countString(bc) on abcabc, (abcabc): " + abcabc.countString("bc") + " " + abcabc.countString("abcabc"));
    say("countStringIgnoreCase(AB) on abAbaB, (empty): " + "abAbaB".countStringIgnoreCase("AB") + " " + abc.countStringIgnoreCase(""));
    say("countStringIgnoreCase(Aa) on aAaA, aaa: " + "aAaA".countStringIgnoreCase("Aa") + " " + "aaa".countStringIgnoreCase("AA"));
    String many = "x.y..z.";
    say("countChar(.) on x.y..z., (z), (char 0x12E): " + many.countChar('.') + " " + many.countChar('z') + " " + many.countChar((char) 0x12E));
    String longer = String.fill('.', 1000) + "x" + String.fill('.', 21);
    say("countChar over 1022 bytes: " + longer.countChar('.') + " " + longer.countChar('x') + ", of NUL: " + aNulB.countChar((char) 0));

    // A nil searched text.
    nilText("find", abc);
    nilText("find window", abc);
    nilText("indexOf from", abc);
    nilText("lastIndexOf", abc);
    nilText("startWith", abc);
    nilText("endWith", abc);
    nilText("equalsIgnoreCase", abc);
    nilText("countString", abc);
    nilText("countStringIgnoreCase", abc);
    return 0;
}
