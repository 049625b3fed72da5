// Expressions compiled end to end: golden listings of calls, constructions,
// operators, in-place element and member updates and literals; diagnostics
// of the expression analysers; and very long left-deep chains.
#include <algorithm>
#include <sstream>
#include <vector>

#include "programgolden.h"

namespace {

using Expressions = ProgramGolden;

// The instructions of a listing without their positions, one per line.
std::string instructions(const std::string& listing) {
    // Turns "12 : push eax" into "push eax", so a check can hold several consecutive instructions
    // as one text. With the positions left in, such a text would never match, and it would change
    // whenever earlier code grew.
    std::istringstream in(listing);
    std::string line, out;
    while (std::getline(in, line)) {
        const size_t at = line.find(" : ");
        // The cut is at the first " : " only, and 3 is that separator's length, so a later " : "
        // inside the instruction stays. A line without the separator is kept whole rather than
        // dropped. The newline is added to the last line too, which lets an expected text end in
        // "\n" wherever it falls.
        out += (at == std::string::npos ? line : line.substr(at + 3)) + "\n";
    }
    return out;
}

// Listing lines that contain the text.
std::string linesWith(const std::string& listing, const std::string& text) {
    // Lines come back whole and in listing order, position included, and each ends in a newline.
    // The caller can therefore count matches by counting newlines, and no match gives an empty
    // string.
    std::istringstream in(listing);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) out += line + "\n";
    return out;
}

TEST_F(Expressions, CallsWithReceiverNestedCallAndVariadicPacking) {
    // P.pack(1, 2, "t") is the variadic case: 1 goes to the parameter a, while 2 and "t" are
    // gathered into the Object[] rest. In o.m(o.m(x)) the inner call's result is the outer call's
    // argument. own() calls m(2) without naming an object, which is the call looked for below.
    compile("class P {\n"
            "  int m(int a){ return a; }\n"
            "  int own(){ return m(2); }\n"
            "  static int s(int a){ return a; }\n"
            "  static int pack(int a, Object[] rest){ return a; }\n"
            "};\n"
            "int main(String[] args){\n"
            "  P o = new P();\n"
            "  int x = o.m(1);\n"
            "  int y = o.m(o.m(x));\n"
            "  int z = P.pack(1, 2, \"t\");\n"
            "  return x + y + z;\n"
            "}\n");
    const std::string listing = codeListing();
    // A call of the current object's method has no receiver of its own.
    EXPECT_NE(listing.find("call method ptr [this + 0], 1\n"), std::string::npos) << listing;
    // The single check above names the one property that matters most; the golden file then fixes
    // the whole listing, including the packing and the nested call. A deliberate change of the
    // generated code therefore means a new golden as well.
    compareGolden("calls", listing);
}

TEST_F(Expressions, ObjectCreation) {
    // Three ways to come by a constructor: Plain has none at all, Derived declares none but its
    // base does, and Sized takes an argument. Only the golden listing tells them apart here.
    compile("class Plain { };\n"
            "class Base { int id; Base(){ id = 1; } };\n"
            "class Derived : Base { };\n"
            "class Sized { int n; Sized(int k){ n = k; } };\n"
            "int main(String[] args){\n"
            "  Plain a = new Plain();\n"
            "  Derived b = new Derived();\n"
            "  Sized c = new Sized(3);\n"
            "  return 0;\n"
            "}\n");
    compareGolden("creation", codeListing());
}

TEST_F(Expressions, OperatorsAndComparisonValue) {
    // The locals take stack slots in the order they are declared: a is stack[1], b is stack[2] and
    // c is stack[3]. The operands looked for below depend on that, so a new local must go after
    // these.
    compile("int main(String[] args){\n"
            "  int a = 1, b = 2, c = 3, d = 4;\n"
            "  int x = a - b * c;\n"
            "  int y = (a * b) + (c * d);\n"
            "  bool lt = a < b;\n"
            "  long n = -x;\n"
            "  int z = lt ? x + y : ~d;\n"
            "  return z + (int) n;\n"
            "}\n");
    const std::string listing = codeListing();
    // a - b * c: the product stays in eax, no push or pop.
    EXPECT_NE(listing.find("mul stack[2], stack[3]\n"), std::string::npos) << listing;
    // Taken together, the two checks follow a - b * c: b times c is left in eax, then subtracted
    // from a in stack[1].
    EXPECT_NE(listing.find("sub stack[1], eax\n"), std::string::npos) << listing;
    compareGolden("operators", listing);
}

