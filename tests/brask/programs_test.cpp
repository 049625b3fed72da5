// Programs compiled by brask -c and listed by brask -d: the code sections
// of each listing against a golden file, the header of the written image,
// and the image's end with and without debug information.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class ProgramGolden : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/quarn-programs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Runs brask in the scratch directory; standard output and the status.
    std::string brask(const std::string& args, int* status = nullptr) {
        std::string cmd = "cd " + dir + " && " + QUARN_BRASK_BIN + " " + args;
        FILE* pipe = popen(cmd.c_str(), "r");
        std::string out;
        if (!pipe) return out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        int rc = pclose(pipe);
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return out;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }

    // Compiles the source; answers brask's output.
    std::string compile(const std::string& source, const std::string& extra = "") {
        write("prog.brs", source);
        int status = -1;
        std::string out = brask("-c prog.brs " + extra + " -o prog.img", &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // The listing's code sections: everything before the global heap.
    std::string codeListing() {
        int status = -1;
        brask("-d prog.img -o prog.lst", &status);
        EXPECT_EQ(status, 0);
        std::string listing = read("prog.lst");
        size_t heap = listing.find(": HEAP ");
        if (heap == std::string::npos) return listing;
        return listing.substr(0, listing.rfind('\n', heap) + 1);
    }

    void compareGolden(const std::string& name, const std::string& text) {
        const std::string path = std::string(QUARN_TEST_DATA) + "/golden/programs/" + name + ".lst";
        if (std::getenv("QUARN_UPDATE_GOLDEN")) {
            std::ofstream(path, std::ios::binary) << text;
            GTEST_SKIP() << "golden listing rewritten";
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path << " is missing";
        std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, expected);
    }

    static uint64_t u64(const std::string& b, size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
        return v;
    }
    static uint32_t u32(const std::string& b, size_t at) { return uint32_t(u64(b, at) & 0xFFFFFFFFu); }
};

TEST_F(ProgramGolden, MainReturningALocal) {
    std::string out = compile("int main(String[] args){int x=3; return x;}\n");
    EXPECT_NE(out.find("未使用的参数:"), std::string::npos) << out;
    EXPECT_EQ(out.find("未使用的对象"), std::string::npos) << out;
    compareGolden("main_local", codeListing());

    // The header; the build time differs from run to run and is only
    // checked to be there.
    std::string image = read("prog.img");
    ASSERT_GT(image.size(), 176u);
    EXPECT_EQ(image.substr(0, 4), "KB! ");
    EXPECT_EQ(u32(image, 4), 1009u);
    EXPECT_EQ(u64(image, 8), 0u);
    EXPECT_EQ(u32(image, 16), 0x2000u);
    EXPECT_NE(u64(image, 36), 0u);
    EXPECT_EQ(u64(image, 60), 0u);
    EXPECT_EQ(u64(image, 136), 176u + 16 + 4);  // entry call and exit
    EXPECT_LE(u64(image, 136), u64(image, 144));
    EXPECT_LE(u64(image, 144), u64(image, 152));
    EXPECT_LE(u64(image, 152), u64(image, 160));
    EXPECT_LE(u64(image, 160), u64(image, 168));
    uint64_t pool = u64(image, 168);
    EXPECT_EQ(u32(image, pool), 162u);
    uint64_t debug = pool + u64(image, pool + 4);
    ASSERT_LT(debug, image.size());
    EXPECT_EQ(u32(image, debug), 161u);

    // "-nd": the same code, and the image ends with the string pool.
    compile("int main(String[] args){int x=3; return x;}\n", "-nd");
    image = read("prog.img");
    pool = u64(image, 168);
    EXPECT_EQ(image.size(), pool + u64(image, pool + 4));
}

// Packed into the runtime shell, the program runs: its entry function's
// result is the exit status, in both the release and the debug shell.
TEST_F(ProgramGolden, PackedProgramsRunWithTheirResultAsStatus) {
    write("prog.brs", "int main(String[] args){int x=42; return x;}\n");
    for (std::string extra : {"", " -dbg"}) {
        int status = -1;
        std::string out = brask("-ce prog.brs -w" + extra + " -o prog.exe", &status);
        ASSERT_EQ(status, 0) << out;
        std::string run = "cd " + dir + " && ./prog.exe";
        int rc = std::system(run.c_str());
        EXPECT_TRUE(WIFEXITED(rc)) << extra;
        EXPECT_EQ(WEXITSTATUS(rc), 42) << extra;
    }
}

TEST_F(ProgramGolden, ClassesWithFieldsConstructorAndMethods) {
    compile("class Base { int id = 1; Base(){ } };\n"
            "class Point : Base {\n"
            "  int x; int y = 2;\n"
            "  Point(){ }\n"
            "  int getY(){ return y; }\n"
            "  static int twice(int v){ return v; }\n"
            "};\n"
            "int main(String[] args){ return 0; }\n");
    compareGolden("classes", codeListing());
}

TEST_F(ProgramGolden, TemplateWithTwoTypeArguments) {
    compile("class Box<T> { T value; T get(){ return value; } };\n"
            "class User { Box<int> a; Box<long> b; };\n"
            "int main(String[] args){ return 0; }\n");
    compareGolden("template", codeListing());
}

TEST_F(ProgramGolden, IntMethodEndingInIfWithoutElse) {
    write("prog.brs", "int f(int a){ if (a == 1) return 1; }\nint main(String[] args){ return 0; }\n");
    int status = 0;
    std::string out = brask("-c prog.brs -o prog.img", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("方法需要返回值"), std::string::npos) << out;
    EXPECT_NE(access((dir + "/prog.img").c_str(), F_OK), 0);
}

}  // namespace
