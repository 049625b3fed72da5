// Editing a text: substring, append, insert, both replace forms, split, case,
// trimming and escape decoding.  Each gives a new text; where the result is
// measured as C text it ends at the first NUL.  Texts are shown byte for
// byte, a byte outside printable ASCII as <n>, with their length.
void say(String line) {
    _system_.consoleWrite(line + "\n");
}

String vis(String s) {
    if (s == nilptr) return "nil";
    String out = "[";
    for (int i = 0; i < s.length(); i++) {
        char c = s.charAt(i);
        int code = (int) c;
        if (code < 32 || code > 126) out = out + "<" + (code & 0xFF) + ">";
        else out = out + c;
    }
    return out + "](" + s.length() + ")";
}

String pieces(String[] parts) {
    String out = "" + parts.length + ":";
    for (int i = 0; i < parts.length; i++) out = out + " " + vis(parts[i]);
    return out;
}

String bytes3(int a, int b, int c) {
    byte[] r = new byte[3];
    r[0] = (byte) a;
    r[1] = (byte) b;
    r[2] = (byte) c;
    return new String(r);
}

String bytes(String hex) {
    byte[] r = new byte[hex.length() / 2];
    for (int i = 0; i < r.length; i++) r[i] = (byte) hex.substring(2 * i, 2 * i + 2).parseHex();
    return new String(r);
}

void sub(String s, int start, int end) {
    try {
        say("substring(" + start + ", " + end + ") of " + vis(s) + ": " + vis(s.substring(start, end)));
    } catch (IllegalArgumentException e) {
        say("substring(" + start + ", " + end + ") of " + vis(s) + ": " + e.getMessage());
    }
}

void insertText(String s, int offset, String text) {
    try {
        say("insert(" + offset + ", " + text + ") on " + vis(s) + ": " + vis(s.insert(offset, text)));
    } catch (IllegalArgumentException e) {
        say("insert(" + offset + ", " + text + ") on " + vis(s) + ": " + e.getMessage());
    }
}

void insertChar(String s, int offset, char c) {
    try {
        say("insert(" + offset + ", char " + (int) c + ") on " + vis(s) + ": " + vis(s.insert(offset, c)));
    } catch (IllegalArgumentException e) {
        say("insert(" + offset + ", char " + (int) c + ") on " + vis(s) + ": " + e.getMessage());
    }
}

void replaceRange(String s, int offset, int end, String text) {
    try {
        say("replace(" + offset + ", " + end + ", " + text + ") on " + vis(s) + ": " + vis(s.replace(offset, end, text)));
    } catch (IllegalArgumentException e) {
        say("replace(" + offset + ", " + end + ", " + text + ") on " + vis(s) + ": " + e.getMessage());
    }
}

void replaceAll(String s, String find, String repl) {
    say("replace(" + find + ", " + repl + ") on " + vis(s) + ": " + vis(s.replace(find, repl)));
}

void splitText(String s, String sep) {
    say("split(" + vis(sep) + ") on " + vis(s) + ": " + pieces(s.split(sep)));
}

void splitChar(String s, char sep) {
    say("split(char " + (int) sep + ") on " + vis(s) + ": " + pieces(s.split(sep)));
}

void trims(String s) {
    say("trims of " + vis(s) + ": trim " + vis(s.trim(false)) + " " + vis(s.trim(true)) + ", ltrim " +
        vis(s.ltrim(false)) + " " + vis(s.ltrim(true)) + ", rtrim " + vis(s.rtrim(false)) + " " + vis(s.rtrim(true)));
}

void escaped(String s) {
    say("escape of " + vis(s) + ": " + vis(s.escape()));
}

// Every nil-argument message, through getMessage().
void nilArgument(String what) {
    String none = nilptr;
    String s = "abc";
    try {
        if (what.equals("append")) s.append(none);
        else if (what.equals("insert")) s.insert(99, none);
        else if (what.equals("replace range")) s.replace(99, 99, none);
        else if (what.equals("replace find")) s.replace(none, "x");
        else if (what.equals("replace with")) s.replace("a", none);
        else s.split(none);
        say(what + " with nil: no exception");
    } catch (IllegalArgumentException e) {
        say(what + " with nil: " + e.getMessage());
    }
}

