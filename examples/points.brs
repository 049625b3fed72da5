// A program built on the library of shapes.brs; its exit status is 7:
//   build/bin/brask -ce examples/points.brs -lib build/shapes.brl -o build/points
int main(String[] args) {
    Point p = new Point();
    p.x = 3;
    p.y = 4;
    _system_.consoleWrite("3 + 4\n");
    return p.sum();
}
