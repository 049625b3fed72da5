// The grammar: what each production hands to the listener, where broken
// input is reported, golden reduction traces, and a corpus of whole files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lexsyntax.h"
#include "reductiontrace.h"
#include "test_files.h"

namespace {

using testsupport::readFile;

// The reductions of one nonterminal in order, as "count:text;" each.
std::string reductionsOf(const ReductionTrace& t, int nonterminal) {
    std::string out;
    for (const auto& r : t.reductions)
        if (r.nonterminal == nonterminal) out += std::to_string(r.count) + ":" + r.text + ";";
    return out;
}

struct ReductionCase {
    const char* text;
    bool ok;
    int nonterminal;
    const char* reductions;
};

class Reductions : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(Reductions, HandOverTheMatchedEntries) {
    const ReductionCase& c = GetParam();
    nyLexSyntax p;
    ReductionTrace t;
    EXPECT_EQ(t.run(p, std::string(c.text)), c.ok) << c.text;
    EXPECT_EQ(reductionsOf(t, c.nonterminal), c.reductions) << c.text << "  [" << symbolName(c.nonterminal) << "]";
}

const ReductionCase kOperatorLevels[] = {
    {"x = a ? b : c ? d : e;", true, NT_ConditionalExpression, "5:c ? d : e;5:a ? b : c ? d : e;"},
    {"a = b = c;", true, NT_AssignmentExpression, "3:b = c;3:a = b = c;"},
    {"a += 1;", true, NT_AssignOperator, "1:+=;"},
    {"a >>= 1;", true, NT_AssignOperator, "1:>>=;"},
    {"x = a > > b;", true, NT_ShiftOperator, "2:> >;"},
    {"x = a >> b;", true, NT_ShiftExpression, "3:a >> b;"},
    {"x = a > b;", true, NT_RelationalExpression, "3:a > b;"},
    {"x = a > b;", true, NT_ShiftExpression, ""},
    {"x = a << b < c;", true, NT_ShiftExpression, "3:a << b;"},
    {"x = a << b < c;", true, NT_RelationalExpression, "3:a << b < c;"},
    {"x = a & b == c;", true, NT_EqualityExpression, "3:b == c;"},
    {"x = a & b == c;", true, NT_BitAndExpression, "3:a & b == c;"},
    {"x = a || b && c;", true, NT_LogicalAndExpression, "3:b && c;"},
    {"x = a && b && c;", true, NT_LogicalAndExpression, "3:a && b;3:a && b && c;"},
    {"x = a | b ^ c;", true, NT_BitXorExpression, "3:b ^ c;"},
    {"x = a - b + c;", true, NT_AdditiveExpression, "3:a - b;3:a - b + c;"},
    {"x = a + b / c;", true, NT_MultiplicativeExpression, "3:b / c;"},
    {"x = a + b / c;", true, NT_AdditiveExpression, "3:a + b / c;"},
};
INSTANTIATE_TEST_SUITE_P(Operators, Reductions, ::testing::ValuesIn(kOperatorLevels));

const ReductionCase kExpressions[] = {
    {"x++ --;", true, NT_UnaryExpression, "2:x++;2:x++ --;"},
    {"y = -x++;", true, NT_UnaryExpression, "2:-x;2:-x++;"},
    {"y = !!x;", false, NT_UnaryExpression, ""},
    {"y = !(!x);", true, NT_UnaryExpression, "2:!x;2:!(!x);"},
    {"f().g();", true, NT_CallExpression, "3:f();3:f().g();"},
    {"f().g();", true, NT_ChainedMemberAccess, "3:f().g;"},
    {"f()();", false, NT_CallExpression, "3:f();"},
    {"x = new A();", true, NT_NewExpression, "4:new A();"},
    {"x = new A(x);", true, NT_NewExpression, "5:new A(x);"},
    {"x = new int[n][m];", true, NT_NewArrayExpression, "2:new int[n][m];"},
    {"x = new int[n][m];", true, NT_SizedArrayType, "4:int[n];4:int[n][m];"},
    {"x = {1, 2};", true, NT_ArrayLiteral, "3:{1, 2};"},
    {"x = {1, 2};", true, NT_ArgumentList, "1:1;3:1, 2;"},
    {"x = {};", false, NT_ArrayLiteral, ""},
    {"x = (a)(b);", true, NT_CastExpression, "2:(a)(b);"},
    {"x = (a) + b;", true, NT_CastExpression, ""},
    {"x = (a) + b;", true, NT_ParenthesizedExpression, "3:(a);"},
    {"x = (int[]) y;", true, NT_ParenthesizedExpression, "3:(int[]);"},
    {"x = (int[]) y;", true, NT_CastExpression, "2:(int[]) y;"},
    {"x = a.b.c;", true, NT_MemberAccess, "3:a.b;3:a.b.c;"},
    {"x = a[i][j];", true, NT_ElementAccess, "4:a[i];4:a[i][j];"},
    {"int[][] x;", true, NT_ArrayType, "3:int[];3:int[][];"},
    {"x = operator+(y);", true, NT_MemberName, "1:x;2:operator+;1:y;"},
    {"x = operator+(y);", true, NT_CallExpression, "4:operator+(y);"},
    {"x = operator[](y);", true, NT_MemberName, "1:x;3:operator[];1:y;"},
    {"List<List<int>> x;", true, NT_GenericType, "4:List<int>;4:List<List<int>>;"},
    {"x = new A() { int f() { } };", true, NT_AnonymousClassExpression, "4:new A() { int f() { } };"},
    {"x = new A() { };", true, NT_AnonymousClassExpression, "3:new A() { };"},
};
INSTANTIATE_TEST_SUITE_P(Expressions, Reductions, ::testing::ValuesIn(kExpressions));

const ReductionCase kStatements[] = {
    {"void f() { return; return x; }", true, NT_ReturnClause, "1:return;2:return x;"},
    {"void f() { return; return x; }", true, NT_Statement, "2:return;;2:return x;;"},
    {"void f() { throw; }", true, NT_ThrowClause, "1:throw;"},
    {"void f() { while (a) { break; continue; } }", true, NT_Statement,
     "2:break;;2:continue;;1:while (a) { break; continue; };"},
    {"void f() { while (a) { } }", true, NT_WhileStatement, "5:while (a) { };"},
    {"void f() { while (a) { } }", true, NT_StatementOrBlock, "2:{ };1:while (a) { };"},
    {"void f() { if (a) x; else y; }", true, NT_IfStatement, "7:if (a) x; else y;;"},
    {"void f() { if (a) x; }", true, NT_IfStatement, "5:if (a) x;;"},
    {"void f() { if (a) if (b) x; else y; }", true, NT_IfStatement, "7:if (b) x; else y;;5:if (a) if (b) x; else y;;"},
    {"void f() { for (;;) x; for (i = 0; i < n; i++) x; }", true, NT_ForStatement,
     "6:for (;;) x;;9:for (i = 0; i < n; i++) x;;"},
    {"void f() { for (int i = 0, j = 1; ; ) x; for (i = 0, j = 1; ; ) x; }", true, NT_ForInitList,
     "1:int i = 0, j = 1;1:i = 0;3:i = 0, j = 1;"},
    {"void f() { synchronized (a.b) { } }", true, NT_SynchronizedStatement, "6:synchronized (a.b) { };"},
    {"void f() { synchronized_read (a) { x; } }", true, NT_SynchronizedStatement, "7:synchronized_read (a) { x; };"},
    {"void f() { synchronized (f()) { } }", false, NT_SynchronizedStatement, ""},
    {"void f() { try { } }", true, NT_TryStatement, "3:try { };"},
    {"void f() { try { } catch (E e) { } finally { } }", true, NT_TryStatement,
     "7:try { } catch (E e) { } finally { };"},
    {"void f() { try { } catch (E e) { } catch (F f) { x; } }", true, NT_CatchClauseList,
     "7:catch (E e) { };9:catch (E e) { } catch (F f) { x; };"},
    {"void f() { do x; while (a); }", true, NT_DoWhileStatement, "7:do x; while (a);;"},
    {"void f() { switch (x) { case 1: default: f(); } }", true, NT_SwitchCaseList, "3:case 1:;4:case 1: default: f();;"},
    {"void f() { switch (x) { } }", false, NT_SwitchStatement, ""},
    {"int a = 1, b;", true, NT_VariableDeclaratorList, "3:a = 1;3:a = 1, b;"},
    {"static const int a;", true, NT_VariableDeclaration, "4:static const int a;"},
    {"const static int a;", false, NT_VariableDeclaration, ""},
    {"include (\"a\", \"b\")", true, NT_IncludeDirective, "4:include (\"a\", \"b\");"},
    {"include (\"a\", \"b\")", true, NT_StringLiteralList, "1:\"a\";3:\"a\", \"b\";"},
    {"require (\"a\")", true, NT_RequireDirective, "4:require (\"a\");"},
    {"using { a.b; c; };", true, NT_UsingNameList, "2:a.b;;3:a.b; c;;"},
    {"using { a.b; c; };", true, NT_UsingDirective, "5:using { a.b; c; };;"},
    {"using { };", false, NT_UsingDirective, ""},
};
INSTANTIATE_TEST_SUITE_P(Statements, Reductions, ::testing::ValuesIn(kStatements));

const ReductionCase kDeclarations[] = {
    {"final static int f() { }", true, NT_MethodDefinition, "8:final static int f() { };"},
    {"static final int f() { }", true, NT_MethodDefinition, "8:static final int f() { };"},
    {"final final int f() { }", false, NT_MethodDefinition, ""},
    {"int f(int a, b) override { x; }", true, NT_MethodDefinition, "9:int f(int a, b) override { x; };"},
    {"int f(int a, b) override { x; }", true, NT_ParameterList, "2:int a;3:int a, b;"},
    {"class A { A() { } A(); int f(); };", true, NT_ConstructorDefinition, "5:A() { };"},
    {"class A { A() { } A(); int f(); };", true, NT_ConstructorDeclaration, "4:A();;"},
    {"class A { A() { } A(); int f(); };", true, NT_MethodDeclaration, "5:int f();;"},
    {"class A { A() { } A(); int f(); };", true, NT_MemberDeclaration, "1:int f();;"},
    {"class A { int operator [] (int i) { } };", true, NT_OperatorDefinition, "9:int operator [] (int i) { };"},
    {"class A { bool operator == (A o); };", true, NT_OperatorDeclaration, "7:bool operator == (A o);;"},
    {"class A<T> : B { };", true, NT_ClassDeclaration, "9:class A<T> : B { };;"},
    {"class A : <B, C> { };", true, NT_ClassBaseClause, "4:: <B, C>;"},
    {"class A { int x; int y; };", true, NT_ClassMemberList, "1:int x;;2:int x; int y;;"},
    {"import { };", true, NT_NativeImportBlock, "4:import { };;"},
    {"import { };", true, NT_NativeFunctionList, "0:;"},
    {"import \"m\" { int cdecl f(int a, b); };", true, NT_NativeFunctionDeclaration, "7:int cdecl f(int a, b);;"},
    {"import \"m\" { int cdecl f(int a, b); };", true, NT_NativeParameterList, "2:int a;3:int a, b;"},
    {"import { int f(int a); };", false, NT_NativeImportBlock, ""},
    {"package a.b { };", false, NT_PackageDeclaration, ""},
    {"@Declare package p { };", true, NT_DeclareDeclaration, "2:@Declare package p { };;"},
    {"interface I : J { void f(); };", true, NT_InterfaceDeclaration, "7:interface I : J { void f(); };;"},
    {"package p { class A { }; interface I { }; package q { }; };", true, NT_PackageMemberList,
     "1:class A { };;2:class A { }; interface I { };;2:class A { }; interface I { }; package q { };;"},
    {"x; y;", true, NT_TopLevelItemList, "2:x;;3:x; y;;"},
    {"if (a) x;", false, NT_TopLevelItemList, ""},
    {"{ }", false, NT_TopLevelItemList, ""},
    {";", false, NT_TopLevelItemList, ""},
};
INSTANTIATE_TEST_SUITE_P(Declarations, Reductions, ::testing::ValuesIn(kDeclarations));

struct ErrorCase {
    const char* text;
    int line;    // 1-based
    int column;  // 1-based
    unsigned rule;
    unsigned expected;
};

class SyntaxErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SyntaxErrors, ReportLineColumnAndFailureWord) {
    const ErrorCase& c = GetParam();
    nyLexSyntax p;
    ReductionTrace t;
    EXPECT_FALSE(t.run(p, std::string(c.text))) << c.text;
    EXPECT_EQ(t.syntaxErrors, 1);
    EXPECT_EQ(t.failLine + 1, c.line) << c.text;
    EXPECT_EQ(t.failColumn + 1, c.column) << c.text;
    EXPECT_EQ(t.failWord, (uint64_t(c.rule) << 32) | c.expected) << c.text << " got (" << (t.failWord >> 32) << ", "
                                                                 << (t.failWord & 0xffffffffu) << ")";
}

