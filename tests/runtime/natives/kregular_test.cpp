// KRegular.Match and the KRegular.Result accessors as a program reaches them:
// the window checks (on every kind of number a slot may hold), results that
// own their matcher, accessors on receivers Match did not make, and the step
// limit on runaway patterns.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "natives_fixture.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

enum KRegularResultOrdinal : uint32_t {
    KR_CONSTRUCT, KR_IS_SUCCEED, KR_GET_VALUE, KR_MATCH_RESULT, KR_REGULAR_LENGTH, KR_REGULAR_POSITION,
    KR_SECTION_LENGTH, KR_SECTION_POSITION, KR_EXPRESSION_LENGTH, KR_EXPRESSION_POSITION, KR_SECTION_COUNT, KR_FINALIZE,
};

class KRegularNatives : public NativesWithSlots<4> {
protected:
    // args[0] holds a byte array with the bytes (its reference belongs to the slot).
    void holdBytes(const std::string& bytes) {
        Array* a = byteArray(bytes);
        args[0].setObjectRef(a);
        a->dropRootReference();
    }

    // A number as an argument slot holds it: an int, a long or a double.
    struct Num {
        char kind;
        int64_t i;
        double d;
        void into(ValueSlot& slot) const {
            if (kind == 'd') slot.setDouble(d);
            else if (kind == 'l') slot.setLong(i);
            else slot.setInt(i);
        }
    };
    static Num integer(int64_t v) { return {'i', v, 0}; }
    static Num lng(int64_t v) { return {'l', v, 0}; }
    static Num dbl(double v) { return {'d', 0, v}; }

    // Match over the array in args[0]; what it did, as outcome() names it
    // ("object" for a result, "-" for nil).
    std::string match(Num pos, Num length, const char* expression) {
        pos.into(args[1]);
        length.into(args[2]);
        if (expression) args[3].setString(expression, std::strlen(expression));
        else args[3].clear();
        ValueSlot none;
        return outcome(callStatic(CLS_KREGULAR, 0, args, 4, result), result, none);
    }

    // Match whose result stays in `result`.
    bool matchKept(int64_t pos, int64_t length, const char* expression) {
        args[1].setInt(pos);
        args[2].setInt(length);
        args[3].setString(expression, std::strlen(expression));
        return callStatic(CLS_KREGULAR, 0, args, 4, result) && result.kind() == VT_OBJECT;
    }

    // An accessor on the receiver, with an int argument when it takes one (a
    // long beyond the int range).
    std::string access(ValueSlot& self, uint32_t ordinal, int64_t argument = 0) {
        ValueSlot arg, out;
        if (argument == int32_t(argument)) arg.setInt(argument);
        else arg.setLong(argument);
        std::string what = outcome(callInstance(CLS_KREGULAR_RESULT, ordinal, self, &arg, 1, out), out, self);
        arg.clear();
        return what;
    }

    // A new instance of the class at that path, made without a constructor.
    void fresh(const char* path, ValueSlot& made) {
        nystl::nystring p;
        p.assign_bytes(path, std::strlen(path));
        Class* cls = runtime->findClass(p);
        p.free_storage();
        ASSERT_NE(cls, nullptr);
        EXPECT_TRUE(cls->newInstance(ctx, made));
    }
};

TEST_F(KRegularNatives, EveryPositionCarriesANative) {
    EXPECT_NE(native(CLS_KREGULAR, true, 0), nullptr);
    EXPECT_EQ(native(CLS_KREGULAR, true, 1), nullptr);
    for (uint32_t i = 0; i <= KR_FINALIZE; ++i) EXPECT_NE(native(CLS_KREGULAR_RESULT, false, i), nullptr) << i;
    EXPECT_EQ(native(CLS_KREGULAR_RESULT, false, KR_FINALIZE + 1), nullptr);
}

