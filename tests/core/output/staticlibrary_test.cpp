// Static libraries: numbering and records of the writer, trees that survive a
// write and a read unchanged, files the reader must refuse, and loading the
// libraries of a build.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builddriver.h"
#include "nyinit.h"
#include "output_fixture.h"
#include "qvsmartcore.h"
#include "sourceprocessor.h"
#include "staticlibrary.h"
#include "variant.h"

namespace {

using outputtest::ConsoleTest;

// Appends v with the low byte first: 0x102 becomes 02 01 00 00. Header, string table and records
// are all built from these four-byte fields.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}

// One node record as the test wants it written, valid or not.
struct Rec {
    // With the defaults left alone, a record is a childless name with no text. The trees below use
    // that as their plain leaf, so a test only sets what it needs.
    uint32_t type = NODE_NAME;
    std::string text{};
    uint32_t flags = 0, file = 0, line = 0, column = 0;
    int64_t index = -1;  // -1: the record's own position
    std::vector<uint32_t> children{}, extra{};
    int64_t indexCount = -1;  // -1: children + extra
};

// A library file from names and records; offsets may be overridden.
std::string libraryBytes(const std::vector<std::string>& names, const std::vector<Rec>& recs,
                         std::vector<uint32_t>* offsetsOut = nullptr) {
    // The payload starts with the string table, a count and then a length and the bytes of each
    // name, and the records follow. Offsets are taken from the payload's start, so they include
    // the table: with the single name "a.brs" the first record is at 4 + 4 + 5 = 13.
    std::string payload;
    put32(payload, uint32_t(names.size()));
    for (const std::string& n : names) {
        put32(payload, uint32_t(n.size()));
        payload += n;
    }
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < recs.size(); ++i) {
        const Rec& r = recs[i];
        offsets.push_back(uint32_t(payload.size()));
        put32(payload, r.type);
        // A record of type 62 has the fixed part of an ordinary record with no text and no
        // entries: type, then nine fields, of which the sixth is the record's index. Text,
        // children and extra of the Rec are ignored here.
        if (r.type == 62) {
            for (int k = 0; k < 9; ++k) put32(payload, k == 5 ? uint32_t(i) : 0);
            continue;
        }
        put32(payload, uint32_t(r.text.size()));
        payload += r.text;
        for (uint32_t v : {r.flags, r.file, r.line, r.column}) put32(payload, v);
        put32(payload, uint32_t(r.index < 0 ? int64_t(i) : r.index));
        put32(payload, uint32_t(r.children.size()));
        put32(payload, uint32_t(r.extra.size()));
        // The combined count is stored beside the two separate ones, so a test can make them
        // disagree. The entries written below always follow the real vectors, whatever count is
        // claimed here.
        put32(payload, uint32_t(r.indexCount < 0 ? int64_t(r.children.size() + r.extra.size()) : r.indexCount));
        for (uint32_t c : r.children) put32(payload, c);
        for (uint32_t c : r.extra) put32(payload, c);
    }
    // Despite its name, the parameter is an input: a non-empty vector replaces the computed
    // offsets, and nothing is stored back into it. The record count in the header is then the size
    // of that vector.
    if (offsetsOut && !offsetsOut->empty()) offsets = *offsetsOut;
    std::string file = "KL!";
    // The header is the three magic bytes, the record count, one offset per record and the payload
    // length.
    put32(file, uint32_t(offsets.size()));
    for (uint32_t o : offsets) put32(file, o);
    put32(file, uint32_t(payload.size()));
    return file + payload;
}

// A tree as one line: type, text, flags, file name, position, children
// in (), extra in []; "-" for an empty entry.
std::string shape(const nyAbstractNode* n, const SourceRegistry& reg) {
    // Prints the file's name, not its index, so trees that belong to two registries can be
    // compared. Node identity is not shown: a node shared by two parents prints the same as two
    // equal copies. It recurses once per level, so it does not suit very deep trees.
    if (!n) return "-";
    std::string s = std::to_string(n->type) + "'" + n->text.c_str() + "'" + std::to_string(n->flags) + "@" +
                    reg.name(n->fileIndex) + ":" + std::to_string(n->line) + ":" + std::to_string(n->column) + "(";
    for (const AstNode& c : n->children) s += shape(c.get(), reg) + ",";
    s += ")[";
    for (const AstNode& c : n->extra) s += shape(c.get(), reg) + ",";
    return s + "]";
}

