// Regular expressions: every match of a two-group pattern with its spans and
// group texts, an unset group, indexes out of bound, test with and without a
// whole-text match and with a compile option where only match options
// belong, an option given at compile time, a compile error, a pattern that
// matches the empty text, a derived view that outlives the view it came
// from, and catastrophic backtracking that ends with a limit code on the
// main thread and in a program thread.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String piece(String text, Pattern.Result span) {
    if (span.length() == 0) return "''";
    return "'" + text.substring(span.start(), span.end()) + "'";
}

void showMatches(String text, Pattern.Result all) {
    say("matches " + all.length() + ", error " + all.errorCode() + ", first " + all.start() + ".." + all.end());
    for (int i = 0; i < all.length(); i++) {
        Pattern.Result m = all.get(i);
        String line = "  match " + i + " at " + m.start() + ".." + m.end() + ", spans " + m.length() + ":";
        for (int k = 0; k < m.length(); k++) {
            Pattern.Result s = m.get(k);
            if (s == nilptr) line = line + " nil";
            else line = line + " " + s.start() + ".." + s.end() + "=" + piece(text, s);
        }
        say(line);
    }
}

String raised(Pattern.Result r, int index) {
    try {
        r.get(index);
    } catch (IllegalArgumentException e) {
        return e.getMessage();
    }
    return "nothing raised";
}

// 'a' repeated, then a 'b' the pattern's $ cannot pass.
String runaway() { return String.fill('a', 100000) + "b"; }

bool endsWithLimit(Pattern.Result r) {
    int code = r.errorCode();
    return r.length() == 0 && (code == -8 || code == -21);
}

class Backtracker : Thread {
    bool limited = false;
    void run() override {
        limited = endsWithLimit(Pattern.Compile("(a+)+$").match(runaway(), 0));
    }
};

int main(String[] args) {
    String text = "ab-12 cd-34 ef-56";
    Pattern pair = new Pattern("([a-z]+)-([0-9]+)");
    showMatches(text, pair.match(text, 0));

    String keyed = "k1=v k2= k3=w";
    Pattern optional = Pattern.Compile("(k[0-9])=(v|w)?");
    showMatches(keyed, optional.match(keyed, 0));
    showMatches("b ab", Pattern.Compile("(a)?(b)").match("b ab", 0));

    Pattern.Result all = pair.match(text, 0);
    say("get(-1): " + raised(all, -1));
    say("get(length()): " + raised(all, all.length()));
    say("match get(3): " + raised(all.get(0), 3));
    say("span get(0) is nil: " + (all.get(0).get(1).get(0) == nilptr));

    say("test anywhere: " + Pattern.test("xx abc yy", "b+c", 0, false));
    say("test whole, partial text: " + Pattern.test("xx abc yy", "b+c", 0, true));
    say("test whole, whole text: " + Pattern.test("abc", "a.c", 0, true));
    say("test CASELESS as a match option: " + Pattern.test("ABC", "abc", Pattern.CASELESS, false));
    say("test NOTBOL: " + Pattern.test("abc", "^abc", Pattern.NOTBOL, false));
    say("test nil text: " + Pattern.test(nilptr, "a", 0, false));
    say("test bad pattern: " + Pattern.test("a(", "a(", 0, false));

    Pattern caseless = new Pattern("abc", Pattern.CASELESS);
    showMatches("ABC aBc", caseless.match("ABC aBc", 0));

    try {
        new Pattern("a(b");
        say("no compile error");
    } catch (IllegalArgumentException e) {
        String message = e.getMessage();
        say("compile error: " + (message.indexOf("compile error: ") == 0) + ", offset part " + (message.indexOf(", on offset:") > 0));
    }
    try {
        Pattern.Compile(nilptr);
    } catch (IllegalArgumentException e) {
        say("nil pattern: " + e.getMessage());
    }

    showMatches("ab", Pattern.Compile("x*").match("ab", 0));
    showMatches("", Pattern.Compile("x*").match("", 0));
    showMatches("héé", Pattern.Compile("x*", Pattern.UTF8).match("héé", 0));
    say("bytes stepped without UTF8: " + Pattern.Compile("x*").match("héé", 0).length());
    Pattern.Result none = pair.match("nothing here", 0);
    say("no match: length " + none.length() + ", error " + none.errorCode() + ", start " + none.start() + ", end " + none.end());

    Pattern.Result view = pair.match(text, 0);
    Pattern.Result second = view.get(1);
    Pattern.Result group = second.get(2);
    view = nilptr;
    second = nilptr;
    say("after the views were dropped: " + group.start() + ".." + group.end() + " " + piece(text, group) + ", error " + group.errorCode());

    Pattern.Result twice = pair.match(text, 0);
    twice.finalize();
    twice.finalize();
    try {
        twice.length();
    } catch (IllegalArgumentException e) {
        say("finalized result: " + e.getMessage());
    }
    pair.finalize();
    Pattern.Result unset = pair.match(text, 0);
    say("finalized pattern: length " + unset.length() + ", error " + unset.errorCode());

    say("main thread backtracking ends with a limit: " + endsWithLimit(Pattern.Compile("(a+)+$").match(runaway(), 0)));
    Backtracker t = new Backtracker();
    t.start();
    t.join();
    say("program thread backtracking ends with a limit: " + t.limited);
    return 0;
}
