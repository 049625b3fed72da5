// Fields read and written through a reference held in a local and through
// this, 10^7 times each: two ints, a long and a double.
class Point {
    int x;
    int y;
    long moved;
    double weight;
    void step(int dx) {
        x = x + dx;
        y = x - y;
        moved += dx;
        weight = weight * 0.5 + 1.0;
    }
};

int main(String[] args) {
    Point p = new Point();
    Point q = p;
    for (int i = 0; i < 5000000; i++) {
        q.x = q.x + 1;
        q.y = (q.y ^ q.x) & 65535;
        q.moved = q.moved + q.y;
        p.step(i & 1);
    }
    long r = p.moved + p.x;
    _system_.consoleWrite("" + r + "\n");
    return r == 164701510560L && p.weight > 1.99 ? 0 : 1;
}