const ErrorCase kErrors[] = {
    {"class A {\n    int operator >> (int n) { }\n};", 2, 19, 177, 77},
    {"class A<T> : B { }", 1, 19, 184, 83},
    {"package a.b { };", 1, 10, 192, 79},
    {"f(a, );", 1, 4, 135, 78},
    {"x = a ? b ;", 1, 11, 89, 57},
    {"s = \"\xC3\xA9\xC3\xA9\" ? b ;", 1, 16, 89, 57},  // columns count bytes
    {"void f() {\n  synchronized (f()) { }\n}", 2, 18, 128, 69},
    {"void f() { int a = ; }", 1, 18, 165, 83},
    {"void f() { try { } finally x; }", 1, 20, 174, 80},
    {"final final int f() { }", 1, 7, 174, 33},
    {"class A {\n  int f() { return 1 }\n};", 2, 8, 165, 83},
    // Nothing matched at all: no failure is recorded.
    {"if (a) x;", 1, 1, 0, 0},
    {";", 1, 1, 0, 0},
    // Trailing text that no top-level item takes.
    {"a;b", 1, 3, 195, 0},
    {"a;\n  b", 2, 3, 195, 0},
    {"include (\"a\");", 1, 14, 195, 0},
    {"x = 1;\ny = (2;", 2, 7, 89, 57},
};
INSTANTIATE_TEST_SUITE_P(Broken, SyntaxErrors, ::testing::ValuesIn(kErrors));

