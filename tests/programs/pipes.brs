// Two threads talk through a FIFO under /tmp: the writer attaches to the
// FIFO the reader made, both open their ends (each open waits for the
// other), and the reader reads until the writer closes.  Closed handles are
// handed out again; unknown and missing handles are refused.
void say(String line) { _system_.consoleWrite(line + "\n"); }

class Writer : Thread {
    String name;
    String report = "";
    Writer(String n) { name = n; }
    void run() override {
        long h = _system_.createPipe(name, true);
        if (!_system_.openPipe(h, false)) {
            report = "writer could not open";
            return;
        }
        byte[] b = "through the pipe".getBytes();
        long n = _system_.writePipe(h, b, 0, 7);
        n = n + _system_.writePipe(h, b, 7, b.length - 7);
        bool closed = _system_.closePipe(h);
        report = "writer wrote " + n + ", closed " + closed;
    }
};

int main(String[] args) {
    String name = "s02pipe" + Process.getId();
    long h = _system_.createPipe(name, false);
    say("created " + (h > 0));
    byte[] b = new byte[64];
    say("read before open " + _system_.readPipe(h, b, 0, 4));
    Writer w = new Writer(name);
    w.start();
    say("reader opened " + _system_.openPipe(h, true));
    String got = "";
    long n = _system_.readPipe(h, b, 0, 64);
    while (n > 0) {
        got = got + new String(b, 0, (int)n);
        n = _system_.readPipe(h, b, 0, 64);
    }
    w.join();
    say(w.report);
    say("read [" + got + "], then " + n);
    try {
        _system_.readPipe(h, b, 60, 5);
    } catch (IndexOutOfBoundsException e) {
        say("range refused");
    }
    bool closed = _system_.closePipe(h);
    say("closed " + closed + ", again " + _system_.closePipe(h));
    long again = _system_.createPipe(name, true);
    say("handle reused " + (again == h));
    say("close unknown " + _system_.closePipe(9999));
    _system_.closePipe(again);

    long bad = _system_.createPipe("a/b", false);
    say("bad name gives " + bad);
    String[] which = {"open", "read", "write", "create"};
    for (int i = 0; i < which.length; i++) {
        try {
            if (i == 0) _system_.openPipe(bad, true);
            if (i == 1) _system_.readPipe(bad, b, 0, 1);
            if (i == 2) _system_.writePipe(bad, b, 0, 1);
            if (i == 3) _system_.createPipe("", false);
            say(which[i] + " accepted");
        } catch (IllegalArgumentException e) {
            say(which[i] + ": " + e.getMessage());
        }
    }
    _system_.deleteFile("/tmp/" + name);
    return 0;
}
