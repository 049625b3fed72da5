// Statements: loops, conditions, switch, try and throw.
int classify(int n) {
    if (n < 0) return -1;
    else if (n == 0) { return 0; }
    switch (n % 4) {
    case 0:
        n = n / 4;
        break;
    case 1:
    case 2:
        n++;
    default:
        n--;
    }
    do {
        n = n - 3;
    } while (n > 10);
    while (n > 100) n >>= 1;
    for (;;) { break; }
    for (int i = 0, j = 10; i < j; i++, j--) {
        if (i % 2 == 0) continue;
        n += i * j;
    }
    return n;
}

void risky(String path) {
    try {
        File f = new File(path);
        f.open();
    } catch (IOException e) {
        print("io: " + e.message());
    } catch (Exception e) {
        throw e;
    } finally {
        print("done");
    }
    try { work(); } finally { cleanup(); }
    throw new Error("unreachable");
}