// Golden reduction traces: tests/golden/parse/<name>.brs and <name>.trace.
// QUARN_UPDATE_GOLDEN=1 rewrites the traces.
class GoldenTrace : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenTrace, MatchesFile) {
    const std::string base = std::string(QUARN_TEST_DATA) + "/golden/parse/" + GetParam();
    const std::string text = readFile(base + ".brs");
    ASSERT_FALSE(text.empty()) << base;
    nyLexSyntax p;
    ReductionTrace t;
    bool ok = t.run(p, text);
    std::string trace = t.reductionLines();
    if (ok) {
        trace += "ok\n";
    } else {
        trace += "error " + std::to_string(t.failLine + 1) + ":" + std::to_string(t.failColumn + 1) + " (" +
                 std::to_string(t.failWord >> 32) + ", " + std::to_string(t.failWord & 0xffffffffu) + ")\n";
    }
    if (std::getenv("QUARN_UPDATE_GOLDEN")) {
        std::ofstream(base + ".trace", std::ios::binary) << trace;
        return;
    }
    EXPECT_EQ(trace, readFile(base + ".trace"));
}

INSTANTIATE_TEST_SUITE_P(Parse, GoldenTrace,
                         ::testing::Values("conditional_chain", "dangling_else", "template_class", "empty_import",
                                           "modifier_prefix", "nested_generic", "right_shift_operator",
                                           "shift_forms"));

