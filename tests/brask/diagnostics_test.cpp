// What brask adds to the analysis's messages: the candidates and arguments of
// failed lookups, the abstract methods that stop a `new`, the text of a bad
// character literal, the warning for a variable read before any assignment,
// and one progress line per source file.
#include <string>

#include "programgolden.h"

namespace {

using Diagnostics = ProgramGolden;

TEST_F(Diagnostics, FailedCallsListTheCandidatesAndTheArguments) {
    struct Case {
        const char* golden;
        const char* source;
    } cases[] = {
        // No overload takes a long and a String[]: every method found, then
        // each argument with its meanings.
        {"missing_overload",
         "class Ovl {\n"
         "  static int f(int a, String b){ return a; }\n"
         "  static int f(){ return 0; }\n"
         "};\n"
         "int main(String[] args){ long x = 1; return Ovl.f(x, args); }\n"},
        // The constructors tried are reported first, then the failed call.
        {"constructor_miss",
         "class P { P(String s){ } };\n"
         "int main(String[] args){ P p = new P(1, 2); return 0; }\n"},
        // Two constructors both take the int: the construction comes to two
        // results, and the constructors tried are still reported before the
        // ambiguous call.
        {"constructor_ambiguous",
         "class Q { Q(long a){ } Q(double a){ } };\n"
         "int main(String[] args){ Q q = new Q(1); return 0; }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        int status = -1;
        const std::string out = tryCompile(c.source, &status);
        EXPECT_EQ(status, 1);
        compareGolden(c.golden, out, ".out");
    }
}

// The language service's completion marker means nothing to brask: the
// name is looked up and not found like any other, and the objects searched
// are listed with their declarations.
TEST_F(Diagnostics, CompletionMarkerIsAnOrdinaryUnknownMember) {
    int status = -1;
    const std::string out = tryCompile("class K { int n; };\n"
                                       "int main(String[] args){ K k = new K(); return k.__KIntelliSense_n; }\n",
                                       &status);
    EXPECT_EQ(status, 1);
    compareGolden("completion_marker", out, ".out");
}

TEST_F(Diagnostics, NewOfAClassWithInheritedAbstractMethodsListsThem) {
    int status = -1;
    const std::string out = tryCompile("class Shape {\n"
                                       "  int area();\n"
                                       "  String label(int a, String b);\n"
                                       "};\n"
                                       "class Square : Shape { int side; };\n"
                                       "int main(String[] args){ Square q = new Square(); return 0; }\n",
                                       &status);
    EXPECT_EQ(status, 1);
    compareGolden("abstract_instance", out, ".out");
}

TEST_F(Diagnostics, CharacterLiteralsMustBeOneByte) {
    struct Case {
        const char* literal;
        bool accepted;
    } cases[] = {{"'a'", true}, {"'\\n'", true}, {"'ab'", false}, {"'中'", false}};
    for (const Case& c : cases) {
        int status = -1;
        const std::string out =
            tryCompile(std::string("int main(String[] args){ char c = ") + c.literal + "; return c; }\n", &status);
        const std::string text = std::string(c.literal).substr(1, std::string(c.literal).size() - 2);
        const bool refused = out.find("无效的字符常量定义: " + text + "\n") != std::string::npos;
        EXPECT_EQ(refused, !c.accepted) << c.literal << "\n" << out;
        EXPECT_EQ(status, c.accepted ? 0 : 1) << c.literal << "\n" << out;
    }
    int status = -1;
    compareGolden("char_literal", tryCompile("int main(String[] args){ char c = 'ab'; return c; }\n", &status),
                  ".out");
}

TEST_F(Diagnostics, ReadingAVariableNeverAssignedWarnsUnlessWarningsAreOff) {
    const char* source = "int main(String[] args){ int x; int y = x + 1; return y + args.length; }\n";
    compareGolden("unassigned", compile(source), ".out");
    const std::string quiet = compile(source, "-w");
    EXPECT_EQ(quiet.find("变量未赋值"), std::string::npos) << quiet;
    // Marked used all the same: no unused-variable warning either way.
    EXPECT_EQ(quiet.find("未使用的对象"), std::string::npos) << quiet;
}

// An unassigned object read through members, calls, chains and a copy:
// every link of every read is warned about, each at the node its own use
// gives, in the order the reads are analysed.
TEST_F(Diagnostics, ReadsThroughUnassignedObjectsWarnAtEveryLinkInOrder) {
    const char* source =
        "class Cell {\n"
        "    int v = 1;\n"
        "    Cell next;\n"
        "    static int shared = 3;\n"
        "    int get(int a) { return a + v; }\n"
        "    class Inner {\n"
        "        int w = 2;\n"
        "        int peek() { return w + v; }\n"
        "    };\n"
        "};\n"
        "int main(String[] args) {\n"
        "    Cell a;\n"
        "    Cell b;\n"
        "    int n;\n"
        "    int total = a.v + a.next.v + a.get(n);\n"
        "    total += a.next.next.v + b.v;\n"
        "    Cell c = a;\n"
        "    total += c.next.get(a.v) + Cell.shared;\n"
        "    b = new Cell();\n"
        "    total += b.next.v + n;\n"
        "    return total + args.length;\n"
        "}\n";
    compareGolden("unassigned_chains", compile(source), ".out");
    // The same read by anonymous classes that capture the unassigned locals.
    const char* captured =
        "interface Counter {\n"
        "    int next();\n"
        "};\n"
        "class Cell {\n"
        "    int v = 1;\n"
        "    Cell next;\n"
        "    int get(int a) { return a + v; }\n"
        "};\n"
        "int main(String[] args) {\n"
        "    int m;\n"
        "    Cell a;\n"
        "    Counter k = new Counter() {\n"
        "        int next() { return m + a.v + a.next.get(m); }\n"
        "    };\n"
        "    Counter j = new Counter() {\n"
        "        Cell own;\n"
        "        int next() { Cell z; return own.v + z.next.v + m; }\n"
        "    };\n"
        "    return k.next() + j.next() + args.length;\n"
        "}\n";
    compareGolden("unassigned_captured", compile(captured), ".out");
}

// Chains far longer than the usual one or two links: every link read
// through the unassigned local is still warned about once, in order, and a
// chain through an assigned object warns about nothing.
TEST_F(Diagnostics, LongChainsWarnAtEveryLinkAsShortOnesDo) {
    std::string unassigned = "a", assigned = "b";
    for (int i = 0; i < 24; ++i) unassigned += ".next";
    for (int i = 0; i < 20; ++i) assigned += ".next";
    const std::string source = "class Cell {\n"
                               "    int v = 1;\n"
                               "    Cell next;\n"
                               "};\n"
                               "int main(String[] args) {\n"
                               "    Cell a;\n"
                               "    int n = " + unassigned + ".v;\n"
                               "    Cell b = new Cell();\n"
                               "    n += " + assigned + ".v;\n"
                               "    return n + args.length;\n"
                               "}\n";
    compareGolden("unassigned_long_chain", compile(source), ".out");
}

TEST_F(Diagnostics, OneProgressLinePerFileInCommandLineOrder) {
    write("first.brs", "int main(String[] args){ int x; return x + args.length; }\n");
    write("second.brs", "class Empty { };\n");
    int status = -1;
    const std::string out = brask("-c first.brs second.brs -o prog.img", &status);
    EXPECT_EQ(status, 0) << out;
    const size_t first = out.find("编译 first.brs ...\n");
    const size_t warning = out.find("变量未赋值");
    const size_t second = out.find("编译 second.brs ...\n");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, warning) << out;
    EXPECT_LT(warning, second) << out;
    EXPECT_EQ(out.find("编译 first.brs", first + 1), std::string::npos) << out;

    // An error of the declaration pass stops the build before any progress line.
    write("broken.brs", "class B { Missing m; };\nint main(String[] args){ return 0; }\n");
    const std::string broken = brask("-c broken.brs -o prog.img", &status);
    EXPECT_NE(broken.find("错误"), std::string::npos) << broken;
    EXPECT_EQ(broken.find("编译 broken.brs"), std::string::npos) << broken;
}

}  // namespace