// Operator methods of a program class with the left operand a local, a
// field read through an object, a call's result and an array element, in a
// chain, as a compound assignment (on a local and on a field), as a loop and
// an if condition; beside the built-in String "+" and integer operators.
TEST_F(Expressions, OperatorMethodsOnEveryKindOfLeftOperand) {
    // h.make() + a - s groups as (h.make() + a) - s, so a call's result is the left operand of "+"
    // and the Vec which that returns is the left operand of "-". In both(), v is a field of the
    // current object rather than of a named one. "<<" returns an int, so its result can join the
    // String built around it, and "<" returns the bool that the if and the while need.
    compile("class Vec {\n"
            "  int x, y;\n"
            "  Vec(int x, int y){ this.x = x; this.y = y; }\n"
            "  Vec operator + (Vec o){ return new Vec(x + o.x, y + o.y); }\n"
            "  Vec operator - (Vec o){ return new Vec(x - o.x, y - o.y); }\n"
            "  bool operator < (Vec o){ return x < o.x; }\n"
            "  Vec operator += (Vec o){ x += o.x; return this; }\n"
            "  int operator << (int n){ return x << n; }\n"
            "};\n"
            "class Holder {\n"
            "  Vec v;\n"
            "  Vec[] all = new Vec[2];\n"
            "  Vec make(){ return new Vec(1, 1); }\n"
            "  Vec both(){ return v + make(); }\n"
            "};\n"
            "int main(String[] args){\n"
            "  Holder h = new Holder();\n"
            "  h.v = new Vec(1, 2);\n"
            "  Vec a = new Vec(3, 4);\n"
            "  Vec s = a + h.v;\n"
            "  Vec t = h.v + a;\n"
            "  Vec u = h.make() + a - s;\n"
            "  h.all[0] = a;\n"
            "  Vec e = h.all[0] + t;\n"
            "  String text = \"n\" + a.x + \":\" + (a << 2);\n"
            "  a += s;\n"
            "  h.v += t;\n"
            "  int k = 0;\n"
            "  if (a < t) k = 1;\n"
            "  while (s < a) { s += t; k++; }\n"
            "  return k + e.x + u.y + text.length() + h.both().x + args.length;\n"
            "}\n");
    // The space after "add" matters: it keeps the search from being met by a longer name such as
    // add_prop, which is a different instruction.
    const std::string listing = codeListing();
    // The built-in operators beside them stay instructions.
    EXPECT_NE(listing.find("add "), std::string::npos) << listing;
    // How each operator method is called is held only by this golden; no separate check covers it.
    compareGolden("operator_methods", listing);
}

