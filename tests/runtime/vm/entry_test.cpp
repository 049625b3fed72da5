/*
 * Checks the path helpers, the debugger option parser, the reader of an embedded image and the
 * signal handlers by calling them directly, then tests the built shells from outside. For the
 * latter, an image is assembled in memory, packed into a copy of a shell either as a trailer at
 * the end of the file or as its ".vm" section, and run through a pipe, so that a test sees just
 * the exit status and the merged output. Temporary files carry the process id in their names,
 * which keeps parallel runs apart. The shells must already be built under QUARN_BIN_DIR, and the
 * section tests need objcopy.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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
    // A leading ".." is dropped from a rooted path, as in "/../x" to "/x", but kept in a relative
    // one, where it still means something. A single "." goes when it stands between separators,
    // while one at either end stays, so "./a/." comes out unchanged. The flag picks the separator
    // written to the result; the input may use either kind.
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
        // The string carries its own length, so a helper that shortens the text in place must
        // update that too; comparing the characters up to the terminator would not notice a stale
        // length.
        EXPECT_EQ(p.length, std::strlen(c.out)) << c.in;
    }
}

TEST(PathOperations, AppendComponentSetFileNameAndLibPrefix) {
    struct Case {
        const char* path;
        const char* component;
        const char* out;
    };
    // Separators at the joint collapse to the one the path already has, so "a/" with "//b" gives
    // "a/b" and "a\" keeps its backslash. An empty component still adds a separator to a non-empty
    // path, whereas an empty path gets none, since that would turn a relative name into a rooted
    // one.
    const Case joins[] = {{"a", "b", "a/b"}, {"a/", "//b", "a/b"}, {"a", "/b", "a/b"}, {"a", "", "a/"},
                          {"", "b", "b"},    {"", "", ""},         {"a\\", "\\b", "a\\b"}};
    for (const Case& c : joins) {
        nystl::nystring p(c.path);
        appendPathComponent(p, nystl::nystring(c.component));
        EXPECT_STREQ(p.c_str(), c.out) << c.path << " + " << c.component;
    }
    // Everything after the last separator of either kind is replaced, extension included; without
    // a separator the whole path is the file name.
    const Case names[] = {{"dir/old.so", "new.so", "dir/new.so"}, {"old", "new", "new"}, {"", "new", ""},
                          {"a\\b", "c", "a\\c"}};
    for (const Case& c : names) {
        nystl::nystring p(c.path);
        setFileName(p, nystl::nystring(c.component));
        EXPECT_STREQ(p.c_str(), c.out) << c.path;
    }
    // The prefix is added when absent and removed when present, so a second call undoes the first.
    // Only the last component is touched and its extension stays. The component field has no use
    // here and is null.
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
    // The letter after "-kdb" selects the mode, g for 1 and n for 2. The port is read like a C
    // number: a sign is allowed, reading stops at the first other character, and no digits give 0.
    // A leading 0 switches to base 8 without rejecting the digits 8 and 9, so "017" is 8 + 7 = 15
    // and "089" is 8 * 8 + 9 = 73. Case and position matter: the option must start the argument.
    const Case cases[] = {
        {"-kdbg:5000", true, 1, 5000}, {"-kdbn:017", true, 2, 15}, {"-kdbn:-12x", true, 2, -12},
        {"-kdbg:", true, 1, 0},        {"-kdbg:+9", true, 1, 9},   {"-kdbg:089", true, 1, 73},
        {"-kdbg", false, 0, 0},        {"-KDBG:1", false, 0, 0},   {"x-kdbg:1", false, 0, 0},
    };
    for (const Case& c : cases) {
        int mode = 0, port = 0;
        EXPECT_EQ(parseDebuggerOption(c.arg, &mode, &port), c.option) << c.arg;
        // For an argument that is not the option just the return value is checked; what happens to
        // mode and port is left open.
        if (!c.option) continue;
        EXPECT_EQ(mode, c.mode) << c.arg;
        EXPECT_EQ(port, c.port) << c.arg;
    }
}

// ---- finding the image ---------------------------------------------------------------------------------

std::string tempPath(const char* name) { return std::string("/tmp/quarn-entry-") + std::to_string(getpid()) + name; }

// Opening truncates an existing file, which lets tests reuse one path for contents of different
// sizes. The stream is flushed and closed on return, so the file can be read or executed straight
// afterwards; Linux refuses to execute a file that is still open for writing.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Lays out file, image, 8-byte length in host byte order, then optionally the 4-byte marker. The
// length is passed apart from the image so that a test can state a wrong one. The file is taken by
// value, which leaves the caller's stub unchanged for the next case.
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
    // A length is accepted when it is positive and the image plus its trailer fit the file. The
    // stub with image and length is 100 + 5 + 8 = 113 bytes, so a claimed 113 leaves no room for
    // the length field itself. In the case without a stub the file has 5 + 8 + 4 = 17 bytes, while
    // a claimed 6 would need 6 + 12 = 18, one byte too many.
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
        // Starts at a value that no case expects, so a reader that returns without setting the
        // length is noticed, also when the result is null.
        int64_t length = -1;
        uint8_t* read = readEmbeddedProgram(path.c_str(), &length);
        EXPECT_EQ(length, c.expected) << c.what;
        EXPECT_EQ(read != nullptr, c.expected > 0) << c.what;
        if (read && c.expected == 5) {
            EXPECT_EQ(std::memcmp(read, image.data(), 5), 0) << c.what;
        }
        // The buffer belongs to the caller and is released with free; for the refused cases the
        // pointer is null, which free accepts.
        std::free(read);
    }
    int64_t length = -1;
    EXPECT_EQ(readEmbeddedProgram("/no/such/file", &length), nullptr);
    EXPECT_EQ(length, 0);
    std::remove(path.c_str());
}

TEST(RuntimeEntry, FatalSignalWritesItsFixedTextAndExitsWithOne) {
    // The statement runs in a child process, so the handlers and the raised signal do not affect
    // the other tests. Death tests match only what reaches stderr, hence the dup2 that sends
    // stdout there first. The last digits of the text are the signal number: SIGSEGV is 11, or
    // 0x0B.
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
    // Exit status of the command, or -1 when it could not be started or did not end by a normal
    // exit.
    int status;
    std::string out;
};

// Runs the command through the system shell with stderr folded into stdout, so one string holds
// both. The pipe is read to its end before pclose waits; waiting first could hang on a child
// blocked by a full pipe.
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
    // Paths to delete after the test. A path may be listed more than once, because removing a file
    // that is already gone just fails and the result is ignored.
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
    // Writes an executable file and registers it for removal. The mode is set for plain images
    // too, where it has no effect on reading them.
    std::string copyWith(const std::string& path, const std::vector<uint8_t>& bytes) {
        writeFile(path, bytes);
        chmod(path.c_str(), 0755);
        made.push_back(path);
        return path;
    }
    // A Linux shell whose ".vm" section holds the image.
    std::string packSection(const char* name, const std::vector<uint8_t>& image, const char* suffix) {
        std::string section = tempPath(suffix) + ".vm", out = tempPath(suffix);
        // The section starts with a 32-byte head whose first 8 bytes hold the image length and
        // whose rest stays zero. The length is taken before the padding to a multiple of 4, so the
        // padding bytes are not counted as part of the image.
        std::vector<uint8_t> contents(32, 0);
        uint64_t length = image.size();
        std::memcpy(contents.data(), &length, 8);
        contents.insert(contents.end(), image.begin(), image.end());
        while (contents.size() % 4) contents.push_back(0);
        writeFile(section, contents);
        // Both names are registered before objcopy runs, so they are removed even if it fails
        // halfway.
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
        // The text before the suffix depends on the build directory, so only the end is compared.
        // This check has to stop the test, because the subtraction in the next line would wrap
        // around for a shorter output.
        ASSERT_GE(r.out.size(), suffix.size()) << name << ": " << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - suffix.size()), suffix) << name;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

// Main code that leaves 42 in register 0 (the exit status) and exits:
// mov r0, int 42; exit.
std::vector<uint8_t> statusCode() {
    // The mov takes 28 bytes: a 4-byte opcode and two operands of 4 bytes kind plus 8 bytes value.
    // Its operands therefore start at 4 and 16, their values at 8 and 20, and the exit opcode
    // lands at 28. Setting single bytes is enough because the numbers are little-endian and below
    // 256; register number 0 is already there from the zero fill.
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
    // Both copies are made from the same stub; the marker and the file name are what differ, and
    // the image must be found with either form of trailer.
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
    // The debugger option is taken off (an attach file, no wait before the
    // load); the damaged image is refused all the same.
    r = run(packSection("brvld", damaged.b, "brvld") + " -kdbg:0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("damaged program image: ", 0), 0u) << r.out;
}

// An image held in a file of its own: 103 when the file cannot be opened,
// else the run's status (the refusal of a damaged image is 1).
TEST_F(ShellTest, RunFile) {
    // An array rather than a pointer to a literal, since argv needs writable strings.
    char name[] = "program";
    char* argv[] = {name};
    EXPECT_EQ(VMRuntime::runFile("/no/such/image", 1, argv, 0, 0), 103);
    testimage::Options o;
    o.mainCode = statusCode();
    testimage::ProgramImageBuilder good(o);
    std::string path = copyWith(tempPath("image"), good.b);
    EXPECT_EQ(VMRuntime::runFile(path.c_str(), 1, argv, 0, 0), 42);
    good.put32(good.nativeRecord, 77);
    // Overwrites the image that just ran, so the same path now leads to a refusal.
    copyWith(path, good.b);
    // These runs happen inside the test process, so the report goes to the test's own stdout and
    // has to be captured there instead of read from a pipe.
    testing::internal::CaptureStdout();
    EXPECT_EQ(VMRuntime::runFile(path.c_str(), 1, argv, 0, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("damaged program image: ", 0), 0u);
    // The flag is global to the test process; clearing it keeps a value left by the runs above
    // from silencing the signal report in a later test.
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
    // The import names the module without an extension; the report shows the file name that was
    // looked for, with ".so" added.
    EXPECT_NE(r.out.find("nosuchmodule.so:"), std::string::npos) << r.out;
}

// ---- damaged code ---------------------------------------------------------------------------------------
// Images whose code or entries were damaged: each is refused when it is
// loaded or, where only running it can tell, stopped with the report; none
// may end in a signal or hang, in the release shell or the debug one.

// Appends one instruction: the opcode word, then {kind, value} operands.
void emit(std::vector<uint8_t>& c, uint32_t op, std::initializer_list<std::pair<uint32_t, int64_t>> operands = {}) {
    auto put = [&c](const void* p, size_t n) { c.insert(c.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); };
    // An instruction is 4 bytes plus 12 per operand, so an exit takes 4, a jmp or checkesp 16 and
    // a mov 28. The offsets in the cases below rely on these sizes.
    put(&op, 4);
    for (auto [kind, value] : operands) {
        put(&kind, 4);
        put(&value, 8);
    }
}

// Operand kinds of the damaged code.
constexpr uint32_t INT = 0, LONG = 1, STACK = 7, OFFSET = 17, REG = 19;

struct DamagedCase {
    const char* name;
    std::vector<uint8_t> mainCode;
    // Changes the built image; may be empty.
    std::function<void(testimage::ProgramImageBuilder&)> damage;
    int status;          // 1 with the report, or the program's own status
    bool reported;       // the output begins with "damaged program image: "
};

std::vector<DamagedCase> damagedCases() {
    std::vector<DamagedCase> cases;
    // Lets each case write its instructions inline, as a function that fills an empty buffer.
    auto code = [](auto fill) {
        std::vector<uint8_t> c;
        fill(c);
        return c;
    };
    // Builder layout: the class record's head is 116 bytes, its instance
    // method table's first entry value 8 + 32 bytes after it.
    constexpr uint64_t CLASS_HEAD = 116, FIRST_METHOD_VALUE = CLASS_HEAD + 8 + 32;
    cases.push_back({"jump outside the code", code([](auto& c) {
                         emit(c, OP_JMP, {{OFFSET, 100000}});
                         emit(c, OP_EXIT);
                     }),
                     nullptr, 1, true});
    cases.push_back({"frame slot 100,000,000", code([](auto& c) {
                         // The frame is declared with one slot, so the slot read next lies far
                         // outside it and outside the stack's slack.
                         emit(c, OP_CHECKESP, {{INT, 1}});
                         emit(c, OP_MOV, {{REG, 0}, {STACK, 100000000}});
                         emit(c, OP_EXIT);
                     }),
                     nullptr, 1, true});
    cases.push_back({"frame size asks for a huge allocation", code([](auto& c) {
                         // Needs the LONG kind, as 2 to the power of 40 does not fit an int32.
                         emit(c, OP_CHECKESP, {{LONG, int64_t(1) << 40}});
                         emit(c, OP_EXIT);
                     }),
                     nullptr, 1, true});
    cases.push_back({"register outside the five", code([](auto& c) {
                         emit(c, OP_MOV, {{REG, 7}, {INT, 1}});
                         emit(c, OP_EXIT);
                     }),
                     nullptr, 1, true});
    cases.push_back({"function slot jumps outside the code", statusCode(),
                     [](testimage::ProgramImageBuilder& b) {
                         // The entry's value is overwritten with an instruction: the opcode goes
                         // first and its operand's value 8 bytes on. The operand kind between them
                         // stays as the builder wrote it.
                         b.put32(b.nativeFunctionEntry + 32, OP_JMP);
                         b.put64(b.nativeFunctionEntry + 32 + 8, uint64_t(int64_t(1) << 20));
                     },
                     1, true});
    cases.push_back({"bound native call stub in the declarations", statusCode(),
                     [](testimage::ProgramImageBuilder& b) { b.put64(b.nativeFunctionEntry + 32 + 8, 64); }, 1, true});
    cases.push_back({"method entry jumps before the image", statusCode(),
                     [](testimage::ProgramImageBuilder& b) {
                         // FIRST_METHOD_VALUE is 116 + 8 + 32 = 156, so the opcode goes to 156 in
                         // the class record, the operand kind to 160 and its value to 164. The
                         // value is minus 2 to the power of 30, far before the start of the image.
                         b.put32(b.classRecord + FIRST_METHOD_VALUE, OP_JMP);
                         b.put32(b.classRecord + FIRST_METHOD_VALUE + 4, OFFSET);
                         b.put64(b.classRecord + FIRST_METHOD_VALUE + 8, uint64_t(-int64_t(1) << 30));
                     },
                     1, true});
    cases.push_back({"initializer inside an instruction", statusCode(),
                     [](testimage::ProgramImageBuilder& b) {
                         uint64_t v;
                         // The class record holds 12-byte pairs of kind and value from offset 4
                         // on; pair 3 is the initializer, with its value at 8 + 36 = 44. Moving
                         // the built value back by 24 bytes makes it point between instruction
                         // starts.
                         std::memcpy(&v, b.b.data() + b.classRecord + 8 + 12 * 3, 8);
                         b.put64(b.classRecord + 8 + 12 * 3, v - 24);
                     },
                     1, true});
    cases.push_back({"finalizer on no method entry", statusCode(),
                     [](testimage::ProgramImageBuilder& b) {
                         uint64_t v;
                         std::memcpy(&v, b.b.data() + b.classRecord + 8 + 12 * 3, 8);
                         // Pair 4 is the finalizer, its kind at 52 and its value at 56. The kind
                         // is written as well, so that the value is taken as an offset; it is
                         // derived from the initializer's.
                         b.put32(b.classRecord + 4 + 12 * 4, OFFSET);
                         b.put64(b.classRecord + 8 + 12 * 4, v + 2);  // inside the body's ret
                     },
                     1, true});
    cases.push_back({"call through a register to no method entry", code([](auto& c) {
                         emit(c, OP_MOV, {{REG, 1}, {LONG, 12345}});
                         emit(c, OP_CALL, {{REG, 1}, {INT, 0}});
                         emit(c, OP_EXIT);
                     }),
                     nullptr, 1, true});
    cases.push_back({"indirect jump into an instruction", code([](auto& c) {
                         // The instructions here start at 0, 28 and 44, so 6 as a code offset lies
                         // inside this first mov.
                         emit(c, OP_MOV, {{REG, 1}, {LONG, 6}});
                         emit(c, OP_JMP_SAFE, {{REG, 1}});
                         emit(c, OP_EXIT);
                     }),
                     nullptr, 1, true});
    // The slot lies beyond the frame but in the frame stack's slack: an
    // empty value, read without harm.
    cases.push_back({"jump past the frame's checkesp", code([](auto& c) {
                         // The distance counts from the end of the jmp: 16 + 16 = 32 is where the
                         // mov starts, just behind the 16-byte checkesp. The empty value then read
                         // into register 0 gives status 0.
                         emit(c, OP_JMP, {{OFFSET, 16}});           // over the checkesp
                         emit(c, OP_CHECKESP, {{INT, 2}});
                         emit(c, OP_MOV, {{REG, 0}, {STACK, 1}});  // the frame has no slot 1
                         emit(c, OP_EXIT);
                     }),
                     nullptr, 0, false});
    cases.push_back({"breakpoint mark without a debugger", statusCode(),
                     [](testimage::ProgramImageBuilder& b) { b.put32(176, 105 | 0x10000000); }, 42, false});
    return cases;
}

TEST_F(ShellTest, DamagedCodeIsRefusedOrStoppedNeverASignal) {
    std::vector<uint8_t> stub = bytesOf(shell("darwin", "brvm"));
    std::vector<uint8_t> debugStub = bytesOf(shell("darwin", "brvmd"));
    for (const DamagedCase& c : damagedCases()) {
        testimage::Options o;
        o.mainCode = c.mainCode;
        // Built anew for each case, so one case's damage does not reach the next.
        testimage::ProgramImageBuilder image(o);
        // Cases whose damage lies in the code itself have no function here, and calling an empty
        // std::function would throw.
        if (c.damage) c.damage(image);
        for (bool debug : {false, true}) {
            std::string path = copyWith(tempPath(debug ? "damaged-brvmd" : "damaged-brvm"),
                                        withTrailer(debug ? debugStub : stub, image.b, image.size(), false));
            // A hang is cut off after 20 seconds and shows as status 124, which no case expects.
            RunResult r = run("timeout 20 " + path);
            const char* shellName = debug ? "brvmd" : "brvm";
            EXPECT_EQ(r.status, c.status) << c.name << " in " << shellName << ": " << r.out;
            if (c.reported) {
                EXPECT_EQ(r.out.rfind("damaged program image: ", 0), 0u) << c.name << " in " << shellName << ": " << r.out;
            }
        }
    }
}

}  // namespace
}  // namespace quarnvm
