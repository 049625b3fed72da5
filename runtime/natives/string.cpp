// The natives of String: construction from byte arrays (with charset
// conversion), byte and char arrays of a text, number parsing, single bytes
// and repeated text, search, comparison and counting, the `+` operator, and
// String's table of natives (the editing, formatting and path natives live
// in stringedit.cpp, stringformat.cpp and stringpath.cpp).  A text is a run
// of bytes: every length, position and count is in bytes and nothing here
// decodes characters.  The receiver is never changed; a text result is a new
// value in the result slot.
#include <emmintrin.h>
#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <new>
#include <string>

#include "array.h"
#include "nativeargs.h"
#include "nativecallpath.h"
#include "stringconvert.h"
#include "stringnatives.h"
#include "stringtext.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- charset conversion -----------------------------------------------------------------------------

ConvertedBytes::~ConvertedBytes() { std::free(data); }

bool ConvertedBytes::append(const char* bytes, uint64_t n) {
    if (n == 0) return true;
    // Room for the bytes and one spare two-byte element behind them.
    if (size + n + 2 > capacity) {
        uint64_t wanted = n + 2 * size + 2;
        void* grown = std::realloc(data, size_t(wanted));
        if (grown == nullptr) return false;
        data = static_cast<char*>(grown);
        capacity = wanted;
    }
    std::memcpy(data + size, bytes, size_t(n));
    size += n;
    return true;
}

char* ConvertedBytes::release() {
    char* block = data;
    data = nullptr;
    size = capacity = 0;
    return block;
}

namespace {

constexpr size_t kWindow = 1024;

// Runs one conversion, handing each window of output to sink (which answers
// false when it cannot take the bytes).  The input is converted window by
// window; then the flush call writes what a stateful encoding still owes.
template <typename Sink>
bool convertThrough(const char* input, uint64_t length, const char* from, const char* to, Sink&& sink) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    if (length == 0) {
        iconv_close(cd);
        return true;
    }
    char* in = const_cast<char*>(input);
    size_t inLeft = size_t(length);
    bool flushing = false;
    char window[kWindow];
    for (;;) {
        char* out = window;
        size_t outLeft = kWindow;
        size_t r = flushing ? iconv(cd, nullptr, nullptr, &out, &outLeft) : iconv(cd, &in, &inLeft, &out, &outLeft);
        int error = errno;
        size_t produced = kWindow - outLeft;
        // A full window goes round again; a window that took nothing at all
        // would go round for ever.
        if (r == size_t(-1) && (error != E2BIG || produced == 0)) {
            iconv_close(cd);
            errno = error;
            return false;
        }
        if (produced != 0 && !sink(window, uint64_t(produced))) {
            iconv_close(cd);
            errno = ENOMEM;
            return false;
        }
        if (r != size_t(-1)) {
            if (flushing) break;
            flushing = true;
        }
    }
    iconv_close(cd);
    return true;
}

}  // namespace

bool convertToBytes(const char* input, uint64_t length, ConvertedBytes& target, const char* from, const char* to) {
    return convertThrough(input, length, from, to,
                          [&](const char* bytes, uint64_t n) { return target.append(bytes, n); });
}

