// Many try regions entered and left in turn, with different catch lists
// (one clause, three clauses, a finally, nested regions), exceptions of
// several classes thrown one to four calls deep: each is caught by the
// clause its class and the region's list call for, never by a clause of a
// region left before.
class Low : Exception {
    int code;
    Low(String m, int code) {
        super(m);
        this.code = code;
    }
};
class High : Low {
    High(String m, int code) {
        super(m, code);
    }
};

int deep(int n, int level) {
    if (level > 0) {
        return deep(n, level - 1) + 1;
    }
    int k = n % 5;
    if (k == 0) {
        throw new Low("low", n & 7);
    }
    if (k == 1) {
        throw new High("high", n & 3);
    }
    if (k == 2) {
        int[] a = new int[2];
        return a[n & 3];
    }
    if (k == 3) {
        throw new IllegalArgumentException("arg");
    }
    return 1;
}

int finallies = 0;

int guarded(int n) {
    try {
        return deep(n, n & 3);
    } finally {
        finallies++;
    }
}

int main(String[] args) {
    long total = 0;
    int lows = 0, highs = 0, bounds = 0, others = 0, onlyHigh = 0, escaped = 0;
    String seen = "";
    for (int i = 0; i < 2000; i++) {
        // One clause only: a High; anything else goes to the outer region.
        try {
            try {
                total += guarded(i);
            } catch (High e) {
                onlyHigh++;
                total += e.code;
            }
        } catch (Exception e) {
            escaped++;
        }
        // Three clauses, the base class last.
        try {
            total += guarded(i + 1);
        } catch (Low e) {
            if (e.getMessage() == "high") {
                highs++;
            } else {
                lows++;
            }
            total += e.code;
        } catch (IndexOutOfBoundsException e) {
            bounds++;
        } catch (Exception e) {
            others++;
            if (i < 10) {
                seen = seen + e.getMessage() + " ";
            }
        }
    }
    _system_.consoleWrite("total " + total + "\n");
    _system_.consoleWrite("one clause: " + onlyHigh + " caught, " + escaped + " went out\n");
    _system_.consoleWrite("three clauses: " + lows + " low, " + highs + " high, " + bounds + " bounds, " + others + " other\n");
    _system_.consoleWrite("finally blocks: " + finallies + "\n");
    _system_.consoleWrite("messages: " + seen + "\n");
    return 0;
}
