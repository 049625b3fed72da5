/*
 * Feeds source text to the source processor and compares two texts with expected ones: the printed
 * node tree and the diagnostics gathered in the fixture's log. Some tests parse whole programs
 * against a golden listing, or parse one text in two parser modes that must agree; others check
 * constant folding and the exact place of errors. A further group skips parsing, places hand-made
 * tokens in the parser's entries and calls the reduction methods itself. The tests share the
 * fixture's log, processor and registry, so loops that compare runs clear the log and replace the
 * objects whose state would carry over.
 */
#include "sourceprocessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "front_fixture.h"
#include "test_files.h"

namespace {

using fronttest::errorRecord;
using fronttest::FrontTest;
using fronttest::kExpectedMissing;
using fronttest::kSyntaxError;

using testsupport::readFile;

// ---- the node catalogue ------------------------------------------------------------------

// The fixture uses every construct of the language once; its tree is kept as
// a golden listing (set QUARN_UPDATE_GOLDEN=1 to rewrite it after a reviewed
// change).
TEST_F(FrontTest, CatalogueFixtureMatchesGoldenTree) {
    const std::string dir = std::string(QUARN_TEST_DATA) + "/golden/front/";
    const std::string source = readFile(dir + "catalogue.brs");
    // Stops before an empty source is parsed, since in update mode the dump of its tree would
    // replace the golden listing.
    ASSERT_FALSE(source.empty());
    AstNode root = parseText(source, "catalogue.brs");
    ASSERT_TRUE(root) << log.text;
    const std::string dump = dumpTree(root);
    // Only the presence of the variable counts, so even the value 0 rewrites the listing. The skip
    // leaves the test at once, and the comparison below runs only when the variable is not set.
    if (std::getenv("QUARN_UPDATE_GOLDEN")) {
        std::ofstream(dir + "catalogue.tree", std::ios::binary) << dump;
        GTEST_SKIP() << "golden tree rewritten";
    }
    EXPECT_EQ(dump, readFile(dir + "catalogue.tree"));
    EXPECT_EQ(log.text, "");
}

// Every program of the parse corpus becomes a tree without a diagnostic
// (except those that name files to include or require: they need them).
TEST_F(FrontTest, CorpusProgramsBuildTrees) {
    const std::string dir = std::string(QUARN_TEST_DATA) + "/programs/parse/";
    int programs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".brs") continue;
        const std::string text = readFile(entry.path().string());
        // This is a plain text search for the spelling with one space before the parenthesis. A
        // corpus program that names other files must be written that way to be left out, and one
        // that has the spelling merely in a comment or string is left out too.
        if (text.find("include (") != std::string::npos || text.find("require (") != std::string::npos) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++programs;
        AstNode root = parseText(text, name.c_str());
        ASSERT_TRUE(root) << log.text;
        // The file node holds one tree however many top-level statements there are: the first
        // statement is that tree and the later ones hang from it as its own extra nodes.
        EXPECT_EQ(root->extra.size(), 1u);
    }
    // Without this floor the test would pass with nothing checked if the directory lost its
    // programs or the filters above skipped them all.
    EXPECT_GE(programs, 10);
    EXPECT_EQ(log.text, "");
}

