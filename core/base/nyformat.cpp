// The library's own printf-style engine over nystring and nywstring, and the
// floating-point digit converters. Nothing here calls the C library's
// formatter: integer digits, floating digits and addresses are made here.
#include "nyformat.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace nystl {

namespace {

// Both tables cover bases up to 36. format_integer_at indexes them with value % radix, and the a/A
// directives use the first 16 entries for hex pairs.
const char lower_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char upper_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Values of this magnitude or less print as zero (their digits are not shown).
const double tiny_limit = 1e-307;

// ---- exact decimal expansion of a double ----
//
// A positive finite double is m * 2^e with m < 2^53. For e >= 0 that is the
// integer m * 2^e; for e < 0 it is (m * 5^-e) / 10^-e. Both integers are built
// in base 10^9 limbs, so every digit of the value is exact.

struct exact_decimal {
    // The whole integer is written here before its trailing zeros are dropped, so the array must
    // hold the full length, not just `count` digits.
    char digits[800];  // no leading zeros, trailing zeros stripped
    int count;         // number of digits
    int point;         // value = 0.d1 d2 ... * 10^point

    // Digit of place value 10^e (0 outside the expansion).
    char digit_at(int e) const {
        // For 12.5 the digits are "125" and point is 2: e = 1 gives index 0 ('1'), e = -1 gives
        // index 2 ('5'), and e = -2 gives index 3, past the end, so '0'.
        int i = point - 1 - e;
        return (i >= 0 && i < count) ? digits[i] : '0';
    }
};

// Splits the double into m and e2, builds the scaled integer in limbs, then writes its digits and
// derives the point. 0.0625 is 1 * 2^-4, so the integer is 5^4 = 625, and with four places to
// shift the result is digits "625", point -1. The argument must be finite and not negative; the
// sign bit is ignored.
void expand(double a, exact_decimal& out) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((1ull << 52) - 1);
    int e2;
    if (biased == 0) {
        // Zero and subnormals have no implicit leading bit and share one fixed exponent.
        e2 = -1074;
    } else {
        m |= 1ull << 52;
        e2 = biased - 1075;
    }
    // Only zero gets here, because a normal number has bit 52 set. Without this exit the next loop
    // would not end, as zero stays even.
    if (m == 0) {
        out.count = 0;
        out.point = 0;
        return;
    }
    // Moving factors of two from m into e2 keeps the value and shortens the multiplications below.
    // 0.5 goes from 2^52 * 2^-53 to 1 * 2^-1, needing a single factor of 5.
    while ((m & 1) == 0) {
        m >>= 1;
        ++e2;
    }

    const uint32_t base = 1000000000u;
    uint32_t limbs[100];  // little-endian; 5^1074 * 2^53 has 767 digits
    int nl = 0;
    while (m) {
        limbs[nl++] = static_cast<uint32_t>(m % base);
        m /= base;
    }
    // Multiplies the whole limb number by f. The product of a limb and a 32-bit factor plus the
    // carry fits in 64 bits.
    auto mul = [&](uint32_t f) {
        uint64_t carry = 0;
        for (int i = 0; i < nl; ++i) {
            uint64_t v = static_cast<uint64_t>(limbs[i]) * f + carry;
            limbs[i] = static_cast<uint32_t>(v % base);
            carry = v / base;
        }
        // The final carry can need two limbs: both large factors used below, 2^30 and 5^13, exceed
        // 10^9, so the carry may too.
        while (carry) {
            limbs[nl++] = static_cast<uint32_t>(carry % base);
            carry /= base;
        }
    };
    int shift10 = 0;
    if (e2 >= 0) {
        int k = e2;
        while (k >= 30) {
            mul(1u << 30);
            k -= 30;
        }
        if (k) mul(1u << k);
    } else {
        int k = -e2;
        shift10 = k;
        // 5^13 is the largest power of five that fits in 32 bits; the remaining power, 5^12 at
        // most, is built in f.
        while (k >= 13) {
            mul(1220703125u);  // 5^13
            k -= 13;
        }
        uint32_t f = 1;
        while (k--) f *= 5;
        if (f > 1) mul(f);
    }

