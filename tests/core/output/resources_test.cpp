// The resource table: which requests share a record, the bytes of a record,
// how file resources are found, and files that change before the image is
// written.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "program_fixture.h"
#include "resourcetable.h"

namespace {

class Resources : public ProgramTest {
protected:
    std::string dir;
    nystl::nyvector<nystl::nystring> savedRoots;

    void SetUp() override {
        ProgramTest::SetUp();
        char tmpl[] = "/tmp/quarn-resources-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        savedRoots = searchRootList;
        searchRootList.clear();
    }
    void TearDown() override {
        searchRootList = savedRoots;
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ProgramTest::TearDown();
    }
    std::string file(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    ResourceTable& table() { return *context->resources; }
    OperandSlot request(const std::string& key, int32_t kind, const std::string& bytes = "") {
        nystl::nystring k(key.c_str());
        return table().findOrAdd(context, k, kind, bytes.data(), bytes.size(), AstNode());
    }
    // Lays the table out at position and writes it; answers the bytes, or
    // the negative result as text.
    std::string section(uint64_t position = 1000) {
        uint64_t end = table().assignImageOffsets(context, position);
        EXPECT_EQ(end - position, table().imageSize());
        table().resolveOperands(context);
        nystl::nyByteStream stream;
        int64_t written = table().writeImage(context, stream, position);
        if (written < 0) return "error " + std::to_string(written);
        EXPECT_EQ(uint64_t(written), stream.dataSize);
        EXPECT_EQ(uint64_t(written), end - position);
        return std::string(reinterpret_cast<const char*>(stream.data), stream.dataSize);
    }
    static std::string record(uint32_t kind, const std::string& contents, bool text) {
        std::string r;
        auto put = [&r](uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) r.push_back(char(v >> (8 * i)));
        };
        put(154, 4);
        put(0, 4);
        put(0, 8);
        put(kind, 4);
        put(contents.size(), 8);
        r += contents;
        if (text) r.push_back('\0');
        return r;
    }
    std::vector<std::string> errors() const { return messages(MSG_ERROR); }
};

TEST_F(Resources, RecordBytesOfEachKind) {
    std::string png = file("a.png", std::string("\x89PNG\0\x01", 6));
    struct Case {
        int32_t kind;
        std::string key, bytes, expected;
    } cases[] = {
        {RESOURCE_TEXT, "", "", record(0, "", true)},  // 29 bytes
        {RESOURCE_TEXT, "abc", "abc", record(0, "abc", true)},
        {RESOURCE_DATA, "", "", record(1, "", false)},  // 28 bytes
        {RESOURCE_DATA, "", std::string("\0\1\2", 3), record(1, std::string("\0\1\2", 3), false)},
        {RESOURCE_FILE, png, "", record(2, std::string("\x89PNG\0\x01", 6), false)},
    };
    EXPECT_EQ(cases[0].expected.size(), 29u);
    EXPECT_EQ(cases[2].expected.size(), 28u);
    std::string all;
    for (const Case& c : cases) {
        OperandSlot ref = request(c.key, c.kind, c.bytes);
        EXPECT_EQ(ref.kind, OPK_CODE_REF) << c.key;
        EXPECT_FALSE(ref.target.empty());
        all += c.expected;
    }
    EXPECT_EQ(section(), all);
    // The records follow each other without padding.
    EXPECT_EQ(table().records.data[1]->imageOffset(), 1000 + 29);
}

TEST_F(Resources, EmptyFileIsA28ByteRecord) {
    std::string empty = file("empty.bin", "");
    request(empty, RESOURCE_FILE);
    EXPECT_EQ(section(), record(2, "", false));
}

TEST_F(Resources, EmptyTableLaysOutNothing) {
    EXPECT_EQ(table().assignImageOffsets(context, 4242), 4242u);
    nystl::nyByteStream stream;
    EXPECT_EQ(table().writeImage(context, stream, 4242), 0);
    EXPECT_EQ(stream.dataSize, 0u);
}

TEST_F(Resources, TextsAreSharedDataNeverIsAndTheKindsKeepApart) {
    OperandSlot a = request("hello", RESOURCE_TEXT, "hello");
    OperandSlot b = request("hello", RESOURCE_TEXT, "other bytes are not looked at");
    EXPECT_EQ(a.target, b.target);
    OperandSlot d1 = request("", RESOURCE_DATA, "xy");
    OperandSlot d2 = request("", RESOURCE_DATA, "xy");
    EXPECT_NE(d1.target, d2.target);
    // A text that reads like a data key gets a text record of its own, and a
    // later data request does not take its key over.
    OperandSlot t0 = request("#0", RESOURCE_TEXT, "#0");
    OperandSlot t1 = request("#1", RESOURCE_TEXT, "#1");
    request("", RESOURCE_DATA, "z");
    EXPECT_NE(t0.target, d1.target);
    EXPECT_NE(t1.target, d2.target);
    EXPECT_EQ(request("#0", RESOURCE_TEXT, "#0").target, t0.target);
    EXPECT_EQ(request("#1", RESOURCE_TEXT, "#1").target, t1.target);
    EXPECT_EQ(table().size(), 6u);
    // A text that reads like a file path is still a text.
    std::string path = file("t.txt", "file bytes");
    OperandSlot asText = request(path, RESOURCE_TEXT, path);
    OperandSlot asFile = request(path, RESOURCE_FILE);
    EXPECT_NE(asText.target, asFile.target);
}

// Texts are many (every function's full name): thousands of keys that share
// long prefixes, differ in one byte or in length only, hold a NUL or are
// empty, each keep one record of their own across the table's growth and
// are found again in any order; a cleared table forgets them all.
TEST_F(Resources, ManyTextsEachKeepOneRecord) {
    std::vector<std::string> keys = {"", std::string("a\0b", 3), std::string("a\0c", 3), "a"};
    for (int i = 0; i < 3000; ++i) {
        std::string name = "int@std/Collections/HashMap/method" + std::to_string(i) + "(";
        keys.push_back(name + ")");
        if (i % 7 == 0) keys.push_back(name + "int)");
    }
    std::vector<const void*> first;
    for (const std::string& key : keys) {
        nystl::nystring k;
        k.assign_bytes(key.data(), key.size());
        first.push_back(table().findOrAdd(context, k, RESOURCE_TEXT, key.data(), key.size(), AstNode()).target.get());
    }
    ASSERT_EQ(table().size(), keys.size());
    for (size_t i = keys.size(); i > 0; --i) {
        const std::string& key = keys[i - 1];
        nystl::nystring k;
        k.assign_bytes(key.data(), key.size());
        OperandSlot again = table().findOrAdd(context, k, RESOURCE_TEXT, nullptr, 0, AstNode());
        EXPECT_EQ(again.target.get(), first[i - 1]) << "key " << i - 1;
        EXPECT_EQ(table().records.data[i - 1].get(), first[i - 1]);
    }
    EXPECT_EQ(table().size(), keys.size());
    table().clear();
    OperandSlot after = request("a", RESOURCE_TEXT, "a");
    EXPECT_EQ(table().size(), 1u);
    EXPECT_EQ(after.target.get(), table().records.data[0].get());
}

TEST_F(Resources, FilesAreFoundUnderTheSearchRootsOncePerPath) {
    file("f.bin", "12345");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    addSearchRoot("/nonexistent-root");
    addSearchRoot((dir + "/").c_str());
    OperandSlot a = request("f.bin", RESOURCE_FILE);
    OperandSlot b = request("/sub/../f.bin", RESOURCE_FILE);
    OperandSlot c = request("sub//..\\f.bin", RESOURCE_FILE);
    ASSERT_FALSE(a.target.empty());
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.target, c.target);
    EXPECT_EQ(table().size(), 1u);
    // The record keeps the name the program wrote first.
    EXPECT_STREQ(table().records.data[0]->name.c_str(), "f.bin");
    EXPECT_EQ(section(), record(2, "12345", false));
    EXPECT_TRUE(errors().empty());
}