// The window must lie inside the array without pos + length being formed:
// pos 1 with length -1 would wrap to 0 and read past the end.
TEST_F(KRegularNatives, WindowChecksOnEveryKindOfNumber) {
    holdBytes("ABCDEF");
    const char* invalid = "illegal: pos / length invalid";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Num pos, length;
        const char* outcome;
    } cases[] = {
        {"whole array", integer(0), integer(6), "object"},
        {"last byte", integer(5), integer(1), "object"},
        {"empty window inside", integer(2), integer(0), "-"},
        {"pos at the end", integer(6), integer(0), invalid},
        {"window past the end", integer(2), integer(5), invalid},
        {"negative length", integer(0), integer(-1), invalid},
        {"pos 1, length -1 (the sum wraps)", integer(1), integer(-1), invalid},
        {"negative pos", integer(-1), integer(1), invalid},
        {"long pos beyond 32 bits", lng(int64_t(1) << 32), integer(1), invalid},
        {"double pos truncated", dbl(0.9), dbl(6.7), "object"},
        {"double -0.5 truncates to 0", dbl(-0.5), integer(6), "object"},
        {"NaN length", integer(0), dbl(nan), invalid},
        {"huge double length", integer(0), dbl(1e300), invalid},
        {"-inf pos", dbl(-INFINITY), integer(1), invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(match(c.pos, c.length, "?"), c.outcome);
    }
    // Even a pattern that matches no byte at all finds nothing in an empty window.
    EXPECT_EQ(match(integer(2), integer(0), "&"), "-");
}

TEST_F(KRegularNatives, NilArgumentsAndPatternsThatFail) {
    Num zero = integer(0), one = integer(1), all = integer(2);
    EXPECT_EQ(match(zero, one, "?"), "illegal: data is null");
    // The data is looked at before the expression.
    EXPECT_EQ(match(zero, one, nullptr), "illegal: data is null");
    holdBytes("AB");
    EXPECT_EQ(match(zero, one, nullptr), "illegal: Regular is null");
    EXPECT_EQ(match(zero, all, "[4142]"), "object");
    EXPECT_EQ(match(zero, all, "[4143]"), "-") << "no match";
    EXPECT_EQ(match(zero, all, "[41"), "-") << "bad pattern";
    EXPECT_EQ(match(zero, all, ""), "-") << "empty pattern";
    EXPECT_EQ(match(one, all, "?"), "illegal: pos / length invalid");
    args[0].setInt(7);  // not an array
    EXPECT_EQ(match(zero, one, "?"), "illegal: data is null");
}

TEST_F(KRegularNatives, AccessorsReadTheMatchInAbsolutePositions) {
    holdBytes("--AB12Z--");
    ASSERT_TRUE(matchKept(2, 6, "[4142]{n:A}<len:2>?"));
    ValueSlot r;
    r.assign(result);
    struct Read {
        uint32_t ordinal;
        int64_t argument;
        const char* outcome;
    } reads[] = {
        {KR_IS_SUCCEED, 0, "true"},
        {KR_MATCH_RESULT, 0, "0"},
        {KR_REGULAR_LENGTH, 0, "7"},  // where the match ends in the array
        {KR_REGULAR_POSITION, 0, "2"},
        {KR_SECTION_COUNT, 0, "3"},
        {KR_SECTION_LENGTH, 0, "2"}, {KR_SECTION_POSITION, 0, "2"},
        {KR_SECTION_LENGTH, 1, "2"}, {KR_SECTION_POSITION, 1, "4"},
        {KR_SECTION_LENGTH, 2, "1"}, {KR_SECTION_POSITION, 2, "6"},
        {KR_EXPRESSION_LENGTH, 0, "6"}, {KR_EXPRESSION_POSITION, 0, "0"},
        {KR_EXPRESSION_LENGTH, 1, "12"}, {KR_EXPRESSION_POSITION, 1, "6"},
        {KR_EXPRESSION_LENGTH, 2, "1"}, {KR_EXPRESSION_POSITION, 2, "18"},
        {KR_SECTION_POSITION, 3, "illegal: section out of range"},
        {KR_SECTION_LENGTH, -1, "illegal: section out of range"},
        {KR_EXPRESSION_LENGTH, 3, "illegal: section out of range"},
        {KR_EXPRESSION_POSITION, int64_t(1) << 32, "illegal: section out of range"},
        // Captures by letter: either case, the low 8 bits of the char, 0 when unset.
        {KR_GET_VALUE, 'n', "12"}, {KR_GET_VALUE, 'N', "12"}, {KR_GET_VALUE, 0x100 + 'n', "12"},
        {KR_GET_VALUE, 'z', "0"}, {KR_GET_VALUE, '1', "0"},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE("ordinal " + std::to_string(read.ordinal) + " with " + std::to_string(read.argument));
        EXPECT_EQ(access(r, read.ordinal, read.argument), read.outcome);
    }
    r.clear();
}

