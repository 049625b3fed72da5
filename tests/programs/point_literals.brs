// Floating literals written from their point (".5f", ".25") read as their
// value, alone, folded with other literals, and beside their usual forms; a
// point between names or after an element still reads as member access.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

double half() { return .5f; }

class Box { double v = .25; Box next; };

int main(String[] args) {
    double a = .5f;
    double b = .25f;
    double c = 0.5f;
    double d = 0.25;
    check(".5f", a == 0.5);
    check(".25f", b == 0.25);
    check("0.5f", c == 0.5);
    check("0.25", d == 0.25);
    check(".5f returned", half() == 0.5);
    check(".5f folded", .5f * 4.0f == 2.0);
    check(".5f + .25f", .5f + .25f == 0.75);
    check("-.5f", -.5f == -0.5);
    check(".5f against 0.5f", .5f == 0.5f);
    double e = .25;
    check(".25", e == 0.25);
    check(".25 against 0.25", .25 == 0.25);
    check(".25 + .5", .25 + .5 == 0.75);
    check("-.25", -.25 == -0.25);
    check("2*.25", 2*.25 == 0.5);
    Box box = new Box();
    box.next = new Box();
    box.next.v = .75;
    Box[] boxes = new Box[1];
    boxes[0] = box;
    check("field .25", box.v == 0.25);
    check("member chain", box.next.v == .75);
    check("element member", boxes[0].next.v+.25 == 1.0);
    return 0;
}
