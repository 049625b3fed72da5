// The editing, formatting and path natives of String where programs cannot
// easily reach: format's check of the directive the printf engine sees, the
// one-pass replace and split against a plain reference over every needle
// length the fast search distinguishes, path results past a receiver's end,
// and malformed calls.  The end-to-end programs strings_edit,
// strings_format and strings_paths cover what a program sees.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "array.h"
#include "natives_fixture.h"
#include "stringnatives.h"

namespace quarnvm {
namespace {

enum : uint32_t { FORMAT = 0, FORMAT_DATE = 1, FORMAT_PATH = 2 };  // static ordinals

class StringEditing : public NativesFixture {
protected:
    // format(fmt, args) with args an Object array holding the values;
    // answers the text, or "!" and the pending message.
    std::string format(const std::string& fmt, const std::vector<std::function<void(ValueSlot&)>>& values) {
        Array* array = makeArray(VT_OBJECT, values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            ValueSlot index, value;
            index.setInt(int64_t(i));
            values[i](value);
            EXPECT_TRUE(array->writeElement(ctx, index, value));
            value.clear();
        }
        ValueSlot args[2], result;
        args[0].setString(fmt.data(), fmt.size());
        args[1].setObjectRef(array);
        array->dropRootReference();
        std::string out = callStatic(CLS_STRING, FORMAT, args, 2, result) ? text(result) : "!" + pendingMessage();
        clearPending();
        args[0].clear();
        args[1].clear();
        result.clear();
        return out;
    }
};

std::function<void(ValueSlot&)> anInt(int64_t v) {
    return [v](ValueSlot& s) { s.setInt(v); };
}
std::function<void(ValueSlot&)> aLong(int64_t v) {
    return [v](ValueSlot& s) { s.setLong(v); };
}
std::function<void(ValueSlot&)> aDouble(double v) {
    return [v](ValueSlot& s) { s.setDouble(v); };
}

// Each conversion reaches the engine only when the directive the engine reads in
// it takes exactly the one value format passes, of the class it passes.
TEST_F(StringEditing, FormatHandsTheEngineOnlyDirectivesItCanFillSafely) {
    const std::string refused = "!not support Data format";
    struct Case {
        const char* fmt;
        std::function<void(ValueSlot&)> value;
        std::string expected;
        const char* why;
    } cases[] = {
        {"%nd", anInt(1), refused, "n writes through its argument"},
        {"%lnd", anInt(1), refused, "n behind a length letter"},
        {"% -#0+nd", anInt(1), refused, "n behind every flag"},
        {"%ad", anInt(0x1000), refused, "a reads through its argument"},
        {"%lAx", anInt(0x1000), refused, "A, long form, under x"},
        {"%*d", anInt(5), refused, "a width the engine takes from the arguments"},
        {"%5.*f", aDouble(1.5), refused, "a precision from the arguments"},
        {"%-*c", anInt(65), refused, "a width from the arguments, left-aligned"},
        {"%ie", aDouble(2.5), refused, "i reads an integer where a double is passed"},
        {"%ue", aDouble(2.5), refused, "u reads an integer where a double is passed"},
        {"%pf", aDouble(2.5), refused, "p reads an integer where a double is passed"},
        {"%1048576d", anInt(1), refused, "a width over the limit"},
        {"%.1048576d", anInt(1), refused, "a precision over the limit"},
        {"%99999999999999999999d", anInt(1), refused, "a width past 64 bits"},
        {"%u*d", anInt(7), "7*d", "a '*' after the conversion is plain text"},
        {"%id", anInt(-3), "-3d", "i reads an int"},
        {"%ud", anInt(-1), "4294967295d", "u reads 64 bits: the 32-bit pattern"},
        {"%hux", anInt(-1), "4294967295x", "hu reads 32 bits"},
        {"%od", anInt(8), "10d", "o in octal"},
        {"%pd", anInt(255), "00000000000000ffd", "p prints the value, not what it points at"},
        {"%hld", anInt(1), "%ld", "hl is printed as text and takes no value"},
        {"%qd", anInt(1), "%qd", "an unknown letter takes no value"},
        {"%Cx", anInt(65), "%Cx", "C is no conversion of the engine"},
        {"%lld", aLong(-2), "%lld", "ll inserted: \"%lllld\" ends at its third l and takes no value"},
        {"%5d", aLong(-2), "   -2", "a long under %d: all 64 bits"},
        {"%c", aLong(0x1C1), "\xC1", "a long gives %c its low 8 bits"},
        {"%x", aLong(-1), "ffffffff", "a long gives %x its low 32 bits"},
        {"%ld", aLong(int64_t(1) << 40), "%ld", "ll inserted before d: \"%llld\" ends at its third l"},
        {"%1048575c", anInt('x'), std::string(1048574, ' ') + "x", "the widest field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(format(c.fmt, {c.value}), c.expected) << c.fmt;
    }
}

// A conversion with a NUL inside: the engine stops at the NUL and takes no value.
TEST_F(StringEditing, FormatSpecsWithANulInside) {
    EXPECT_EQ(format(std::string("<%\0d>", 5), {anInt(1)}), "<%>");
    EXPECT_EQ(format(std::string("<%c>", 4), {anInt(0)}), "<>") << "a produced NUL ends the value's text";
    EXPECT_EQ(format(std::string("a\0%d", 4), {anInt(7)}), std::string("a\0007", 3)) << "fmt is slot text";
}

// Array kinds other than Object: elements arrive by their own kind; an
// element read outside the array raises, and nothing is stored.
TEST_F(StringEditing, FormatReadsElementsOfAnyArray) {
    Array* chars = makeArray(VT_CHAR, 2);
    static_cast<uint16_t*>(chars->data)[0] = 'q';
    static_cast<uint16_t*>(chars->data)[1] = 0xFFFF;
    ValueSlot args[2], result;
    args[0].setString("%c %d", 5);
    args[1].setObjectRef(chars);
    ASSERT_TRUE(callStatic(CLS_STRING, FORMAT, args, 2, result));
    EXPECT_EQ(text(result), "q 65535");
    result.clear();
    args[0].setString("%c %d %d", 8);
    EXPECT_FALSE(callStatic(CLS_STRING, FORMAT, args, 2, result));
    EXPECT_TRUE(pendingIs(KEPT_INDEX_OUT_OF_BOUNDS));
    EXPECT_EQ(result.kind(), VT_VOID);
    clearPending();
    args[0].clear();
    args[1].clear();
    chars->dropRootReference();
}

// Many conversions cost their own length each, and the limit holds per conversion.
TEST_F(StringEditing, FormatOfManySpecsIsBuiltInOnePass) {
    std::string fmt;
    std::vector<std::function<void(ValueSlot&)>> values;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        fmt += "%d,";
        values.push_back(anInt(i));
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(format(fmt, values), expected);
}

// The reference: the first match from each position, bytes compared
// one at a time.
std::string plainReplace(const std::string& text, const std::string& find, const std::string& repl) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(find, from)) != std::string::npos; from = at + find.size())
        out += text.substr(from, at - from) + repl;
    return out + text.substr(from);
}

