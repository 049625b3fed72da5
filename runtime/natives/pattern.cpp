// The natives of Pattern and Pattern.Result over PCRE 8.
//
// A Pattern keeps its compiled pattern in field 0.  `match` finds every
// match of a text and answers the all-matches view of one result tree; `get`
// derives a one-match view from it, and a span view from that.  Each view
// object holds its own PatternResultHandle; a derived view holds one more
// reference on the handle of the view it came from, so the span arrays it
// points into live as long as it does, whichever object is collected first.
//
// Patterns and subjects come from outside the program: every call of the
// matcher carries a match limit and a recursion limit that fits the calling
// thread's stack, so catastrophic backtracking ends with PCRE's negative code
// instead of running for ever or overflowing the stack.
#include <pcre.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "context.h"
#include "nativeargs.h"
#include "nativerecord.h"
#include "platform/nyplatform.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// String bytes are not validated by the runtime, so the matcher always
// checks UTF-8 itself: this bit is taken off every option word.
constexpr int kNoUtf8Check = PCRE_NO_UTF8_CHECK;

// Steps of one matcher call before it gives up with PCRE_ERROR_MATCHLIMIT.
constexpr unsigned long kMatchLimit = 10000000;
// Stack kept free below the matcher's deepest frame, for what it calls and
// for signal handlers.
constexpr uint64_t kStackReserve = uint64_t(256) << 10;
// Room assumed on a thread whose stack bounds the host does not report.
constexpr uint64_t kUnknownStackRoom = uint64_t(512) << 10;

constexpr int64_t kListView = -2;  // span of a node that lists matches or spans
constexpr int64_t kUnsetSpan = -1;  // a group that took no part in the match

// ---- the matcher's limits ------------------------------------------------------------------

// Bytes the matcher's recursive step takes on the stack, as the library
// itself reports it (a null call with size -999 answers the negated figure).
unsigned long matcherFrameBytes() {
    static const unsigned long bytes = [] {
        int reported = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        // A library built without stack recursion answers an error code;
        // its frames live on the heap, and any positive figure will do.
        return reported < -100 ? static_cast<unsigned long>(-reported) : 1000ul;
    }();
    return bytes;
}

// The limits for a matcher call made on the calling thread: half of the
// stack left (frame sizes are approximate) divided among its frames.
pcre_extra matchLimits() {
    pcre_extra extra;
    std::memset(&extra, 0, sizeof extra);
    uint64_t room = nystl::platform::stack_room();
    if (room == 0) room = kUnknownStackRoom;
    uint64_t usable = room > kStackReserve ? (room - kStackReserve) / 2 : 0;
    uint64_t depth = usable / matcherFrameBytes();
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = kMatchLimit;
    extra.match_limit_recursion = static_cast<unsigned long>(depth < kMatchLimit ? depth : kMatchLimit);
    return extra;
}

// ---- compiling ------------------------------------------------------------------------------

// The compiled pattern, or null with the exception raised.  The library
// reads the pattern up to its first NUL, so a text holding one is refused
// rather than compiled short.
pcre* compilePattern(Context* ctx, const ValueSlot& text, int options) {
    TextArg regx = argText(text);
    if (regx.nil()) {
        ctx->raiseIllegalArgumentText("args is nilptr");
        return nullptr;
    }
    char message[384];
    const void* nul = std::memchr(regx.data, 0, regx.length);
    if (nul != nullptr) {
        std::snprintf(message, sizeof message, "compile error: %s, on offset:%d", "NUL byte in pattern",
                      int(static_cast<const char*>(nul) - regx.data));
        ctx->raiseIllegalArgumentText(message);
        return nullptr;
    }
    const char* error = nullptr;
    int offset = 0;
    pcre* code = pcre_compile(regx.data, options & ~kNoUtf8Check, &error, &offset, nullptr);
    if (code == nullptr) {
        std::snprintf(message, sizeof message, "compile error: %s, on offset:%d", error ? error : "", offset);
        ctx->raiseIllegalArgumentText(message);
    }
    return code;
}

pcre* patternOf(const ValueSlot* self) { return peerRecord<pcre>(self, 0); }

