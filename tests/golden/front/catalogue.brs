using { sys.io.File; Thread; };
@Declare package pk { class Inner { }; interface J { }; };
import "lib\x41.so" { int stdcall fn(int a, char b); void cdecl g(); };
import { int fastcall h(); };
interface I : Base { int m(int a); int operator + (int b); };
static final class A<T, U> : <B, C> { };
final static class K : Base {
    int f = 1, g;
    static const int h = 2;
    K(int a) { }
    K(int a, int b);
    static final int m(int a, String[] b) override { return a; }
    int n() { }
    int operator [] (int i) { return i; }
    bool operator == (K o) { }
    void body() {
        if (a) b(); else { c(); }
        for (int i = 0, j = 1; i < 10; i++, j--) { continue; }
        for (;;) break;
        while (x) x--;
        do { x++; } while (x < 3);
        switch (x) { case 1: y = 2; break; case 2: default: z(); }
        try { f(); } catch (Exception e) { g(); } catch (Error e2) { } finally { h(); }
        synchronized (lock) { a(); }
        synchronized_read (o.lock) { }
        synchronized_write (lock) { b(); }
        throw new Exception("x\n");
        return;
        x = c ? 'q' : 2.5;
        y = (int) z;
        a[1] = b.c[2];
        arr = new int[10];
        l = new List<String>();
        o = new Object() { int q() { return 0; } };
        v = {1, 2, 3};
        s = 'c' + 'd';
        u = -x + ~y;
        n = a || b && c | d ^ e & f == g < h << i;
        m = 1.5 + 0.5;
        q = x >> 2;
        r += 1;
        p = true;
    }
};
int top(int a) { return a; }
