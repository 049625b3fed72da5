// The build driver's own steps: the version description, the output file
// and what a build that cannot start leaves behind.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "builddriver.h"
#include "nyinit.h"
#include "output_fixture.h"
#include "qvsmartcore.h"
#include "sourceprocessor.h"
#include "variant.h"

namespace {

using outputtest::ConsoleTest;

class DriverTest : public ConsoleTest {
protected:
    std::string dir;
    nyCompilerLogcat logcat;  // diagnostics reach the console as in brask
    void SetUp() override {
        ConsoleTest::SetUp();
        nystl::nystl_init(false, false);
        nystl::log_add_listener(&logcat);
        char tmpl[] = "/tmp/quarn-driver-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        nystl::log_remove_listener(&logcat);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ConsoleTest::TearDown();
    }
    std::string file(const char* name, const std::string& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};

TEST_F(DriverTest, VersionDescriptionIsParsedIntoTheOptions) {
    CompileOptions o;
    o.versionPath = file("app.version", "{\"fileversion\": \"1.2.3.4\", \"Other\": 5}").c_str();
    ASSERT_TRUE(readVersionFile(o));
    ASSERT_NE(o.versionInfo.item, nullptr);
    JsonItem* member = json_member(o.versionInfo.item, "FileVersion");  // the key ignores case
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ(member->valuestring, "1.2.3.4");

    // A second read replaces the tree held before.
    o.versionPath = file("b.version", "{\"FileVersion\": \"7\"}").c_str();
    ASSERT_TRUE(readVersionFile(o));
    EXPECT_STREQ(json_member(o.versionInfo.item, "FileVersion")->valuestring, "7");
    EXPECT_EQ(console(), "");
}

TEST_F(DriverTest, UnreadableOrInvalidVersionDescriptionStopsTheBuild) {
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string missing = dir + "/missing.version";
    const std::string invalid = file("bad.version", "{\"FileVersion\": ");
    const Case cases[] = {
        {missing, "警告: 无法读取版本描述文件 :" + missing + "\n"},
        {invalid, "警告: 无效的版本描述文件 :" + invalid + "\n"},
    };
    for (const auto& c : cases) {
        outputtest::consoleText().clear();
        CompileOptions o;
        o.versionPath = c.path.c_str();
        o.outputPath = (dir + "/out.img").c_str();
        o.inputFiles.push_back(nystl::nystring("never-read.brs"));
        // Nothing is built, so nothing but the warning appears, and no file.
        EXPECT_FALSE(writeProgramFile(o));
        EXPECT_EQ(console(), c.message);
        EXPECT_EQ(o.versionInfo.item, nullptr);
        EXPECT_FALSE(exists(dir + "/out.img"));
    }
}

// Whatever becomes of a build, its syntax nodes and objects are gone after
// it, so the next build starts from empty live sets.
TEST_F(DriverTest, FailedBuildsReleaseEverything) {
    CompileOptions o;
    o.inputFiles.push_back(nystl::nystring(file("bad.brs", "int main( {\n").c_str()));
    for (int build = 0; build < 2; ++build) {
        nystl::nyByteStream image;
        EXPECT_FALSE(compileToStream(image, o));
        EXPECT_EQ(image.dataSize, 0u);
        EXPECT_EQ(nodePoolLiveCount(), 0u);
        EXPECT_EQ(LiveObjectSet::size(), 0u);
    }
    EXPECT_NE(console().find("语法错误,编译中断."), std::string::npos);
}

const char kMissingEntry[] =
    "程序没有设定入口点,入口点方法应该为下面格式:\n \tint main(String[] args){\n \t\t//TODO:...\n \t\treturn "
    "intValue;\n \t}\n";

// A program without an entry method: the one error, no image, and a second
// build in the same process behaves the same.
TEST_F(DriverTest, MissingEntryPointIsTheOnlyError) {
    installCommandLineVariant();
    set_console_print_hook(outputtest::capturePrint);
    set_console_write_hook(outputtest::captureWrite);
    CompileOptions o;
    const std::string path = file("lib.brs", "int helper() { return 1; }\n");
    o.inputFiles.push_back(nystl::nystring(path.c_str()));
    for (int build = 0; build < 2; ++build) {
        outputtest::consoleText().clear();
        nystl::nyByteStream image;
        EXPECT_FALSE(compileToStream(image, o));
        // The progress line of the file, then the error.
        EXPECT_EQ(console(), "编译 " + path + " ...\n" + kMissingEntry);
        EXPECT_EQ(image.dataSize, 0u);
        EXPECT_EQ(nodePoolLiveCount(), 0u);
    }
    installLanguageServiceVariant();
}

// "-ico": the file becomes a resource of the image and the header points at
// its record; an icon that exists nowhere stops the build.
TEST_F(DriverTest, IconFileBecomesTheHeadersIconResource) {
    installCommandLineVariant();
    set_console_print_hook(outputtest::capturePrint);
    set_console_write_hook(outputtest::captureWrite);
    const std::string program = file("main.brs", "class Main {\n  static int main(String[] args) { return 0; }\n};\n");
    struct Case {
        std::string icon;
        bool builds;
    } cases[] = {{file("app.ico", "ICO!"), true}, {dir + "/none/app.ico", false}};
    nystl::nyvector<nystl::nystring> savedRoots = searchRootList;
    searchRootList.clear();
    addSearchRoot(dir.c_str());
    for (const Case& c : cases) {
        outputtest::consoleText().clear();
        CompileOptions o;
        o.inputFiles.push_back(nystl::nystring(program.c_str()));
        o.iconPath = c.icon.c_str();
        nystl::nyByteStream image;
        ASSERT_EQ(compileToStream(image, o), c.builds) << console();
        if (!c.builds) {
            EXPECT_NE(console().find("找不到资源"), std::string::npos) << console();
            continue;
        }
        auto u64 = [&image](uint64_t at) {
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | image.data[at + uint64_t(i)];
            return v;
        };
        const uint64_t icon = u64(60);
        ASSERT_GT(icon, 176u);
        ASSERT_LT(icon + 32, image.dataSize);
        EXPECT_EQ(image.data[icon], 154);
        EXPECT_EQ(image.data[icon + 16], 2);  // a file
        EXPECT_EQ(u64(icon + 20), 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data + icon + 28), 4), "ICO!");
    }
    searchRootList = savedRoots;
    installLanguageServiceVariant();
}

