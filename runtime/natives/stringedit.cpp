// The editing natives of String: substring, append, insert, both replace
// forms, split, case and trimming, and escape decoding.  Each builds a new
// text from the receiver's bytes; the receiver never changes.  Where a
// result is measured as C text it ends at the first NUL of the edited bytes,
// so a receiver with an embedded NUL loses everything from that NUL on.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "array.h"
#include "nativeargs.h"
#include "stringnatives.h"
#include "stringtext.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// Stores the bytes up to their first NUL.
bool storeCText(Context* ctx, ValueSlot* result, const std::string& bytes) {
    const void* nul = std::memchr(bytes.data(), 0, bytes.size());
    uint64_t n = nul ? uint64_t(static_cast<const char*>(nul) - bytes.data()) : bytes.size();
    return storeText(ctx, result, bytes.data(), n);
}

// A text argument that must not be nil, read as C text.
bool textArgument(Context* ctx, const ValueSlot& slot, TextArg& text) {
    text = argCText(slot);
    if (text.nil()) {
        ctx->raiseIllegalArgumentText("text is nilptr");
        return false;
    }
    return true;
}

// head, then the middle bytes, then tail, in one new text.
std::string joined(const char* head, uint64_t headLength, const char* middle, uint64_t middleLength,
                   const char* tail, uint64_t tailLength) {
    std::string out;
    out.reserve(size_t(headLength + middleLength + tailLength));
    out.append(head, size_t(headLength));
    out.append(middle, size_t(middleLength));
    out.append(tail, size_t(tailLength));
    return out;
}

// The pieces of text[0, length) between the separator's matches (n bytes),
// left to right, each handed to piece(offset, length); answers how many.  An
// empty text has none, a trailing separator leaves no empty last piece, and
// an empty separator leaves the text whole.
template <typename Piece>
uint64_t eachPiece(const char* text, uint64_t length, const char* separator, uint64_t n, Piece&& piece) {
    uint64_t from = 0, count = 0;
    while (n != 0 && n <= length && from <= length - n) {
        int64_t at = firstMatch(text, from, length - n, separator, n);
        if (at < 0) break;
        piece(from, uint64_t(at) - from);
        ++count;
        from = uint64_t(at) + n;
    }
    if (from < length) {
        piece(from, length - from);
        ++count;
    }
    return count;
}

// Stores the pieces of text split at the separator as a new String array:
// the pieces are counted first, then each is made once, straight into its
// element of the array (no other code can reach the array before it is
// stored in the result).  The places of the first pieces are kept from the
// counting walk, so that a line of a few dozen pieces is searched once; a
// text of more pieces is walked again for them.
void storePieces(Context* ctx, ValueSlot* result, const char* text, uint64_t length, const char* separator,
                 uint64_t n) {
    constexpr uint64_t KEPT_PIECES = 64;
    TextSpan kept[KEPT_PIECES];
    uint64_t found = 0;
    const uint64_t count = eachPiece(text, length, separator, n, [&](uint64_t offset, uint64_t size) {
        if (found < KEPT_PIECES) kept[found] = {offset, size};
        ++found;
    });
    Array* array = ctx->runtime->newArray();
    if (array == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    // A piece's bytes copied into a new buffer straight into its element
    // (the empty piece is the empty literal); false without memory.
    const auto makePiece = [text](ValueSlot& element, uint64_t offset, uint64_t size) {
        char* piece = nullptr;
        if (size != 0) {
            piece = StringBuffer::allocate(size);
            if (piece == nullptr) return false;
            copyPart(piece, text + offset, size);
        }
        element.setStringBuffer(piece, uint32_t(size));
        return true;
    };
    bool made = array->allocate(ctx, VT_STRING, int64_t(count));
    if (made) {
        ValueSlot* element = array->slotsToFill();
        if (count <= KEPT_PIECES) {
            for (uint64_t i = 0; i < count && made; ++i) made = makePiece(element[i], kept[i].offset, kept[i].length);
        } else {
            eachPiece(text, length, separator, n, [&](uint64_t offset, uint64_t size) {
                if (made) made = makePiece(*element++, offset, size);
            });
        }
    }
    if (made) result->setObjectRef(array);
    else if (!ctx->unwinding) ctx->raiseOutOfMemory();
    array->dropRootReference();
}

// An edit that may outgrow memory: a failed allocation raises
// OutOfMemoryException instead of ending the process.
template <typename Edit>
void guarded(Context* ctx, Edit&& edit) {
    try {
        edit();
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    } catch (const std::length_error&) {
        ctx->raiseOutOfMemory();
    }
}

}  // namespace

