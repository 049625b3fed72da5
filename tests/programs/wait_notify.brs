// Two threads take turns through wait and notify on one lock: each waits
// for its turn, prints, hands the turn over and notifies the other.
void say(String what, int i) {
    _system_.consoleWrite(what);
    if (i == 0) {
        _system_.consoleWrite(" 0\n");
    } else if (i == 1) {
        _system_.consoleWrite(" 1\n");
    } else {
        _system_.consoleWrite(" 2\n");
    }
}

class Table {
    Object lock = new Object();
    int turn = 0;  // 0: the main thread's turn, 1: the other thread's
};

class Ponger : Thread {
    Table table;
    Ponger(Table t) {
        table = t;
    }
    void run() override {
        for (int i = 0; i < 3; i++) {
            synchronized (table.lock) {
                while (table.turn != 1) {
                    table.lock.wait();
                }
                say("pong", i);
                table.turn = 0;
                table.lock.notify();
            }
        }
    }
};

int main(String[] args) {
    Table table = new Table();
    Ponger p = new Ponger(table);
    p.start();
    for (int i = 0; i < 3; i++) {
        synchronized (table.lock) {
            while (table.turn != 0) {
                table.lock.wait();
            }
            say("ping", i);
            table.turn = 1;
            table.lock.notify();
        }
    }
    synchronized (table.lock) {
        while (table.turn != 0) {
            table.lock.wait();
        }
    }
    p.join();
    _system_.consoleWrite("done\n");
    return 0;
}
