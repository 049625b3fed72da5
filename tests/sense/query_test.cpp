// The line-based queries against the scope model of analysed fixtures:
// member completion's two tiers and the three symbol queries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "astnode.h"
#include "builtinhandles.h"
#include "irobject.h"
#include "project.h"
#include "quarnsense.h"
#include "queries.h"
#include "sense_fixture.h"
#include "scopewalk.h"
#include "sourcetextcache.h"

namespace {

const char* const kShapes =
    "class Base {\n"                          // 0
    "    int baseField;\n"                    // 1
    "    void baseMethod() { }\n"             // 2
    "};\n"                                    // 3
    "class Shape : Base {\n"                  // 4
    "    static const int K = 1;\n"           // 5
    "    int width;\n"                        // 6
    "    Shape() { }\n"                       // 7
    "    Shape self() { return this; }\n"     // 8
    "    int area(int scale) {\n"             // 9
    "        Shape other = nilptr;\n"         // 10
    "        int doubled = scale * 2;\n"      // 11
    "        return doubled;\n"               // 12
    "    }\n"                                 // 13
    "    int perimeter() {\n"                 // 14
    "        int around = width * 4;\n"       // 15
    "        return around;\n"                // 16
    "    }\n"                                 // 17
    "};\n"                                    // 18
    "int helper(int z) { return z; }\n"       // 19
    "int main(String[] args) { return 0; }\n";  // 20

const std::vector<std::string> kBaseMembers = {"baseMethod", "baseField"};
// A Shape's tables as a scope shows them: methods with the constructor,
// static methods, fields, static fields; each table holds the inherited
// entries first.
const std::vector<std::string> kShapeOwn = {"baseMethod", "Shape", "self", "area", "perimeter", "baseField",
                                            "width",      "K"};
// What a Shape offers after a dot: its base's members, then its own.
const std::vector<std::string> kShapeMembers = {"baseMethod", "baseField", "Shape", "self",
                                                "area",       "perimeter", "width", "K"};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The text with one line replaced; offset gets the replaced line's start.
std::string withLine(const std::string& text, size_t index, const std::string& replacement, size_t* offset = nullptr) {
    std::vector<std::string> all = lines(text);
    all.at(index) = replacement;
    std::string out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i == index && offset) *offset = out.size();
        out += all[i] + "\n";
    }
    return out;
}

class QueryTest : public sensetest::ProjectDirectory {
protected:
    // A project of the files (name, text) given, analysed once from disk.
    IntelliSenseProject* analysed(std::vector<std::pair<std::string, std::string>> files) {
        IntelliSenseProject* p = open();
        for (auto& [name, text] : files) addFile(p, write(name, text).c_str());
        EXPECT_EQ(genIntelliSense(p), 1);
        return p;
    }
};

std::vector<std::string> itemNames(IntelliSenseProject* p) {
    std::vector<std::string> out;
    const int n = getKIntelliSenseCount(p);
    for (int i = 0; i < n; ++i) out.push_back(getIntelliSenseItemInfo(p, i, 0));
    return out;
}

std::vector<std::string> slice(const std::vector<std::string>& v, size_t from, size_t n) {
    if (from >= v.size()) return {};
    return std::vector<std::string>(v.begin() + long(from), v.begin() + long(std::min(v.size(), from + n)));
}

// The names of the model's top-level symbols that a result set accepts.
std::vector<std::string> acceptedTopLevel(IntelliSenseProject* p) {
    IntelliSenseResults results;
    for (const ObjectHandle<IRObject>& h : p->model->topLevel) results.add(h);
    std::vector<std::string> out;
    for (const ObjectHandle<IRObject>& h : results.items) out.push_back(h->displayName().c_str());
    return out;
}