    // The top limb is written without leading zeros. Each lower limb must fill exactly nine
    // places, or the zeros inside the number would be lost.
    int n = 0;
    char tmp[16];
    int len = 0;
    uint32_t top = limbs[nl - 1];
    while (top) {
        tmp[len++] = static_cast<char>('0' + top % 10);
        top /= 10;
    }
    while (len) out.digits[n++] = tmp[--len];
    for (int i = nl - 2; i >= 0; --i) {
        uint32_t v = limbs[i];
        for (int j = 8; j >= 0; --j) {
            out.digits[n + j] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n += 9;
    }
    // The point is taken from the full length, before trailing zeros go. For 1000 n is 4, so point
    // is 4, and then only the digit "1" is kept.
    out.point = n - shift10;
    while (n > 0 && out.digits[n - 1] == '0') --n;
    out.count = n;
}

// Adds one to the last digit of the text s[0..n); returns true on a carry out
// of the first digit (the text is then all zeros).
bool round_up(char* s, int n) {
    // "199" becomes "200" and returns false; "999" becomes "000" and returns true, leaving the
    // caller to put the 1 in front. An empty text (n = 0) also returns true, which
    // float_fixed_digits relies on.
    int i = n - 1;
    while (i >= 0 && s[i] == '9') s[i--] = '0';
    if (i < 0) return true;
    s[i] = static_cast<char>(s[i] + 1);
    return false;
}

// Real digit strings hold only '0' to '9' or are empty, so a leading '#' can only come from
// special_digits.
bool is_special(const char* s) { return s[0] == '#'; }

}  // namespace

namespace {

// NaN and the infinities have no digits: their texts stand in for them.
// Only the fixed-point conversion reports the sign of an infinity.
bool special_digits(double value, bool signed_infinity, int* decpt, int* sign, char* buf) {
    if (!std::isnan(value) && !std::isinf(value)) return false;
    std::strcpy(buf, std::isnan(value) ? "#NaN" : "#INF");
    *decpt = 0;
    *sign = (signed_infinity && std::isinf(value) && value < 0) ? 1 : 0;
    return true;
}

}  // namespace

// Gives n significant digits without a point; the value reads as 0.d1d2... * 10^decpt. Digits past
// the exact expansion are zeros, and n is capped at FLOAT_MAX_PRECISION, so the text can be
// shorter than asked.
char* float_sig_digits(double value, int n, int* decpt, int* sign, char* buf) {
    if (special_digits(value, false, decpt, sign, buf)) return buf;
    *sign = value < 0 ? 1 : 0;
    int b = n < FLOAT_MAX_PRECISION ? n : FLOAT_MAX_PRECISION;
    if (b <= 0) {
        buf[0] = 0;
        *decpt = 0;
        return buf;
    }
    double a = std::fabs(value);
    // Zero gets decpt 1, as 1.0 does, so the exponent form shows it with exponent 0.
    if (a <= tiny_limit) {
        std::memset(buf, '0', b);
        buf[b] = 0;
        *decpt = 1;
        return buf;
    }
    exact_decimal d;
    expand(a, d);
    for (int i = 0; i < b; ++i) buf[i] = i < d.count ? d.digits[i] : '0';
    buf[b] = 0;
    *decpt = d.point;
    // The expansion is exact, so the first dropped digit alone decides, and ties round away from
    // zero. 9.99 to two digits gives "99", rounds to "00" with a carry, and becomes "10" with
    // decpt raised from 1 to 2.
    if (b < d.count && d.digits[b] >= '5') {
        if (round_up(buf, b)) {
            buf[0] = '1';
            *decpt += 1;
        }
    }
    return buf;
}