// Operator forms that fail: the messages name what was tried.  Two operator
// methods both take nil; a name that is a field and a method of the left
// operand (only the last candidate's methods are asked, and a method has
// none); a prefix minus and an increment of an object, which no operator
// method answers.
TEST_F(Expressions, OperatorMethodFailuresAreReportedAsBefore) {
    // Each golden holds the complete compiler output for its source, so the wording of the
    // messages and their order are fixed along with the fact that the program is refused.
    struct Case {
        const char* golden;
        const char* source;
    } cases[] = {
        {"operator_ambiguous",
         "class A { int k; };\n"
         "class B { int k; };\n"
         "class V {\n"
         "  int a;\n"
         "  V(int a){ this.a = a; }\n"
         "  V operator + (A x){ return new V(a + 1); }\n"
         "  V operator + (B x){ return new V(a + 2); }\n"
         "};\n"
         "int main(String[] args){ V v = new V(1); V w = v + nilptr; return w.a; }\n"},
        {"operator_field_and_method",
         "class Vec {\n"
         "  int x;\n"
         "  Vec(int x){ this.x = x; }\n"
         "  Vec operator + (Vec o){ return new Vec(x + o.x); }\n"
         "};\n"
         "class Holder {\n"
         "  Vec v;\n"
         "  Vec v(){ return v; }\n"
         "};\n"
         "int main(String[] args){ Holder h = new Holder(); Vec a = new Vec(1); Vec t = h.v + a; return t.x; }\n"},
        {"operator_prefix_minus",
         "class V {\n"
         "  int a;\n"
         "  V(int a){ this.a = a; }\n"
         "  V operator - (){ return new V(-a); }\n"
         "};\n"
         "int main(String[] args){ V v = new V(1); V w = -v; return w.a; }\n"},
        {"operator_increment",
         "class V {\n"
         "  int a;\n"
         "  V(int a){ this.a = a; }\n"
         "  V operator ++ (){ a++; return this; }\n"
         "};\n"
         "int main(String[] args){ V v = new V(1); ++v; return v.a; }\n"},
    };
    for (const Case& c : cases) {
        // All cases fail on the same source lines, so the trace is what names the case in a
        // failure report.
        SCOPED_TRACE(c.golden);
        // Starting at -1 keeps a status that was never set from passing for either result, 0 for
        // compiled or 1 for refused.
        int status = -1;
        const std::string out = tryCompile(c.source, &status);
        // An EXPECT, not an ASSERT: when the status is wrong the golden is still compared, and the
        // remaining cases still run.
        EXPECT_EQ(status, 1);
        compareGolden(c.golden, out, ".out");
    }
}

TEST_F(Expressions, InPlaceElementAndMemberUpdates) {
    // The slots follow the order of declaration: o is stack[1], i is 2, b is 3, c is 4, v is 5 and
    // a is 6. The operands in the checks below are these numbers, so a local added in front of
    // them would shift every one.
    compile("class O { int p; };\n"
            "int main(String[] args){\n"
            "  O o = new O();\n"
            "  int i = 1, b = 2, c = 3, v = 4;\n"
            "  int[] a = {1, 2, 3};\n"
            "  a[i] = b + c;\n"
            "  a[i]++;\n"
            "  o.p += v;\n"
            "  int[] big = new int[v];\n"
            "  return a[0] + big[1];\n"
            "}\n");
    const std::string listing = codeListing();
    // The count is that of the literal {1, 2, 3}. The other array, new int[v], takes its size from
    // a variable and is left to the golden.
    EXPECT_NE(listing.find("alloc array (int32)3\n"), std::string::npos) << listing;
    // a[i] = b + c: the array a, the index i and the sum, which waits in ebx, all go into one
    // store instruction.
    EXPECT_NE(listing.find("mov_elem stack[6], stack[2], ebx\n"), std::string::npos) << listing;
    // a[i]++ is one instruction on the array and the index, with no operand for a value read out
    // beforehand.
    EXPECT_NE(listing.find("binc_elem stack[6], stack[2]\n"), std::string::npos) << listing;
    // o.p += v in the same way: o is stack[1] and the added value is v in stack[5].
    EXPECT_NE(listing.find("add_prop stack[1], 0, 0, stack[5]\n"), std::string::npos) << listing;
    compareGolden("stores", listing);
}

TEST_F(Expressions, StringLiteralsShareOneTextResource) {
    // The same text is used twice on purpose. It is also unusual enough that no other resource in
    // the image is likely to hold it, which the count of exactly one below relies on.
    compile("int main(String[] args){\n"
            "  String s = \"quarn-text\";\n"
            "  String t = \"quarn-text\";\n"
            "  return s.length() + t.length();\n"
            "}\n");
    int status = -1;
    // The complete listing of the image is needed here because the resource lines are searched as
    // well as the code.
    brask("-d prog.img -o prog.lst", &status);
    // Fatal on failure, since the next step reads the file this command writes.
    ASSERT_EQ(status, 0);
    const std::string full = read("prog.lst");
    const std::string resources = linesWith(full, "[quarn-text]");
    // One newline means one matching line, so both literals ended up in a single resource. This
    // must stop the test when it fails: the position is cut from the start of this line, up to its
    // first space, and with none or several lines it would mean nothing.
    ASSERT_EQ(std::count(resources.begin(), resources.end(), '\n'), 1) << resources;
    // Both moves refer to the one resource's position.
    const std::string position = resources.substr(0, resources.find(' '));
    EXPECT_EQ(linesWith(full, "resource ptr offset:" + position).size() > 0, true) << full;
    // Only the matching resource line is added to the code, so the golden does not depend on the
    // image's other resources.
    compareGolden("string_resource", codeListing() + resources);
}