bool convertToText(const char* input, uint64_t length, nystl::nystring& target, const char* from, const char* to) {
    ConvertedBytes output;
    if (!convertToBytes(input, length, output, from, to)) return false;
    // The text stops at the first NUL of the whole output, so that what
    // lies before it keeps its order whichever window it came in.
    uint64_t keep = output.size;
    if (const void* nul = std::memchr(output.data, 0, size_t(output.size)))
        keep = uint64_t(static_cast<const char*>(nul) - output.data);
    if (target.length + keep > kTextLimit) {
        errno = ENOMEM;
        return false;
    }
    try {
        target.append_len(output.data, keep);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

// ---- reading and storing ------------------------------------------------------------------------------

namespace {
// What a missing argument reads as.
const ValueSlot kNoArgument;
}  // namespace

const ValueSlot& argument(ValueSlot* args, int32_t argc, int32_t i) {
    return args != nullptr && i < argc ? args[i] : kNoArgument;
}

bool receiverText(Context* ctx, ValueSlot* self, TextArg& text) {
    text = self ? argText(*self) : TextArg{};
    if (text.nil()) {
        ctx->raiseNullPointer();
        return false;
    }
    return true;
}

bool storeText(Context* ctx, ValueSlot* slot, const char* bytes, uint64_t n) {
    if (n > kTextLimit || !slot->setString(bytes, n)) {
        ctx->raiseOutOfMemory();
        return false;
    }
    return true;
}

namespace {

// The kind and payload of an argument, read under the slot's reader count
// when it is shared.
struct Scalar {
    uint8_t kind;
    uint64_t payload;
};

Scalar readScalar(const ValueSlot& slot) {
    bool shared = slot.isShared();
    if (shared) slot.lockRead();
    Scalar s{slot.kind(), slot.payload};
    if (shared) slot.unlockRead();
    return s;
}

// Bytes of a byte (or other primitive) array; an array of strings or
// objects has none a text could take.
uint64_t arrayBytes(Array* array) {
    if (array->type < VT_BYTE || array->type > VT_BOOL || array->data == nullptr) return 0;
    return array->elementCount() * Array::elementSize(array->type);
}

// Stores a new array in result: the converted block becomes its storage,
// or, for no bytes at all, an empty array.
bool storeArray(Context* ctx, ValueSlot* result, uint32_t elementType, ConvertedBytes& bytes) {
    Array* array = ctx->runtime->newArray();
    if (array == nullptr) {
        ctx->raiseOutOfMemory();
        return false;
    }
    bool made;
    if (bytes.size == 0) {
        made = array->initFromBytes(ctx, elementType, nullptr, 0);
    } else {
        uint64_t size = bytes.size;
        made = array->wrapBuffer(ctx, elementType, bytes.release(), size);
    }
    if (made) result->setObjectRef(array);
    else ctx->raiseOutOfMemory();
    array->dropRootReference();
    return made;
}

void raiseMessage(Context* ctx, const std::string& message) { ctx->raiseIllegalArgumentText(message.c_str()); }

// ---- constructors ----------------------------------------------------------------------------------------

// The constructed text is stored in the receiver, which is then the result.
void constructed(ValueSlot* self, ValueSlot* result) {
    if (result != nullptr) result->assign(*self);
}

// The (offset, len) window of an array of `size` bytes: each bound on its
// own first, then their (64-bit) sum.
bool checkWindow(Context* ctx, Array* array, uint64_t size, int64_t offset, int64_t len) {
    if (uint64_t(offset) > size) {
        ctx->raiseIndexOutOfBounds(array, offset);
        return false;
    }
    if (uint64_t(len) > size) {
        ctx->raiseIndexOutOfBounds(array, len);
        return false;
    }
    if (uint64_t(offset) + uint64_t(len) > size) {
        ctx->raiseIndexOutOfBoundsRange(array, offset, len);
        return false;
    }
    return true;
}

// Converts the bytes from the named charset into the receiver as UTF-8.
void constructConverted(Context* ctx, ValueSlot* self, const char* bytes, uint64_t n, const TextArg& charset,
                        ValueSlot* result) {
    if (n > kTextLimit) {
        ctx->raiseOutOfMemory();
        return;
    }
    nystl::nystring text;
    if (!convertToText(bytes, n, text, charset.data, "UTF-8")) {
        int error = errno;
        if (error == ENOMEM) {
            ctx->raiseOutOfMemory();
            return;
        }
        raiseMessage(ctx, "can not ctor UTF8 String from [" + std::string(charset.data, charset.length) +
                              "] errno = " + std::to_string(error));
        return;
    }
    if (!storeText(ctx, self, text.data, text.length)) return;
    constructed(self, result);
}

// String(byte[] buffer): every byte, NULs included, unchecked.
void constructFromBytes(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    Array* array = argArray(argument(args, argc, 0));
    if (array == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    if (!storeText(ctx, self, static_cast<const char*>(array->data), arrayBytes(array))) return;
    constructed(self, result);
}

// String(byte[] buffer, int offset, int len)
void constructFromRange(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    Array* array = argArray(argument(args, argc, 0));
    if (array == nullptr) {
        ctx->raiseIllegalArgumentText("data is null");
        return;
    }
    int64_t offset = argLong(argument(args, argc, 1));
    int64_t len = argLong(argument(args, argc, 2));
    if (!checkWindow(ctx, array, arrayBytes(array), offset, len)) return;
    if (!storeText(ctx, self, static_cast<const char*>(array->data) + offset, uint64_t(len))) return;
    constructed(self, result);
}

// String(byte[] buffer, String charset)
void constructFromCharset(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    Array* array = argArray(argument(args, argc, 0));
    TextArg charset = argCText(argument(args, argc, 1));
    if (array == nullptr || charset.nil()) {
        ctx->raiseIllegalArgumentText("data is nilptr or code is nilptr");
        return;
    }
    constructConverted(ctx, self, static_cast<const char*>(array->data), arrayBytes(array), charset, result);
}

// String(byte[] buffer, int offset, int len, String charset)
void constructFromRangeCharset(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    Array* array = argArray(argument(args, argc, 0));
    TextArg charset = argCText(argument(args, argc, 3));
    if (array == nullptr || charset.nil()) {
        ctx->raiseIllegalArgumentText("data is nilptr or code is nilptr");
        return;
    }
    int64_t offset = argLong(argument(args, argc, 1));
    int64_t len = argLong(argument(args, argc, 2));
    if (!checkWindow(ctx, array, arrayBytes(array), offset, len)) return;
    constructConverted(ctx, self, static_cast<const char*>(array->data) + offset, uint64_t(len), charset, result);
}

// String(String buffer): the same text, shared; nil gives nil.
void constructFromString(Context*, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    self->assign(argument(args, argc, 0));
    constructed(self, result);
}

// ---- length, bytes and chars -------------------------------------------------------------------------

void length(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    result->setInt(int64_t(text.length));
}

// getBytes(): the bytes as they are.
void getBytes(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    Array* array = ctx->runtime->newArray();
    if (array == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    if (array->initFromBytes(ctx, VT_BYTE, reinterpret_cast<const uint8_t*>(text.data), text.length))
        result->setObjectRef(array);
    else
        ctx->raiseOutOfMemory();
    array->dropRootReference();
}

// getBytes(String charset): the text converted from UTF-8.
void getBytesIn(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    TextArg charset = argCText(argument(args, argc, 0));
    if (charset.nil()) {
        ctx->raiseIllegalArgumentText("data is nilptr or code is nilptr");
        return;
    }
    ConvertedBytes bytes;
    if (!convertToBytes(text.data, text.length, bytes, "UTF-8", charset.data)) {
        if (errno == ENOMEM) ctx->raiseOutOfMemory();
        else raiseMessage(ctx, "can not get bytes with" + std::string(charset.data, charset.length));
        return;
    }
    storeArray(ctx, result, VT_BYTE, bytes);
}

// toCharArray(bool bLittleEndian): UTF-16 units in host order; the
// byte-order form of plain "UTF-16" (mark and unit order) is the C
// library's.
void toCharArray(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    const char* target = argBool(argument(args, argc, 0)) ? "UTF-16LE" : "UTF-16";
    ConvertedBytes bytes;
    if (!convertToBytes(text.data, text.length, bytes, "UTF-8", target)) {
        if (errno == ENOMEM) ctx->raiseOutOfMemory();
        else raiseMessage(ctx, std::string("can not get chararray") + target);
        return;
    }
    storeArray(ctx, result, VT_CHAR, bytes);
}

// charAt(int id): the byte, sign-extended to 16 bits.
void charAt(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    uint64_t id = uint64_t(argLong(argument(args, argc, 0)));
    if (id >= text.length) {
        ctx->raiseIllegalArgumentText("out of string length");
        return;
    }
    result->setChar(int64_t(uint16_t(int16_t(int8_t(text.data[id])))));
}

// Their quiet twins (nativecallpath.h), on a text held in an unshared slot:
// a nil text, a position outside the text or a result holding a text goes
// the general way, which raises or lets go.
bool quietLength(ValueSlot* self, ValueSlot*, ValueSlot* result) {
    if (self->kind() != VT_STRING || self->text() == nullptr || !takesScalarQuietly(*result)) return false;
    setScalarResult(result, VT_INT, uint32_t(self->length));
    return true;
}

bool quietCharAt(ValueSlot* self, ValueSlot* args, ValueSlot* result) {
    if (self->kind() != VT_STRING || self->text() == nullptr || !takesScalarQuietly(*result)) return false;
    const uint64_t id = uint64_t(argLong(args[0]));
    if (id >= self->length) return false;
    setScalarResult(result, VT_CHAR, uint16_t(int16_t(int8_t(self->text()[id]))));
    return true;
}

// static fill(char charvalue, int length): length copies of the char's low
// byte.
void fill(Context* ctx, ValueSlot*, ValueSlot* args, int32_t argc, ValueSlot* result) {
    uint16_t value = uint16_t(uint64_t(argLong(argument(args, argc, 0))));
    if (value == 0) {
        ctx->raiseIllegalArgumentText("char is invalid");
        return;
    }
    uint64_t count = uint64_t(int64_t(argInt(argument(args, argc, 1))));
    if (count >= 0x100000) {
        ctx->raiseIllegalArgumentText("length is invalid");
        return;
    }
    std::string bytes(size_t(count), static_cast<char>(uint8_t(value)));
    storeText(ctx, result, bytes.data(), count);
}

// ---- number parsing ---------------------------------------------------------------------------------------
// None of them raises or skips white space; each stops at the first byte
// that does not fit, and so at the first NUL (the parsers read C text).

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An optional sign, then digits in base 8 after a leading '0' (where 8 and 9
// still count) and base 10 otherwise, wrapping around in the width of U.
template <typename U>
U parseInteger(const char* p) {
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isDecimal(*p)) return 0;
    const U base = *p == '0' ? 8 : 10;
    U value = 0;
    for (; isDecimal(*p); ++p) value = U(value * base + U(*p - '0'));
    return negative ? U(U(0) - value) : value;
}

// isDigit(): over the slot text, an optional sign or a "0x" prefix, then
// digits and dots, the last byte also 'h' or 'H'.
void isDigit(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    const char* p = text.data;
    const char* end = p + text.length;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    else if (end - p >= 2 && p[0] == '0' && p[1] == 'x') p += 2;
    bool digits = true;
    for (; p < end && digits; ++p) {
        char c = *p;
        digits = c == '.' || isDecimal(c) || (p + 1 == end && (c == 'h' || c == 'H'));
    }
    result->setBool(digits);
}

void parseLong(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    result->setLong(int64_t(parseInteger<uint64_t>(text.data)));
}

void parseInt(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    result->setInt(int64_t(int32_t(parseInteger<uint32_t>(text.data))));
}

// parseHex(): "0x" and then one more 'x' are skipped; no sign.
void parseHex(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    const char* p = text.data;
    if (p[0] == '0' && p[1] == 'x') p += 2;
    if (*p == 'x') ++p;
    uint64_t value = 0;
    for (int d; (d = hexValue(*p)) >= 0; ++p) value = value * 16 + uint64_t(d);
    result->setLong(int64_t(value));
}

// parseBool(): the four bytes "true" exactly.
void parseBool(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    result->setBool(text.length == 4 && std::memcmp(text.data, "true", 4) == 0);
}

// parseDouble(): an optional sign, integer digits, and after a '.' fraction
// digits; no exponent.
void parseDouble(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    const char* p = text.data;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    double value = 0;
    if (isDecimal(*p)) {
        for (; isDecimal(*p); ++p) value = value * 10 + (*p - '0');
        if (*p == '.') {
            double divisor = 1;
            for (++p; isDecimal(*p); ++p) {
                divisor *= 10;
                value += (*p - '0') / divisor;
            }
        }
    }
    result->setDouble(negative ? -value : value);
}

// ---- search ------------------------------------------------------------------------------------------------
// A match at p: the first bytes are compared, then the whole text.  An
// empty searched text's first byte is its terminating NUL, so it matches
// where the receiver holds a NUL: an embedded one, or the terminator at len.

// The first place from `from` on where the n bytes (two or more) start, no
// later than `last`; null if none.  Texts longer than 16 bytes go to
// memmem, which stays linear however often their end bytes come back;
// shorter ones are compared in full only where the first and the last byte
// agree.  `scanning` picks how those places are found: sixteen start
// positions at a time by both bytes, which wins over a long stretch, or
// memchr on the first byte, which costs less to start and so wins for the
// many short searches of a count.
const char* search(const char* from, const char* last, const char* needle, uint64_t n, bool scanning) {
    if (n > 16) return static_cast<const char*>(memmem(from, size_t(last - from) + n, needle, size_t(n)));
    const char head = needle[0], tail = needle[n - 1];
    const char* p = from;
    if (!scanning) {
        for (; p <= last; ++p) {
            p = static_cast<const char*>(std::memchr(p, uint8_t(head), size_t(last - p) + 1));
            if (p == nullptr) return nullptr;
            if (p[n - 1] == tail && std::memcmp(p + 1, needle + 1, size_t(n - 2)) == 0) return p;
        }
        return nullptr;
    }
#if defined(__SSE2__)
    const __m128i heads = _mm_set1_epi8(head), tails = _mm_set1_epi8(tail);
    // Sixteen start positions up to last: the bytes read end at
    // last + n - 1, the text's last byte.
    for (; last - p >= 15; p += 16) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i final = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
        unsigned both = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, heads), _mm_cmpeq_epi8(final, tails))));
        for (; both != 0; both &= both - 1) {
            const char* candidate = p + __builtin_ctz(both);
            if (std::memcmp(candidate + 1, needle + 1, size_t(n - 2)) == 0) return candidate;
        }
    }
#endif
    for (; p <= last; ++p)
        if (p[0] == head && p[n - 1] == tail && std::memcmp(p + 1, needle + 1, size_t(n - 2)) == 0) return p;
    return nullptr;
}

}  // namespace