// The compiler's own listener builds the same tree and writes the same
// diagnostics whether the parser runs the compiled rules (with their quick
// failures and replayed calls) or the table interpreter: expressions that mix
// every operator level with prefix and postfix operators, casts, conditionals,
// assignments, anonymous classes and generic types, and broken ones.
TEST_F(FrontTest, CompiledRulesBuildTheTreeOfTheTableInterpreter) {
    // The flag broken says whether the text must leave a diagnostic. The cases without one must
    // also give a tree, so two runs that fail alike cannot pass as agreement.
    static const struct {
        const char* text;
        bool broken;
    } cases[] = {
        {"x = a || b && c | d ^ e & f == g < h << i + j * k;", false},
        {"x = a * b + c << d < e == f & g ^ h | i && j || k;", false},
        {"List<A<B>> y = f(a < b) + g(b > c, new List<int>());", false},
        {"y = f(a < b, b > c);", true},  // "a < b, b >" is taken as a generic type
        {"x = a < b > ;", false},  // a generic type
        {"x = -a * !b + ++c - d++ * (int)e + (A)f.g * (h);", false},
        {"x = a ? b + c : d || e ? f : g; a = b += c >> 1 > > 2;", false},
        {"x = new A() { int m() { return a + b * c; } }.m() * new int[a + b][c].length;", false},
        {"void m() { if (a + b < c && d != e) return a & b; while (i < n) i += 2; }", false},
        {"x = a + ;", true},
        {"x = a * b c;", true},
        {"x = (a + b;", true},
        {"x = a < b > c;", true},
        {"void m() { if (a || ) return; }", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string dumps[2], logs[2];
        for (int table = 0; table < 2; ++table) {
            // Each run gets a new processor and registry, so nothing the first run registered or
            // cached can answer for the second. The flag is set on the new parser before it
            // parses: run 0 uses the compiled rules, run 1 the table interpreter.
            processor = std::make_unique<nySourceProcessor>();
            registry = std::make_unique<SourceRegistry>();
            processor->parser.compiledRules = table == 0;
            log.text.clear();
            AstNode root = parseText(c.text);
            // The placeholder lets two failed runs compare equal, which is right for a broken
            // text; the last check of the loop rejects it for the others.
            dumps[table] = root ? dumpTree(root) : "(no tree)";
            logs[table] = log.text;
        }
        EXPECT_EQ(dumps[0], dumps[1]);
        EXPECT_EQ(logs[0], logs[1]);
        // The two logs were just compared, so looking at the first is enough to tell whether both
        // modes accepted or refused the text.
        EXPECT_EQ(logs[0].empty(), !c.broken) << logs[0];
        if (!c.broken) { EXPECT_NE(dumps[0], "(no tree)"); }
    }
    log.text.clear();
}

// ---- expressions and folding --------------------------------------------------------------

struct ExpressionCase {
    // The test puts this after "x = ", which is four bytes long, so the expression begins at
    // offset 4 and column 5. The positions in the expected trees count from there.
    const char* expression;
    const char* tree;  // dump of the value assigned in "x = <expression>;"
};

// Joins the front fixture with a parameter, so each table entry below runs as a test of its own,
// with its own processor and log.
class ExpressionTree : public FrontTest, public ::testing::WithParamInterface<ExpressionCase> {};

TEST_P(ExpressionTree, BuildsAndFolds) {
    const ExpressionCase& c = GetParam();
    AstNode tree = treeOf(std::string("x = ") + c.expression + ";");
    ASSERT_TRUE(tree) << log.text;
    // An assignment has its target as child 0 and its value as child 1. The size must be asserted
    // first because the next line indexes the second child.
    ASSERT_EQ(tree->children.size(), 2u);
    EXPECT_EQ(dumpTree(tree->children[1]), c.tree);
    EXPECT_EQ(log.text, "");
}

// In "@1:5 [4,8)" line and column count from 1, and the bytes are a half-open range from 0. A
// folded node keeps the left literal's range: "0x10 | 1" covers only the four bytes of 0x10.
// Negation keeps the digit's, so -7 / 2 starts at column 6; its -3 shows division rounding toward
// zero. For 1 << 65 the count becomes 65 & 31 = 1, giving 2. Long results small enough for an int
// carry an L, as in 5L. Folding follows the tree: 1 + 2 + y folds its left pair, while y + 1 + 2
// has no pair of literals.
INSTANTIATE_TEST_SUITE_P(
    Folding, ExpressionTree,
    ::testing::Values(
        // The result keeps the left literal's position and offsets.
        ExpressionCase{"3 * 4", "NODE_INTEGER \"12\" @1:5 [4,5)\n"},
        ExpressionCase{"7 / 2", "NODE_INTEGER \"3\" @1:5 [4,5)\n"},
        ExpressionCase{"-7 / 2", "NODE_INTEGER \"-3\" @1:6 [5,6)\n"},
        ExpressionCase{"-7 % 2", "NODE_INTEGER \"-1\" @1:6 [5,6)\n"},
        ExpressionCase{"1 << 3", "NODE_INTEGER \"8\" @1:5 [4,5)\n"},
        ExpressionCase{"1 << 65", "NODE_INTEGER \"2\" @1:5 [4,5)\n"},
        ExpressionCase{"-8 >> 1", "NODE_INTEGER \"-4\" @1:6 [5,6)\n"},
        ExpressionCase{"8 > > 1", "NODE_INTEGER \"4\" @1:5 [4,5)\n"},
        ExpressionCase{"0x10 | 1", "NODE_INTEGER \"17\" @1:5 [4,8)\n"},
        ExpressionCase{"6 & 3 ^ 1", "NODE_INTEGER \"3\" @1:5 [4,5)\n"},
        ExpressionCase{"1 + 2 * 3", "NODE_INTEGER \"7\" @1:5 [4,5)\n"},
        ExpressionCase{"1 + 0.5", "NODE_FLOAT \"1.5\" @1:5 [4,5)\n"},
        ExpressionCase{"1 / 3.0", "NODE_FLOAT \"0.3333333333333333\" @1:5 [4,5)\n"},
        ExpressionCase{"2.5 * 2", "NODE_FLOAT \"5.0\" @1:5 [4,7)\n"},
        ExpressionCase{"7 % 2.5", "NODE_FLOAT \"1\" @1:5 [4,5)\n"},
        ExpressionCase{"3 | 1.5", "NODE_FLOAT \"3\" @1:5 [4,5)\n"},
        ExpressionCase{"0x10 + 0.5", "NODE_FLOAT \"16.5\" @1:5 [4,8)\n"},
        // Hexadecimal literals are read in 64 bits; negating one keeps its value.
        ExpressionCase{"0x100000000 + 0", "NODE_INTEGER \"4294967296\" @1:5 [4,15)\n"},
        ExpressionCase{"0xFFFFFFFF + 0", "NODE_INTEGER \"-1\" @1:5 [4,14)\n"},
        ExpressionCase{"-0x10 + 1", "NODE_INTEGER \"-15\" @1:6 [5,9)\n"},
        ExpressionCase{"9223372036854775807 + 1", "NODE_INTEGER \"-9223372036854775808\" @1:5 [4,23)\n"},
        ExpressionCase{"(-9223372036854775807 - 1) / -1",
                       "NODE_INTEGER \"-9223372036854775808\" @1:7 [6,25)\n"},
        ExpressionCase{"(-9223372036854775807 - 1) % -1", "NODE_INTEGER \"0L\" @1:7 [6,25)\n"},
        // Literals fold in their own type, as the machine computes them: ints
        // wrap in 32 bits and shift by their count masked to 31, longs by 63.
        ExpressionCase{"1 << 40", "NODE_INTEGER \"256\" @1:5 [4,5)\n"},
        ExpressionCase{"1 << 32", "NODE_INTEGER \"1\" @1:5 [4,5)\n"},
        ExpressionCase{"1 << 31", "NODE_INTEGER \"-2147483648\" @1:5 [4,5)\n"},
        ExpressionCase{"1 << -1", "NODE_INTEGER \"-2147483648\" @1:5 [4,5)\n"},
        ExpressionCase{"-8 >> 33", "NODE_INTEGER \"-4\" @1:6 [5,6)\n"},
        ExpressionCase{"1L << 40", "NODE_INTEGER \"1099511627776\" @1:5 [4,6)\n"},
        ExpressionCase{"1L << 64", "NODE_INTEGER \"1L\" @1:5 [4,6)\n"},
        ExpressionCase{"2147483647 + 1", "NODE_INTEGER \"-2147483648\" @1:5 [4,14)\n"},
        ExpressionCase{"65536 * 65536", "NODE_INTEGER \"0\" @1:5 [4,9)\n"},
        ExpressionCase{"65536L * 65536", "NODE_INTEGER \"4294967296\" @1:5 [4,10)\n"},
        ExpressionCase{"-2147483648 / -1", "NODE_INTEGER \"-2147483648\" @1:6 [5,15)\n"},
        ExpressionCase{"2L + 3", "NODE_INTEGER \"5L\" @1:5 [4,6)\n"},
        ExpressionCase{"-(-5)", "NODE_INTEGER \"5\" @1:8 [7,8)\n"},
        ExpressionCase{"-5", "NODE_INTEGER \"-5\" @1:6 [5,6)\n"},
        ExpressionCase{"\"ab\" + \"c\\x41\"", "NODE_STRING \"abcA\" @1:5 [4,8)\n"},
        // Two characters add as numbers, which the analysis does.
        ExpressionCase{"'a' + 'b'",
                       "NODE_EXPRESSION \"+\" @1:5 [4,13)\n  c0: NODE_CHAR \"a\" @1:5 [4,7)\n  c1: NODE_CHAR \"b\" @1:11 [10,13)\n"},
        ExpressionCase{"\"a\\0b\" + \"c\"", "NODE_STRING \"a\\x00bc\" @1:5 [4,10)\n"},
        // The left text grows past the block its reduction packed it into.
        ExpressionCase{"\"0123456789012345678901234567890123456789\" + \"abcdefghijklmnopqrstuvwxyz\"",
                       "NODE_STRING \"0123456789012345678901234567890123456789abcdefghijklmnopqrstuvwxyz\" @1:5 [4,46)\n"},
        // Not folded.
        ExpressionCase{"1.5 + 0.5",
                       "NODE_EXPRESSION \"+\" @1:5 [4,13)\n"
                       "  c0: NODE_FLOAT \"1.5\" @1:5 [4,7)\n"
                       "  c1: NODE_FLOAT \"0.5\" @1:11 [10,13)\n"},
        ExpressionCase{"\"a\" + 1",
                       "NODE_EXPRESSION \"+\" @1:5 [4,11)\n"
                       "  c0: NODE_STRING \"a\" @1:5 [4,7)\n"
                       "  c1: NODE_INTEGER \"1\" @1:11 [10,11)\n"},
        ExpressionCase{"\"a\" - \"b\"",
                       "NODE_EXPRESSION \"-\" @1:5 [4,13)\n"
                       "  c0: NODE_STRING \"a\" @1:5 [4,7)\n"
                       "  c1: NODE_STRING \"b\" @1:11 [10,13)\n"},
        ExpressionCase{"1 + 2 + y",
                       "NODE_EXPRESSION \"+\" @1:5 [4,13)\n"
                       "  c0: NODE_INTEGER \"3\" @1:5 [4,5)\n"
                       "  c1: NODE_NAME \"y\" @1:13 [12,13)\n"},
        ExpressionCase{"y + 1 + 2",
                       "NODE_EXPRESSION \"+\" @1:5 [4,13)\n"
                       "  c0: NODE_EXPRESSION \"+\" @1:5 [4,9)\n"
                       "    c0: NODE_NAME \"y\" @1:5 [4,5)\n"
                       "    c1: NODE_INTEGER \"1\" @1:9 [8,9)\n"
                       "  c1: NODE_INTEGER \"2\" @1:13 [12,13)\n"},
        ExpressionCase{"-y",
                       "NODE_EXPRESSION \"-\" @1:5 [4,6)\n"
                       "  c0: <empty>\n"
                       "  c1: NODE_NAME \"y\" @1:6 [5,6)\n"},
        ExpressionCase{"y++",
                       "NODE_EXPRESSION \"++\" @1:5 [4,7)\n"
                       "  c0: NODE_NAME \"y\" @1:5 [4,5)\n"},
        ExpressionCase{"new T(1)",
                       "NODE_CALL flags=NEW @1:9 [8,12)\n"
                       "  c0: NODE_NAME \"T\" @1:9 [8,9)\n"
                       "  c1: NODE_LIST @1:11 [10,11)\n"
                       "    c0: NODE_INTEGER \"1\" @1:11 [10,11)\n"},
        ExpressionCase{"new T()",
                       "NODE_CALL flags=NEW @1:9 [8,11)\n"
                       "  c0: NODE_NAME \"T\" @1:9 [8,9)\n"},
        ExpressionCase{"a.operator[]",
                       "NODE_EXPRESSION \".\" @1:5 [4,16)\n"
                       "  c0: NODE_NAME \"a\" @1:5 [4,5)\n"
                       "  c1: NODE_NAME \"[]\" @1:7 [6,16)\n"},
        ExpressionCase{"y",  // an identifier keeps its own range through every wrapper
                       "NODE_NAME \"y\" @1:5 [4,5)\n"}));

TEST_F(FrontTest, AssignmentAndTopLevelSequence) {
    AstNode tree = treeOf("x = y;\n// comment\nf();\n/* block */ g();\n");
    ASSERT_TRUE(tree);
    EXPECT_EQ(dumpTree(tree),
              "NODE_EXPRESSION \"=\" @1:1 [0,5)\n"
              "  c0: NODE_NAME \"x\" @1:1 [0,1)\n"
              "  c1: NODE_NAME \"y\" @1:5 [4,5)\n"
              "  x0: NODE_CALL @3:1 [18,21)\n"
              "    c0: NODE_NAME \"f\" @3:1 [18,19)\n"
              "  x1: NODE_CALL @4:13 [35,38)\n"
              "    c0: NODE_NAME \"g\" @4:13 [35,36)\n");
}

// A file without statements is still a success: it gives a file node with no tree below it, which
// callers must tell apart from the empty result of a failed parse.
TEST_F(FrontTest, FileOfOnlyCommentsHasNoTree) {
    AstNode root = parseText("  // nothing\n/* at all */\n");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->type, uint32_t(NODE_FILE));
    EXPECT_EQ(root->extra.size(), 0u);
    EXPECT_EQ(log.text, "");
}