TEST(Corpus, EveryProgramParses) {
    const std::string dir = std::string(QUARN_TEST_DATA) + "/programs/parse";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".brs") == 0) files.push_back(name);
    }
    closedir(d);
    EXPECT_GE(files.size(), 12u);
    nyLexSyntax p;
    for (const std::string& f : files) {
        ReductionTrace t;
        t.recordReductions = false;
        t.makeNodes = true;
        std::string text = readFile(dir + "/" + f);
        EXPECT_TRUE(t.run(p, text)) << f << " fails at " << t.failLine + 1 << ":" << t.failColumn + 1;
        EXPECT_EQ(t.rootNonterminal, NT_SourceFile) << f;
    }
    EXPECT_EQ(nodePoolLiveCount(), 0u);
}

// The ways the parser can run one text.
enum class Engine { FullDescent, TableWithVerdict, Compiled, Replayed };

// Everything a parse shows: tokens, reductions, where the reductions fall
// among the token scans, and the outcome. Replayed runs on the parser given,
// which keeps its records from text to text; the others on a new parser.
std::string parseRecord(const std::string& text, Engine engine, nyLexSyntax* shared = nullptr, int stopAfter = -1) {
    nyLexSyntax own;
    nyLexSyntax& p = engine == Engine::Replayed && shared ? *shared : own;
    p.firstSymbolVerdict = engine != Engine::FullDescent;
    p.compiledRules = engine == Engine::Compiled || engine == Engine::Replayed;
    p.ruleMemo = engine == Engine::Replayed;
    ReductionTrace t;
    t.stopAfter = stopAfter;
    const bool ok = t.run(p, text);
    std::string order = "scans before each reduction:";
    for (const ReductionTrace::Reduction& r : t.reductions) order += " " + std::to_string(r.tokensBefore);
    return t.tokenLines(text.c_str()) + t.reductionLines() + order + "\n" + (ok ? "ok" : "error") + " " +
           std::to_string(t.failLine) + ":" + std::to_string(t.failColumn) + " " + std::to_string(t.failWord) +
           " bad=" + std::to_string(t.badChars) + " overflow=" + std::to_string(t.overflows) +
           " errors=" + std::to_string(t.syntaxErrors) + " reductions=" + std::to_string(t.reductionCount) + "\n";
}

