// A new exception's error code is the long 0, for the built-in exception
// classes, for program subclasses and for exceptions the runtime raises.
class Failure : Exception {
};

class Refusal : IllegalArgumentException {
    Refusal() {
        super("refused");
    }
};

void show(String what, long code) {
    _system_.consoleWrite(what);
    if (code == 0L && !(code < 0)) _system_.consoleWrite(": 0L\n");
    else _system_.consoleWrite(": WRONG\n");
}

int main(String[] args) {
    show("Exception", new Exception("x").getErrorCode());
    show("NullPointerException", new NullPointerException().getErrorCode());
    show("StackOverflowException", new StackOverflowException("y").getErrorCode());
    show("program subclass", new Failure().getErrorCode());
    show("subclass of a built-in subclass", new Refusal().getErrorCode());
    try {
        int[] a = new int[1];
        a[2] = 1;
    } catch (Exception e) {
        show("raised by the runtime", e.getErrorCode());
    }
    try {
        int z = 0;
        int q = 1 / z;
    } catch (Exception e) {
        show("preallocated", e.getErrorCode());
    }
    return 0;
}