int64_t firstMatch(const char* hay, uint64_t from, uint64_t last, const char* needle, uint64_t n) {
    if (from > last) return -1;
    const char* found;
    if (n <= 1) found = static_cast<const char*>(std::memchr(hay + from, uint8_t(needle[0]), size_t(last - from + 1)));
    else found = search(hay + from, hay + last, needle, n, true);
    return found ? int64_t(found - hay) : -1;
}

namespace {

// The highest match in the positions high down to 0, or -1.
int64_t lastMatch(const char* hay, uint64_t high, const char* needle, uint64_t n) {
    uint64_t span = high + 1;
    while (span > 0) {
        const void* found = memrchr(hay, uint8_t(needle[0]), size_t(span));
        if (found == nullptr) return -1;
        uint64_t p = uint64_t(static_cast<const char*>(found) - hay);
        if (n <= 1 || std::memcmp(hay + p, needle, size_t(n)) == 0) return int64_t(p);
        span = p;
    }
    return -1;
}

// The receiver's text and a searched text that must not be nil.
bool receiverAndText(Context* ctx, ValueSlot* self, const ValueSlot& arg, bool cText, TextArg& text, TextArg& hay) {
    text = cText ? argCText(arg) : argText(arg);
    if (text.nil()) {
        ctx->raiseIllegalArgumentText("text is nilptr");
        return false;
    }
    return receiverText(ctx, self, hay);
}

// find(String text) and indexOf(String text)
void find(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), true, text, hay)) return;
    int64_t at = text.length > hay.length ? -1 : firstMatch(hay.data, 0, hay.length - text.length, text.data, text.length);
    result->setInt(at);
}