TEST_F(Expressions, AmbiguousOverloadAndSignednessMessages) {
    int status = -1;
    // A short widens to int and to long alike and neither overload takes it exactly, so there is
    // no single choice. With an int argument the first overload would fit exactly and the call
    // would compile, as the ExactOverload case further down shows.
    const std::string ambiguous = tryCompile("class Ovl {\n"
                                             "  static int f(int a){ return a; }\n"
                                             "  static int f(long a){ return 2; }\n"
                                             "};\n"
                                             "int main(String[] args){ short s = 1; return Ovl.f(s); }\n",
                                             &status);
    EXPECT_EQ(status, 1);
    compareGolden("ambiguous_call", ambiguous, ".out");

    // byte is unsigned and int is signed, so b < i draws the mismatch warning, while byte against
    // char does not. The comparisons with 0 add the case of an unsigned value tested against a
    // bound it can never be below. All are warnings, so the program still compiles.
    const std::string signedness = compile("int main(String[] args){\n"
                                           "  byte b = 1; char c = 'c'; int i = 2;\n"
                                           "  bool p = b < i;\n"
                                           "  bool q = b < c;\n"
                                           "  bool r = b < 0;\n"
                                           "  bool s = b >= 0;\n"
                                           "  return p ? 1 : q ? 2 : r ? 3 : s ? 4 : 0;\n"
                                           "}\n");
    compareGolden("signedness", signedness, ".out");
}

// The cases fill this struct by position, so a field added or moved here must be followed in every
// case.
struct DiagnosticCase {
    const char* name;
    const char* source;
    bool compiles;
    // Matched as substrings anywhere in the output and in no particular order, so a case proves
    // that a message appears but not where. An empty list checks nothing.
    std::vector<const char*> expected;  // texts the output must hold
    // A shorter text here is the stricter one: "可能丢失" rules out both the message about lost data
    // and the one about lost precision.
    std::vector<const char*> absent;    // texts it must not
};

// gtest finds this overload through the argument's namespace, so it has to stay beside the struct.
// Without it, a failure would show the parameter as raw bytes instead of the case's name.
void PrintTo(const DiagnosticCase& c, std::ostream* os) { *os << c.name; }

// Joins the compile helpers of the fixture with gtest's parameter support, so that TEST_P can use
// both tryCompile and GetParam.
class ExpressionDiagnostics : public Expressions, public ::testing::WithParamInterface<DiagnosticCase> {};

TEST_P(ExpressionDiagnostics, Reported) {
    const DiagnosticCase& c = GetParam();
    int status = -1;
    const std::string out = tryCompile(c.source, &status);
    // A case that only warns expects status 0, so a warning turned into an error fails here even
    // though its text is still found.
    EXPECT_EQ(status, c.compiles ? 0 : 1) << out;
    for (const char* text : c.expected) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const char* text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
}

// Works by joining adjacent literals, so the argument must begin and end with a string literal;
// between the two it may add std::string values with "+". There is no newline before the end, so
// everything in the body is on one source line, and a class text placed in front joins on the same
// way.
#define MAIN(body) "int main(String[] args){ " body " }\n"
const char kOverloads[] = "class Ovl { static int f(int a){ return a; } static int f(long a){ return 2; } };\n";