TEST_F(DriverTest, StreamIsWrittenInOnePieceOrNotAtAll) {
    nystl::nyByteStream stream;
    stream.write("KB! image", 9);
    nystl::nystring path((dir + "/p.img").c_str());
    ASSERT_TRUE(writeStreamToFile(stream, path));
    EXPECT_EQ(console(), "已生成:" + dir + "/p.img\n");
    std::ifstream in(dir + "/p.img", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "KB! image");

    outputtest::consoleText().clear();
    nystl::nystring bad((dir + "/no/such/dir/p.img").c_str());
    EXPECT_FALSE(writeStreamToFile(stream, bad));
    EXPECT_EQ(console(), "can't open outputFile " + dir + "/no/such/dir/p.img\n");
}

// The output is written over whatever the path held: the file ends up with
// exactly the new bytes, whether the old content was longer, shorter, the
// same length or empty, and a path that is not a regular file takes them
// as it is.
TEST_F(DriverTest, StreamReplacesWhateverTheFileHeld) {
    const std::string image = "KB! image";
    const struct {
        const char* name;
        std::string before;
    } cases[] = {
        {"longer", "an older image that was much longer than the new one"},
        {"shorter", "KB!"},
        {"same length", "XXXXXXXXX"},
        {"empty", ""},
    };
    nystl::nyByteStream stream;
    stream.write(image.data(), uint32_t(image.size()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("over.img", c.before);
        ASSERT_TRUE(writeStreamToFile(stream, nystl::nystring(path.c_str())));
        std::ifstream in(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, image);
    }
    // An empty output empties the file.
    const std::string path = file("empty.img", "old bytes");
    ASSERT_TRUE(writeStreamToFile(nystl::nyByteStream(), nystl::nystring(path.c_str())));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "");
    // A device has no length to cut.
    EXPECT_TRUE(writeStreamToFile(stream, nystl::nystring("/dev/null")));
}

