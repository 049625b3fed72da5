// Zip archives on files, through a program Stream over the file natives:
// writes written.zip (a file, a directory, a comment) for the archiver's own
// test, and lists made.zip, which the archiver made, with its contents.
void say(String line) { _system_.consoleWrite(line + "\n"); }

class FileStream : Stream {
    long handle;
    FileStream(String path, String mode) { handle = _system_.openFile(path, mode); }

    int read(byte[] buffer, int pos, int length) override {
        return (int)_system_.readFile(handle, buffer, pos, length);
    }
    int write(byte[] buffer, int pos, int length) override {
        return (int)_system_.writeFile(handle, buffer, pos, length);
    }
    long seek(int type, long pos) override { return _system_.seekFile(handle, type, pos); }
    long getPosition() override { return _system_.seekFile(handle, 1, 0); }
    long length() override {
        long here = _system_.seekFile(handle, 1, 0);
        long end = _system_.seekFile(handle, 2, 0);
        _system_.seekFile(handle, 0, here);
        return end;
    }
    long available(bool bwait) override { return bwait ? 0 : 0; }
    void close() override { _system_.closeFile(handle); }
};

class TextStream : Stream {
    byte[] data;
    int pos = 0;
    TextStream(String text) { data = text.getBytes(); }

    int read(byte[] buffer, int p, int length) override {
        int n = (int)data.length - pos;
        if (n > length) n = length;
        for (int i = 0; i < n; i++) buffer[p + i] = data[pos + i];
        pos += n;
        return n;
    }
    int write(byte[] buffer, int p, int length) override { return 0; }
    long seek(int type, long p) override {
        if (type == 0) pos = (int)p;
        return pos;
    }
    long getPosition() override { return pos; }
    long length() override { return data.length; }
    long available(bool bwait) override { return data.length - pos; }
    void close() override {}
};

void write() {
    FileStream out = new FileStream("written.zip", "w");
    ZipArchive a = new ZipArchive();
    a.create(out);
    String text = "";
    for (int i = 0; i < 2000; i++) text = text + "line " + i + "\n";
    say("text.txt: " + a.createEntry(new ZipFile("text.txt", new TextStream(text), false, 1700000000000)));
    say("docs/: " + a.createEntry(new ZipFile("docs/", nilptr, true, 1700000000000)));
    a.setComment("written by a program");
    a.finish();
    out.close();
}

void read() {
    FileStream in = new FileStream("made.zip", "r");
    ZipArchive a = new ZipArchive();
    say("made.zip opens: " + a.open(in));
    int n = a.getEntriesCount();
    for (int i = 0; i < n; i++) {
        ZipEntry e = a.getEntry(i);
        String line = e.getName() + " dir " + e.isDirectory();
        if (!e.isDirectory()) {
            ZipFile f = e.getFile();
            f.open();
            byte[] b = new byte[4096];
            int got = f.read(b, 0, 4096);
            line = line + " [" + new String(b, 0, got) + "]";
            f.close();
        }
        say(line);
    }
    a.finish();
    in.close();
}

int main(String[] args) {
    write();
    read();
    return 0;
}
