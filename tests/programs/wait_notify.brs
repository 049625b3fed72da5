// Two threads take turns through wait and notify on one lock: each waits
// for its turn, prints, hands the turn over and notifies the other.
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
                _system_.consoleWrite("pong " + i + "\n");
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
            _system_.consoleWrite("ping " + i + "\n");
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