// Refusing an attempt by its first symbols must leave exactly what the full
// descent leaves, and the compiled rules exactly what the table interpreter
// leaves: the same reductions in the same order, the same failure and
// acceptance; and a replayed call exactly what the call it replays did.
// Compared on the corpus and golden sources and on random edits of them
// (cut, repeated and foreign pieces, cut-off ends), where rules fail at
// every kind of entry. The replaying parser keeps its records across all the
// texts, so most of its calls are replays of calls made in other texts.
TEST(Corpus, EveryEngineLeavesTheSameRecord) {
    std::vector<std::string> sources;
    for (const char* dir : {"/programs/parse", "/golden/parse"}) {
        const std::string path = std::string(QUARN_TEST_DATA) + dir;
        DIR* d = opendir(path.c_str());
        ASSERT_NE(d, nullptr) << path;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".brs") == 0)
                sources.push_back(readFile(path + "/" + name));
        }
        closedir(d);
    }
    ASSERT_GE(sources.size(), 20u);
    static const char* const pieces[] = {
        "(",  ")",  "{",     "}",      "[",     "]",  ";",    ",",       ".",   "=",    "+=",      "<",
        ">",  ">>", "?",     ":",      "-",     "++", "!",    "x",       "7",   "0x1f", "\"s\"",   "'c'",
        "if", "else", "new", "class", "static", "final", "return", "operator", "for", "switch", "case",
        "catch", "include", "List<int>", "a.b(c)", "int[]", "1.5", "@Declare"};
    std::mt19937 rng(20261214);
    nyLexSyntax replaying;
    auto below = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    int compared = 0;
    for (const std::string& source : sources) {
        std::vector<std::string> texts{source};
        for (int k = 0; k < 24; ++k) {
            std::string t = source;
            const size_t at = below(t.size() + 1), len = below(40);
            switch (k % 4) {
            case 0: t.erase(at, len); break;
            case 1: t.insert(at, t.substr(below(t.size() + 1), len)); break;
            case 2:
                for (int j = 0; j < 3; ++j)
                    t.insert(below(t.size() + 1), std::string(" ") + pieces[below(std::size(pieces))] + " ");
                break;
            default: t.resize(at); break;
            }
            texts.push_back(t);
        }
        for (const std::string& t : texts) {
            const std::string full = parseRecord(t, Engine::FullDescent);
            ASSERT_EQ(parseRecord(t, Engine::TableWithVerdict), full) << t;
            ASSERT_EQ(parseRecord(t, Engine::Compiled), full) << t;
            ASSERT_EQ(parseRecord(t, Engine::Replayed, &replaying), full) << t;
            ++compared;
        }
    }
    EXPECT_GE(compared, 500);
    EXPECT_GT(replaying.replayedCalls(), 10000u);
}

// The replaying parser keeps the kind of the next token it looked ahead at
// between calls; a second text in the same buffer, edited in place so that
// only the token after an operand differs, must not be parsed with the first
// text's answer.
TEST(Corpus, ATextEditedInPlaceIsLookedAtAfresh) {
    nyLexSyntax replaying;
    std::string text = "x = a + b;\ny = c   d;\n";
    const std::string first = parseRecord(text, Engine::Replayed, &replaying);
    EXPECT_EQ(first, parseRecord(text, Engine::TableWithVerdict));
    const char* before = text.data();
    text[text.find("   ")] = '*';  // "c*  d": the same length, another token after c
    ASSERT_EQ(text.data(), before);
    const std::string second = parseRecord(text, Engine::Replayed, &replaying);
    EXPECT_EQ(second, parseRecord(text, Engine::TableWithVerdict));
    EXPECT_NE(first, second);
}

// A listener that stops the parse in the middle of a replayed call (as the
// compiler's does at a literal it cannot take) leaves what it leaves when the
// call runs in full: every reduction until the stop, the later ones without
// nodes, and the same failure record.
TEST(Corpus, AStopInAReplayedCallLeavesTheSameRecord) {
    const std::string text = readFile(std::string(QUARN_TEST_DATA) + "/golden/front/catalogue.brs");
    ASSERT_FALSE(text.empty());
    nyLexSyntax replaying;
    ReductionTrace whole;
    ASSERT_TRUE(whole.run(replaying, text));
    const uint64_t before = replaying.replayedCalls();
    for (int stop = 1; stop <= whole.reductionCount + 1; stop += 3) {
        SCOPED_TRACE(stop);
        ASSERT_EQ(parseRecord(text, Engine::Replayed, &replaying, stop),
                  parseRecord(text, Engine::TableWithVerdict, nullptr, stop));
    }
    EXPECT_GT(replaying.replayedCalls(), before);
}

