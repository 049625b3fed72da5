// Steps into a `new` whose class only starts its fields with constants:
// the test finds its lines by the names in the comments at their ends.
class Base {
    int first = 3;  // BASE_FIELD
};

class Counted : Base {
    long total = 7L;  // OWN_FIELD
    bool open;
};

int main(String[] args) {
    int a = 1;  // MAIN_FIRST
    Counted c = new Counted();  // MADE
    int d = c.first + a + (int)c.total;
    _system_.consoleWrite("d=" + d + "\n");
    return 0;
}
