// The program-image lister on images written by hand: golden listings of
// every operand kind and declaration record, the output rules, and images
// cut short or damaged, which must end in an error and never in a read
// outside the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "nylog.h"
#include "image_builder.h"
#include "lister.h"

namespace {

using brasktest::ImageBuilder;
using brasktest::Operand;

std::string& consoleText() {
    static std::string text;
    return text;
}

int capturePrint(const char* text) {
    consoleText().append(text);
    return 1;
}

class ListerTest : public ::testing::Test {
protected:
    void SetUp() override {
        consoleText().clear();
        set_console_print_hook(capturePrint);
    }
    void TearDown() override { set_console_print_hook(nullptr); }
    static const std::string& console() { return consoleText(); }
};

// Lists an exact-size heap copy of the bytes, so a read past the end is a
// sanitizer error rather than a silent read of the vector's spare room.
bool listCopy(const std::vector<uint8_t>& bytes, size_t size, std::string& listing) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    std::memcpy(copy.get(), bytes.data(), size);
    ImageLister lister(copy.get(), size);
    nystl::nystring text;
    bool ok = lister.listImage(text);
    listing.assign(text.c_str(), text.length);
    return ok;
}

std::string listing(const ImageBuilder& b) {
    std::string text;
    EXPECT_TRUE(listCopy(b.bytes, b.bytes.size(), text));
    return text;
}

int64_t doubleBits(double d) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Every operand kind, the mnemonics without a trailing blank, opcodes that
// share a mnemonic, records without a rendering, and the native method records.
ImageBuilder instructionImage() {
    ImageBuilder b;
    b.insn(35, {{0, 5}});
    b.insn(34, {{2, doubleBits(1.5)}});
    b.insn(34, {{2, doubleBits(-0.1)}});
    b.insn(77, {{17, 0}});    // to the very next record
    b.insn(84, {{17, -32}});  // back to the jump before it
    b.insn(86, {{17, 16}});
    b.insn(10, {{7, 1}, {8, 2}});
    b.insn(11, {{9, (int64_t(1) << 32) | 3}, {10, 4}, {20, 12}});
    b.insn(16);
    b.insn(17, {{0, 3}});
    b.insn(12);
    b.insn(72, {{12, 2}});
    b.insn(105, {{19, 0}, {19, 1}});
    b.insn(105, {{19, 2}, {19, 3}});
    b.insn(105, {{19, 4}, {13, 7}});
    b.insn(33, {{3, 1}});
    b.insn(33, {{3, 0}});
    b.insn(38, {{4, 0x1FF}});
    b.insn(37, {{5, 'A'}});
    b.insn(39, {{6, -3}});
    b.insn(36, {{1, INT64_MIN}});
    b.insn(33, {{0x7F001201, 42}});  // only the low byte of the kind word counts
    b.insn(42, {{11, 1}, {14, 2}, {18, 99}});
    b.insn(44, {{21, 100}, {27, -12}, {22, 0x100000002}});
    b.insn(45, {{23, 8}, {28, 9}, {29, 1}});
    b.insn(46, {{255, 0}, {0, -1}, {30, 141}});
    b.insn(104, {{7, 0}, {0, 10}, {17, 4}, {17, -4}, {29, 1}, {8, 3}, {7, 1}});
    b.insn(141, {{10, 0}, {0, 1}, {0, 2}, {1, 3}});
    b.insn(121, {{7, 0}, {7, 1}});
    b.insn(5);
    b.insn(6);
    b.insn(156);
    b.insn(159);
    b.insn(160);
    b.insn(0);    // a stray word: a position line with nothing after it
    b.insn(200);  // beyond the instruction set: likewise 4 bytes
    b.insn(57);   // a compiler-only code
    b.insn(0x10000000u | 14);  // breakpoint mark on exit
    b.insn(2, {{1, int64_t(0x0009001700000003)}, {21, 0}});
    b.insn(78, {{1, int64_t(0x0009000e00000001)}, {21, 0}});
    b.insn(20, {{8, 0}});
    b.stringPool();
    return b;
}

// Writes a class record whose name and path are the given resource
// positions; tables() writes the five entry tables.  Answers its position.
template <typename Tables>
uint64_t classRecord(ImageBuilder& b, uint32_t baseKind, int64_t base, Tables tables) {
    uint64_t a = b.position();
    size_t start = b.bytes.size();
    b.insn(153);
    for (int k = 1; k <= 9; ++k) b.operand({k == 6 ? baseKind : (k == 2 ? 0u : 17u), k == 6 ? base : 0});
    b.u32(7);  // podid
    tables();
    uint64_t length = b.bytes.size() - start;
    b.patchU64(start + 4 + 12 + 4, length);
    return a;
}

