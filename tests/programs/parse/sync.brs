// Synchronized blocks in their three lock modes.
class Account {
    Object lock = new Object();
    long balance = 0L;
    void deposit(long amount) {
        synchronized (lock) {
            balance += amount;
        }
    }
    long read() {
        long value;
        synchronized_read (this.lock) {
            value = balance;
        }
        return value;
    }
    void reset() {
        synchronized_write (lock) { balance = 0L; }
        synchronized (lock) { }
    }
};
