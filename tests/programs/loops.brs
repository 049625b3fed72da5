// Loops of every kind: while, do-while, the general for, counted for loops
// up and down with each comparison and step, loops whose body never runs,
// nested loops with break and continue, loops that return from inside, and
// a counted loop whose body calls a method that runs a counted loop itself.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int firstSquareAbove(int limit) {
    for (int i = 0; ; i++) {
        if (i * i > limit) return i;
    }
    return -1;
}

int indexOf(int[] a, int v) {
    int n = a.length;
    for (int i = 0; i < n; i++) {
        if (a[i] == v) return i;
    }
    return -1;
}

int sumTo(int n) {
    int s = 0;
    for (int i = 1; i <= n; i++) s += i;
    return s;
}

int main(String[] args) {
    int n = 10, zero = 0, minus = -5;

    int s = 0;
    for (int i = 0; i < n; i++) s += i;
    check("counted up with <", s == 45);
    s = 0;
    for (int i = 0; i <= n; i++) s += i;
    check("counted up with <=", s == 55);
    s = 0;
    for (int i = n; i > 0; i--) s += i;
    check("counted down with >", s == 55);
    s = 0;
    for (int i = n; i >= minus; i--) s++;
    check("counted down with >= to a negative bound", s == 16);
    s = 0;
    for (int i = 0; i != n; i++) s++;
    check("counted with !=", s == 10);
    s = 0;
    for (int i = 0; i < zero; i++) s++;
    for (int i = 0; i > n; i--) s++;
    check("counted loops that never run", s == 0);
    int last = -1;
    for (int i = 0; i < n; i++) last = i;
    check("loop variable reaches the bound minus one", last == 9);
    s = 0;
    for (int i = 0; i < n; i += 3) s += i;
    check("for with a step of three", s == 18);
    long big = 0;
    for (long i = 4000000000L; i < 4000000005L; i++) big += i - 4000000000L;
    check("long loop variable beyond the int range", big == 10);

    s = 0;
    int k = 0;
    while (k < 100) {
        k += 7;
        if (k % 2 == 0) continue;
        s++;
    }
    check("while with continue", k == 105 && s == 8);
    k = 100;
    do {
        k++;
    } while (k < 10);
    check("do-while runs its body once", k == 101);
    k = 0;
    do {
        k += 2;
        if (k == 6) break;
    } while (true);
    check("do-while left with break", k == 6);

    int pairs = 0;
    for (int i = 0; i < n; i++) {
        if (i == 7) break;
        for (int j = 0; j < n; j++) {
            if (j > i) break;
            if ((i + j) % 2 == 1) continue;
            pairs++;
        }
    }
    check("nested loops with break and continue", pairs == 16);
    check("return from inside an endless for", firstSquareAbove(50) == 8);
    int[] a = new int[5];
    for (int i = 0; i < 5; i++) a[i] = i * 10;
    check("return from inside a counted loop", indexOf(a, 30) == 3 && indexOf(a, 31) == -1);
    int total = 0;
    for (int i = 0; i < n; i++) total += sumTo(i);
    check("counted loop calling a counted loop", total == 165);
    int w = 0;
    for (;;) {
        if (++w == 3) break;
    }
    check("for without any part", w == 3);
    return total % 100;
}