// Points operand k of the class record at `a` to listing position `target`.
void pointClassOperand(ImageBuilder& b, uint64_t a, int k, uint64_t target) {
    size_t start = size_t(a + 176);
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= uint64_t(b.bytes[start + 20 + i]) << (8 * i);
    b.patchU64(start + 4 + 12 * (k - 1) + 4, target - (a + length));
}

// The global heap with every entry type, two classes, resources of every
// type, the native imports, the string pool and the debug information.
ImageBuilder declarationImage() {
    ImageBuilder b;
    b.insn(19, {{17, 0}});
    b.insn(14);

    // Global heap: the pad byte puts the table 4 bytes further.
    b.u32(98);
    b.u8(4);
    b.zeros(3);
    b.tableHeader(8, 9);
    b.entry(18, "counter", "main.brs", {});
    b.entry(85, "$class1@Point", "main.brs", ImageBuilder::slotWord(64));
    b.entry(23, "main", "main.brs", ImageBuilder::slotCode(77, {17, 100}));
    b.entry(23, "nativeFn", "", ImageBuilder::slotCode(3, {1, 0}), 32);
    b.entry(23, "zeroSlot", "", {});
    b.entry(31, "Point", "main.brs", ImageBuilder::slotWord(uint64_t(-256)));
    b.entry(32, "String", "", ImageBuilder::slotWord(9));
    b.entry(34, "List", "", {});
    b.entry(7, "odd", "", {});

    uint64_t point = classRecord(b, 0, -1, [&] {
        b.tableHeader(14, 1);
        b.entry(23, "Point", "main.brs", ImageBuilder::slotCode(77, {17, -40}));
        b.tableHeader(0, 0);
        b.tableHeader(12, 1);
        b.entry(18, "x", "main.brs", {});
        b.tableHeader(13, 2);
        b.entry(18, "ORIGIN", "main.brs", ImageBuilder::slotWord(16));
        b.entry(85, "$class2@Inner", "main.brs", ImageBuilder::slotWord(32));
        b.tableHeader(0, 0);
    });
    uint64_t sysDerived = classRecord(b, 28, 10, [&] {
        for (int i = 0; i < 5; ++i) b.tableHeader(0, 0);
    });
    uint64_t derived = classRecord(b, 17, 0, [&] {
        for (int i = 0; i < 5; ++i) b.tableHeader(0, 0);
    });
    uint64_t pointName = b.resource(0, "Point");
    uint64_t path = b.resource(0, "main.brs");
    uint64_t errorName = b.resource(0, "MyError");
    uint64_t derivedName = b.resource(0, "Derived");
    pointClassOperand(b, point, 3, pointName);
    pointClassOperand(b, point, 7, path);
    pointClassOperand(b, point, 4, 0);
    pointClassOperand(b, sysDerived, 3, errorName);
    pointClassOperand(b, derived, 3, derivedName);
    pointClassOperand(b, derived, 6, point);

    b.resource(0, "line one\r\nline\ttwo");
    b.resource(0, "");
    b.resource(0, std::string("shown\0hidden", 12));
    b.resource(1, std::string("\x01\x02\x03", 3));
    b.resource(2, "icon.png");
    {  // a resource whose type byte is a relative operand kind
        b.u32(154);
        b.operand({0, 0});
        b.operand({17, 4});
        b.raw("abcd");
    }

    b.u32(155);
    b.u32(2);
    b.u64(96);
    b.u32(7);
    b.raw("libc.so");
    b.tableHeader(25, 1);
    b.entry(23, "puts", "", ImageBuilder::slotCode(3, {1, 0}), 32);
    b.u64(0);
    b.u32(4);
    b.raw("libm");
    b.tableHeader(26, 0);

    b.stringPool();
    b.u32(161);
    return b;
}