TEST_F(Resources, PathsThatExistAsWrittenKeyTheTableUnchanged) {
    std::string path = file("g.bin", "x");
    std::string other = dir + "/./g.bin";
    OperandSlot a = request(path, RESOURCE_FILE);
    OperandSlot b = request(other, RESOURCE_FILE);
    EXPECT_NE(a.target, b.target);
    EXPECT_EQ(table().size(), 2u);
}

TEST_F(Resources, UnusableFileRequestsAreReported) {
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string key;
        bool withRoot;
    } cases[] = {
        {"missing under the roots", "nowhere.bin", true},
        {"empty name without roots", "", false},
        {"directory as written", dir + "/folder", false},
        {"directory under a root", "folder", true},
        {"empty name under a root names the root", "", true},
    };
    for (const Case& c : cases) {
        searchRootList.clear();
        if (c.withRoot) addSearchRoot(dir.c_str());
        log.records.clear();
        AstNode at = node(NODE_CALL, "__kPackageResource", 0, 4, 2);
        nystl::nystring key(c.key.c_str());
        OperandSlot ref = table().findOrAdd(context, key, RESOURCE_FILE, nullptr, 0, at);
        EXPECT_TRUE(ref.target.empty()) << c.what;
        EXPECT_EQ(ref.kind, 0) << c.what;
        EXPECT_EQ(errors(), std::vector<std::string>{"找不到资源"}) << c.what;
    }
    EXPECT_EQ(table().size(), 0u);
}

