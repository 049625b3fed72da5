// Math: each of the 34 positions against what it computes, the limits of
// the integer functions, NaN and signed zeros, and the random source.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "natives_fixture.h"

namespace quarnvm {
namespace {

// Static ordinals of Math (scoped: the test files of a folder are compiled together).
struct Fn {
    // Values count up from 0 in table order, so COUNT comes out as 34, one past the last position.
    // A name inserted or moved here shifts the ordinals after it away from the table under test.
    enum : uint32_t {
        ABS_INT, ABS_LONG, ABS_DOUBLE, ACOS, ASIN, ATAN, TANH, ATAN2, CBRT, CEIL, COS, COSH, EXP, EXPM1, FLOOR,
        FLOOR_DIV_INT, FLOOR_DIV_LONG, MAX_INT, MAX_LONG, MAX_DOUBLE, MIN_INT, MIN_LONG, MIN_DOUBLE, POW, SINH, LOG1P,
        LOG, ROUND, RANDOM, IS_NAN, IS_INF, LONG_BITS_TO_DOUBLE, INT_BITS_TO_DOUBLE, DOUBLE_BITS_TO_LONG, COUNT
    };
};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr int32_t IntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t IntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t LongMin = std::numeric_limits<int64_t>::min();
constexpr int64_t LongMax = std::numeric_limits<int64_t>::max();

// An argument as the compiler passes it: a slot of the declared kind.
struct Arg {
    // Chooses which of the two value fields call reads: integer for VT_INT and VT_LONG, real for
    // anything else.
    uint8_t kind;
    int64_t integer = 0;
    double real = 0;
};
Arg I(int32_t v) { return {VT_INT, v, 0}; }
Arg L(int64_t v) { return {VT_LONG, v, 0}; }
Arg D(double v) { return {VT_DOUBLE, 0, v}; }

// Comparing representations tells -0.0 from 0.0, which == treats as equal. The memcpy reads the
// bits without breaking the aliasing rules.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Two slots cover the widest function here, so a list passed to the helpers must hold at most two
// arguments. The typed helpers record a failed expectation and still return whatever the result
// slot yields.
class MathNatives : public NativesWithSlots<2> {
protected:
    // Calls the native; false when it raised.
    bool call(uint32_t ordinal, std::initializer_list<Arg> list) {
        int32_t n = 0;
        for (const Arg& a : list) {
            ValueSlot& s = args[n++];
            if (a.kind == VT_INT) s.setInt(a.integer);
            else if (a.kind == VT_LONG) s.setLong(a.integer);
            else s.setDouble(a.real);
        }
        // Drops the previous call's answer, so the kind checked afterwards belongs to this call.
        result.clear();
        return callStatic(CLS_MATH, ordinal, args, n, result);
    }