std::vector<std::string> plainSplit(const std::string& text, const std::string& sep) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
        out.push_back(text.substr(from, at - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

// Needles of 1 to 20 bytes (one byte, the short compare, the vector scan
// and the long search), over texts with many near misses and NUL bytes.
TEST(StringEditHelpers, ReplaceAndSplitAgreeWithAPlainReference) {
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        size_t n = 1 + round % 20;
        std::string needle;
        for (size_t i = 0; i < n; ++i) needle.push_back("ab\0"[random() % 3]);
        std::string text;
        size_t length = random() % 200;
        while (text.size() < length) text += random() % 4 == 0 ? needle : std::string(1, "ab\0c"[random() % 4]);
        std::string repl(random() % 4, 'x');
        SCOPED_TRACE("needle length " + std::to_string(n) + ", text length " + std::to_string(text.size()));
        EXPECT_EQ(replaceAllText(text.data(), text.size(), needle.data(), n, repl.data(), repl.size()),
                  plainReplace(text, needle, repl));
        std::vector<TextSpan> pieces = splitByText(text.data(), text.size(), needle.data(), n);
        std::vector<std::string> expected = plainSplit(text, needle);
        ASSERT_EQ(pieces.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(text.substr(pieces[i].offset, pieces[i].length), expected[i]) << "piece " << i;
    }
}

// split(String) and split(char) through the natives: pieces found in one
// walk up to a few dozen and in two walks past that, so texts of piece
// counts around the edge (63, 64, 65 and far more), with empty pieces,
// a trailing separator, a separator of several bytes, multi-byte characters
// and an empty separator, all agree with the plain reference piece by piece.
// A nil separator raises and stores nothing.
TEST_F(StringEditing, SplitAgreesWithThePlainReferenceAtEveryPieceCount) {
    enum : uint32_t { SPLIT_TEXT = 10, SPLIT_CHAR = 11 };
    // count pieces (every fifth empty, the others with a two-byte
    // character), each followed by the separator, then the text.
    auto piecesOf = [](const std::string& text, int count, const std::string& sep) {
        std::string out;
        for (int i = 0; i < count; ++i) out += (i % 5 == 3 ? "" : "w" + std::to_string(i) + "\xc3\xa9") + sep;
        return out + text;
    };
    struct Case {
        std::string text, separator;
    };
    std::vector<Case> cases;
    for (int count : {0, 1, 62, 63, 64, 65, 66, 130})
    for (const char* sep : {",", "::", "\xe2\x82\xac"}) {
        cases.push_back({piecesOf("tail", count, sep), sep});
        cases.push_back({piecesOf("", count, sep), sep});  // a trailing separator
    }
    cases.push_back({"abc", ""});
    cases.push_back({"", ","});
    cases.push_back({",,,", ","});
    for (const Case& c : cases) {
        const std::vector<std::string> expected = c.separator.empty() ? std::vector<std::string>{c.text}
                                                                      : plainSplit(c.text, c.separator);
        for (bool byChar : {false, true}) {
            if (byChar && c.separator.size() != 1) continue;
            SCOPED_TRACE((byChar ? "split(char) of " : "split(String) of ") + std::to_string(c.text.size()) +
                         " bytes at \"" + c.separator + "\"");
            ValueSlot self, arg, result;
            self.setString(c.text.data(), c.text.size());
            if (byChar) arg.setChar(int64_t(uint8_t(c.separator[0])));
            else arg.setString(c.separator.data(), c.separator.size());
            ASSERT_TRUE(callInstance(CLS_STRING, byChar ? SPLIT_CHAR : SPLIT_TEXT, self, &arg, 1, result));
            auto* array = static_cast<Array*>(result.object());
            ASSERT_NE(array, nullptr);
            ASSERT_EQ(array->elementCount(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                const ValueSlot* e = array->elementSlot(uint32_t(i));
                EXPECT_EQ(std::string(e->text(), e->length), expected[i]) << "piece " << i;
            }
            self.clear();
            arg.clear();
            result.clear();
        }
    }
    ValueSlot self, nil, result;
    self.setString("a,b", 3);
    EXPECT_FALSE(callInstance(CLS_STRING, SPLIT_TEXT, self, &nil, 1, result));
    EXPECT_TRUE(pendingIs(KEPT_ILLEGAL_ARGUMENT));
    EXPECT_EQ(result.kind(), VT_VOID);
    clearPending();
    self.clear();
}

TEST(StringEditHelpers, RelativeAndAbsolutePaths) {
    struct Case {
        const char* path;
        const char* ref;
        bool slash;
        const char* expected;
    } relative[] = {
        {"/a/b", "/x/y", true, "../../a/b"},
        {"/a/b/c/d", "/a/b/", false, "c/d"},
        {"/a/b/c", "/a/b", false, "./c"},
        {"\\a\\b\\c", "/a/x", true, "../b/c"},
        {"/a", "/a/b/", false, "../../"},  // the component start lies past the path
        {"", "/", false, "../"},
        {"", "", false, ""},
        {"a\\b", "", true, "a/b"},
    };
    for (const Case& c : relative) {
        SCOPED_TRACE(std::string(c.path) + " against " + c.ref);
        EXPECT_EQ(makeRelativePath(c.path, std::strlen(c.path), c.ref, std::strlen(c.ref), c.slash), c.expected);
    }
    struct Absolute {
        const char* path;
        const char* base;
        const char* expected;
    } absolute[] = {
        {"../b/c", "/x/y", "/x/b/c"},
        {"a/b", "/x/y/", "/x/y/a/b"},
        {"./a", "/x/y/", "/x/y/a"},
        {"a", "", ""},
        {"../../../../a", "/x", "/a"},
        {"../a", "abc", "a/a"},  // no separator before the end: back to the base's start
        {"..", "/x/y", "/x/y/"},
        {"...", "/x", "/x/"},
    };
    for (const Absolute& c : absolute) {
        SCOPED_TRACE(std::string(c.path) + " on " + c.base);
        EXPECT_EQ(makeAbsolutePath(c.path, c.base, std::strlen(c.base)), c.expected);
    }
}

// Every String position has its native now.
TEST_F(StringEditing, EveryPositionIsBound) {
    uint32_t count = 0;
    const NativeFunction* table = stringNatives(&count);
    ASSERT_EQ(count, 74u);
    for (uint32_t i = 0; i < count; ++i) EXPECT_NE(table[i], nullptr) << "position " << i;
}

// Malformed calls: no argument slots at all, or a receiver without a text.
// Each native either raises or stores a result; none reads outside the
// slots it was given (the sanitizer build checks).
TEST_F(StringEditing, MissingArgumentsAndReceivers) {
    const uint32_t instance[] = {8, 9, 10, 11, 30, 31, 32, 33, 43, 44, 45, 46, 52, 53, 54, 55,
                                 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68};
    ValueSlot self, nil, result;
    self.setString("a/b.c", 5);
    for (uint32_t ordinal : instance) {
        SCOPED_TRACE(ordinal);
        callInstance(CLS_STRING, ordinal, self, nullptr, 0, result);
        clearPending();
        result.clear();
        EXPECT_FALSE(callInstance(CLS_STRING, ordinal, nil, nullptr, 0, result));
        clearPending();
        result.clear();
    }
    for (uint32_t ordinal : {uint32_t(FORMAT), uint32_t(FORMAT_DATE), uint32_t(FORMAT_PATH)}) {
        EXPECT_FALSE(callStatic(CLS_STRING, ordinal, nullptr, 0, result)) << "a nil text raises";
        clearPending();
        result.clear();
    }
    self.clear();
}

// Random short receivers and arguments (NULs, dots, both separators,
// blanks, out-of-range positions) through every editing and path native:
// each raises or stores a result, and the sanitizer build sees every read.
TEST_F(StringEditing, RandomCallsStayInsideTheirTexts) {
    const char alphabet[] = {'a', '.', '/', '\\', ':', '\0', ' ', '\t', 'x', '%'};
    std::mt19937 random(5);
    auto randomText = [&](ValueSlot& slot) {
        std::string t;
        for (size_t n = random() % 9; n > 0; --n) t.push_back(alphabet[random() % sizeof alphabet]);
        slot.setString(t.data(), t.size());
    };
    // Per instance ordinal, the kinds of its arguments: t text, i int, c char, b bool.
    const std::pair<uint32_t, const char*> natives[] = {
        {8, "ii"}, {9, ""}, {10, "t"}, {11, "c"}, {30, "t"}, {31, "c"}, {32, "it"}, {33, "ic"},
        {43, "iit"}, {44, "tt"}, {45, ""}, {46, ""}, {52, "t"}, {53, "b"}, {54, "b"}, {55, "b"},
        {56, "t"}, {57, ""}, {58, "t"}, {59, "t"}, {60, ""}, {61, ""}, {62, ""}, {63, ""},
        {64, ""}, {65, ""}, {66, ""}, {67, "tb"}, {68, "t"},
    };
    for (int round = 0; round < 300; ++round) {
        for (const auto& [ordinal, kinds] : natives) {
            ValueSlot self, args[3], result;
            randomText(self);
            int32_t argc = int32_t(std::strlen(kinds));
            for (int32_t i = 0; i < argc; ++i) {
                switch (kinds[i]) {
                    case 't': randomText(args[i]); break;
                    case 'i': args[i].setInt(int64_t(random() % 14) - 2); break;
                    case 'c': args[i].setChar(int64_t(alphabet[random() % sizeof alphabet])); break;
                    default: args[i].setBool(int64_t(random() % 2)); break;
                }
            }
            bool ok = callInstance(CLS_STRING, ordinal, self, argc ? args : nullptr, argc, result);
            if (ok) {
                EXPECT_TRUE(result.kind() == VT_STRING || result.kind() == VT_OBJECT || result.kind() == VT_BOOL ||
                            result.kind() == VT_VOID)
                    << "ordinal " << ordinal;
            } else {
                EXPECT_TRUE(pendingIs(KEPT_ILLEGAL_ARGUMENT)) << "ordinal " << ordinal;
                clearPending();
            }
            for (ValueSlot& a : args) a.clear();
            self.clear();
            result.clear();
        }
    }
}

}  // namespace
}  // namespace quarnvm