const std::vector<std::string>& keywordNames() {
    static const std::vector<std::string> names = {
        "break", "case", "catch", "char", "class", "const", "continue", "default", "do", "double", "else",
        "final", "finally", "cdecl", "for", "if", "import", "interface", "stdcall", "fastcall", "pascal",
        "operator", "new", "package", "include", "using", "require", "synchronized_read", "synchronized_write",
        "return", "static", "super", "switch", "synchronized", "this", "throw", "try", "void", "while",
        "@Declare", "override", "bool", "byte", "char", "int", "long", "short", "String", "_system_", "Thread",
        "nilptr", "Exception", "Vector", "Map", "List", "Iterator", "Timer", "TimerTask", "true", "false",
        "nilptr", "StackOverflowException", "InvalidIteratorException", "OutOfMemoryException",
        "NullPointerException", "IllegalArgumentException", "ClassCastException", "ArrayStoreException",
        "IndexOutOfBoundsException", "DivByZeroException", "Object", "Pattern", "InetAddress", "Unsi",
        "HttpRequest", "AsyncInput", "Math", "Stream", "Base64", "JsonNode", "JsonObject", "JsonArray", "Timer",
        "TimerTask", "KDomNode", "ICrashHandler", "ZipFile", "ZipEntry", "ZipArchive", "Library",
        "__kPackageResource"};
    return names;
}

// ---- the text of a completion request ----------------------------------------------------------

TEST(CompletionText, DotIdentifierAndLine) {
    const struct {
        const char* text;
        int64_t cursor;
        int64_t dot;
        const char* identifier;  // in front of the dot
    } cases[] = {
        {"abc.", 3, 3, "abc"},     // the cursor on the dot
        {"abc.d", 4, 3, "abc"},    // one byte after it, on a typed letter
        {"fn().", 4, 4, "fn"},     // a call: the called name
        {"f(x).", 4, 4, "x"},      // ... or the last name inside its brackets
        {"a[i2] . ", 7, 6, "i2"},  // spaces and brackets are passed over
        {"ab.\ny", 4, 2, "ab"},    // the dot on an earlier line
        {"a.", 1, 1, ""},          // a dot at offset 1: offset 0 never ends a name
        {"ab", 1, -1, ""},         // no dot
    };
    for (const auto& c : cases) {
        EXPECT_EQ(completionDotBefore(c.text, c.cursor), c.dot) << c.text;
        if (c.dot > 0) {
            EXPECT_EQ(std::string(extractIdentifierBefore(c.text, c.dot - 1)), c.identifier) << c.text;
        }
    }
    // Bytes of a multi-byte character end a name.
    EXPECT_EQ(std::string(extractIdentifierBefore("\xc3\xa9t\xc3\xa9.", 4)), "t");
    EXPECT_EQ(std::string(extractIdentifierBefore("ab", 0)), "");

    EXPECT_EQ(completionLine("a\nb\nc", 4), 2);
    EXPECT_EQ(completionLine("\na\nb", 3), 1) << "a line end at offset 0 is not counted";
    EXPECT_EQ(completionLine("a\nb", 1), 1) << "the cursor's own byte counts";
}

// ---- member completion -------------------------------------------------------------------------

TEST_F(QueryTest, IntelliSenseFastTier) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string file = path("main.brs");
    const struct {
        const char* what;
        size_t line;
        std::string replacement;
        size_t cursorInLine;
        int result;
        std::vector<std::string> items;
    } cases[] = {
        {"a local of a class type", 11, "        other.", 13, 1, kShapeMembers},
        {"a typed letter after the dot", 11, "        other.w", 14, 1, kShapeMembers},
        {"a class name", 11, "        Shape.", 13, 1, kShapeMembers},
        {"a top-level class inside a method", 15, "        Base.", 12, 1, kBaseMembers},
        {"a top-level class outside every scope", 20, "Shape.", 5, 1, kShapeMembers},
        // Locals stay in their function: the slow tier runs and, "other"
        // being unknown there, collects nothing.
        {"a local outside its function", 20, "other.", 5, 0, {}},
    };
    for (const auto& c : cases) {
        size_t offset = 0;
        const std::string text = withLine(kShapes, c.line, c.replacement, &offset);
        EXPECT_EQ(IntelliSense(p, file.c_str(), text.c_str(), int64_t(offset + c.cursorInLine)), c.result) << c.what;
        EXPECT_EQ(itemNames(p), c.items) << c.what;
    }
}

