// The natives that serve the debugger: Thread.setName refuses nil and keeps
// a name only in the debug shells; _system_.output prints nothing in any
// shell (it talks to an attached debugger alone).
class Worker : Thread {
    void run() override {}
};

int main(String[] args) {
    Worker w = new Worker();
    try {
        w.setName(nilptr);
        _system_.consoleWrite("setName(nil) accepted\n");
    } catch (IllegalArgumentException e) {
        _system_.consoleWrite("setName(nil): ");
        _system_.consoleWrite(e.getMessage());
        _system_.consoleWrite("\n");
    }
    w.setName("worker");
    _system_.consoleWrite("[");
    _system_.output("to the debugger");
    _system_.output(nilptr);
    _system_.consoleWrite("]\n");
    return 0;
}
