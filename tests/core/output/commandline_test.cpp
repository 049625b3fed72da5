// The command-line parser, include-path resolution, the default search roots
// and the calling-convention keywords.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "callingconvention.h"
#include "commandline.h"
#include "output_fixture.h"
#include "sourceprocessor.h"

namespace {

using outputtest::ConsoleTest;
using Words = std::vector<std::string>;

std::vector<std::string> strings(const nystl::nyvector<nystl::nystring>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.emplace_back(s.c_str());
    return out;
}

// Runs the parser on a word list with the program name put in front, as main would receive it.
// Results collect in the options member, so a test that parses a second command line needs a
// separate CompileOptions.
class ParseTest : public ConsoleTest {
protected:
    CompileOptions options;
    int32_t parse(const Words& words) {
        std::vector<const char*> argv{"brask"};
        for (const auto& w : words) argv.push_back(w.c_str());
        return parseCommandLine(options, int(argv.size()), argv.data());
    }
};

// A command line without the program name, the value the parser returns for it and the complete
// console text, so an unexpected extra message fails the case as well.
struct ModeCase {
    Words words;
    int32_t mode;
    std::string console;
};

// The mode word and the parser's messages over the option table's rules.
TEST_F(ParseTest, ModeAndMessages) {
    // The mode joins bits: -c and -gs give 1, -ce gives 8 and -brl gives 0x20, so -brl with -ce is
    // 0x28 and -c with -ce is 9. Listing with -d gives 9 by itself. A result of 0 comes both from
    // command lines with an error message and from those that set no mode, such as the empty one,
    // so the console text has to be compared too.
    const std::vector<ModeCase> cases = {
        {{}, 0, ""},
        {{"-c", "a.brs", "b.brsm", "-o", "out"}, 1, ""},
        {{"-gs", "a.brs", "-o", "out"}, 1, ""},
        {{"-ce", "a.brs", "-o", "out"}, 8, ""},
        {{"-brl", "-c", "lib.brs", "-o", "lib.brl"}, 0x21, ""},
        {{"-brl"}, 0x20, ""},
        {{"-brl", "-ce", "a.brs", "-o", "x"}, 0x28, ""},
        {{"-c", "a.brs", "-ce", "b.brs", "-o", "out"}, 9, ""},
        {{"-d", "p.img", "-o", "stdout"}, 9, ""},
        // "-o" ends the command line: the "-c" after its value is never read.
        {{"-o", "out", "-c", "a.brs"}, 0, ""},
        {{"-C", "a.brs", "-LIBPATH", "libs", "-O", "out"}, 1, ""},
        {{"-ARCH:x86", "-c", "a.brs", "-o", "o"}, 0, "未知的命令行参数: -ARCH:x86\n"},
        {{"a.brs", "-o", "o"}, 0, "未知的命令行参数: a.brs\n"},
        {{"-c", "a.brs", "-brask-windows", "-o", "o"}, 0,
         "错误:不支持交叉生成该平台的可执行文件,请在目标操作系统中编译生成.\n"},
        // An empty input list still sets the mode bit; the final check refuses it.
        {{"-c", "-w", "-o", "out"}, 0, "missing input file;\n"},
        {{"-c", "-w"}, 0, "missing output file;\nmissing input file;\n"},
        {{"-c"}, 0, "missing input file;\n"},
        {{"-d", "p.img"}, 0, "missing output file;\n"},
        {{"-w", "-d"}, 0, ""},
        {{"-c", "a.brs", "-o", "o", "-lib"}, 1, ""},
        {{"-c", "a.brs", "-lib"}, 0, "missing output file;\n"},
        {{"-UAC-Admin", "-uac-highest", "-c", "a", "-o", "o"}, 1,
         "警告: 选项 -uac-admin 不适用目标平台, 已忽略.\n警告: 选项 -uac-highest 不适用目标平台, 已忽略.\n"},
        {{"-c", "a", "-o", "o", "-ico"}, 1, ""},
        {{"-c", "a", "-ico"}, 0,
         "警告: 选项 -ico 不适用目标平台, 已忽略.\nmissing icon file;\nmissing output file;\n"},
    };
    // Fresh options and an emptied console for each case keep flags, inputs and messages from
    // carrying over into the next comparison.
    for (const auto& c : cases) {
        CompileOptions fresh;
        std::vector<const char*> argv{"brask"};
        for (const auto& w : c.words) argv.push_back(w.c_str());
        outputtest::consoleText().clear();
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        EXPECT_EQ(parseCommandLine(fresh, int(argv.size()), argv.data()), c.mode) << line;
        EXPECT_EQ(console(), c.console) << line;
    }
}

TEST_F(ParseTest, WordListsEndAtTheNextOption) {
    // A list option takes words up to the next option, so -lib gets two and stops at -incpath. The
    // word "ignored" follows the value of -o, which ends the command line, and so must turn up in
    // no list.
    ASSERT_EQ(parse({"-lib", "a.brl", "b.brl", "-incpath", "inc", "-libpath", "l1", "l2", "-c", "m.brs", "n.brs",
                     "-nd", "-o", "out", "ignored"}),
              1);
    EXPECT_EQ(strings(options.libraries), (Words{"a.brl", "b.brl"}));
    EXPECT_EQ(strings(options.includePaths), (Words{"inc"}));
    EXPECT_EQ(strings(options.libraryPaths), (Words{"l1", "l2"}));
    EXPECT_EQ(strings(options.inputFiles), (Words{"m.brs", "n.brs"}));
    EXPECT_EQ(std::string(options.outputPath.c_str()), "out");
    EXPECT_EQ(options.noDebugInfo, 1);
    EXPECT_EQ(options.mode, 1);
}

TEST_F(ParseTest, FlagsAndTexts) {
    ASSERT_EQ(parse({"-nd", "-dbg", "-w", "-arch:", "-brask-darwin", "-ico", "i.png", "-ce", "m.brs", "-o", "out"}),
              8);
    EXPECT_EQ(options.noDebugInfo, 1);
    EXPECT_EQ(options.debuggable, 1);
    EXPECT_EQ(options.noWarnings, 1);
    EXPECT_EQ(options.arch.length, 0u);  // "-arch:" alone: the empty text
    EXPECT_EQ(options.targetOs, TARGET_DARWIN);
    EXPECT_EQ(std::string(options.iconPath.c_str()), "i.png");
    // -ce sets compile as well as executable. -gs below returns 1 just as -c does in the mode
    // table, so nativeGlue is what records that choice.
    EXPECT_EQ(options.executable, 1);
    EXPECT_EQ(options.compile, 1);
    EXPECT_EQ(options.nativeGlue, 0);

    // The member options still hold the flags and the Darwin target of the first command line, so
    // the second one is parsed into its own object.
    CompileOptions glue;
    std::vector<const char*> argv{"brask", "-arch:arm64", "-gs", "n.brs", "-brask-linux", "-o", "g"};
    ASSERT_EQ(parseCommandLine(glue, int(argv.size()), argv.data()), 1);
    EXPECT_EQ(std::string(glue.arch.c_str()), "arm64");
    EXPECT_EQ(glue.nativeGlue, 1);
    EXPECT_EQ(glue.targetOs, TARGET_LINUX);
}

TEST_F(ParseTest, ListingTakesItsImageIntoTheIconPath) {
    // -d stores its image path in iconPath, replacing the i.png set just before. The path is
    // normalised there too: the backslash becomes a slash and the doubled slash becomes one. No
    // input file is given, and the command line is still accepted.
    ASSERT_EQ(parse({"-ico", "i.png", "-d", ".\\dir//p.img", "-o", "stdout"}), 9);
    EXPECT_EQ(std::string(options.iconPath.c_str()), "./dir/p.img");  // a leading "./" stays
    EXPECT_EQ(options.listImage, 1);
    EXPECT_EQ(options.needsInput, 0);
}

TEST_F(ParseTest, PathsAreNormalised) {
    // Backslashes become slashes, empty and "." parts disappear, and ".." cancels the part before
    // it: src/a//./b/../m.brs loses "b/.." and ends as src/a/m.brs.
    ASSERT_EQ(parse({"-c", "src\\a//./b/../m.brs", "-o", "out//bin/./x"}), 1);
    EXPECT_EQ(strings(options.inputFiles), (Words{"src/a/m.brs"}));
    EXPECT_EQ(std::string(options.outputPath.c_str()), "out/bin/x");
}

TEST_F(ParseTest, FirstVersionInputIsTheVersionDescription) {
    struct Case {
        Words inputs;
        std::string version;
        Words rest;
    };
    // The extension is matched without regard to case and only at the end of the file name, so a
    // directory called dir.version does not count. Only the first match is taken out; a second one
    // stays among the inputs, which keep their order. With only.version the input list ends up
    // empty, yet the parse still returns 1.
    const std::vector<Case> cases = {
        {{"main.brs", "app.version"}, "app.version", {"main.brs"}},
        {{"a.brs", "APP.VERSION", "b.version", "c.brs"}, "APP.VERSION", {"a.brs", "b.version", "c.brs"}},
        {{"main", "x.brs"}, "", {"main", "x.brs"}},
        {{"dir.version/main.brs"}, "", {"dir.version/main.brs"}},
        {{"only.version"}, "only.version", {}},
    };
    for (const auto& c : cases) {
        CompileOptions fresh;
        std::vector<const char*> argv{"brask", "-c"};
        for (const auto& w : c.inputs) argv.push_back(w.c_str());
        argv.push_back("-o");
        argv.push_back("out");
        ASSERT_EQ(parseCommandLine(fresh, int(argv.size()), argv.data()), 1);
        EXPECT_EQ(std::string(fresh.versionPath.c_str()), c.version);
        EXPECT_EQ(strings(fresh.inputFiles), c.rest);
    }
}

// searchRootList is shared by the whole process, so it is emptied before and after each test to
// keep roots from leaking into others. The directories a test needs are made under a temporary
// directory of its own.
class SearchRootTest : public ConsoleTest {
protected:
    std::string dir;
    void SetUp() override {
        ConsoleTest::SetUp();
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/quarn-options-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        searchRootList.clear();
    }
    void TearDown() override {
        searchRootList.clear();
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ConsoleTest::TearDown();
    }
    std::vector<std::string> roots() { return strings(searchRootList); }
};

TEST_F(SearchRootTest, IncludePathsAsWrittenOrUnderALibraryPath) {
    ASSERT_EQ(mkdir((dir + "/libs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/libs/inc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/own").c_str(), 0755), 0);
    CompileOptions o;
    // The library paths are tried in order: nothing/ does not exist, so /inc is found under libs/.
    // This relies on the machine having no /inc directory of its own, since an include path may
    // also match as written.
    o.libraryPaths.push_back(nystl::nystring((dir + "/nothing/").c_str()));
    o.libraryPaths.push_back(nystl::nystring((dir + "/libs/").c_str()));
    o.includePaths.push_back(nystl::nystring((dir + "/own").c_str()));
    o.includePaths.push_back(nystl::nystring("/inc"));  // both separators: one is kept
    EXPECT_TRUE(resolveIncludePaths(o));
    EXPECT_EQ(roots(), (std::vector<std::string>{dir + "/own", dir + "/libs/inc"}));
    EXPECT_EQ(console(), "");
}

TEST_F(SearchRootTest, MissingIncludePathStopsAtTheFirst) {
    ASSERT_EQ(mkdir((dir + "/found").c_str(), 0755), 0);
    CompileOptions o;
    // The missing path comes first so that the empty root list shows the existing directory after
    // it was not added either.
    o.includePaths.push_back(nystl::nystring("no-such-include-dir"));
    o.includePaths.push_back(nystl::nystring((dir + "/found").c_str()));
    EXPECT_FALSE(resolveIncludePaths(o));
    EXPECT_EQ(console(), "找不到路径: no-such-include-dir\n");
    EXPECT_TRUE(roots().empty());

    // With no include paths there is nothing to miss, and resolving succeeds.
    CompileOptions none;
    EXPECT_TRUE(resolveIncludePaths(none));
}

TEST_F(SearchRootTest, DefaultRootsAreTheExecutableDirectoryThenTheWorkingDirectory) {
    char exe[4096];
    // readlink writes no terminator, so one byte is kept free for the zero stored at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string exeDir(exe);
    // Cutting at the last slash leaves the directory without a trailing slash, the form in which
    // the root is expected.
    exeDir.erase(exeDir.rfind('/'));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);

    addDefaultSearchRoots();
    std::vector<std::string> expected{exeDir};
    // When the test runs from the executable's own directory the two roots are the same, and it is
    // expected only once.
    if (exeDir != cwd) expected.push_back(cwd);
    EXPECT_EQ(roots(), expected);
}

// Keywords must match exactly, unlike command-line options, which ignore case: capitals, a
// trailing space or tab, and a shortened word all give -1. Since cdecl is 0, a result has to be
// compared with -1 and not tested for being nonzero.
TEST(CallingConvention, Keywords) {
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"cdecl", 0}, {"stdcall", 1}, {"fastcall", 2}, {"pascal", 3},
        {"CDECL", -1}, {"cdecl ", -1}, {"", -1}, {"pasca", -1}, {"fastcall\t", -1},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(parseCallingConvention(nystl::nystring(text)), code) << text;
}

}  // namespace
