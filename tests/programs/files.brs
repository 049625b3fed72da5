// Files and directories in the working directory: a round trip through one
// file, seeks from each origin, appending, renaming, directories made and
// removed, and every argument the natives refuse.  Handles that were closed
// or never opened count as no file at all.
void say(String line) { _system_.consoleWrite(line + "\n"); }

String text(byte[] b, int n) { return new String(b, 0, n); }

String openWith(String mode) {
    try {
        long f = _system_.openFile("s02_files.txt", mode);
        if (f == 0) return mode + ": 0";
        _system_.closeFile(f);
        return mode + ": open";
    } catch (IllegalArgumentException e) {
        return mode + ": " + e.getMessage();
    }
}

String transfer(long f, bool write, byte[] b, long offset, long length) {
    try {
        if (write) return "" + _system_.writeFile(f, b, offset, length);
        return "" + _system_.readFile(f, b, offset, length);
    } catch (IndexOutOfBoundsException e) {
        return "IndexOutOfBoundsException";
    } catch (IllegalArgumentException e) {
        return e.getMessage();
    }
}

String refused(int which) {
    try {
        if (which == 0) _system_.openFile("", "r");
        if (which == 1) _system_.deleteFile("");
        if (which == 2) _system_.fileExists("");
        if (which == 3) _system_.getFileSize("");
        if (which == 4) _system_.getFileSize("s02_no_such_file");
        if (which == 5) _system_.mkdir("");
        if (which == 6) _system_.rmdir("");
        if (which == 7) _system_.rename("s02_a", "");
        if (which == 8) _system_.rename("", "s02_a");
        if (which == 9) _system_.chmod("", 420);
        if (which == 10) _system_.chdir("");
        return "accepted";
    } catch (IllegalArgumentException e) {
        return e.getMessage();
    }
}

int main(String[] args) {
    _system_.deleteFile("s02_files.txt");
    _system_.deleteFile("s02_renamed.txt");
    byte[] hello = "hello, files".getBytes();
    long f = _system_.openFile("s02_files.txt", "w");
    say("written " + _system_.writeFile(f, hello, 0, hello.length));
    say("closed " + _system_.closeFile(f));
    say("size " + _system_.getFileSize("s02_files.txt"));

    f = _system_.openFile("s02_files.txt", "R");
    byte[] b = new byte[32];
    long n = _system_.readFile(f, b, 0, 32);
    say("read " + n + " [" + text(b, (int)n) + "]");
    say("at end read " + _system_.readFile(f, b, 0, 32));
    say("seek begin 7 -> " + _system_.seekFile(f, 0, 7));
    say("seek current 2 -> " + _system_.seekFile(f, 1, 2));
    say("seek end -3 -> " + _system_.seekFile(f, 2, -3));
    say("seek type 3 -> " + _system_.seekFile(f, 3, 1));
    long length = _system_.fileLength(f);
    say("length " + length + " keeps " + _system_.getFileSeek(f));
    n = _system_.readFile(f, b, 4, 3);
    say("read at offset 4: " + n + " [" + new String(b, 4, 3) + "]");
    say("length 0 at the array's end: " + _system_.readFile(f, b, 32, 0));
    _system_.closeFile(f);

    f = _system_.openFile("s02_files.txt", "a");
    byte[] more = "!!".getBytes();
    _system_.writeFile(f, more, 0, 2);
    _system_.seekFile(f, 0, 0);
    n = _system_.readFile(f, b, 0, 32);
    say("appended: [" + text(b, (int)n) + "]");

    // Range and handle checks.
    say("negative offset: " + transfer(f, false, b, -1, 2));
    say("negative length: " + transfer(f, true, b, 0, -1));
    say("past the end: " + transfer(f, false, b, 30, 3));
    _system_.closeFile(f);
    say("closed twice " + _system_.closeFile(f));
    say("stale read: " + transfer(f, false, b, 0, 1));
    say("stale write: " + transfer(f, true, b, 0, 1));
    say("invented write: " + transfer(12345, true, b, 0, 1));
    long seek = _system_.seekFile(f, 0, 0);
    say("stale seek " + seek + " position " + _system_.getFileSeek(f));
    try {
        _system_.fileLength(f);
    } catch (IllegalArgumentException e) {
        say("stale length: " + e.getMessage());
    }
    say("close 0 " + _system_.closeFile(0));

    // Modes.
    String[] modes = {"r", "W", "A", "rw", "x", ""};
    for (int i = 0; i < modes.length; i++) say(openWith(modes[i]));
    _system_.deleteFile("s02_files.txt");
    say("missing with r: " + (_system_.openFile("s02_files.txt", "r") == 0));

    // Names.
    f = _system_.openFile("s02_files.txt", "w");
    _system_.closeFile(f);
    say("rename " + _system_.rename("s02_files.txt", "s02_renamed.txt"));
    say("old exists " + _system_.fileExists("s02_files.txt") + ", new exists " + _system_.fileExists("s02_renamed.txt"));
    say("chmod " + _system_.chmod("s02_renamed.txt", 384));
    bool first = _system_.deleteFile("s02_renamed.txt");
    say("delete " + first + " again " + _system_.deleteFile("s02_renamed.txt"));

    _system_.rmdir("s02_dir");
    first = _system_.mkdir("s02_dir");
    say("mkdir " + first + " again " + _system_.mkdir("s02_dir"));
    f = _system_.openFile("s02_dir/inner", "w");
    _system_.closeFile(f);
    say("rmdir full " + _system_.rmdir("s02_dir"));
    _system_.deleteFile("s02_dir/inner");
    say("rmdir empty " + _system_.rmdir("s02_dir"));
    say("chdir missing " + _system_.chdir("s02_dir"));

    for (int i = 0; i <= 10; i++) say("refused " + i + ": " + refused(i));
    return 0;
}