TEST_F(QueryTest, IntelliSenseRefusesWhatNamesNoDot) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string file = path("main.brs");
    p->results.add(p->model->topLevel[0]);
    const char* text = "a.b";
    for (int64_t cursor : {int64_t(-1), int64_t(3), int64_t(1000)})
        EXPECT_EQ(IntelliSense(p, file.c_str(), text, cursor), 0) << cursor;
    EXPECT_EQ(IntelliSense(p, file.c_str(), "a.b", 2), 0) << "the dot at offset 1";
    EXPECT_EQ(IntelliSense(p, file.c_str(), "ab", 1), 0) << "no dot";
    EXPECT_EQ(IntelliSense(p, file.c_str(), " . ", 2), 0) << "no name in front of the dot";
    EXPECT_EQ(IntelliSense(nullptr, file.c_str(), "abc.", 3), 0);
    EXPECT_EQ(getKIntelliSenseCount(p), 1) << "none of them touched the result set";
}

TEST_F(QueryTest, IntelliSenseCountsLinesFromOffsetOne) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string file = path("main.brs");
    // Line 0 empty: a dot typed on line 14 counts as line 13, the last of
    // area, where "other" is a local (line 14 would be perimeter's first).
    std::string text = withLine(kShapes, 0, "");
    size_t offset = 0;
    text = withLine(text, 14, "    other.", &offset);
    EXPECT_EQ(IntelliSense(p, file.c_str(), text.c_str(), int64_t(offset + 9)), 1);
    EXPECT_EQ(itemNames(p), kShapeMembers);
}

TEST_F(QueryTest, FastTierNeverParses) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string file = path("main.brs");
    size_t offset = 0;
    const std::string text = withLine(kShapes, 11, "        other.", &offset);
    const uint64_t slots = nodePoolLiveCount();
    std::vector<uint64_t> trees;
    for (const CachedTree& tree : p->registry.cachedTrees) trees.push_back(tree.size());
    ASSERT_EQ(IntelliSense(p, file.c_str(), text.c_str(), int64_t(offset + 13)), 1);
    EXPECT_EQ(nodePoolLiveCount(), slots);
    std::vector<uint64_t> after;
    for (const CachedTree& tree : p->registry.cachedTrees) after.push_back(tree.size());
    EXPECT_EQ(after, trees);
}

TEST_F(QueryTest, IntelliSenseSlowTier) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string file = path("main.brs");
    const int64_t index = p->registry.find(file.c_str());
    ASSERT_GE(index, 0);
    const char* before = p->registry.texts[uint64_t(index)];
    const std::string textBefore = before ? before : "(null)";

    // A call in front of the dot: the fast tier finds the method, which
    // offers nothing; the analysis of the edited text collects the members,
    // and fails on the marker, so the earlier model stays and 0 comes back.
    size_t offset = 0;
    const std::string text = withLine(kShapes, 11, "        other.self().", &offset);
    EXPECT_EQ(IntelliSense(p, file.c_str(), text.c_str(), int64_t(offset + 20)), 0);
    // Per table (static fields, static methods, fields, methods), each in
    // name-index order (length first), the constructor left out.
    EXPECT_EQ(itemNames(p), (std::vector<std::string>{"K", "width", "baseField", "area", "self", "perimeter",
                                                      "baseMethod"}))
        << "the items are counted after a result of 0";

    // The typed letters after the dot are the prefix.
    const std::string typed = withLine(kShapes, 11, "        other.self().pe", &offset);
    EXPECT_EQ(IntelliSense(p, file.c_str(), typed.c_str(), int64_t(offset + 22)), 0);
    EXPECT_EQ(itemNames(p), std::vector<std::string>{"perimeter"});

    // The file's text is what it was, so the next analysis sees no marker.
    const char* after = p->registry.texts[uint64_t(index)];
    EXPECT_EQ(after ? std::string(after) : std::string("(null)"), textBefore);
    EXPECT_EQ(genIntelliSense(p), 1);
    EXPECT_EQ(getKIntelliSenseCount(p), 0);
}

TEST_F(QueryTest, SlowTierOnAnUnregisteredPathCollectsNothing) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    size_t offset = 0;
    const std::string text = withLine(kShapes, 11, "        other.self().", &offset);
    const std::string stranger = path("other.brs");
    EXPECT_EQ(IntelliSense(p, stranger.c_str(), text.c_str(), int64_t(offset + 20)), 1)
        << "the analysis of the unchanged files is adopted";
    EXPECT_EQ(getKIntelliSenseCount(p), 0);
    EXPECT_EQ(p->registry.find(stranger.c_str()), -1);
}

// ---- symbol queries ------------------------------------------------------------------------------