// The rest of an operator expression's call, once its first alternative has
// read the operand into one entry, is a call of its own that the parser
// replays (the operator levels tried on that entry and the next). Operands of
// every length before every kind of token, in statements, arguments and
// conditions, must leave what the table interpreter leaves, also when the
// listener stops the parse at any of the reductions.
TEST(Corpus, TheRestOfAnOperatorExpressionIsReplayedExactly) {
    static const char* const operands[] = {"x", "a.b(c)", "f(x, y)[2]", "(a)", "new A()", "s.t.u", "-x", "!b",
                                           "i++", "(int)v", "List<int>", "a[1].c"};
    static const char* const followers[] = {";",  ")",  ",",   "]",    "+ 1",  "* 2",  "= 3", "+= 4", "? a : b",
                                            "++", "> >", ">> 1", "< c", "&& d", "|| e", "== f", ".g",  "(h)",
                                            "[i]", "?",  ":",    "",     "x"};
    nyLexSyntax replaying;
    int compared = 0;
    for (const char* op : operands)
        for (const char* after : followers)
            for (const std::string& shape : {std::string("y = @;"), std::string("f(@, z);"),
                                             std::string("void m() { if (@) return @; }")}) {
                std::string text;
                for (char c : shape) text += c == '@' ? std::string(op) + " " + after : std::string(1, c);
                const std::string expected = parseRecord(text, Engine::TableWithVerdict);
                // Twice, so that the second run replays what the first recorded.
                ASSERT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected) << text;
                ASSERT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected) << text;
                ++compared;
            }
    EXPECT_EQ(compared, int(std::size(operands) * std::size(followers) * 3));
    const std::string text = "void m() { y = a.b(c); f(x, y)[2] = u.v; if (s.t.u) return (a) + g(h); }";
    ReductionTrace whole;
    ASSERT_TRUE(whole.run(replaying, text));
    for (int stop = 1; stop <= whole.reductionCount + 1; ++stop) {
        SCOPED_TRACE(stop);
        ASSERT_EQ(parseRecord(text, Engine::Replayed, &replaying, stop),
                  parseRecord(text, Engine::TableWithVerdict, nullptr, stop));
    }
}

// Every operator level tried on an operand that it holds, before a token
// that cannot continue the level, fails without running its rule; what it
// leaves must be what the rule leaves when it runs. Expressions that mix all
// the levels with prefix and postfix operators, casts, conditionals,
// assignments, anonymous classes and generic types (where "a < b > c" is
// tried both as a type and as comparisons), in statements, arguments,
// conditions and initialisers, whole and broken, must leave the record of the
// table interpreter and of the full descent in the compiled rules, with and
// without replayed calls.
TEST(Corpus, OperatorLevelsLeaveTheSameRecordOnEveryEngine) {
    static const char* const expressions[] = {
        "a || b && c | d ^ e & f == g < h << i + j * k",
        "a * b + c << d < e == f & g ^ h | i && j || k",
        "a + b * c - d / e % f",
        "a < b > c",
        "a < b > (c)",
        "List<A<B>> x",
        "a<b, c>(d)",
        "a >= b <= c > d < e",
        "a >> b >>= c",
        "a > > b",
        "-a * !b + ++c - d++ * e++",
        "(int)a + (A)b.c * (x)",
        "(a + b) * (c - d) / ((e))",
        "a ? b + c : d || e ? f : g",
        "a = b += c ? d : e",
        "x = a[i + 1] * f(b, c && d).g[h | k]",
        "new A() { int m() { return a + b; } }.m() * 2",
        "new int[a + b][c] == null && s != \"t\" + 'c'",
        "a == b == c != d",
        "0x1f & 7L | 1.5 ^ 2",
    };
    static const char* const breaks[] = {"", " +", " * ;", " ? a", " < ", " ||", " ) (", " = ="};
    static const char* const shapes[] = {"x = @;", "f(@, z);", "void m() { if (@) return @; while (@) y = @; }",
                                         "int v = @;", "@;"};
    nyLexSyntax replaying;
    int compared = 0;
    for (const char* e : expressions)
        for (const char* b : breaks)
            for (const char* shape : shapes) {
                std::string text;
                for (const char* c = shape; *c; ++c) text += *c == '@' ? std::string(e) + b : std::string(1, *c);
                const std::string expected = parseRecord(text, Engine::TableWithVerdict);
                ASSERT_EQ(parseRecord(text, Engine::FullDescent), expected) << text;
                ASSERT_EQ(parseRecord(text, Engine::Compiled), expected) << text;
                // Twice, so that the second run replays what the first recorded.
                ASSERT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected) << text;
                ASSERT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected) << text;
                ++compared;
            }
    EXPECT_EQ(compared, int(std::size(expressions) * std::size(breaks) * std::size(shapes)));
}