// Gives the digits down to place 10^-n, with the point after the first decpt of them. For values
// below 1 decpt is 0 and the zeros after the point are part of the text: 0.0625 with n = 3 gives
// "063".
char* float_fixed_digits(double value, int n, int* decpt, int* sign, char* buf) {
    if (special_digits(value, true, decpt, sign, buf)) return buf;
    double a = std::fabs(value);
    exact_decimal d;
    // For tiny values d stays unfilled, so each later use of it must first be guarded by the same
    // limit test.
    if (a > tiny_limit) expand(a, d);
    // A negative n rounds to the left of the point: 1234.5 with n = -2 has 4 integer digits, so 2
    // significant digits are asked for, giving "12" with decpt 4.
    if (n < 0) {
        int int_digits = a > tiny_limit && d.point > 0 ? d.point : 0;
        int m = int_digits + n;
        if (m <= 0) {
            buf[0] = 0;
            *decpt = 0;
            *sign = value < 0 ? 1 : 0;
            return buf;
        }
        return float_sig_digits(value, m, decpt, sign, buf);
    }
    // Empty digits mean zero here; float_to_text writes the "0" and the fraction zeros itself.
    if (a <= tiny_limit) {
        buf[0] = 0;
        *decpt = 0;
        *sign = 0;
        return buf;
    }
    int nf = n < FLOAT_MAX_FRACTION ? n : FLOAT_MAX_FRACTION;
    int k = d.point > 0 ? d.point : 0;
    // The digits go to buf + 1, leaving room for a leading carry digit.
    char* s = buf + 1;
    int len = 0;
    // Goes from the highest integer place down to the last fraction place. For values below 1 it
    // starts at the first fraction place.
    for (int e = k - 1; e >= -nf; --e) s[len++] = d.digit_at(e);
    *decpt = k;
    *sign = value < 0 ? 1 : 0;
    // 9.99 with n = 1 collects "99" at buf + 1, which rounds to "00" with a carry. Setting buf[0]
    // gives "100" with decpt 2, that is 10.0. With no digits collected, 0.6 with n = 0 carries
    // straight to "1".
    if (d.digit_at(-nf - 1) >= '5' && round_up(s, len)) {
        buf[0] = '1';
        *decpt = k + 1;
        buf[len + 1] = 0;
        return buf;
    }
    // Without a carry the spare place in front is closed; the ranges overlap, hence memmove.
    std::memmove(buf, s, len);
    buf[len] = 0;
    return buf;
}

// Turns the digits into text for the letters e, E, f, g and G; another letter gives an empty text.
// The 'g' forms first choose between exponent and fixed layout, then share the code of the other
// letters. No width, padding or removal of zeros happens here; format_float_at does that.
void float_to_text(char* out, char letter, int precision, double value) {
    bool upper = letter == 'E' || letter == 'G';
    char l = letter == 'E' ? 'e' : letter == 'G' ? 'g' : letter;
    char* o = out;
    if (l != 'e' && l != 'f' && l != 'g') {
        *o = 0;
        return;
    }
    int P = precision < 0 ? 0 : precision;
    if (P > FLOAT_MAX_FRACTION) P = FLOAT_MAX_FRACTION;
    char digits[FLOAT_BUFFER_SIZE];
    int D = 0, sign = 0;
    bool e_form = l == 'e';
    int q = P;
    if (l == 'g') {
        // The choice uses the exponent after rounding to P digits, which is D - 1. With P = 6,
        // 1234567 has D = 7 and takes the exponent form with q = 5, while 1234.5 has D = 4 and
        // takes the fixed form with q = 2, so both show 6 digits.
        float_sig_digits(value, P, &D, &sign, digits);
        if (D - 1 < -4 || D - 1 >= P) {
            e_form = true;
            q = P - 1;
        } else {
            q = P - D;
        }
    }
    if (q < 0) q = 0;
    if (q > FLOAT_MAX_FRACTION) q = FLOAT_MAX_FRACTION;
    if (e_form) {
        float_sig_digits(value, q + 1, &D, &sign, digits);
        if (is_special(digits)) {
            std::strcpy(o, digits);
            return;
        }
        if (sign) *o++ = '-';
        *o++ = digits[0];
        int avail = static_cast<int>(std::strlen(digits)) - 1;
        // float_sig_digits may return fewer digits than asked, so the copy is limited to what is
        // there.
        int shown = q < avail ? q : avail;
        if (shown > 0) {
            *o++ = '.';
            std::memcpy(o, digits + 1, shown);
            o += shown;
        }
        *o++ = upper ? 'E' : 'e';
        // The digits read as 0.d1d2..., while the text shows d1.d2..., so the exponent is one less
        // than D. It is written with a sign and three digits: 1.5 gives "1.5e+000" at precision 1.
        int X = D - 1;
        *o++ = X < 0 ? '-' : '+';
        if (X < 0) X = -X;
        *o++ = static_cast<char>('0' + X / 100 % 10);
        *o++ = static_cast<char>('0' + X / 10 % 10);
        *o++ = static_cast<char>('0' + X % 10);
        *o = 0;
        return;
    }
    float_fixed_digits(value, q, &D, &sign, digits);
    if (sign) *o++ = '-';
    int nd = static_cast<int>(std::strlen(digits));
    // No digits means the value is within the tiny limit, or that it rounded down to nothing at q
    // = 0, as 0.3 does.
    if (nd == 0) {
        *o++ = '0';
        if (q > 0) {
            *o++ = '.';
            for (int i = 0; i < q; ++i) *o++ = '0';
        }
    } else if (is_special(digits)) {
        std::memcpy(o, digits, nd);
        o += nd;
    } else if (D <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -D; ++i) *o++ = '0';
        std::memcpy(o, digits, nd);
        o += nd;
    } else {
        for (int i = 0; i < nd; ++i) {
            if (i == D) *o++ = '.';
            *o++ = digits[i];
        }
    }
    *o = 0;
}

