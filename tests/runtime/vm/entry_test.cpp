#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "nativeimports.h"
#include "program_image.h"
#include "runtimemain.h"
#include "vmruntime.h"

namespace quarnvm {
namespace {

// ---- path operations --------------------------------------------------------------------------------------

TEST(PathOperations, NormalizePath) {
    struct Case {
        const char* in;
        bool backslash;
        const char* out;
    };
    const Case cases[] = {
        {"a\\b\\c", false, "a/b/c"}, {"a//b/./c", false, "a/b/c"}, {"a/b/../c", false, "a/c"},
        {"a/b/..", false, "a"},      {"/../x", false, "/x"},       {"a/../b", false, "b"},
        {"./a/.", false, "./a/."},   {"../../x", false, "../../x"}, {"a/b/c", true, "a\\b\\c"},
        {"a\\\\b\\..\\c", true, "a\\c"}, {"", false, ""},
    };
    for (const Case& c : cases) {
        nystl::nystring p(c.in);
        normalizePath(p, c.backslash);
        EXPECT_STREQ(p.c_str(), c.out) << c.in;
        EXPECT_EQ(p.length, std::strlen(c.out)) << c.in;
    }
}

TEST(PathOperations, AppendComponentSetFileNameAndLibPrefix) {
    struct Case {
        const char* path;
        const char* component;
        const char* out;
    };
    const Case joins[] = {{"a", "b", "a/b"}, {"a/", "//b", "a/b"}, {"a", "/b", "a/b"}, {"a", "", "a/"},
                          {"", "b", "b"},    {"", "", ""},         {"a\\", "\\b", "a\\b"}};
    for (const Case& c : joins) {
        nystl::nystring p(c.path);
        appendPathComponent(p, nystl::nystring(c.component));
        EXPECT_STREQ(p.c_str(), c.out) << c.path << " + " << c.component;
    }
    const Case names[] = {{"dir/old.so", "new.so", "dir/new.so"}, {"old", "new", "new"}, {"", "new", ""},
                          {"a\\b", "c", "a\\c"}};
    for (const Case& c : names) {
        nystl::nystring p(c.path);
        setFileName(p, nystl::nystring(c.component));
        EXPECT_STREQ(p.c_str(), c.out) << c.path;
    }
    const Case prefixes[] = {{"foo.so", nullptr, "libfoo.so"}, {"libfoo", nullptr, "foo"},
                             {"../x/foo", nullptr, "../x/libfoo"}, {"d/libfoo.so", nullptr, "d/foo.so"}};
    for (const Case& c : prefixes) {
        nystl::nystring p(c.path);
        toggleLibPrefix(p);
        EXPECT_STREQ(p.c_str(), c.out) << c.path;
    }
}

// ---- the last argument ------------------------------------------------------------------------------------

TEST(RuntimeEntry, DebuggerOption) {
    struct Case {
        const char* arg;
        bool option;
        int mode, port;
    };
    const Case cases[] = {
        {"-kdbg:5000", true, 1, 5000}, {"-kdbn:017", true, 2, 15}, {"-kdbn:-12x", true, 2, -12},
        {"-kdbg:", true, 1, 0},        {"-kdbg:+9", true, 1, 9},   {"-kdbg:089", true, 1, 73},
        {"-kdbg", false, 0, 0},        {"-KDBG:1", false, 0, 0},   {"x-kdbg:1", false, 0, 0},
    };
    for (const Case& c : cases) {
        int mode = 0, port = 0;
        EXPECT_EQ(parseDebuggerOption(c.arg, &mode, &port), c.option) << c.arg;
        if (!c.option) continue;
        EXPECT_EQ(mode, c.mode) << c.arg;
        EXPECT_EQ(port, c.port) << c.arg;
    }
}

// ---- finding the image ---------------------------------------------------------------------------------

std::string tempPath(const char* name) { return std::string("/tmp/quarn-entry-") + std::to_string(getpid()) + name; }

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> withTrailer(std::vector<uint8_t> file, const std::vector<uint8_t>& image, int64_t length,
                                 bool marker) {
    file.insert(file.end(), image.begin(), image.end());
    const auto* l = reinterpret_cast<const uint8_t*>(&length);
    file.insert(file.end(), l, l + 8);
    if (marker) file.insert(file.end(), {'k', 'd', 'b', 'g'});
    return file;
}

TEST(RuntimeEntry, TrailerIsReadOnlyWhenItFitsTheFile) {
    const std::vector<uint8_t> stub(100, 0x5a), image = {1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int64_t expected;
    };
    const Case cases[] = {
        {"plain trailer", withTrailer(stub, image, 5, false), 5},
        {"trailer before kdbg", withTrailer(stub, image, 5, true), 5},
        {"no trailer", stub, 0},
        {"zero length", withTrailer(stub, {}, 0, false), 0},
        {"negative length", withTrailer(stub, image, -5, false), 0},
        {"length of the whole file", withTrailer(stub, image, 113, false), 0},
        {"length reaching before the file", withTrailer({}, image, 6, true), 0},
        {"tiny file", {1, 2}, 0},
    };
    std::string path = tempPath("trailer");
    for (const Case& c : cases) {
        writeFile(path, c.file);
        int64_t length = -1;
        uint8_t* read = readEmbeddedProgram(path.c_str(), &length);
        EXPECT_EQ(length, c.expected) << c.what;
        EXPECT_EQ(read != nullptr, c.expected > 0) << c.what;
        if (read && c.expected == 5) {
            EXPECT_EQ(std::memcmp(read, image.data(), 5), 0) << c.what;
        }
        std::free(read);
    }
    int64_t length = -1;
    EXPECT_EQ(readEmbeddedProgram("/no/such/file", &length), nullptr);
    EXPECT_EQ(length, 0);
    std::remove(path.c_str());
}

TEST(RuntimeEntry, FatalSignalWritesItsFixedTextAndExitsWithOne) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            installSignalHandlers();
            raise(SIGSEGV);
        },
        testing::ExitedWithCode(1),
        "Unhandle Exception : IllegalArgumentException\nNative System Exception:0x0000000B\n");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            installSignalHandlers();
            shutdownStarted = 1;
            raise(SIGBUS);
        },
        testing::ExitedWithCode(1), "^$");
}