TEST_F(QueryTest, IntelliSenseLOutsideEveryScope) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    ASSERT_EQ(IntelliSenseL(p, path("main.brs").c_str(), 100), 1);
    const std::vector<std::string> names = itemNames(p);
    ASSERT_GE(names.size(), 91u);
    EXPECT_EQ(slice(names, 0, 91), keywordNames());
    EXPECT_EQ(slice(names, 91, names.size()), acceptedTopLevel(p));
    for (int i = 0; i < 91; ++i) {
        EXPECT_STREQ(getIntelliSenseItemInfo(p, i, 1), "18");
        EXPECT_STREQ(getIntelliSenseItemInfo(p, i, 2), "nilptr");
        EXPECT_STREQ(getIntelliSenseItemInfo(p, i, 3), "");
        EXPECT_STREQ(getIntelliSenseItemInfo(p, i, 5), "");
        EXPECT_STREQ(getIntelliSenseItemInfo(p, i, 6), "0");
        EXPECT_STREQ(getIntelliSenseItemInfo(p, i, 7), "0");
    }
    // "String" is a keyword item and a top-level class.
    EXPECT_EQ(std::count(names.begin(), names.end(), "String"), 2);

    // The keyword items belong to no analysis: tearing the model down
    // leaves their type.
    test(p);
    EXPECT_STREQ(getIntelliSenseItemInfo(p, 3, 2), "nilptr");
}

TEST_F(QueryTest, KeywordItemsBeforeAnyAnalysisAreTypedNilptr) {
    IntelliSenseProject* p = open();
    ObjectHandle<IRObject> saved = std::move(builtinNilptrObject);
    builtinNilptrObject.release();
    EXPECT_EQ(IntelliSenseL(p, "x.brs", 0), 1);
    builtinNilptrObject = std::move(saved);
    ASSERT_EQ(getKIntelliSenseCount(p), 91);
    EXPECT_STREQ(getIntelliSenseItemInfo(p, 90, 0), "__kPackageResource");
    EXPECT_STREQ(getIntelliSenseItemInfo(p, 90, 2), "nilptr");
}

// The scope items IntelliSenseL lists in front of the keyword items.
std::vector<std::string> visibleScopeItems(IntelliSenseProject* p, const std::string& file, int line) {
    EXPECT_EQ(IntelliSenseL(p, file.c_str(), line), 1);
    const std::vector<std::string> names = itemNames(p);
    for (size_t at = 0; at + 91 <= names.size(); ++at)
        if (slice(names, at, 91) == keywordNames()) return slice(names, 0, at);
    ADD_FAILURE() << "no keyword items at line " << line;
    return names;
}

TEST_F(QueryTest, IntelliSenseLByLine) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string file = path("main.brs");
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        int line;
        std::vector<std::string> items;
    } cases[] = {
        {0, kBaseMembers},  // a filed class on its first line
        {4, {}},            // the pending class on its own first line
        {5, kShapeOwn},
        // A filed method on its first line; the method itself came with its class.
        {9, with(kShapeOwn, {"scale", "other", "doubled"})},
        {12, with(kShapeOwn, {"scale", "other", "doubled"})},
        {14, kShapeOwn},  // the pending method on its own first line
        {15, with(kShapeOwn, {"around"})},
        {19, {"z", "helper"}},  // a function after the class's end is of no class
        {100, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(visibleScopeItems(p, file, c.line), c.items) << "line " << c.line;
}

TEST_F(QueryTest, KISQueryObjectByName) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string file = path("main.brs");
    const struct {
        int line;
        const char* name;
        std::vector<std::string> items;
        const char* kind;  // of the first item
    } cases[] = {
        {11, "doubled", {"doubled"}, "18"},
        {11, "width", {"width"}, "18"},
        {11, "baseField", {"baseField"}, "18"},
        {100, "doubled", {}, nullptr},
        // A top-level class: its constructor, not the class.
        {100, "Shape", {"Shape"}, "23"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KISQueryObject(p, file.c_str(), c.line, c.name), 1);
        EXPECT_EQ(itemNames(p), c.items) << c.name << " at " << c.line;
        if (c.kind) {
            EXPECT_STREQ(getIntelliSenseItemInfo(p, 0, 1), c.kind) << c.name;
        }
    }
    const uint32_t stamp = p->results.passStamp;
    EXPECT_EQ(KISQueryObject(p, file.c_str(), 10, ""), 0);
    EXPECT_EQ(KISQueryObject(p, file.c_str(), 10, nullptr), 0);
    EXPECT_EQ(KISQueryObject(nullptr, file.c_str(), 10, "x"), 0);
    EXPECT_EQ(p->results.passStamp, stamp);
    EXPECT_EQ(getKIntelliSenseCount(p), 1) << "nothing changed";
}