// ---- errors raised while building ------------------------------------------------------------

TEST_F(FrontTest, BuilderErrorsStopTheParse) {
    // The log member holds the records that must come first, with line and column counted from 1.
    // In "x = 7 / 0;" the zero is at offset 8, hence column 9. The divisor 0.5 fails under %
    // because that operator works on whole numbers, where 0.5 becomes 0. In the switch the error
    // stands at the second default itself, offset 46.
    struct Case {
        const char* text;
        std::string log;
    } cases[] = {
        // 7 / 0: reported at the 0, no node is built, and the file fails.
        {"x = 7 / 0;", errorRecord("t.brs", 1, 9, kSyntaxError)},
        // Columns count bytes: the two-byte letter before the 0 counts twice.
        {"x = \"\xC3\xA9\" + 7 / 0;", errorRecord("t.brs", 1, 16, kSyntaxError)},
        {"x = 5 % 0.5;", errorRecord("t.brs", 1, 9, kSyntaxError)},
        {"x = 1.5 / 0;", errorRecord("t.brs", 1, 11, kSyntaxError)},
        // An octal literal with a digit 8 or 9 is no literal.
        {"x = 019;", errorRecord("t.brs", 1, 5, kSyntaxError)},
        // A second default clause.
        {"void f() { switch (x) { default: a(); case 1: default: b(); } }",
         errorRecord("t.brs", 1, 47, kSyntaxError)},
        // A byte that starts no token.
        {"#", errorRecord("t.brs", 1, 1, kSyntaxError) + errorRecord("t.brs", 1, 1, kSyntaxError)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.text.clear();
        // The cases all load under the same name, t.brs. A new registry makes that file the first
        // one each time, and the checks on index 0 below depend on it.
        registry = std::make_unique<SourceRegistry>();
        AstNode root = parseText(c.text);
        EXPECT_FALSE(root);
        // Only the start of the log is compared, since the loader adds its own line after the
        // records of the parser.
        EXPECT_EQ(log.text.compare(0, c.log.size(), c.log), 0) << log.text;
        // Loading reports the failed file last.
        const std::string last = std::string(kSyntaxError) + "\n";
        // The size check has to stop the test, because the subtraction below would wrap around on
        // a log shorter than the expected last line.
        ASSERT_GE(log.text.size(), last.size());
        EXPECT_EQ(log.text.compare(log.text.size() - last.size(), last.size(), last), 0) << log.text;
        // The file's text stays registered, but no tree is cached for it.
        EXPECT_EQ(registry->find("t.brs"), 0);
        EXPECT_FALSE(registry->cachedTrees[0]);
    }
}

// A literal the builder cannot take stops the parse in the middle of a call
// that replays an earlier one (the operand before ";" was seen twice
// already): the report and the outcome are those of the call run in full.
TEST_F(FrontTest, ABuilderStopInAReplayedCallReportsAsInFull) {
    // The literals 019 and 08 are refused because a leading 0 makes them octal. Each text first
    // gives the parser two operands or calls of the same shape, so that the bad one falls into a
    // replay: in an assignment, in an argument list, and inside parentheses with more text after
    // it.
    const char* const texts[] = {
        "void f() { x = a + 1; y = b + 2; z = c + 019; }",
        "void f() { g(1, 2); g(3, 4); g(5, 08); }",
        "void f() { x = a + 1; y = b + 2; z = (c + 019) * 2; w = 1; }",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string logs[2];
        // The first pass runs without the memo and gives the reference log; the second turns it on
        // and must write the same text.
        for (int memo = 0; memo < 2; ++memo) {
            log.text.clear();
            processor = std::make_unique<nySourceProcessor>();
            registry = std::make_unique<SourceRegistry>();
            processor->parser.ruleMemo = memo != 0;
            EXPECT_FALSE(parseText(text));
            // Proves that the second pass did replay calls. If the memo were never used, equal
            // logs would say nothing about it.
            if (memo) {
                EXPECT_GT(processor->parser.replayedCalls(), 0u);
            }
            logs[memo] = log.text;
        }
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_NE(logs[1].find(kSyntaxError), std::string::npos) << logs[1];
    }
}

TEST_F(FrontTest, SyntaxErrorNamesTheRegisteredFile) {
    // Registers one file, so index 0 is the only valid one. The cases then try that index, the -1
    // of an unregistered file and 7, which is past the end; the last two must still report, with
    // an empty name.
    registry->add("main.brs", fronttest::ownedText(""));
    processor->registry = registry.get();
    struct Case {
        int64_t file;
        std::string expected;
    } cases[] = {
        {0, errorRecord("main.brs", 5, 1, kSyntaxError)},
        {-1, errorRecord("", 5, 1, kSyntaxError)},  // not registered: no name
        {7, errorRecord("", 5, 1, kSyntaxError)},
    };
    for (const Case& c : cases) {
        log.text.clear();
        processor->currentFile = c.file;
        // The method takes line and column counted from 0 and the record shows them from 1, so (4,
        // 0) appears as 5, 1.
        processor->reportSyntaxError(4, 0);
        EXPECT_EQ(log.text, c.expected);
    }
    log.text.clear();
    processor->registry = nullptr;  // no registry: nothing is reported
    processor->reportSyntaxError(4, 0);
    EXPECT_EQ(log.text, "");
}

// ---- builders driven directly ---------------------------------------------------------------

// Entries for a reduction over text, one per token span, as the parser
// would hand them over.
class DirectEntries : public FrontTest {
protected:
    SourceCursor cursor{};
    // Owns the bytes that the cursor points into, so it must stay unchanged for as long as the
    // entries are in use.
    std::string text;

    // Replaces the earlier entries, so a test may call it more than once. Each span is a start and
    // a length in bytes, and kinds must have at least as many items as spans, because both are
    // walked in step and only the spans are counted. The text is stored before the cursor is
    // built, since the cursor takes its pointer and size.
    void load(const std::string& t, std::initializer_list<std::pair<int, int>> spans,
              std::initializer_list<int> kinds) {
        processor->parser.listener = processor.get();
        processor->parser.clearBuffer();
        text = t;
        cursor = SourceCursor{text.c_str(), int32_t(text.size()), 0, 0, 0, 0};
        processor->registry = registry.get();
        processor->parser.cursor = &cursor;
        processor->parser.listener = processor.get();
        auto kind = kinds.begin();
        int i = 0;
        for (auto [start, length] : spans) {
            LexToken* e = processor->newToken();
            e->cursor = &cursor;
            e->start = start;
            e->length = length;
            e->span = 1;
            // Columns equal offsets only on the first line. A test whose token lies on a later
            // line has to set line and column itself after loading.
            e->column = start;
            e->endColumn = start + length;
            // An entry holds a set of symbols, not a single kind. Tests can therefore pass a
            // nonterminal here, or add one later to mark the entry as already reduced.
            e->matched.set(*kind++);
            processor->parser.entries[i++] = e;
        }
    }
    void TearDown() override {
        // Empties the entries before the base fixture's own teardown, while the processor that
        // made the tokens and the cursor they point to still exist.
        processor->parser.clearBuffer();
        FrontTest::TearDown();
    }
};

TEST_F(DirectEntries, TrueWithoutANodeBecomesABoolean) {
    // The token is a plain identifier and its entry has no node, so the reduction can tell the
    // boolean only from the text.
    load("true", {{0, 4}}, {TK_IDENTIFIER});
    AstNode n = processor->onReduce(&processor->parser, 0, 1, NT_Primary);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->type, uint32_t(NODE_BOOLEAN));
    EXPECT_TRUE(n->text.equals_cstr("true"));
}

