// Zip archives over program streams: an archive written to a stream kept in
// memory (two files, a directory, comments) is read back with the same
// names, contents and directory flags; lookups out of range and by unknown
// names; reading before open and the range checks of read; the failure
// texts; entries and files of a closed or finished archive.
void say(String line) { _system_.consoleWrite(line + "\n"); }

// A growable byte store read and written at a position.
class MemStream : Stream {
    byte[] buf = new byte[16];
    int size = 0;
    int pos = 0;

    int read(byte[] buffer, int p, int length) override {
        int n = size - pos;
        if (n > length) n = length;
        if (n < 0) n = 0;
        for (int i = 0; i < n; i++) buffer[p + i] = buf[pos + i];
        pos += n;
        return n;
    }
    int write(byte[] buffer, int p, int length) override {
        if (pos + length > buf.length) {
            int cap = (int)buf.length * 2;
            while (cap < pos + length) cap = cap * 2;
            byte[] grown = new byte[cap];
            for (int i = 0; i < size; i++) grown[i] = buf[i];
            buf = grown;
        }
        for (int i = 0; i < length; i++) buf[pos + i] = buffer[p + i];
        pos += length;
        if (pos > size) size = pos;
        return length;
    }
    long seek(int type, long p) override {
        if (type == 0) pos = (int)p;
        else if (type == 1) pos = pos + (int)p;
        else pos = size + (int)p;
        return pos;
    }
    long getPosition() override { return pos; }
    long length() override { return size; }
    long available(bool bwait) override { return bwait ? size - pos : size - pos; }
    void close() override {}
};

MemStream source(String text) {
    MemStream s = new MemStream();
    byte[] b = text.getBytes();
    s.write(b, 0, (int)b.length);
    s.seek(0, 0);
    return s;
}

String repeat(String piece, int n) {
    String out = "";
    for (int i = 0; i < n; i++) out = out + piece;
    return out;
}

// The whole content of an entry, read in pieces of `step` bytes.
String contentOf(ZipEntry e, int step) {
    ZipFile f = e.getFile();
    if (!f.open()) return "<not opened>";
    byte[] piece = new byte[step];
    String out = "";
    int n = f.read(piece, 0, step);
    while (n > 0) {
        out = out + new String(piece, 0, n);
        n = f.read(piece, 0, step);
    }
    if (n < 0) out = out + "<code " + n + ">";
    f.close();
    return out;
}

String big = repeat("quarn zip ", 5000);

MemStream writeArchive() {
    MemStream out = new MemStream();
    ZipArchive a = new ZipArchive();
    say("create: " + a.create(out));
    say("file a.txt: " + a.createEntry(new ZipFile("a.txt", source("hello, archive"), false, 1700000000000)));
    say("directory sub/: " + a.createEntry(new ZipFile("sub/", nilptr, true, 1700000000000)));
    say("file sub/big.txt: " + a.createEntry(new ZipFile("sub/big.txt", source(big), false, 1700000000000)));
    a.setComment("the archive comment");
    a.close();
    say("archive written: " + (out.length() > 100));
    return out;
}

void readArchive(MemStream data) {
    ZipArchive a = new ZipArchive();
    say("open: " + a.open(data));
    say("comment: " + a.getComment());
    int n = a.getEntriesCount();
    say("entries: " + n);
    for (int i = 0; i < n; i++) {
        ZipEntry e = a.getEntry(i);
        String line = "" + i + ": " + e.getName() + " dir " + e.isDirectory() + " comment [" + e.getComment() + "]";
        if (!e.isDirectory()) {
            String c = contentOf(e, 1000);
            if (c.length() > 40) line = line + " " + c.length() + " bytes, same " + c.equals(big);
            else line = line + " [" + c + "]";
        }
        say(line);
    }
    say("getEntry(-1) nil: " + (a.getEntry(-1) == nilptr));
    say("getEntry(count) nil: " + (a.getEntry(n) == nilptr));
    say("findEntry(missing) nil: " + (a.findEntry("missing.txt") == nilptr));
    ZipEntry found = a.findEntry("sub/big.txt");
    String small = contentOf(found, 7);
    say("findEntry: " + found.getName() + ", 7-byte pieces " + small.length() + " bytes, same " + small.equals(big));
    try {
        a.findEntry("sub/").getFile();
    } catch (IllegalArgumentException e) {
        say("getFile of a directory: " + e.getMessage());
    }

    // Reading before open, eof, and the range checks.
    ZipFile f = a.findEntry("a.txt").getFile();
    byte[] b = new byte[8];
    say("read before open: " + f.read(b, 0, 8));
    say("open: " + f.open());
    int got = f.read(b, 4, 4);
    say("read offset+length = length: " + got + " [" + new String(b, 4, 4) + "]");
    try {
        f.read(b, 5, 4);
    } catch (IndexOutOfBoundsException e) {
        say("read past the end: IndexOutOfBoundsException");
    }
    try {
        f.read(b, -1, 2);
    } catch (IndexOutOfBoundsException e) {
        say("read at -1: IndexOutOfBoundsException");
    }
    try {
        f.read(nilptr, 0, 2);
    } catch (NullPointerException e) {
        say("read into nilptr: NullPointerException");
    }
    while (f.read(b, 0, 8) > 0) {}
    say("eof: " + f.eof());
    f.close();
    bool reopened = f.open();
    got = f.read(b, 0, 5);
    say("reopened: " + reopened + " first [" + new String(b, 0, got) + "]");

    // Entries of a closed archive, then of a finished one.
    ZipEntry kept = a.getEntry(0);
    a.close();
    say("count after close: " + a.getEntriesCount());
    try {
        kept.getName();
    } catch (IllegalArgumentException e) {
        say("entry after close: " + e.getMessage());
    }
    bool opened = f.open();
    say("file after close: open " + opened + ", read " + f.read(b, 0, 8));
    bool reopen = a.open(data);
    say("reopen: " + reopen + ", entries " + a.getEntriesCount());
    ZipEntry again = a.getEntry(0);
    a.finish();
    try {
        again.isDirectory();
    } catch (IllegalArgumentException e) {
        say("entry after finish: " + e.getMessage());
    }
    say("after finish: count " + a.getEntriesCount() + ", getEntry nil " + (a.getEntry(0) == nilptr) +
        ", findEntry nil " + (a.findEntry("a.txt") == nilptr) + ", comment [" + a.getComment() + "]");
    try {
        a.open(data);
    } catch (IllegalArgumentException e) {
        say("open after finish: " + e.getMessage());
    }
    try {
        a.createEntry(new ZipFile("x", nilptr, true, 0));
    } catch (IllegalArgumentException e) {
        say("createEntry after finish: " + e.getMessage());
    }
}

