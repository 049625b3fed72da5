// Programs compiled by brask -c and listed by brask -d: the code sections
// of each listing against a golden file, the header of the written image,
// and the image's end with and without debug information.
#include "programgolden.h"

namespace {

TEST_F(ProgramGolden, MainReturningALocal) {
    std::string out = compile("int main(String[] args){int x=3; return x;}\n");
    EXPECT_NE(out.find("未使用的参数:"), std::string::npos) << out;
    EXPECT_EQ(out.find("未使用的对象"), std::string::npos) << out;
    compareGolden("main_local", codeListing());

    // The header; the build time differs from run to run and is only
    // checked to be there.
    std::string image = read("prog.img");
    ASSERT_GT(image.size(), 176u);
    EXPECT_EQ(image.substr(0, 4), "KB! ");
    EXPECT_EQ(u32(image, 4), 1009u);
    EXPECT_EQ(u64(image, 8), 0u);
    EXPECT_EQ(u32(image, 16), 0x2000u);
    EXPECT_NE(u64(image, 36), 0u);
    EXPECT_EQ(u64(image, 60), 0u);
    EXPECT_EQ(u64(image, 136), 176u + 16 + 4);  // entry call and exit
    EXPECT_LE(u64(image, 136), u64(image, 144));
    EXPECT_LE(u64(image, 144), u64(image, 152));
    EXPECT_LE(u64(image, 152), u64(image, 160));
    EXPECT_LE(u64(image, 160), u64(image, 168));
    uint64_t pool = u64(image, 168);
    EXPECT_EQ(u32(image, pool), 162u);
    uint64_t debug = pool + u64(image, pool + 4);
    ASSERT_LT(debug, image.size());
    EXPECT_EQ(u32(image, debug), 161u);

    // "-nd": the same code, and the image ends with the string pool.
    compile("int main(String[] args){int x=3; return x;}\n", "-nd");
    image = read("prog.img");
    pool = u64(image, 168);
    EXPECT_EQ(image.size(), pool + u64(image, pool + 4));
}

// Packed into the runtime shell, the program runs: its entry function's
// result is the exit status, in both the release and the debug shell.
TEST_F(ProgramGolden, PackedProgramsRunWithTheirResultAsStatus) {
    write("prog.brs", "int main(String[] args){int x=42; return x;}\n");
    for (std::string extra : {"", " -dbg"}) {
        int status = -1;
        std::string out = brask("-ce prog.brs -w" + extra + " -o prog.exe", &status);
        ASSERT_EQ(status, 0) << out;
        std::string run = "cd " + dir + " && ./prog.exe";
        int rc = std::system(run.c_str());
        EXPECT_TRUE(WIFEXITED(rc)) << extra;
        EXPECT_EQ(WEXITSTATUS(rc), 42) << extra;
    }
}

TEST_F(ProgramGolden, ClassesWithFieldsConstructorAndMethods) {
    compile("class Base { int id = 1; Base(){ } };\n"
            "class Point : Base {\n"
            "  int x; int y = 2;\n"
            "  Point(){ }\n"
            "  int getY(){ return y; }\n"
            "  static int twice(int v){ return v; }\n"
            "};\n"
            "int main(String[] args){ return 0; }\n");
    compareGolden("classes", codeListing());
}

TEST_F(ProgramGolden, TemplateWithTwoTypeArguments) {
    compile("class Box<T> { T value; T get(){ return value; } };\n"
            "class User { Box<int> a; Box<long> b; };\n"
            "int main(String[] args){ return 0; }\n");
    compareGolden("template", codeListing());
}

// Control flow with conditions on bool values.
TEST_F(ProgramGolden, ControlFlowListings) {
    const struct {
        const char* name;
        const char* source;
    } programs[] = {
        {"if_else", "int f(bool a, bool b){ if (a && b) { int x = 1; } else if (a || b) return 2; else return 3; "
                    "return 1; }\n"},
        {"loops", "void f(bool a){ int n = 0; while (a) { if (a) break; continue; }\n"
                  "  do { int y = 1; } while (a);\n"
                  "  for (int i = 0; a; ) { int z = 2; } }\n"},
        {"counted_loop", "int f(int n, bool a){ for (int i = 0; i < n; i++) { if (a) continue; if (a) break; "
                         "return i; } return 0; }\n"},
        {"switch_dense", "int f(int x){ switch (x) { case 1: return 1; case 2: int y = 2; break; case 4: return 4; } "
                         "return 0; }\n"},
        {"switch_sparse", "int f(int x){ switch (x) { case 100: return 1; case 1: return 2; default: return 3; } }\n"},
        {"try_catch", "int f(bool a){ while (a) { try { if (a) break; return 1; } catch (Exception e) { return 2; } "
                      "finally { int z = 3; } } return 0; }\n"},
        {"synchronized", "class K { Object o; Object p;\n"
                         "  void m(bool a){ synchronized (o) { int x = 1; }\n"
                         "    while (a) { synchronized_read (p) { if (a) break; } synchronized_write (p) { } } } };\n"},
    };
    for (const auto& program : programs) {
        compile(std::string(program.source) + "int main(String[] args){ return 0; }\n");
        compareGolden(program.name, codeListing());
    }
}

// Control flow over comparisons of int values, with bodies that assign.
TEST_F(ProgramGolden, ControlFlowOverComparisons) {
    const struct {
        const char* name;
        const char* source;
    } programs[] = {
        // "<" jumps over the then-branch with jnb, "==" with jne.
        {"if_compare", "int f(int a, int b){ int r = 0; if (a < b) r = 1; else if (a == b) r = 2; else r = a; "
                       "return r; }\n"},
        // The condition at the bottom jumps back to the body with jb.
        {"do_while_compare", "int f(int n){ int i = 0; do { i = i + 1; } while (i < n); return i; }\n"},
        {"while_counter", "int f(int n){ int i = 0; int s = 0; while (i < n) { s = s + i; i = i + 1; } return s; }\n"},
        // Variables on both sides: the counted loop.
        {"for_counted_vars", "int f(int n){ int s = 0; for (int i = 0; i < n; i++) { s = s + i; } return s; }\n"},
        // A literal or a constant bound: the general loop.
        {"for_general_bounds", "int f(){ const int N = 5; int s = 0;\n"
                               "  for (int i = 0; i < 10; i++) { s = s + i; }\n"
                               "  for (int j = 0; j < N; j++) { s = s - j; } return s; }\n"},
        // {1, 2, 4}: the table entry for 3 goes to the default body.
        {"switch_dense_bodies", "int f(int x){ int r = 0;\n"
                                "  switch (x) { case 1: r = 10; break; case 2: r = 20; case 4: r = r + 40; break; "
                                "default: r = -1; }\n  return r; }\n"},
        {"switch_sparse_bodies", "int f(int x){ int r = 0;\n"
                                 "  switch (x) { case 100: r = 1; break; case 1: r = 2; break; default: r = 3; }\n"
                                 "  return r; }\n"},
        // Char constants compare by their codes: 'a'..'c' dense, 'a' and
        // 'z' sparse.
        {"switch_chars", "int f(char c){ int r = 0;\n"
                         "  switch (c) { case 'c': r = 3; break; case 'a': r = 1; break; case 'b': r = 2; }\n"
                         "  switch (c) { case 'z': r = r + 26; break; case 'a': r = r + 1; }\n  return r; }\n"},
        // A return in the protected body leaves through the unwind pad, the
        // stub and the finally code.
        {"try_catch_finally_bodies", "int f(int n){ int r = 0;\n"
                                     "  try { r = n + 1; if (r > 10) return r; } catch (Exception e) { r = -1; }\n"
                                     "  finally { r = r * 2; }\n  return r; }\n"},
        {"synchronized_bodies",
         "class K { Object o; int count;\n"
         "  int add(int n){ synchronized (o) { count = count + n; if (count > 100) return count; } return 0; }\n"
         "  void spin(int n){ int i = 0; while (i < n) {\n"
         "    synchronized (o) { if (count == n) break; count = count + 1; } i = i + 1; } } };\n"},
    };
    for (const auto& program : programs) {
        compile(std::string(program.source) + "int main(String[] args){ return 0; }\n");
        compareGolden(program.name, codeListing());
    }
}

// "-gs": one glue file per imported library in the "-o" directory.
TEST_F(ProgramGolden, NativeGlueSource) {
    write("prog.brs",
          "import \"mylib.dylib\" {\n"
          "  int cdecl add(int a, int b);\n"
          "  void stdcall note(String msg, double d, bool flag);\n"
          "  long fastcall pack(byte, char c, long);\n"
          "  Pointer pascal raw(ObjectPtr p, Object o, Pointer q);\n"
          "};\n"
          "class Foo { import { void stdcall ping(long t); }; };\n"
          "int main(String[] args){ return 0; }\n");
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0700), 0);
    int status = -1;
    std::string out = brask("-gs prog.brs -o out/", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("已写入文件:out/mylib.cpp\n"), std::string::npos) << out;
    compareGolden("glue_mylib", read("out/mylib.cpp"), ".txt");
    // A class's import table gets a file of its own whose name holds no
    // directory separator.
    EXPECT_NE(read("out/$library__Foo.cpp").find("KNLEXPORT void KI_STDCALL ping(klong t){"), std::string::npos);
    EXPECT_NE(access((dir + "/prog.img").c_str(), F_OK), 0);
}