TEST_F(DirectEntries, ARepeatedFoldReductionDoesNotFoldAgain) {
    load("1+2", {{0, 1}, {1, 1}, {2, 1}}, {TK_INTEGER, TK_ADDITIVE, TK_INTEGER});
    // The operands need their literal nodes before the sum is reduced, as they would have in a
    // real parse. The operator between them stays a bare token.
    for (int k : {0, 2}) {
        AstNode lit = processor->onReduce(&processor->parser, k, 1, NT_Literal);
        processor->parser.entries[k]->node = lit;
    }
    AstNode once = processor->onReduce(&processor->parser, 0, 3, NT_AdditiveExpression);
    // The parser may ask for the same reduction again, and the answer must be the same node. If
    // the sum were stored in the left literal and added once more, the second call would give 3 +
    // 2 = 5.
    AstNode twice = processor->onReduce(&processor->parser, 0, 3, NT_AdditiveExpression);
    ASSERT_TRUE(once);
    EXPECT_EQ(once.node, twice.node);
    EXPECT_TRUE(once->text.equals_cstr("3"));

    load("-5", {{0, 1}, {1, 1}}, {NT_PrefixOperator, TK_INTEGER});
    processor->parser.entries[1]->node = processor->onReduce(&processor->parser, 1, 1, NT_Literal);
    AstNode neg1 = processor->onReduce(&processor->parser, 0, 2, NT_UnaryExpression);
    // The same rule for the sign: negating the stored result again would turn -5 back into 5.
    AstNode neg2 = processor->onReduce(&processor->parser, 0, 2, NT_UnaryExpression);
    EXPECT_TRUE(neg2->text.equals_cstr("-5"));
}

