// Methods called on objects held in locals, while the callee drops every
// other reference to its own object: through a captured variable that is
// the caller's local, by a field that held it, by an exception that leaves
// the caller's frame.  The object stays whole until the call is over and is
// finalized exactly once afterwards.  Also compound and step operators on
// members and captured variables of every scalar kind, against the same
// arithmetic done on plain locals.
int finalized = 0;

void check(String what, bool ok) {
    if (ok) {
        _system_.consoleWrite(what + ": ok\n");
    } else {
        _system_.consoleWrite(what + ": WRONG\n");
    }
}

interface Action {
    void run();
};

class Box {
    int n;
    Box other;
    Box(int v) { n = v; }
    int useAfter(Action a) {
        a.run();
        n = n + 1;
        return n * 2;
    }
    int dropOther(Box holder) {
        holder.other = nilptr;
        _system_.gc();
        n = n + 5;
        return n;
    }
    Box self() { return this; }
    int fail(int depth) {
        if (depth == 0) {
            throw new IllegalArgumentException("deep");
        }
        Box b = new Box(depth);
        return b.fail(depth - 1) + n;
    }
    void finalize() { finalized = finalized + 1; }
};

int closureClearsTheLocal() {
    Box b = new Box(20);
    Action clear = new Action() {
        void run() {
            b = nilptr;
            _system_.gc();
        }
    };
    return b.useAfter(clear);
}

int fieldDropsTheOnlyOther() {
    Box holder = new Box(1);
    holder.other = new Box(30);
    return holder.other.dropOther(holder);
}

int lastLocalCall() {
    Box b = new Box(7);
    Box same = b.self();
    b = nilptr;
    return same.n;
}

class Counters {
    byte by;
    char ch;
    short sh;
    int in;
    long lo;
    double db;
    void step(int v) {
        by += v;
        ch += v;
        sh -= v;
        in *= 3;
        in %= 1000003;
        lo += v;
        lo <<= 1;
        lo >>= 1;
        db *= 1.5;
        db /= 1.25;
        by ^= 3;
        ch |= 1;
        sh &= 32767;
        in++;
        lo--;
        ++by;
        --sh;
    }
};

interface Stepper {
    void step(int v);
};

int main(String[] args) {
    check("closure clears the caller's local", closureClearsTheLocal() == 42);
    check("callee drops the field that held it", fieldDropsTheOnlyOther() == 35);
    check("returned this outlives the local", lastLocalCall() == 7);
    int caught = 0;
    for (int i = 0; i < 50; i++) {
        Box b = new Box(i);
        try {
            b.fail(i % 7);
        } catch (IllegalArgumentException e) {
            caught = caught + 1;
        }
    }
    check("exceptions through calls on locals caught " + caught, caught == 50);
    _system_.gc();
    _system_.gc();
    check("objects finalized " + finalized, finalized == 200);  // all but the last loop's b, still in its local

    // The same steps on members (through this), on captured variables and on
    // plain locals must agree.
    Counters c = new Counters();
    c.by = 250; c.ch = 65530; c.sh = -30000; c.in = 7; c.lo = 1L << 40; c.db = 2.0;
    byte by = 250;
    char ch = 65530;
    short sh = -30000;
    int in = 7;
    long lo = 1L << 40;
    double db = 2.0;
    byte cby = 250;
    char cch = 65530;
    short csh = -30000;
    int cin = 7;
    long clo = 1L << 40;
    double cdb = 2.0;
    Stepper captured = new Stepper() {
        void step(int v) {
            cby += v;
            cch += v;
            csh -= v;
            cin *= 3;
            cin %= 1000003;
            clo += v;
            clo <<= 1;
            clo >>= 1;
            cdb *= 1.5;
            cdb /= 1.25;
            cby ^= 3;
            cch |= 1;
            csh &= 32767;
            cin++;
            clo--;
            ++cby;
            --csh;
        }
    };
    for (int v = 1; v < 300; v++) {
        c.step(v);
        captured.step(v);
        by += v;
        ch += v;
        sh -= v;
        in *= 3;
        in %= 1000003;
        lo += v;
        lo <<= 1;
        lo >>= 1;
        db *= 1.5;
        db /= 1.25;
        by ^= 3;
        ch |= 1;
        sh &= 32767;
        in++;
        lo--;
        ++by;
        --sh;
    }
    check("members " + c.by + " " + c.sh + " " + c.in + " " + c.lo + " " + c.db,
          c.by == by && c.ch == ch && c.sh == sh && c.in == in && c.lo == lo && c.db == db);
    check("captured " + cby + " " + csh + " " + cin + " " + clo + " " + cdb,
          cby == by && cch == ch && csh == sh && cin == in && clo == lo && cdb == db);
    return 0;
}