int main(String[] args) {
    String abcd = "abcd";
    String aNulB = bytes3(0x61, 0, 0x62);

    // substring limits.
    sub(abcd, 1, 3);
    sub(abcd, 2, 2);
    sub(abcd, 0, 4);
    sub(abcd, 3, 4);
    sub(abcd, 4, 4);
    sub(abcd, -1, 2);
    sub(abcd, 2, 1);
    sub(abcd, 1, 5);
    sub("", 0, 0);
    sub(aNulB, 0, 3);

    // append and insert; char 0 and the C-text measure.
    say("append(x) on abc: " + vis("abc".append("x")) + ", append(char y): " + vis("abc".append('y')));
    say("append(char 0) on abc: " + vis("abc".append((char) 0)));
    say("append(x) on a NUL b: " + vis(aNulB.append("x")) + ", append(char x): " + vis(aNulB.append('x')));
    say("append of a text with a NUL: " + vis("abc".append(aNulB)));
    say("append(char 0x141) on abc: " + vis("abc".append((char) 0x141)));
    insertText("abc", 3, "x");
    insertText("abc", 0, "x");
    insertText("abc", 1, "xy");
    insertText("abc", 4, "x");
    insertText("abc", -1, "x");
    insertText(aNulB, 3, "x");
    insertChar("abc", 1, 'x');
    insertChar("abc", 3, 'x');
    insertChar("abc", 1, (char) 0);
    insertChar("abc", 4, 'x');
    insertChar("", 0, 'x');

    // replace(offset, end, text): inclusive end; end = offset - 1 inserts.
    replaceRange(abcd, 1, 2, "XY");
    replaceRange(abcd, 1, 0, "Z");
    replaceRange(abcd, 0, 3, "");
    replaceRange(abcd, 3, 3, "xyz");
    replaceRange(abcd, 0, 4, "Z");
    replaceRange(abcd, 4, 4, "Z");
    replaceRange(abcd, -1, 2, "Z");
    replaceRange(abcd, 3, 0, "Z");
    replaceRange(abcd, 2, 0, "Z");
    replaceRange("", 0, 0, "Z");

    // replace(find, replacement): one pass, a replacement is not searched
    // again, an empty find changes nothing.
    replaceAll("aaaa", "aa", "b");
    replaceAll("aaa", "aa", "b");
    replaceAll("aba", "a", "aa");
    replaceAll("abcabc", "bc", "");
    replaceAll("abc", "", "x");
    replaceAll("abc", "abcd", "x");
    replaceAll("abc", "x", "y");
    replaceAll("", "a", "b");
    replaceAll(bytes3(0x61, 0, 0x61), "a", "bb");
    replaceAll("a.b.c", ".", aNulB);
    String big = String.fill('a', 1048575).replace("a", "bb");
    say("replace(a, bb) over 1048575 bytes: length " + big.length() + ", countString(bb) " + big.countString("bb"));

    // split by text and by char: leading, adjacent and trailing separators.
    splitText("a,,b,", ",");
    splitText(",a", ",");
    splitText(",", ",");
    splitText("", ",");
    splitText("abc", "xyzw");
    splitText("abc", "");
    splitText("", "");
    splitText("a--b----c", "--");
    splitText("a---b", "--");
    splitText(aNulB, "b");
    splitChar("a,,b,", ',');
    splitChar(",a", ',');
    splitChar("", ',');
    splitChar("abc", ',');
    splitChar(aNulB, (char) 0);
    splitChar("a;b", (char) 0x13B);

    // Case: ASCII letters only.
    say("lower of ABC-xyz: " + vis("ABC-xyz".lower()) + ", upper: " + vis("ABC-xyz".upper()));
    String accented = bytes("C389");
    say("lower and upper keep bytes from 0x80: " + accented.lower().equals(accented) + " " + accented.upper().equals(accented));
    say("lower keeps a NUL: " + vis(bytes3(0x41, 0, 0x42).lower()));
    say("lower of the empty text: " + vis("".lower()));

    // Trimming: the space alone, or tab, line feed, carriage return and space.
    trims(bytes3(9, 32, 97) + " ");
    trims("   ");
    trims(" \r\n\ta b\t\n\r ");
    trims("ab");
    trims("");

    // escape: the table, \x with two digits, and what a lone backslash does.
    escaped("a\\nb\\tc");
    escaped(bytes("615C6E5C7834"));
    escaped(bytes("615C783431"));
    escaped(bytes("5C225C275C3F5C5C5C615C625C665C725C76"));
    escaped(bytes("5C78344A5C78"));
    escaped(bytes("615C30625C"));
    escaped(bytes("5C715C"));
    escaped(bytes("5C7846665C78674A"));
    escaped("");

    // Every message of the editing natives.
    nilArgument("append");
    nilArgument("insert");
    nilArgument("replace range");
    nilArgument("replace find");
    nilArgument("replace with");
    nilArgument("split");
    return 0;
}