TEST_F(QueryTest, KISQueryObjectMByLine) {
    const char* interfaces =
        "interface Run {\n"   // 0
        "    void run();\n"   // 1
        "    void stop();\n"  // 2
        "};\n"                // 3
        "int go(int v) { return v; }\n";
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}, {"run.brs", interfaces}});
    const struct {
        const char* file;
        int line;
        std::vector<std::string> items;
    } cases[] = {
        {"main.brs", 11, kShapeMembers},
        {"main.brs", 4, kShapeMembers},  // the first line of the file's last class
        {"main.brs", 2, kBaseMembers},
        {"main.brs", 19, {}},
        {"run.brs", 1, {}},  // an interface that is not final offers nothing
        {"missing.brs", 11, {}},
    };
    const FileScopeModel* run = p->model->findPath(nystl::nystring(path("run.brs").c_str()));
    ASSERT_TRUE(run && run->pendingClass);
    ASSERT_TRUE(run->pendingClass->owner->isInterface());
    for (const auto& c : cases) {
        EXPECT_EQ(KISQueryObjectM(p, path(c.file).c_str(), c.line), 1);
        EXPECT_EQ(itemNames(p), c.items) << c.file << ":" << c.line;
    }
}

// ---- the scope model's rules ---------------------------------------------------------------------

TEST_F(QueryTest, ClassesOnOneLine) {
    const char* text =
        "class A { int a; }; class B { int b; };\n"  // 0
        "\n"                                         // 1
        "class C {\n"                                // 2
        "    int c;\n"                               // 3
        "};\n";
    IntelliSenseProject* p = analysed({{"main.brs", text}});
    const struct {
        int line;
        std::vector<std::string> items;
    } cases[] = {
        {0, {"b"}},  // the later of two on one line replaces the earlier
        {1, {"b"}},  // a class ending on line 0 counts as unrecorded: the next class closes it
        {2, {}},
        {3, {"c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(visibleScopeItems(p, path("main.brs"), c.line), c.items) << c.line;
}

TEST_F(QueryTest, PathsMatchByteForByte) {
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}});
    const std::string doubled = dir + "//main.brs";
    EXPECT_TRUE(visibleScopeItems(p, doubled, 11).empty());
    EXPECT_EQ(KISQueryObject(p, doubled.c_str(), 11, "doubled"), 1);
    EXPECT_EQ(getKIntelliSenseCount(p), 0);
    EXPECT_EQ(KISQueryObjectM(p, doubled.c_str(), 11), 1);
    EXPECT_EQ(getKIntelliSenseCount(p), 0);
}

TEST_F(QueryTest, UpdateSourceMovesAModelOntoAnotherPath) {
    const char* other =
        "class Other {\n"
        "    int o;\n"
        "    int get() {\n"
        "        int local = 1;\n"
        "        return local;\n"
        "    }\n"
        "};\n";
    IntelliSenseProject* p = analysed({{"main.brs", kShapes}, {"other.brs", other}});
    const std::string mainPath = path("main.brs"), otherPath = path("other.brs");
    EXPECT_EQ(visibleScopeItems(p, otherPath, 1), (std::vector<std::string>{"get", "o"}));
    ASSERT_EQ(updateSource(p, mainPath.c_str(), otherPath.c_str()), 1);
    EXPECT_TRUE(visibleScopeItems(p, mainPath, 11).empty());
    std::vector<std::string> expected = kShapeOwn;
    expected.push_back("around");
    EXPECT_EQ(visibleScopeItems(p, otherPath, 15), expected);
    ASSERT_EQ(updateSource(p, otherPath.c_str(), nullptr), 1);
    EXPECT_TRUE(visibleScopeItems(p, otherPath, 15).empty());
}

// Hand-made scopes for the walk's holding rules and innermostClassAt.
class ScopeRules : public ::testing::Test {
protected:
    SourceTextCache cache;
    FileScopeModel* file = nullptr;

