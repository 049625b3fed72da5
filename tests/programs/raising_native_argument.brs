// A temporary object handed to a native that raises still has its finalizer
// run when the native call lets go of it.
int finalized = 0;

class Noted {
    int n;
    void finalize() { finalized = finalized + 1; }
};

int main(String[] args) {
    Vector<Noted> v = new Vector<Noted>();
    for (int i = 0; i < 3; i++) {
        try {
            v.insert(5 + i, new Noted());
        } catch (Exception e) {
            _system_.consoleWrite("caught: " + e.getMessage() + "\n");
        }
    }
    _system_.gc();
    _system_.consoleWrite("finalized " + finalized + " of 3\n");
    return 0;
}