// Gives each test a temporary directory of its own, and helpers for both directions: bytes from a
// real build or a hand-made tree, and a read back into a registry the caller owns.
class Library : public ConsoleTest {
protected:
    std::string dir;
    void SetUp() override {
        ConsoleTest::SetUp();
        // mkdtemp replaces the X's in place, so the name has to be a writable array and dir is
        // taken from it only after the call.
        char tmpl[] = "/tmp/quarn-library-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ConsoleTest::TearDown();
    }
    std::string file(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        // The unnamed stream is closed at the end of the statement, so the content is in the file
        // before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static LibraryReadResult read(const std::string& bytes, SourceRegistry& reg, AstNode& root) {
        nystl::nyByteStream view(bytes.data(), bytes.size());
        return readLibraryFile(view, int64_t(bytes.size()), reg, root, 0);
    }
    // Refusal means two things together: the result is BadFile and the root stays empty. A reader
    // that reports the error but leaves part of a tree behind makes this answer false.
    static bool corrupt(const std::string& bytes) {
        SourceRegistry reg;
        AstNode root;
        bool bad = read(bytes, reg, root) == LibraryReadResult::BadFile;
        return bad && root.empty();
    }
    // The library of the given files, as the library build writes it.
    std::string build(const std::vector<std::string>& paths) {
        CompileOptions o;
        for (const std::string& p : paths) o.inputFiles.push_back(nystl::nystring(p.c_str()));
        nystl::nyByteStream out;
        EXPECT_TRUE(writeLibraryToBuffer(o, out));
        return std::string(reinterpret_cast<const char*>(out.data), out.dataSize);
    }
    // Writes a hand-made tree and answers the file.
    static std::string writeTree(const AstNode& root, const std::vector<std::string>& names) {
        // The string table has to be written before the tree, because the node offsets count from
        // the start of the payload, where the table stands. The header is put together here, in
        // the layout libraryBytes uses.
        LibraryWriter w;
        nystl::nyvector<nystl::nystring> list;
        for (const std::string& n : names) list.push_back(nystl::nystring(n.c_str()));
        writeLibraryStringTable(w, list);
        writeLibraryTree(w, root);
        std::string out = "KL!";
        put32(out, uint32_t(w.nodeOffsets.size()));
        for (uint32_t o : w.nodeOffsets) put32(out, o);
        put32(out, uint32_t(w.payload.dataSize));
        return out + std::string(reinterpret_cast<const char*>(w.payload.data), w.payload.dataSize);
    }
    static AstNode make(uint32_t type, const char* text) {
        // Nodes get file index 0, so they belong to the first name handed to writeTree.
        AstNode n = nyAbstractNode::make(type, 0, 1, 2);
        n->text.set_cstr(text);
        return n;
    }
};

TEST_F(Library, ParsedSourcesSurviveWriteAndRead) {
    std::string inc = file("inc.brs", "class Helper { int v = 7; };\n");
    std::string a = file("a.brs",
                         "include (\"inc.brs\")\n"
                         "class Point {\n  int x;\n  static int y = 3 + 4;\n"
                         "  int get(int k) { int z = \"s\"; return x; }\n};\n");
    std::string b = file("b.brs", "class Other : Point { bool flag; };\n");
    nystl::nyvector<nystl::nystring> savedRoots = searchRootList;
    // a.brs includes inc.brs by its bare name, which is looked up under the search roots. The root
    // must stay in place for the library build and for the direct parse, so the saved list returns
    // only after both.
    addSearchRoot(dir.c_str());
    std::string bytes = build({a, b});
    EXPECT_NE(console().find("正在生成静态库...\n"), std::string::npos);

    // The same sources parsed directly.
    SourceRegistry parsed;
    nySourceProcessor processor;
    nystl::nyvector<nystl::nystring> inputs;
    inputs.push_back(nystl::nystring(a.c_str()));
    inputs.push_back(nystl::nystring(b.c_str()));
    ASSERT_EQ(processor.parseSources(&parsed, inputs), 0);
    searchRootList = savedRoots;

    // Reads into a new registry, so file names and tree can come only from the library's bytes.
    SourceRegistry reg;
    AstNode root;
    ASSERT_EQ(read(bytes, reg, root), LibraryReadResult::Loaded);
    ASSERT_FALSE(root.empty());
    // Covers the included file, the static initializer and the string assigned to an int: sources
    // are stored as parsed, without being checked for types.
    EXPECT_EQ(shape(root.get(), reg), shape(parsed.programRoot.get(), parsed));
    // Every file the build read, in the order it met them.
    ASSERT_EQ(reg.size(), parsed.size());
    for (int64_t i = 0; i < reg.size(); ++i) EXPECT_STREQ(reg.name(i), parsed.name(i));
    EXPECT_EQ(root->fromLibrary, 1);
    EXPECT_EQ(root->libraryIndex(), 0u);
    EXPECT_EQ(root->extra[0]->libraryIndex() > 0, true);
    EXPECT_FALSE(root->hasLibraryIndices);  // the index lists are gone after the read
}

