#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front_fixture.h"
#include "sourceprocessor.h"

namespace {

using fronttest::consoleText;
using fronttest::errorRecord;
using fronttest::FrontTest;
using fronttest::kSyntaxError;

// A temporary directory with files, removed afterwards.
class LoaderTest : public FrontTest {
protected:
    std::string dir;

    void SetUp() override {
        FrontTest::SetUp();
        char tmpl[] = "/tmp/quarn-front-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        FrontTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    AstNode parse(const std::string& path) { return processor->parseFile(registry.get(), path.c_str()); }

    // A chain of files, each including the next; the last includes nothing.
    // Every level's tree is copied into the cache of each file above it, so
    // the files hold one small statement each.
    void writeChain(int files) {
        for (int i = 0; i < files; ++i) {
            std::string text = "v" + std::to_string(i) + ";\n";
            if (i + 1 < files) text += "include(\"f" + std::to_string(i + 1) + ".brs\")\n";
            write("f" + std::to_string(i) + ".brs", text);
        }
    }

    const char* textOf(const std::string& path) {
        int64_t i = registry->find(path.c_str());
        return i >= 0 ? registry->texts[uint64_t(i)] : nullptr;
    }
};

// File roots below a node whose path ends in name.
int countRoots(const nyAbstractNode* n, const std::string& name) {
    if (!n) return 0;
    int found = 0;
    if (n->type == NODE_FILE) {
        std::string t(n->text.c_str(), n->text.length);
        if (t.size() >= name.size() && t.compare(t.size() - name.size(), name.size(), name) == 0) ++found;
    }
    for (const AstNode& c : n->children) found += countRoots(c.node, name);
    for (const AstNode& c : n->extra) found += countRoots(c.node, name);
    return found;
}

TEST_F(LoaderTest, IncludeCopiesEachTimeRequireLoadsOnce) {
    write("lib.brs", "int libValue = 1;\n");
    write("req.brs", "int reqValue = 2;\n");
    const std::string main = write("main.brs",
                                   "include(\"lib.brs\")\ninclude(\"lib.brs\")\n"
                                   "require(\"req.brs\")\nrequire(\"req.brs\", \"main.brs\")\nx = 1;\n");
    AstNode root = parse(main);
    ASSERT_TRUE(root) << log.text;
    EXPECT_EQ(countRoots(root.node, "/lib.brs"), 2);
    EXPECT_EQ(countRoots(root.node, "/req.brs"), 1);
    EXPECT_EQ(countRoots(root.node, "/main.brs"), 1);  // already parsed: required again adds nothing
    EXPECT_EQ(registry->size(), 3);
    // The two includes are independent copies.
    const AstNode& tree = root->extra[0];
    ASSERT_EQ(tree->type, uint32_t(NODE_FILE));
    ASSERT_GE(tree->extra.size(), 2u);
    EXPECT_NE(tree.node, tree->extra[1].node);
    EXPECT_EQ(tree->extra[1]->type, uint32_t(NODE_FILE));
    EXPECT_EQ(dumpTree(tree->extra[0]), dumpTree(tree->extra[1]->extra[0]));
    EXPECT_EQ(log.text, "");
}

TEST_F(LoaderTest, SecondParseOfAFileUsesItsCachedTree) {
    const std::string path = write("a.brs", "class A { int f(int a, int b) { for (;;) { a = -b; } } };\nx = 1;\n");
    AstNode first = parse(path);
    ASSERT_TRUE(first);
    const std::string parsed = dumpTree(first);
    // What the caller does with its tree never reaches the cache.
    first->extra[0]->flags |= FLAG_DECLARED;
    first->extra[0]->text.set_cstr("changed");
    first->extra[0]->children.push_back(first->extra[0]->extra[0]);
    first->extra[0]->extra.push_back(AstNode());
    std::filesystem::remove(path);  // the second parse must not need the file
    AstNode second = parse(path);
    ASSERT_TRUE(second);
    EXPECT_NE(first.node, second.node);
    EXPECT_NE(first->extra[0].node, second->extra[0].node);
    EXPECT_EQ(parsed, dumpTree(second));  // every field, empty entries included
}

// Every field a deep copy takes over, of every node, with the shape.
void expectSameTree(const nyAbstractNode* a, const nyAbstractNode* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->flags, b->flags);
    EXPECT_EQ(a->libraryIndex(), b->libraryIndex());
    EXPECT_EQ(a->line, b->line);
    EXPECT_EQ(a->column, b->column);
    EXPECT_EQ(a->fileIndex, b->fileIndex);
    EXPECT_EQ(a->startOffset, b->startOffset);
    EXPECT_EQ(a->endOffset, b->endOffset);
    EXPECT_EQ(std::string(a->text.c_str(), a->text.length), std::string(b->text.c_str(), b->text.length));
    ASSERT_EQ(a->children.size(), b->children.size());
    ASSERT_EQ(a->extra.size(), b->extra.size());
    for (uint64_t i = 0; i < a->children.size(); ++i) expectSameTree(a->children[i].node, b->children[i].node);
    for (uint64_t i = 0; i < a->extra.size(); ++i) expectSameTree(a->extra[i].node, b->extra[i].node);
}

TEST_F(LoaderTest, FrozenTreeThawsAsADeepCopyAtTheExtremesOfEveryField) {
    // Numbers that take the most bytes, differences that go down as well as
    // up, a text with a NUL inside and a long one, empty entries in both lists.
    AstNode root = nyAbstractNode::make(NODE_CLASS, -1, UINT32_MAX, UINT32_MAX);
    root->flags = 0xFFFFFFFFu;
    root->setLibraryIndex(UINT32_MAX);
    root->startOffset = UINT32_MAX;
    root->endOffset = 0;
    root->text.assign_bytes("a\0b", 3);
    AstNode low = nyAbstractNode::make(NODE_NAME, INT32_MAX, 0, 0);
    low->startOffset = 0;
    low->endOffset = UINT32_MAX;
    low->text.set_cstr(std::string(300, 'x').c_str());
    AstNode mid = nyAbstractNode::make(NODE_INTEGER, INT32_MIN, 70000, 3);
    mid->startOffset = 200;
    mid->endOffset = 100;
    mid->extra.push_back(AstNode());
    root->children.push_back(AstNode());
    root->children.push_back(low);
    root->extra.push_back(mid);
    root->extra.push_back(AstNode());
    CachedTree frozen;
    frozen.freeze(root.node);
    ASSERT_TRUE(frozen);
    AstNode thawed;
    frozen.thaw(thawed);
    ASSERT_TRUE(thawed);
    EXPECT_NE(thawed.node, root.node);
    expectSameTree(root.node, thawed.node);
    frozen.reset();
    EXPECT_FALSE(frozen);
    frozen.thaw(thawed);
    EXPECT_FALSE(thawed);
}

TEST_F(LoaderTest, FrozenTreeOfManyKilobytesThawsWhole) {
    // An encoding many times larger than the block it starts in, written in
    // one walk: every entry must survive the growing of that block.
    AstNode root = nyAbstractNode::make(NODE_FILE, 0, 0, 0);
    AstNode parent = root;
    for (int i = 0; i < 3000; ++i) {
        AstNode n = nyAbstractNode::make(NODE_EXPRESSION, i % 5, uint32_t(i), uint32_t(i % 7));
        n->text.set_cstr(std::string(size_t(100 + i % 50), char('a' + i % 26)).c_str());
        n->startOffset = uint32_t(i * 13);
        n->endOffset = uint32_t(i * 13 + i % 40);
        if (i % 3 == 0)
            parent->extra.push_back(n);
        else
            parent->children.push_back(n);
        if (i % 4 == 0) parent->children.push_back(AstNode());
        if (i % 10 == 0) parent = n;  // a few hundred levels deep
    }
    CachedTree frozen;
    frozen.freeze(root.node);
    EXPECT_GT(frozen.size(), uint64_t(256) << 10);
    AstNode thawed;
    frozen.thaw(thawed);
    expectSameTree(root.node, thawed.node);
}

TEST_F(LoaderTest, FrozenTreeMovesWithItsBytes) {
    // The registry's list of frozen trees moves them as it grows.
    AstNode root = nyAbstractNode::make(NODE_FILE, 0, 1, 2);
    root->text.set_cstr("f.brs");
    root->extra.push_back(nyAbstractNode::make(NODE_NAME, 0, 3, 4));
    std::vector<CachedTree> trees(1);
    trees[0].freeze(root.node);
    const uint64_t size = trees[0].size();
    for (int i = 0; i < 20; ++i) trees.emplace_back();
    CachedTree moved(std::move(trees[0]));
    EXPECT_FALSE(trees[0]);
    EXPECT_EQ(trees[0].size(), 0u);
    trees[1] = std::move(moved);
    EXPECT_FALSE(moved);
    ASSERT_EQ(trees[1].size(), size);
    AstNode thawed;
    trees[1].thaw(thawed);
    expectSameTree(root.node, thawed.node);
}

TEST_F(LoaderTest, SourceTextIsCleanedBeforeParsing) {
    struct Case {
        std::string bytes;
        std::string text;
        int parses;  // -1: up to the lexer
    } cases[] = {
        {"\xEF\xBB\xBFx = 1;", "x = 1;", true},               // byte-order mark removed
        {"\xEF\xBB\xBF", "", true},                           // only the mark: an empty text
        {"x = 1;\n", "x = 1;\n", true},
        {std::string("x = 1;\0y = ;", 12), "x = 1;", true},  // cut at the first NUL
        {"\x80x = 1;", "\x80x = 1;", -1},                     // not UTF-8: used as read
        {"\xEF\xBB", "\xEF\xBB", -1},                         // too short to be checked
        {"", "", -1},                                         // an empty file
        {std::string("\xEF\xBB\xBFx = 1;\0y", 11), "x = 1;", true},  // mark removed, then cut
        {std::string("\xEF\xBB\xBF\0x = 1;", 10), "", true},        // nothing before the NUL
        {std::string("\0\xEF\xBB\xBFx", 5), "", true},               // a mark after the cut is kept out
        {"\xEF\xBB\xBF\x80x", "\x80x", -1},  // after a mark the bytes are taken as they are
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string path = write("t" + std::to_string(n++) + ".brs", c.bytes);
        AstNode root = parse(path);
        if (c.parses >= 0) {
            EXPECT_EQ(bool(root), c.parses == 1) << log.text;
        }
        ASSERT_NE(textOf(path), nullptr);
        EXPECT_EQ(std::string(textOf(path)), c.text);
    }
}

TEST_F(LoaderTest, Utf8Check) {
    struct Case {
        const char* bytes;
        bool utf8;
    } cases[] = {
        {"ab", false},                         // two bytes or fewer
        {"\xEF\xBB\xBF", true},                // a byte-order mark
        {"abcd", true},
        {"\x80" "abc", false},                  // continuation byte first
        {"\xC3\xA9" "abc", true},               // two-byte sequence
        {"\xC3(" "abc", false},
        {"\xE4\xB8\xAD" "abcd", true},          // three-byte sequence
        {"\xE4(\xAD" "abcd", false},
        {"\xF0\x9F\x98\x80" "abcd", false},      // four-byte sequences are refused
        {"abc\x80", true},                      // the last three bytes are not examined
        // Long ASCII runs before the byte that decides.
        {"abcdefghijklmnop\x80" "abcd", false},
        {"abcdefghijklmnop\xC3\xA9" "abcd", true},
        {"abcdefghijklmnop\xC3(" "abcd", false},
        {"abcdefghijklmnopabc\x80", true},
        {"abcdefgh\x80" "ab", true},            // past the last position examined
        {"abcdefgh\x80" "abc", false},
        {"abcdefghijkl\xE4\xB8", true},         // a sequence cut by the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(checkUtf8(reinterpret_cast<const unsigned char*>(c.bytes), std::strlen(c.bytes)), c.utf8);
    }
}

TEST_F(LoaderTest, MissingFileIsReportedWithTheSearchRoots) {
    addSearchRoot(dir.c_str());
    nystl::nyvector<nystl::nystring> paths;
    paths.push_back(nystl::nystring("nope.brs"));
    paths.push_back(nystl::nystring(write("later.brs", "x = 1;").c_str()));
    EXPECT_EQ(processor->parseSources(registry.get(), paths), 102);
    EXPECT_EQ(consoleText(), "找不到文件:nope.brs\n在以下路径中查找:\n" + dir + "\n\n");
    EXPECT_EQ(log.text, errorRecord("", 1, 1, kSyntaxError));  // unregistered: no file name
    EXPECT_FALSE(registry->programRoot);
    EXPECT_EQ(registry->size(), 0);  // nothing registered, later files not parsed
}

TEST_F(LoaderTest, ParseSourcesJoinsFileRootsAndSkipsEmptyPaths) {
    nystl::nyvector<nystl::nystring> paths;
    paths.push_back(nystl::nystring(""));
    paths.push_back(nystl::nystring(write("a.brs", "a = 1;").c_str()));
    paths.push_back(nystl::nystring(write("b.brs", "b = 2;").c_str()));
    paths.push_back(nystl::nystring(write("c.brs", "c = ;").c_str()));
    paths.push_back(nystl::nystring(write("d.brs", "d = 4;").c_str()));
    EXPECT_EQ(processor->parseSources(registry.get(), paths), 102);
    const AstNode& program = registry->programRoot;
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->text.equals_cstr(paths[1].c_str()));
    ASSERT_EQ(program->extra.size(), 2u);  // a's own tree, then b's root
    EXPECT_EQ(program->extra[1]->type, uint32_t(NODE_FILE));
    EXPECT_TRUE(program->extra[1]->text.equals_cstr(paths[2].c_str()));
    EXPECT_EQ(registry->size(), 3);  // d was not reached
}