// find(String text, int offset, int length): within the window, by the
// searched text's slot length.
void findInWindow(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), false, text, hay)) return;
    uint64_t offset = uint64_t(argLong(argument(args, argc, 1)));
    uint64_t window = uint64_t(argLong(argument(args, argc, 2)));
    if (offset >= hay.length || window > hay.length || offset + window > hay.length) {
        ctx->raiseIllegalArgumentText("BEGIN and END out of length");
        return;
    }
    int64_t at = window < text.length ? -1 : firstMatch(hay.data, offset, offset + window - text.length, text.data, text.length);
    result->setInt(at);
}

// indexOf(String text, int offset)
void indexOfTextFrom(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), true, text, hay)) return;
    uint64_t offset = uint64_t(argLong(argument(args, argc, 1)));
    if (offset >= hay.length) {
        ctx->raiseIllegalArgumentText("pos out of length");
        return;
    }
    int64_t at = offset + text.length > hay.length ? -1 : firstMatch(hay.data, offset, hay.length - text.length, text.data, text.length);
    result->setInt(at);
}

// lastIndexOf(String text, int offset): the match must end at or before
// offset.
void lastIndexOfTextFrom(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), true, text, hay)) return;
    uint64_t offset = uint64_t(argLong(argument(args, argc, 1)));
    if (offset >= hay.length) {
        ctx->raiseIllegalArgumentText("pos out of length");
        return;
    }
    int64_t at = offset + 1 < text.length ? -1 : lastMatch(hay.data, offset + 1 - text.length, text.data, text.length);
    result->setInt(at);
}