TEST_F(Library, OneFileStringTableAndFirstOffset) {
    std::string a = file("one.brs", "class A { };\n");
    std::string bytes = build({a});
    // Only the two low bytes of the count are read, which is enough for any count below 65536;
    // this small class stays far under that.
    uint32_t count = uint8_t(bytes[3]) | uint32_t(uint8_t(bytes[4])) << 8;
    ASSERT_GT(count, 0u);
    uint32_t first = uint8_t(bytes[7]) | uint32_t(uint8_t(bytes[8])) << 8;
    // The first record starts where the string table ends: four bytes of name count, four of name
    // length, then the name itself.
    EXPECT_EQ(first, 4 + 4 + a.size());
    // Skips the magic, the count, the offsets, the payload length and the table's two fields. With
    // two records the name would start at 3 + 4 + 8 + 4 + 8 = 27.
    EXPECT_EQ(bytes.substr(3 + 4 + 4 * count + 4 + 8, a.size()), a);
}

// Numbers are given level by level, and within a node the children come before the extra entries.
// An empty entry takes a number too, so every position in a list has a record to refer to.
TEST_F(Library, LevelOrderNumbersEmptySlotsAndSharedNodes) {
    // root: extra [M, A2]; M, a method: children [A, empty, B, Z]; A: [C];
    // B: [D], extra [E, A2]; A2 is reached a second time under B's extra.
    AstNode root = make(NODE_FILE, "root"), M = make(NODE_METHOD, "m"), A = make(NODE_ARRAY, "A");
    // Z is a real node of type NODE_EMPTY, unlike the AstNode() pushed below, which is a slot with
    // no node in it. Both must come back as what they were.
    AstNode B = make(NODE_RETURN, "B"), Z = make(NODE_EMPTY, "");
    AstNode C = make(NODE_NAME, "C"), D = make(NODE_NAME, ""), E = make(NODE_NAME, "E"), A2 = make(NODE_NAME, "A2");
    root->extra.push_back(M);
    root->extra.push_back(A2);
    M->children.push_back(A);
    M->children.push_back(AstNode());
    M->children.push_back(B);
    M->children.push_back(Z);
    A->children.push_back(C);
    B->children.push_back(D);
    B->extra.push_back(E);
    B->extra.push_back(A2);
    std::string bytes = writeTree(root, {"f.brs"});
    // Level 1: M 1, A2 2; level 2: A 3, empty 4, B 5, Z 6; level 3: C 7,
    // D 8, E 9, A2 again 10.
    EXPECT_EQ(root->libraryIndex(), 0u);
    EXPECT_EQ(M->libraryIndex(), 1u);
    EXPECT_EQ(A->libraryIndex(), 3u);
    EXPECT_EQ(B->libraryIndex(), 5u);
    EXPECT_EQ(Z->libraryIndex(), 6u);
    EXPECT_EQ(C->libraryIndex(), 7u);
    EXPECT_EQ(D->libraryIndex(), 8u);
    EXPECT_EQ(E->libraryIndex(), 9u);
    // A node holds a single index, so the second visit overwrites the 2 that A2 got under the
    // root. Its record is written once for each number.
    EXPECT_EQ(A2->libraryIndex(), 10u);  // the last number given

    SourceRegistry reg;
    AstNode back;
    ASSERT_EQ(read(bytes, reg, back), LibraryReadResult::Loaded);
    ASSERT_EQ(back->extra.size(), 2u);
    const AstNode& method = back->extra[0];
    ASSERT_EQ(method->children.size(), 4u);
    EXPECT_TRUE(method->children[1].empty());
    EXPECT_EQ(std::string(method->children[2]->children[0]->text.c_str()), "");
    // Sharing does not survive the file: each record becomes a node of its own. The shapes below
    // still match because shape does not look at identity.
    EXPECT_NE(back->extra[1].get(), method->children[2]->extra[1].get());  // two separate nodes now
    EXPECT_EQ(shape(back.get(), reg), shape(root.get(), reg));
}