// Frees what the object held and keeps the new pattern in its place.
void storePattern(const ValueSlot* self, pcre* code) {
    if (pcre* old = takePeerRecordOf<pcre>(self, 0)) pcre_free(old);
    if (!setPeerRecord(self, 0, code)) pcre_free(code);
}

// ---- the result tree ------------------------------------------------------------------------

struct PatternResultNode;
using NodeDeleter = void (*)(PatternResultNode*);

// A counted reference on a node; copies share the count.
struct PatternResultHandle {
    std::atomic<int32_t>* count = nullptr;
    PatternResultNode* node = nullptr;
    NodeDeleter deleter = nullptr;
};

// The span arrays of every match lie end to end in `spanStore`; match i's
// array starts at matchStarts[i] and ends where the next one starts.
struct PatternResultNode {
    std::vector<int64_t> spanStore;
    std::vector<size_t> matchStarts;
    const int64_t* spans = nullptr;  // one-match view: its span array in the owner
    size_t spanCount = 0;
    int64_t span = kListView;
    int32_t errorCode = 0;               // set in the top-level node
    PatternResultNode* owner = nullptr;  // the top-level node: the data and its error code
    PatternResultHandle parentShare;

    bool listsMatches() const { return span == kListView && spans == nullptr; }
    size_t matchCount() const { return matchStarts.size(); }
    size_t spanCountOf(size_t match) const {
        size_t end = match + 1 < matchStarts.size() ? matchStarts[match + 1] : spanStore.size();
        return end - matchStarts[match];
    }
};

void release(PatternResultHandle& handle) {
    if (handle.count != nullptr && handle.count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        handle.deleter(handle.node);
        delete handle.count;
    }
    handle = PatternResultHandle{};
}

PatternResultHandle share(const PatternResultHandle& handle) {
    handle.count->fetch_add(1, std::memory_order_relaxed);
    return handle;
}

// Lets go of the parent first, then of the node's own data.
void deleteNode(PatternResultNode* node) {
    release(node->parentShare);
    delete node;
}

int32_t spanStart(int64_t span) { return int32_t(uint64_t(span) >> 32); }
int32_t spanEnd(int64_t span) { return int32_t(uint32_t(uint64_t(span))); }

// A new Pattern.Result object for the node, in the result.  The node (and
// the parent reference it holds) is released when no object can be made.
void resultObject(Context* ctx, PatternResultNode* node, ValueSlot* result) {
    static const nystl::nystring path("/Pattern/Result");
    Class* cls = ctx->runtime ? ctx->runtime->findClass(path) : nullptr;
    auto* count = new (std::nothrow) std::atomic<int32_t>(1);
    auto* handle = new (std::nothrow) PatternResultHandle{count, node, deleteNode};
    ValueSlot made;
    bool kept = cls != nullptr && count != nullptr && handle != nullptr && cls->newInstance(ctx, made) &&
                setPeerRecord(&made, 0, handle);
    if (!kept) {
        const bool noMemory = count == nullptr || handle == nullptr;
        made.clear();
        delete handle;
        delete count;
        deleteNode(node);
        if (noMemory) ctx->raiseOutOfMemory();
        return;
    }
    if (result) result->assign(made);
    made.clear();
}

// The handle of a result object, or null with "result is nilptr" raised.
PatternResultHandle* handleOf(Context* ctx, const ValueSlot* self) {
    auto* handle = peerRecord<PatternResultHandle>(self, 0);
    if (handle == nullptr) ctx->raiseIllegalArgumentText("result is nilptr");
    return handle;
}

// ---- matching -------------------------------------------------------------------------------