void compareGolden(const std::string& name, const ImageBuilder& b, const std::string& text) {
    const std::string base = std::string(QUARN_TEST_DATA) + "/golden/brask/" + name;
    if (std::getenv("QUARN_UPDATE_GOLDEN")) {
        std::ofstream(base + ".lst", std::ios::binary) << text;
        std::ofstream(base + ".img", std::ios::binary)
            .write(reinterpret_cast<const char*>(b.bytes.data()), std::streamsize(b.bytes.size()));
        GTEST_SKIP() << "golden listing rewritten";
    }
    std::ifstream in(base + ".lst", std::ios::binary);
    ASSERT_TRUE(in) << base << ".lst is missing";
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, expected);
}

TEST_F(ListerTest, InstructionsGolden) {
    ImageBuilder b = instructionImage();
    compareGolden("instructions", b, listing(b));
}

TEST_F(ListerTest, DeclarationsGolden) {
    ImageBuilder b = declarationImage();
    compareGolden("declarations", b, listing(b));
}

// Spot checks of what the golden files must hold, so that a careless
// regeneration cannot hide these rules.
TEST_F(ListerTest, OperandTextsAndTargets) {
    std::string text = listing(instructionImage());
    const char* expected[] = {
        "\n0x00000000-00000000 : push int(int32)5\n",
        ": push double1.500000000000000 [LONG64=3FF8000000000000]\n",
        "\n0x00000030-00000000 : jmp offset:0x00000040-00000000[0]\n",
        "\n0x00000040-00000000 : je offset:0x00000030-00000000[-32]\n",
        ": cast closesure[4294967299], this[4], typeid:12\n",
        ": alloc array \n",
        ": mov eax, ebx\n",
        ": mov unknow:19, 4, unknow:13, 7\n",
        ": push byte(byte)511\n",
        ": push char(char)A[65]\n",
        ": push long-9223372036854775808\n",
        ": push 42\n",
        "address:0x00000002-00000001",
        ": properites String offset:",
        "nilptr, (int32)-1, unknow:30, 141\n",
        ": ret delesp\n",
        ": jspin\n",
        ": exit \n",
        ": syscall 2533373574643715\n",
        ": interface \n",
        ": lock heap[0]\n",
    };
    for (const char* piece : expected) EXPECT_NE(text.find(piece), std::string::npos) << piece;
    EXPECT_EQ(text.rfind("SYMBOLTABLE = 0x0000000C"), text.size() - std::strlen("SYMBOLTABLE = 0x0000000C"));
}

TEST_F(ListerTest, DeclarationRecordRules) {
    std::string text = listing(declarationImage());
    const char* expected[] = {
        "templateclass\n",
        "type:0, length:18(byte)[line one\\r\\nline\\ttwo]",
        "type:0, length:0(byte)[]",
        "type:0, length:12(byte)[shown]",
        "type:1, length:3(byte)",
        "type:2, length:8(byte)",
        ": baseclass sysclass:(10) \n",
        "refsysclass to 9 \n",
        " : NATIVE IMPORT 2\n",
        "NATIVE IMPORT TABLESIZE = 96\n",
        "NATIVE IMPORT libc.so\n",
        "[link ",
        "[Object: counter<18>]\n",
    };
    for (const char* piece : expected) EXPECT_NE(text.find(piece), std::string::npos) << piece;
    // A base operand of kind 0 is no base, whatever its value: distance 0.
    EXPECT_NE(text.find("baseclass offset:(0) ==> "), std::string::npos);
    EXPECT_EQ(text.find("baseclass offset:(-1)"), std::string::npos);
    // The debug information ends the listing.
    EXPECT_EQ(text.substr(text.size() - 10), "debuginfo ");
}

TEST_F(ListerTest, RunTimeMarksAreIgnored) {
    ImageBuilder clean = instructionImage();
    ImageBuilder marked = clean;
    for (size_t at : marked.opcodeWords) marked.bytes[at + 3] |= 0x70;
    EXPECT_EQ(listing(marked), listing(clean));
}

TEST_F(ListerTest, NothingAfterTheDebugInformationIsRead) {
    ImageBuilder b = declarationImage();
    std::string plain = listing(b);
    b.raw("line table bytes that are not records");
    EXPECT_EQ(listing(b), plain);
}

// Every cut of a complete image is reported, and the sanitizers see no read
// beyond the cut.  The one cut that cannot be told from a whole image is the
// one right after the string pool of an image with debug information: that
// is exactly an image compiled without it.
TEST_F(ListerTest, EveryTruncationIsAnError) {
    const ImageBuilder images[] = {declarationImage(), instructionImage()};
    const size_t poolEnd = images[0].bytes.size() - 4;
    for (const ImageBuilder& b : images) {
        for (size_t n = 0; n < b.bytes.size(); ++n) {
            std::string text;
            bool listed = listCopy(b.bytes, n, text);
            if (&b == &images[0] && n == poolEnd) {
                EXPECT_TRUE(listed);
                continue;
            }
            EXPECT_FALSE(listed) << "cut at " << n;
        }
    }
}