// File indices in a library refer to its own string table and are translated to the registry's
// while reading. Here 0 (known.brs) becomes 1, 1 (Known.brs) is added as 2, and 9, which has no
// name, falls back to 0.
TEST_F(Library, FileNamesJoinTheRegistryByExactBytes) {
    AstNode root = make(NODE_FILE, "r");
    AstNode second = nyAbstractNode::make(NODE_NAME, 1, 0, 0);
    AstNode unknown = nyAbstractNode::make(NODE_NAME, 9, 0, 0);  // no such string-table entry
    root->extra.push_back(second);
    root->extra.push_back(unknown);
    std::string bytes = writeTree(root, {"known.brs", "Known.brs"});
    SourceRegistry reg;
    reg.add("first.brs", nullptr);
    reg.add("known.brs", nullptr);
    AstNode back;
    ASSERT_EQ(read(bytes, reg, back), LibraryReadResult::Loaded);
    EXPECT_EQ(back->fileIndex, 1);  // the registry's own entry
    EXPECT_EQ(back->extra[0]->fileIndex, 2);  // letter case makes a new file
    EXPECT_EQ(back->extra[1]->fileIndex, 0);
    EXPECT_EQ(reg.size(), 3);
}

TEST_F(Library, ReadNodeOutsideTheRecordsIsAnEmptySlot) {
    std::string bytes = libraryBytes({"f"}, {Rec{NODE_FILE}});
    LibraryReader reader;
    // The string table of "f" is 9 bytes; the records follow it.
    reader.nodeOffsets.push_back(9);
    // Drops the magic, the count, the single offset, the payload length and the table, so the
    // reader's payload starts at the first record. The offset stays 9 all the same, since offsets
    // count from the start of the table.
    reader.payload.assign(bytes.begin() + 3 + 4 + 4 + 4 + 9, bytes.end());
    for (int32_t index : {1, -1}) {
        // The output starts out holding a node, so the check shows that an index outside the
        // records clears it. This is a successful read, not an error.
        AstNode out = nyAbstractNode::make(NODE_NAME, 0, 0, 0);
        EXPECT_TRUE(reader.readNode(out, index));
        EXPECT_TRUE(out.empty());
    }
    // Reading a record does not use it up: the same index gives a node again the second time.
    for (int again = 0; again < 2; ++again) {
        AstNode out;
        EXPECT_TRUE(reader.readNode(out, 0));
        EXPECT_FALSE(out.empty());
    }
}