// Most cases come in contrasting pairs, and a change to one usually concerns its partner. For a
// byte parameter the constant 300 is over 255 and warns twice, while 255 fits and must stay
// silent. An int variable passed as short warns about the type alone, since its value is not
// known, and a short passed as int does not warn. The name of each case becomes part of the test's
// name through the function at the end, so it must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpressionDiagnostics,
    ::testing::Values(
        DiagnosticCase{"ExactOverload", "class Ovl { static int f(int a){ return a; } static int f(long a){ return 2; } };\n"
                       MAIN("int i = 1; return Ovl.f(i);"), true, {}, {"调用不明确", "可能丢失"}},
        DiagnosticCase{"AmbiguousOverload", "class Ovl { static int f(int a){ return a; } static int f(long a){ return 2; } };\n"
                       MAIN("short s = 1; return Ovl.f(s);"), false,
                       {"调用不明确(找到多个可能使用的对象,但无法确定唯一选择)"}, {}},
        DiagnosticCase{"NoMatchingMethod", "class K { int f(int a){ return a; } };\n"
                       MAIN("K k = new K(); return k.f(\"s\");"), false,
                       {"找不到方法(参数不正确或找不到对应的方法)"}, {}},
        DiagnosticCase{"ArgumentsForClassWithoutConstructor", "class K { };\n" MAIN("K k = new K(1); return 0;"), false,
                       {"找不到方法(参数不正确或找不到对应的方法)"}, {}},
        DiagnosticCase{"NewOfPrimitive", MAIN("int k = new int(); return k;"), false, {"该类型无法被new创建"}, {}},
        DiagnosticCase{"SignedAgainstUnsigned", MAIN("byte b = 1; int i = 2; bool q = b < i; return q ? 1 : 0;"),
                       true, {"有符号/无符号不匹配,运算结果可能不正确."}, {}},
        DiagnosticCase{"ByteAgainstCharIsNoMismatch",
                       MAIN("byte b = 1; char c = 'x'; double d = 1.0; int i = 1; bool q = b < c; bool r = i < d;"
                            " return q ? 1 : r ? 2 : 0;"),
                       true, {}, {"有符号/无符号不匹配"}},
        DiagnosticCase{"UnsignedAgainstZero", MAIN("byte b = 1; bool q = b < 0; return q ? 1 : 0;"), true,
                       {"无符号整数恒大于等于0", "有符号/无符号不匹配"}, {}},
        DiagnosticCase{"EqualConstants", MAIN("const int k = 2; bool q = k == 2; return q ? 1 : 0;"), true,
                       {"常量值恒为True"}, {}},
        DiagnosticCase{"ShiftOfDouble", MAIN("double d = 1.0; int s = 1; double r = d << s; return 0;"), false,
                       {"类型不支持该操作"}, {}},
        DiagnosticCase{"UnaryPlus", MAIN("int a = 1; int b = +a; return b;"), false, {"缺少必要的操作数"}, {}},
        DiagnosticCase{"NotOnInt", MAIN("int a = 1; bool b = !a; return 0;"), false, {"非bool类型无法参与运算"}, {}},
        DiagnosticCase{"IncrementOfDouble", MAIN("double d = 1.0; d++; return 0;"), false,
                       {"找不到可以进行此操作的对象"}, {}},
        DiagnosticCase{"ShiftAssignDouble", MAIN("int x = 1; x <<= 1.0; return x;"), false, {"无法找到匹配操作的数据"}, {}},
        DiagnosticCase{"NilptrToInt", MAIN("int x = 1; x = nilptr; return x;"), false, {"无法找到匹配操作的数据"}, {}},
        DiagnosticCase{"ConstantTarget", MAIN("const int k = 1; k = 2; return k;"), false,
                       {"左操作数必须为可以修改的左值"}, {}},
        DiagnosticCase{"ConstantBesideMethodOfSameName",
                       "class C { const int x = 1; void x(int a){ } void m(){ x = 2; } };\n" MAIN("return 0;"), false,
                       {"左操作数必须为可以修改的左值"}, {}},
        DiagnosticCase{"IncrementOfConstant", MAIN("const int k = 1; k++; return k;"), false,
                       {"左操作数必须为可以修改的左值"}, {}},
        DiagnosticCase{"ConditionalWidensIntLong", MAIN("bool b = true; long l = 2; int i = 1; int r = b ? i : l; return r;"),
                       true, {"从 long 转换到 int 可能丢失数据."}, {}},
        DiagnosticCase{"ConditionalWidensLongInt", MAIN("bool b = true; long l = 2; int i = 1; int r = b ? l : i; return r;"),
                       true, {"从 long 转换到 int 可能丢失数据."}, {}},
        DiagnosticCase{"ConditionalUnrelatedClasses",
                       "class A { }; class B { };\n" MAIN("bool c = true; A a = new A(); B b = new B(); Object o = c ? a : b;"
                                                         " return 0;"),
                       false, {"无法确定对象的返回类型"}, {}},
        DiagnosticCase{"ModWidensToLong", MAIN("long l = 2; int i = 1; int r = i % l; return r;"), true,
                       {"从 long 转换到 int 可能丢失数据."}, {}},
        DiagnosticCase{"IndexOfDouble", MAIN("int[] a = new int[2]; double d = 1.0; return a[d];"), false,
                       {"数组下标只能是整数"}, {}},
        DiagnosticCase{"IndexOfNonArray", MAIN("int a = 1; return a[0];"), false, {"对象不是数组"}, {}},
        DiagnosticCase{"CreationWithDoubleSize", MAIN("double d = 2.0; int[] a = new int[d]; return 0;"), false,
                       {"数组下标类型不正确"}, {}},
        DiagnosticCase{"InterruptNeedsLiteral", MAIN("int v = 3; __KInterrupt(v); return 0;"), false,
                       {"中断参数必须是字面量常量"}, {}},
        DiagnosticCase{"ResourceNeedsLiteral", MAIN("String p = \"x\"; byte[] b = __kPackageResource(p); return 0;"), false,
                       {"资源文件位置必须是字面量常量"}, {}},
        DiagnosticCase{"MemberOfUnassignedVariable", "class O { int p; };\n" MAIN("O o; int v = o.p; return v;"), true,
                       {"变量未赋值,确认使用初始化为空的值?"}, {}},
        DiagnosticCase{"UnknownMember", "class O { int p; };\n" MAIN("O o = new O(); return o.q;"), false,
                       {"找不到对象:q"}, {}},
        DiagnosticCase{"ConstantOutOfByteRange", "class F { static void b(byte v){ } };\n" MAIN("F.b(300); return 0;"), true,
                       {"超过该类型范围的数据将丢失.", "从 int 转换到 byte 可能丢失数据."}, {}},
        DiagnosticCase{"ConstantWithinByteRange", "class F { static void b(byte v){ } };\n" MAIN("F.b(255); return 0;"), true,
                       {}, {"超过该类型范围", "可能丢失"}},
        DiagnosticCase{"NarrowingVariableArgument", "class F { static void s(short v){ } };\n" MAIN("int i = 1; F.s(i); return 0;"),
                       true, {"从 int 转换到 short 可能丢失数据."}, {"超过该类型范围"}},
        DiagnosticCase{"WideningVariableArgument", "class F { static void i(int v){ } };\n" MAIN("short h = 1; F.i(h); return 0;"),
                       true, {}, {"可能丢失"}},
        DiagnosticCase{"DoubleConstantArgument", "class F { static void i(int v){ } };\n" MAIN("F.i(1.5); return 0;"), true,
                       {"从 double 转换到 int 可能丢失精度.", "从 double 转换到 int 可能丢失数据."}, {}},
        DiagnosticCase{"VariadicNeedsAnArgument", "class F { static void v(Object[] rest){ } };\n" MAIN("F.v(); return 0;"),
                       false, {"找不到方法(参数不正确或找不到对应的方法)"}, {}},
        DiagnosticCase{"ArrayLiteralElementMismatch", MAIN("int[] a = {1, \"s\"}; return 0;"), false,
                       {"找不到可以初始化的数据"}, {}}),
    [](const ::testing::TestParamInfo<DiagnosticCase>& info) { return std::string(info.param.name); });

