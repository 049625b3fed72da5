// 10^7 calls of an overridden method through a reference of the base class,
// alternating between two derived classes.
class Shape {
    int size;
    int area() { return 0; }
};

class Square : Shape {
    Square(int s) { size = s; }
    int area() { return size * size; }
};

class Strip : Shape {
    Strip(int s) { size = s; }
    int area() { return size; }
};

int main(String[] args) {
    Shape[] shapes = new Shape[2];
    shapes[0] = new Square(3);
    shapes[1] = new Strip(5);
    Shape a = shapes[0];
    Shape b = shapes[1];
    long total = 0;
    for (int i = 0; i < 5000000; i++) {
        total += a.area();
        total += b.area();
    }
    _system_.consoleWrite("" + total + "\n");
    return total == 70000000L ? 0 : 1;
}
