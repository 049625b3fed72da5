// 10^7 calls of a method with arguments of three kinds: an int, a long and
// a double; the result a long.
class Mixer {
    long bias = 1;
    long mix(int a, long b, double c) {
        if (c > 0.5) {
            return b + a + bias;
        }
        return b - a;
    }
};

int main(String[] args) {
    Mixer m = new Mixer();
    long acc = 0;
    for (int i = 0; i < 10000000; i++) {
        acc = m.mix(i & 1023, acc, 0.75);
    }
    _system_.consoleWrite("" + acc + "\n");
    return acc == 5124877120L ? 0 : 1;
}