// ---- the engine ----

namespace {

template <typename T>
struct fixed_text;
template <>
struct fixed_text<char> {
    static constexpr const char* null_text = "<NULL>";
};
template <>
struct fixed_text<wchar_t> {
    static constexpr const wchar_t* null_text = L"<NULL>";
};

// Only the upper end is clamped; the callers pass values that are not negative.
int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

// Writes one integer from `position` on, counted from `offset`, and returns the position after it.
// The order is spaces, sign, base prefix, zero fill, precision zeros, digits, trailing spaces. For
// -42 with width 6 and zero padding, the sign leaves 5, the two digits leave 3, and the text is
// "-00042".
template <typename T>
uint64_t basic_nystring<T>::format_integer_at(uint64_t offset, uint64_t position, uint64_t value, int radix,
                                              int width, int precision, uint32_t flags) {
    // A radix of 1 would keep the digit loop running forever, 0 would divide by zero, and above 36
    // the digit tables end.
    if (radix < 2 || radix > 36) radix = 10;
    const char* table = (flags & FMT_UPPER_CASE) ? upper_digits : lower_digits;
    if (flags & FMT_LEFT_ALIGN) flags &= ~FMT_PAD_ZERO;
    T pad = (flags & FMT_PAD_ZERO) ? T('0') : T(' ');
    int64_t w = width;
    int64_t p = precision;
    T sign = 0;
    if (flags & FMT_SIGNED) {
        if (static_cast<int64_t>(value) < 0) {
            sign = T('-');
            // Unsigned negation also works for the smallest 64-bit value, whose magnitude 2^63
            // does not fit in a signed integer.
            value = 0 - value;
        } else if (flags & FMT_SHOW_PLUS) {
            sign = T('+');
        } else if (flags & FMT_SHOW_SPACE) {
            sign = T(' ');
        }
        if (sign) --w;
    }
    // The prefix counts against the width: "0x" takes two places and the octal "0" takes one.
    if (flags & FMT_ALTERNATE) {
        if (radix == 16) w -= 2;
        else if (radix == 8) w -= 1;
    }
    // Base 2 needs the most room, 64 digits. They are collected lowest first and written in
    // reverse below.
    char digits[72];
    int nd = 0;
    if (value == 0) {
        digits[nd++] = '0';
    } else {
        while (value) {
            digits[nd++] = table[value % static_cast<uint64_t>(radix)];
            value /= static_cast<uint64_t>(radix);
        }
    }
    // p becomes the number of digits shown, so an absent precision (-1) means just the digits.
    // With width 5 and precision 3, the value 7 leaves w = 2 and prints as two spaces and "007".
    if (p < nd) p = nd;
    w -= p;
    uint64_t pos = position;
    // The three padding loops share w. The flags decide which one runs, and it uses up w, so the
    // width is filled only once.
    if (!(flags & (FMT_PAD_ZERO | FMT_LEFT_ALIGN))) {
        for (; w > 0; --w) put_at(offset, pos++, T(' '));
    }
    if (sign) put_at(offset, pos++, sign);
    if (flags & FMT_ALTERNATE) {
        if (radix == 8) {
            put_at(offset, pos++, T('0'));
        } else if (radix == 16) {
            put_at(offset, pos++, T('0'));
            put_at(offset, pos++, T('x'));
        }
    }
    if (!(flags & FMT_LEFT_ALIGN)) {
        for (; w > 0; --w) put_at(offset, pos++, pad);
    }
    for (int64_t i = nd; i < p; ++i) put_at(offset, pos++, T('0'));
    while (nd > 0) put_at(offset, pos++, T(digits[--nd]));
    for (; w > 0; --w) put_at(offset, pos++, T(' '));
    return pos;
}

// Builds the number in a local text through float_to_text, adjusts it for the flags, then pads and
// writes it like format_integer_at. Returns the position after the last element written.
template <typename T>
uint64_t basic_nystring<T>::format_float_at(uint64_t offset, uint64_t position, int width, int precision, T letter,
                                            double value, uint32_t flags) {
    T pad;
    if (flags & FMT_LEFT_ALIGN) {
        flags &= ~FMT_PAD_ZERO;
        pad = T(' ');
    } else {
        pad = (flags & FMT_PAD_ZERO) ? T('0') : T(' ');
    }
    int64_t w = width;
    T sign = 0;
    if (flags & FMT_SIGNED) {
        if (value < 0) {
            sign = T('-');
            // The sign is taken off first so that zero padding can go between it and the digits,
            // and so negative infinity prints as "-#INF".
            value = -value;
        } else if (flags & FMT_SHOW_PLUS) {
            sign = T('+');
        } else if (flags & FMT_SHOW_SPACE) {
            sign = T(' ');
        }
        if (sign) --w;
    }
    char L = (letter == T('e') || letter == T('E') || letter == T('f') || letter == T('g') || letter == T('G'))
                 ? static_cast<char>(letter)
                 : 0;
    int P;
    // An absent precision means 6, and the 'g' forms show at least one significant digit.
    if (precision < 0) P = 6;
    else if (precision == 0 && (L == 'g' || L == 'G')) P = 1;
    else P = precision < FLOAT_MAX_PRECISION ? precision : FLOAT_MAX_PRECISION;

    // The extra room takes the point that the alternate form may insert.
    char text[FLOAT_BUFFER_SIZE + 2];
    float_to_text(text, L, P, value);
    int len = static_cast<int>(std::strlen(text));

    // The alternate form keeps a point even without a fraction: "3" becomes "3." and "3e+000"
    // becomes "3.e+000". The memmove includes the terminator.
    if ((flags & FMT_ALTERNATE) && precision == 0 && (L == 'e' || L == 'E' || L == 'f')) {
        if (!std::strchr(text, '.')) {
            char* ex = std::strpbrk(text, "eE");
            if (ex) {
                std::memmove(ex + 1, ex, std::strlen(ex) + 1);
                *ex = '.';
            } else {
                text[len] = '.';
                text[len + 1] = 0;
            }
            ++len;
        }
    }
    if (!(flags & FMT_ALTERNATE) && L == 'g') {
        char* dot = std::strchr(text, '.');
        if (dot) {
            char* ex = std::strchr(dot, 'e');
            char* frac_end = ex ? ex : text + len;
            // Trailing fraction zeros go, and the point too when nothing is left after it:
            // "1.50000e+010" becomes "1.5e+010" and "2.00000" becomes "2". The exponent is moved
            // down behind the kept part.
            char* keep = frac_end;
            while (keep > dot + 1 && keep[-1] == '0') --keep;
            if (keep == dot + 1) keep = dot;
            std::memmove(keep, frac_end, std::strlen(frac_end) + 1);
            len = static_cast<int>(std::strlen(text));
        }
    }

    w -= len;
    uint64_t pos = position;
    if (!(flags & (FMT_PAD_ZERO | FMT_LEFT_ALIGN))) {
        for (; w > 0; --w) put_at(offset, pos++, T(' '));
    }
    if (sign) put_at(offset, pos++, sign);
    if (!(flags & FMT_LEFT_ALIGN)) {
        for (; w > 0; --w) put_at(offset, pos++, pad);
    }
    for (int i = 0; i < len; ++i) put_at(offset, pos++, T(static_cast<unsigned char>(text[i])));
    for (; w > 0; --w) put_at(offset, pos++, T(' '));
    return pos;
}

namespace {

// One directive after its "%": flags, width, precision and length letters.
template <typename T>
struct directive {
    uint32_t flags = 0;
    // -1 means absent for width and precision, which differs from 0: "%.0s" prints no text, "%s"
    // prints all of it.
    int width = -1;
    int precision = -1;
    char len = 0;             // 'h', 'l' or 0 ("L" alone counts as none)
    bool long_long = false;   // "ll", "LL", "lL" or "Ll"
    bool h_then_l = false;    // "h" followed by "l"/"L": no length, shown as text
    T conv = 0;               // the conversion letter (0 at the format's end)
    // Selects a 64-bit argument for d and i, and the six-byte form for a and A.
    bool wide_arg() const { return long_long || len == 'l'; }
};

// Parses the directive starting after "%"; takes the "*" arguments. Returns
// the position of the conversion letter, or after the two letters of "hl".
template <typename T>
const T* parse_directive(const T* f, va_list* ap, directive<T>& d) {
    for (bool more = true; more;) {
        switch (static_cast<uint32_t>(*f)) {
            case ' ': d.flags |= FMT_SHOW_SPACE; ++f; break;
            case '#': d.flags |= FMT_ALTERNATE; ++f; break;
            case '+': d.flags |= FMT_SHOW_PLUS; ++f; break;
            case '-': d.flags |= FMT_LEFT_ALIGN; ++f; break;
            case '0': d.flags |= FMT_PAD_ZERO; ++f; break;
            default: more = false; break;
        }
    }
    auto number = [&f]() {
        int64_t v = 0;
        while (*f >= T('0') && *f <= T('9')) {
            // Growth stops once v reaches INT_MAX, so a long digit run cannot overflow, yet its
            // digits are still consumed.
            if (v < INT_MAX) v = v * 10 + (*f - T('0'));
            ++f;
        }
        return clamp_int(v);
    };
    if (*f == T('*')) {
        int v = va_arg(*ap, int);
        ++f;
        if (v < 0) {
            d.flags |= FMT_LEFT_ALIGN;
            // A negative "*" width means left alignment with its magnitude. Negating in 64 bits
            // keeps INT_MIN valid; it is then clamped to INT_MAX.
            d.width = clamp_int(-static_cast<int64_t>(v));
        } else {
            d.width = v;
        }
    } else if (*f >= T('0') && *f <= T('9')) {
        d.width = number();
    }
    if (*f == T('.')) {
        ++f;
        if (*f == T('*')) {
            int v = va_arg(*ap, int);
            ++f;
            d.precision = v < 0 ? 0 : v;
        } else {
            d.precision = number();
        }
    }
    if (*f == T('h')) {
        if (f[1] == T('l') || f[1] == T('L')) {
            // For example "%hld" prints as "%ld": the engine writes "%" and this letter, takes no
            // value, and the "d" follows as plain text.
            d.h_then_l = true;
            d.conv = f[1];
            return f + 2;
        }
        d.len = 'h';
        ++f;
    } else if (*f == T('l') || *f == T('L')) {
        d.len = static_cast<char>(*f);
        ++f;
        if (*f == T('l') || *f == T('L')) {
            d.long_long = true;
            ++f;
        }
    }
    if (d.len == 'L' && !d.long_long) d.len = 0;
    // f stays on the letter. At the format's end that is the terminator, so the caller must not
    // step past it.
    d.conv = *f;
    return f;
}

// True when a text or address argument points into [lo, hi): such a string
// must not be written while its arguments are read. Walks the arguments
// exactly as the engine takes them.
template <typename T>
bool argument_inside(const T* fmt, va_list args, uintptr_t lo, uintptr_t hi) {
    // Works on a copy, so the caller can still read the arguments from the first one.
    va_list ap;
    va_copy(ap, args);
    bool found = false;
    for (const T* f = fmt; *f != T(0) && !found;) {
        if (*f++ != T('%')) continue;
        directive<T> d;
        f = parse_directive(f, &ap, d);
        if (d.h_then_l) continue;
        // The argument types here must match those in vformat_at case by case. If one differs,
        // later pointers are read from the wrong place and an overlap can be missed.
        switch (static_cast<uint32_t>(d.conv)) {
            case 'd':
            case 'i':
                if (d.wide_arg()) (void)va_arg(ap, long long);
                else (void)va_arg(ap, int);
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                if (d.len == 'h' && !d.long_long) (void)va_arg(ap, unsigned int);
                else (void)va_arg(ap, unsigned long long);
                break;
            case 'p': (void)va_arg(ap, unsigned long long); break;
            case 'c': (void)va_arg(ap, int); break;
            case 'n': (void)va_arg(ap, int64_t*); break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': (void)va_arg(ap, double); break;
            case 's':
            case 'a':
            case 'A': {
                auto p = reinterpret_cast<uintptr_t>(va_arg(ap, const T*));
                // Only the start address is compared, which is enough for a pointer to any element
                // of the buffer.
                found = p >= lo && p < hi;
                break;
            }
            case 0: continue;  // "%" at the end
            default: break;
        }
        ++f;
    }
    va_end(ap);
    return found;
}

}  // namespace

// Writes the formatted text from `offset` on and returns its length without the terminator. It
// leaves `length` alone; the callers set it from the result.
template <typename T>
uint64_t basic_nystring<T>::vformat_at(uint64_t offset, const T* fmt, va_list args) {
    if (data) {
        // An owned buffer is checked over its whole capacity, since the output may be written
        // beyond the elements now in use.
        uint64_t elements = is_borrowed() ? count : (capacity > count ? capacity : count);
        auto lo = reinterpret_cast<uintptr_t>(data);
        auto hi = lo + elements * sizeof(T);
        auto f = reinterpret_cast<uintptr_t>(fmt);
        if ((f >= lo && f < hi) || argument_inside(fmt, args, lo, hi)) {
            // The format or an argument lies in this string's buffer: format
            // into a copy and take its buffer, so nothing is read after it
            // was overwritten or freed.
            basic_nystring copy(*this);
            // The format and arguments still point into the old buffer, not the copy's, so this
            // call takes the normal path. The old buffer may be freed only after it returns.
            uint64_t n = copy.vformat_at(offset, fmt, args);
            if (!is_borrowed()) deallocate(data);
            data = copy.data;
            count = copy.count;
            capacity = copy.capacity;
            // Emptied so that the copy's destructor does not free the buffer just taken over.
            copy.data = nullptr;
            copy.count = 0;
            copy.capacity = 0;
            return n;
        }
    }

    va_list ap;
    va_copy(ap, args);
    uint64_t n = 0;
    auto put = [&](T c) { put_at(offset, n++, c); };
    // Texts, characters and addresses: padded with spaces only.
    auto put_padded = [&](const T* text, uint64_t len, int width, uint32_t flags) {
        // Signed arithmetic matters: an absent width (-1) or a text longer than the width gives a
        // negative pad and so no spaces.
        int64_t pad = static_cast<int64_t>(width) - static_cast<int64_t>(len);
        if (!(flags & FMT_LEFT_ALIGN))
            for (; pad > 0; --pad) put(T(' '));
        for (uint64_t i = 0; i < len; ++i) put(text[i]);
        for (; pad > 0; --pad) put(T(' '));
    };

    const T* f = fmt;
    while (*f != T(0)) {
        if (*f != T('%')) {
            put(*f++);
            continue;
        }
        directive<T> d;
        f = parse_directive(f + 1, &ap, d);
        if (d.h_then_l) {
            put(T('%'));
            put(d.conv);
            continue;
        }
        const T conv = d.conv;
        const int width = d.width;
        const int precision = d.precision;
        uint32_t flags = d.flags;
        switch (static_cast<uint32_t>(conv)) {
            case 'd':
            case 'i': {
                // An int is widened with its sign, so -1 stays -1 when format_integer_at reads the
                // 64 bits as signed.
                int64_t v = d.wide_arg() ? static_cast<int64_t>(va_arg(ap, long long))
                                         : static_cast<int64_t>(va_arg(ap, int));
                n = format_integer_at(offset, n, static_cast<uint64_t>(v), 10, width, precision, flags | FMT_SIGNED);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                // Only "h" makes this a 32-bit argument; otherwise 64 bits are taken, even without
                // "l".
                uint64_t v = (d.len == 'h' && !d.long_long) ? static_cast<uint64_t>(va_arg(ap, unsigned int))
                                                            : static_cast<uint64_t>(va_arg(ap, unsigned long long));
                int radix = conv == T('u') ? 10 : conv == T('o') ? 8 : 16;
                if (conv == T('X')) flags |= FMT_UPPER_CASE;
                n = format_integer_at(offset, n, v, radix, width, precision, flags);
                break;
            }
            case 'p': {
                uint64_t v = static_cast<uint64_t>(va_arg(ap, unsigned long long));
                // Without a width an address is zero-filled to 16 places: 1a2b prints as
                // 0000000000001a2b.
                if (width < 0) {
                    n = format_integer_at(offset, n, v, 16, 16, precision, flags | FMT_PAD_ZERO);
                } else {
                    n = format_integer_at(offset, n, v, 16, width, precision, flags);
                }
                break;
            }
            case 'c': {
                T c = static_cast<T>(va_arg(ap, int));
                put_padded(&c, 1, width, flags);
                break;
            }
            case 's': {
                const T* s = va_arg(ap, const T*);
                if (s == nullptr) s = fixed_text<T>::null_text;
                uint64_t l = 0;
                // A precision caps the length: "abcdef" with precision 3 gives l = 3, and
                // precision 0 gives an empty text that is still padded.
                if (s[0] != T(0) && precision != 0) {
                    l = 1;
                    while (s[l] != T(0) && (precision < 0 || l < static_cast<uint64_t>(precision))) ++l;
                }
                put_padded(s, l, width, flags);
                break;
            }
            case 'n': {
                int64_t* target = va_arg(ap, int64_t*);
                // Stores the count written by this call so far; in append_format the text already
                // in the string is not included.
                if (target) *target = static_cast<int64_t>(n);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': {
                double v = va_arg(ap, double);
                n = format_float_at(offset, n, width, precision, conv, v, flags | FMT_SIGNED);
                break;
            }
            case 'a':
            case 'A': {
                const T* e = va_arg(ap, const T*);
                if (e == nullptr) {
                    put_padded(fixed_text<T>::null_text, 6, width, flags);
                    break;
                }
                // The longest results are 17 elements (six hex pairs and five colons) and 15 (four
                // three-digit numbers and three dots).
                T text[24];
                uint64_t l = 0;
                if (d.wide_arg()) {
                    const char* table = conv == T('A') ? upper_digits : lower_digits;
                    for (int i = 0; i < 6; ++i) {
                        uint32_t b = static_cast<uint32_t>(e[i]) & 0xff;
                        if (i) text[l++] = T(':');
                        text[l++] = T(table[b >> 4]);
                        text[l++] = T(table[b & 15]);
                    }
                } else {
                    for (int i = 0; i < 4; ++i) {
                        // The mask drops a sign extension, so a char holding byte 205 prints as
                        // "205" and not as a huge number.
                        uint32_t b = static_cast<uint32_t>(e[i]) & 0xff;
                        if (i) text[l++] = T('.');
                        if (b >= 100) text[l++] = T('0' + b / 100);
                        if (b >= 10) text[l++] = T('0' + b / 10 % 10);
                        text[l++] = T('0' + b % 10);
                    }
                }
                put_padded(text, l, width, flags);
                break;
            }
            case '%':
                put(T('%'));
                break;
            case 0:
                // A "%" at the end of the format.
                put(T('%'));
                // Skips the step below: f is on the terminator, and moving on would read past the
                // format.
                continue;
            // An unknown letter is printed with its "%" and takes no argument, so the following
            // directives keep their own.
            default:
                put(T('%'));
                put(conv);
                break;
        }
        ++f;
    }
    va_end(ap);
    // The terminator goes after the text and is not counted in n.
    put_at(offset, n, T(0));
    return n;
}

template <typename T>
uint64_t basic_nystring<T>::format(const T* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    length = vformat_at(0, fmt, args);
    va_end(args);
    return length;
}

template <typename T>
uint64_t basic_nystring<T>::append_format(const T* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The new text starts at the old `length`. vformat_at returns only the added count, while this
    // method returns the new total.
    length += vformat_at(length, fmt, args);
    va_end(args);
    return length;
}

template <typename T>
basic_nystring<T>& basic_nystring<T>::init_format(const T* fmt, ...) {
    // The old buffer is freed only after formatting: the format or an
    // argument may still point into it.
    T* old = (data && !is_borrowed()) ? data : nullptr;
    // Detaching the old buffer gives vformat_at a fresh one-element string, so text in the old
    // buffer does not count as overlapping and can be read directly.
    data = nullptr;
    length = 0;
    capacity = 1;
    data = allocate(1);
    data[0] = T(0);
    count = 1;
    va_list args;
    va_start(args, fmt);
    length = vformat_at(0, fmt, args);
    va_end(args);
    if (old) deallocate(old);
    return *this;
}

// The member templates are defined in this source file, so other sources can link only against the
// element types instantiated here.
template class basic_nystring<char>;
template class basic_nystring<wchar_t>;

}  // namespace nystl
