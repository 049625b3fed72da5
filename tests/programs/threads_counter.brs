// Four threads add to one counter under a lock; after joining them all the
// total is exact.
class Counter {
    Object lock = new Object();
    int value = 0;
};

class Adder : Thread {
    Counter counter;
    Adder(Counter c) {
        counter = c;
    }
    void run() override {
        for (int i = 0; i < 10000; i++) {
            synchronized (counter.lock) {
                counter.value++;
            }
        }
    }
};

int main(String[] args) {
    Counter counter = new Counter();
    Adder a = new Adder(counter);
    Adder b = new Adder(counter);
    Adder c = new Adder(counter);
    Adder d = new Adder(counter);
    a.start();
    b.start();
    c.start();
    d.start();
    a.join();
    b.join();
    c.join();
    d.join();
    if (counter.value == 40000) {
        _system_.consoleWrite("total 40000\n");
    } else if (counter.value < 40000) {
        _system_.consoleWrite("total short: increments were lost\n");
    } else {
        _system_.consoleWrite("total over\n");
    }
    return 0;
}
