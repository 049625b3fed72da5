// String natives where programs cannot reach: conversions over several
// output windows, the vector byte count at the very end of readable memory,
// argument kinds a compiled `+` never passes, and the length limit of texts.
// The end-to-end programs strings_construct, strings_search and
// strings_concat cover the behaviour a program sees.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "nativecallpath.h"
#include "natives_fixture.h"
#include "stringconvert.h"

namespace quarnvm {
namespace {

// Instance ordinals (static methods are counted apart).
enum StringOrdinal : uint32_t {
    CTOR_BYTES = 0, LENGTH = 5, FIND = 6, PLUS_BYTE = 12, PLUS_STRING = 19, INDEX_OF_TEXT = 24, EQUALS = 47,
    COUNT_CHAR = 49, COUNT_STRING = 50, CHAR_AT = 69,
};

class StringNatives : public NativesFixture {
protected:
    // What the result slot of a quiet twin's call holds before it: nothing,
    // an int, a text (which a twin must not let go) or a shared int.
    enum Before { R_VOID, R_INT, R_TEXT, R_SHARED };
    static void prepare(ValueSlot& s, Before b) {
        if (b == R_INT || b == R_SHARED) s.setInt(-7);
        if (b == R_TEXT) s.setString("old", 3);
        if (b == R_SHARED) s.markShared();
    }
    // A result as the twin tables compare it: a text by its bytes, anything
    // else by its flags and payload.
    static std::string describe(const ValueSlot& v) {
        if (v.kind() == VT_STRING) return "t:" + std::string(v.text() ? v.text() : "(nil)", v.length);
        return std::to_string(uint8_t(v.flags)) + ":" + std::to_string(v.payload);
    }
    bool call(uint32_t ordinal, ValueSlot& self, ValueSlot* args, int32_t argc, ValueSlot& result) {
        return callInstance(CLS_STRING, ordinal, self, args, argc, result);
    }
};

// ISO-8859-1 0xE9 becomes the two UTF-8 bytes C3 A9, so n input bytes give
// 2n output bytes: 1500 of them fill the 1024-byte window almost three times.
std::string latin1(size_t n, size_t nulAt) {
    std::string input(n, '\xE9');
    if (nulAt < n) input[nulAt] = 0;
    return input;
}

TEST(StringConvert, TextEndsAtTheFirstNulOfTheWholeOutput) {
    struct Case {
        size_t nulAt;  // in the input; the output NUL lies at 2 * nulAt
        const char* why;
    } cases[] = {
        {700, "a NUL in the second of three windows: the third must not slip in before it"},
        {512, "a NUL that starts the second window"},
        {3, "a NUL in the first window"},
        {1200, "a NUL in the last window: the two windows before it stay whole and in order"},
        {1500, "no NUL at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string input = latin1(1500, c.nulAt);
        nystl::nystring text;
        ASSERT_TRUE(convertToText(input.data(), input.size(), text, "ISO-8859-1", "UTF-8"));
        size_t expected = 2 * std::min<size_t>(c.nulAt, 1500);
        ASSERT_EQ(text.length, expected);
        for (size_t i = 0; i < expected; i += 2) {
            ASSERT_EQ(uint8_t(text.data[i]), 0xC3) << "at " << i;
            ASSERT_EQ(uint8_t(text.data[i + 1]), 0xA9) << "at " << i + 1;
        }
        EXPECT_EQ(text.data[text.length], 0);
    }
}

TEST(StringConvert, TextIsAppendedAndLeftAloneOnFailure) {
    nystl::nystring text("abc");
    std::string input = latin1(2, 99);
    ASSERT_TRUE(convertToText(input.data(), input.size(), text, "ISO-8859-1", "UTF-8"));
    EXPECT_EQ(std::string(text.data, text.length), "abc\xC3\xA9\xC3\xA9");

    // Valid bytes in the first window, an invalid one in the third: nothing
    // of the partial output is kept.
    std::string bad(3000, 'a');
    bad[2500] = '\xFF';
    errno = 0;
    EXPECT_FALSE(convertToText(bad.data(), bad.size(), text, "UTF-8", "UTF-16LE"));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(std::string(text.data, text.length), "abc\xC3\xA9\xC3\xA9");

    errno = 0;
    EXPECT_FALSE(convertToText("a", 1, text, "NO-SUCH-CHARSET", "UTF-8"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(convertToText("\xE3\x81", 2, text, "UTF-8", "UTF-16LE")) << "an incomplete sequence at the end";
    EXPECT_EQ(errno, EINVAL);
}

TEST(StringConvert, BytesEndWithTheFlushOfAStatefulEncoding) {
    struct Case {
        std::string input;
        const char* from;
        const char* to;
        std::string output;
    } cases[] = {
        {"\xE3\x81\x82", "UTF-8", "ISO-2022-JP", "\x1B\x24\x42\x24\x22\x1B\x28\x42"},
        {"A", "UTF-8", "UTF-16LE", std::string("A\0", 2)},
        {"", "UTF-8", "UTF-16", ""},  // no input, no byte-order mark
        {std::string(5000, 'x'), "UTF-8", "UTF-8", std::string(5000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        ConvertedBytes bytes;
        ASSERT_TRUE(convertToBytes(c.input.data(), c.input.size(), bytes, c.from, c.to));
        EXPECT_EQ(std::string(bytes.data ? bytes.data : "", bytes.size), c.output);
        EXPECT_GE(bytes.capacity, bytes.size + (bytes.size ? 2 : 0)) << "room for the array's spare element";
    }
}

// countChar against the byte rule (signed byte == unsigned char value) over
// every length up to 40 and every placement of the text in its buffer.
TEST_F(StringNatives, CountCharAgreesWithTheByteRule) {
    std::mt19937 random(7);
    std::string pool(64, 0);
    for (char& c : pool) c = char(random() % 6 == 0 ? 0xE9 : "ab\0a."[random() % 5]);
    const uint16_t values[] = {'a', '.', 0, 0xE9, 0xFFE9, 0x161, 127, 128};
    for (size_t start = 0; start < 8; ++start) {
        for (size_t n = 0; n <= 40; ++n) {
            ValueSlot self, arg, result;
            self.setString(pool.data() + start, n);
            for (uint16_t v : values) {
                int64_t expected = 0;
                for (size_t i = 0; i < n; ++i) expected += int32_t(int8_t(pool[start + i])) == int32_t(v);
                arg.setChar(v);
                ASSERT_TRUE(call(COUNT_CHAR, self, &arg, 1, result));
                ASSERT_EQ(result.integerValue(), expected) << "start " << start << " length " << n << " char " << v;
            }
            self.clear();
        }
    }
}

// A text that ends at the last byte of a readable page, with nothing
// readable after it: the eight-byte steps must stop short of the end.
TEST_F(StringNatives, CountCharNeverReadsPastTheText) {
    long page = sysconf(_SC_PAGESIZE);
    auto* block = static_cast<char*>(mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(block, MAP_FAILED);
    ASSERT_EQ(mprotect(block + page, size_t(page), PROT_NONE), 0);
    std::memset(block, 'a', size_t(page));
    for (uint32_t n = 1; n <= 40; ++n) {
        ValueSlot self, arg, result;
        self.setStringLiteral(block + page - n, n);
        arg.setChar('a');
        ASSERT_TRUE(call(COUNT_CHAR, self, &arg, 1, result));
        EXPECT_EQ(result.integerValue(), int64_t(n));
        self.clear();
    }
    munmap(block, size_t(2 * page));
}

// `+` by the kind of the argument slot, whatever overload was called.
TEST_F(StringNatives, PlusAppendsByTheKindOfTheArgument) {
    Array* array = makeArray(VT_BYTE, 2);
    struct Case {
        const char* why;
        std::function<void(ValueSlot&)> set;
        const char* appended;  // null: "not support type"
    } cases[] = {
        {"empty slot", [](ValueSlot&) {}, "nilptr"},
        {"text slot without a text", [](ValueSlot& s) { s.setKind(VT_STRING); }, "nilptr"},
        {"object slot without an object", [](ValueSlot& s) { s.setKind(VT_OBJECT); }, "nilptr"},
        {"byte", [](ValueSlot& s) { s.setByte(0xE9); }, "E9"},
        {"char: its low byte", [](ValueSlot& s) { s.setChar(0x141); }, "A"},
        {"short", [](ValueSlot& s) { s.setShort(-5); }, "-5"},
        {"int", [](ValueSlot& s) { s.setInt(-2147483648LL); }, "-2147483648"},
        {"long", [](ValueSlot& s) { s.setLong(INT64_MIN); }, "-9223372036854775808"},
        {"bool", [](ValueSlot& s) { s.setBool(1); }, "true"},
        {"double", [](ValueSlot& s) { s.setDouble(1.5); }, "1.500000000000000"},
        {"large double", [](ValueSlot& s) { s.setDouble(-1e200); }, "-1.000000000000000e+200"},
        {"text with a NUL", [](ValueSlot& s) { s.setString("x\0y", 3); }, "x"},
        {"an array", [&](ValueSlot& s) { s.setObjectRef(array); }, nullptr},
    };
    ValueSlot self;
    self.setString("ab", 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ValueSlot arg, result;
        c.set(arg);
        bool ok = call(PLUS_BYTE, self, &arg, 1, result);
        if (c.appended) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(text(result), std::string("ab") + c.appended);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(pendingIs(KEPT_ILLEGAL_ARGUMENT));
            EXPECT_EQ(pendingMessage(), "not support type");
            EXPECT_EQ(result.kind(), VT_VOID) << "nothing stored";
            clearPending();
        }
        if (arg.payload == 0) arg.setKind(VT_VOID);  // the made-up nil slots hold nothing to release
        arg.clear();
        result.clear();
    }
    self.clear();
    array->dropRootReference();
}

// Whole numbers are written without the C formatter now: each edge of each
// width against what "%d", "%lld" and "%02X" write.
TEST_F(StringNatives, PlusWritesNumbersAsTheFormatterWould) {
    struct Case {
        uint8_t kind;
        int64_t value;
    } cases[] = {
        {VT_BYTE, 0},     {VT_BYTE, 0x0F},  {VT_BYTE, 0x10},   {VT_BYTE, 0xA0},  {VT_BYTE, 0xFF},
        {VT_SHORT, 0},    {VT_SHORT, 9},    {VT_SHORT, 10},    {VT_SHORT, -1},   {VT_SHORT, INT16_MIN},
        {VT_SHORT, INT16_MAX},
        {VT_INT, 0},      {VT_INT, 7},      {VT_INT, -9},      {VT_INT, 100},    {VT_INT, -1000000},
        {VT_INT, INT32_MIN}, {VT_INT, INT32_MAX},
        {VT_LONG, 0},     {VT_LONG, -1},    {VT_LONG, 10},     {VT_LONG, 1234567890123LL},
        {VT_LONG, INT64_MIN}, {VT_LONG, INT64_MAX}, {VT_LONG, INT64_MIN + 1}, {VT_LONG, 999999999999999999LL},
    };
    ValueSlot self;
    self.setString("n=", 2);
    for (const Case& c : cases) {
        ValueSlot arg, result;
        char expected[32];
        switch (c.kind) {
            case VT_BYTE:
                arg.setByte(c.value);
                std::snprintf(expected, sizeof expected, "%02X", unsigned(uint8_t(c.value)));
                break;
            case VT_SHORT:
                arg.setShort(c.value);
                std::snprintf(expected, sizeof expected, "%d", int(int16_t(c.value)));
                break;
            case VT_INT:
                arg.setInt(c.value);
                std::snprintf(expected, sizeof expected, "%d", int(int32_t(c.value)));
                break;
            default:
                arg.setLong(c.value);
                std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(c.value));
                break;
        }
        ASSERT_TRUE(call(PLUS_BYTE, self, &arg, 1, result));
        EXPECT_EQ(text(result), std::string("n=") + expected) << int(c.kind) << " " << c.value;
        result.clear();
    }
    self.clear();
}

// A text `+` makes is marked as holding no NUL, and a later `+` does not look
// through it again.  The mark must never stand for a text that has one: texts
// made otherwise (from bytes), borrowed literals and shared slots are looked
// through as before, and the mark leaves the count and the release alone.
TEST_F(StringNatives, PlusResultsAreKnownToHoldNoNul) {
    const int64_t buffers = StringBuffer::liveBuffers();
    ValueSlot withNul, plain, literal, joined, again, shared, result;
    withNul.setString("a\0b", 3);
    plain.setString("cd", 2);
    literal.setStringLiteral("x\0y", 3);
    EXPECT_FALSE(StringBuffer::nulFree(withNul.text())) << "a text set from bytes carries no mark";

    struct Case {
        const char* why;
        ValueSlot* head;
        ValueSlot* tail;
        const char* expected;
    } cases[] = {
        {"a NUL in a text from bytes ends the receiver", &withNul, &plain, "a"},
        {"and ends the added text", &plain, &withNul, "cda"},
        {"a NUL in a borrowed literal ends it", &literal, &plain, "x"},
        {"an added literal with a NUL", &plain, &literal, "cdx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(call(PLUS_STRING, *c.head, c.tail, 1, result));
        EXPECT_EQ(text(result), c.expected);
        // What `+` made is marked, whatever it was made of, and a result of
        // a result (the mark trusted) still ends at the added text's NUL.
        EXPECT_TRUE(StringBuffer::nulFree(result.text()));
        ASSERT_TRUE(call(PLUS_STRING, result, &withNul, 1, again));
        EXPECT_EQ(text(again), std::string(c.expected) + "a");
        ASSERT_TRUE(call(PLUS_STRING, withNul, &result, 1, again));
        EXPECT_EQ(text(again), "a") << "a marked addition after an unmarked receiver with a NUL";
        ASSERT_TRUE(call(PLUS_STRING, plain, &result, 1, again));
        EXPECT_EQ(text(again), std::string("cd") + c.expected);
    }

    // The mark lies beside the count: copies count as before and the last
    // one to let go frees the buffer.
    ASSERT_TRUE(call(PLUS_STRING, plain, &plain, 1, joined));
    EXPECT_EQ(StringBuffer::count(joined.text()), 1);
    shared.markShared();
    shared.assign(joined);
    EXPECT_EQ(StringBuffer::count(joined.text()), 2);
    ASSERT_TRUE(call(PLUS_STRING, shared, &shared, 1, again));
    EXPECT_EQ(text(again), "cdcdcdcd");
    joined.clear();
    EXPECT_EQ(StringBuffer::count(shared.text()), 1);
    for (ValueSlot* slot : {&withNul, &plain, &literal, &again, &shared, &result}) slot->clear();
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
}

// A malformed call with fewer argument slots than the method declares reads
// the missing ones as nil; a receiver without a text raises
// NullPointerException.  Neither reads outside the slots it was given.
TEST_F(StringNatives, MissingArgumentsAndReceiversAreNil) {
    ValueSlot self, result;
    self.setString("abc", 3);
    struct Case {
        uint32_t ordinal;
        KeptClass raised;
        const char* message;
    } cases[] = {
        {FIND, KEPT_ILLEGAL_ARGUMENT, "text is nilptr"},
        {EQUALS, KEPT_ILLEGAL_ARGUMENT, "text is nilptr"},
        {CHAR_AT, KEPT_COUNT, nullptr},  // id 0: 'a'
        {PLUS_STRING, KEPT_COUNT, nullptr},
        {CTOR_BYTES, KEPT_NULL_POINTER, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        bool ok = call(c.ordinal, self, nullptr, 0, result);
        if (c.raised == KEPT_COUNT) {
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(pendingIs(c.raised));
            if (c.message) {
                EXPECT_EQ(pendingMessage(), c.message);
            }
            clearPending();
        }
        result.clear();
    }
    ValueSlot nil, arg;
    arg.setString("a", 1);
    for (uint32_t ordinal : {uint32_t(LENGTH), uint32_t(INDEX_OF_TEXT), uint32_t(COUNT_STRING), uint32_t(PLUS_BYTE)}) {
        EXPECT_FALSE(call(ordinal, nil, &arg, 1, result));
        EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER)) << ordinal;
        clearPending();
    }
    arg.clear();
    self.clear();
}

// The quiet twins of length and charAt (a call on a text held in a local
// runs one in place of the native): over a text with a byte above 127, the
// empty text and a receiver with no text, at positions inside, at the end,
// past it and negative, and over a result slot free, holding a text or
// shared, each twin either leaves the result its native leaves or declines
// with the result untouched.  It must decline exactly where the native
// raises or would let go of the result's text.
TEST_F(StringNatives, QuietTwinsLeaveWhatTheirNativesLeaveOrDecline) {
    enum Receiver { HIGH_BYTE, EMPTY, NIL };
    enum Before { R_VOID, R_INT, R_TEXT, R_SHARED };
    const std::string high = "h\xE9llo";
    auto describe = [&](const ValueSlot& v) {
        if (v.kind() == VT_STRING) return "t:" + text(v);
        return std::to_string(uint8_t(v.flags)) + ":" + std::to_string(v.payload);
    };
    auto prepare = [](ValueSlot& s, Before b) {
        if (b == R_INT || b == R_SHARED) s.setInt(-7);
        if (b == R_TEXT) s.setString("old", 3);
        if (b == R_SHARED) s.markShared();
    };
    struct Position {
        uint8_t kind;
        int64_t value;
    };
    const Position positions[] = {{VT_INT, 0}, {VT_INT, 1}, {VT_INT, 4}, {VT_INT, 5}, {VT_INT, -1}, {VT_LONG, 2}, {VT_CHAR, 1}};
    for (uint32_t ordinal : {uint32_t(LENGTH), uint32_t(CHAR_AT)})
        for (Receiver receiver : {HIGH_BYTE, EMPTY, NIL})
            for (const Position& at : positions)
                for (Before before : {R_VOID, R_INT, R_TEXT, R_SHARED}) {
                    const std::string where = "ordinal " + std::to_string(ordinal) + " receiver " +
                                              std::to_string(receiver) + " at " + std::to_string(at.kind) + ":" +
                                              std::to_string(at.value) + " before " + std::to_string(before);
                    ValueSlot self, arg, resultA, resultB;
                    if (receiver == HIGH_BYTE) self.setString(high.data(), high.size());
                    if (receiver == EMPTY) self.setString("", 0);
                    if (at.kind == VT_LONG) arg.setLong(at.value);
                    else if (at.kind == VT_CHAR) arg.setChar(at.value);
                    else arg.setInt(at.value);
                    prepare(resultA, before);
                    prepare(resultB, before);
                    NativeFunction general = native(CLS_STRING, false, ordinal);
                    QuietNative quiet = quietNativeOf(general);
                    ASSERT_NE(quiet, nullptr) << where;
                    EXPECT_FALSE(quietTakesTexts(quiet)) << where;
                    const bool raises = receiver == NIL || (ordinal == CHAR_AT && (at.value < 0 || receiver == EMPTY ||
                                                                                   uint64_t(at.value) >= high.size()));
                    const bool expect = !raises && before != R_TEXT && before != R_SHARED;
                    general(ctx, &self, &arg, 1, &resultA);
                    const bool raisedA = ctx->unwinding;
                    if (raisedA) clearPending();
                    EXPECT_EQ(raisedA, raises) << where;
                    const std::string untouched = describe(resultB);
                    const bool done = quiet(&self, &arg, &resultB);
                    EXPECT_EQ(done, expect) << where;
                    if (done) {
                        EXPECT_EQ(describe(resultB), describe(resultA)) << where;
                    } else {
                        EXPECT_EQ(describe(resultB), untouched) << where;
                    }
                    for (ValueSlot* s : {&self, &arg, &resultA, &resultB}) s->clear();
                }
}

// The quiet twin of `+` (a call on a text held in a local or a member runs
// it in place of the native): for receivers with and without a NUL inside,
// the empty text, a literal and nil, and additions of every kind a slot can
// hold, over a result slot free, holding an int, a text or shared, the twin
// either makes the very text the native makes (each NUL rule included) or
// declines with the result untouched.  It declines exactly where the native
// raises, formats a double or a nil, or would let go of the result's text.
TEST_F(StringNatives, QuietConcatMakesWhatTheNativeMakesOrDeclines) {
    const std::string withNul("ab\0cd", 5);
    struct Receiver {
        const char* name;
        std::function<void(ValueSlot&)> make;
        bool runs;  // a text the twin takes
    } receivers[] = {
        {"counted", [](ValueSlot& s) { s.setString("head", 4); }, true},
        {"nul inside", [&](ValueSlot& s) { s.setString(withNul.data(), withNul.size()); }, true},
        {"empty", [](ValueSlot& s) { s.setString("", 0); }, true},
        {"literal", [](ValueSlot& s) { s.setStringLiteral("lit", 3); }, true},
        {"nil", [](ValueSlot&) {}, false},
    };
    struct Addition {
        const char* name;
        std::function<void(ValueSlot&)> make;
        bool runs;
    } additions[] = {
        {"text", [](ValueSlot& s) { s.setString("tail", 4); }, true},
        {"text with a NUL", [&](ValueSlot& s) { s.setString(withNul.data(), withNul.size()); }, true},
        {"literal", [](ValueSlot& s) { s.setStringLiteral("xy", 2); }, true},
        {"empty text", [](ValueSlot& s) { s.setString("", 0); }, true},
        {"int", [](ValueSlot& s) { s.setInt(-2147483647 - 1); }, true},
        {"long", [](ValueSlot& s) { s.setLong(INT64_MIN); }, true},
        {"short", [](ValueSlot& s) { s.setShort(-5); }, true},
        {"char", [](ValueSlot& s) { s.setChar('q'); }, true},
        {"char NUL", [](ValueSlot& s) { s.setChar(0); }, true},
        {"byte", [](ValueSlot& s) { s.setByte(0xA7); }, true},
        {"bool", [](ValueSlot& s) { s.setBool(0); }, true},
        {"double", [](ValueSlot& s) { s.setDouble(1.5); }, false},
        {"nothing", [](ValueSlot&) {}, false},
        {"shared int", [](ValueSlot& s) { s.setInt(3); s.markShared(); }, false},
    };
    QuietNative quiet = quietNativeOf(native(CLS_STRING, false, PLUS_STRING));
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(quietTakesTexts(quiet));
    for (uint32_t ordinal = PLUS_BYTE; ordinal <= PLUS_STRING; ++ordinal)
        EXPECT_EQ(quietNativeOf(native(CLS_STRING, false, ordinal)), quiet) << "every overload of + shares one twin";
    for (const Receiver& receiver : receivers)
        for (const Addition& addition : additions)
            for (Before before : {R_VOID, R_INT, R_TEXT, R_SHARED}) {
                const std::string where = std::string(receiver.name) + " + " + addition.name + " over " +
                                          std::to_string(before);
                ValueSlot self, arg, resultA, resultB;
                receiver.make(self);
                addition.make(arg);
                prepare(resultA, before);
                prepare(resultB, before);
                const bool expect = receiver.runs && addition.runs && (before == R_VOID || before == R_INT);
                const std::string untouched = describe(resultB);
                const bool done = quiet(&self, &arg, &resultB);
                EXPECT_EQ(done, expect) << where;
                if (done) {
                    ASSERT_TRUE(call(PLUS_STRING, self, &arg, 1, resultA)) << where;
                    EXPECT_EQ(describe(resultB), describe(resultA)) << where;
                    EXPECT_EQ(resultB.isBorrowed(), resultA.isBorrowed()) << where;
                } else {
                    EXPECT_EQ(describe(resultB), untouched) << where;
                }
                for (ValueSlot* s : {&self, &arg, &resultA, &resultB}) s->clear();
            }
}

// The quiet twin of equals (a call on a literal, a local or a member runs
// it in place of the native): over receivers and arguments counted, literal,
// empty, with a NUL inside, the very same buffer, and nil, over a result slot
// free, holding an int, a text or shared, the twin either answers what the
// native answers or declines with the result untouched.  It declines exactly
// where the native raises (a nil on either side) or would let go of the
// result's text.
TEST_F(StringNatives, QuietEqualsAnswersWhatTheNativeAnswersOrDeclines) {
    const std::string withNul("ab\0cd", 5), withNulElsewhere("ab\0ce", 5);
    ValueSlot same;
    same.setString("same", 4);
    struct Text {
        const char* name;
        std::function<void(ValueSlot&)> make;
        bool nil;
    } texts[] = {
        {"counted", [](ValueSlot& s) { s.setString("abc", 3); }, false},
        {"other", [](ValueSlot& s) { s.setString("abd", 3); }, false},
        {"longer", [](ValueSlot& s) { s.setString("abcd", 4); }, false},
        {"literal", [](ValueSlot& s) { s.setStringLiteral("abc", 3); }, false},
        {"empty", [](ValueSlot& s) { s.setString("", 0); }, false},
        {"empty literal", [](ValueSlot& s) { s.setStringLiteral("", 0); }, false},
        {"nul inside", [&](ValueSlot& s) { s.setString(withNul.data(), withNul.size()); }, false},
        {"nul inside, other tail", [&](ValueSlot& s) { s.setString(withNulElsewhere.data(), 5); }, false},
        {"one buffer", [&](ValueSlot& s) { s.assign(same); }, false},
        {"nil", [](ValueSlot&) {}, true},
    };
    QuietNative quiet = quietNativeOf(native(CLS_STRING, false, EQUALS));
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(quietTakesTexts(quiet));
    int answered = 0;
    for (const Text& receiver : texts)
        for (const Text& argument : texts)
            for (Before before : {R_VOID, R_INT, R_TEXT, R_SHARED}) {
                const std::string where = std::string(receiver.name) + " equals " + argument.name + " over " +
                                          std::to_string(before);
                ValueSlot self, arg, resultA, resultB;
                receiver.make(self);
                argument.make(arg);
                prepare(resultA, before);
                prepare(resultB, before);
                const bool raises = receiver.nil || argument.nil;
                const bool expect = !raises && (before == R_VOID || before == R_INT);
                const std::string untouched = describe(resultB);
                const bool done = quiet(&self, &arg, &resultB);
                EXPECT_EQ(done, expect) << where;
                const bool ran = call(EQUALS, self, &arg, 1, resultA);
                EXPECT_EQ(ran, !raises) << where;
                if (!ran) clearPending();
                if (done) {
                    EXPECT_EQ(describe(resultB), describe(resultA)) << where;
                    ++answered;
                } else {
                    EXPECT_EQ(describe(resultB), untouched) << where;
                }
                for (ValueSlot* s : {&self, &arg, &resultA, &resultB}) s->clear();
            }
    EXPECT_EQ(answered, 9 * 9 * 2);
    same.clear();
}

// An array longer than a text can be raises OutOfMemoryException before any
// byte is read or any buffer made.
TEST_F(StringNatives, ATextOver4GiBIsRefusedBeforeAllocating) {
    Array* array = runtime->newArray();
    char few[8] = {};
    array->adoptForeignBuffer(VT_BYTE, few, (uint64_t(1) << 32) + 1);
    ValueSlot self, arg, result;
    self.setString("", 0);
    arg.setObjectRef(array);
    EXPECT_FALSE(call(CTOR_BYTES, self, &arg, 1, result));
    EXPECT_TRUE(pendingIs(KEPT_OUT_OF_MEMORY));
    EXPECT_EQ(self.length, 0u) << "the receiver is unchanged";
    EXPECT_EQ(result.kind(), VT_VOID);
    clearPending();
    arg.clear();
    self.clear();
    array->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
