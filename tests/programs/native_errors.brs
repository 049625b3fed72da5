// A native call the runtime refuses: more arguments than any call shape
// takes.  The module function is never entered; the program sees an
// IllegalArgumentException and goes on.
import "nvalues" {
    int cdecl nv_many(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                      int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18,
                      int a19, int a20, int a21, int a22, int a23, int a24, int a25, int a26, int a27,
                      int a28, int a29, int a30, int a31);
    int cdecl nv_add(int a, int b);
};

void say(String line) { _system_.consoleWrite(line + "\n"); }

int main(String[] args) {
    try {
        int r = nv_many(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                        24, 25, 26, 27, 28, 29, 30, 31);
        say("32 arguments: called, " + r);
    } catch (IllegalArgumentException e) {
        say("32 arguments: " + e.getMessage());
    }
    say("after: " + nv_add(2, 3));
    return 0;
}