void failures() {
    ZipArchive a = new ZipArchive();
    say("open of a stream without an archive: " + a.open(source("not an archive at all")));
    try {
        a.open(nilptr);
    } catch (IllegalArgumentException e) {
        say("open(nilptr): " + e.getMessage());
    }
    try {
        a.create(nilptr);
    } catch (IllegalArgumentException e) {
        say("create(nilptr): " + e.getMessage());
    }
    try {
        a.findEntry(nilptr);
    } catch (IllegalArgumentException e) {
        say("findEntry(nilptr): " + e.getMessage());
    }
    try {
        a.createEntry(nilptr);
    } catch (IllegalArgumentException e) {
        say("createEntry(nilptr): " + e.getMessage());
    }
    try {
        new ZipEntry();
    } catch (IllegalArgumentException e) {
        say("new ZipEntry(): " + e.getMessage());
    }
    try {
        new ZipFile(nilptr, source("x"), false, 0);
    } catch (IllegalArgumentException e) {
        say("ZipFile without a name: " + e.getMessage());
    }
    try {
        new ZipFile("f", nilptr, false, 0);
    } catch (IllegalArgumentException e) {
        say("ZipFile without a stream: " + e.getMessage());
    }
    MemStream longOut = new MemStream();
    ZipArchive l = new ZipArchive();
    l.create(longOut);
    say("a name of 65536 bytes: " + l.createEntry(new ZipFile(repeat("n", 65536), nilptr, true, 0)));
    say("a name of 65535 bytes: " + l.createEntry(new ZipFile(repeat("n", 65535), nilptr, true, 0)));
    l.setComment(repeat("c", 70000));
    say("archive comment kept: " + l.getComment().length());
    l.close();
    ZipArchive lr = new ZipArchive();
    bool longOpened = lr.open(longOut);
    say("reads back: " + longOpened + ", entries " + lr.getEntriesCount() + ", name " +
        lr.getEntry(0).getName().length() + ", comment " + lr.getComment().length());
    ZipFile dir = new ZipFile("d/", nilptr, true, 0);
    say("a program's ZipFile: open " + dir.open() + ", read " + dir.read(new byte[1], 0, 1));
    a.setComment(nilptr);
    say("archive setComment(nilptr): [" + a.getComment() + "]");

    MemStream out = new MemStream();
    ZipArchive w = new ZipArchive();
    w.create(out);
    w.createEntry(new ZipFile("only.txt", source("x"), false, 0));
    w.close();
    ZipArchive r = new ZipArchive();
    r.open(out);
    ZipEntry e = r.getEntry(0);
    try {
        e.setComment(nilptr);
    } catch (IllegalArgumentException x) {
        say("entry setComment(nilptr): " + x.getMessage());
    }
    try {
        e.setName(nilptr);
    } catch (IllegalArgumentException x) {
        say("entry setName(nilptr): " + x.getMessage());
    }
    e.setName("renamed.txt");
    e.setComment("note");
    say("entry renamed: " + e.getName() + " [" + e.getComment() + "]");
    r.finish();
    r.finish();
}

int main(String[] args) {
    readArchive(writeArchive());
    failures();
    return 0;
}