TEST_F(LoaderTest, DirectoryIsNeverASourceFile) {
    std::filesystem::create_directories(dir + "/first/x.brs");
    write("second/x.brs", "x = 1;");
    addSearchRoot((dir + "/first").c_str());
    addSearchRoot((dir + "/second").c_str());
    // Found under the second root although the first has a directory of that name.
    AstNode root = parse("x.brs");
    ASSERT_TRUE(root) << consoleText();
    EXPECT_STREQ(textOf("x.brs"), "x = 1;");
    // A directory named directly is not found.
    AstNode none = parse(dir + "/first/x.brs");
    EXPECT_FALSE(none);
    EXPECT_NE(consoleText().find("找不到文件:" + dir + "/first/x.brs\n"), std::string::npos);
}

// A FIFO without a writer would block the read for ever, and a device may
// never end: only regular files are sources, refused at once otherwise.
TEST_F(LoaderTest, OnlyRegularFilesAreSources) {
    const std::string fifo = dir + "/pipe.brs";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir + "/sub.brs");
    for (const std::string& path : {fifo, std::string("/dev/null"), dir + "/sub.brs"}) {
        SCOPED_TRACE(path);
        registry = std::make_unique<SourceRegistry>();
        log.text.clear();
        consoleText().clear();
        // Named directly: the message of a file that cannot be found.
        EXPECT_FALSE(parse(path));
        EXPECT_EQ(consoleText().rfind("找不到文件:" + path + "\n", 0), 0u) << consoleText();
        // Included: the include statement fails with the search roots.
        log.text.clear();
        consoleText().clear();
        const std::string main = write("main.brs", "include(\"" + path + "\")\n");
        EXPECT_FALSE(parse(main));
        EXPECT_EQ(log.text.rfind(errorRecord(main.c_str(), 1, 9, kSyntaxError), 0), 0u) << log.text;
        EXPECT_NE(consoleText().find("在以下路径中查找:\n"), std::string::npos);
        EXPECT_EQ(registry->find(path.c_str()), -1);
    }
}

