// The natives of Math: 34 static functions over the C mathematics library
// and a random number drawn from a freshly seeded generator.  Every native
// is a pure function of its arguments (random keeps nothing between calls),
// so none takes a lock.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "nativeargs.h"
#include "systemlibrary.h"
#include "wrappingmath.h"

namespace quarnvm {

namespace {

// ---- arguments and results ---------------------------------------------------------------------

using RealFn = double (*)(double);

// One native per function of one double, each its own instantiation.
template <RealFn F>
void real1(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setDouble(F(argDouble(args[0])));
}

template <double (*F)(double, double)>
void real2(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setDouble(F(argDouble(args[0]), argDouble(args[1])));
}

// The C library's functions are overloaded in C++; these pick the double forms.
double cAcos(double v) { return std::acos(v); }
double cAsin(double v) { return std::asin(v); }
double cAtan(double v) { return std::atan(v); }
double cTanh(double v) { return std::tanh(v); }
double cAtan2(double y, double x) { return std::atan2(y, x); }
double cCbrt(double v) { return std::cbrt(v); }
double cCeil(double v) { return std::ceil(v); }
double cCos(double v) { return std::cos(v); }
double cCosh(double v) { return std::cosh(v); }
double cExp(double v) { return std::exp(v); }
double cExpm1(double v) { return std::expm1(v); }
double cFloor(double v) { return std::floor(v); }
double cPow(double x, double y) { return std::pow(x, y); }
double cSinh(double v) { return std::sinh(v); }
double cLog1p(double v) { return std::log1p(v); }
double cLog(double v) { return std::log(v); }

// ---- abs, max, min ---------------------------------------------------------------------------------

// The smallest value has no positive counterpart: it wraps to itself.
void absInt(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int32_t v = argInt(args[0]);
    result->setInt(v < 0 ? int32_t(0u - uint32_t(v)) : v);
}

void absLong(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int64_t v = argLong(args[0]);
    result->setLong(v < 0 ? int64_t(0ull - uint64_t(v)) : v);
}

// -0.0 and NaN are not below 0 and come back as they are.
void absDouble(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    double v = argDouble(args[0]);
    result->setDouble(v < 0 ? -v : v);
}

void maxInt(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int32_t a = argInt(args[0]), b = argInt(args[1]);
    result->setInt(a < b ? b : a);
}

void maxLong(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int64_t a = argLong(args[0]), b = argLong(args[1]);
    result->setLong(a < b ? b : a);
}

// Any comparison with NaN is false, so a NaN on either side gives a.
void maxDouble(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    double a = argDouble(args[0]), b = argDouble(args[1]);
    result->setDouble(b > a ? b : a);
}

void minInt(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int32_t a = argInt(args[0]), b = argInt(args[1]);
    result->setInt(a > b ? b : a);
}

void minLong(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int64_t a = argLong(args[0]), b = argLong(args[1]);
    result->setLong(a > b ? b : a);
}

void minDouble(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    double a = argDouble(args[0]), b = argDouble(args[1]);
    result->setDouble(b < a ? b : a);
}

// ---- floorDiv ------------------------------------------------------------------------------------------

// The floor of a / b for b other than 0 and -1: the truncated quotient, one
// lower when the division left a remainder and the operands' signs differ.
// (Neither step can overflow; the formula over (a % b + b) % b could.)
template <typename T>
T floorQuotient(T a, T b) {
    T q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

void floorDivInt(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int32_t a = argInt(args[0]), b = argInt(args[1]);
    if (b == 0) {
        ctx->raiseDivByZero();
        return;
    }
    // The smallest int divided by -1 wraps to itself, as the division
    // instruction's quotient does.
    result->setInt(b == -1 ? arith::div32(a, b) : floorQuotient(a, b));
}

void floorDivLong(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int64_t a = argLong(args[0]), b = argLong(args[1]);
    if (b == 0) {
        ctx->raiseDivByZero();
        return;
    }
    result->setLong(b == -1 ? arith::div64(a, b) : floorQuotient(a, b));
}

// ---- round, random, classification, bit conversions -------------------------------------------------

// Halves away from zero; NaN and values outside the long range give the
// smallest long (the converting instruction's answer, stated here rather
// than left to the conversion).
void roundNative(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    double r = std::round(argDouble(args[0]));
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    result->setLong(r >= -kLimit && r < kLimit ? int64_t(r) : INT64_MIN);
}

// 32 bits from the random device; from the clock when the device cannot be
// read, so that the call never fails.
uint32_t randomSeed() {
    uint32_t seed = 0;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got;
        do {
            got = ::read(fd, &seed, sizeof seed);
        } while (got < 0 && errno == EINTR);
        ::close(fd);
        if (got == ssize_t(sizeof seed)) return seed;
    }
    auto ticks = uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return uint32_t(ticks ^ (ticks >> 32));
}

// Two outputs of a new generator as one 64-bit fraction.  In double
// arithmetic the sum can round up to exactly 1.0.
void randomNative(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot* result) {
    std::mt19937 generator(randomSeed());
    double low = double(generator());
    double high = double(generator());
    result->setDouble((low + high * 4294967296.0) * 0x1p-64);
}

void isNan(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(std::isnan(argDouble(args[0])));
}

void isInf(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(std::isinf(argDouble(args[0])));
}

void longBitsToDouble(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int64_t bits = argLong(args[0]);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    result->setDouble(d);
}

void intBitsToDouble(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int32_t bits = argInt(args[0]);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    result->setDouble(double(f));
}

void doubleBitsToLong(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    double d = argDouble(args[0]);
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    result->setLong(bits);
}

// Registrar order, which is the compiler's declaration order.
const NativeFunction kMathNatives[] = {
    absInt,                // 0 abs(int)
    absLong,               // 1 abs(long)
    absDouble,             // 2 abs(double)
    real1<cAcos>,          // 3
    real1<cAsin>,          // 4
    real1<cAtan>,          // 5
    real1<cTanh>,          // 6
    real2<cAtan2>,         // 7 atan2(y, x)
    real1<cCbrt>,          // 8
    real1<cCeil>,          // 9
    real1<cCos>,           // 10
    real1<cCosh>,          // 11
    real1<cExp>,           // 12
    real1<cExpm1>,         // 13
    real1<cFloor>,         // 14
    floorDivInt,           // 15
    floorDivLong,          // 16
    maxInt,                // 17
    maxLong,               // 18
    maxDouble,             // 19
    minInt,                // 20
    minLong,               // 21
    minDouble,             // 22
    real2<cPow>,           // 23
    real1<cSinh>,          // 24
    real1<cLog1p>,         // 25
    real1<cLog>,           // 26
    roundNative,           // 27
    randomNative,          // 28
    isNan,                 // 29
    isInf,                 // 30
    longBitsToDouble,      // 31
    intBitsToDouble,       // 32
    doubleBitsToLong,      // 33
};
static_assert(sizeof kMathNatives / sizeof kMathNatives[0] == 34);

}  // namespace

const NativeFunction* mathNatives(uint32_t* count) {
    *count = uint32_t(sizeof kMathNatives / sizeof kMathNatives[0]);
    return kMathNatives;
}

}  // namespace quarnvm