TEST_F(ListerTest, DamagedImagesNeverReadOutside) {
    std::mt19937 random(20261214);
    const ImageBuilder images[] = {declarationImage(), instructionImage()};
    int refused = 0;
    for (int round = 0; round < 1000; ++round) {
        std::vector<uint8_t> bytes = images[round % 2].bytes;
        int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i) {
            size_t at = 176 + random() % (bytes.size() - 176);
            bytes[at] ^= uint8_t(1u << (random() % 8));
        }
        std::string text;
        if (!listCopy(bytes, bytes.size(), text)) ++refused;
    }
    EXPECT_GT(refused, 0);
}

TEST_F(ListerTest, ShortImagesAreErrors) {
    const std::vector<uint8_t> header(176, 0);
    std::string text;
    EXPECT_FALSE(listCopy(header, 0, text));
    EXPECT_FALSE(listCopy(header, 100, text));
    EXPECT_FALSE(listCopy(header, 176, text));  // a header and no records
}

class ListerOutputTest : public ListerTest {
protected:
    std::string dir;
    ImageBuilder image = instructionImage();
    void SetUp() override {
        ListerTest::SetUp();
        char tmpl[] = "/tmp/quarn-lister-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ListerTest::TearDown();
    }
    bool dump(const std::string& path) {
        return dumpProgramImage(image.bytes.data(), image.bytes.size(), nystl::nystring(path.c_str()));
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(ListerOutputTest, StdoutPrintsOnTheConsole) {
    ASSERT_TRUE(dump("stdout"));
    EXPECT_EQ(console(), listing(image) + "\n" + "\ndone\n");
}

TEST_F(ListerOutputTest, NulCharacterDoesNotCutTheConsoleListing) {
    ImageBuilder b;
    b.insn(37, {{5, 0}});
    b.insn(14);
    b.stringPool();
    ASSERT_TRUE(dumpProgramImage(b.bytes.data(), b.bytes.size(), nystl::nystring("stdout")));
    EXPECT_EQ(console(),
              "\n0x00000000-00000000 : push char(char)[0]\n0x00000010-00000000 : exit \n0x00000014-00000000 : "
              "SYMBOLTABLE = 0x0000000C\n\ndone\n");
}

TEST_F(ListerOutputTest, FileHoldsExactlyTheListing) {
    // Only the exact word "stdout" means the console.
    for (const char* name : {"/out.lst", "/STDOUT"}) {
        consoleText().clear();
        ASSERT_TRUE(dump(dir + name));
        EXPECT_EQ(read(dir + name), listing(image));
        EXPECT_EQ(console(), "\ndone\n");
    }
}

TEST_F(ListerOutputTest, UnwritableOutput) {
    EXPECT_FALSE(dump(dir + "/none/out.lst"));
    EXPECT_EQ(console(), "can't open file:\n" + dir + "/none/out.lst" + "\ndone\n");
}

TEST_F(ListerOutputTest, DamagedImageWritesNothing) {
    image.bytes.erase(image.bytes.end() - 3, image.bytes.end());
    EXPECT_FALSE(dump(dir + "/out.lst"));
    EXPECT_EQ(access((dir + "/out.lst").c_str(), F_OK), -1);
    EXPECT_EQ(console().rfind("错误: 程序映像不完整或已损坏", 0), 0u) << console();
    EXPECT_EQ(console().find("done"), std::string::npos);
}

TEST_F(ListerOutputTest, ImageFileIsReadWhole) {
    std::string path = dir + "/p.img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
    CompileOptions options;
    options.iconPath = path.c_str();
    options.outputPath = "stdout";
    ASSERT_TRUE(dumpProgramFile(options));
    EXPECT_EQ(console(), listing(image) + "\n\ndone\n");

    // A missing image is named, and nothing is listed.
    consoleText().clear();
    std::string missing = dir + "/missing.img";
    options.iconPath = missing.c_str();
    EXPECT_FALSE(dumpProgramFile(options));
    EXPECT_EQ(console(), "can't open file:\n" + missing + "\n");
}

}  // namespace