// Once an operator expression has matched, its growth rounds try every
// alternative again on the entry it became and the next one; those rounds
// are replayed from the record of an earlier call on entries in the same
// state. Expressions of mixed precedence and associativity, whole and with
// an operand broken at each level, parsed twice on one replaying parser (the
// second run replays what the first recorded, across texts too), must leave
// the record of the full descent, and a broken operand the failure the
// parser has always reported for it (the first recorded: mostly at the
// operator after the left operand, which the statement tried to end at).
TEST(Corpus, TheGrowthRoundsOfAnOperatorExpressionAreReplayedExactly) {
    struct Case {
        const char* expression;
        int failColumn;  // 0: parses
    };
    // In "x = @;" the expression starts at column 4 (0-based).
    static const Case cases[] = {
        {"a + b", 0},
        {"a - b - c", 0},
        {"a = b = c", 0},
        {"a * b + c * d", 0},
        {"a + b * c", 0},
        {"a || b && c || d", 0},
        {"a ? b : c ? d : e", 0},
        {"(a + b) * c << 2 >= d == e & f ^ g | h && i || j", 0},
        {"a < b == c > d", 0},
        {"-a + b++ * !c", 0},
        {"a || (b +)", 6},
        {"a && (b * )", 6},
        {"a | (b << )", 6},
        {"a ^ (b < )", 6},
        {"a & (b == )", 6},
        {"a == (b & )", 6},
        {"a < (b ^ )", 6},
        {"a << (b | )", 6},
        {"a + (b && )", 6},
        {"a * (b || )", 6},
        {"a - f(b, )", 9},
        {"a / b[ ]", 9},
        {"a ? (b +) : c", 11},
        {"a = (b -)", 6},
    };
    nyLexSyntax replaying;
    for (const Case& c : cases) {
        const std::string text = std::string("x = ") + c.expression + ";";
        const std::string expected = parseRecord(text, Engine::FullDescent);
        EXPECT_EQ(parseRecord(text, Engine::Compiled), expected) << text;
        EXPECT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected) << text;
        const uint64_t before = replaying.replayedCalls();
        EXPECT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected) << text;
        EXPECT_GT(replaying.replayedCalls(), before) << text;
        ReductionTrace t;
        nyLexSyntax plain;
        const bool ok = t.run(plain, text);
        EXPECT_EQ(ok, c.failColumn == 0) << text;
        if (c.failColumn) {
            EXPECT_EQ(t.failLine, 0) << text;
            EXPECT_EQ(t.failColumn, c.failColumn) << text;
        }
    }
}

// The first call of a statement on a fresh parser is recorded and reads far
// past its next entry; the calls it makes after that are looked up like any
// other, so the repeated operands inside it are replayed during that very
// first parse, and the record stays that of the full descent, also where the
// parse fails or a listener stops it inside them.
TEST(Corpus, CallsInsideAFarReadingRecordedCallAreReplayedExactly) {
    static const char* const texts[] = {
        "x = f(a + b, a + b, a + b);",
        "x = (a * b + c) * (a * b + c) - (a * b + c);",
        "x = a < b ? f(a + b, a + b) : g[a + b] + g[a + b];",
        "x = f(a + b, a + b, a + );",
        "x = (a * b + c) * (a * b + c) - (a * b +);",
        "x = f(a + b, a + b)[a - b, a - b];",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::string expected = parseRecord(text, Engine::FullDescent);
        nyLexSyntax replaying;
        EXPECT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected);
        EXPECT_GT(replaying.replayedCalls(), 0u);
        EXPECT_EQ(parseRecord(text, Engine::Replayed, &replaying), expected);
        ReductionTrace whole;
        nyLexSyntax counting;
        whole.run(counting, text);
        for (int stop = 1; stop <= whole.reductionCount + 1; ++stop) {
            SCOPED_TRACE(stop);
            nyLexSyntax fresh;
            ASSERT_EQ(parseRecord(text, Engine::Replayed, &fresh, stop),
                      parseRecord(text, Engine::TableWithVerdict, nullptr, stop));
        }
    }
}

