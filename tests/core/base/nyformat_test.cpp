/*
 * Pins down the output of a printf-style formatter for narrow and wide strings, including where it
 * departs from the C library. Small variadic helpers format into a fresh string and return the
 * written elements, which tables of expected texts are compared with. Below that level, the
 * floating-point digit converters are called directly and checked for digits, decimal point
 * position and sign. Random doubles are then compared with the C library's output, leaving out
 * exact ties, where the rounding rules may differ. The last tests cover reuse and growth of the
 * string, arguments that point into the string being written, and the wide instance.
 */
#include "nyformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using nystl::nystring;
using nystl::nywstring;

namespace {

// Formats into a fresh string and returns exactly the elements written.
std::string F(const char* fmt, ...) {
    nystring s;
    va_list args;
    va_start(args, fmt);
    uint64_t n = s.vformat_at(0, fmt, args);
    va_end(args);
    // The returned number leaves out the terminator, so it must be strictly below the allocated
    // count for the NUL at index n to fit.
    EXPECT_LT(n, s.count);
    EXPECT_EQ(s.data[n], '\0');
    // Passing n keeps a NUL written by %c inside the result; building from the pointer alone would
    // cut the text there.
    return std::string(s.data, n);
}

// Wide counterpart of F: the arguments are passed on as a va_list and the terminator is checked at
// the returned index.
std::wstring W(const wchar_t* fmt, ...) {
    nywstring s;
    va_list args;
    va_start(args, fmt);
    uint64_t n = s.vformat_at(0, fmt, args);
    va_end(args);
    EXPECT_EQ(s.data[n], L'\0');
    return std::wstring(s.data, n);
}

// One expectation. The got text is formatted while the table is being initialised, before check
// runs. As expected is a C string, a result with an embedded NUL cannot be listed here and needs
// its own comparison.
struct Case {
    const char* expected;
    std::string got;
};

void check(const Case* cases, size_t n) {
    // The index in the message identifies the row, since the format string itself is not kept.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(NyFormat, Integers) {
    // A negative * width means left alignment, so -5 with 42 gives "42   ", and a negative *
    // precision counts as none. Unlike in C, the 0 flag still works beside a precision ("%08.3d"
    // fills all eight places), and a zero with precision 0 still prints "0". Arguments must match
    // the width that is read: 64 bits for plain u, x and o, 32 bits with h.
    const Case cases[] = {
        {"   42", F("%5d", 42)},
        {"42   |", F("%-5d|", 42)},
        {"-0042", F("%05d", -42)},
        {"+5", F("%+d", 5)},
        {" 5", F("% d", 5)},
        {"0", F("%.0d", 0)},
        {"007", F("%.3d", 7)},
        {"00000007", F("%08.3d", 7)},
        {"  -007", F("%6.3d", -7)},
        {"42   |", F("%*d|", -5, 42)},
        {"   42", F("%*d", 5, 42)},
        {"7", F("%.*d", -3, 7)},
        {"-2147483648", F("%d", INT_MIN)},
        {"-1", F("%hd", -1)},
        {"-1", F("%lld", -1LL)},
        {"-1", F("%LLd", -1LL)},
        {"-1", F("%lLd", -1LL)},
        {"-9223372036854775808", F("%ld", static_cast<long long>(LLONG_MIN))},
        {"-1", F("%Ld", -1)},  // a lone L is no length letter
        {"00", F("%#o", 0ULL)},
        {"0xff", F("%#x", 255ULL)},
        {"0xFF", F("%#X", 255ULL)},
        {"0x000000ff", F("%#010x", 255ULL)},
        {"0000000000001234", F("%p", 0x1234ULL)},
        {"    1234", F("%8p", 0x1234ULL)},
        // Without a length letter u, x and o read 64 bits.
        {"1099511627776", F("%u", 1ULL << 40)},
        {"ffffffffffffffff", F("%x", ~0ULL)},
        {"1000000000000000000000", F("%o", 1ULL << 63)},
        {"4294967295", F("%hu", 4294967295u)},
        {"ffffffff", F("%hx", 0xffffffffu)},
        {"18446744073709551615", F("%llu", ~0ULL)},
        {"12|34", F("%d|%u", 12, 34ULL)},
    };
    check(cases, std::size(cases));
}

TEST(NyFormat, TextsCharactersAndUnknownDirectives) {
    // A typed pointer variable makes the variadic argument a real char pointer, which a bare NULL
    // need not be.
    const char* null_text = nullptr;
    // The %a conversion takes a pointer and reads four elements as dotted decimal; with l it reads
    // six as colon-separated hex pairs, and the case of the A sets the case of the digits.
    const unsigned char ip[4] = {192, 168, 0, 1};
    const unsigned char ip2[4] = {10, 0, 0, 1};
    const unsigned char hw[6] = {0, 27, 44, 255, 1, 2};
    // An unknown conversion prints as a percent sign and its letter. In "%hld" the h is consumed
    // as the length, l is then the unknown letter, and d follows as plain text, giving "%ld". A
    // percent conversion ignores its width.
    const Case cases[] = {
        {"<NULL>", F("%s", null_text)},
        {"<NU", F("%.3s", null_text)},
        {"", F("%.0s", "abc")},
        {"ab", F("%.2s", "abc")},
        {"   ab", F("%05s", "ab")},
        {"ab  |", F("%-4s|", "ab")},
        {"|", F("%s|", "")},
        {"  x", F("%3c", 'x')},
        {"x  |", F("%-3c|", 'x')},
        {"%y", F("%y")},
        {"abc%", F("abc%")},
        {"%", F("%%")},
        {"%", F("%-5%")},
        {"%ld", F("%hld")},
        {"%h", F("%hh")},
        {"192.168.0.1", F("%a", ip)},
        {"    10.0.0.1", F("%12a", ip2)},
        {"10.0.0.1    |", F("%-12a|", ip2)},
        {"00:1b:2c:ff:01:02", F("%la", hw)},
        {"00:1B:2C:FF:01:02", F("%lA", hw)},
    };
    check(cases, std::size(cases));

    // %c of 0 writes a counted NUL inside the text.
    std::string z = F("a%cb", 0);
    // The explicit length 3 is needed because a plain literal comparison would stop at the
    // embedded NUL.
    EXPECT_EQ(z, std::string("a\0b", 3));
}

TEST(NyFormat, CountConversionStoresElementsWrittenByThisCall) {
    nystring s("xyz");
    int64_t at = -1, none = -1;
    // The counts start at this call's own output, not at the start of the string: "ab" gives 2 and
    // "abcd" gives 4, although "xyz" stands before them. Each is stored through a 64-bit pointer.
    s.append_format("ab%ncd%n", &at, &none);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(none, 4);
    EXPECT_EQ(std::string(s.data, s.length), "xyzabcd");
}

TEST(NyFormat, Floating) {
    // Exponents show at least three digits. Zero padding also applies to "#INF", which becomes
    // "0000#INF" at width 8. Trailing zeros are dropped by g but kept by G and by the # flag, so
    // 2.5 under %G gives "2.50000" while 0.5 under %g gives "0.5". At the default precision, g
    // switches to exponent form at 1000000 and for 0.00001.
    const Case cases[] = {
        {"1.500000", F("%f", 1.5)},
        {"10.000000", F("%f", 10.0)},
        {"1.250000e+001", F("%e", 12.5)},
        {"5.000000E-001", F("%E", 0.5)},
        {"0.000000e+000", F("%e", 0.0)},
        {"3e+000", F("%.0e", 3.0)},
        {"3.e+000", F("%#.0e", 3.0)},
        {"3.", F("%#.0f", 3.0)},
        {"1", F("%.0f", 0.5)},
        {"10", F("%.0f", 9.6)},
        {"1.0", F("%.1f", 0.96)},
        {"0", F("%.0f", 0.4)},
        {"1.000000e+308", F("%e", 1e308)},
        {"1.000e-300", F("%.3e", 1e-300)},
        {"0.000000e+000", F("%e", 1e-310)},  // magnitudes of 1e-307 or less show as zero
        {"100000", F("%g", 100000.0)},
        {"1e+006", F("%g", 1000000.0)},
        {"0.0001", F("%g", 0.0001)},
        {"1e-005", F("%g", 0.00001)},
        {"2.50000", F("%G", 2.5)},
        {"0.5", F("%g", 0.5)},
        {"0.500000", F("%#g", 0.5)},
        {"0", F("%g", 0.0)},
        {"1.23457e+008", F("%g", 123456789.0)},
        {"1E+003", F("%.0G", 1234.0)},
        {"0.001", F("%.0g", 0.00123)},
        {"1e+003", F("%.0g", 1234.0)},
        {"#INF", F("%f", inf)},
        {"-#INF", F("%f", -inf)},
        {"#NaN", F("%f", nan_value)},
        {"#INF", F("%e", inf)},
        {"#NaN", F("%g", nan_value)},
        {"0000#INF", F("%08f", inf)},
        {"+3.14", F("%+.2f", 3.14159)},
        {" 1.000000", F("% f", 1.0)},
        {"1.50    |", F("%-8.2f|", 1.5)},
        {"-0001.50", F("%08.2f", -1.5)},
        {"   -1.50", F("%8.2f", -1.5)},
        {"-1.500000e+000", F("%e", -1.5)},
        // Exact digits.
        {"16.000000000000000", F("%.15f", 16.0)},
        {"0.10000000000000001", F("%.17f", 0.1)},
        {"0.10000000000000001", F("%.20f", 0.1)},  // precision above 17 works as 17
        {"0.10000000000000001", F("%.17g", 0.1)},
        {"1.0000000000000001e-001", F("%.17e", 0.1)},
        {"2.67", F("%.2f", 2.675)},  // 2.675 is 2.67499999... in binary
        {"2.001", F("%.3f", 2.0005)},  // and 2.0005 is 2.000500000000000166...
        {"99999999999999991611392.000000", F("%f", 1e23)},
        {"9.9999999999999992e+022", F("%.17g", 1e23)},
        {"1234567.125000", F("%f", 1234567.125)},
        {"0.3", F("%.1f", 0.25)},  // an exact tie rounds away from zero
        {"0.000123", F("%f", 0.000123)},
        {"1.7976931348623157e+308", F("%.16e", 1.7976931348623157e308)},
    };
    check(cases, std::size(cases));

    // All 309 integer digits of the largest double are printed.
    std::string big = F("%.0f", 1.7976931348623157e308);
    EXPECT_EQ(big.size(), 309u);
    // These 20 digits reach past the 17 that identify a double, so the tail "081" shows that fixed
    // output continues with exact digits, not zeros.
    EXPECT_EQ(big.substr(0, 20), "17976931348623157081");
}

TEST(NyFormat, DigitConverters) {
    char buf[nystl::FLOAT_BUFFER_SIZE];
    // Neither converter returns -99 in these cases, so an output left unset by the first call
    // would be noticed.
    int d = -99, sign = -99;
    // The expected value reads as 0.DIGITS times ten to decpt. So 0.96 at one decimal is "10" with
    // point 1, meaning 1.0, and 999.95 carries into a new leading digit, "10000" with point 4. A
    // negative n rounds left of the point: 1234 with -2 keeps "12" with point 4, meaning 1200.
    struct Fixed {
        double v;
        int n;
        const char* digits;
        int decpt;
        int sign;
    } fixed[] = {
        {0.96, 1, "10", 1, 0},
        {9.6, 0, "10", 2, 0},
        {0.5, 0, "1", 1, 0},
        {0.4, 0, "", 0, 0},
        {0.0, 3, "", 0, 0},
        {-12.345, 2, "1235", 2, 1},  // 12.3450000000000006394...
        {0.05, 2, "05", 0, 0},
        {999.95, 1, "10000", 4, 0},  // 999.950000000000045...: a carry out of the first digit
        {inf, 2, "#INF", 0, 0},
        {-inf, 2, "#INF", 0, 1},
        {nan_value, 2, "#NaN", 0, 0},
        {1234.0, -2, "12", 4, 0},
    };
    for (const auto& c : fixed) {
        SCOPED_TRACE(c.v);
        nystl::float_fixed_digits(c.v, c.n, &d, &sign, buf);
        EXPECT_STREQ(buf, c.digits);
        EXPECT_EQ(d, c.decpt);
        EXPECT_EQ(sign, c.sign);
    }

    // Here n counts significant digits, not decimals. 9.9999 with 3 carries to "100" with point 2,
    // meaning 10.0. Zero fills all n places with zeros and has point 1, and 5e-324 is treated the
    // same way.
    struct Sig {
        double v;
        int n;
        const char* digits;
        int decpt;
    } sig[] = {
        {0.96, 1, "1", 1},
        {12.5, 7, "1250000", 2},
        {0.0, 4, "0000", 1},
        {9.9999, 3, "100", 2},
        {0.1, 30, "10000000000000001", 0},  // at most 17 digits
        {5e-324, 3, "000", 1},
        {inf, 3, "#INF", 0},
    };
    for (const auto& c : sig) {
        SCOPED_TRACE(c.v);
        nystl::float_sig_digits(c.v, c.n, &d, &sign, buf);
        EXPECT_STREQ(buf, c.digits);
        EXPECT_EQ(d, c.decpt);
    }

    // An unknown conversion letter must leave an empty string, not the previous contents of the
    // buffer.
    nystl::float_to_text(buf, 'q', 3, 1.0);
    EXPECT_STREQ(buf, "");
    nystl::float_to_text(buf, 'f', 2, -1.5);
    EXPECT_STREQ(buf, "-1.50");
    // A direct caller's large precision stays inside the buffer.
    nystl::float_to_text(buf, 'f', 1000, 0.0);
    EXPECT_EQ(std::string(buf), "0." + std::string(nystl::FLOAT_MAX_FRACTION, '0'));
    nystl::float_to_text(buf, 'f', 1000, -1.7976931348623157e308);
    // Longest case for fixed output: the sign, 309 integer digits, the point and the capped number
    // of decimals.
    EXPECT_EQ(std::strlen(buf), 1u + 309u + 1u + nystl::FLOAT_MAX_FRACTION);
    // In exponent form the limit is 17 significant digits, so a request for 1000 ends after the
    // final 1 without added zeros.
    nystl::float_to_text(buf, 'g', 1000, 1e-5);
    EXPECT_STREQ(buf, "1.0000000000000001e-005");
}

namespace {

// True when the digits from `p` on are a 5 followed only by zeros: the value
// lies exactly halfway, where our rule (away from zero) and the reference's
// (to even) may differ.
bool exact_tie(const char* p) {
    // The scan stops at the first non-digit, either the terminator or the exponent letter, so
    // "5000e" is a tie and "5001e" is not.
    if (*p != '5') return false;
    for (++p; *p >= '0' && *p <= '9'; ++p)
        if (*p != '0') return false;
    return true;
}

}  // namespace

// The digits must be the correctly rounded ones for every double. The C
// library's formatter serves as the reference here, printing with enough
// digits to be exact; exact ties are checked by the cases above instead.
TEST(NyFormat, DigitsAgreeWithCorrectRoundingOnRandomValues) {
    // The fixed seed makes each run test the same values, so a failure can be repeated.
    std::mt19937_64 rng(20261214);
    char ours[nystl::FLOAT_BUFFER_SIZE];
    char ref[1024];
    char exact[1200];
    int mismatches = 0;
    // The limit of five failures is shared with the second loop, so a broken converter does not
    // flood the log.
    for (int i = 0; i < 4000 && mismatches < 5; ++i) {
        uint64_t bits = rng();
        double x;
        // Random bit patterns reach exponents over the whole range of double; memcpy reinterprets
        // them without breaking the aliasing rules.
        std::memcpy(&x, &bits, sizeof x);
        // Magnitudes up to 1e-307 are excluded because the formatter shows them as zero, which the
        // C library does not.
        if (!std::isfinite(x) || std::fabs(x) <= 1e-307) continue;
        int b = 1 + static_cast<int>(rng() % 17);
        // No double has more than 767 significant digits, so 1100 decimals print it exactly, and
        // the result still fits in 1200 bytes.
        std::snprintf(exact, sizeof exact, "%.1100e", std::fabs(x));
        std::string all;
        for (const char* q = exact; *q != 'e'; ++q)
            if (*q != '.') all += *q;
        // With the point removed, index b is the first digit to be dropped: for b = 3, "1.2350"
        // becomes "12350" and the test starts at the 5.
        if (exact_tie(all.c_str() + b)) continue;
        int d = 0, sign = 0;
        nystl::float_sig_digits(x, b, &d, &sign, ours);
        // The C precision counts digits after the point, so b significant digits need b - 1.
        std::snprintf(ref, sizeof ref, "%.*e", b - 1, std::fabs(x));
        std::string digits;
        const char* p = ref;
        for (; *p != 'e'; ++p)
            if (*p != '.') digits += *p;
        int exp10 = std::atoi(p + 1);
        // The loop above left p on the e, so exp10 is the C exponent for d.ddd. The converter
        // places the point before the first digit, which makes its value one larger.
        if (digits != ours || d != exp10 + 1 || sign != (x < 0)) {
            ADD_FAILURE() << "sig digits of " << ref << ": " << ours << " point " << d;
            ++mismatches;
        }
    }
    for (int i = 0; i < 4000 && mismatches < 5; ++i) {
        // Shifting by 11 leaves 53 random bits, and dividing by 2^53 maps them to 0 up to but not
        // including 1, so mant starts at 1 and stays below 10. With k from -20 to 20 the values
        // suit fixed notation.
        double mant = 1.0 + static_cast<double>(rng() >> 11) / 9007199254740992.0 * 9.0;
        int k = static_cast<int>(rng() % 41) - 20;
        double x = mant * std::pow(10.0, k);
        int n = static_cast<int>(rng() % 18);
        std::snprintf(exact, sizeof exact, "%.400f", x);
        // Skips the point and the n digits that are kept, so the tie test starts at the first
        // dropped decimal.
        if (exact_tie(std::strchr(exact, '.') + 1 + n)) continue;
        nystl::float_to_text(ours, 'f', n, x);
        std::snprintf(ref, sizeof ref, "%.*f", n, x);
        if (std::strcmp(ours, ref) != 0) {
            ADD_FAILURE() << "fixed " << n << ": " << ours << " expected " << ref;
            ++mismatches;
        }
    }
}

TEST(NyFormat, FrontOperations) {
    nystring s("a long existing text");
    uint64_t count = s.count;
    // Formatting from the front reuses the larger buffer: count, the allocated size, stays put
    // while length shrinks to 1.
    EXPECT_EQ(s.format("%d", 5), 1u);
    EXPECT_EQ(s.count, count);  // nothing reallocated
    EXPECT_EQ(s.length, 1u);
    EXPECT_STREQ(s.c_str(), "5");

    s.append_format("+%s=%d", "2", 7);
    EXPECT_EQ(std::string(s.data, s.length), "5+2=7");

    nystring g;
    g.init_format("arg%d", 3);
    EXPECT_EQ(std::string(g.data, g.length), "arg3");
    g.init_format("$unnamed_object_%d", 12);
    EXPECT_EQ(std::string(g.data, g.length), "$unnamed_object_12");

    // Growth through put_at: 1, 3, 7, ..., 1023 elements for 1000 + NUL.
    nystring big;
    std::string thousand(1000, 'z');
    EXPECT_EQ(big.format("%s", thousand.c_str()), 1000u);
    // Each step doubles the size and adds one. 1001 elements are needed, 511 is too few, so growth
    // stops at 1023.
    EXPECT_EQ(big.count, 1023u);
    EXPECT_EQ(big.data[1000], '\0');

    // Arguments that point into the string itself are read before they are
    // overwritten.
    nystring self("inner");
    self.format("<%s>", self.c_str());
    EXPECT_EQ(std::string(self.data, self.length), "<inner>");
    self.init_format("[%s]", self.c_str());
    EXPECT_EQ(std::string(self.data, self.length), "[<inner>]");
    // Growing before the argument is read would otherwise free it first.
    nystring grow("0123456789");
    // The first appended character overwrites the NUL that ends the arguments, so a %s read after
    // that would run on into the new text. Each one must give the original ten digits.
    grow.append_format("%s|%s|%s", grow.c_str(), grow.c_str(), grow.c_str());
    EXPECT_EQ(std::string(grow.data, grow.length), "01234567890123456789|0123456789|0123456789");
    nystring fmt_inside("%d-%d");
    // The format string itself lies in the buffer being written, so its directives must survive
    // the output of "1".
    fmt_inside.format(fmt_inside.c_str(), 1, 2);
    EXPECT_EQ(std::string(fmt_inside.data, fmt_inside.length), "1-2");
}

TEST(NyFormat, WideInstance) {
    // The address conversions read wchar_t elements here, so these arrays must be wide; byte
    // arrays would be read with the wrong stride.
    const wchar_t hw[6] = {0, 27, 44, 255, 1, 2};
    const wchar_t ip[4] = {127, 0, 0, 1};
    const wchar_t* null_text = nullptr;
    EXPECT_EQ(W(L"%s|%5d|%c", L"wide", 42, L'\x5b57'), L"wide|   42|\x5b57");
    EXPECT_EQ(W(L"%s %.2s", null_text, null_text), L"<NULL> <N");
    EXPECT_EQ(W(L"%e %f %g", 12.5, inf, nan_value), L"1.250000e+001 #INF #NaN");
    EXPECT_EQ(W(L"%la %a", hw, ip), L"00:1b:2c:ff:01:02 127.0.0.1");
    EXPECT_EQ(W(L"%#x %y %", 255ULL), L"0xff %y %");

    nywstring w;
    w.init_format(L"n=%d", 9);
    EXPECT_TRUE(w.equals_cstr(L"n=9"));
}
