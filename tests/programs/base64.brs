// Base64 from a program: encoding whole arrays and ranges, with and without
// line breaks; the range checks; a lenient decoder that skips line breaks
// between groups and reads anything else as a character; nil arguments.
// Line breaks are shown as <CR> and <LF>, decoded bytes as numbers.
String shown(String s) {
    String out = "[";
    int n = s.length();
    for (int i = 0; i < n; i++) {
        char c = s.charAt(i);
        if (c == '\r') out = out + "<CR>";
        else if (c == '\n') out = out + "<LF>";
        else out = out + c;
    }
    return out + "]";
}

String bytesOf(byte[] b) {
    String s = "" + b.length + ":";
    for (int i = 0; i < b.length; i++) {
        int v = b[i];
        s = s + " " + v;
    }
    return s;
}

byte[] letters(int n) {
    byte[] b = new byte[n];
    for (int i = 0; i < n; i++) b[i] = 97 + i % 26;
    return b;
}

void say(String line) { _system_.consoleWrite(line + "\n"); }

void encodeRange(String what, byte[] v, int pos, int len) {
    try {
        say(what + ": " + shown(Base64.encodeToString(v, pos, len, false)));
    } catch (IndexOutOfBoundsException e) {
        say(what + ": IndexOutOfBoundsException " + e.getMessage());
    } catch (NullPointerException e) {
        say(what + ": NullPointerException");
    }
}

void decode(String what, String text) {
    try {
        say(what + " -> " + bytesOf(Base64.decodeString(text)));
    } catch (NullPointerException e) {
        say(what + " -> NullPointerException");
    }
}

int main(String[] args) {
    byte[] man = {77, 97, 110};
    byte[] ma = {77, 97};
    byte[] m = {77};
    byte[] none = new byte[0];
    say("Man: " + shown(Base64.encodeToString(man, false)));
    say("Ma: " + shown(Base64.encodeToString(ma, false)));
    say("M: " + shown(Base64.encodeToString(m, false)));
    say("empty: " + shown(Base64.encodeToString(none, true)));
    byte[] ends = {0, 255, 128};
    say("bit ends: " + shown(Base64.encodeToString(ends, false)));

    // 76 characters to a line: 57 bytes fill one exactly.
    String s57w = Base64.encodeToString(letters(57), true);
    String s57 = Base64.encodeToString(letters(57), false);
    String s58w = Base64.encodeToString(letters(58), true);
    say("57 wrapped " + s57w.length() + " " + shown(s57w));
    say("57 plain " + s57.length() + " " + shown(s57));
    say("58 wrapped " + s58w.length() + " " + shown(s58w));
    say("56 wrapped " + Base64.encodeToString(letters(56), true).length());
    say("114 wrapped " + shown(Base64.encodeToString(letters(114), true)));

    encodeRange("man 0 3", man, 0, 3);
    encodeRange("man 1 2", man, 1, 2);
    encodeRange("man 2 0", man, 2, 0);
    encodeRange("man 3 0", man, 3, 0);
    encodeRange("man 1 3", man, 1, 3);
    encodeRange("man -1 1", man, -1, 1);
    encodeRange("man 0 -1", man, 0, -1);
    encodeRange("man 1 2147483647", man, 1, 2147483647);
    encodeRange("empty 0 0", none, 0, 0);
    byte[] nilBytes = nilptr;
    encodeRange("nil 0 0", nilBytes, 0, 0);
    try {
        Base64.encodeToString(nilBytes, true);
        say("nil whole: encoded");
    } catch (NullPointerException e) {
        say("nil whole: NullPointerException");
    }

    decode("TWFu", "TWFu");
    decode("TQ==", "TQ==");
    decode("TWE=", "TWE=");
    decode("empty", "");
    decode("TWFu CR LF TWFu", "TWFu\r\nTWFu");
    decode("TQ== CR LF", "TQ==\r\n");
    decode("LF CR before", "\n\rTWFu");
    decode("CR LF inside a group", "TW\r\nFu");
    decode("TW*u", "TW*u");
    decode("TWFuT", "TWFuT");
    decode("TWFuTW", "TWFuTW");
    decode("TWFuTWE", "TWFuTWE");
    decode("T", "T");
    String nilText = nilptr;
    decode("nil", nilText);

    byte[] back = Base64.decodeString(s58w);
    bool same = back.length == 58;
    byte[] original = letters(58);
    for (int i = 0; same && i < 58; i++) same = back[i] == original[i];
    say("58 wrapped decodes back: " + same);
    return 0;
}