// A trace that counts the entries it makes and the tokens it is asked about.
struct CountingTrace : ReductionTrace {
    int made = 0;
    int asked = 0;
    LexToken* newToken() override {
        ++made;
        return ReductionTrace::newToken();
    }
    bool acceptToken(SourceCursor* cursor, int length, int kind) override {
        ++asked;
        return ReductionTrace::acceptToken(cursor, length, kind);
    }
};

// The corpus sources, each with copies cut short and with pieces cut out or
// doubled, and a few texts of no tokens at all.
std::vector<std::string> corpusAndCuts() {
    std::vector<std::string> texts{"", "  \n\t ", "/* c */ // d", "x", "x = ;", ";;"};
    for (const char* dir : {"/programs/parse", "/golden/parse"}) {
        const std::string path = std::string(QUARN_TEST_DATA) + dir;
        DIR* d = opendir(path.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".brs") == 0) {
                const std::string source = readFile(path + "/" + name);
                texts.push_back(source);
                for (size_t k = 1; k <= 3; ++k) {
                    texts.push_back(source.substr(0, source.size() * k / 4));
                    std::string cut = source;
                    cut.erase(cut.size() * k / 5, 7 * k);
                    texts.push_back(cut);
                    std::string doubled = source;
                    doubled.insert(doubled.size() * k / 3, source.substr(source.size() / 2, 5 * k));
                    texts.push_back(doubled);
                }
            }
        }
        closedir(d);
    }
    return texts;
}

std::string recordOf(const ReductionTrace& t, bool ok, const std::string& text) {
    return t.tokenLines(text.c_str()) + t.reductionLines() + (ok ? "ok " : "error ") + std::to_string(t.failLine) +
           ":" + std::to_string(t.failColumn) + " " + std::to_string(t.failWord) +
           " errors=" + std::to_string(t.syntaxErrors) + " reductions=" + std::to_string(t.reductionCount) + "\n";
}

// The entries that reductions free, kept by the parser and filled with the
// next tokens, must leave exactly what entries fresh from the listener leave:
// with nodes made and chain links kept on entries holding one (where a
// node left on a reused entry would hide the name reduction of its next
// token), on one parser for every text in turn, replaying and not. Every
// entry goes back to the listener when the buffer is cleared, and the parse
// makes far fewer of them.
TEST(Corpus, RecycledEntriesLeaveTheSameRecord) {
    const std::vector<std::string> texts = corpusAndCuts();
    ASSERT_GE(texts.size(), 100u);
    for (const bool memo : {true, false}) {
        SCOPED_TRACE(memo ? "replaying" : "not replaying");
        nyLexSyntax fresh, recycling;
        recycling.listenerRecyclesTokens = true;
        for (nyLexSyntax* p : {&fresh, &recycling}) {
            p->ruleMemo = memo;
            for (int k : {int(NT_Name), int(NT_Primary), int(NT_UnaryOperand), int(NT_MultiplicativeOperand)})
                p->keptNodeRules.set(k);
        }
        long madeFresh = 0, madeRecycling = 0;
        for (const std::string& text : texts) {
            CountingTrace a, b;
            a.makeNodes = b.makeNodes = true;
            const bool okA = a.run(fresh, text);
            const bool okB = b.run(recycling, text);
            ASSERT_EQ(recordOf(b, okB, text), recordOf(a, okA, text)) << text;
            ASSERT_EQ(b.liveTokens, 0) << text;
            madeFresh += a.made;
            madeRecycling += b.made;
        }
        EXPECT_LT(madeRecycling * 4, madeFresh);
    }
    EXPECT_EQ(nodePoolLiveCount(), 0u);
}

// A listener that only filters tokens is asked about none of them, and the
// parse goes as when it is asked about each: the same reductions, and the
// same failure and acceptance (a text whose only tokens are skipped sees no
// token).
TEST(Corpus, AListenerThatOnlyFiltersIsAskedAboutNoToken) {
    const std::vector<std::string> texts = corpusAndCuts();
    nyLexSyntax asking, filtering;
    filtering.listenerOnlyFiltersTokens = true;
    for (const std::string& text : texts) {
        CountingTrace a, b;
        a.recordTokens = b.recordTokens = false;
        const bool okA = a.run(asking, text);
        const bool okB = b.run(filtering, text);
        ASSERT_EQ(recordOf(b, okB, text), recordOf(a, okA, text)) << text;
        ASSERT_GT(a.asked, 0) << text;
        ASSERT_EQ(b.asked, 0) << text;
    }
}

}  // namespace
