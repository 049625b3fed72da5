// The program image: header fields, section ends, the string pool record,
// the debug information record and the file version.
#include "program_fixture.h"
#include "nyjson.h"
#include "resourcetable.h"

namespace {

using Image = ProgramTest;

TEST_F(Image, EmptyBuildHasHeaderSectionsAndPool) {
    std::string image = writeImage();
    ASSERT_GE(image.size(), kImageHeaderSize);
    EXPECT_EQ(u32(image, 0), 0x2021424Bu);
    EXPECT_EQ(image.substr(0, 4), "KB! ");
    EXPECT_EQ(u32(image, 4), 1009u);
    EXPECT_EQ(u64(image, IMAGE_FILE_VERSION), 0u);
    EXPECT_EQ(u32(image, IMAGE_FLAGS), 0x2000u);
    EXPECT_NE(u64(image, IMAGE_BUILD_TIME), 0u);
    EXPECT_EQ(u64(image, IMAGE_ICON_RESOURCE), 0u);
    EXPECT_EQ(u64(image, IMAGE_MAIN_CODE_END), 176u);
    EXPECT_EQ(u64(image, IMAGE_CLASS_CODE_END), 176u);
    // The heap record always stands in the declarations section.
    uint64_t declarationsEnd = u64(image, IMAGE_DECLARATIONS_END);
    EXPECT_GT(declarationsEnd, 176u);
    EXPECT_EQ(u64(image, IMAGE_RESOURCES_END), declarationsEnd);
    uint64_t poolAt = u64(image, IMAGE_IMPORTS_END);
    EXPECT_GE(poolAt, declarationsEnd);
    EXPECT_EQ(u32(image, poolAt), 162u);
    uint64_t poolLength = u64(image, poolAt + 4);
    // The debug information follows the pool: record 161, no files, lines,
    // symbols or scopes in an empty build.
    uint64_t debugAt = poolAt + poolLength;
    ASSERT_EQ(image.size(), debugAt + 52);
    EXPECT_EQ(u32(image, debugAt), 161u);
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(u64(image, debugAt + 8 + 12 * i), 0u) << i;
}

// The image goes into memory in one buffer sized before the first byte:
// the debug information is measured exactly (line entries, symbols, scope
// records with their names and locals) and the string pool, which grows
// while the member tables are written, gets its exact room before its
// record.  Growth by doubling would leave the buffer near twice the image.
TEST_F(Image, InMemoryImageIsSizedBeforeItIsWritten) {
    compile("class A { int f; int g(int a){ int b = a + f; return b; } };\n"
            "int h(int p, int q){ A a = new A(); return a.g(p) + q; }\n"
            "int main(String[] args){ int x = h(1, 2); return x; }");
    ASSERT_FALSE(context->hasError());
    options.noDebugInfo = 0;
    context->layoutImage();
    ASSERT_TRUE(context->resolveImage());
    // Bytes already in the stream stay ahead of the image; growing by
    // doubling past them would give a buffer of twice their size.
    nystl::nyByteStream stream;
    const std::string before(256 * 1024, 'x');
    stream.write(before.data(), uint32_t(before.size()));
    ASSERT_TRUE(context->writeImage(stream, options));
    std::string all(reinterpret_cast<const char*>(stream.data), stream.dataSize);
    EXPECT_EQ(all.substr(0, before.size()), before);
    std::string image = all.substr(before.size());
    uint64_t poolAt = u64(image, IMAGE_IMPORTS_END);
    uint64_t debugAt = poolAt + u64(image, poolAt + 4);
    ASSERT_EQ(u32(image, debugAt), 161u);
    EXPECT_GT(u64(image, debugAt + 20), 5u);  // line entries
    EXPECT_EQ(u64(image, debugAt + 44), 3u);  // scope records
    EXPECT_EQ(image.size() - debugAt, context->symbols->imageSize(context));
    EXPECT_GE(stream.capacity, stream.dataSize);
    EXPECT_LE(stream.capacity, before.size() + image.size() + image.size() / 64 + 65536 + 4096);
}

TEST_F(Image, NoDebugInfoEndsAtTheStringPool) {
    std::string image = writeImage(true);
    uint64_t poolAt = u64(image, IMAGE_IMPORTS_END);
    EXPECT_EQ(image.size(), poolAt + u64(image, poolAt + 4));
}

TEST_F(Image, FileVersionPieces) {
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"1.2.3.4", (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
        {"1.0.0.0", 1ull << 48},
        {"2", 2},
        {"1.2", (1ull << 16) | 2},
        {"1..2", (1ull << 32) | 2},      // the empty piece counts 0
        {"1.2.", (1ull << 16) | 2},      // an empty rest does not count
        {"010.1", (8ull << 16) | 1},     // a leading 0 reads octal
        {"1.2.3.4.5", (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
        {"", 0},
        {"x", 0},
        {"70000", 70000},                // pieces are not cut to 16 bits
    };
    for (const Case& c : cases) EXPECT_EQ(parseFileVersion(c.text), c.value) << c.text;
}

TEST_F(Image, VersionDescriptionAndIconFillTheHeader) {
    JsonItem* version = json_parse("{\"fileversion\": \"1.2.3.4\"}");
    ASSERT_NE(version, nullptr);
    options.versionInfo.item = version;
    std::string icon = ::testing::TempDir() + "/icon.bin";
    FILE* f = std::fopen(icon.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("ICON", f);
    std::fclose(f);
    options.iconPath.set_cstr(icon.c_str());
    context->addIconResource();
    std::string image = writeImage();
    options.versionInfo.item = nullptr;
    json_release(version);
    EXPECT_EQ(u64(image, IMAGE_FILE_VERSION), (1ull << 48) | (2ull << 32) | (3ull << 16) | 4);
    uint64_t iconAt = u64(image, IMAGE_ICON_RESOURCE);
    EXPECT_EQ(iconAt, u64(image, IMAGE_DECLARATIONS_END));
    EXPECT_EQ(u32(image, iconAt), 154u);
    EXPECT_EQ(u32(image, iconAt + 16) & 0xFF, 2u);  // a file
    EXPECT_EQ(u64(image, iconAt + 20), 4u);
    EXPECT_EQ(image.substr(iconAt + 28, 4), "ICON");
    EXPECT_EQ(u64(image, IMAGE_RESOURCES_END), iconAt + 32);
}

TEST_F(Image, ResourceFileChangedSinceLayoutFailsTheWrite) {
    std::string icon = ::testing::TempDir() + "/changing.bin";
    FILE* f = std::fopen(icon.c_str(), "wb");
    std::fputs("AB", f);
    std::fclose(f);
    options.iconPath.set_cstr(icon.c_str());
    context->addIconResource();
    context->layoutImage();
    context->resolveImage();
    f = std::fopen(icon.c_str(), "ab");
    std::fputs("C", f);
    std::fclose(f);
    nystl::nyByteStream stream;
    EXPECT_FALSE(context->writeImage(stream, options));
    EXPECT_TRUE(context->hasError());
    std::vector<std::string> errors = messages(MSG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("资源文件在编译期发生改变,请重新编译:", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("changing.bin"), std::string::npos);
}

}  // namespace

namespace {

// A call whose target was never given a place (a link to an operand nobody
// filled, or code that never entered the image) is the compiler's own fault:
// reported at the call, and nothing written, rather than a call of 0.
class UnplacedCall : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnplacedCall, IsAnInternalError) {
    OperandSlot neverFilled;
    ObjectHandle<qvircode> stray(new qvircode());
    registerLiveObject(stray.get());
    const int variant = GetParam();
    qvircode call(2);
    call.opcode = OP_CALL;
    if (variant == 0) call.operand(0).setLink(&neverFilled);
    else if (variant == 1) call.operand(0).initFunctionRef(stray, 0);
    else call.operand(0).initValue(0, OPK_OFFSET);  // a plain offset is a place
    call.operand(1).initValue(0, OPK_LONG);
    context->newInstruction(call, AstNode());
    context->layoutImage();
    EXPECT_EQ(context->resolveImage(), variant == 2);
    std::vector<std::string> errors = messages(MSG_ERROR);
    if (variant == 2) {
        EXPECT_TRUE(errors.empty());
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "编译器内部错误");
    }
}

INSTANTIATE_TEST_SUITE_P(Image, UnplacedCall, ::testing::Values(0, 1, 2));

}  // namespace
