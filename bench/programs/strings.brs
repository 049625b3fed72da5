// String natives over a text of 1 MB and a few bytes, one operation per run,
// named by the first argument: indexOf of a text found only at the very end,
// countString of a text met every 64 bytes, countChar, equals of two
// texts with the same bytes in different buffers (each made by its own `+`),
// replace of "a" (twice in every 64 bytes) by "bb", split at every line
// feed, and a loop that grows a text by `+` two bytes at a time.  Prints the
// operation's result, which every repetition must give alike.

// 64 bytes doubled 14 times: 1 MB, with "fox" once and 'o' five times in
// every 64 bytes.
String megabyte() {
    String s = "The quick brown fox jumps over the lazy dog; pack my box: 5 jug\n";
    for (int i = 0; i < 14; i++) s = s + s;
    return s;
}

int main(String[] args) {
    String op = "";
    if (args.length > 1) op = args[1];
    String s = megabyte();
    String text = s + "needle";
    long result = -1;
    long expected = 0;
    bool steady = true;
    if (op.equals("indexOf")) {
        expected = 1048576;
        for (int i = 0; i < 2000; i++) {
            int r = text.indexOf("needle");
            if (i == 0) result = r;
            else if (r != result) steady = false;
        }
    } else if (op.equals("countString")) {
        expected = 16384;
        for (int i = 0; i < 300; i++) {
            int r = text.countString("fox");
            if (i == 0) result = r;
            else if (r != result) steady = false;
        }
    } else if (op.equals("countChar")) {
        expected = 81920;
        for (int i = 0; i < 100; i++) {
            int r = text.countChar('o');
            if (i == 0) result = r;
            else if (r != result) steady = false;
        }
    } else if (op.equals("equals")) {
        String other = s + "needle";
        expected = 5000;
        result = 0;
        for (int i = 0; i < 5000; i++) {
            if (text.equals(other)) result++;
        }
    } else if (op.equals("replace")) {
        expected = 1081350;
        for (int i = 0; i < 20; i++) {
            int r = text.replace("a", "bb").length();
            if (i == 0) result = r;
            else if (r != result) steady = false;
        }
    } else if (op.equals("split")) {
        expected = 16385;
        for (int i = 0; i < 20; i++) {
            int r = text.split("\n").length;
            if (i == 0) result = r;
            else if (r != result) steady = false;
        }
    } else if (op.equals("concat")) {
        expected = 60000;
        String grown = "";
        for (int i = 0; i < 30000; i++) grown = grown + "ab";
        result = grown.length();
    }
    _system_.consoleWrite("" + result + "\n");
    if (steady && result == expected) return 0;
    return 1;
}
