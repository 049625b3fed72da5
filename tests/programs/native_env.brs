// A module that reaches the program only through its environment
// (tests/native/modules/nenv.cpp): arrays of every element type made,
// filled and read back, strings, fields, instances made with their field
// initialisers, exceptions, type tests, and program methods called by name
// from the program's thread and from a thread of the module's own.
import "nenv" {
    Object cdecl ne_array(int kind);
    String cdecl ne_report();
    Object cdecl ne_objects(Object a, Object b);
    int cdecl ne_store(Object array, Object a, Object b, Object c);
    Object cdecl ne_shout(Object text);
    int cdecl ne_fields(Object o);
    Object cdecl ne_new(String path);
    bool cdecl ne_is(Object o, String path, bool subclasses);
    bool cdecl ne_subclass(String path, String base);
    void cdecl ne_throw(String text);
    int cdecl ne_call(Object o, String name, int a, int b);
    String cdecl ne_thread(Object o, String name);
};

class Point {
    int x = 3;
    int y = 4;
    static int scale = 10;
    int add(int a, int b) { return a + b + x; }
};

class Point3 : Point {
    int z = 5;
};

class Other {
    int w = 1;
};

void say(String line) { _system_.consoleWrite(line + "\n"); }

int main(String[] args) {
    byte[] bytes = (byte[])ne_array(1);
    say(ne_report() + bytes[0] + " " + bytes[1] + " " + bytes[2]);
    char[] chars = (char[])ne_array(2);
    say(ne_report() + chars[0] + chars[1] + chars[2]);
    short[] shorts = (short[])ne_array(3);
    say(ne_report() + shorts[0] + " " + shorts[1] + " " + shorts[2]);
    int[] ints = (int[])ne_array(4);
    say(ne_report() + ints[0] + " " + ints[1] + " " + ints[2]);
    long[] longs = (long[])ne_array(5);
    say(ne_report() + longs[0] + " " + longs[1] + " " + longs[2]);
    double[] doubles = (double[])ne_array(6);
    say(ne_report() + doubles[0] + " " + doubles[1] + " " + doubles[2]);
    bool[] bools = (bool[])ne_array(7);
    say(ne_report() + bools[0] + " " + bools[1] + " " + bools[2]);
    String[] texts = (String[])ne_array(8);
    say(ne_report() + texts[0] + "|" + texts[1] + "|" + texts[2] + " (" + texts.length + ")");

    Point p = new Point();
    Object[] pair = (Object[])ne_objects(p, new Other());
    say(ne_report() + " " + pair.length + " " + ((Point)pair[0]).x + " " + ((Other)pair[1]).w);
    Point[] points = new Point[3];
    int stored = ne_store(points, new Point3(), new Other(), new Point());
    say("Point[] took " + stored + " before an Other; element 0 is set: " + (points[0] != nilptr)
        + ", element 1 is not: " + (points[1] == nilptr));

    say("shout: " + (String)ne_shout("hello"));
    int sum = ne_fields(p);
    say("fields: " + sum + ", y is now " + p.y);

    Point made = (Point)ne_new("/Point");
    say("new Point: x " + made.x + ", y " + made.y);
    Point3 deeper = (Point3)ne_new("/Point3");
    say("new Point3: x " + deeper.x + ", z " + deeper.z);
    say("no such class: " + (ne_new("/NoSuchClass") == nilptr));

    try {
        ne_throw("thrown by the module");
        say("not thrown: WRONG");
    } catch (Exception e) {
        say("caught: " + e.getMessage());
    }

    Point3 p3 = new Point3();
    say("Point3 is a Point: " + ne_is(p3, "/Point", true) + ", exactly: " + ne_is(p3, "/Point", false)
        + ", a Point3 exactly: " + ne_is(p3, "/Point3", false) + ", an Other: " + ne_is(p3, "/Other", true));
    say("Point3 subclass of Point: " + ne_subclass("/Point3", "/Point") + ", of Other: "
        + ne_subclass("/Point3", "/Other"));

    String add = "/int#C@/Point/add(/int#C,/int#C)";
    say("call by name: " + ne_call(p, add, 30, 12));
    say("thread: " + ne_thread(p, add));
    return 0;
}
