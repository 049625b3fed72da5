// String.format and String.formatDate.  format's conversions come from
// program text and are handed to the library's printf engine one at a time,
// each with one value; the engine also knows conversions that write through
// or read through their argument (%n, %a, %A) and widths taken from the
// argument list ('*').  A conversion reaches the engine only after the directive
// the engine will see in it has been read here exactly as the engine reads
// it, and only when that directive takes the one value supplied, of the
// class supplied, with a field no wider than kFormatFieldLimit.  Every other
// conversion raises "not support Data format", so no program value is ever used
// as an address and nothing is read that was not passed.
#include <time.h>

#include <cstring>
#include <new>
#include <string>

#include "array.h"
#include "nativeargs.h"
#include "nystring.h"
#include "nytimefmt.h"
#include "stringnatives.h"
#include "stringtext.h"

namespace quarnvm {

namespace {

// The bytes that end a conversion: the conversion letters of format, and '%'.
bool endsSpec(char c) { return c != 0 && std::strchr("EGefgCcSsXxd%", c) != nullptr; }

// The directive the engine finds after the '%' of a conversion, read with the
// engine's own grammar: flags, a width (digits or '*'), a precision ('.'
// then digits or '*'), the length letters h, l, L, ll, and the conversion.
struct EngineDirective {
    bool star = false;         // a '*' width or precision
    int64_t width = 0;         // digits as written (saturating)
    int64_t precision = 0;
    bool wide = false;         // 64-bit d and i
    bool halfWord = false;     // 32-bit u, o, x and X
    bool shownAsText = false;  // "hl": the engine prints it and takes no value
    char conversion = 0;
};

EngineDirective readDirective(const char* f) {
    EngineDirective d;
    while (*f == ' ' || *f == '#' || *f == '+' || *f == '-' || *f == '0') ++f;
    auto number = [&f]() {
        int64_t v = 0;
        for (; *f >= '0' && *f <= '9'; ++f)
            if (v <= kFormatFieldLimit) v = v * 10 + (*f - '0');
        return v;
    };
    if (*f == '*') {
        d.star = true;
        ++f;
    } else {
        d.width = number();
    }
    if (*f == '.') {
        ++f;
        if (*f == '*') {
            d.star = true;
            ++f;
        } else {
            d.precision = number();
        }
    }
    char len = 0;
    bool longLong = false;
    if (*f == 'h') {
        if (f[1] == 'l' || f[1] == 'L') {
            d.shownAsText = true;
            d.conversion = f[1];
            return d;
        }
        len = 'h';
        ++f;
    } else if (*f == 'l' || *f == 'L') {
        len = *f++;
        if (*f == 'l' || *f == 'L') {
            longLong = true;
            ++f;
        }
    }
    d.wide = longLong || len == 'l';
    d.halfWord = len == 'h' && !longLong;
    d.conversion = *f;
    return d;
}

enum class ValueClass { None, Integer, Real };

// What the engine takes for a conversion letter.
ValueClass takes(const EngineDirective& d) {
    if (d.shownAsText) return ValueClass::None;
    switch (d.conversion) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': case 'c':
            return ValueClass::Integer;
        case 'e': case 'E': case 'f': case 'g': case 'G':
            return ValueClass::Real;
        default:
            return ValueClass::None;
    }
}

// Whether the engine may be given this conversion with one value of the class.
bool safeForEngine(const EngineDirective& d, ValueClass supplied) {
    if (d.star || d.width > kFormatFieldLimit || d.precision > kFormatFieldLimit) return false;
    if (d.conversion == 'n' || d.conversion == 'a' || d.conversion == 'A' || d.conversion == 's') return false;
    ValueClass wanted = takes(d);
    return wanted == ValueClass::None || wanted == supplied;
}

// The engine's text for an integer value, passed in the exact type the
// directive reads.
void formatInteger(nystl::nystring& out, const std::string& spec, const EngineDirective& d, uint64_t value) {
    switch (d.conversion) {
        case 'd':
        case 'i':
            if (d.wide) out.format(spec.c_str(), static_cast<long long>(value));
            else out.format(spec.c_str(), static_cast<int>(uint32_t(value)));
            break;
        case 'u': case 'o': case 'x': case 'X':
            if (d.halfWord) out.format(spec.c_str(), static_cast<unsigned>(uint32_t(value)));
            else out.format(spec.c_str(), static_cast<unsigned long long>(value));
            break;
        case 'p':
            out.format(spec.c_str(), static_cast<unsigned long long>(value));
            break;
        case 'c':
            out.format(spec.c_str(), static_cast<int>(uint32_t(value)));
            break;
        default:  // the engine takes no value
            out.format(spec.c_str());
            break;
    }
}

bool isIntegerKind(uint8_t kind) { return kind >= VT_BYTE && kind <= VT_LONG; }

// A slot of the native's own (slots release nothing by themselves): cleared
// whichever way the native leaves.
struct LocalSlot {
    ValueSlot slot;
    LocalSlot() = default;
    LocalSlot(const LocalSlot&) = delete;
    LocalSlot& operator=(const LocalSlot&) = delete;
    ~LocalSlot() { slot.clear(); }
};

// The text of one conversion (from its '%' to its letter) for one element; false
// after raising.
bool convert(Context* ctx, std::string spec, const ValueSlot& element, nystl::nystring& out) {
    const char letter = spec.back();
    const uint8_t kind = element.kind();
    if (letter == 'S' || letter == 's') {
        TextArg text = argCText(element);
        if (kind != VT_STRING || text.nil()) {
            ctx->raiseIllegalArgumentText("not support Data format");
            return false;
        }
        out.assign_bytes(text.data, text.length);
        return true;
    }
    ValueClass supplied;
    uint64_t value = 0;
    double real = 0;
    if (letter == 'E' || letter == 'G' || letter == 'e' || letter == 'f' || letter == 'g') {
        supplied = ValueClass::Real;
        if (kind != VT_DOUBLE) {
            ctx->raiseIllegalArgumentText("not support Data format");
            return false;
        }
        real = element.asDouble();
    } else {
        supplied = ValueClass::Integer;
        if (!isIntegerKind(kind)) {
            ctx->raiseIllegalArgumentText("not support Data format");
            return false;
        }
        int64_t v = element.integerValue();
        if (kind != VT_LONG) {
            // Bytes and chars zero-extended, shorts sign-extended, to 32 bits;
            // the 32 bits reach the engine zero-extended.
            value = uint64_t(uint32_t(v));
        } else if (letter == 'd') {
            spec.insert(spec.size() - 1, "ll");
            value = uint64_t(v);
        } else if (letter == 'X' || letter == 'x') {
            value = uint64_t(uint32_t(v));
        } else {
            value = uint64_t(uint32_t(int32_t(int8_t(v))));
        }
    }
    EngineDirective d = readDirective(spec.c_str() + 1);
    if (!safeForEngine(d, supplied)) {
        ctx->raiseIllegalArgumentText("not support Data format");
        return false;
    }
    if (supplied == ValueClass::Real) out.format(spec.c_str(), real);
    else formatInteger(out, spec, d, value);
    // The produced text counts up to its first NUL.
    out.length = std::strlen(out.c_str());
    return true;
}

}  // namespace

