// Values entering a typed slot take the slot's declared type, as a cast
// would: returned values, arguments, and stores to variables, fields and
// elements, for every primitive number type in both directions, including
// a narrow sum the machine computes as an int (byte + byte).
void check(String what, bool ok) {
    _system_.consoleWrite(what);
    if (ok) {
        _system_.consoleWrite(": ok\n");
    } else {
        _system_.consoleWrite(": WRONG\n");
    }
}
class Box { byte b; char c; short s; int i; long l; double d; };
byte retByte(int x) { return x; }
char retChar(int x) { return x; }
short retShort(int x) { return x; }
int retInt(double d) { return d; }
int retIntL(long l) { return l; }
long retLong(double d) { return d; }
double retDouble(int x) { return x; }
byte retByteSum(byte a) { return a + a; }
int argByte(byte b) { return b; }
int argChar(char c) { return c; }
int argShort(short s) { return s; }
int argInt(int i) { return i; }
long argLong(long l) { return l; }
double argDouble(double d) { return d; }
int main(String[] args) {
    check("return int->byte", retByte(300) == 44);
    check("return int->char", retChar(65601) == 65);
    check("return int->short", retShort(40000) == -25536);
    check("return double->int", retInt(2.75) == 2);
    check("return long->int", retIntL(4294967297L) == 1);
    check("return double->long", retLong(-2.5) == -2);
    check("return int->double", retDouble(3) == 3.0);
    byte b = 200;
    check("return byte+byte->byte", retByteSum(b) == 144);
    check("arg byte+byte->byte", argByte(b + b) == 144);
    check("arg int->byte", argByte(300) == 44);
    int big = 70000;
    check("arg int var->short", argShort(big) == 4464);
    check("arg int var->char", argChar(big) == 4464);
    check("arg double->int", argInt(2.75) == 2);
    double dd = -7.9;
    check("arg double var->long", argLong(dd) == -7);
    check("arg int->double", argDouble(big) == 70000.0);
    char ch = 40000;
    check("arg char+char->char", argChar(ch + ch) == 14464);
    short sh = 30000;
    check("arg short+short->short", argShort(sh + sh) == -5536);
    long lv = 4294967298L;
    check("arg long->int", argInt(lv) == 2);
    check("arg byte->long", argLong(b) == 200);
    byte c = 1;
    c = b + b;
    check("assign byte+byte", c == 144);
    int iv = 0;
    iv = dd;
    check("assign double->int", iv == -7);
    Box box = new Box();
    box.b = b + b;
    check("field byte", box.b == 144);
    box.i = dd;
    check("field int", box.i == -7);
    box.s = big;
    check("field short", box.s == 4464);
    box.d = big;
    check("field double", box.d == 70000.0);
    byte[] arr = new byte[2];
    arr[0] = b + b;
    check("element byte", arr[0] == 144);
    int[] ia = new int[2];
    ia[1] = dd;
    check("element int", ia[1] == -7);
    return 0;
}
