// Texts made from byte arrays (NULs kept, windows checked), charset
// conversions both ways, byte and char arrays of a text, number parsing,
// single bytes and repeated text.  Every failure is caught and its message
// read through getMessage().
void say(String line) {
    _system_.consoleWrite(line + "\n");
}

// The bytes of an array as hexadecimal pairs ("+" of a byte writes "%02X").
String hex(byte[] b) {
    String s = "";
    for (int i = 0; i < b.length; i++) {
        if (i > 0) s = s + " ";
        s = s + b[i];
    }
    return "[" + s + "]";
}

String units(char[] c) {
    String s = "";
    for (int i = 0; i < c.length; i++) {
        if (i > 0) s = s + " ";
        s = s + (int) c[i];
    }
    return "{" + s + "}";
}

byte[] bytes3(int a, int b, int c) {
    byte[] r = new byte[3];
    r[0] = (byte) a;
    r[1] = (byte) b;
    r[2] = (byte) c;
    return r;
}

void window(String label, byte[] b, int offset, int len) {
    try {
        String s = new String(b, offset, len);
        say(label + ": " + s.length() + " " + hex(s.getBytes()));
    } catch (IndexOutOfBoundsException e) {
        say(label + ": IndexOutOfBoundsException " + e.getMessage());
    } catch (IllegalArgumentException e) {
        say(label + ": IllegalArgumentException " + e.getMessage());
    }
}

void fromCharset(String label, byte[] b, String charset) {
    try {
        String s = new String(b, charset);
        say(label + ": " + hex(s.getBytes()));
    } catch (IllegalArgumentException e) {
        say(label + ": " + e.getMessage());
    }
}

void toCharset(String label, String s, String charset) {
    try {
        say(label + ": " + hex(s.getBytes(charset)));
    } catch (IllegalArgumentException e) {
        say(label + ": " + e.getMessage());
    }
}

void charAt(String s, int id) {
    try {
        say("charAt(" + id + "): " + (int) s.charAt(id));
    } catch (IllegalArgumentException e) {
        say("charAt(" + id + "): " + e.getMessage());
    }
}

void fill(char c, int n) {
    try {
        String s = String.fill(c, n);
        if (n < 8) say("fill(" + (int) c + ", " + n + "): [" + s + "]");
        else say("fill(" + (int) c + ", " + n + "): length " + s.length() + ", last " + (int) s.charAt(n - 1));
    } catch (IllegalArgumentException e) {
        say("fill(" + (int) c + ", " + n + "): " + e.getMessage());
    }
}

