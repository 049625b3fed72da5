// Classes with inheritance, constructors, fields and overrides.
using {
    system.io;
    system.math;
};

interface Shape {
    double area();
    String name();
};

class Point {
    int x;
    int y;
    Point(int x, int y) {
        this.x = x;
        this.y = y;
    }
    int distance2(Point other) {
        int dx = other.x - x;
        int dy = other.y - y;
        return dx * dx + dy * dy;
    }
};

class Circle : Shape {
    static const double PI = 3.14159;
    Point centre;
    double radius;
    Circle(Point c, double r) { centre = c; radius = r; }
    double area() override { return PI * radius * radius; }
    String name() override { return "circle"; }
};

class Rect : Shape {
    double w, h;
    Rect(double w, double h) { this.w = w; this.h = h; }
    double area() override { return w * h; }
    String name() override { return "rect"; }
};

void main() {
    Shape s = new Circle(new Point(1, 2), 2.5);
    Shape t = new Rect(3.0, 4.0);
    print(s.name() + ": " + s.area());
    print(t.name() + ": " + t.area());
}