TEST_F(Library, CorruptFilesAreRefused) {
    // root 0, a file, with the items 1 (a name) and 2 ("leaf++"), whose
    // operand is 3.
    auto valid = [] {
        // Records 1 and 2 hang from the root and 3 from 2, so each index is above its parent's and
        // is named exactly once. The cases below break one such rule or one stored number.
        std::vector<Rec> r(4);
        r[0].type = NODE_FILE;
        r[0].extra = {1, 2};
        r[2].type = NODE_EXPRESSION;
        r[2].text = "++";
        r[2].children = {3};
        r[3].text = "leaf";
        return r;
    };
    const std::string good = libraryBytes({"a.brs"}, valid());
    // The undamaged file must load first; otherwise each damaged copy could be refused for a
    // reason that has nothing to do with its damage.
    ASSERT_FALSE(corrupt(good));

    std::vector<std::pair<const char*, std::string>> cases;
    cases.push_back({"bad magic", "KX" + good.substr(2)});
    cases.push_back({"two bytes", "KL"});
    cases.push_back({"trailing byte", good + "x"});
    // Starts from a fresh valid list each time, so changes do not add up. libraryBytes then
    // recomputes offsets and lengths, which leaves the changed record as the only difference.
    auto with = [&](auto change) {
        std::vector<Rec> r = valid();
        change(r);
        return libraryBytes({"a.brs"}, r);
    };
    cases.push_back({"record index differs", with([](std::vector<Rec>& r) { r[2].index = 1; })});
    cases.push_back({"child names its parent", with([](std::vector<Rec>& r) { r[2].children = {2}; })});
    // Record 1 comes before record 2, and the root names it already. Links may only lead forward,
    // which is what rules out cycles.
    cases.push_back({"child names an earlier record", with([](std::vector<Rec>& r) { r[2].children = {1}; })});
    // Index 3 lies after both 1 and 2, so the order of the indices is fine; what is wrong is that
    // both records claim it.
    cases.push_back({"child named twice", with([](std::vector<Rec>& r) {
                         r[1].type = NODE_EXPRESSION;
                         r[1].children = {3};
                     })});
    cases.push_back({"index count disagrees", with([](std::vector<Rec>& r) { r[0].indexCount = 5; })});
    // Four bytes per entry make 0x40000000 entries exactly 2^32 bytes, which is 0 in 32-bit
    // arithmetic. A size check done in that width would let the count through.
    cases.push_back({"huge index count", with([](std::vector<Rec>& r) { r[3].indexCount = 0x40000000; })});
    // Node types the front end never makes.
    cases.push_back({"unknown node type", with([](std::vector<Rec>& r) { r[3].type = 9999; })});
    cases.push_back({"node type between known ones", with([](std::vector<Rec>& r) { r[1].type = 83; })});
    {
        // 8 + 5 is the end of the string table, where the first record really starts, so the first
        // entry stays right and the second is far outside the payload.
        std::vector<uint32_t> offsets = {8 + 5, 0xFFFFFF00u, 8 + 5, 8 + 5};
        cases.push_back({"offset past the payload", libraryBytes({"a.brs"}, valid(), &offsets)});
        // Offset 2 lies inside the name count, before the first possible record.
        std::vector<uint32_t> before = {8 + 5, 2, 8 + 5, 8 + 5};
        cases.push_back({"offset before the records", libraryBytes({"a.brs"}, valid(), &before)});
    }
    // Overwrites four bytes in place, so the file keeps its length and the other fields keep their
    // positions.
    auto patch = [&](size_t at, uint32_t v) {
        std::string s = good;
        for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
        return s;
    };
    // Magic, node count, four offsets and payload length: 3 + 4 + 16 + 4 = 27. At 27 stands the
    // name count, at 31 the length of "a.brs", at 35 the name and at 40 the root record.
    const size_t payloadAt = 3 + 4 + 4 * 4 + 4;
    cases.push_back({"huge node count", patch(3, 0x7FFFFFF0u)});
    // Read as a signed number this count is -1, which a check against an upper limit alone would
    // accept.
    cases.push_back({"negative node count", patch(3, 0xFFFFFFFFu)});
    cases.push_back({"payload length too long", patch(3 + 4 + 16, 0xFFFFFFFFu)});
    cases.push_back({"huge string count", patch(payloadAt, 0x7FFFFFFFu)});
    cases.push_back({"huge name length", patch(payloadAt + 4, 0xFFFFFFF0u)});
    // The whole file is 218 bytes, so a name of 4097 bytes runs past its end, though the number
    // itself is not extreme.
    cases.push_back({"name past the table", patch(payloadAt + 4, 4097)});
    // 27 + 17 = 44 is the text length of the root record, just after its type.
    cases.push_back({"huge text length", patch(payloadAt + 4 + 4 + 5 + 4, 0xFFFFFF00u)});
    cases.push_back({"first offset is not the table size", patch(3 + 4, 0)});
    {
        // The length is passed explicitly, since a string built from the bare literal would end at
        // the NUL.
        std::string nul = libraryBytes({std::string("a\0b", 3)}, valid());
        cases.push_back({"name holding a NUL", nul});
    }
    for (const auto& c : cases) EXPECT_TRUE(corrupt(c.second)) << c.first;
    // Every truncation.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_TRUE(corrupt(good.substr(0, n))) << "cut at " << n;
}

