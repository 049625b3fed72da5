// The natives of Base64 (two forms of encodeToString and decodeString) and
// the codec under them.
#include "base64.h"

#include <cstdlib>
#include <new>

#include "nativeargs.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint64_t kLineLength = 76;                 // characters between two CR LF
constexpr uint64_t kGroupsPerLine = kLineLength / 4;  // a line holds whole groups only

// Value of each ASCII byte: the alphabet's characters 0 to 63, everything
// else ('=' included) 0.
struct DecodingTable {
    uint8_t value[128] = {};
    constexpr DecodingTable() {
        for (int i = 0; i < 64; ++i) value[uint8_t(kAlphabet[i])] = uint8_t(i);
    }
};
constexpr DecodingTable kDecoding;

inline uint8_t decodeValue(uint8_t c) { return c < 128 ? kDecoding.value[c] : 0; }

// The longest text a String can hold.
constexpr uint64_t kMaxText = 0xFFFFFFFFu;

}  // namespace

uint64_t base64EncodedLength(uint64_t count, bool wrap) {
    uint64_t groups = count / 3;
    uint64_t length = groups * 4 + (count % 3 ? 4 : 0);
    if (wrap) length += groups / kGroupsPerLine * 2;
    return length;
}

void base64Encode(nystl::nystring& target, const uint8_t* bytes, uint64_t count, bool wrap) {
    uint64_t added = base64EncodedLength(count, wrap);
    if (added == 0) return;
    uint64_t start = target.length;
    // Room for the text, its NUL and nothing else: the buffer is written in
    // place instead of group by group through append.
    target.resize(start + added + 1);
    char* out = target.data + start;
    uint64_t line = 0;
    uint64_t i = 0;
    for (; count - i >= 3; i += 3) {
        uint8_t b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[(b0 & 3) << 4 | b1 >> 4];
        *out++ = kAlphabet[(b1 & 15) << 2 | b2 >> 6];
        *out++ = kAlphabet[b2 & 63];
        if (wrap && (line += 4) == kLineLength) {
            *out++ = '\r';
            *out++ = '\n';
            line = 0;
        }
    }
    if (count - i == 1) {
        uint8_t b0 = bytes[i];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[(b0 & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (count - i == 2) {
        uint8_t b0 = bytes[i], b1 = bytes[i + 1];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[(b0 & 3) << 4 | b1 >> 4];
        *out++ = kAlphabet[(b1 & 15) << 2];
        *out++ = '=';
    }
    *out = 0;
    target.length = start + added;
}

uint64_t base64DecodedLimit(uint64_t length) { return length / 4 * 3 + (length % 4 ? 3 : 0); }

uint64_t base64Decode(const char* text, uint64_t length, uint8_t* out) {
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t* start = out;
    uint64_t at = 0;
    while (at < length) {
        if (in[at] == '\r' || in[at] == '\n') {
            ++at;
            continue;
        }
        uint64_t left = length - at;
        // One character holds six bits, not enough for a byte.
        if (left == 1) break;
        uint8_t t2 = left > 2 ? in[at + 2] : '=';
        uint8_t t3 = left > 3 ? in[at + 3] : '=';
        uint8_t d0 = decodeValue(in[at]), d1 = decodeValue(in[at + 1]);
        uint8_t d2 = decodeValue(t2), d3 = decodeValue(t3);
        *out++ = uint8_t(d0 << 2 | d1 >> 4);
        if (t2 != '=') {
            *out++ = uint8_t((d1 & 15) << 4 | d2 >> 2);
            if (t3 != '=') *out++ = uint8_t((d2 & 3) << 6 | d3);
        }
        at += 4;
    }
    return uint64_t(out - start);
}

namespace {

// The result text of an encoding, or OutOfMemoryException when it would
// exceed a String's length or cannot be allocated.
void encodeInto(Context* ctx, const uint8_t* bytes, uint64_t count, bool wrap, ValueSlot* result) {
    if (base64EncodedLength(count, wrap) > kMaxText) {
        ctx->raiseOutOfMemory();
        return;
    }
    try {
        nystl::nystring text;
        base64Encode(text, bytes, count, wrap);
        if (!result->setString(text.data, text.length)) ctx->raiseOutOfMemory();
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

const uint8_t* arrayBytes(Array* array) { return static_cast<const uint8_t*>(array->arrayData()); }

void encodeToString(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    Array* array = argArray(args[0]);
    if (array == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    encodeInto(ctx, arrayBytes(array), uint64_t(arrayLength(array)), argBool(args[1]), result);
}

void encodeRangeToString(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    Array* array = argArray(args[0]);
    if (array == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    int64_t size = arrayLength(array);
    int64_t pos = argInt(args[1]);
    int64_t len = argInt(args[2]);
    // A position at the end is refused even for an empty range.
    if (pos < 0 || pos >= size) {
        ctx->raiseIndexOutOfBounds(array, pos);
        return;
    }
    // Compared without forming pos + len, which 32 bits could wrap.
    if (len < 0 || len > size - pos) {
        ctx->raiseIndexOutOfBounds(array, len);
        return;
    }
    encodeInto(ctx, arrayBytes(array) + pos, uint64_t(len), argBool(args[3]), result);
}

void decodeString(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    TextArg source = argText(args[0]);
    if (source.nil()) {
        ctx->raiseNullPointer();
        return;
    }
    // The array takes the buffer over with its spare element behind the bytes.
    auto* bytes = static_cast<uint8_t*>(std::malloc(base64DecodedLimit(source.length) + 1));
    Array* array = bytes ? ctx->runtime->newArray() : nullptr;
    if (array == nullptr) {
        std::free(bytes);
        ctx->raiseOutOfMemory();
        return;
    }
    uint64_t count = base64Decode(source.data, source.length, bytes);
    array->wrapBuffer(ctx, VT_BYTE, bytes, count);
    result->setObjectRef(array);
    array->dropRootReference();
}

// Registrar order: encodeToString(v, warp), encodeToString(v, pos, len,
// warp), decodeString.
const NativeFunction kBase64Natives[] = {encodeToString, encodeRangeToString, decodeString};

}  // namespace

const NativeFunction* base64Natives(uint32_t* count) {
    *count = uint32_t(sizeof kBase64Natives / sizeof kBase64Natives[0]);
    return kBase64Natives;
}

}  // namespace quarnvm
