// 10^6 exceptions thrown two calls deep and caught, every other one by a
// handler for its own class and the rest by one for its base.
class Overdrawn : Exception {
    int by;
    Overdrawn(int by) {
        super("overdrawn");
        this.by = by;
    }
};

int withdraw(int balance, int amount) {
    if (amount > balance) {
        if ((amount & 1) == 0) throw new Overdrawn(amount - balance);
        throw new IllegalArgumentException("odd");
    }
    return balance - amount;
}

int attempt(int amount) {
    return withdraw(10, amount);
}

int main(String[] args) {
    long caught = 0;
    for (int i = 0; i < 1000000; i++) {
        try {
            caught += attempt(11 + (i & 1));
        } catch (Overdrawn e) {
            caught += e.by;
        } catch (Exception e) {
            caught += 1;
        }
    }
    _system_.consoleWrite("" + caught + "\n");
    return caught == 1500000L ? 0 : 1;
}