// Trees the front end cannot build are refused, whatever their records: a
// node type where the parser never puts it, more or fewer children than it
// gives, list entries where there is no list, empty entries where there is
// always a node.
TEST_F(Library, TreesTheFrontEndCannotBuildAreRefused) {
    // int f(int a) { return a + 1; }
    auto valid = [] {
        // Records are in level order: the method is 1, its children 2 to 5, the parameter 6 and
        // the sum 7, and their operands 8 to 10. New links must keep pointing to higher indices,
        // or a case would be refused for its order and not for its shape.
        std::vector<Rec> r(11);
        r[0].type = NODE_FILE;
        r[0].extra = {1};
        r[1] = Rec{NODE_METHOD, "f"};
        // The return type, the parameter list, the one statement of the body and a closing
        // NODE_EMPTY node.
        r[1].children = {2, 3, 4, 5};
        r[2].text = "int";
        r[3].type = NODE_LIST;
        r[3].children = {6};
        r[4].type = NODE_RETURN;
        r[4].children = {7};
        r[5].type = NODE_EMPTY;
        r[6] = Rec{NODE_LIST, "a"};
        r[6].children = {8};
        r[7] = Rec{NODE_EXPRESSION, "+"};
        r[7].children = {9, 10};
        r[8].text = "int";
        r[9].text = "a";
        r[10] = Rec{NODE_INTEGER, "1"};
        return r;
    };
    ASSERT_FALSE(corrupt(libraryBytes({"a.brs"}, valid())));
    // A case that gives a record a new parent also takes it from the old one, so it is still named
    // only once. For the fifth child, 9 moves to the method and the sum keeps just 10.
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(std::vector<Rec>&);
    } cases[] = {
        {"root that is no file", [](std::vector<Rec>& r) { r[0].type = NODE_CLASS; }},
        {"file with a child", [](std::vector<Rec>& r) { r[0].children = {1}; r[0].extra = {}; }},
        {"statement as a top-level item", [](std::vector<Rec>& r) { r[1].type = NODE_RETURN; }},
        {"operator method as a statement", [](std::vector<Rec>& r) { r[4].type = NODE_OPERATOR_METHOD; }},
        {"using block as a statement", [](std::vector<Rec>& r) { r[4].type = NODE_USING; }},
        {"method as an operand", [](std::vector<Rec>& r) { r[9].type = NODE_METHOD; }},
        {"class as an operand", [](std::vector<Rec>& r) { r[10].type = NODE_CLASS; }},
        {"declaration as a return type", [](std::vector<Rec>& r) { r[2].type = NODE_VARIABLE; }},
        {"list as a parameter type", [](std::vector<Rec>& r) { r[8].type = NODE_LIST; }},
        {"parameter list without parameters", [](std::vector<Rec>& r) { r[3].children = {}; }},
        {"method without parameter slot", [](std::vector<Rec>& r) { r[1].children = {2}; }},
        {"method with a fifth child", [](std::vector<Rec>& r) { r[1].children = {2, 3, 4, 5, 9}; r[7].children = {10}; }},
        {"name with a child", [](std::vector<Rec>& r) { r[9].children = {10}; r[7].children = {9}; }},
        {"operator without its last operand", [](std::vector<Rec>& r) { r[10].type = kLibraryEmptySlot; }},
        {"list entries below an operand", [](std::vector<Rec>& r) { r[7].children = {9}; r[7].extra = {10}; }},
        {"analysis state in the flags", [](std::vector<Rec>& r) { r[1].flags = FLAG_DECLARED; }},
        {"unknown flag", [](std::vector<Rec>& r) { r[9].flags = 0x100; }},
        {"empty list entry", [](std::vector<Rec>& r) {
             r[7].children = {9};
             r[4].extra = {10};
             r[10].type = kLibraryEmptySlot;
         }},
    };
    for (const auto& c : cases) {
        std::vector<Rec> r = valid();
        c.change(r);
        EXPECT_TRUE(corrupt(libraryBytes({"a.brs"}, r))) << c.name;
    }
}

// Whatever the parser builds fits the table: the library of every source
// of the tests, examples and benchmarks reads back.
TEST_F(Library, EveryProgramsTreeFitsTheShapes) {
    std::vector<std::string> sources;
    const std::string list = dir + "/list";
    // QUARN_TEST_DATA is a string literal that joins its neighbours at compile time. With no
    // action given, find prints the matches of both name patterns.
    const std::string cmd = "find " QUARN_TEST_DATA " " QUARN_TEST_DATA "/../examples " QUARN_TEST_DATA
                            "/../bench -name '*.brs' -o -name '*.brsm' > " + list;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) sources.push_back(line);
    // Without a lower limit, a wrong path would leave the list empty and the loop would pass
    // without testing anything.
    ASSERT_GT(sources.size(), 70u);
    int loaded = 0;
    for (const std::string& path : sources) {
        CompileOptions o;
        o.inputFiles.push_back(nystl::nystring(path.c_str()));
        nystl::nyByteStream out;
        // A source that cannot be written as a library is skipped, so the count after the loop has
        // to show that most were really read back.
        if (!writeLibraryToBuffer(o, out)) continue;  // a program that fails to parse on purpose
        const std::string bytes(reinterpret_cast<const char*>(out.data), out.dataSize);
        SourceRegistry reg;
        AstNode root;
        EXPECT_EQ(read(bytes, reg, root), LibraryReadResult::Loaded) << path;
        ++loaded;
    }
    EXPECT_GT(loaded, 60);
}

// A chain of nodes as deep as a file can describe is read without
// recursing once per level.
TEST_F(Library, DeepChainsAreReadWithoutRecursion) {
    // A file whose one item is "-(-(-(... x)))".
    const uint32_t depth = 100000;
    // The root names record 1, and each record i up to depth - 2 names i + 1. The last one keeps
    // the defaults and is the leaf that ends the chain.
    std::vector<Rec> recs(depth);
    recs[0].type = NODE_FILE;
    recs[0].extra = {1};
    for (uint32_t i = 1; i + 1 < depth; ++i) {
        recs[i].type = NODE_EXPRESSION;
        recs[i].text = "-";
        recs[i].children = {i + 1};
    }
    SourceRegistry reg;
    AstNode root;
    ASSERT_EQ(read(libraryBytes({"d"}, recs), reg, root), LibraryReadResult::Loaded);
    // Starts at 1 for the root; the loop adds the other 99,999 nodes. It follows first children in
    // a loop, so the check itself needs no deep stack either.
    uint32_t levels = 1;
    for (nyAbstractNode* n = root->extra[0].get(); n; n = n->children.size() ? n->children[0].get() : nullptr) ++levels;
    EXPECT_EQ(levels, depth);
}

