// brask as a program: usage text, exit statuses, the listing mode and the
// failures that must stop a build before anything is written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "image_builder.h"

namespace {

// The outcome of one run: what brask printed, and its exit code. A status of -1 means that the
// pipe could not be opened or that the shell did not exit normally, so it matches neither the 0
// nor the 1 the tests expect.
struct BraskRun {
    std::string out;
    int status;
};

// Gives each test a scratch directory of its own. Files written by one test are gone before the
// next, so names such as p.img can be reused, and a check that an output is absent cannot be upset
// by another test.
class BraskTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/quarn-brask-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Runs brask in the scratch directory; standard output only.
    BraskRun brask(const std::string& args) {
        // The cd lets the tests use bare file names, and the && keeps brask from running elsewhere
        // if it fails. The arguments go through the shell unquoted, so a test must quote special
        // characters itself.
        std::string cmd = "cd " + dir + " && " + QUARN_BRASK_BIN + " " + args;
        FILE* pipe = popen(cmd.c_str(), "r");
        BraskRun run{"", -1};
        if (!pipe) return run;
        char buffer[4096];
        // Reading up to the end of the output before pclose keeps brask from blocking on a full
        // pipe. Appending by count keeps zero bytes too.
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
        // pclose waits for the shell and returns a wait status, not an exit code, hence the
        // decoding below.
        int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
    void write(const std::string& name, const std::string& content) {
        // The stream is a temporary: it is closed, and its content flushed, at the end of this
        // statement, before a following brask run reads the file.
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    bool exists(const std::string& name) { return access((dir + "/" + name).c_str(), F_OK) == 0; }
};

// Compared as a whole, so a change to the wording, spacing or order of brask's usage text has to
// be made here as well.
const char kUsage[] =
    "brask [选项:options] quarn源文件[.brs|.brsm] -o 输出文件\n\n"
    "选项说明[Options]:\n"
    "\t-c \t编译为字节码程序.\n"
    "\t-ce \t编译为平台可执行程序.\n"
    "\t-brl \t编译为静态库.\n"
    "\t-gs \t生成native c/c++ 代码.\n"
    "\t-nd \t不生成调试信息.\n"
    "\t-dbg \t生成可调试程序.\n"
    "\t-w \t忽略所有警告.\n"
    "\t-arch:[x86|x86_64|arm|arm64|mips] \t指定目标处理器架构(仅限于-ce编译).\n"
    "\t\t若不指定arch, 则默认生成与编译器相同架构的目标程序(仅限于-ce编译).\n"
    "\t-brask-[osname]  \t指定可执行程序的目标操作系统(仅限于-ce编译).\n"
    "\t\t若不指定目标操作系统, 则默认生成当前操作系统的可执行程序(仅限于-ce编译).\n"
    "\t-libpath path \t指定引用库查找目录.\n"
    "\t-incpath path \t指定包含文件查找目录.\n"
    "\t-lib lib.brl \t指定引用的外部库.\n"
    "\t-o path \t指定生成文件的路径.\n"
    "\t-ico path \t指定目标文件的图标.(仅限于 Windows操作系统 -ce编译)\n\n"
    " e.g: brask -ce main.brs module.brsm -arch:x86 -nd -w -incpath ../inc -libpath ../libs -lib mathex.brl -dbg "
    "-o ./debug/main\n";

TEST_F(BraskTest, UsageText) {
    BraskRun plain = brask("");
    EXPECT_EQ(plain.out, kUsage);
    EXPECT_EQ(plain.status, 0);

    // A command line that names no valid mode shows the usage text and fails.
    BraskRun unknown = brask("-q");
    EXPECT_EQ(unknown.out, std::string("未知的命令行参数: -q\n") + kUsage);
    EXPECT_EQ(unknown.status, 1);
    BraskRun libraryOnly = brask("-brl");
    EXPECT_EQ(libraryOnly.out, kUsage);
    EXPECT_EQ(libraryOnly.status, 1);
    BraskRun noOutput = brask("-d p.img");
    // The mode is valid here, but without "-o" the reason is printed ahead of the usage text.
    EXPECT_EQ(noOutput.out, std::string("missing output file;\n") + kUsage);
    EXPECT_EQ(noOutput.status, 1);
}

// "-o path" ends the options: a word left after it is refused, whatever the
// mode, before anything is built or listed.
TEST_F(BraskTest, WordAfterTheOutputPathIsRefused) {
    // The source is a valid program, so the leftover word is the only reason for a refusal.
    write("h.brs", "int main(String[] args) { return 0; }\n");
    const struct {
        const char* args;
        // The first word after the output path. With "x y" left over, only x is reported.
        const char* leftover;
    } cases[] = {
        {"-c h.brs -o out.img extra.brs", "extra.brs"},
        {"-ce h.brs -o out -w", "-w"},
        {"-d h.brs -o stdout more", "more"},
        {"-brl -c h.brs -o out.brl x y", "x"},
    };
    for (const auto& c : cases) {
        BraskRun run = brask(c.args);
        EXPECT_EQ(run.out, std::string("未知的命令行参数: ") + c.leftover + "\n" + kUsage) << c.args;
        EXPECT_EQ(run.status, 1) << c.args;
    }
    EXPECT_FALSE(exists("out.img"));
    EXPECT_FALSE(exists("out"));
    EXPECT_FALSE(exists("out.brl"));
}

TEST_F(BraskTest, ListingMode) {
    brasktest::ImageBuilder b;
    b.insn(35, {{0, 5}});
    b.insn(14);
    b.stringPool();
    write("p.img", std::string(b.bytes.begin(), b.bytes.end()));
    // Addresses are byte offsets in hexadecimal: the push takes 0x10 bytes and the exit 4, which
    // puts the symbol table line at 0x14.
    const std::string listing =
        "\n0x00000000-00000000 : push int(int32)5"
        "\n0x00000010-00000000 : exit "
        "\n0x00000014-00000000 : SYMBOLTABLE = 0x0000000C";

    // The output name "stdout" sends the listing to the console, with the closing "done" after it.
    BraskRun toConsole = brask("-d p.img -o stdout");
    EXPECT_EQ(toConsole.out, listing + "\n\ndone\n");
    EXPECT_EQ(toConsole.status, 0);

    // "-D" works like "-d". With a file as output, the console gets only the closing note and the
    // file only the listing.
    BraskRun toFile = brask("-D p.img -o p.lst");
    EXPECT_EQ(toFile.out, "\ndone\n");
    EXPECT_EQ(toFile.status, 0);
    std::ifstream in(dir + "/p.lst", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), listing);

    // The note about "-nd" with "-dbg" comes before anything else, whatever the mode.
    BraskRun noted = brask("-nd -dbg -d p.img -o stdout");
    // rfind with position 0 tests for a prefix. The listing itself starts with a line end, so the
    // second "\n" before "0x" is already its first byte.
    EXPECT_EQ(noted.out.rfind("注意:-nd 与 -dbg选项不能同时使用, 不生成调试信息将无法调试, -nd选项将被忽略\n\n0x", 0), 0u);
}

TEST_F(BraskTest, ListingFailuresExitWithOne) {
    // An image that cannot be read is named, and nothing is listed or written.
    BraskRun missing = brask("-d missing.img -o stdout");
    EXPECT_EQ(missing.out, "can't open file:\nmissing.img\n");
    EXPECT_EQ(missing.status, 1);
    BraskRun missingToFile = brask("-d nodir/missing.img -o m.lst");
    EXPECT_EQ(missingToFile.out, "can't open file:\nnodir/missing.img\n");
    EXPECT_EQ(missingToFile.status, 1);
    EXPECT_FALSE(exists("m.lst"));

    // This file can be opened but holds only 200 zero bytes, so it reaches the check of the
    // image's content rather than the "can't open" message.
    write("short.img", std::string(200, '\0'));
    BraskRun cut = brask("-d short.img -o short.lst");
    EXPECT_EQ(cut.out.rfind("错误: 程序映像不完整或已损坏", 0), 0u) << cut.out;
    EXPECT_EQ(cut.status, 1);
    EXPECT_FALSE(exists("short.lst"));
}

TEST_F(BraskTest, BuildsThatCannotStartWriteNothing) {
    write("prog.brs", "int main(String[] args) { return 0; }\n");

    BraskRun noInclude = brask("-incpath no-such-dir -c prog.brs -o p.img");
    // The whole output is this one message: the path is checked before the "编译" line of any source
    // is printed.
    EXPECT_EQ(noInclude.out, "找不到路径: no-such-dir\n");
    EXPECT_EQ(noInclude.status, 1);

    BraskRun noVersion = brask("-c prog.brs app.version -o p.img");
    // The text is worded as a warning, yet the build ends with status 1.
    EXPECT_EQ(noVersion.out, "警告: 无法读取版本描述文件 :app.version\n");
    EXPECT_EQ(noVersion.status, 1);

    write("bad.version", "{ FileVersion: 1 }");
    BraskRun badVersion = brask("-c prog.brs bad.version -o p.img");
    EXPECT_EQ(badVersion.out, "警告: 无效的版本描述文件 :bad.version\n");
    EXPECT_EQ(badVersion.status, 1);
    // Covers the three builds above, which share the output name.
    EXPECT_FALSE(exists("p.img"));

    write("bad.brs", "int main( {\n");
    BraskRun syntax = brask("-c bad.brs -o p.img");
    // Only the closing message is looked for, since the parser may print details around it.
    EXPECT_NE(syntax.out.find("语法错误,编译中断."), std::string::npos) << syntax.out;
    EXPECT_EQ(syntax.status, 1);
    EXPECT_FALSE(exists("p.img"));
}

TEST_F(BraskTest, ProgramWithoutEntryPoint) {
    write("lib.brs", "int helper() { return 1; }\n");
    BraskRun run = brask("-c lib.brs -o p.img");
    // The "编译" line comes first: the source is compiled before the entry point is missed.
    EXPECT_EQ(run.out,
              "编译 lib.brs ...\n"
              "程序没有设定入口点,入口点方法应该为下面格式:\n \tint main(String[] args){\n \t\t//TODO:...\n "
              "\t\treturn intValue;\n \t}\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(exists("p.img"));
}

// A build either writes an image and says so with status 0, or fails with
// status 1 and writes nothing: it never claims an output it did not make.
TEST_F(BraskTest, CompileSucceedsOnlyWithAnImage) {
    write("prog.brs", "int main(String[] args) { return 0; }\n");
    BraskRun run = brask("-c prog.brs -o p.img");
    if (run.status == 0) {
        std::ifstream in(dir + "/p.img", std::ios::binary);
        // Zero-filled, so an image shorter than four bytes fails the comparison instead of
        // comparing indeterminate bytes.
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "KB! ");
        EXPECT_NE(run.out.find("正在生成代码... \n"), std::string::npos);
        EXPECT_NE(run.out.find("已生成:p.img\n"), std::string::npos);
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(exists("p.img"));
        EXPECT_EQ(run.out.find("已生成:"), std::string::npos);
    }
}

// The library build, then a program that uses the library's classes; a
// corrupt library stops the build with its path.
TEST_F(BraskTest, ProgramBuiltOnAStaticLibrary) {
    write("lib.brs", "class Point {\n  int x;\n  int getX() { return x; }\n};\n");
    BraskRun lib = brask("-brl -c lib.brs -o lib.brl");
    EXPECT_EQ(lib.out, "正在生成静态库...\n已生成:lib.brl\n");
    // Fatal on failure, because the next build needs lib.brl.
    ASSERT_EQ(lib.status, 0);

    // Point is declared only in the library's source, so this program compiles only if "-lib"
    // brings the class in.
    write("main.brs", "class Main {\n  static int main(String[] args) {\n    Point p = nilptr;\n    return 0;\n  }\n};\n");
    BraskRun run = brask("-w -c main.brs -lib lib.brl -o p.img");
    EXPECT_EQ(run.status, 0) << run.out;
    // The library's source is listed before the program's own.
    EXPECT_NE(run.out.find("编译 lib.brs ...\n编译 main.brs ...\n"), std::string::npos) << run.out;
    EXPECT_TRUE(exists("p.img"));

    write("bad.brl", "KL!\x01\x00");
    BraskRun bad = brask("-c main.brs -lib bad.brl -o q.img");
    // No "编译" line precedes the message, so the library is rejected before main.brs is compiled.
    EXPECT_EQ(bad.out, "损坏的静态库文件: bad.brl\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_FALSE(exists("q.img"));
}

}  // namespace
