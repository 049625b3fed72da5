// Path operations on texts: joining, normalising, the parts of a path and
// their replacement, relative and absolute paths.  '/' and the backslash
// both separate; nothing touches the file system.  A backslash is shown as
// '|' so that the lines stay readable.
void say(String line) {
    _system_.consoleWrite(line + "\n");
}

String vis(String s) {
    if (s == nilptr) return "nil";
    return "[" + s.replace("\\", "|") + "]";
}

String bs(String s) {
    return s.replace("|", "\\");
}

void appendPath(String s, String text) {
    say("appendPath(" + vis(text) + ") on " + vis(s) + ": " + vis(s.appendPath(text)));
}

void parts(String s) {
    say(vis(s) + ": extension " + vis(s.findExtension()) + ", name and extension " + vis(s.findFilenameAndExtension()) +
        ", name " + vis(s.findFilename()) + ", after volume " + vis(s.findPathFilename()) + ", volume " +
        vis(s.findVolume()) + ", directory " + vis(s.findVolumePath()) + ", isDot " + s.isDot());
}

void replacing(String s, String text) {
    say(vis(s) + " with " + vis(text) + ": replaceExtension " + vis(s.replaceExtension(text)) + ", removeExtension " +
        vis(s.removeExtension()) + ", replaceFilename " + vis(s.replaceFilename(text)) +
        ", replaceFilenameAndExtension " + vis(s.replaceFilenameAndExtension(text)));
}

void relative(String s, String ref, bool correct) {
    say("toRelativePath(" + vis(ref) + ", " + correct + ") on " + vis(s) + ": " + vis(s.toRelativePath(ref, correct)));
}

void absolute(String s, String ref) {
    say("toAbsolutePath(" + vis(ref) + ") on " + vis(s) + ": " + vis(s.toAbsolutePath(ref)));
}

void nilArgument(String what) {
    String none = nilptr;
    String s = "a/b.c";
    try {
        if (what.equals("appendPath")) s.appendPath(none);
        else if (what.equals("formatPath")) String.formatPath(none, false);
        else if (what.equals("replaceExtension")) s.replaceExtension(none);
        else if (what.equals("replaceFilenameAndExtension")) s.replaceFilenameAndExtension(none);
        else if (what.equals("replaceFilename")) s.replaceFilename(none);
        else if (what.equals("toRelativePath")) s.toRelativePath(none, true);
        else s.toAbsolutePath(none);
        say(what + " with nil: no exception");
    } catch (IllegalArgumentException e) {
        say(what + " with nil: " + e.getMessage());
    }
}

int main(String[] args) {
    // Joining: exactly one separator between the two.
    appendPath("a/", "/b");
    appendPath("a", "b");
    appendPath("a", "/b");
    appendPath("a", "");
    appendPath("", "b");
    appendPath("", "");
    appendPath("a/", "//");
    appendPath(bs("a|"), bs("||b"));

    // Normalising.
    say("formatPath(a/b//c/./d/../e): " + vis(String.formatPath("a/b//c/./d/../e", false)) + " " +
        vis(String.formatPath("a/b//c/./d/../e", true)));
    say("formatPath(a|b|..|c): " + vis(String.formatPath(bs("a|b|..|c"), false)) + ", /a/..: " +
        vis(String.formatPath("/a/..", false)) + ", empty: " + vis(String.formatPath("", false)));

    // Replacing parts.
    replacing("dir/file.txt", ".md");
    replacing("dir.old/file", ".md");
    replacing("file", ".md");
    replacing("a.tar.gz", "new");
    replacing("dir/a.tar.gz", "new");
    replacing("dir/.profile", "new");
    replacing("dir/readme", "new");
    replacing("c:/dir/a.b", "x.y");
    replacing("a.b", "x.y");
    replacing("dir/", "x");
    replacing("", "x");

    // Taking parts out.
    parts("a.tar.gz");
    parts("readme");
    parts("dir/a.tar.gz");
    parts("dir/.profile");
    parts("dir/");
    parts("c:/dir");
    parts("//server/share");
    parts("dir/file");
    parts(bs("c:|dir"));
    parts(bs("||server|share"));
    parts("/a/b/c");
    parts("/a");
    parts("file");
    parts("");
    parts(".");
    parts("..");
    parts("...");

    // Relative paths.
    relative("/a/b", "/x/y", true);
    relative("/a/b/c/d", "/a/b/", false);
    relative("/a/b/c", "/a/b", false);
    relative(bs("|a|b|c"), "/a/x", true);
    relative(bs("|a|b|c"), "/a/x", false);
    relative("/a/b", "/a/b", false);
    relative("/a", "/a/b/", false);
    relative("a", "", false);
    relative("", "/x", false);

    // Absolute paths.
    absolute("../b/c", "/x/y");
    absolute("a/b", "/x/y/");
    absolute("./a", "/x/y/");
    absolute("a", "/x/y");
    absolute("a", "");
    absolute("../../../a", "/x/y");
    absolute(".hidden/..x", "/x");
    absolute("", "/x/y");

    // Every message of the path operations.
    nilArgument("appendPath");
    nilArgument("formatPath");
    nilArgument("replaceExtension");
    nilArgument("replaceFilenameAndExtension");
    nilArgument("replaceFilename");
    nilArgument("toRelativePath");
    nilArgument("toAbsolutePath");
    return 0;
}