// A seeded mutator over a real library: whatever the bytes, the reader
// answers and every node it made goes back to the pool.
TEST_F(Library, MutatedLibrariesNeverCrashTheReader) {
    std::string a = file("m.brs", "class M { int f(int a) { int b = 1; return a; } };\n");
    const std::string good = build({a});
    // Taken after the library is built, so the comparison at the end covers only the nodes made by
    // the reads below.
    const uint64_t before = nodePoolLiveCount();
    // The fixed seed repeats the same edits on each run, so a failing round can be reached again.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = good;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] = char(rng()); break;
            case 1: bytes[at] = char(bytes[at] ^ (1 << (rng() % 8))); break;
            // erase stops at the end of the string when fewer bytes remain than asked for.
            case 2: bytes.erase(at, 1 + rng() % 8); break;
            default: bytes.insert(at, std::string(1 + rng() % 4, char(rng()))); break;
            }
            // The next edit takes its position modulo the size, which must not be zero.
            if (bytes.empty()) bytes = "K";
        }
        SourceRegistry reg;
        AstNode root;
        // The result is ignored on purpose: some edits leave a file that still loads. Registry and
        // root live inside the loop, so the nodes of a round are released before the next one and
        // before the final count.
        read(bytes, reg, root);
    }
    EXPECT_EQ(nodePoolLiveCount(), before);
}

// ---- loading --------------------------------------------------------------------------------------

class Loading : public Library {
protected:
    std::string lib;
    void SetUp() override {
        Library::SetUp();
        // A library with one record, whose root text "root" tells it apart from other libraries in
        // the tests. The two -1 values leave index and count to libraryBytes.
        lib = file("l.brl", libraryBytes({"a.brs"}, {Rec{NODE_FILE, "root", 0, 0, 0, 0, -1, {}, {}, -1}}));
        ASSERT_EQ(mkdir((dir + "/libs").c_str(), 0755), 0);
    }
    // The registry comes from the caller, so a test can look at what was attached even when
    // loading fails.
    bool load(SourceRegistry& reg, const std::vector<std::string>& names, const std::vector<std::string>& paths = {}) {
        CompileOptions o;
        for (const std::string& n : names) o.libraries.push_back(nystl::nystring(n.c_str()));
        for (const std::string& p : paths) o.libraryPaths.push_back(nystl::nystring(p.c_str()));
        return loadLibraries(reg, o);
    }
};

TEST_F(Loading, NothingNamedNothingLoaded) {
    SourceRegistry reg;
    EXPECT_TRUE(load(reg, {}));
    EXPECT_TRUE(reg.programRoot.empty());
    EXPECT_EQ(console(), "");
}

TEST_F(Loading, CandidatesAndTheirOrder) {
    // Its root text "libs" shows which candidate was opened, since the result of loading does not
    // name the file.
    file("libs/x.brl", libraryBytes({"in-libs.brs"}, {Rec{NODE_FILE, "libs", 0, 0, 0, 0, -1, {}, {}, -1}}));
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        const char* rootText;
    } cases[] = {
        {"/x.brl", {dir + "/libs/"}, "libs"},
        {"x.brl", {dir + "/nothing", dir + "/libs"}, "libs"},
        {"\\x.brl", {dir + "/libs"}, "libs"},
        {lib, {dir + "/libs"}, "root"},  // the name by itself comes first
    };
    // The cases cover a separator on both sides of the join, a directory that does not exist and
    // is passed over, a leading backslash, and a full path that wins over the directories.
    for (const Case& c : cases) {
        SourceRegistry reg;
        ASSERT_TRUE(load(reg, {c.name}, c.paths)) << c.name << console();
        ASSERT_FALSE(reg.programRoot.empty());
        EXPECT_STREQ(reg.programRoot->text.c_str(), c.rootText) << c.name;
    }
    // With no directories to try and no such file under the bare name, the answer is an empty
    // string.
    EXPECT_EQ(findLibraryFile(nystl::nystring("x.brl"), {}).length, 0u);
}