TEST_F(ProgramGolden, NativeGlueFailures) {
    const struct {
        const char* library;
        const char* output;
        const char* message;
    } cases[] = {
        // A library name must not lead out of the output directory.
        {"../escape.so", "out", "本地库名称不能用作文件名:../escape.so"},
        {"/tmp/abs.so", "out", "本地库名称不能用作文件名:/tmp/abs.so"},
        // A directory that does not exist.
        {"fine.so", "missing", "无法建立文件:missing/fine.cpp"},
    };
    mkdir((dir + "/out").c_str(), 0700);
    for (const auto& c : cases) {
        write("prog.brs", std::string("import \"") + c.library + "\" { int cdecl f(); };\n");
        int status = -1;
        std::string out = brask(std::string("-gs prog.brs -o ") + c.output, &status);
        EXPECT_EQ(status, 1) << c.library << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_NE(access((dir + "/escape.cpp").c_str(), F_OK), 0);
}

TEST_F(ProgramGolden, IntMethodEndingInIfWithoutElse) {
    write("prog.brs", "int f(bool a){ if (a) return 1; }\nint main(String[] args){ return 0; }\n");
    int status = 0;
    std::string out = brask("-c prog.brs -o prog.img", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("方法需要返回值"), std::string::npos) << out;
    EXPECT_NE(access((dir + "/prog.img").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// A returned value and an argument are converted to the declared type only
// where they need it: a value of another type, or a narrow value computed as
// an int; the same type from a variable passes as it is.
TEST_F(ProgramGolden, ReturnAndArgumentConversions) {
    compile("int same(int x){ return x; }\n"
            "byte narrowed(int x){ return x; }\n"
            "int truncated(double d){ return d; }\n"
            "byte sum(byte b){ return b + b; }\n"
            "double widened(int x){ return x; }\n"
            "int take(byte b, int i, double d){ return i; }\n"
            "int main(String[] args){\n"
            "  byte b = 200; int i = 3; double d = 1.5;\n"
            "  take(b, i, d);\n"
            "  take(i, d, i);\n"
            "  take(b + b, i + i, d);\n"
            "  return same(i) + narrowed(i) + truncated(d) + sum(b) + (int)widened(i);\n"
            "}\n",
            "-w");
    compareGolden("conversions", codeListing());
}

}  // namespace

namespace {

// A field and a global of one name are alike: used as an argument the name
// stays ambiguous, while a parameter beside an inherited field is chosen.
TEST_F(ProgramGolden, PlainNamesChooseOnlyAmongUnlikeCandidates) {
    int status = -1;
    std::string out = tryCompile("int w = 1;\n"
                                 "int id(int v){ return v; }\n"
                                 "class A { int w = 2; int get(){ return id(w); } };\n"
                                 "int main(String[] args){ return 0; }\n",
                                 &status, "-w");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("无法确定对象"), std::string::npos) << out;

    out = tryCompile("int id(int v){ return v; }\n"
                     "class A { int w = 2; };\n"
                     "class B : A { int get(int w){ return id(w) + w; } };\n"
                     "int main(String[] args){ return 0; }\n",
                     &status, "-w");
    EXPECT_EQ(status, 0) << out;
}

}  // namespace

namespace {

// Libraries that once crashed the analysis of a program compiled against
// them end in an error and status 1: a library whose tree holds a node type
// where the parser never puts one (the parameters of a method turned into a
// method, which the declaration of its signature took for its parameter
// list), and one whose base classes name each other.
TEST_F(ProgramGolden, DamagedLibrariesEndInAnError) {
    write("lib.brs", "class Shape { int area(int scale) { return scale; } };\n");
    int status = -1;
    std::string out = brask("-brl -c lib.brs -o lib.brl", &status);
    ASSERT_EQ(status, 0) << out;
    std::string bytes = read("lib.brl");
    // The records: "KL!", their count, their offsets from the payload's start,
    // the payload's length, the payload; each record starts with its type.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const uint32_t count = u32(3);
    const size_t payload = 3 + 4 + 4 * size_t(count) + 4;
    size_t parameters = 0;
    for (uint32_t i = 0; i < count && !parameters; ++i) {
        const size_t at = payload + u32(3 + 4 + 4 * size_t(i));
        if (u32(at) == 53 /* a list: the parameters */) parameters = at;
    }
    ASSERT_NE(parameters, 0u);
    bytes[parameters] = char(23);  // a method
    write("damaged.brl", bytes);
    write("cycle.brs", "class Round : Shape2 { };\nclass Shape2 : Round { };\n");
    out = brask("-brl -c cycle.brs -o cycle.brl", &status);
    ASSERT_EQ(status, 0) << out;

    write("main.brs", "int main(String[] args){ Round r = new Round(); Shape s = new Shape(); return 0; }\n");
    const struct {
        const char* library;
        const char* message;
    } cases[] = {
        {"damaged.brl", "损坏的静态库文件: "},
        {"cycle.brl", "错误"},
    };
    for (const auto& c : cases) {
        status = -1;
        out = brask(std::string("-c main.brs -w -lib ") + c.library + " -o main.img", &status);
        EXPECT_EQ(status, 1) << c.library << "\n" << out.substr(0, 2000);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.library << "\n" << out.substr(0, 2000);
        EXPECT_EQ(out.find("编译器内部错误"), std::string::npos) << c.library;
    }
}

// Sources that once overflowed the compiler's native stack: a chain of
// 10,000 derived classes, one of 3,000 written last to first and one of
// 1,000 generic classes compile and run (the field set through the last
// class is read through the first); a generic class derived from itself,
// two generic classes derived from each other and one derived from an ever
// larger instance of itself (or of itself over a wrapped argument) end in
// an error at the declaration and status 1.
TEST_F(ProgramGolden, UnboundedInheritance) {
    auto link = [](const char* prefix, int i, const char* suffix) {
        return "class " + std::string(prefix) + std::to_string(i) + suffix + " : " + prefix + std::to_string(i - 1) +
               suffix;
    };
    std::string chain = "class C0 { int v; };\n";
    for (int i = 1; i < 10000; ++i) chain += link("C", i, "") + " { };\n";
    chain += "int main(String[] args){ C9999 c = new C9999(); c.v = 42; C0 z = c; return z.v; }\n";
    // Written last to first: every class is declared before its base, and
    // still sees the field of the first.
    std::string reverse;
    for (int i = 2999; i > 0; --i) reverse += link("C", i, "") + " { };\n";
    reverse += "class C0 { int v = 5; };\n"
               "int main(String[] args){ C2999 c = new C2999(); int first = c.v; c.v = 37; return c.v + first; }\n";
    // Generic classes, each derived from the previous one's instance,
    // declared last to first.
    std::string generic;
    for (int i = 999; i > 0; --i)
        generic += link("G", i, "<T>") + " { G" + std::to_string(i) + "(T x) { super(x); } };\n";
    generic += "class G0<T> { T v; G0(T x) { v = x; } };\n"
               "int main(String[] args){ G999<int> g = new G999<int>(42); G0<int> z = g; return z.v; }\n";
    int status = -1;
    std::string out;
    for (const auto& [name, source] : {std::pair<std::string, std::string>{"chain", chain},
                                       {"reverse", reverse},
                                       {"generic", generic}}) {
        write(name + ".brs", source);
        out = brask("-ce " + name + ".brs -w -o " + name + ".exe", &status);
        ASSERT_EQ(status, 0) << name << "\n" << out.substr(0, 2000);
        const int rc = std::system(("cd " + dir + " && ./" + name + ".exe").c_str());
        EXPECT_TRUE(WIFEXITED(rc)) << name;
        EXPECT_EQ(WEXITSTATUS(rc), 42) << name;
    }

    const struct {
        const char* name;
        const char* source;
        const char* message;
    } cases[] = {
        {"itself", "class G<T> : G<T> { };\nint main(String[] args){ G<int> g; return 0; }\n", "类的继承关系形成循环"},
        {"each other",
         "class A<T> : B<T> { };\nclass B<T> : A<T> { };\nint main(String[] args){ A<int> a; return 0; }\n",
         "类的继承关系形成循环"},
        {"growing", "class G<T> : G<G<T>> { };\nint main(String[] args){ G<int> g; return 0; }\n",
         "模板实例的基类无限增长"},
        {"wrapped", "class G<T> : G<W<T>> { };\nclass W<T> { };\nint main(String[] args){ G<int> g; return 0; }\n",
         "模板实例的基类无限增长"},
    };
    for (const auto& c : cases) {
        status = -1;
        out = tryCompile(c.source, &status, "-w");
        EXPECT_EQ(status, 1) << c.name << "\n" << out.substr(0, 2000);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out.substr(0, 2000);
        EXPECT_NE(out.find("(行:1, 字:1) 错误"), std::string::npos) << c.name << "\n" << out.substr(0, 2000);
        EXPECT_EQ(out.find("编译器内部错误"), std::string::npos) << c.name;
    }
}

}  // namespace
