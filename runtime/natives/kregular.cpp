// The natives of KRegular and KRegular.Result: a window of a byte array
// matched by the runtime's own pattern engine (nypattern.h), and the
// accessors of what the match found.  A result keeps its matcher in the
// object's native peer word; only Match puts one there, so the accessors
// serve only results Match made.
#include <cstring>

#include "array.h"
#include "nativeargs.h"
#include "nypattern.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// Element evaluations one Match may take.  Nested searches over a long
// window would otherwise run for hours; a match that needs more fails.
constexpr int64_t kMatchStepLimit = 10000000;

class RegularPeer final : public NativePeer {
public:
    nystl::nyPatternMatcher matcher;
};

RegularPeer* peerIn(const ValueSlot* self) {
    Class* cls = instanceIn(self);
    return cls ? dynamic_cast<RegularPeer*>(cls->nativePeer()) : nullptr;
}

// The receiver's matcher, or null after raising NullPointerException (not a
// result of Match, or one whose finalize has run).
const nystl::nyPatternMatcher* matcherOf(Context* ctx, const ValueSlot* self) {
    RegularPeer* peer = peerIn(self);
    if (peer == nullptr) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    return &peer->matcher;
}

void setEngineValue(ValueSlot* result, int64_t value) { result->setInt(int32_t(uint32_t(uint64_t(value)))); }

// ---- KRegular ------------------------------------------------------------------------------------------------

void match(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    Array* data = argArray(args[0]);
    if (data == nullptr) {
        ctx->raiseIllegalArgumentText("data is null");
        return;
    }
    TextArg expression = argText(args[3]);
    if (expression.nil()) {
        ctx->raiseIllegalArgumentText("Regular is null");
        return;
    }
    // Unsigned, and without forming pos + length, which could wrap: a
    // negative pos or length is out of range, and so is pos at the end.
    uint64_t pos = uint64_t(argLong(args[1]));
    uint64_t length = uint64_t(argLong(args[2]));
    uint64_t size = data->elementCount() * Array::elementSize(data->type);
    if (pos >= size || length > size - pos) {
        ctx->raiseIllegalArgumentText("pos / length invalid");
        return;
    }
    result->clear();
    // An empty window is no error, and there is nothing in it to match.
    if (length == 0) return;
    auto* peer = new RegularPeer;
    peer->matcher.setStepLimit(kMatchStepLimit);
    if (!peer->matcher.match(static_cast<const uint8_t*>(data->arrayData()), int64_t(pos), int64_t(length),
                             expression.data, 0, int64_t(expression.length))) {
        delete peer;
        return;
    }
    nystl::nystring path;
    path.assign_bytes("/KRegular/Result", std::strlen("/KRegular/Result"));
    Class* cls = ctx->runtime->findClass(path);
    path.free_storage();
    ValueSlot made;
    if (cls == nullptr || !cls->newInstance(ctx, made)) {
        delete peer;
        return;
    }
    static_cast<Class*>(static_cast<gcObject*>(made.object()))->setNativePeer(peer);
    result->assign(made);
    made.clear();
}

// ---- KRegular.Result -----------------------------------------------------------------------------------------

void construct(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {
    ctx->raiseIllegalArgumentText("class can not be instance");
}

void isSucceed(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (const nystl::nyPatternMatcher* m = matcherOf(ctx, self)) result->setBool(m->succeeded());
}

void getValue(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    if (const nystl::nyPatternMatcher* m = matcherOf(ctx, self))
        setEngineValue(result, m->namedCapture(argCharByte(args[0])));
}

void getMatchResult(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (const nystl::nyPatternMatcher* m = matcherOf(ctx, self)) setEngineValue(result, m->errorCode());
}

// Where the match ends, as an index into the whole array.
void getRegularLength(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (const nystl::nyPatternMatcher* m = matcherOf(ctx, self)) setEngineValue(result, m->position());
}

void getRegularPosition(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (const nystl::nyPatternMatcher* m = matcherOf(ctx, self)) setEngineValue(result, m->firstSectionPosition());
}

// The section accessors: the engine's value for section `id`, which must be
// below the section count (compared unsigned, so -1 is out of range too).
using SectionValue = int64_t (nystl::nyPatternMatcher::*)(int64_t) const noexcept;

template <SectionValue value>
void sectionNative(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    const nystl::nyPatternMatcher* m = matcherOf(ctx, self);
    if (m == nullptr) return;
    uint64_t id = uint64_t(argLong(args[0]));
    if (id >= uint64_t(m->sectionCount())) {
        ctx->raiseIllegalArgumentText("section out of range");
        return;
    }
    setEngineValue(result, (m->*value)(int64_t(id)));
}

void getSectionCount(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (const nystl::nyPatternMatcher* m = matcherOf(ctx, self)) setEngineValue(result, m->sectionCount());
}

// Frees the match; a second call, or one on any other object, does nothing.
void finalizeResult(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    RegularPeer* peer = peerIn(self);
    if (peer == nullptr) return;
    instanceIn(self)->setNativePeer(nullptr);
    delete peer;
}

const NativeFunction kKRegularNatives[] = {match};

const NativeFunction kKRegularResultNatives[] = {
    construct,
    isSucceed,
    getValue,
    getMatchResult,
    getRegularLength,
    getRegularPosition,
    sectionNative<&nystl::nyPatternMatcher::sectionLength>,
    sectionNative<&nystl::nyPatternMatcher::sectionPosition>,
    sectionNative<&nystl::nyPatternMatcher::expressionSectionLength>,
    sectionNative<&nystl::nyPatternMatcher::expressionSectionPosition>,
    getSectionCount,
    finalizeResult,
};

}  // namespace

const NativeFunction* kregularNatives(uint32_t* count) {
    *count = sizeof kKRegularNatives / sizeof kKRegularNatives[0];
    return kKRegularNatives;
}

const NativeFunction* kregularResultNatives(uint32_t* count) {
    *count = sizeof kKRegularResultNatives / sizeof kKRegularResultNatives[0];
    return kKRegularResultNatives;
}

}  // namespace quarnvm
