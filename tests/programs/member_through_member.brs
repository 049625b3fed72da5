// Members reached through an object another member of `this` holds (and,
// for comparison, through a local): every step, store and compound form on
// members of each kind, the value each expression gives printed with the
// member after it.
class Inner {
    byte b = 250;
    char c = 'x';
    short s = -32767;
    int i = 2147483646;
    long l = 9223372036854775806L;
    double d = 1.5;
    bool f = false;
    String t = "text";
    Inner next;
};

class Outer {
    Inner in = new Inner();
    Object plain = new Object();

    void run(String how) {
        _system_.consoleWrite(how + " post++: " + in.b++ + " " + in.c++ + " " + in.s++ + " " + in.i++ + " " + in.l++ + "\n");
        _system_.consoleWrite(how + " now: " + in.b + " " + in.c + " " + in.s + " " + in.i + " " + in.l + "\n");
        _system_.consoleWrite(how + " ++pre: " + ++in.b + " " + ++in.c + " " + ++in.s + " " + ++in.i + " " + ++in.l + "\n");
        _system_.consoleWrite(how + " post--: " + in.b-- + " " + in.c-- + " " + in.s-- + " " + in.i-- + " " + in.l-- + "\n");
        _system_.consoleWrite(how + " --pre: " + --in.b + " " + --in.c + " " + --in.s + " " + --in.i + " " + --in.l + "\n");
        _system_.consoleWrite(how + " compound: " + (in.i += 5) + " " + (in.l -= 7) + " " + (in.d *= 2.5) + " " + (in.s /= 3) +
                              " " + (in.b %= 7) + " " + (in.i <<= 3) + " " + (in.l >>= 2) + " " + (in.c &= 0x3F) + " " +
                              (in.i |= 6) + " " + (in.l ^= 0xFF) + "\n");
        _system_.consoleWrite(how + " stores: " + (in.i = -3) + " " + (in.d = 7) + " " + (in.l = in.i) + " " + (in.f = !in.f) +
                              " " + (in.t = in.t + "!") + "\n");
        _system_.consoleWrite(how + " reads: " + in.b + " " + in.c + " " + in.s + " " + in.i + " " + in.l + " " + in.d + " " +
                              in.f + " " + in.t + "\n");
        in.next = new Inner();
        in.next.i = 9;
        _system_.consoleWrite(how + " chained: " + in.next.i + " " + (in.next.next == nilptr) + "\n");
    }
};

int main(String[] args) {
    Outer o = new Outer();
    o.run("member");
    Inner local = new Inner();
    _system_.consoleWrite("local post++: " + local.b++ + " " + local.c++ + " " + local.s++ + " " + local.i++ + " " + local.l++ + "\n");
    _system_.consoleWrite("local ++pre: " + ++local.b + " " + ++local.c + " " + ++local.s + " " + ++local.i + " " + ++local.l + "\n");
    _system_.consoleWrite("local --pre: " + --local.b + " " + --local.c + " " + --local.s + " " + --local.i + " " + --local.l + "\n");
    o.in = nilptr;
    return 0;
}