// The cast instruction leaves the value in eax: a class target takes the
// class's operand, an array target its innermost element class and the
// number of levels above it less one.
TEST_F(Expressions, CastInstructionNamesTheTargetType) {
    // Each expected text is two instructions in a row, the cast and the store from eax, so it also
    // proves that nothing comes between them. The store differs by type: movl for the long, mov
    // for the array references.
    struct Case {
        const char* body;
        const char* expected;
    } cases[] = {
        {"int x = 7; long y = (long) x; return (int) y;", "cast SysClass[6], stack[1]\nmovl stack[2], eax\n"},
        {"Object o = args; int[][] m = (int[][]) o; return 0;", "cast SysClass[5], stack[1], (int32)1\nmov stack[2], eax\n"},
        {"Object o = args; int[] v = (int[]) o; return 0;", "cast SysClass[5], stack[1], (int32)0\nmov stack[2], eax\n"},
    };
    for (const Case& c : cases) {
        compile(std::string("int main(String[] args){ ") + c.body + " }\n");
        // The positions must go first, or the two-line texts could not match.
        const std::string listing = instructions(codeListing());
        EXPECT_NE(listing.find(c.expected), std::string::npos) << c.body << "\n" << listing;
    }
}

TEST_F(Expressions, TypedArrayInitialisers) {
    // Both arrays end the same way: the type code, a push of the element count and the allocation
    // with that count. For String[] these are 8 and 1, for long[] they are 5 and 2.
    compile(MAIN("String[] s = {\"only\"}; long[] l = {1, 2}; return s.length + l.length;"));
    const std::string listing = instructions(codeListing());
    // One string element: its push, then the element class, type code 8 and the count.
    EXPECT_NE(listing.find("push typeid:8\npush (int32)1\nalloc array (int32)1\n"), std::string::npos) << listing;
    // int elements of a long array are pushed as they are; the count says 2.
    EXPECT_NE(listing.find("push (int32)1\npush (int32)2\n"), std::string::npos) << listing;
    // The elements are searched for separately above, because the element class is pushed between
    // them and the type code.
    EXPECT_NE(listing.find("push typeid:5\npush (int32)2\nalloc array (int32)2\n"), std::string::npos) << listing;
}