// "-c" writes the image to its file as it is made: the file holds the same
// bytes as the in-memory image of the same build (but for the build time in
// the header) and nothing of what it held before, a file that cannot be
// made is reported once the build is done, and a build that fails leaves an
// existing file as it was.
TEST_F(DriverTest, ProgramFileHoldsTheImageOrIsLeftAlone) {
    installCommandLineVariant();
    set_console_print_hook(outputtest::capturePrint);
    set_console_write_hook(outputtest::captureWrite);
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Enough code for an image larger than the writer's buffer.
    std::string text = "class Main {\n";
    for (int i = 0; i < 3000; ++i)
        text += "  static int f" + std::to_string(i) + "(int a) { int b = a * " + std::to_string(i) +
                "; if (b > 7) return b - 1; return b + a; }\n";
    text += "  static int main(String[] args) { return f1(2) + f2999(3); }\n};\n";
    const std::string good = file("good.brs", text);
    const std::string bad = file("bad.brs", "class Main {\n  static int main(String[] args) { return x; }\n};\n");

    CompileOptions inMemory;
    inMemory.inputFiles.push_back(nystl::nystring(good.c_str()));
    nystl::nyByteStream image;
    ASSERT_TRUE(compileToStream(image, inMemory)) << console();
    ASSERT_GT(image.dataSize, uint64_t(512) << 10);
    const std::string expected(reinterpret_cast<const char*>(image.data), size_t(image.dataSize));
    constexpr size_t kBuildTime = 36, kBuildTimeEnd = 44;

    struct Case {
        std::string source;
        std::string output;
        bool written;
    };
    const Case cases[] = {
        {good, dir + "/p.img", true},
        {good, dir + "/longer.img", true},  // an older, longer file is written over and cut
        {good, dir + "/no/such/dir/p.img", false},
        {bad, dir + "/kept.img", false},
    };
    for (const Case& c : cases) {
        outputtest::consoleText().clear();
        const bool existed = exists(c.output);
        if (c.source == bad) file("kept.img", "an older image");
        if (c.output == dir + "/longer.img") file("longer.img", std::string(expected.size() + 4096, 'x'));
        CompileOptions o;
        o.inputFiles.push_back(nystl::nystring(c.source.c_str()));
        o.outputPath = c.output.c_str();
        EXPECT_EQ(writeProgramFile(o), c.written) << c.output << console();
        const std::string out = console();
        if (c.written) {
            const std::string done = "已生成:" + c.output + "\n";
            ASSERT_GE(out.size(), done.size());
            EXPECT_EQ(out.substr(out.size() - done.size()), done);
            const std::string bytes = read(c.output);
            ASSERT_EQ(bytes.size(), expected.size());
            EXPECT_EQ(bytes.compare(0, kBuildTime, expected, 0, kBuildTime), 0);
            EXPECT_EQ(bytes.compare(kBuildTimeEnd, std::string::npos, expected, kBuildTimeEnd, std::string::npos), 0);
        } else if (c.source == good) {
            // Reported after the rest of the build's messages, and only once.
            const std::string message = "can't open outputFile " + c.output + "\n";
            ASSERT_GE(out.size(), message.size());
            EXPECT_EQ(out.substr(out.size() - message.size()), message);
            EXPECT_EQ(out.find(message), out.size() - message.size());
            EXPECT_EQ(out.find("已生成"), std::string::npos);
            EXPECT_FALSE(existed);
        } else {
            EXPECT_EQ(read(c.output), "an older image");
            EXPECT_EQ(out.find("已生成"), std::string::npos);
        }
    }
    installLanguageServiceVariant();
}

}  // namespace