// lastIndexOf(String text)
void lastIndexOfText(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), true, text, hay)) return;
    int64_t at = text.length > hay.length ? -1 : lastMatch(hay.data, hay.length - text.length, text.data, text.length);
    result->setInt(at);
}

// indexOf(char charvalue, int offset)
void indexOfCharFrom(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg hay;
    if (!receiverText(ctx, self, hay)) return;
    uint8_t byte = argCharByte(argument(args, argc, 0));
    uint64_t offset = uint64_t(argLong(argument(args, argc, 1)));
    if (offset >= hay.length) {
        ctx->raiseIllegalArgumentText("pos out of length");
        return;
    }
    const void* found = std::memchr(hay.data + offset, byte, size_t(hay.length - offset));
    result->setInt(found ? int64_t(static_cast<const char*>(found) - hay.data) : -1);
}

// indexOf(char charvalue)
void indexOfChar(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg hay;
    if (!receiverText(ctx, self, hay)) return;
    const void* found = std::memchr(hay.data, argCharByte(argument(args, argc, 0)), size_t(hay.length));
    result->setInt(found ? int64_t(static_cast<const char*>(found) - hay.data) : -1);
}

// lastIndexOf(char charvalue, int offset): from offset down.
void lastIndexOfCharFrom(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg hay;
    if (!receiverText(ctx, self, hay)) return;
    uint8_t byte = argCharByte(argument(args, argc, 0));
    uint64_t offset = uint64_t(argLong(argument(args, argc, 1)));
    if (offset >= hay.length) {
        ctx->raiseIllegalArgumentText("pos out of length");
        return;
    }
    const void* found = memrchr(hay.data, byte, size_t(offset + 1));
    result->setInt(found ? int64_t(static_cast<const char*>(found) - hay.data) : -1);
}

// lastIndexOf(char text)
void lastIndexOfChar(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg hay;
    if (!receiverText(ctx, self, hay)) return;
    const void* found = memrchr(hay.data, argCharByte(argument(args, argc, 0)), size_t(hay.length));
    result->setInt(found ? int64_t(static_cast<const char*>(found) - hay.data) : -1);
}

// startWith(String text): the first match is at 0, that is, there is a match
// at 0 (for the empty text: the receiver starts with a NUL, or is empty).
void startWith(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), true, text, hay)) return;
    bool starts = text.length <= hay.length && hay.data[0] == text.data[0] &&
                  std::memcmp(hay.data, text.data, size_t(text.length)) == 0;
    result->setBool(starts);
}

// endWith(String text): there is a match at len - n (always, for the empty
// text: the terminator).
void endWith(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), true, text, hay)) return;
    bool ends = text.length <= hay.length &&
                std::memcmp(hay.data + (hay.length - text.length), text.data, size_t(text.length)) == 0;
    result->setBool(ends);
}

// ---- comparison and counting ------------------------------------------------------------------------

// ASCII letters folded to lower case; every other byte as it is.
uint8_t foldCase(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + ('a' - 'A')) : c; }

bool sameIgnoringCase(const char* a, const char* b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (foldCase(uint8_t(a[i])) != foldCase(uint8_t(b[i]))) return false;
    return true;
}

void equals(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), false, text, hay)) return;
    bool same = text.length == hay.length &&
                (text.data == hay.data || std::memcmp(text.data, hay.data, size_t(hay.length)) == 0);
    result->setBool(same);
}

// Its quiet twin (nativecallpath.h), on a text receiver and a text argument,
// each in an unshared slot: a nil text on either side, which the native
// raises for, goes the general way.
bool quietEquals(ValueSlot* self, ValueSlot* args, ValueSlot* result) {
    const uint8_t mask = ValueSlot::KIND_MASK | ValueSlot::SHARED;
    const ValueSlot& arg = args[0];
    if (!takesScalarQuietly(*result) || (uint8_t(self->flags) & mask) != VT_STRING || self->text() == nullptr ||
        (uint8_t(arg.flags) & mask) != VT_STRING || arg.text() == nullptr)
        return false;
    const bool same = self->length == arg.length &&
                      (self->text() == arg.text() || std::memcmp(self->text(), arg.text(), size_t(arg.length)) == 0);
    setScalarResult(result, VT_BOOL, same ? 1 : 0);
    return true;
}

void equalsIgnoreCase(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), false, text, hay)) return;
    result->setBool(text.length == hay.length && sameIgnoringCase(hay.data, text.data, hay.length));
}