TEST_F(LoaderTest, ResolveSourcePathTriesRootsInOrder) {
    const std::string a = dir + "/a/", b = dir + "/b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    addSearchRoot(a.c_str());
    addSearchRoot(b.c_str());
    EXPECT_STREQ(resolveSourcePath("x.brs").c_str(), "x.brs");  // nowhere: unchanged
    write("b/x.brs", "");
    EXPECT_EQ(std::string(resolveSourcePath("x.brs").c_str()), b + "/x.brs");
    EXPECT_EQ(std::string(resolveSourcePath("/x.brs").c_str()), b + "/x.brs");
    EXPECT_EQ(std::string(resolveSourcePath("./sub/../x.brs").c_str()), b + "/x.brs");
    write("a/x.brs", "");
    EXPECT_EQ(std::string(resolveSourcePath("x.brs").c_str()), a + "x.brs");
    EXPECT_EQ(std::string(resolveSourcePath("/x.brs").c_str()), a + "x.brs");
}

TEST_F(LoaderTest, SearchRootsIgnoreAsciiCaseOnly) {
    addSearchRoot("/home/src");
    addSearchRoot("/Home/Src");
    addSearchRoot("/home/src/");
    addSearchRoot("");
    addSearchRoot("");
    addSearchRoot("/home/sr\xC3\xA9");
    addSearchRoot("/home/sr\xC3\x89");  // non-ASCII bytes must be equal
    ASSERT_EQ(searchRootList.size(), 5u);
    EXPECT_STREQ(searchRootList[0].c_str(), "/home/src");
    EXPECT_STREQ(searchRootList[1].c_str(), "/home/src/");
    EXPECT_STREQ(searchRootList[2].c_str(), "");
}