// ---- byte-level helpers ----------------------------------------------------------------------------------

namespace {

// The matches of find (n >= 1 bytes) that a left-to-right pass takes.
uint64_t countMatches(const char* text, uint64_t length, const char* find, uint64_t n) {
    uint64_t count = 0;
    for (uint64_t from = 0; n <= length && from <= length - n; ++count) {
        int64_t at = firstMatch(text, from, length - n, find, n);
        if (at < 0) break;
        from = uint64_t(at) + n;
    }
    return count;
}

}  // namespace

std::string replaceAllText(const char* text, uint64_t length, const char* find, uint64_t n, const char* repl,
                           uint64_t m) {
    std::string out;
    if (n == 0 || n > length) return out.assign(text, size_t(length));
    // A growing result is measured first, so that it is written once into
    // storage of its final size instead of being copied as it grows.
    // A result past the longest text is refused before anything is built.
    uint64_t size = length;
    if (m > n) {
        uint64_t count = countMatches(text, length, find, n);
        if (count != 0 && (m - n) > (kTextLimit - length) / count) throw std::length_error("text too long");
        size += count * (m - n);
    }
    out.reserve(size_t(size));
    uint64_t from = 0;
    while (from <= length - n) {
        int64_t at = firstMatch(text, from, length - n, find, n);
        if (at < 0) break;
        out.append(text + from, size_t(uint64_t(at) - from));
        out.append(repl, size_t(m));
        from = uint64_t(at) + n;
    }
    out.append(text + from, size_t(length - from));
    return out;
}

std::vector<TextSpan> splitByText(const char* text, uint64_t length, const char* separator, uint64_t n) {
    std::vector<TextSpan> pieces;
    eachPiece(text, length, separator, n, [&](uint64_t offset, uint64_t size) { pieces.push_back({offset, size}); });
    return pieces;
}

// ---- natives ---------------------------------------------------------------------------------------------

// substring(int start, int end): no substring starts at the length, so the
// empty text has none.
void substringOf(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    uint64_t start = uint64_t(argLong(argument(args, argc, 0)));
    uint64_t end = uint64_t(argLong(argument(args, argc, 1)));
    if (start >= text.length || end < start || end > text.length) {
        ctx->raiseIllegalArgumentText("BEGIN and END out of length");
        return;
    }
    storeText(ctx, result, text.data + start, end - start);
}

// escape(): backslash escapes decoded leniently; a decoded \0 stays inside.
void escapeText(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    guarded(ctx, [&] {
        nystl::nystring work;
        work.assign_bytes(text.data, text.length);
        work.unescape(false);
        storeText(ctx, result, work.data, work.length);
    });
}

// split(String text): an empty separator leaves the receiver whole.
void splitOnText(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg separator, text;
    if (!textArgument(ctx, argument(args, argc, 0), separator) || !receiverText(ctx, self, text)) return;
    // An empty separator leaves the receiver whole (nothing for an empty one).
    storePieces(ctx, result, text.data, text.length, separator.data, separator.length);
}

// split(char text): the char's low byte is the separator, by the same piece
// rules.
void splitOnChar(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    char separator = char(argCharByte(argument(args, argc, 0)));
    storePieces(ctx, result, text.data, text.length, &separator, 1);
}

// append(String text): measured as C text.
void appendText(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg tail, text;
    if (!textArgument(ctx, argument(args, argc, 0), tail) || !receiverText(ctx, self, text)) return;
    guarded(ctx, [&] { storeCText(ctx, result, joined(text.data, text.length, tail.data, tail.length, "", 0)); });
}

// append(char charvalue): one byte; appending NUL gives the receiver up to
// its first NUL.
void appendChar(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    char byte = char(argCharByte(argument(args, argc, 0)));
    guarded(ctx, [&] { storeCText(ctx, result, joined(text.data, text.length, &byte, 1, "", 0)); });
}