// Bytes whose signed value equals the (unsigned 16-bit) char value.  Only
// chars up to 127 can equal a signed byte; for those, comparing the bytes
// sign-extended to 16 bits, eight at a time, gives the same count.
uint64_t countByteValue(const char* p, uint64_t n, uint16_t value) {
    if (value > 127) return 0;
    uint64_t total = 0, i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(int16_t(value));
    auto sumLanes = [](__m128i lanes) {
        alignas(16) uint16_t counts[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
        uint64_t sum = 0;
        for (uint16_t c : counts) sum += c;
        return sum;
    };
    __m128i lanes = _mm_setzero_si128();
    uint32_t steps = 0;
    for (; i + 8 <= n; i += 8) {
        // Eight bytes (no further: the load never passes the text),
        // sign-extended into eight 16-bit lanes; each equal lane adds one.
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
        __m128i wide = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(wide, wanted));
        if (++steps == 0xFFFF) {  // before a lane can wrap
            total += sumLanes(lanes);
            lanes = _mm_setzero_si128();
            steps = 0;
        }
    }
    total += sumLanes(lanes);
#endif
    for (; i < n; ++i) total += int16_t(int8_t(p[i])) == int16_t(value) ? 1 : 0;
    return total;
}

void countChar(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg hay;
    if (!receiverText(ctx, self, hay)) return;
    uint16_t value = uint16_t(uint64_t(argLong(argument(args, argc, 0))));
    result->setInt(int64_t(countByteValue(hay.data, hay.length, value)));
}

// Matches taken from the left without overlapping; the empty text counts 0.
void countString(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), false, text, hay)) return;
    uint64_t count = 0;
    if (text.length != 0 && text.length <= hay.length) {
        const char* last = hay.data + (hay.length - text.length);
        const uint8_t first = uint8_t(text.data[0]);
        for (const char* p = hay.data; p <= last;) {
            const char* found = text.length == 1
                                    ? static_cast<const char*>(std::memchr(p, first, size_t(last - p) + 1))
                                    : search(p, last, text.data, text.length, false);
            if (found == nullptr) break;
            ++count;
            p = found + text.length;
        }
    }
    result->setInt(int64_t(count));
}

void countStringIgnoreCase(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, hay;
    if (!receiverAndText(ctx, self, argument(args, argc, 0), false, text, hay)) return;
    uint64_t count = 0;
    if (text.length != 0 && text.length <= hay.length) {
        const uint8_t first = foldCase(uint8_t(text.data[0]));
        const uint64_t last = hay.length - text.length;
        for (uint64_t cursor = 0; cursor <= last;) {
            if (foldCase(uint8_t(hay.data[cursor])) == first && sameIgnoringCase(hay.data + cursor, text.data, text.length)) {
                ++count;
                cursor += text.length;
            } else {
                ++cursor;
            }
        }
    }
    result->setInt(int64_t(count));
}

// ---- concatenation --------------------------------------------------------------------------------------

// A double as "%.15f"; values of 1e126 and more (and what the engine can
// only write as "#INF") in the "%.15e" form.
void formatDouble(double x, nystl::nystring& out) {
    out.format("%.15f", x);
    bool infinite = out.length >= 4 && std::memcmp(out.data + out.length - 4, "#INF", 4) == 0;
    if (infinite || std::fabs(x) >= 1e126) out.format("%.15e", x);
}

// The text of a string slot (nil for anything else), and whether it is
// known to hold no NUL byte: a counted buffer marked when it was made (a
// borrowed text lies in the image, with no count word before it).
TextArg markedText(const ValueSlot& slot, bool& nulFree) {
    TextArg t;
    nulFree = false;
    const bool shared = slot.isShared();
    if (shared) slot.lockRead();
    if (slot.kind() == VT_STRING && slot.text() != nullptr) {
        t.data = slot.text();
        t.length = slot.length;
        nulFree = !slot.isBorrowed() && slot.length != 0 && StringBuffer::nulFree(t.data);
    }
    if (shared) slot.unlockRead();
    return t;
}

// A whole number in decimal, a minus sign before a negative one, into `out`
// (at least 20 bytes); the number of bytes written.
uint64_t decimalDigits(int64_t value, char* out) {
    char reversed[20];
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    int n = 0;
    do {
        reversed[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    uint64_t length = 0;
    if (value < 0) out[length++] = '-';
    while (n > 0) out[length++] = reversed[--n];
    return length;
}

// The first NUL of a text, or null.  The short parts `+` mostly joins are
// looked through in place, without a call.
inline const void* firstNul(const char* p, uint64_t n) {
    if (n > 16) return std::memchr(p, 0, size_t(n));
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] == 0) return p + i;
    return nullptr;
}

