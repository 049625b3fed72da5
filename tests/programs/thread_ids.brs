// A program thread's identifiers: 0 before start, the same value seen by run
// through Thread.getId and by the starter through id(); join returns at once
// for a thread never started.  The release shells ignore setName, even of
// nil; Thread.sleep refuses a time below -1.
class T : Thread {
    long seen = 0;
    void run() override {
        seen = Thread.getId();
    }
};
int main(String[] args) {
    T t = new T();
    if (t.id() == 0) _system_.consoleWrite("no id before start\n");
    t.join();
    _system_.consoleWrite("joined a thread never started\n");
    t.start();
    t.join();
    if (t.id() != 0 && t.seen == t.id()) _system_.consoleWrite("run saw its own id\n");
    if (Thread.getId() != t.id()) _system_.consoleWrite("main has another id\n");
    t.setName(nilptr);
    t.setName("renamed");
    try {
        Thread.sleep(-2);
    } catch (IllegalArgumentException e) {
        _system_.consoleWrite(e.getMessage());
        _system_.consoleWrite("\n");
    }
    return 0;
}