TEST_F(KRegularNatives, DebuggerFramePattern) {
    const char frame[] = "\xFF\xFE\x01\x00\x05\x00\x00\x00\x03\x00\x00\x00xyz";
    holdBytes(std::string(frame, 15));
    ASSERT_TRUE(matchKept(0, 15, "[FFFE]{c:LEBB}<len:2>{t:LEBB}<len:4>{l:LEBB}<len:4>*<len:l>"));
    ValueSlot r;
    r.assign(result);
    EXPECT_EQ(access(r, KR_GET_VALUE, 'c'), "1");
    EXPECT_EQ(access(r, KR_GET_VALUE, 't'), "5");
    EXPECT_EQ(access(r, KR_GET_VALUE, 'l'), "3");
    EXPECT_EQ(access(r, KR_REGULAR_LENGTH), "15");
    EXPECT_EQ(access(r, KR_SECTION_COUNT), "5");
    r.clear();
}

// A result owns its matcher: finalize frees it, accessors then raise
// NullPointerException, and a second finalize does nothing.  Objects Match
// did not make (constructed by hand, or another class's instance) get
// NullPointerException from every accessor, and their finalize leaves them be.
TEST_F(KRegularNatives, ResultsOwnTheirMatcherAndOtherReceiversAreRefused) {
    holdBytes("AB");
    ASSERT_TRUE(matchKept(0, 2, "[41]"));
    ValueSlot r;
    r.assign(result);
    EXPECT_EQ(access(r, KR_SECTION_COUNT), "1");
    EXPECT_EQ(access(r, KR_FINALIZE), "-");
    for (uint32_t ordinal = KR_IS_SUCCEED; ordinal < KR_FINALIZE; ++ordinal) EXPECT_EQ(access(r, ordinal), "null");
    EXPECT_EQ(access(r, KR_FINALIZE), "-");
    r.clear();

    ValueSlot byHand;
    fresh("/KRegular/Result", byHand);
    EXPECT_EQ(access(byHand, KR_CONSTRUCT), "illegal: class can not be instance");
    for (uint32_t ordinal = KR_IS_SUCCEED; ordinal < KR_FINALIZE; ++ordinal)
        EXPECT_EQ(access(byHand, ordinal), "null");
    EXPECT_EQ(access(byHand, KR_FINALIZE), "-");
    byHand.clear();

    // A JsonObject's handle sits in the same peer word: a Result native
    // neither reads it as a match nor frees it.
    ValueSlot json;
    fresh("/JsonObject", json);
    ValueSlot none, out;
    ASSERT_TRUE(callInstance(CLS_JSON_OBJECT, 6, json, nullptr, 0, out));  // JsonObject()
    out.clear();
    Class* object = instanceIn(&json);
    ASSERT_NE(object, nullptr);
    NativePeer* handle = object->nativePeer();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(access(json, KR_SECTION_COUNT), "null");
    EXPECT_EQ(access(json, KR_FINALIZE), "-");
    EXPECT_EQ(object->nativePeer(), handle);
    json.clear();
    EXPECT_EQ(access(none, KR_SECTION_COUNT), "null");
}

// Nested searches over 64 KiB would take hours; the step limit fails the
// match (nil) well within two seconds.
TEST_F(KRegularNatives, RunawayPatternFailsWithinTheStepLimit) {
    holdBytes(std::string(65536, '\0'));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(match(integer(0), integer(65536), "......[41]"), "-");
    auto took = std::chrono::steady_clock::now() - start;
    // Without the limit this search runs for hours; with it, 10^7 steps take
    // well under a second in a plain build and some seconds under the checkers.
    EXPECT_LT(took, std::chrono::seconds(60));
    // A search that finds its byte far into the array still matches.
    std::string far(65536, '\0');
    far[65000] = 'A';
    holdBytes(far);
    EXPECT_EQ(match(integer(0), integer(65536), ".[41]"), "object");
}

}  // namespace
}  // namespace quarnvm