// The text of `+`: the receiver's bytes, then the addition's, cut at the
// first NUL of either (a part marked free of them is not looked through),
// in a new buffer (null for the empty text) of `total` bytes.  False when
// it would be longer than a text can be or no memory is to be had.
bool makeJoined(TextArg head, bool headNulFree, const char* tail, uint64_t tailLength, bool tailNulFree, char*& joined,
                uint64_t& total) {
    // A NUL in the receiver ends the result there; one in the addition ends
    // it inside the addition.  So what this function makes holds none, and
    // is marked so that it is not looked through again.
    if (const void* nul = headNulFree ? nullptr : firstNul(head.data, head.length)) {
        head.length = uint64_t(static_cast<const char*>(nul) - head.data);
        tailLength = 0;
    } else if (const void* nul = tailNulFree ? nullptr : firstNul(tail, tailLength)) {
        tailLength = uint64_t(static_cast<const char*>(nul) - tail);
    }
    total = head.length + tailLength;
    if (total > kTextLimit) return false;
    // The two parts are copied straight into the result's buffer.
    joined = nullptr;
    if (total != 0) {
        joined = StringBuffer::allocate(total);
        if (joined == nullptr) return false;
        copyPart(joined, head.data, head.length);
        copyPart(joined + head.length, tail, tailLength);
        StringBuffer::markNulFree(joined);
    }
    return true;
}

// The joined text stored in the result; OutOfMemoryException where none
// can be made.
void joinTexts(Context* ctx, TextArg head, bool headNulFree, const char* tail, uint64_t tailLength, bool tailNulFree,
               ValueSlot* result) {
    char* joined;
    uint64_t total;
    if (!makeJoined(head, headNulFree, tail, tailLength, tailNulFree, joined, total)) {
        ctx->raiseOutOfMemory();
        return;
    }
    result->setStringBuffer(joined, uint32_t(total));
}

// The bytes `+` appends for an addition of an integer kind, a char, a byte
// or a bool: written into `small` (20 bytes at least) or a constant.  False
// for any other kind.
bool scalarAddition(uint8_t kind, uint64_t payload, char* small, const char*& tail, uint64_t& tailLength) {
    tail = small;
    switch (kind) {
        case VT_BYTE: {
            static const char kHex[] = "0123456789ABCDEF";
            small[0] = kHex[(payload >> 4) & 0xF];
            small[1] = kHex[payload & 0xF];
            tailLength = 2;
            return true;
        }
        case VT_CHAR:
            small[0] = char(uint8_t(payload));
            tailLength = 1;
            return true;
        case VT_SHORT: tailLength = decimalDigits(int16_t(uint16_t(payload)), small); return true;
        case VT_INT: tailLength = decimalDigits(int32_t(uint32_t(payload)), small); return true;
        case VT_LONG: tailLength = decimalDigits(int64_t(payload), small); return true;
        case VT_BOOL:
            tail = uint8_t(payload) ? "true" : "false";
            tailLength = uint8_t(payload) ? 4 : 5;
            return true;
        default: return false;
    }
}

// Whether an unshared slot holding a text (not nil) is marked as one of no
// NUL byte, as markedText tells it.
inline bool markedNulFree(const ValueSlot& slot) {
    return !slot.isBorrowed() && slot.length != 0 && StringBuffer::nulFree(slot.text());
}

// `+` for all eight overloads: what is appended depends on the kind of the
// argument slot, not on the overload called.  The result is measured as C
// text: it ends at the first NUL of the receiver followed by the addition.
void concat(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    // Two texts in unshared slots (the usual `a + b`): nothing to lock, no
    // kind of addition to tell apart.
    if (self != nullptr && args != nullptr && argc >= 1) {
        const ValueSlot& tail = args[0];
        const uint8_t mask = ValueSlot::KIND_MASK | ValueSlot::SHARED;
        if ((uint8_t(self->flags) & mask) == VT_STRING && (uint8_t(tail.flags) & mask) == VT_STRING &&
            self->text() != nullptr && tail.text() != nullptr) {
            joinTexts(ctx, TextArg{self->text(), self->length}, markedNulFree(*self), tail.text(), tail.length,
                      markedNulFree(tail), result);
            return;
        }
    }
    bool headNulFree = false, tailNulFree = false;
    TextArg head = self ? markedText(*self, headNulFree) : TextArg{};
    if (head.nil()) {
        ctx->raiseNullPointer();
        return;
    }
    const ValueSlot& arg = argument(args, argc, 0);
    char small[32];
    const char* tail = small;
    uint64_t tailLength = 0;
    // Made only for a double: an empty text already takes a block.
    std::optional<nystl::nystring> formatted;
    Scalar v = readScalar(arg);
    if (!scalarAddition(v.kind, v.payload, small, tail, tailLength)) {
        switch (v.kind) {
            case VT_VOID:
                tail = "nilptr";
                tailLength = 6;
                break;
            case VT_DOUBLE: {
                double x;
                std::memcpy(&x, &v.payload, sizeof x);
                formatDouble(x, formatted.emplace());
                tail = formatted->data;
                tailLength = formatted->length;
                break;
            }
            case VT_STRING: {
                TextArg text = markedText(arg, tailNulFree);
                if (text.nil()) {
                    tail = "nilptr";
                    tailLength = 6;
                } else {
                    tail = text.data;
                    tailLength = text.length;
                }
                break;
            }
            case VT_OBJECT:
                if (v.payload == 0) {
                    tail = "nilptr";
                    tailLength = 6;
                    break;
                }
                [[fallthrough]];
            default:
                ctx->raiseIllegalArgumentText("not support type");
                return;
        }
    }
    joinTexts(ctx, head, headNulFree, tail, tailLength, tailNulFree, result);
}