TEST_F(DirectEntries, RequirePathsKeepTheirQuotes) {
    load("\"a\\n.brs\", \"b\"", {{0, 9}, {9, 1}, {11, 3}}, {TK_STRING, TK_COMMA, TK_STRING});
    AstNode list = processor->onReduce(&processor->parser, 0, 1, NT_StringLiteralList);
    // Puts the one-item list back into its entry and marks the entry as a list, the state in which
    // the longer reduction finds it. That reduction must then append to this list and return it,
    // not start another.
    processor->parser.entries[0]->node = list;
    processor->parser.entries[0]->matched.set(NT_StringLiteralList);
    AstNode same = processor->onReduce(&processor->parser, 0, 3, NT_StringLiteralList);
    ASSERT_EQ(same.node, list.node);
    // The dump escapes quotes and backslashes itself, so the first path still has its two quotes
    // and a backslash followed by n. Ordinary string literals lose their quotes and have their
    // escapes decoded, as the folding cases show.
    EXPECT_EQ(dumpTree(list),
              "NODE_ARRAY_LITERAL @1:1 [0,0)\n"
              "  c0: NODE_STRING \"\\\"a\\\\n.brs\\\"\" @1:1 [0,9)\n"
              "  c1: NODE_STRING \"\\\"b\\\"\" @1:12 [0,14)\n");
}

