// Every native type and every convention, for the glue source that
// `brask -gs` writes: it must compile against knl.h unchanged.
import "glue.so" {
    void cdecl g_void();
    byte cdecl g_byte(byte b, char c, int i, long l, bool f);
    char stdcall g_char(double d, String s, ObjectPtr p, Object o, Pointer q);
    int fastcall g_int(int a);
    long pascal g_long(long a);
    bool cdecl g_bool(bool b);
    double stdcall g_double(double d);
    String fastcall g_string(String s);
    ObjectPtr pascal g_objectptr(ObjectPtr p);
    Object cdecl g_object(Object o);
    Pointer stdcall g_pointer(Pointer p, byte, int);
};

int main(String[] args) { return 0; }