// ---- the shells ------------------------------------------------------------------------------------------

struct RunResult {
    int status;
    std::string out;
};

RunResult run(const std::string& command) {
    RunResult r{-1, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ShellTest : public ::testing::Test {
protected:
    std::string bin = QUARN_BIN_DIR;
    std::vector<std::string> made;
    void TearDown() override {
        for (const std::string& f : made) std::remove(f.c_str());
    }
    std::string shell(const char* platform, const char* name) {
        return bin + "/" + platform + "/x86_64/" + name + ".bsh";
    }
    std::vector<uint8_t> bytesOf(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    std::string copyWith(const std::string& path, const std::vector<uint8_t>& bytes) {
        writeFile(path, bytes);
        chmod(path.c_str(), 0755);
        made.push_back(path);
        return path;
    }
    // A Linux shell whose ".vm" section holds the image.
    std::string packSection(const char* name, const std::vector<uint8_t>& image, const char* suffix) {
        std::string section = tempPath(suffix) + ".vm", out = tempPath(suffix);
        std::vector<uint8_t> contents(32, 0);
        uint64_t length = image.size();
        std::memcpy(contents.data(), &length, 8);
        contents.insert(contents.end(), image.begin(), image.end());
        while (contents.size() % 4) contents.push_back(0);
        writeFile(section, contents);
        made.push_back(section);
        made.push_back(out);
        run("objcopy --update-section .vm=" + section + " " + shell("linux", name) + " " + out);
        return out;
    }
};

// A shell run as built, with nothing packed into it, says so in one line
// that names it, and fails.
TEST_F(ShellTest, WithoutAnImageEveryShellSaysSoAndExits1) {
    for (auto [platform, name] : {std::pair{"linux", "brvl"}, {"linux", "brvld"}, {"darwin", "brvm"},
                                  {"darwin", "brvmd"}}) {
        RunResult r = run(shell(platform, name) + " a b -kdbg:0");
        EXPECT_EQ(r.status, 1) << name;
        std::string suffix = std::string("/") + name + ".bsh: 运行壳中没有程序映像, 请用 brask -ce 把程序打包进来\n";
        ASSERT_GE(r.out.size(), suffix.size()) << name << ": " << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - suffix.size()), suffix) << name;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

// Main code that leaves 42 in register 0 (the exit status) and exits:
// mov r0, int 42; exit.
std::vector<uint8_t> statusCode() {
    std::vector<uint8_t> c(28 + 16, 0);
    c[0] = 105;
    c[4] = 19;  // register 0
    c[16] = 0;  // int32 42
    c[20] = 42;
    c[28] = 14;
    return c;
}

TEST_F(ShellTest, ShellsRunTheirImageAndRefuseADamagedOne) {
    testimage::Options o;
    o.mainCode = statusCode();
    testimage::ProgramImageBuilder good(o);
    std::vector<uint8_t> stub = bytesOf(shell("darwin", "brvm"));
    for (bool marker : {false, true}) {
        std::string trailer = copyWith(tempPath(marker ? "brvmd" : "brvm"),
                                       withTrailer(stub, good.b, good.size(), marker));
        RunResult r = run(trailer + " x");
        EXPECT_EQ(r.status, 42) << r.out;
        EXPECT_EQ(r.out, "");
    }
    RunResult r = run(packSection("brvl", good.b, "brvl"));
    EXPECT_EQ(r.status, 42) << r.out;
    EXPECT_EQ(r.out, "");

    testimage::ProgramImageBuilder damaged;
    damaged.put32(damaged.nativeRecord, 77);
    r = run(packSection("brvld", damaged.b, "brvld") + " -kdbn:1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("damaged program image: ", 0), 0u) << r.out;
}

// An image held in a file of its own: 103 when the file cannot be opened,
// else the run's status (the refusal of a damaged image is 1).
TEST_F(ShellTest, RunFile) {
    char name[] = "program";
    char* argv[] = {name};
    EXPECT_EQ(VMRuntime::runFile("/no/such/image", 1, argv, 0, 0), 103);
    testimage::Options o;
    o.mainCode = statusCode();
    testimage::ProgramImageBuilder good(o);
    std::string path = copyWith(tempPath("image"), good.b);
    EXPECT_EQ(VMRuntime::runFile(path.c_str(), 1, argv, 0, 0), 42);
    good.put32(good.nativeRecord, 77);
    copyWith(path, good.b);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VMRuntime::runFile(path.c_str(), 1, argv, 0, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("damaged program image: ", 0), 0u);
    shutdownStarted = 0;
}

TEST_F(ShellTest, MissingModuleEndsTheShellWithOne) {
    testimage::Options o;
    o.imports = true;
    o.module = "nosuchmodule";
    testimage::ProgramImageBuilder image(o);
    RunResult r = run(packSection("brvl", image.b, "brvl-import"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("无法启动程序,因为计算机中丢失 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nosuchmodule.so:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quarnvm
