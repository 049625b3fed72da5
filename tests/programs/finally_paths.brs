// finally blocks on every way out of a try: an exception that no clause of
// the try takes (in one method, across calls, through several finally blocks
// innermost first), an exception thrown in a catch body, a caught one, and the
// normal, return, break and continue paths.
class Failure : Exception {
    Failure(String m) { super(m); }
};
class Other : Exception {
    Other(String m) { super(m); }
};

void say(String text) {
    _system_.consoleWrite(text);
}

void sayCaught(String where, Exception e) {
    say(where);
    say(": ");
    say(e.getMessage());
    say("\n");
}

void raise(String message) {
    throw new Failure(message);
}

void sameMethod() {
    try {
        try {
            say("inner body\n");
            raise("same method");
            say("WRONG: after the raise\n");
        } finally {
            say("inner finally\n");
        }
        say("WRONG: after the inner try\n");
    } catch (Failure e) {
        sayCaught("outer catch", e);
    }
}

// An index error raised by the runtime two calls down; each level's finally
// runs on the way up, innermost first, before the caller's catch.
void level2() {
    try {
        int[] a = new int[1];
        a[3] = 0;
    } finally {
        say("level2 finally\n");
    }
}

void level1() {
    try {
        level2();
        say("WRONG: after level2\n");
    } catch (NullPointerException e) {
        say("WRONG: level1 clause\n");
    } finally {
        say("level1 finally\n");
    }
}

void acrossCalls() {
    try {
        level1();
    } catch (IndexOutOfBoundsException e) {
        say("caller catch\n");
    } finally {
        say("caller finally\n");
    }
}

void nested() {
    try {
        try {
            try {
                raise("deep");
            } finally {
                say("finally 3\n");
            }
        } finally {
            say("finally 2\n");
        }
    } catch (Exception e) {
        sayCaught("caught", e);
    } finally {
        say("finally 1\n");
    }
}

void fromCatch() {
    try {
        try {
            raise("first");
        } catch (Failure e) {
            say("catch throws\n");
            throw new Other("second");
        } finally {
            say("finally after the catch\n");
        }
    } catch (Failure e) {
        say("WRONG: the first exception\n");
    } catch (Other e) {
        sayCaught("outer catch", e);
    }
}

void caughtInside() {
    try {
        try {
            raise("handled");
        } catch (Failure e) {
            say("inner catch\n");
        } finally {
            say("inner finally\n");
        }
        say("after the inner try\n");
    } catch (Exception e) {
        say("WRONG: outer catch\n");
    }
}

// Exceptions thrown and caught inside a finally block leave the one in
// flight as it was.
void finallyWithItsOwnTry() {
    try {
        try {
            raise("kept");
        } finally {
            try {
                throw new Other("inside the finally");
            } catch (Other e) {
                sayCaught("finally's own catch", e);
            }
        }
    } catch (Failure e) {
        sayCaught("in flight", e);
    }
}

// An exception thrown by a finally block takes the place of the one in
// flight.
void finallyThrows() {
    try {
        try {
            raise("replaced");
        } finally {
            throw new Other("thrown by the finally");
        }
    } catch (Failure e) {
        say("WRONG: the replaced exception\n");
    } catch (Other e) {
        sayCaught("outer catch", e);
    }
}

// A value set by the finally on the exception path is seen by the catch.
int valueAfterFinally() {
    int r = 1;
    try {
        try {
            raise("value");
        } finally {
            r = 2;
        }
    } catch (Failure e) {
        return r;
    }
    return 0;
}

int returning() {
    try {
        return 7;
    } finally {
        say("finally on return\n");
    }
}

int returnFromCatch() {
    try {
        raise("r");
    } catch (Failure e) {
        return 5;
    } finally {
        say("finally after the catch's return\n");
    }
    return 0;
}

void loops() {
    int i = 0;
    while (i < 4) {
        i = i + 1;
        try {
            if (i == 1) continue;
            if (i == 2) raise("in the loop");
            if (i == 4) break;
            say("loop body\n");
        } catch (Failure e) {
            say("loop catch, continue\n");
            continue;
        } finally {
            say("loop finally\n");
        }
        say("loop end\n");
    }
    while (true) {
        try {
            raise("break");
        } catch (Failure e) {
            break;
        } finally {
            say("finally on break from a catch\n");
        }
    }
}

// A counted loop whose body has a try/finally; the exception leaves the loop.
void countedLoop(int n) {
    try {
        for (int i = 0; i < n; i++) {
            try {
                if (i == 2) raise("counted");
            } finally {
                say("counted finally\n");
            }
        }
        say("WRONG: loop completed\n");
    } catch (Failure e) {
        sayCaught("after the counted loop", e);
    }
}

void check(String what, bool ok) {
    say(what);
    if (ok) {
        say(": ok\n");
    } else {
        say(": WRONG\n");
    }
}

int main(String[] args) {
    sameMethod();
    acrossCalls();
    nested();
    fromCatch();
    caughtInside();
    finallyWithItsOwnTry();
    finallyThrows();
    check("value", valueAfterFinally() == 2);
    check("return", returning() == 7);
    check("return from a catch", returnFromCatch() == 5);
    loops();
    countedLoop(5);
    say("done\n");
    return 0;
}
