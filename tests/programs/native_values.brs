// Calls into a native module (tests/native/modules/nvalues.cpp): every
// parameter and result type goes there and back, the call shapes with
// doubles put each word where the module reads it, and results that carry
// nothing leave nothing behind in the result.
import "nvalues" {
    byte cdecl nv_byte(byte b);
    char cdecl nv_char(char c);
    bool cdecl nv_not(bool b);
    int cdecl nv_int(int a);
    long cdecl nv_long(long a);
    double cdecl nv_double(double d);
    int cdecl nv_answer();
    bool cdecl nv_two();
    bool cdecl nv_three();
    String cdecl nv_shout(String s);
    int cdecl nv_length(String s);
    String cdecl nv_null_text();
    String cdecl nv_empty_text();
    Pointer cdecl nv_step(Pointer p);
    bool cdecl nv_object_given(Object o);
    Object cdecl nv_same_object(Object o);
    Object cdecl nv_stray_object();
    void cdecl nv_fill(ObjectPtr bytes, int n);
    double cdecl nv_mix(double d, int i);
    long cdecl nv_fifth(double a, double b, double c, double d, double e);
    int cdecl nv_cdecl(int a, int b);
    int stdcall nv_stdcall(int a, int b);
    int fastcall nv_fastcall(int a, int b);
    double pascal nv_pascal(double a, int b);
};

void say(String line) { _system_.consoleWrite(line + "\n"); }

int main(String[] args) {
    byte b = 41;
    say("byte: " + nv_byte(b));
    char c = 'a';
    say("char: " + (int)nv_char(c));
    say("bool: " + nv_not(true) + " " + nv_not(false));
    say("int: " + nv_int(-21) + " " + nv_int(1073741823));
    say("long: " + nv_long(9000000000000000000));
    say("double: " + nv_double(1.25));
    say("no parameters: " + nv_answer());
    say("bool result 2: " + nv_two() + ", 3: " + nv_three());
    say("String: " + nv_shout("hello") + " " + nv_length("four"));
    String none = nv_null_text();
    if (none == nilptr) say("null String: nil");
    else say("null String: WRONG");
    String empty = nv_empty_text();
    if (empty != nilptr) say("empty String: [" + empty + "] " + empty.length());
    else say("empty String: WRONG");
    Pointer start = nilptr;
    Pointer p = nv_step(nv_step(start));
    say("Pointer: " + (long)p);
    Object o = "text";
    say("Object given: " + nv_object_given(o));
    Object back = nv_same_object(o);
    if (back == nilptr) say("Object result that is no handle: nil");
    else say("Object result that is no handle: WRONG");
    back = nv_stray_object();
    if (back == nilptr) say("stray Object result: nil");
    else say("stray Object result: WRONG");
    byte[] bytes = new byte[5];
    nv_fill(bytes, 5);
    String filled = "ObjectPtr:";
    for (int i = 0; i < 5; i++) filled = filled + " " + bytes[i];
    say(filled);
    say("(double, int): " + nv_mix(2.5, 7));
    say("fifth double: " + nv_fifth(1.0, 2.0, 3.0, 4.0, 1.0));
    say("cdecl: " + nv_cdecl(20, 3));
    say("stdcall: " + nv_stdcall(20, 3));
    say("fastcall: " + nv_fastcall(20, 3));
    say("pascal: " + nv_pascal(7.5, 3));
    return 0;
}
