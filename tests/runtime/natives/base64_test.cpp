// Base64: the codec (encoding with and without line breaks, the lenient
// decoder) and the three natives with their argument checks.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base64.h"
#include "natives_fixture.h"

namespace quarnvm {
namespace {

std::string encode(const std::string& bytes, bool wrap) {
    nystl::nystring out;
    base64Encode(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), wrap);
    EXPECT_EQ(out.length, base64EncodedLength(bytes.size(), wrap));
    EXPECT_EQ(out.data[out.length], 0) << "the text keeps its NUL";
    return std::string(out.data, out.length);
}

std::string decode(const std::string& text) {
    // Exactly the promised room, so that a write past it shows under ASan.
    std::vector<uint8_t> out(base64DecodedLimit(text.size()));
    uint64_t n = base64Decode(text.data(), text.size(), out.data());
    EXPECT_LE(n, out.size());
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::string repeated(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

TEST(Base64Codec, EncodesGroupsPaddingAndLineBreaks) {
    struct Case {
        std::string bytes;
        bool wrap;
        size_t length;
        std::string tail;  // how the text ends
    } cases[] = {
        {"Man", false, 4, "TWFu"},
        {"Ma", false, 4, "TWE="},
        {"M", false, 4, "TQ=="},
        {"", true, 0, ""},
        {std::string("\0\xff\x80", 3), false, 4, "AP+A"},  // every bit of the alphabet's ends
        {repeated(57), true, 78, "\r\n"},                 // a full last line ends in CR LF
        {repeated(57), false, 76, ""},
        {repeated(58), true, 82, "=="},
        {repeated(56), true, 76, "="},    // 18 groups and a short one: no break
        {repeated(114), true, 156, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + (c.wrap ? " wrapped" : ""));
        std::string text = encode(c.bytes, c.wrap);
        EXPECT_EQ(text.size(), c.length);
        ASSERT_GE(text.size(), c.tail.size());
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
        // Breaks stand after every 76 characters of full groups, nowhere else.
        for (size_t at = 0; at < text.size(); ++at) {
            bool breakHere = c.wrap && at % 78 == 76;
            EXPECT_EQ(text[at] == '\r', breakHere) << at;
        }
    }
    EXPECT_EQ(encode(repeated(57), true).substr(0, 76), encode(repeated(57), false));
}

TEST(Base64Codec, EncodingAppendsToTheTarget) {
    nystl::nystring out("x=");
    base64Encode(out, reinterpret_cast<const uint8_t*>("Ma"), 2, false);
    EXPECT_EQ(std::string(out.data, out.length), "x=TWE=");
    base64Encode(out, nullptr, 0, true);
    EXPECT_EQ(std::string(out.data, out.length), "x=TWE=");
}

TEST(Base64Codec, DecodesWithoutValidating) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TQ==", "M"},
        {"TWE=", "Ma"},
        {"", ""},
        {"TWFu\r\nTWFu", "ManMan"},
        {"TQ==\r\n", "M"},
        {"\r\n\n\rTWFu\n", "Man"},
        {"TW*u", "M`."},  // '*' counts as 0
        // CR and LF inside a group are characters of the group (value 0).
        {"TW\r\nFu", std::string("M`\0\x16", 4)},
        // Bytes from 0x80 up and '=' before the third character count as 0.
        {"\xc3\xa9==", std::string("\0", 1)},
        {"====", std::string("\0", 1)},
        {"T=Fu", std::string("L\x01\x6e", 3)},
        // A final group cut short reads its missing characters as '='.
        {"TWFuT", "Man"},
        {"TWFuTW", "ManM"},
        {"TWFuTWE", "ManMa"},
        {"T", ""},
        {"TWFu\r\nT", "Man"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text), c.bytes);
    }
}

TEST(Base64Codec, RandomBytesSurviveTheRoundTrip) {
    std::mt19937 generator(12345);
    for (size_t n = 0; n < 400; n += 1 + n / 16) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i) bytes += char(generator());
        for (bool wrap : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (wrap ? " wrapped" : ""));
            std::string text = encode(bytes, wrap);
            EXPECT_EQ(decode(text), bytes);
        }
    }
}

// ---- the natives --------------------------------------------------------------------------------

// Static ordinals of Base64.
struct Coder {
    enum : uint32_t { ENCODE, ENCODE_RANGE, DECODE };
};