TEST_F(Expressions, InterruptNumbers) {
    // Three spellings of a literal: decimal, octal and negative. A variable in this place is
    // refused, as the InterruptNeedsLiteral case shows.
    compile(MAIN("__KInterrupt(10); __KInterrupt(010); __KInterrupt(-3); return 0;"));
    const std::string listing = instructions(codeListing());
    EXPECT_NE(listing.find("interrupt (int32)10\n"), std::string::npos) << listing;
    // The leading zero makes 010 octal: 1 * 8 + 0 = 8.
    EXPECT_NE(listing.find("interrupt (int32)8\n"), std::string::npos) << listing;
    // The minus sign does not stop -3 from counting as a literal.
    EXPECT_NE(listing.find("interrupt (int32)-3\n"), std::string::npos) << listing;
}

// Left-deep chains far beyond any nesting a person writes: the analysis
// stops at its nesting limit with an error at the expression instead of
// exhausting the native stack.
TEST_F(Expressions, VeryLongChainsEndWithAnErrorNotACrash) {
    // "+" groups to the left, so each further term puts the whole sum so far one level deeper:
    // 30000 terms make 29999 nested additions. The calls nest likewise, each having the chain
    // before it as its receiver.
    std::string sum = "a";
    for (int i = 1; i < 30000; ++i) sum += " + a";
    std::string calls = "o";
    for (int i = 0; i < 10000; ++i) calls += ".f()";
    // Each round adds two operands, so 4999 rounds after the first "s" give 9999 operands joined
    // by String "+".
    std::string text = "s";
    for (int i = 1; i < 5000; ++i) text += " + \"piece\" + s";
    const std::string sources[] = {
        MAIN("int a = 1; int b = " + sum + "; return b;"),
        "class O { O f(){ return this; } };\n" MAIN("O o = new O(); O p = " + calls + "; return 0;"),
        MAIN("String s = \"x\"; String t = " + text + "; return 0;"),
    };
    for (const std::string& source : sources) {
        int status = -1;
        const std::string out = tryCompile(source, &status);
        // Status 1 is what any refused program gives, and that is how an orderly error is told
        // from a crash. The output is cut to 2000 characters to keep a failure report readable.
        EXPECT_EQ(status, 1) << out.substr(0, 2000);
        EXPECT_NE(out.find("语法嵌套超过100层"), std::string::npos) << out.substr(0, 2000);
    }
}

