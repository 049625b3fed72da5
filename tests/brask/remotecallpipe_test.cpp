// RemoteCallPipe<S, C> as programs use it: the checks of an instantiation,
// the signature tables a creation stores in the image and pushes before the
// constructor call, and the creation's refusal of interfaces whose types
// cannot travel.
#include <string>

#include "programgolden.h"

namespace {

using RemoteCallPipeProgram = ProgramGolden;

// Two interfaces and a pipe made of them.
const char kInterfaces[] =
    "interface Local { int a(long c); void b(long c, String s); };\n"
    "interface Remote { double d(long c, double x); String[] t(long c, int[] v, Object o); };\n";

// The whole code listing is compared with the golden named rcp_creation, so a change to any
// instruction this program compiles to shows up here, not only one in the two pushes.
TEST_F(RemoteCallPipeProgram, CreationPushesBothSignatureTablesBeforeTheConstructorCall) {
    compile(std::string(kInterfaces) +
            "int main(String[] args){\n"
            "  RemoteCallPipe<Local, Remote> p = new RemoteCallPipe<Local, Remote>();\n"
            "  return 0;\n"
            "}\n");
    compareGolden("rcp_creation", codeListing());
}

TEST_F(RemoteCallPipeProgram, TheImageHoldsEachInterfacesSignatureTable) {
    compile(std::string(kInterfaces) +
            "int main(String[] args){\n"
            "  RemoteCallPipe<Local, Remote> p = new RemoteCallPipe<Local, Remote>();\n"
            "  return 0;\n"
            "}\n");
    // The image is binary, so the tables below are looked for as raw bytes wherever they lie;
    // their offset and their order in the image are not checked.
    const std::string image = read("prog.img");
    // int a(long) and void b(long, String): count 2, then position, parameter
    // count, return kind and parameter kinds of each.
    const unsigned char local[] = {2, 0, 0, 0, 0, 0, 0, 0, 1, 4, 5, 1, 0, 0, 0, 2, 0x0F, 5, 8};
    // double d(long, double) and String[] t(long, int[], Object).
    const unsigned char remote[] = {2, 0, 0, 0, 0, 0, 0, 0, 2, 6, 5, 6, 1, 0, 0, 0, 3, 0xF8, 5, 0xF4, 0};
    // The explicit length matters: built from the pointer alone, the string would stop at the
    // first zero byte and search for a lone 2. The 19 bytes read as count 2 in four bytes;
    // position 0 in four, 1 parameter, return 4 (int), parameter 5 (long); then position 1, 2
    // parameters, return 0x0F (void), parameters 5 and 8 (String).
    EXPECT_NE(image.find(std::string(reinterpret_cast<const char*>(local), sizeof local)), std::string::npos);
    // Here the array kinds are the element's kind with 0xF0 added: String is 8 and String[] is
    // 0xF8, int is 4 and int[] is 0xF4. Object is 0, so this table ends in a zero byte that the
    // search must include.
    EXPECT_NE(image.find(std::string(reinterpret_cast<const char*>(remote), sizeof remote)), std::string::npos);
}

TEST_F(RemoteCallPipeProgram, ARemoteMethodIsCalledOnThePipeAndAnInterfaceWithoutMethodsIsAccepted) {
    // None stands once on each side, so an empty table is accepted for S as well as for C. The
    // methods called on p come from its second argument, and p can be assigned to a variable of
    // that interface. The program is only compiled here, not run.
    compile("interface None { };\n" + std::string(kInterfaces) +
            "int main(String[] args){\n"
            "  RemoteCallPipe<None, Remote> p = new RemoteCallPipe<None, Remote>();\n"
            "  RemoteCallPipe<Remote, None> q = new RemoteCallPipe<Remote, None>();\n"
            "  double d = p.d(0, 1.5);\n"
            "  String[] t = p.t(0, new int[2], nilptr);\n"
            "  int n = p.ping() + q.startForServer();\n"
            "  Remote r = p;\n"
            "  p.close();\n"
            "  return 0;\n"
            "}\n");
}

TEST_F(RemoteCallPipeProgram, InstantiationsAndCreationsThatCannotWorkAreReported) {
    // 257 methods, one more than there are stubs.
    std::string wide = "interface Wide {";
    // The names run from m0 to m256. Each method returns void and takes a long first, so the count
    // is the only rule that Wide breaks.
    for (int i = 0; i < 257; ++i) wide += " void m" + std::to_string(i) + "(long c);";
    wide += " };\n";
    struct Case {
        const char* what;
        std::string declarations;
        const char* types;
        const char* message;
    } cases[] = {
        {"first argument a class", "class K { };\n", "K, Good", "RCP模板参数必须为接口"},
        {"second argument a class", "class K { };\n", "Good, K", "RCP模板参数必须为接口"},
        {"first parameter of S int", "interface Bad { void f(int c); };\n", "Bad, Good",
         "RCP模板要求第一个参数必须为long类型"},
        // S is examined first, even when C is not an interface.
        {"bad S before a class C", "interface Bad { void f(int c); };\nclass K { };\n", "Bad, K",
         "RCP模板要求第一个参数必须为long类型"},
        {"first parameter of C String", "interface Bad { void f(String c); };\n", "Good, Bad",
         "RCP模板要求第一个参数必须为long类型"},
        {"257 methods in C", wide, "Good, Wide", "RCP接口的方法数量不能超过256"},
        {"257 methods in S", wide, "Wide, Good", "RCP接口的方法数量不能超过256"},
        {"C returns a Thread", "interface Bad { Thread f(long c); };\n", "Good, Bad",
         "接口中的方法类型与参数类型必须全为Pod类型或者Object类型"},
        {"S takes an Exception", "interface Bad { void f(long c, Exception e); };\n", "Bad, Good",
         "接口中的方法类型与参数类型必须全为Pod类型或者Object类型"},
        {"C returns an array of void", "interface Bad { void[] f(long c); };\n", "Good, Bad",
         "接口中的方法类型与参数类型必须全为Pod类型或者Object类型"},
        {"S takes an array of arrays of void", "interface Bad { void f(long c, void[][] v); };\n", "Bad, Good",
         "接口中的方法类型与参数类型必须全为Pod类型或者Object类型"},
    };
    // Good is valid and declared in every source, so the refusal must come from the other
    // argument. Only "bad S before a class C" has two faulty arguments, and there the expected
    // message shows which one is examined first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value that is not the expected 1, so a status left unset cannot pass.
        int status = -1;
        const std::string source = "interface Good { int g(long c); };\n" + c.declarations +
                                   "int main(String[] args){\n  RemoteCallPipe<" + c.types +
                                   "> p = new RemoteCallPipe<" + c.types + ">();\n  return 0;\n}\n";
        const std::string out = tryCompile(source, &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST_F(RemoteCallPipeProgram, AnInterfaceThatCannotTravelIsOnlyRefusedWhenAPipeIsCreated) {
    // Bad's method takes a long first, so naming the pipe type passes; the same Thread return type
    // is refused in the test above, where the pipe is created with new.
    compile("interface Good { int g(long c); };\n"
            "interface Bad { Thread f(long c); };\n"
            "int main(String[] args){ RemoteCallPipe<Good, Bad> p = nilptr; return 0; }\n");
}

}  // namespace