class Base64Natives : public NativesWithSlots<4> {
protected:
    // args[0] holds the array (its reference now belongs to the slot).
    void holdArray(Array* a) {
        args[0].setObjectRef(a);
        a->dropRootReference();
    }

    std::string messageTail(size_t n) {
        std::string m = pendingMessage();
        return m.size() > n ? m.substr(m.size() - n) : m;
    }
};

TEST_F(Base64Natives, EveryPositionCarriesANative) {
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(native(CLS_BASE64, true, i), nullptr) << i;
    EXPECT_EQ(native(CLS_BASE64, true, 3), nullptr);
}

TEST_F(Base64Natives, EncodeToStringEncodesTheWholeArray) {
    holdArray(byteArray(repeated(58)));
    args[1].setBool(true);
    ASSERT_TRUE(callStatic(CLS_BASE64, Coder::ENCODE, args, 2, result));
    EXPECT_EQ(text(result), encode(repeated(58), true));

    args[0].clear();
    EXPECT_FALSE(callStatic(CLS_BASE64, Coder::ENCODE, args, 2, result));
    EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER));
}

TEST_F(Base64Natives, EncodeRangeChecksPositionThenLength) {
    holdArray(byteArray("Man"));
    struct Case {
        int32_t pos, len;
        const char* text;     // null: IndexOutOfBoundsException
        int64_t reportedIndex;
    } cases[] = {
        {0, 3, "TWFu", 0},
        {1, 2, "YW4=", 0},
        {2, 0, "", 0},
        {3, 0, nullptr, 3},   // a position at the end, even for nothing
        {-1, 1, nullptr, -1},
        {1, 3, nullptr, 3},   // pos + len past the end names len
        {0, -1, nullptr, -1},
        {1, 2147483647, nullptr, 2147483647},  // 32 bits would wrap the sum negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pos) + ", " + std::to_string(c.len));
        args[1].setInt(c.pos);
        args[2].setInt(c.len);
        args[3].setBool(false);
        result.clear();
        bool ok = callStatic(CLS_BASE64, Coder::ENCODE_RANGE, args, 4, result);
        if (c.text) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(text(result), c.text);
            continue;
        }
        ASSERT_FALSE(ok);
        EXPECT_TRUE(pendingIs(KEPT_INDEX_OUT_OF_BOUNDS));
        std::string tail = "length of array  = 3, access index = " + std::to_string(c.reportedIndex);
        EXPECT_EQ(messageTail(tail.size()), tail) << pendingMessage();
        EXPECT_EQ(result.kind(), VT_VOID);
        clearPending();
    }
    args[0].clear();
    args[1].setInt(0);
    args[2].setInt(0);
    EXPECT_FALSE(callStatic(CLS_BASE64, Coder::ENCODE_RANGE, args, 4, result));
    EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER));
}

TEST_F(Base64Natives, TextsLongerThanAStringAreRefusedBeforeAnyByteIsRead) {
    // The array claims more bytes than it has; the check must come first.
    uint8_t few[4] = {};
    struct Case {
        uint64_t count;
        bool wrap;
    } cases[] = {{3221225472u, false}, {3221225469u, true}};
    for (const Case& c : cases) {
        Array* a = runtime->newArray();
        a->adoptForeignBuffer(VT_BYTE, few, c.count);
        holdArray(a);
        args[1].setBool(c.wrap);
        EXPECT_FALSE(callStatic(CLS_BASE64, Coder::ENCODE, args, 2, result)) << c.count;
        EXPECT_TRUE(pendingIs(KEPT_OUT_OF_MEMORY));
        clearPending();
        args[0].clear();
    }
}

TEST_F(Base64Natives, DecodeStringGivesANewByteArray) {
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {{"TWFu\r\nTWE=", "ManMa"}, {"", ""}, {"TW*u", "M`."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        args[0].setString(c.text.data(), c.text.size());
        ASSERT_TRUE(callStatic(CLS_BASE64, Coder::DECODE, args, 1, result));
        Array* a = argArray(result);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, VT_BYTE);
        ASSERT_EQ(a->elementCount(), c.bytes.size());
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::memcmp(a->data, c.bytes.data(), c.bytes.size()), 0);
        }
        result.clear();
    }
    args[0].clear();
    EXPECT_FALSE(callStatic(CLS_BASE64, Coder::DECODE, args, 1, result));
    EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER));
}

}  // namespace
}  // namespace quarnvm
