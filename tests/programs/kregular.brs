// KRegular from a program: a match's end, first position, sections of the
// data and of the expression, and captures; a window inside a larger array;
// the cases that give nilptr; the range checks of Match and of the section
// accessors; a result used after its finalize; a Result made by hand.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String found(KRegular.Result r) {
    if (r == nilptr) return "nil";
    return "end " + r.getRegularLength() + ", first " + r.getRegularPosition() + ", sections " + r.getSectionCount();
}

void sections(KRegular.Result r) {
    for (int i = 0; i < r.getSectionCount(); i++) {
        say("  section " + i + ": data at " + r.getRegularSectionPosition(i) + " length " + r.getRegularSectionLength(i)
            + ", expression at " + r.getExpressionSectionPosition(i) + " length " + r.getExpressionSectionLength(i));
    }
}

void tryMatch(String what, byte[] data, int pos, int length, String expression) {
    try {
        say(what + ": " + found(KRegular.Match(data, pos, length, expression)));
    } catch (IllegalArgumentException e) {
        say(what + ": IllegalArgumentException " + e.getMessage());
    }
}

void trySection(String what, KRegular.Result r, int id) {
    try {
        say(what + ": " + r.getRegularSectionPosition(id));
    } catch (IllegalArgumentException e) {
        say(what + ": IllegalArgumentException " + e.getMessage());
    }
}

int main(String[] args) {
    byte[] data = "AB12Z".getBytes();
    KRegular.Result r = KRegular.Match(data, 0, data.length, "[4142]{n:A}<len:2>?");
    say("match: " + found(r) + ", succeeded " + r.isSucceed() + ", result " + r.getMatchResult());
    sections(r);
    say("capture n " + r.getValue('n') + ", N " + r.getValue('N') + ", unset z " + r.getValue('z'));

    byte[] framed = "--AB34Z--".getBytes();
    KRegular.Result w = KRegular.Match(framed, 2, 6, "[4142]{n:A}<len:2>?");
    say("window at 2: " + found(w) + ", capture n " + w.getValue('n'));
    sections(w);

    // The debugger's frame: marker FF FE, command 1, value 5, length 3, payload.
    byte[] frame = {-1, -2, 1, 0, 5, 0, 0, 0, 3, 0, 0, 0, 120, 121, 122};
    KRegular.Result f = KRegular.Match(frame, 0, frame.length, "[FFFE]{c:LEBB}<len:2>{t:LEBB}<len:4>{l:LEBB}<len:4>*<len:l>");
    say("frame: c " + f.getValue('c') + ", t " + f.getValue('t') + ", l " + f.getValue('l') + ", end " + f.getRegularLength());

    tryMatch("no match", data, 0, data.length, "[4243]");
    tryMatch("bad pattern", data, 0, data.length, "[41");
    tryMatch("empty window", data, 1, 0, "[42]");
    tryMatch("search", data, 0, data.length, ".[5A]");
    tryMatch("pos at the end", data, data.length, 0, "&");
    tryMatch("window past the end", data, 2, data.length, "?");
    tryMatch("negative length", data, 1, -1, "?");
    tryMatch("negative pos", data, -1, 1, "?");
    tryMatch("nil data", nilptr, 0, 1, "?");
    tryMatch("nil expression", data, 0, 1, nilptr);

    byte[] zeros = new byte[65536];
    tryMatch("nested searches over 64 KiB", zeros, 0, zeros.length, "......[41]");

    trySection("section at the count", r, r.getSectionCount());
    trySection("section -1", r, -1);
    trySection("last section", r, r.getSectionCount() - 1);

    r.finalize();
    try {
        say("after finalize: " + r.getSectionCount());
    } catch (NullPointerException e) {
        say("after finalize: NullPointerException");
    }
    r.finalize();
    say("second finalize: done");

    try {
        KRegular.Result made = new KRegular.Result();
        say("made by hand: " + found(made));
    } catch (IllegalArgumentException e) {
        say("made by hand: IllegalArgumentException " + e.getMessage());
    }
    return 0;
}
