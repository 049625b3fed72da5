// Floating literals written from their point (".5f") read as their value,
// alone, folded with other literals, and beside their usual forms.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

double half() { return .5f; }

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
    return 0;
}