// format(String fmt, *[] args): the result is built apart from fmt, so text
// a value produced is never read as a conversion, and each conversion costs its own
// length (no shifting of what follows).
void formatValues(Context* ctx, ValueSlot*, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg fmt = argText(argument(args, argc, 0));
    if (fmt.nil()) {
        ctx->raiseIllegalArgumentText("fmt is nilptr");
        return;
    }
    Array* values = argArray(argument(args, argc, 1));
    try {
        std::string out;
        const char* w = fmt.data;
        const uint64_t end = fmt.length;
        uint64_t from = 0;
        int64_t index = 0;
        while (from < end) {
            const void* found = std::memchr(w + from, '%', size_t(end - from));
            if (found == nullptr) break;
            uint64_t p = uint64_t(static_cast<const char*>(found) - w);
            out.append(w + from, size_t(p - from));
            from = p;
            uint64_t q = p + 1;
            while (q < end && !endsSpec(w[q])) ++q;
            if (q == end || (w[q] == '%' && q != p + 1)) break;  // no ending letter, or %5%: the rest stays
            if (w[q] == '%') {
                out.push_back('%');
                from = q + 1;
                continue;
            }
            if (values == nullptr) {
                ctx->raiseIllegalArgumentText("args is nilptr");
                return;
            }
            LocalSlot element;
            if (!values->readElement(ctx, index, element.slot)) return;
            nystl::nystring text;
            if (!convert(ctx, std::string(w + p, size_t(q + 1 - p)), element.slot, text)) return;
            out.append(text.data, size_t(text.length));
            if (out.size() > kTextLimit) {
                ctx->raiseOutOfMemory();
                return;
            }
            ++index;
            from = q + 1;
        }
        out.append(w + from, size_t(end - from));
        storeText(ctx, result, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    } catch (const std::length_error&) {
        ctx->raiseOutOfMemory();
    }
}

// formatDate(String fmt, long millis): the second of millis in local time.
void formatDateText(Context* ctx, ValueSlot*, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg fmt = argCText(argument(args, argc, 0));
    if (fmt.nil()) {
        ctx->raiseIllegalArgumentText("text is nilptr");
        return;
    }
    int64_t millis = argLong(argument(args, argc, 1));
    if (millis < 0) {
        ctx->raiseIllegalArgumentText("timemillis < 0");
        return;
    }
    time_t seconds = time_t(millis / 1000);
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) {
        ctx->raiseIllegalArgumentText("timemillis out of range");
        return;
    }
    try {
        nystl::nystring out;
        uint64_t n = nystl::format_time_at(out, 0, fmt.data, &local);
        storeText(ctx, result, out.data, n);
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

}  // namespace quarnvm