int main(String[] args) {
    // String(byte[]): every byte, NULs included.
    byte[] anb = bytes3(0x41, 0, 0x42);
    String withNul = new String(anb);
    say("bytes with a NUL: length " + withNul.length() + " " + hex(withNul.getBytes()) + " charAt(1) " + (int) withNul.charAt(1));
    byte[] none = nilptr;
    try {
        String s = new String(none);
        say("nil array: made " + s);
    } catch (NullPointerException e) {
        say("nil array: NullPointerException");
    }

    // String(byte[], offset, len): each bound, then their sum.
    window("window 1,2", anb, 1, 2);
    window("window 3,0", anb, 3, 0);
    window("window 0,4", anb, 0, 4);
    window("window -1,1", anb, -1, 1);
    window("window 0,-1", anb, 0, -1);
    window("window 2,2", anb, 2, 2);
    window("window nil", none, 0, 0);

    // Charsets: ISO-8859-1 0xE9 is two UTF-8 bytes, and back.
    byte[] e9 = new byte[1];
    e9[0] = (byte) 0xE9;
    fromCharset("latin1 E9", e9, "ISO-8859-1");
    String eacute = new String(e9, "ISO-8859-1");
    toCharset("back to latin1", eacute, "ISO-8859-1");
    fromCharset("unknown charset", e9, "NO-SUCH-CHARSET");
    fromCharset("E9 as UTF-8 (incomplete)", e9, "UTF-8");
    byte[] ff = new byte[1];
    ff[0] = (byte) 0xFF;
    fromCharset("FF as UTF-8 (invalid)", ff, "UTF-8");
    byte[] nilCharset = e9;
    String noName = nilptr;
    fromCharset("nil charset", nilCharset, noName);
    fromCharset("nil data", none, "UTF-8");
    try {
        String s = new String(bytes3(0x61, 0xE9, 0x62), 1, 1, "ISO-8859-1");
        say("window in latin1: " + hex(s.getBytes()));
        s = new String(bytes3(0x61, 0xE9, 0x62), 1, 3, "ISO-8859-1");
        say("window in latin1 past the end: made");
    } catch (IndexOutOfBoundsException e) {
        say("window in latin1 past the end: IndexOutOfBoundsException");
    }
    toCharset("invalid UTF-8", new String(e9), "UTF-8");
    toCharset("nil charset for getBytes", "abc", noName);
    // A stateful target gets its closing shift sequence.
    toCharset("hiragana A to ISO-2022-JP", new String(bytes3(0xE3, 0x81, 0x82)), "ISO-2022-JP");
    toCharset("empty to UTF-16LE", "", "UTF-16LE");

    // String(String) shares the text.
    String copy = new String("shared");
    say("copy: " + copy + " " + copy.length());

    // Char arrays.
    say("toCharArray(true) of A: " + units("A".toCharArray(true)));
    say("toCharArray(true) of e-acute: " + units(eacute.toCharArray(true)));
    say("toCharArray(false) of A: " + units("A".toCharArray(false)));
    say("toCharArray(true) of the empty text: " + units("".toCharArray(true)));
    try {
        say("toCharArray of invalid UTF-8: " + units(new String(e9).toCharArray(true)));
    } catch (IllegalArgumentException e) {
        say("toCharArray of invalid UTF-8: " + e.getMessage());
    }

    // Parsers.
    say("parseInt 012 09 - space +7x: " + "012".parseInt() + " " + "09".parseInt() + " " + "-".parseInt() + " " + " 5".parseInt() + " " + "+7x".parseInt());
    say("parseInt -42 4294967297: " + "-42".parseInt() + " " + "4294967297".parseInt());
    say("parseLong -9000000000 18446744073709551617: " + "-9000000000".parseLong() + " " + "18446744073709551617".parseLong());
    say("parseHex 0x1F x1f FFFFFFFF 0xx10 g: " + "0x1F".parseHex() + " " + "x1f".parseHex() + " " + "FFFFFFFF".parseHex() + " " + "0xx10".parseHex() + " " + "g".parseHex());
    say("parseDouble 1.5e3 .5 -2. 3.25.5 x -x: " + "1.5e3".parseDouble() + " " + ".5".parseDouble() + " " + "-2.".parseDouble() + " " + "3.25.5".parseDouble() + " " + "x".parseDouble() + " " + "-x".parseDouble());
    say("parseBool true tru True empty: " + "true".parseBool() + " " + "tru".parseBool() + " " + "True".parseBool() + " " + "".parseBool());
    say("isDigit empty + 1.2.3 12h -0x1: " + "".isDigit() + " " + "+".isDigit() + " " + "1.2.3".isDigit() + " " + "12h".isDigit() + " " + "-0x1".isDigit());
    say("isDigit 1e5 0x1f 0x12 1h2: " + "1e5".isDigit() + " " + "0x1f".isDigit() + " " + "0x12".isDigit() + " " + "1h2".isDigit());
    say("parse at a NUL: " + new String(bytes3(0x31, 0, 0x32)).parseInt());

    // Single bytes.
    String ae = "a" + new String(bytes3(0xC3, 0xA9, 0x7A));
    charAt(ae, 0);
    charAt(ae, 1);
    charAt(ae, -1);
    charAt(ae, ae.length());
    charAt("", 0);

    // Repeated text.
    fill('a', 0);
    fill('a', 3);
    fill((char) 0x141, 3);
    fill('z', 1048575);
    fill('a', 1048576);
    fill('a', -1);
    fill((char) 0, -1);
    fill((char) 0, 3);
    return 0;
}
