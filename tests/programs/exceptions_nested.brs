// Exceptions that the innermost try does not catch reach the enclosing try,
// in the same method and in callers; among catch clauses the first matching
// one in source order wins; a catch may throw again.
class Base : Exception {
    Base(String m) { super(m); }
};
class Derived : Base {
    Derived(String m) { super(m); }
};

void say(String text) {
    _system_.consoleWrite(text);
}

void thrower(int depth) {
    if (depth == 0) {
        throw new Derived("deep");
    }
    try {
        thrower(depth - 1);
    } catch (NullPointerException e) {
        say("wrong clause in thrower\n");
    }
    say("not reached in thrower\n");
}

void store(int[] a, int i) {
    try {
        a[i] = 1;
    } catch (DivByZeroException e) {
        say("wrong clause in store\n");
    }
}

void middle() {
    int[] a = new int[1];
    store(a, 2);
    say("not reached in middle\n");
}

int main(String[] args) {
    // Across three activations, each with a try that does not match.
    try {
        try {
            thrower(3);
        } catch (IndexOutOfBoundsException e) {
            say("wrong inner clause\n");
        }
        say("not reached after the inner try\n");
    } catch (Base e) {
        say("caught by the outer try\n");
    }
    // Source order: the base's clause comes first and wins.
    try {
        throw new Derived("order");
    } catch (Base e) {
        say("first clause\n");
    } catch (Derived e) {
        say("second clause\n");
    }
    try {
        throw new Derived("order");
    } catch (Derived e) {
        say("exact clause written first\n");
    } catch (Base e) {
        say("base clause\n");
    }
    // A rethrow from a catch goes to the enclosing try.
    try {
        try {
            throw new Base("again");
        } catch (Base e) {
            say("inner caught, rethrowing\n");
            throw e;
        }
    } catch (Exception e) {
        say("rethrown exception caught\n");
    }
    // A finally on the way out of a normal try still runs.
    try {
        say("body\n");
    } finally {
        say("finally\n");
    }
    // A runtime error in a callee, caught by its caller's caller.
    try {
        middle();
    } catch (IndexOutOfBoundsException e) {
        say("index error caught\n");
    }
    say("done\n");
    return 0;
}
