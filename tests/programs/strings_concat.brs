// `+` on a text: what is appended depends on the kind of the value, and the
// result ends at its first NUL.
void say(String line) {
    _system_.consoleWrite(line + "\n");
}

// 10 to the power n, by multiplication.
double power10(int n) {
    double x = 1.0;
    for (int i = 0; i < n; i++) x *= 10.0;
    return x;
}

String nul3(int a, int b, int c) {
    byte[] r = new byte[3];
    r[0] = (byte) a;
    r[1] = (byte) b;
    r[2] = (byte) c;
    return new String(r);
}

int main(String[] args) {
    byte ten = 10;
    byte high = (byte) 0xE9;
    say("byte 10, 0xE9, 0: abc" + ten + " " + high + " " + (byte) 0);
    char wide = (char) 0x141;
    say("char 0x141: abc" + wide + ", char a: " + 'a');
    short minus = -5;
    short most = 32767;
    say("short -5, 32767: abc" + minus + " " + most);
    int i = -2147483647 - 1;
    say("int: " + 0 + " " + 42 + " " + i);
    long big = 9223372036854775807L;
    long small = -big - 1;
    say("long: " + big + " " + small);
    bool yes = true;
    bool no = false;
    say("bool: abc" + yes + " " + no);
    say("double 1.5, 16.0, -0.25: abc" + 1.5 + " " + 16.0 + " " + -0.25);
    say("double 1e125: " + power10(125));
    say("double 1e126, 1e200, -1e200: " + power10(126) + " " + power10(200) + " " + -power10(200));
    double inf = power10(200) * power10(200);
    say("double inf: " + inf);
    String none = nilptr;
    say("nil text: abc" + none);
    String empty = "";
    say("empty text: [abc" + empty + "]");

    // Measured as C text: the receiver's NUL ends the result; one in the
    // added text ends it there.
    String aNulB = nul3(0x61, 0, 0x62);
    String joined = aNulB + "x";
    say("a NUL b + x: [" + joined + "] length " + joined.length());
    joined = "x" + aNulB;
    say("x + a NUL b: [" + joined + "] length " + joined.length());
    joined = "x" + (char) 0 + "y";
    say("x + char 0 + y: [" + joined + "] length " + joined.length());

    // Left to right: "a" + 1 is a text, to which 2 is added.
    say("chained: " + ("a" + 1 + 2) + " " + ("" + 1 + 2 + 3));
    String grown = "";
    for (int k = 0; k < 5; k++) grown = grown + k;
    say("grown: " + grown + " " + grown.length());
    return 0;
}