TEST_F(LoaderTest, ReadingAFileAddsItsDirectoryAsRoot) {
    const std::string path = write("sub/a.brs", "x = 1;");
    ASSERT_TRUE(parse(path));
    ASSERT_EQ(searchRootList.size(), 1u);
    EXPECT_EQ(std::string(searchRootList[0].c_str()), dir + "/sub");
}

TEST_F(LoaderTest, IncludeCyclesAreCaught) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
    } cases[] = {
        {"self", {{"self.brs", "include(\"self.brs\")\n"}}},
        {"through another file",
         {{"p.brs", "x = 1;\ninclude(\"q.brs\")\n"}, {"q.brs", "include(\"p.brs\")\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry = std::make_unique<SourceRegistry>();
        log.text.clear();
        std::string top;
        for (auto [name, text] : c.files) {
            std::string p = write(name, text);
            if (top.empty()) top = p;
        }
        AstNode root = parse(top);
        EXPECT_FALSE(root);
        EXPECT_NE(log.text.find(kSyntaxError), std::string::npos);
        EXPECT_NE(consoleText().find("在以下路径中查找:\n"), std::string::npos);
        EXPECT_EQ(loadedFileSet.size(), 0u);
    }
}

TEST_F(LoaderTest, FailedIncludeFailsTheIncludingFile) {
    struct Case {
        const char* name;
        const char* included;  // null: the included file does not exist
    } cases[] = {{"missing", nullptr}, {"broken", "y = ;\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry = std::make_unique<SourceRegistry>();
        log.text.clear();
        fronttest::consoleText().clear();
        const std::string dirName = std::string(c.name) + "/";
        const std::string main = write(dirName + "main.brs", "x = 1;\ninclude(\"lib.brs\")\nz = 2;\n");
        if (c.included) write(dirName + "lib.brs", c.included);
        EXPECT_FALSE(parse(main));
        // The first record is the cause: the statement's file list, or the
        // included file's own error.
        const std::string first = c.included ? dir + "/" + dirName + "lib.brs(行:1, 字:"
                                             : errorRecord(main.c_str(), 2, 9, kSyntaxError);
        EXPECT_EQ(log.text.compare(0, first.size(), first), 0) << log.text;
        if (!c.included) {
            EXPECT_NE(consoleText().find("在以下路径中查找:\n"), std::string::npos);
        }
        // The including file fails in turn, and loading reports it last.
        const std::string last = std::string(kSyntaxError) + "\n";
        EXPECT_NE(log.text.rfind(main + "(行:"), std::string::npos) << log.text;
        EXPECT_EQ(log.text.compare(log.text.size() - last.size(), last.size(), last), 0);
        EXPECT_FALSE(registry->cachedTrees[uint64_t(registry->find(main.c_str()))]);
    }
}

TEST_F(LoaderTest, LoadSourceRegistersWithoutParsing) {
    const std::string path = write("a.brs", "\xEF\xBB\xBFx = ;");
    int64_t index = 7;
    uint64_t length = 0;
    const char* text = processor->loadSource(registry.get(), path.c_str(), index, length);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "x = ;");  // cleaned, and not parsed: no error
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(registry->cachedTrees[0]);
    EXPECT_EQ(log.text, "");
    std::filesystem::remove(path);  // a loaded text is not read again
    EXPECT_EQ(processor->loadSource(registry.get(), path.c_str(), index, length), text);
    EXPECT_EQ(processor->loadSource(registry.get(), (dir + "/none.brs").c_str(), index, length), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(registry->size(), 1);
}

TEST_F(LoaderTest, ParseFileIntoAHandleReturns102OnFailure) {
    AstNode out;
    EXPECT_EQ(processor->parseFile(registry.get(), write("good.brs", "x;").c_str(), out), 0);
    EXPECT_TRUE(out);
    EXPECT_EQ(processor->parseFile(registry.get(), write("bad.brs", "x = ;").c_str(), out), 102);
    EXPECT_FALSE(out);
    EXPECT_EQ(processor->parseFile(registry.get(), (dir + "/none.brs").c_str(), out), 102);
}

TEST_F(LoaderTest, SelfIncludeIsReportedAtTheStatementsFileList) {
    const std::string self = write("self.brs", "x = 1;\n  include(\"self.brs\")\n");
    EXPECT_FALSE(parse(self));
    // The nested parse of self.brs meets itself in the include chain: its
    // statement's file list is at line 2, column 11.
    const std::string first = errorRecord(self.c_str(), 2, 11, kSyntaxError);
    EXPECT_EQ(log.text.compare(0, first.size(), first), 0) << log.text;
}

TEST_F(LoaderTest, IncludesNestDownToTheDepthLimit) {
    // f0 is the top-level file; f1023 is included at depth 1023.
    writeChain(int(kMaxIncludeDepth) + 1);
    AstNode root = parse(dir + "/f0.brs");
    ASSERT_TRUE(root) << log.text.substr(0, 400);
    EXPECT_EQ(countRoots(root.node, "/f1023.brs"), 1);
    EXPECT_EQ(registry->size(), int64_t(kMaxIncludeDepth) + 1);
}

TEST_F(LoaderTest, IncludeBeyondTheDepthLimitFails) {
    writeChain(int(kMaxIncludeDepth) + 2);
    AstNode root = parse(dir + "/f0.brs");
    EXPECT_FALSE(root);
    // The statement in f1023 fails first, at its file list.
    const std::string deepest = errorRecord((dir + "/f1023.brs").c_str(), 2, 9, kSyntaxError);
    EXPECT_EQ(log.text.compare(0, deepest.size(), deepest), 0) << log.text.substr(0, 400);
    EXPECT_EQ(loadedFileSet.size(), 0u);
    EXPECT_EQ(registry->size(), int64_t(kMaxIncludeDepth) + 1);  // f1024 was never read
}

}  // namespace

namespace {

// A registry of three files with texts, the middle one parsed and cached.
struct RenameCase {
    const char* name;
    const char* oldPath;
    const char* newPath;  // null: removal
    std::vector<std::string> paths;  // afterwards, in index order
    std::vector<std::string> texts;  // the same files' texts
};

}  // namespace

TEST(SourceRegistryRename, RenamesAndRemovals) {
    const RenameCase cases[] = {
        {"rename keeps index and text", "b.brs", "d.brs", {"a.brs", "d.brs", "c.brs"}, {"A", "B", "C"}},
        {"rename onto a registered path drops that file", "b.brs", "c.brs", {"a.brs", "c.brs"}, {"A", "B"}},
        {"rename onto an earlier path", "c.brs", "a.brs", {"b.brs", "a.brs"}, {"B", "C"}},
        {"removal moves the later files down", "a.brs", nullptr, {"b.brs", "c.brs"}, {"B", "C"}},
        {"unknown path changes nothing", "x.brs", "y.brs", {"a.brs", "b.brs", "c.brs"}, {"A", "B", "C"}},
        {"paths match byte for byte", "./b.brs", nullptr, {"a.brs", "b.brs", "c.brs"}, {"A", "B", "C"}},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        SourceRegistry registry;
        for (const char* p : {"a.brs", "b.brs", "c.brs"}) {
            char* text = new char[2]{char(std::toupper(p[0])), 0};
            registry.add(p, text);
        }
        registry.renameFile(nystl::nystring(c.oldPath), c.newPath);
        ASSERT_EQ(registry.size(), int64_t(c.paths.size()));
        ASSERT_EQ(registry.cachedTrees.size(), c.paths.size());
        for (size_t i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(registry.name(int64_t(i)), c.paths[i]);
            EXPECT_EQ(registry.find(c.paths[i].c_str()), int64_t(i)) << c.paths[i];
            ASSERT_NE(registry.texts[i], nullptr);
            EXPECT_STREQ(registry.texts[i], c.texts[i].c_str());
            EXPECT_EQ(registry.textLength(int64_t(i)), 1u);
        }
        if (std::find(c.paths.begin(), c.paths.end(), c.oldPath) == c.paths.end()) {
            EXPECT_EQ(registry.find(c.oldPath), -1);
        }
        EXPECT_EQ(registry.pathIndex.size(), c.paths.size());
    }
}

TEST_F(LoaderTest, RenamedFileKeepsItsCachedTree) {
    const std::string a = write("a.brs", "int x = 1;\n");
    const std::string b = write("b.brs", "int y = 2;\n");
    ASSERT_TRUE(parse(a));
    ASSERT_TRUE(parse(b));
    ASSERT_TRUE(registry->cachedTrees[1]);
    registry->renameFile(nystl::nystring(a.c_str()), nullptr);
    ASSERT_EQ(registry->size(), 1);
    EXPECT_EQ(registry->find(b.c_str()), 0);
    EXPECT_TRUE(registry->cachedTrees[0]) << "the tree moves with its file";
}

// A build that freezes a parsed root only when its file is parsed again must
// hand out the same copies as one that freezes every root at once, even after
// later parses appended to that root or set its file index (a file whose first
// statement is an include gives that file's root as the head of its list).
TEST_F(LoaderTest, RootsFrozenOnDemandGiveTheCopiesOfRootsFrozenAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> inputs;
    };
    const std::vector<Case> cases = {
        {"one file included twice in one list and again later",
         {{"lib.brs", "int libValue = 1;\n"},
          {"main.brs", "include(\"lib.brs\", \"lib.brs\")\nx = 1;\ninclude(\"lib.brs\")\n"}},
         {"main.brs"}},
        {"an included root that heads a list grows before its next include",
         {{"x.brs", "int xv = 1;\nclass X { int f() { return 2; } };\n"},
          {"y.brs", "include(\"x.brs\")\ny = 2;\n"},
          {"main.brs", "include(\"x.brs\")\na = 1;\nb = 2;\ninclude(\"y.brs\")\ninclude(\"x.brs\")\n"}},
         {"main.brs"}},
        {"later inputs include earlier ones and repeat them",
         {{"a.brs", "include(\"c.brs\")\na = 1;\n"},
          {"b.brs", "include(\"a.brs\")\ninclude(\"c.brs\")\nb = 2;\n"},
          {"c.brs", "c = 3;\n"}},
         {"a.brs", "b.brs", "a.brs", "c.brs"}},
        {"the first input is included by a later one",
         {{"a.brs", "a = 1;\n"}, {"b.brs", "include(\"a.brs\", \"a.brs\")\n"}},
         {"a.brs", "b.brs"}},
        {"an include that fails",
         {{"bad.brs", "int v = ;\n"}, {"main.brs", "include(\"bad.brs\")\n"}},
         {"main.brs", "main.brs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : c.files) write(f.first, f.second);
        nystl::nyvector<nystl::nystring> paths;
        for (const std::string& in : c.inputs) paths.push_back(nystl::nystring((dir + "/" + in).c_str()));
        struct Run {
            int status;
            AstNode program;
            std::string log, console;
        } runs[2];
        for (int onDemand = 0; onDemand < 2; ++onDemand) {
            log.text.clear();
            consoleText().clear();
            searchRootList.clear();
            registry = std::make_unique<SourceRegistry>();
            processor = std::make_unique<nySourceProcessor>();
            registry->freezeOnDemand = onDemand != 0;
            runs[onDemand].status = processor->parseSources(registry.get(), paths);
            runs[onDemand].program = registry->programRoot;
            runs[onDemand].log = log.text;
            runs[onDemand].console = consoleText();
            if (onDemand && runs[1].status == 0) {
                // Every case parses some file again: that one was frozen then.
                int frozen = 0;
                for (const CachedTree& tree : registry->cachedTrees) frozen += tree ? 1 : 0;
                EXPECT_GT(frozen, 0);
            }
        }
        EXPECT_EQ(runs[0].status, runs[1].status);
        EXPECT_EQ(runs[0].log, runs[1].log);
        EXPECT_EQ(runs[0].console, runs[1].console);
        expectSameTree(runs[0].program.node, runs[1].program.node);
    }
}