// The quiet twin of `+` (nativecallpath.h) on a text receiver, for an
// addition of a text or of a kind scalarAddition writes: the text the native
// makes, stored over a result that takes it with nothing to let go.  It
// declines for a nil text or any other addition, and where the native would
// raise OutOfMemoryException.
bool quietConcat(ValueSlot* self, ValueSlot* args, ValueSlot* result) {
    const uint8_t mask = ValueSlot::KIND_MASK | ValueSlot::SHARED;
    if (!takesScalarQuietly(*result) || (uint8_t(self->flags) & mask) != VT_STRING || self->text() == nullptr)
        return false;
    const ValueSlot& arg = args[0];
    char small[24];
    const char* tail;
    uint64_t tailLength;
    bool tailNulFree = false;
    if ((uint8_t(arg.flags) & mask) == VT_STRING) {
        if (arg.text() == nullptr) return false;
        tail = arg.text();
        tailLength = arg.length;
        tailNulFree = markedNulFree(arg);
    } else if ((uint8_t(arg.flags) & ValueSlot::SHARED) != 0 ||
               !scalarAddition(arg.kind(), arg.payload, small, tail, tailLength)) {
        return false;
    }
    char* joined;
    uint64_t total;
    if (!makeJoined(TextArg{self->text(), self->length}, markedNulFree(*self), tail, tailLength, tailNulFree, joined,
                    total))
        return false;
    result->setStringBuffer(joined, uint32_t(total));
    return true;
}

// ---- the table ----------------------------------------------------------------------------------------------

// In the order of String's registrar array: 74 positions, the `+` native in
// all eight of 12 to 19.
const NativeFunction kStringNatives[] = {
    constructFromBytes,         // 0  String(byte[])
    constructFromRange,         // 1  String(byte[], int, int)
    constructFromCharset,       // 2  String(byte[], String)
    constructFromRangeCharset,  // 3  String(byte[], int, int, String)
    constructFromString,        // 4  String(String)
    length,                     // 5
    find,                       // 6  find(String)
    findInWindow,               // 7  find(String, int, int)
    substringOf,                // 8  substring
    escapeText,                 // 9  escape
    splitOnText,                // 10 split(String)
    splitOnChar,                // 11 split(char)
    concat, concat, concat, concat, concat, concat, concat, concat,  // 12-19 +
    startWith,                  // 20
    endWith,                    // 21
    indexOfTextFrom,            // 22 indexOf(String, int)
    indexOfCharFrom,            // 23 indexOf(char, int)
    find,                       // 24 indexOf(String)
    indexOfChar,                // 25 indexOf(char)
    lastIndexOfTextFrom,        // 26 lastIndexOf(String, int)
    lastIndexOfText,            // 27 lastIndexOf(String)
    lastIndexOfCharFrom,        // 28 lastIndexOf(char, int)
    lastIndexOfChar,            // 29 lastIndexOf(char)
    appendText,                 // 30 append(String)
    appendChar,                 // 31 append(char)
    insertText,                 // 32 insert(int, String)
    insertChar,                 // 33 insert(int, char)
    getBytes,                   // 34 getBytes()
    getBytesIn,                 // 35 getBytes(String)
    toCharArray,                // 36
    isDigit,                    // 37
    parseLong,                  // 38
    parseHex,                   // 39
    parseInt,                   // 40
    parseBool,                  // 41
    parseDouble,                // 42
    replaceRange,               // 43 replace(int, int, String)
    replaceAll,                 // 44 replace(String, String)
    lowerCase,                  // 45 lower
    upperCase,                  // 46 upper
    equals,                     // 47
    equalsIgnoreCase,           // 48
    formatValues,               // 49 static format
    formatDateText,             // 50 static formatDate
    countChar,                  // 51
    countString,                // 52
    countStringIgnoreCase,      // 53
    appendPath,                 // 54
    formatPath,                 // 55 static formatPath
    trimBoth,                   // 56 trim
    trimLeft,                   // 57 ltrim
    trimRight,                  // 58 rtrim
    replaceExtension,           // 59
    removeExtension,            // 60
    replaceFilenameAndExtension,  // 61
    replaceFilename,            // 62
    findExtension,              // 63
    findFilenameAndExtension,   // 64
    findFilename,               // 65
    findPathFilename,           // 66
    findVolume,                 // 67
    findVolumePath,             // 68
    isDotPath,                  // 69 isDot
    toRelativePath,             // 70
    toAbsolutePath,             // 71
    charAt,                     // 72
    fill,                       // 73 static fill
};
static_assert(sizeof kStringNatives / sizeof kStringNatives[0] == 74, "one entry per String method");

}  // namespace

void registerStringQuietNatives() {
    registerQuietNative(length, quietLength);
    registerQuietNative(charAt, quietCharAt);
    registerQuietTextNative(concat, quietConcat);
    registerQuietTextNative(equals, quietEquals);
}

const NativeFunction* stringNatives(uint32_t* count) {
    *count = uint32_t(sizeof kStringNatives / sizeof kStringNatives[0]);
    return kStringNatives;
}

}  // namespace quarnvm