// insert(int offset, String text): offset = length appends; measured as C text.
void insertText(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg middle, text;
    if (!textArgument(ctx, argument(args, argc, 1), middle) || !receiverText(ctx, self, text)) return;
    uint64_t offset = uint64_t(argLong(argument(args, argc, 0)));
    if (offset > text.length) {
        ctx->raiseIllegalArgumentText("pos out of length");
        return;
    }
    guarded(ctx, [&] {
        storeCText(ctx, result,
                   joined(text.data, offset, middle.data, middle.length, text.data + offset, text.length - offset));
    });
}

// insert(int offset, char charvalue): the result is one byte longer, except
// for a NUL byte: then it keeps the receiver's length, the NUL inside and
// the receiver's last byte outside.
void insertChar(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    uint64_t offset = uint64_t(argLong(argument(args, argc, 0)));
    char byte = char(argCharByte(argument(args, argc, 1)));
    if (offset > text.length) {
        ctx->raiseIllegalArgumentText("pos out of length");
        return;
    }
    guarded(ctx, [&] {
        std::string out = joined(text.data, offset, &byte, 1, text.data + offset, text.length - offset);
        storeText(ctx, result, out.data(), byte == 0 ? text.length : out.size());
    });
}

// replace(int offset, int end, String text): the bytes offset..end inclusive
// become the text; end = offset - 1 inserts.  A range reversed further than
// that would give a negative length and is refused like one outside the text.
void replaceRange(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg middle, text;
    if (!textArgument(ctx, argument(args, argc, 2), middle) || !receiverText(ctx, self, text)) return;
    int64_t offsetValue = argLong(argument(args, argc, 0));
    int64_t endValue = argLong(argument(args, argc, 1));
    uint64_t offset = uint64_t(offsetValue), end = uint64_t(endValue);
    if (offset >= text.length || end >= text.length || end + 1 < offset) {
        char message[80];
        std::snprintf(message, sizeof message, "start:%d , end :%d out of length", int32_t(uint32_t(offset)),
                      int32_t(uint32_t(end)));
        ctx->raiseIllegalArgumentText(message);
        return;
    }
    guarded(ctx, [&] {
        std::string out = joined(text.data, offset, middle.data, middle.length, text.data + end + 1,
                                 text.length - (end + 1));
        storeText(ctx, result, out.data(), out.size());
    });
}

// replace(String findtext, String replacetext): every match, in one pass;
// an empty findtext changes nothing.
void replaceAll(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg find = argCText(argument(args, argc, 0)), repl = argCText(argument(args, argc, 1));
    if (find.nil() || repl.nil()) {
        ctx->raiseIllegalArgumentText("text is nilptr");
        return;
    }
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    guarded(ctx, [&] {
        std::string out = replaceAllText(text.data, text.length, find.data, find.length, repl.data, repl.length);
        storeText(ctx, result, out.data(), out.size());
    });
}

namespace {

// The receiver with every byte mapped; the length stays.
template <char From, char To>
void mapLetters(Context* ctx, ValueSlot* self, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    guarded(ctx, [&] {
        std::string out(text.data, size_t(text.length));
        for (char& c : out)
            if (c >= From && c <= char(From + 25)) c = char(c - From + To);
        storeText(ctx, result, out.data(), out.size());
    });
}

// The white-space set of the trimming natives: the space alone, or with
// bExt also tab, line feed and carriage return.
bool isBlank(char c, bool extended) {
    return c == ' ' || (extended && (c == '\t' || c == '\n' || c == '\r'));
}

void trimmed(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result, bool left,
             bool right) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    bool extended = argBool(argument(args, argc, 0));
    uint64_t from = 0, to = text.length;
    if (left)
        while (from < to && isBlank(text.data[from], extended)) ++from;
    if (right)
        while (to > from && isBlank(text.data[to - 1], extended)) --to;
    storeText(ctx, result, text.data + from, to - from);
}

}  // namespace

void lowerCase(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    mapLetters<'A', 'a'>(ctx, self, result);
}

void upperCase(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    mapLetters<'a', 'A'>(ctx, self, result);
}

void trimBoth(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    trimmed(ctx, self, args, argc, result, true, true);
}

void trimLeft(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    trimmed(ctx, self, args, argc, result, true, false);
}

void trimRight(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    trimmed(ctx, self, args, argc, result, false, true);
}

}  // namespace quarnvm