    void SetUp() override {
        cache.addFile(nystl::nystring("f"));
        file = cache.findPath(nystl::nystring("f"));
    }
    ClassScope* fileClass(int first, int last) {
        auto* s = new ClassScope();
        s->firstLine = first;
        s->lastLine = last;
        file->classScopes.insert(nystl::nymapitem<int32_t, ClassScope*>{first, s});
        return s;
    }
    ClassScope* pendingClass(int first, int last) {
        auto* s = new ClassScope();
        s->firstLine = first;
        s->lastLine = last;
        file->pendingClass = s;
        return s;
    }
    std::vector<const void*> walked(int line) {
        std::vector<const void*> out;
        walkScopesAt(&cache, "f", line, [&](const ClassScope* s) { out.push_back(s); },
                     [&](const FunctionScope* s) { out.push_back(s); });
        return out;
    }
};

TEST_F(ScopeRules, HoldingRules) {
    const struct {
        int first, last, line;
        bool filed, pending;
    } cases[] = {
        {2, 5, 2, true, false}, {2, 5, 5, true, true}, {2, 5, 6, false, false}, {2, 5, 1, false, false},
        {2, 0, 9, false, true},  // an unrecorded end: pending to the end of the file
        {0, 0, 0, true, false},  // ... a filed one holds line 0 only when it starts there
        {2, 0, 2, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(treeScopeHolds(c.first, c.last, c.line), c.filed) << c.first << "-" << c.last << " @" << c.line;
        EXPECT_EQ(pendingScopeHolds(c.first, c.last, c.line), c.pending) << c.first << "-" << c.last << " @" << c.line;
    }
}

TEST_F(ScopeRules, WalkOrder) {
    ClassScope* outer = fileClass(0, 20);
    ClassScope* inner = fileClass(3, 8);
    auto* method = new FunctionScope();
    method->firstLine = 4;
    method->lastLine = 6;
    inner->methodScopes.insert(nystl::nymapitem<int32_t, FunctionScope*>{4, method});
    auto* pendingMethod = new FunctionScope();
    pendingMethod->firstLine = 4;
    inner->pendingMethod = pendingMethod;
    ClassScope* pending = pendingClass(2, 0);
    auto* function = new FunctionScope();
    function->firstLine = 5;
    function->lastLine = 5;
    file->functionScopes.insert(nystl::nymapitem<int32_t, FunctionScope*>{5, function});

    EXPECT_EQ(walked(5), (std::vector<const void*>{outer, inner, method, pendingMethod, pending, function}));
    EXPECT_EQ(walked(2), (std::vector<const void*>{outer}));
    int calls = 0;
    walkScopesAt(&cache, "f/", 5, [&](const ClassScope*) { ++calls; }, [&](const FunctionScope*) { ++calls; });
    walkScopesAt(nullptr, "f", 5, [&](const ClassScope*) { ++calls; }, [&](const FunctionScope*) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST_F(ScopeRules, InnermostClass) {
    EXPECT_EQ(file->innermostClassAt(3), nullptr);
    ClassScope* outer = fileClass(0, 20);
    ClassScope* inner = fileClass(3, 8);
    ClassScope* sameEnd = fileClass(5, 8);
    EXPECT_EQ(file->innermostClassAt(4), inner);
    EXPECT_EQ(file->innermostClassAt(6), inner) << "an equal last line keeps the earlier";
    EXPECT_EQ(file->innermostClassAt(12), outer);
    (void)sameEnd;
    ClassScope* pending = pendingClass(10, 14);
    EXPECT_EQ(file->innermostClassAt(12), pending) << "inside the best, ending before it";
    EXPECT_EQ(file->innermostClassAt(10), pending) << "not checked against the line";
    EXPECT_EQ(file->innermostClassAt(6), inner) << "the pending class does not lie inside inner";
    pending->lastLine = 30;
    EXPECT_EQ(file->innermostClassAt(12), outer) << "ending after the best";
    pending->lastLine = 0;
    EXPECT_EQ(file->innermostClassAt(12), pending) << "an unrecorded end counts as smaller";
    EXPECT_EQ(file->innermostClassAt(25), pending) << "no filed class holds the line";
}

}  // namespace
