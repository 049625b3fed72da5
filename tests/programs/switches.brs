// Switch statements in both dispatch forms: a dense run of cases (a jump
// table indexed by the value) and sparse cases (a sorted table searched for
// the value); negative and long selectors, values outside every case, fall
// through, default in the middle, and a switch inside a loop that leaves it
// with break and continue.
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}

int dense(int v) {
    switch (v) {
        case 0: return 10;
        case 1: return 11;
        case 2: return 12;
        case 3: return 13;
        case 4: return 14;
        case 5: return 15;
        case 6: return 16;
        case 7: return 17;
        default: return -1;
    }
}

int denseFrom(int v) {
    int r = 0;
    switch (v) {
        case -3: r = 1; break;
        case -2: r = 2; break;
        case -1: r = 3; break;
        case 0: r = 4; break;
        case 1: r = 5; break;
        case 2: r = 6; break;
    }
    return r;
}

int sparse(int v) {
    switch (v) {
        case -1000000: return 1;
        case -7: return 2;
        case 3: return 3;
        case 100: return 4;
        case 65536: return 5;
        case 2147483647: return 6;
        case -2147483648: return 7;
    }
    return 0;
}

int sparseLong(long v) {
    switch (v) {
        case 1: return 1;
        case 5000000000L: return 2;
        case -5000000000L: return 3;
        default: return 0;
    }
}

int fallThrough(int v) {
    int r = 0;
    switch (v) {
        case 1:
            r += 1;
        case 2:
            r += 10;
        default:
            r += 100;
            break;
        case 3:
            r += 1000;
    }
    return r;
}

int charKind(char c) {
    switch (c) {
        case 'a': case 'e': case 'i': case 'o': case 'u': return 1;
        case ' ': return 2;
        default: return 0;
    }
}

int main(String[] args) {
    bool ok = true;
    for (int v = 0; v < 8; v++) ok = ok && dense(v) == 10 + v;
    check("dense cases", ok);
    check("dense below and above the table", dense(-1) == -1 && dense(8) == -1 && dense(-2147483648) == -1 && dense(2147483647) == -1);
    check("dense run of negative values", denseFrom(-3) == 1 && denseFrom(-1) == 3 && denseFrom(2) == 6);
    check("dense without default", denseFrom(3) == 0 && denseFrom(-4) == 0);
    check("sparse cases", sparse(-1000000) == 1 && sparse(-7) == 2 && sparse(3) == 3 && sparse(100) == 4 && sparse(65536) == 5);
    check("sparse extremes", sparse(2147483647) == 6 && sparse(-2147483648) == 7);
    check("sparse misses", sparse(0) == 0 && sparse(4) == 0 && sparse(99) == 0 && sparse(-6) == 0);
    check("long selector", sparseLong(1) == 1 && sparseLong(5000000000L) == 2 && sparseLong(-5000000000L) == 3 && sparseLong(705032704) == 0);
    check("fall through into default", fallThrough(1) == 111 && fallThrough(2) == 110 && fallThrough(9) == 100);
    check("case after default", fallThrough(3) == 1000);
    check("char selector with shared bodies", charKind('o') == 1 && charKind(' ') == 2 && charKind('z') == 0);

    int odd = 0, visited = 0;
    for (int i = 0; i < 10; i++) {
        switch (i % 3) {
            case 0:
                continue;
            case 1:
                odd++;
                break;
        }
        visited++;
        if (i == 8) break;
    }
    check("continue and break around a switch in a loop", odd == 3 && visited == 6);
    return dense(3);
}