// Where the next round starts after a match [start, end) found by a round
// that started at `from`.  A match that did not move past `from` or is
// empty (or runs backwards, as \K in a lookahead can make it) is passed by
// one character: a whole UTF-8 sequence in UTF-8 mode.
int nextStart(const char* text, int length, int from, int start, int end, bool utf8) {
    if (end > start && end > from) return end;
    int at = end > from ? end : from;
    ++at;
    if (utf8)
        while (at < length && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// Every match of the text from offset 0, into the top-level node.  The
// node's error code is the last round's: the positive count of the match
// that reached the end of the text, or the failing round's negative code.
void matchAll(pcre* code, const TextArg& text, int options, PatternResultNode* node) {
    if (code == nullptr || text.nil()) {
        node->errorCode = PCRE_ERROR_NULL;
        return;
    }
    if (text.length > uint64_t(INT_MAX)) {
        node->errorCode = PCRE_ERROR_BADLENGTH;
        return;
    }
    int groups = 0;
    unsigned long compiled = 0;
    if (pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) != 0 ||
        pcre_fullinfo(code, nullptr, PCRE_INFO_OPTIONS, &compiled) != 0) {
        node->errorCode = PCRE_ERROR_BADMAGIC;
        return;
    }
    const bool utf8 = (compiled & PCRE_UTF8) != 0;
    const int length = int(text.length);
    std::vector<int> offsets(size_t(3) * size_t(groups + 1));
    pcre_extra extra = matchLimits();
    int from = 0;
    int rc = 0;
    options &= ~kNoUtf8Check;
    for (;;) {
        rc = pcre_exec(code, &extra, text.data, length, from, options, offsets.data(), int(offsets.size()));
        if (rc <= 0) break;
        // The first round has checked the whole subject, and every later
        // round starts on a character boundary: checking again would make
        // the loop quadratic in the length of the text.
        options |= kNoUtf8Check;
        node->matchStarts.push_back(node->spanStore.size());
        for (int k = 0; k < rc; ++k) {
            int s = offsets[size_t(2 * k)];
            int e = offsets[size_t(2 * k + 1)];
            node->spanStore.push_back(s < 0 ? kUnsetSpan : int64_t((uint64_t(uint32_t(s)) << 32) | uint32_t(e)));
        }
        int end = offsets[1];
        if (end >= length) break;
        from = nextStart(text.data, length, from, offsets[0], end, utf8);
        if (from > length) break;
    }
    node->errorCode = rc;
}

// ---- Pattern natives ------------------------------------------------------------------------

void constructWith(Context* ctx, ValueSlot* self, const ValueSlot& regx, int options, ValueSlot* result) {
    if (self == nullptr) return;
    pcre* code = compilePattern(ctx, regx, options);
    if (code == nullptr) return;
    storePattern(self, code);
    if (result) result->assign(*self);
}

void construct(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    constructWith(ctx, self, args[0], 0, result);
}

void constructWithOptions(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    constructWith(ctx, self, args[0], argInt(args[1]), result);
}

void compileWith(Context* ctx, const ValueSlot& regx, int options, ValueSlot* result) {
    pcre* code = compilePattern(ctx, regx, options);
    if (code == nullptr) return;
    static const nystl::nystring path("/Pattern");
    Class* cls = ctx->runtime ? ctx->runtime->findClass(path) : nullptr;
    ValueSlot made;
    if (cls == nullptr || !cls->newInstance(ctx, made) || !setPeerRecord(&made, 0, code)) {
        pcre_free(code);
        made.clear();
        return;
    }
    if (result) result->assign(made);
    made.clear();
}

void compile(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    compileWith(ctx, args[0], 0, result);
}

void compileWithOptions(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    compileWith(ctx, args[0], argInt(args[1]), result);
}

void match(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    auto* node = new (std::nothrow) PatternResultNode;
    if (node == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    node->owner = node;
    try {
        matchAll(patternOf(self), argText(args[0]), argInt(args[1]), node);
    } catch (const std::bad_alloc&) {
        delete node;
        ctx->raiseOutOfMemory();
        return;
    }
    resultObject(ctx, node, result);
}

void test(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(0);
    TextArg text = argText(args[0]);
    TextArg regex = argText(args[1]);
    if (text.nil() || regex.nil() || text.length > uint64_t(INT_MAX)) return;
    if (std::memchr(regex.data, 0, regex.length) != nullptr) return;
    const char* error = nullptr;
    int offset = 0;
    pcre* code = pcre_compile(regex.data, 0, &error, &offset, nullptr);
    if (code == nullptr) return;
    int groups = 0;
    if (pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) == 0) {
        std::vector<int> offsets;
        try {
            offsets.resize(size_t(3) * size_t(groups + 1));
        } catch (const std::bad_alloc&) {
            pcre_free(code);
            return;
        }
        pcre_extra extra = matchLimits();
        const int length = int(text.length);
        int rc = pcre_exec(code, &extra, text.data, length, 0, argInt(args[2]) & ~kNoUtf8Check, offsets.data(),
                           int(offsets.size()));
        bool whole = !argBool(args[3]) || (offsets[0] == 0 && offsets[1] == length);
        result->setBool(rc >= 1 && whole ? 1 : 0);
    }
    pcre_free(code);
}

void finalizePattern(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (pcre* code = takePeerRecordOf<pcre>(self, 0)) pcre_free(code);
}

// ---- Pattern.Result natives -----------------------------------------------------------------

void get(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    PatternResultHandle* handle = handleOf(ctx, self);
    if (handle == nullptr) return;
    result->clear();
    const PatternResultNode* node = handle->node;
    if (node->span != kListView) return;  // a span view has no parts
    const int32_t index = argInt(args[0]);
    const size_t count = node->listsMatches() ? node->matchCount() : node->spanCount;
    if (index < 0 || uint64_t(index) >= count) {
        ctx->raiseIllegalArgumentText("out of bound");
        return;
    }
    auto* derived = new (std::nothrow) PatternResultNode;
    if (derived == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    derived->owner = node->owner;
    if (node->listsMatches()) {
        derived->spans = node->spanStore.data() + node->matchStarts[size_t(index)];
        derived->spanCount = node->spanCountOf(size_t(index));
    } else {
        int64_t span = node->spans[index];
        if (span == kUnsetSpan) {
            delete derived;
            return;
        }
        derived->span = span;
    }
    derived->parentShare = share(*handle);
    resultObject(ctx, derived, result);
}

// Span 0 of the view: the node's own span, its match's whole match, or the
// first match's whole match; -1 when there is none.
int64_t firstSpan(const PatternResultNode* node) {
    if (node->span != kListView) return node->span;
    if (node->spans != nullptr) return node->spanCount ? node->spans[0] : kUnsetSpan;
    return node->matchCount() ? node->spanStore[0] : kUnsetSpan;
}

void start(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PatternResultHandle* handle = handleOf(ctx, self);
    if (handle == nullptr) return;
    int64_t span = firstSpan(handle->node);
    result->setInt(span == kUnsetSpan ? -1 : spanStart(span));
}

void end(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PatternResultHandle* handle = handleOf(ctx, self);
    if (handle == nullptr) return;
    int64_t span = firstSpan(handle->node);
    result->setInt(span == kUnsetSpan ? -1 : spanEnd(span));
}

void length(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PatternResultHandle* handle = handleOf(ctx, self);
    if (handle == nullptr) return;
    const PatternResultNode* node = handle->node;
    if (node->span != kListView) result->setInt(spanEnd(node->span) - spanStart(node->span));
    else if (node->spans != nullptr) result->setInt(int64_t(node->spanCount));
    else result->setInt(int64_t(node->matchCount()));
}

void errorCode(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    PatternResultHandle* handle = handleOf(ctx, self);
    if (handle == nullptr) return;
    result->setInt(handle->node->owner->errorCode);
}

void finalizeResult(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* handle = takePeerRecordOf<PatternResultHandle>(self, 0);
    if (handle == nullptr) return;
    release(*handle);
    delete handle;
}

// Registrar order: the two constructors, the two Compile forms, match, test,
// finalize.
const NativeFunction kPatternNatives[] = {construct, constructWithOptions, compile, compileWithOptions,
                                          match,     test,                 finalizePattern};
// get, start, end, length, errorCode, finalize.
const NativeFunction kPatternResultNatives[] = {get, start, end, length, errorCode, finalizeResult};

}  // namespace

const NativeFunction* patternNatives(uint32_t* count) {
    *count = uint32_t(sizeof kPatternNatives / sizeof kPatternNatives[0]);
    return kPatternNatives;
}

const NativeFunction* patternResultNatives(uint32_t* count) {
    *count = uint32_t(sizeof kPatternResultNatives / sizeof kPatternResultNatives[0]);
    return kPatternResultNatives;
}

}  // namespace quarnvm
