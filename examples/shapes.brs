// A static library of one class, used by points.brs:
//   build/bin/brask -brl -c examples/shapes.brs -o build/shapes.brl
class Point {
    int x;
    int y;
    int sum() { return x + y; }
};
