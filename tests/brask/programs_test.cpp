// Programs compiled by brask -c and listed by brask -d: the code sections
// of each listing against a golden file, the header of the written image,
// and the image's end with and without debug information.
#include "programgolden.h"

namespace {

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
