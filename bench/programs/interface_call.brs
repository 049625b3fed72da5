// 10^7 calls through an interface implemented by two unrelated classes.
interface Scaler {
    int scale(int v);
};

class Doubler : Scaler {
    int scale(int v) { return v + v; }
};

class Shifter : Scaler {
    int by = 3;
    int scale(int v) { return v >> by; }
};

int main(String[] args) {
    Scaler a = new Doubler();
    Scaler b = new Shifter();
    long total = 0;
    for (int i = 0; i < 5000000; i++) {
        total += a.scale(i);
        total += b.scale(i);
    }
    _system_.consoleWrite("" + total + "\n");
    return total == 26562492500000L ? 0 : 1;
}