TEST_F(Loading, FailuresNameTheLibraryOrItsPath) {
    // The third byte of the magic is wrong; the file below is shorter than the magic itself.
    std::string bad = file("libs/bad.brl", "KL?xxxx");
    std::string tiny = file("tiny.brl", "K");
    struct Case {
        std::vector<std::string> names;
        // A library that is not found is reported by the name that was asked for, a damaged one by
        // the path where it was found. For bad.brl that path includes the libs directory.
        std::string message;
    } cases[] = {
        {{"missing.brl"}, "找不到文件: missing.brl\n"},
        {{"bad.brl"}, "损坏的静态库文件: " + bad + "\n"},
        {{tiny}, "损坏的静态库文件: " + tiny + "\n"},
        // The first failure ends the loading; what came before stays.
        {{lib, "missing.brl", lib}, "找不到文件: missing.brl\n"},
    };
    for (const Case& c : cases) {
        // The console text is compared as a whole, so what the previous case printed has to go
        // first.
        outputtest::consoleText().clear();
        SourceRegistry reg;
        EXPECT_FALSE(load(reg, c.names, {dir + "/libs"}));
        EXPECT_EQ(console(), c.message);
        EXPECT_EQ(reg.programRoot.empty(), c.names[0] != lib);
        if (!reg.programRoot.empty()) {
            // The last case names lib again after the missing library. An empty extra list shows
            // that this second copy was not loaded.
            EXPECT_EQ(reg.programRoot->extra.size(), 0u);
        }
    }
}

TEST_F(Loading, LaterRootsJoinTheFirstOnesExtraList) {
    std::string empty = file("empty.brl", libraryBytes({}, {}));
    SourceRegistry reg;
    ASSERT_TRUE(load(reg, {empty, lib, lib, empty}));
    ASSERT_FALSE(reg.programRoot.empty());
    // The empty library attached nothing first; the second copy of lib
    // and the trailing empty library are entries of the extra list.
    ASSERT_EQ(reg.programRoot->extra.size(), 2u);
    EXPECT_NE(reg.programRoot->extra[0].get(), reg.programRoot.get());
    // Both copies name a.brs, and the second finds the entry the first one added. That is why the
    // registry ends with one file after four libraries.
    EXPECT_EQ(reg.programRoot->extra[0]->fileIndex, reg.programRoot->fileIndex);
    EXPECT_TRUE(reg.programRoot->extra[1].empty());
    EXPECT_EQ(reg.size(), 1);
}

// The library build, then a program build that uses the library's classes.
TEST_F(Loading, ProgramUsesTheClassesOfALibrary) {
    nystl::nystl_init(false, false);
    installCommandLineVariant();
    set_console_print_hook(outputtest::capturePrint);
    set_console_write_hook(outputtest::captureWrite);
    CompileOptions libOptions;
    libOptions.inputFiles.push_back(nystl::nystring(file("shapes.brs", "class Point {\n  int x;\n  int y = 2;\n"
                                                                       "  int getX() { return x; }\n};\n")
                                                        .c_str()));
    libOptions.outputPath = (dir + "/shapes.brl").c_str();
    ASSERT_TRUE(writeLibraryFile(libOptions));

    // Neither the library nor the program defines Pointless. Its failure shows that the first case
    // builds because Point came from the library, not because unknown type names pass.
    struct Case {
        const char* typeName;
        bool builds;
    } cases[] = {{"Point", true}, {"Pointless", false}};
    for (const Case& c : cases) {
        outputtest::consoleText().clear();
        CompileOptions o;
        o.libraries.push_back(nystl::nystring("shapes.brl"));
        o.libraryPaths.push_back(nystl::nystring(dir.c_str()));
        std::string source = std::string("class Main {\n  static int main(String[] args) {\n    ") + c.typeName +
                             " p = nilptr;\n    int a = 3;\n    return a;\n  }\n};\n";
        o.inputFiles.push_back(nystl::nystring(file("main.brs", source).c_str()));
        nystl::nyByteStream image;
        EXPECT_EQ(compileToStream(image, o), c.builds) << c.typeName << console();
        EXPECT_EQ(image.dataSize > 0, c.builds);
        // The build names the source the class came from, not the .brl file, and does so in the
        // failing case too.
        EXPECT_NE(console().find("编译 " + dir + "/shapes.brs ..."), std::string::npos);
        // Compared with zero, not with an earlier count: the build has to release all its nodes,
        // those read from the library included, whether it succeeds or fails.
        EXPECT_EQ(nodePoolLiveCount(), 0u);
    }
    // Replaces the command-line variant installed above, so it does not stay in force for tests
    // that run later.
    installLanguageServiceVariant();
}

}  // namespace