// Without search roots a path that does not exist is taken as written; the
// failure shows when the image is written.
TEST_F(Resources, MissingFileWithoutRootsFailsAtWriting) {
    std::string path = dir + "/later.bin";
    OperandSlot ref = request(path, RESOURCE_FILE);
    ASSERT_FALSE(ref.target.empty());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(table().imageSize(), 27u);  // the size is unknown until the file can be read
    EXPECT_EQ(section(), "error -1");
    EXPECT_EQ(table().lastError, -1);
    EXPECT_STREQ(table().failedName.c_str(), path.c_str());
}

// A file that changes between layout and writing is never written with a
// length that disagrees with its bytes.
TEST_F(Resources, FileChangedAfterLayoutFailsTheWrite) {
    struct Case {
        const char* what;
        const char* after;  // null: deleted
        int64_t result;
        const char* message;
    } cases[] = {
        {"grown", "abcd", -2, "资源文件在编译期发生改变,请重新编译:"},
        {"shrunk", "ab", -2, "资源文件在编译期发生改变,请重新编译:"},
        {"deleted", nullptr, -1, "无法读取资源:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::string(c.what) + ".bin";
        std::string path = file(name, "abc");
        context->resources->clear();
        log.records.clear();
        ASSERT_FALSE(request(path, RESOURCE_FILE).target.empty());
        // Text records before it are not affected.
        request("before", RESOURCE_TEXT, "before");
        context->layoutImage();
        context->resolveImage();
        EXPECT_EQ(table().imageSize(), 28 + 3 + 29 + 6u);
        if (c.after) file(name, c.after);
        else ASSERT_EQ(unlink(path.c_str()), 0);
        nystl::nyByteStream stream;
        EXPECT_EQ(table().writeImage(context, stream, uint64_t(table().records.data[0]->imageOffset())), c.result);
        EXPECT_EQ(table().lastError, c.result);
        EXPECT_STREQ(table().failedName.c_str(), path.c_str());

        // The image writer turns it into the build's error.
        table().lastError = 0;
        nystl::nyByteStream image;
        EXPECT_FALSE(context->writeImage(image, options));
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0], c.message + path);
    }
}

TEST_F(Resources, ClearDropsRecordsButKeepsTheFailure) {
    request("a", RESOURCE_TEXT, "a");
    table().lastError = -2;
    table().failedName.set_cstr("x");
    table().clear();
    EXPECT_EQ(table().size(), 0u);
    EXPECT_EQ(table().lastError, -2);
    EXPECT_STREQ(table().failedName.c_str(), "x");
    // The keys went with the records.
    request("a", RESOURCE_TEXT, "a");
    EXPECT_EQ(table().size(), 1u);
}

}  // namespace
