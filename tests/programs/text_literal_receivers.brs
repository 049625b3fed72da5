// String methods and + called on text literals, each beside the same call on
// the same text held in a local: additions of every kind (a double and a
// nil text among them, which the quick path leaves to the native), methods
// that raise on a literal, a literal receiver inside an object's method
// (whose members must read back after the call), and chains `s + " " +
// f(x)` whose saved text is put back over what the call returned (a text,
// a number, nothing, an exception).
class Counter {
    int n = 7;
    String label = "c";
    String show() { return "n=" + n + " len " + "counter".length() + " " + label; }
    String failing(int at) {
        try {
            return "at " + "abc".charAt(at);
        } catch (IllegalArgumentException e) {
            return "caught " + e.getMessage() + " n still " + n + " " + label;
        }
    }
};

String word(int i) {
    if (i % 3 == 0) return "w" + i;
    if (i % 3 == 1) return "";
    return nilptr;
}

int number(int i) { return i * 10; }

String raising(int i) {
    if (i > 1) throw new IllegalArgumentException("raised " + i);
    return "fine";
}

void row(String what, String literal, String local) {
    String same = literal.equals(local) ? "same" : "DIFFERENT";
    _system_.consoleWrite(what + ": [" + literal + "] [" + local + "] " + same + "\n");
}

int main(String[] args) {
    String empty = "";
    String ab = "ab";
    String none = nilptr;
    String text = "text";
    row("int", "" + 42, empty + 42);
    row("negative long", "" + (-5000000000L), empty + (-5000000000L));
    row("char", "ab" + 'c', ab + 'c');
    row("bool", "ab" + true, ab + true);
    row("byte", "ab" + (byte) 200, ab + (byte) 200);
    row("short", "ab" + (short) (-3), ab + (short) (-3));
    row("double", "ab" + 2.5, ab + 2.5);
    row("nil text", "ab" + none, ab + none);
    row("text", "ab" + text, ab + text);
    row("empty text", "ab" + empty, ab + empty);
    row("literal after", "" + "cd", empty + "cd");
    row("length", "" + "abcdef".length() + "".length(), "" + (ab + "cdef").length() + empty.length());
    row("charAt", "" + "xyz".charAt(2), "" + (text + "xyz").charAt(6));
    row("equals", "" + "text".equals(text) + "ab".equals(text), "" + text.equals(text) + ab.equals(text));
    try {
        _system_.consoleWrite("equals nil " + "ab".equals(none) + "\n");
    } catch (IllegalArgumentException e) {
        _system_.consoleWrite("equals nil raises " + e.getMessage() + "\n");
    }
    String[] parts = "a,b,,c".split(",");
    row("split", "" + parts.length + parts[3], "" + (ab + ",b,,c").split(",").length + parts[3]);
    row("substring", "abcdef".substring(1, 4), (ab + "cdef").substring(1, 4));
    try {
        _system_.consoleWrite("charAt past the end " + "abc".charAt(3) + "\n");
    } catch (IllegalArgumentException e) {
        _system_.consoleWrite("charAt past the end raises " + e.getMessage() + "\n");
    }
    try {
        _system_.consoleWrite("charAt before the start " + "abc".charAt(-1) + "\n");
    } catch (IllegalArgumentException e) {
        _system_.consoleWrite("charAt before the start raises " + e.getMessage() + "\n");
    }
    try {
        _system_.consoleWrite("length of nil " + none.length() + "\n");
    } catch (NullPointerException e) {
        _system_.consoleWrite("length of nil raises NullPointerException\n");
    }
    Counter c = new Counter();
    _system_.consoleWrite(c.show() + " | " + c.failing(1) + " | " + c.failing(5) + "\n");

    // The text made before a call put back over the call's result.
    String line = "start";
    for (int i = 0; i < 6; i++) {
        line = line + " " + word(i);
        line = line + "/" + number(i);
    }
    _system_.consoleWrite(line + "\n");
    String chain = "";
    for (int i = 0; i < 4; i++) {
        try {
            chain = chain + "[" + raising(i) + "]";
        } catch (IllegalArgumentException e) {
            chain = chain + "{" + e.getMessage() + "}";
        }
    }
    _system_.consoleWrite(chain + "\n");
    int total = 0;
    for (int i = 0; i < 5; i++) total = total + ("" + number(i)).length() + ("x" + word(i)).length();
    _system_.consoleWrite("total " + total + "\n");
    return 0;
}