// The same inside conditions: a long sum compared in an if, a
// "&&"/"||" chain, conditional operators nested either way and deep
// parentheses all end with an error at the expression.
TEST_F(Expressions, VeryDeepConditionsEndWithAnErrorNotACrash) {
    // Writes the term, then the joint and the term again until there are that many terms:
    // chain("b", " && ", 3) gives "b && b && b". With an empty joint the terms simply follow one
    // another.
    auto chain = [](const std::string& first, const std::string& joint, int terms) {
        std::string out = first;
        for (int i = 1; i < terms; ++i) out += joint + first;
        return out;
    };
    std::string nestedCondition = "b";
    // Each round makes the text so far the condition of a new one: "(b ? b : b)", then "((b ? b :
    // b) ? b : b)". This nests to the left and in parentheses at once.
    for (int i = 0; i < 10000; ++i) nestedCondition = "(" + nestedCondition + " ? b : b)";
    // The fourth source nests conditionals the other way: the repeated "b ? b : " puts each one in
    // the last branch of the one before, and the "b" after the chain closes the innermost. The
    // last source has no operators to nest, only 30000 pairs of parentheses around one comparison.
    const std::string sources[] = {
        MAIN("int a = 1; if (" + chain("a", " + ", 30000) + " > 0) return 1; return 0;"),
        MAIN("bool b = true; if (" + chain("b", " && ", 30000) + ") return 1; return 0;"),
        MAIN("bool b = true; bool c = " + chain("b", " || ", 30000) + "; return 0;"),
        MAIN("bool b = true; if (" + chain("b ? b : ", "", 10000) + "b) return 1; return 0;"),
        MAIN("bool b = true; if (" + nestedCondition + ") return 1; return 0;"),
        MAIN("int a = 1; if (" + std::string(30000, '(') + "a > 0" + std::string(30000, ')') + ") return 1; return 0;"),
    };
    for (const std::string& source : sources) {
        int status = -1;
        const std::string out = tryCompile(source, &status);
        EXPECT_EQ(status, 1) << out.substr(0, 2000);
        const bool nesting = out.find("语法嵌套超过100层") != std::string::npos;
        const bool syntax = out.find("语法错误,编译中断.") != std::string::npos;
        // Either message will do, the nesting limit or a syntax error that stops the compilation;
        // what counts is that one of them is reported.
        EXPECT_TRUE(nesting || syntax) << out.substr(0, 2000);
        EXPECT_NE(out.find("prog.brs(行:1,"), std::string::npos) << out.substr(0, 2000);
    }
}

// The other side of the limit of 100: 60 terms and 40 links are longer than usual code but must
// still be accepted. There is no expectation in the test itself, so it relies on compile() for the
// verdict.
TEST_F(Expressions, ChainsWithinTheLimitCompile) {
    std::string sum = "a";
    for (int i = 1; i < 60; ++i) sum += " + a";
    std::string calls = "o";
    for (int i = 0; i < 40; ++i) calls += ".f()";
    compile(MAIN("int a = 1; int b = " + sum + "; return b;"));
    compile("class O { O f(){ return this; } };\n" MAIN("O o = new O(); O p = " + calls + "; return p == o ? 1 : 0;"));
    // And as conditions.
    std::string all = "a > 0";
    // Gives "a > 0 && a > 1" and so on up to "a > 39", 40 comparisons in one condition.
    for (int i = 1; i < 40; ++i) all += " && a > " + std::to_string(i);
    std::string choice = "b";
    // The same left nesting as in the test above, but 40 levels instead of 10000, and with a
    // comparison as the last branch.
    for (int i = 0; i < 40; ++i) choice = "(" + choice + " ? b : a > 0)";
    // sum is used again, so one chain is tried both as an initialiser and inside an if condition.
    compile(MAIN("int a = 1; if (" + sum + " > 0) return 1; if (" + all + ") return 2; return 0;"));
    compile(MAIN("int a = 1; bool b = true; while (" + choice + ") { a = a - 1; } return 0;"));
}

}  // namespace
