// Classes with a base: fields and methods inherited, methods overridden and
// reached through a reference of the base type, base constructors and base
// methods called with super, interfaces implemented by unrelated classes,
// casts, and static members beside instance ones.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

interface Shape {
    int area();
    int corners();
};

interface Titled {
    int name();
};

interface Tagged : Titled {
    int tag();
};

class Label : Tagged {
    int name() { return 3; }
    int tag() { return 4; }
};

class Animal {
    static int created = 0;
    int legs;
    int weight;
    Animal(int legs) {
        this.legs = legs;
        weight = 1;
        created++;
    }
    int sound() { return 0; }
    int describe() { return sound() * 100 + legs; }
    int heavier(int by) { weight += by; return weight; }
    static int count() { return created; }
};

class Dog : Animal {
    int tricks;
    Dog() {
        super(4);
        tricks = 2;
    }
    int sound() { return 7; }
};

class Puppy : Dog {
    Puppy() {
        super();
        tricks = 0;
    }
    int sound() { return super.sound() + 1; }
    int heavier(int by) { return super.heavier(by * 2); }
};

class Bird : Animal {
    Bird() { super(2); }
};

class Square : Shape {
    int side;
    Square(int side) { this.side = side; }
    int area() { return side * side; }
    int corners() { return 4; }
};

class Triangle : Shape {
    int base, height;
    Triangle(int base, int height) { this.base = base; this.height = height; }
    int area() { return base * height / 2; }
    int corners() { return 3; }
};

class Counted {
    static int made = 0;
    static int twice(int v) { return v * 2; }
    int id;
    Counted() { made++; id = made; }
    int who() { return 1; }
    int call() { return who() * 10 + id; }
};

class Named : Counted {
    int who() { return 2; }
    static int thrice(int v) { return twice(v) + v; }
};

class Marked : Named {
    int call() { return super.call() + 1000; }
};

int totalArea(Shape[] shapes) {
    int sum = 0;
    for (int i = 0; i < shapes.length; i++) {
        sum += shapes[i].area();
    }
    return sum;
}

int main(String[] args) {
    Animal a = new Animal(6);
    Animal d = new Dog();
    Animal p = new Puppy();
    Animal b = new Bird();
    check("base method on the base", a.describe() == 6);
    check("override reached through the base type", d.describe() == 704);
    check("override of an override calls its super", p.describe() == 804);
    check("inherited method that was not overridden", b.describe() == 2);
    check("inherited field set by the base constructor", ((Dog) d).legs == 4);
    check("own field of the derived class", ((Dog) d).tricks == 2 && ((Puppy) p).tricks == 0);
    check("overriding method calls the base with super", p.heavier(3) == 7);
    check("plain inherited method keeps the field", d.heavier(3) == 4);
    check("static field counts every construction", Animal.count() == 4 && Animal.created == 4);
    Dog asDog = (Dog) p;
    check("cast to a base of the object's class", asDog.tricks == 0);
    bool refused = false;
    try {
        Dog wrong = (Dog) b;
        check("cast to a sibling class", wrong == nilptr);
    } catch (ClassCastException e) {
        refused = true;
    }
    check("cast to a sibling class raises", refused);

    Shape[] shapes = new Shape[3];
    shapes[0] = new Square(3);
    shapes[1] = new Triangle(4, 5);
    shapes[2] = new Square(1);
    check("interface calls dispatch per class", totalArea(shapes) == 20);
    check("interface method of another slot", shapes[1].corners() == 3 && shapes[2].corners() == 4);

    Object o = new Named();
    Named n = (Named) o;
    check("statics of the base through a derived name", Named.twice(4) == 8 && Named.thrice(4) == 12 && Named.made == 1);
    check("override called from a base method", n.call() == 21);
    Counted m = new Marked();
    check("super reaches an override two levels up", m.call() == 1022);
    Counted same = m;
    Counted none = nilptr;
    check("reference equality", same == m && m != n && m != nilptr && none == nilptr);
    bool npe = false;
    try {
        none.call();
    } catch (NullPointerException e) {
        npe = true;
    }
    check("call through a null reference raises", npe);
    Label label = new Label();
    Titled asNamed = label;
    Tagged asTagged = label;
    check("interface extending an interface", asNamed.name() == 3 && asTagged.tag() == 4 && asTagged.name() == 3);
    return Animal.count();
}