TEST_F(DirectEntries, SyntaxErrorPointsAtTheEndOfTheLastReduction) {
    registry->add("main.brs", fronttest::ownedText(""));
    processor->currentFile = 0;
    load("a b ;", {{0, 1}, {2, 1}, {4, 1}}, {TK_IDENTIFIER, TK_IDENTIFIER, TK_SEMICOLON});
    // The entries carry only token kinds at this point, so there is no reduction to point at and
    // the call must stay silent. This has to run before the name is marked below.
    processor->onSyntaxError(&cursor);
    EXPECT_EQ(log.text, "") << "nothing was reduced";
    processor->parser.entries[1]->matched.set(NT_Name);
    processor->parser.entries[1]->endLine = 2;
    processor->parser.entries[1]->endColumn = 7;
    processor->onSyntaxError(&cursor);
    EXPECT_EQ(log.text, errorRecord("main.brs", 3, 8, kExpectedMissing));
}

TEST_F(DirectEntries, OneEntryReductionsGiveWhatTheBuildersGive) {
    // onReduce answers the chain links itself; for every nonterminal its
    // answer to a one-entry reduction, of an entry with a node and of a bare
    // token, must be the builders' answer.
    struct Entry {
        const char* text;  // a token of three or four bytes at offset 3
        int kind;
        bool withNode;
    } entries[] = {{"\n  xyz", TK_IDENTIFIER, true},
                   {"\n  xyz", TK_IDENTIFIER, false},
                   {"\n  true", TK_IDENTIFIER, false},
                   {"\n  123", TK_INTEGER, false}};
    for (int nt = SYMBOL_FIRST_NONTERMINAL; nt <= SYMBOL_LAST_NONTERMINAL; ++nt) {
        for (const Entry& entry : entries) {
            const bool withNode = entry.withNode;
            SCOPED_TRACE(std::string(symbolName(nt)) + " " + entry.text + (withNode ? " with a node" : ""));
            load(entry.text, {{3, int(std::strlen(entry.text)) - 3}}, {entry.kind});
            LexToken* e = processor->parser.entries[0];
            e->line = 1;
            e->column = 2;
            processor->currentFile = 5;
            if (withNode) {
                e->node = nyAbstractNode::make(NODE_EXPRESSION, 0, 0, 0);
                e->node->text.set_cstr("+");
            }
            const AstNode held = e->node;
            const std::string heldTree = dumpTree(held);
            // The builders run first, then the shortcut, on the same untouched entry. The two must
            // agree on whether the held node itself is passed on, and the last check of the loop
            // makes sure that neither call altered it.
            AstNode built = processor->buildReduction(&processor->parser, 0, 1, nt);
            AstNode answered = processor->onReduce(&processor->parser, 0, 1, nt);
            EXPECT_EQ(answered.node == held.node, built.node == held.node);
            EXPECT_EQ(dumpTree(answered), dumpTree(built));
            if (answered && built) {
                // The file index is compared by itself because the dump does not print it, so a
                // shortcut that forgot it would pass the tree comparison.
                EXPECT_EQ(answered->fileIndex, built->fileIndex);
            }
            EXPECT_EQ(dumpTree(held), heldTree);
        }
    }
}

