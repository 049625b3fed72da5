// 16 threads each taking one shared lock 2*10^5 times to add to a counter.
class Counter {
    Object lock = new Object();
    long value = 0;
};

class Adder : Thread {
    Counter counter;
    Adder(Counter c) { counter = c; }
    void run() override {
        for (int i = 0; i < 200000; i++) {
            synchronized (counter.lock) {
                counter.value++;
            }
        }
    }
};

int main(String[] args) {
    Counter counter = new Counter();
    Adder[] adders = new Adder[16];
    for (int i = 0; i < 16; i++) {
        adders[i] = new Adder(counter);
        adders[i].start();
    }
    for (int i = 0; i < 16; i++) adders[i].join();
    _system_.consoleWrite("" + counter.value + "\n");
    return counter.value == 3200000L ? 0 : 1;
}