    double real(uint32_t ordinal, std::initializer_list<Arg> list) {
        EXPECT_TRUE(call(ordinal, list));
        EXPECT_EQ(result.kind(), VT_DOUBLE) << ordinal;
        return result.asDouble();
    }
    // The expected kind is passed in because integerValue reads int and long results alike;
    // without the check, a native answering with the wrong width would go unnoticed.
    int64_t integer(uint32_t ordinal, std::initializer_list<Arg> list, uint8_t kind) {
        EXPECT_TRUE(call(ordinal, list));
        EXPECT_EQ(result.kind(), kind) << ordinal;
        return result.integerValue();
    }
    bool truth(uint32_t ordinal, double v) {
        EXPECT_TRUE(call(ordinal, {D(v)}));
        EXPECT_EQ(result.kind(), VT_BOOL) << ordinal;
        return result.asBool();
    }
};

TEST_F(MathNatives, EveryPositionCarriesANative) {
    for (uint32_t i = 0; i < Fn::COUNT; ++i) EXPECT_NE(native(CLS_MATH, true, i), nullptr) << i;
    // The position just past the end must be empty, so a native added to the table without a name
    // in Fn fails here.
    EXPECT_EQ(native(CLS_MATH, true, Fn::COUNT), nullptr);
}

// Each position computes its own function (a swapped table entry shows here).
TEST_F(MathNatives, LibraryFunctionsSitAtTheirPositions) {
    struct Case {
        uint32_t ordinal;
        double argument;
        double expected;
    } cases[] = {
        {Fn::ACOS, 0.5, std::acos(0.5)},   {Fn::ASIN, 0.5, std::asin(0.5)}, {Fn::ATAN, 0.5, std::atan(0.5)},
        {Fn::TANH, 0.5, std::tanh(0.5)},   {Fn::CBRT, -0.5, std::cbrt(-0.5)},{Fn::CEIL, 1.25, 2},
        {Fn::COS, 0.5, std::cos(0.5)},     {Fn::COSH, 0.5, std::cosh(0.5)}, {Fn::EXP, 0.5, std::exp(0.5)},
        {Fn::EXPM1, 1e-10, std::expm1(1e-10)}, {Fn::FLOOR, 1.75, 1},        {Fn::SINH, 0.5, std::sinh(0.5)},
        {Fn::LOG1P, 1e-10, std::log1p(1e-10)}, {Fn::LOG, 0.5, std::log(0.5)},
    };
    // Compared without tolerance. The arguments tell near relatives apart: 1.25 must go up to 2
    // and 1.75 down to 1, where rounding to nearest gives 1 and 2, and at 1e-10 a plain exp(x) - 1
    // would lose digits that expm1 keeps.
    for (const Case& c : cases) EXPECT_EQ(real(c.ordinal, {D(c.argument)}), c.expected) << c.ordinal;
    EXPECT_EQ(real(Fn::ATAN2, {D(1), D(-1)}), std::atan2(1.0, -1.0)) << "y comes first";
    // Swapped operands would show: 10 to the power 2 is 100, not 1024.
    EXPECT_EQ(real(Fn::POW, {D(2), D(10)}), 1024.0);
    EXPECT_TRUE(std::isnan(real(Fn::LOG, {D(-1)})));
}

TEST_F(MathNatives, AbsWrapsAtTheSmallestValueAndKeepsSignedZero) {
    EXPECT_EQ(integer(Fn::ABS_INT, {I(-5)}, VT_INT), 5);
    // The magnitude 2147483648 does not fit in 32 bits, so negation wraps back to the same value.
    EXPECT_EQ(integer(Fn::ABS_INT, {I(IntMin)}, VT_INT), IntMin);
    EXPECT_EQ(integer(Fn::ABS_INT, {I(IntMax)}, VT_INT), IntMax);
    EXPECT_EQ(integer(Fn::ABS_LONG, {L(-5)}, VT_LONG), 5);
    EXPECT_EQ(integer(Fn::ABS_LONG, {L(LongMin)}, VT_LONG), LongMin);
    EXPECT_EQ(real(Fn::ABS_DOUBLE, {D(-2.5)}), 2.5);
    EXPECT_EQ(bitsOf(real(Fn::ABS_DOUBLE, {D(-0.0)})), bitsOf(-0.0));
    EXPECT_EQ(real(Fn::ABS_DOUBLE, {D(-Inf)}), Inf);
    EXPECT_TRUE(std::isnan(real(Fn::ABS_DOUBLE, {D(NaN)})));
}

TEST_F(MathNatives, FloorDivIsTheFloorOfTheQuotient) {
    // The quotient rounds toward negative infinity: -7 / 2 is -3.5 and gives -4, where C++
    // division truncates to -3. IntMin / IntMax lies just below -1 and so gives -2. The fields are
    // 64 bits wide so that one struct serves both tables.
    struct Case {
        int64_t a, b, expected;
    } ints[] = {
        {-7, 2, -4}, {7, -2, -4}, {7, 2, 3}, {-7, -2, 3}, {-8, 2, -4}, {0, -3, 0},
        {IntMax - 1, IntMax, 0},  // the remainder formula overflows here
        {-1, IntMax, -1}, {IntMax, IntMin, -1}, {IntMin, IntMax, -2}, {IntMin, 2, -1073741824},
        {IntMin, -1, IntMin},     // wraps, as the division instruction does
        {IntMax, -1, -IntMax},
    };
    for (const Case& c : ints) {
        EXPECT_EQ(integer(Fn::FLOOR_DIV_INT, {I(int32_t(c.a)), I(int32_t(c.b))}, VT_INT), c.expected)
            << c.a << " / " << c.b;
    }
    Case longs[] = {
        {-7, 2, -4}, {7, -2, -4}, {7, 2, 3}, {LongMax - 1, LongMax, 0}, {LongMin, LongMax, -2},
        {LongMax, LongMin, -1}, {LongMin, -1, LongMin}, {int64_t(IntMax) + 1, -1, -(int64_t(IntMax) + 1)},
    };
    for (const Case& c : longs)
        EXPECT_EQ(integer(Fn::FLOOR_DIV_LONG, {L(c.a), L(c.b)}, VT_LONG), c.expected) << c.a << " / " << c.b;
}

TEST_F(MathNatives, FloorDivByZeroRaises) {
    EXPECT_FALSE(call(Fn::FLOOR_DIV_INT, {I(7), I(0)}));
    EXPECT_TRUE(pendingIs(KEPT_DIV_BY_ZERO));
    EXPECT_EQ(result.kind(), VT_VOID);
    // callStatic reports success from the unwinding flag, so a flag left set would make the next
    // EXPECT_FALSE pass whatever the long version did.
    clearPending();
    EXPECT_FALSE(call(Fn::FLOOR_DIV_LONG, {L(LongMin), L(0)}));
    EXPECT_TRUE(pendingIs(KEPT_DIV_BY_ZERO));
}

TEST_F(MathNatives, MaxAndMinAnswerTheFirstOperandForNaN) {
    EXPECT_EQ(integer(Fn::MAX_INT, {I(-3), I(2)}, VT_INT), 2);
    EXPECT_EQ(integer(Fn::MIN_INT, {I(-3), I(2)}, VT_INT), -3);
    EXPECT_EQ(integer(Fn::MAX_LONG, {L(LongMin), L(LongMax)}, VT_LONG), LongMax);
    EXPECT_EQ(integer(Fn::MIN_LONG, {L(LongMin), L(LongMax)}, VT_LONG), LongMin);
    // Comparisons with NaN are false, so the second operand never wins and the first is returned:
    // (NaN, 1) gives NaN, (1, NaN) gives 1. std::fmax and std::fmin would give 1 both times.
    for (uint32_t ordinal : {Fn::MAX_DOUBLE, Fn::MIN_DOUBLE}) {
        SCOPED_TRACE(ordinal);
        EXPECT_TRUE(std::isnan(real(ordinal, {D(NaN), D(1.0)})));
        EXPECT_EQ(real(ordinal, {D(1.0), D(NaN)}), 1.0);
    }
    EXPECT_EQ(real(Fn::MAX_DOUBLE, {D(1.0), D(2.0)}), 2.0);
    EXPECT_EQ(real(Fn::MIN_DOUBLE, {D(1.0), D(2.0)}), 1.0);
    // Equal operands: a, so the zeros keep the first one's sign.
    EXPECT_EQ(bitsOf(real(Fn::MAX_DOUBLE, {D(-0.0), D(0.0)})), bitsOf(-0.0));
    EXPECT_EQ(bitsOf(real(Fn::MIN_DOUBLE, {D(0.0), D(-0.0)})), bitsOf(0.0));
}

TEST_F(MathNatives, RoundGoesAwayFromZeroAndMapsTheUnrepresentableToTheSmallestLong) {
    // 0.49999999999999994 catches rounding done as floor(v + 0.5), because that sum rounds up to
    // 1.0 in a double. The values around 2^63 pin the range check: LongMax itself converts to the
    // double 2^63, which is already out of range.
    struct Case {
        double v;
        int64_t expected;
    } cases[] = {
        {2.5, 3}, {-2.5, -3}, {0.49999999999999994, 0}, {-0.5, -1}, {1e15 + 0.5, 1000000000000001},
        {-9223372036854775808.0, LongMin},  // -2^63 itself is in range
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {9223372036854775808.0, LongMin}, {1e19, LongMin}, {-1e19, LongMin}, {Inf, LongMin}, {-Inf, LongMin},
        {NaN, LongMin},
    };
    for (const Case& c : cases) EXPECT_EQ(integer(Fn::ROUND, {D(c.v)}, VT_LONG), c.expected) << c.v;
}

TEST_F(MathNatives, ClassificationAndBitConversions) {
    EXPECT_TRUE(truth(Fn::IS_INF, -Inf));
    EXPECT_TRUE(truth(Fn::IS_INF, Inf));
    EXPECT_FALSE(truth(Fn::IS_INF, NaN));
    EXPECT_FALSE(truth(Fn::IS_INF, 1e308));
    EXPECT_TRUE(truth(Fn::IS_NAN, NaN));
    EXPECT_FALSE(truth(Fn::IS_NAN, Inf));

    // The int holds a single-precision pattern, which is widened to double; 0x3F800000 is 1.0f.
    EXPECT_EQ(real(Fn::INT_BITS_TO_DOUBLE, {I(0x3F800000)}), 1.0);
    // The expected value starts as a float literal so that it carries the same single-precision
    // rounding.
    EXPECT_EQ(real(Fn::INT_BITS_TO_DOUBLE, {I(int32_t(0xC0490FDB))}), double(-3.14159274f));
    EXPECT_EQ(real(Fn::LONG_BITS_TO_DOUBLE, {L(0x3FF0000000000000)}), 1.0);
    // LongMin has only the top bit set, which in a double is the sign bit alone, hence negative
    // zero.
    EXPECT_EQ(bitsOf(real(Fn::LONG_BITS_TO_DOUBLE, {L(LongMin)})), bitsOf(-0.0));
    EXPECT_EQ(integer(Fn::DOUBLE_BITS_TO_LONG, {D(1.0)}, VT_LONG), 0x3FF0000000000000);
    EXPECT_EQ(integer(Fn::DOUBLE_BITS_TO_LONG, {D(-0.0)}, VT_LONG), LongMin);
    // A NaN's payload survives the trip.
    EXPECT_EQ(integer(Fn::DOUBLE_BITS_TO_LONG, {D(real(Fn::LONG_BITS_TO_DOUBLE, {L(0x7FF8000000000123)}))}, VT_LONG),
              0x7FF8000000000123);

    EXPECT_EQ(bitsOf(real(Fn::CEIL, {D(-0.5)})), bitsOf(-0.0));
    // Truncation toward zero would give 0 here.
    EXPECT_EQ(real(Fn::FLOOR, {D(-0.5)}), -1.0);
}

TEST_F(MathNatives, RandomDrawsDifferInsideTheUnitInterval) {
    // The set merges repeated draws and keeps the rest sorted, so its size counts distinct values
    // and its ends are the smallest and largest draw.
    std::set<double> seen;
    for (int i = 0; i < 200; ++i) {
        double r = real(Fn::RANDOM, {});
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1.0);
        seen.insert(r);
    }
    // Each draw seeds a new generator from the device: no repeats expected.
    EXPECT_GT(seen.size(), 195u);
    // Draws spread over the interval, not stuck near one end.
    EXPECT_LT(*seen.begin(), 0.1);
    // With 200 uniform draws, the chance that none exceeds 0.9 is 0.9^200, below one in a billion;
    // far fewer draws would make this check and the one before it fail now and then.
    EXPECT_GT(*seen.rbegin(), 0.9);
}

}  // namespace
}  // namespace quarnvm