TEST_F(DirectEntries, MemberNameKeepsTheNameNodeOnlyWhenNothingElseCouldTell) {
    struct Case {
        const char* what;
        // Changes the name node, or keeps a second handle to it in other, which lives until the
        // end of the case. The references let the function see the node without adding a handle of
        // their own.
        void (*change)(const AstNode& name, AstNode& other);
        bool kept;
    } cases[] = {
        {"held by the entry alone", [](const AstNode&, AstNode&) {}, true},
        {"held elsewhere too", [](const AstNode& name, AstNode& other) { other = name; }, false},
        {"flags set", [](const AstNode& name, AstNode&) { name->flags |= FLAG_FINAL; }, false},
        {"text changed", [](const AstNode& name, AstNode&) { name->text.set_cstr("y"); }, false},
        {"offsets changed", [](const AstNode& name, AstNode&) { name->endOffset = 0; }, false},
        {"given a child", [](const AstNode& name, AstNode& other) {
             other = nyAbstractNode::make(NODE_NAME, 0, 0, 0);
             name->children.push_back(other);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(" xy", {{1, 2}}, {TK_IDENTIFIER});
        // The node a fresh member-name reduction makes, for comparison.
        const std::string fresh = dumpTree(processor->onReduce(&processor->parser, 0, 1, NT_MemberName));
        LexToken* e = processor->parser.entries[0];
        e->node = processor->onReduce(&processor->parser, 0, 1, NT_Name);
        e->matched.set(NT_Name);
        AstNode other;
        c.change(e->node, other);
        // A raw pointer is used because another AstNode would count as one more holder, and the
        // case where the entry alone holds the node could not occur.
        const nyAbstractNode* name = e->node.node;
        const std::string before = dumpTree(e->node);
        AstNode member = processor->onReduce(&processor->parser, 0, 1, NT_MemberName);
        // The node may be reused only if it is unshared and still as the name reduction left it.
        // Either way the result must look like a fresh member name, so the case that sets the text
        // to y must still give xy, and the entry's own node must keep its change.
        EXPECT_EQ(member.node == name, c.kept);
        EXPECT_EQ(dumpTree(member), fresh);
        EXPECT_EQ(dumpTree(e->node), before);
    }
}

TEST_F(DirectEntries, EmptyMatchKeepsTheEntrysNode) {
    load("x", {{0, 1}}, {TK_IDENTIFIER});
    AstNode name = processor->onReduce(&processor->parser, 0, 1, NT_Name);
    processor->parser.entries[0]->node = name;
    // The count is 0, so the reduction covers no entry, yet it must hand back the node already
    // held at its position. Otherwise an optional part that matched nothing would lose the name
    // reduced there before.
    AstNode empty = processor->onReduce(&processor->parser, 0, 0, NT_NativeFunctionList);
    EXPECT_EQ(empty.node, name.node);
}

}  // namespace
