// The path operations of String: joining, normalising, taking a path apart
// into volume, directory, file name and extension, replacing those parts,
// and making paths relative or absolute.  A path is plain bytes; '/' and
// the backslash both separate, and nothing here touches the file system.
#include <cstring>
#include <new>
#include <string>

#include "nativeargs.h"
#include "nativeimports.h"
#include "stringnatives.h"
#include "stringtext.h"

namespace quarnvm {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Just after the last separator, or 0.
uint64_t nameStart(const TextArg& text) {
    for (uint64_t i = text.length; i > 0; --i)
        if (isSeparator(text.data[i - 1])) return i;
    return 0;
}

// The last '.' anywhere in the text (a dot in a directory name counts), or
// -1.
int64_t lastDot(const TextArg& text) {
    const void* dot = memrchr(text.data, '.', size_t(text.length));
    return dot ? int64_t(static_cast<const char*>(dot) - text.data) : -1;
}

// The end of the file name: the first '.' from the name start on, or the
// text's end.
uint64_t nameEnd(const TextArg& text, uint64_t start) {
    const void* dot = std::memchr(text.data + start, '.', size_t(text.length - start));
    return dot ? uint64_t(static_cast<const char*>(dot) - text.data) : text.length;
}

bool nilText(Context* ctx, const TextArg& text, const char* message) {
    if (!text.nil()) return false;
    ctx->raiseIllegalArgumentText(message);
    return true;
}

// Stores head followed by tail.
void storeJoined(Context* ctx, ValueSlot* result, const char* head, uint64_t headLength, const char* tail,
                 uint64_t tailLength) {
    try {
        std::string out(head, size_t(headLength));
        out.append(tail, size_t(tailLength));
        storeText(ctx, result, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

// Stores text[from, to), or nil when that is empty.
void storePartOrNil(Context* ctx, ValueSlot* result, const TextArg& text, uint64_t from, uint64_t to) {
    if (to <= from) result->clear();
    else storeText(ctx, result, text.data + from, to - from);
}

// The receiver and a text argument that must not be nil (read as C text).
bool receiverAndPart(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, TextArg& text, TextArg& part) {
    part = argCText(argument(args, argc, 0));
    if (nilText(ctx, part, "text is nilptr")) return false;
    return receiverText(ctx, self, text);
}

}  // namespace

// ---- relative and absolute ---------------------------------------------------------------------------------

std::string makeRelativePath(const char* path, uint64_t pathLength, const char* ref, uint64_t refLength,
                             bool correctSlash) {
    std::string out;
    uint64_t k = 0, i = 0;
    // path is read up to its terminating NUL at pathLength, which no byte of
    // ref matches, so the comparison never passes it.
    for (; i < refLength; ++i) {
        if (isSeparator(ref[i])) k = i + 1;
        char a = path[i], b = ref[i];
        if (!(a == b || (isSeparator(a) && isSeparator(b)))) break;
    }
    if (i == refLength) {
        k = refLength;
    } else {
        for (uint64_t j = i; j < refLength; ++j)
            if (isSeparator(ref[j]) || j + 1 == refLength) out += "../";
    }
    // The path may end inside ref at one of its separators: its component
    // start then lies past its end and nothing of it is added.
    if (k > pathLength) return out;
    if (out.empty() && isSeparator(path[k])) out.push_back('.');
    for (uint64_t j = k; j < pathLength; ++j) out.push_back(correctSlash && isSeparator(path[j]) ? '/' : path[j]);
    return out;
}

std::string makeAbsolutePath(const char* path, const char* base, uint64_t baseLength) {
    if (baseLength == 0) return std::string();
    uint64_t q = baseLength - 1;
    const char* c = path;
    for (;;) {
        if (isSeparator(c[0])) {
            ++c;
        } else if (c[0] == '.' && isSeparator(c[1])) {
            c += 2;
        } else if (c[0] == '.' && c[1] == '.') {
            if (isSeparator(c[2]) && q != 0) {
                do --q;
                while (q != 0 && !isSeparator(base[q]));
            }
            c += 2;
        } else if (c[0] == '.') {
            ++c;
        } else {
            break;
        }
    }
    nystl::nystring joined, rest;
    joined.assign_bytes(base, q + 1);
    rest.assign_bytes(c, std::strlen(c));
    appendPathComponent(joined, rest);
    return std::string(joined.data, size_t(joined.length));
}

// ---- joining and normalising ---------------------------------------------------------------------------

// appendPath(String text): one separator between the two.
void appendPath(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, part;
    if (!receiverAndPart(ctx, self, args, argc, text, part)) return;
    try {
        nystl::nystring path, component;
        path.assign_bytes(text.data, text.length);
        component.assign_bytes(part.data, part.length);
        appendPathComponent(path, component);
        storeText(ctx, result, path.data, path.length);
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

// static formatPath(String pathText, bool bReslash)
void formatPath(Context* ctx, ValueSlot*, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text = argText(argument(args, argc, 0));
    if (nilText(ctx, text, "text is nilptr")) return;
    bool backslash = argBool(argument(args, argc, 1));
    try {
        nystl::nystring path;
        path.assign_bytes(text.data, text.length);
        normalizePath(path, backslash);
        storeText(ctx, result, path.data, path.length);
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

// ---- replacing parts -------------------------------------------------------------------------------------

// replaceExtension(String extsion): from the last dot on; the argument
// brings its own dot.
void replaceExtension(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, part;
    if (!receiverAndPart(ctx, self, args, argc, text, part)) return;
    int64_t dot = lastDot(text);
    if (dot < 0) storeText(ctx, result, text.data, text.length);
    else storeJoined(ctx, result, text.data, uint64_t(dot), part.data, part.length);
}

void removeExtension(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    int64_t dot = lastDot(text);
    storeText(ctx, result, text.data, dot < 0 ? text.length : uint64_t(dot));
}

void replaceFilenameAndExtension(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, part;
    if (!receiverAndPart(ctx, self, args, argc, text, part)) return;
    if (text.length == 0) storeText(ctx, result, text.data, 0);
    else storeJoined(ctx, result, text.data, nameStart(text), part.data, part.length);
}

// replaceFilename(String newfilename): the name up to its first dot; a name
// starting with a dot is empty and the new one goes in front of the dot; a
// name without a dot is left alone.
void replaceFilename(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg text, part;
    if (!receiverAndPart(ctx, self, args, argc, text, part)) return;
    uint64_t start = nameStart(text), end = nameEnd(text, start);
    if (end == text.length) {
        storeText(ctx, result, text.data, text.length);
        return;
    }
    try {
        std::string out(text.data, size_t(start));
        out.append(part.data, size_t(part.length));
        out.append(text.data + end, size_t(text.length - end));
        storeText(ctx, result, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

// ---- taking parts out (an empty receiver has none) ---------------------------------------------------------

void findExtension(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    int64_t dot = lastDot(text);
    if (dot < 0) result->clear();
    else storeText(ctx, result, text.data + dot, text.length - uint64_t(dot));
}

// The name and extension; the empty text after a final separator.
void findFilenameAndExtension(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    if (text.length == 0) result->clear();
    else storeText(ctx, result, text.data + nameStart(text), text.length - nameStart(text));
}

void findFilename(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    uint64_t start = nameStart(text);
    storePartOrNil(ctx, result, text, start, nameEnd(text, start));
}

// findPathFilename(): what follows the first ':' or the first "//".
void findPathFilename(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    for (uint64_t i = 0; i < text.length; ++i) {
        uint64_t after = text.data[i] == ':'                                          ? i + 1
                         : text.data[i] == '/' && i + 1 < text.length && text.data[i + 1] == '/' ? i + 2
                                                                                       : 0;
        if (after != 0) {
            storeText(ctx, result, text.data + after, text.length - after);
            return;
        }
    }
    result->clear();
}

// findVolume(): what precedes the first ':' or the first pair of
// backslashes; nil when that is empty.
void findVolume(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    for (uint64_t i = 0; i < text.length; ++i) {
        if (text.data[i] == ':' || (text.data[i] == '\\' && i + 1 < text.length && text.data[i + 1] == '\\')) {
            storePartOrNil(ctx, result, text, 0, i);
            return;
        }
    }
    result->clear();
}

// findVolumePath(): the text before the last separator (all of a text
// without one); nil when that is empty.
void findVolumePath(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    uint64_t start = nameStart(text);
    storePartOrNil(ctx, result, text, 0, start == 0 ? text.length : start - 1);
}

void isDotPath(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    bool dot = (text.length == 1 && text.data[0] == '.') ||
               (text.length == 2 && text.data[0] == '.' && text.data[1] == '.');
    result->setBool(dot);
}

// ---- relative and absolute ---------------------------------------------------------------------------------

void toRelativePath(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg ref = argCText(argument(args, argc, 0));
    if (nilText(ctx, ref, "ref path is null")) return;
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    TextArg path = argCText(*self);
    bool correctSlash = argBool(argument(args, argc, 1));
    try {
        std::string out = makeRelativePath(path.data, path.length, ref.data, ref.length, correctSlash);
        storeText(ctx, result, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

void toAbsolutePath(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result) {
    TextArg base = argCText(argument(args, argc, 0));
    if (nilText(ctx, base, "ref path is null")) return;
    TextArg text;
    if (!receiverText(ctx, self, text)) return;
    try {
        std::string out = makeAbsolutePath(text.data, base.data, base.length);
        storeText(ctx, result, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        ctx->raiseOutOfMemory();
    }
}

}  // namespace quarnvm
