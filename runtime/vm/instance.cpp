/*
 * Routes the member operations of a nested class bound to an enclosing object, and manages the
 * slot storage behind closures and frame stacks. In a binding, plain operations go to the bound
 * class with the level unchanged, while outer forms go to the enclosing object with the level
 * lowered by one. A closure or stack keeps its values in one growing block, plus a fixed block of
 * its own once keepFrame() has run, and slot indexes run on from the fixed block into the growing
 * one. Growth may move the growing block, so resize() works out slots and frame again. The inline
 * push and pop code in the header works on the same counts and pointers, so both sides must keep
 * them in step.
 */
#include "instance.h"

#include <cstdlib>
#include <new>

#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- Instance ----------------------------------------------------------------------------------

Instance::Instance() {
#ifdef QUARN_DEBUG_SUPPORT
    kind = GC_KIND_INSTANCE;
#endif
}

// Both slots get this binding as their owner, so the references they hold belong to it and
// clearReferences() has to let go of both.
void Instance::bindTo(Object* enclosingObject, const ValueSlot& nestedClass) {
    enclosing.setObject(this, enclosingObject);
    delegate.assignOwned(this, nestedClass);
}

void Instance::recycle(VMRuntime* runtime) { runtime->freeInstance(this); }

// The two slots are members of the binding alone, unknown to the base class, so they are cleared
// here on top of what the base clears.
void Instance::clearReferences() {
    Object::clearReferences();
    enclosing.clear();
    delegate.clear();
}

// Either of these may answer null. The forwards that use them test for that and then answer null,
// false or zero, or do nothing, so a caller can't tell a missing object from a member that was not
// found.
Object* Instance::enclosingObject() const { return enclosing.asObject(); }
Object* Instance::delegateObject() const { return delegate.asObject(); }

// The question goes to the bound class; the binding does not compare itself with the target. With
// no bound class the answer is false.
bool Instance::inheritsFrom(Object* target) {
    Object* d = delegateObject();
    return d ? d->inheritsFrom(target) : false;
}

// Calls the plain form on the enclosing object, not its outer form, so that object decides afresh
// where the lowered level leads. For example, level 2, index 5 becomes staticMethod(1, 5) there,
// and level 1 becomes level 0. The level must be at least 1 on entry, or a negative one is passed
// on.
MethodEntry Instance::outerStaticMethod(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->staticMethod(level - 1, index) : nullptr;
}
MethodEntry Instance::outerInstanceMethod(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->instanceMethod(level - 1, index) : nullptr;
}
// False with no enclosing object means that nothing was stored and the value is untouched.
bool Instance::outerSetField(int32_t level, int32_t index, ValueSlot& value) {
    Object* e = enclosingObject();
    return e ? e->setField(level - 1, index, value) : false;
}
bool Instance::outerSetStaticField(int32_t level, int32_t index, ValueSlot& value) {
    Object* e = enclosingObject();
    return e ? e->setStaticField(level - 1, index, value) : false;
}
// The reference forms answer the address of a slot held elsewhere, not in this binding, or null
// when there is no enclosing object, so the result needs a test before use.
ValueSlot* Instance::outerAnonymousFieldRef(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->anonymousFieldRef(level - 1, index) : nullptr;
}
ValueSlot* Instance::outerFieldRef(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->fieldRef(level - 1, index) : nullptr;
}
ValueSlot* Instance::outerStaticFieldRef(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->staticFieldRef(level - 1, index) : nullptr;
}
ValueSlot* Instance::outerCapturedRef(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->capturedRef(level - 1, index) : nullptr;
}
// There is no result to report a missing enclosing object: the target then simply keeps what it
// held before the call.
void Instance::outerStoreThis(Context* ctx, int32_t level, ValueSlot& target) {
    if (Object* e = enclosingObject()) e->storeThis(ctx, level - 1, target);
}

int64_t Instance::reserved1() {
    Object* d = delegateObject();
    return d ? d->reserved1() : 0;
}
int64_t Instance::reserved2() {
    Object* d = delegateObject();
    return d ? d->reserved2() : 0;
}
int64_t Instance::reserved3() {
    Object* d = delegateObject();
    return d ? d->reserved3() : 0;
}
void* Instance::arrayData() {
    Object* d = delegateObject();
    return d ? d->arrayData() : nullptr;
}
void* Instance::nativePointer() {
    Object* d = delegateObject();
    return d ? d->nativePointer() : nullptr;
}
// The bound class makes the object first, since only then is there something in result to link.
// When it fails, false is answered and no link is set.
bool Instance::newInstance(Context* ctx, ValueSlot& result) {
    Object* d = delegateObject();
    if (d == nullptr || !d->newInstance(ctx, result)) return false;
    // The exact type is tested because the static_cast checks nothing itself. An object of another
    // type is left without a link, and the call still succeeds.
    if (Object* made = result.asObject(); isExactly<Class>(made)) static_cast<Class*>(made)->setLink(this);
    return true;
}
// Handled by the slot rather than by the object in it, so what an empty slot does is decided there
// and not by a null test here.
void Instance::bindClosure(Closesure* closure) { delegate.bindClosure(closure); }
Object* Instance::sideEntry(Context* ctx, uint32_t index) {
    Object* d = delegateObject();
    return d ? d->sideEntry(ctx, index) : nullptr;
}
// Without a bound class the entry is dropped silently; sideEntry() would then answer null for it.
void Instance::setSideEntry(Context* ctx, uint32_t index, Object* object) {
    if (Object* d = delegateObject()) d->setSideEntry(ctx, index, object);
}
void Instance::loadNativeLibrary(Context* ctx, ValueSlot* args) {
    if (Object* d = delegateObject()) d->loadNativeLibrary(ctx, args);
}
void Instance::unloadNativeLibrary(Context* ctx) {
    if (Object* d = delegateObject()) d->unloadNativeLibrary(ctx);
}
#ifdef QUARN_DEBUG_SUPPORT
const char* Instance::className() {
    Object* d = delegateObject();
    return d ? d->className() : nullptr;
}
#endif

// ---- member operations: level 0 and inward go to the bound class, outer
// forms to the enclosing object one level further in ----

MethodEntry Instance::staticMethod(int32_t level, int32_t index) {
    // The level is passed on as it came, because stepping through the binding to its class is not
    // a step outward: staticMethod(1, 3) stays (1, 3). Lowering it here as well would count one
    // level twice.
    Object* d = delegateObject();
    return d ? d->staticMethod(level, index) : nullptr;
}

MethodEntry Instance::instanceMethod(int32_t level, int32_t index) {
    Object* d = delegateObject();
    return d ? d->instanceMethod(level, index) : nullptr;
}

bool Instance::setField(int32_t level, int32_t index, ValueSlot& value) {
    Object* d = delegateObject();
    return d ? d->setField(level, index, value) : false;
}

bool Instance::setStaticField(int32_t level, int32_t index, ValueSlot& value) {
    Object* d = delegateObject();
    return d ? d->setStaticField(level, index, value) : false;
}

ValueSlot* Instance::anonymousFieldRef(int32_t level, int32_t index) {
    Object* d = delegateObject();
    return d ? d->anonymousFieldRef(level, index) : nullptr;
}

ValueSlot* Instance::fieldRef(int32_t level, int32_t index) {
    Object* d = delegateObject();
    return d ? d->fieldRef(level, index) : nullptr;
}

ValueSlot* Instance::staticFieldRef(int32_t level, int32_t index) {
    Object* d = delegateObject();
    return d ? d->staticFieldRef(level, index) : nullptr;
}

ValueSlot* Instance::capturedRef(int32_t level, int32_t index) {
    Object* d = delegateObject();
    return d ? d->capturedRef(level, index) : nullptr;
}

void Instance::storeThis(Context* ctx, int32_t level, ValueSlot& target) {
    if (Object* d = delegateObject()) d->storeThis(ctx, level, target);
}

bool Instance::setCaptured(int32_t level, int32_t index, ValueSlot& value) {
    Object* d = delegateObject();
    return d ? d->setCaptured(level, index, value) : false;
}

// The lowered level goes to setCaptured() of the enclosing object, so a captured variable one
// level out is reached there at level 0.
bool Instance::outerSetCaptured(int32_t level, int32_t index, ValueSlot& value) {
    Object* e = enclosingObject();
    return e ? e->setCaptured(level - 1, index, value) : false;
}

// The field operations from here on only route: the work on the field and the writing of r happen
// in the object reached. With no such object r keeps its old content, so a caller must not take it
// for a fresh result.
void Instance::xorField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->xorField(level, index, v, r);
}

// For example, level 2, index 4 goes on as xorField(1, 4, v, r); the index, operand and result
// slot pass through unchanged.
void Instance::outerXorField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->xorField(level - 1, index, v, r);
}

void Instance::orField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->orField(level, index, v, r);
}

void Instance::outerOrField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->orField(level - 1, index, v, r);
}

void Instance::andField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->andField(level, index, v, r);
}

void Instance::outerAndField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->andField(level - 1, index, v, r);
}

void Instance::modField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->modField(ctx, level, index, v, r);
}

void Instance::outerModField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->modField(ctx, level - 1, index, v, r);
}

void Instance::divField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->divField(ctx, level, index, v, r);
}

void Instance::outerDivField(Context* ctx, int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->divField(ctx, level - 1, index, v, r);
}

// Arithmetic operands travel as whole value slots, so their kind reaches the object that holds the
// field. The bitwise and shift forms take a plain 64-bit integer, which the caller must have taken
// out of its slot beforehand.
void Instance::mulField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->mulField(level, index, v, r);
}

void Instance::outerMulField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->mulField(level - 1, index, v, r);
}

void Instance::subField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->subField(level, index, v, r);
}

void Instance::outerSubField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->subField(level - 1, index, v, r);
}

void Instance::addField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->addField(level, index, v, r);
}

void Instance::outerAddField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->addField(level - 1, index, v, r);
}

void Instance::shrField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->shrField(level, index, v, r);
}

void Instance::outerShrField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->shrField(level - 1, index, v, r);
}

void Instance::shlField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->shlField(level, index, v, r);
}

void Instance::outerShlField(int32_t level, int32_t index, int64_t v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->shlField(level - 1, index, v, r);
}

// Unlike setField(), this form reports no success or failure; r is the only way back to the
// caller.
void Instance::storeField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* d = delegateObject()) d->storeField(level, index, v, r);
}

void Instance::outerStoreField(int32_t level, int32_t index, ValueSlot& v, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->storeField(level - 1, index, v, r);
}

void Instance::preDecField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* d = delegateObject()) d->preDecField(level, index, r);
}

void Instance::outerPreDecField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->preDecField(level - 1, index, r);
}

void Instance::preIncField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* d = delegateObject()) d->preIncField(level, index, r);
}

void Instance::outerPreIncField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->preIncField(level - 1, index, r);
}

void Instance::postDecField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* d = delegateObject()) d->postDecField(level, index, r);
}

void Instance::outerPostDecField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->postDecField(level - 1, index, r);
}

void Instance::postIncField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* d = delegateObject()) d->postIncField(level, index, r);
}

void Instance::outerPostIncField(int32_t level, int32_t index, ValueSlot& r) {
    if (Object* e = enclosingObject()) e->postIncField(level - 1, index, r);
}

// ---- Closesure ---------------------------------------------------------------------------------

Closesure::Closesure() {
    // No slot storage is made here. Count and capacity start at 0, so the first push finds no room
    // and goes through the growing path.
    exactType = EXACT_TYPE;
#ifdef QUARN_DEBUG_SUPPORT
    kind = GC_KIND_CLOSURE;
#endif
}

Closesure::~Closesure() {
    // slots points keptCount places before the real block, so the count is added back to get the
    // address to free. Without a block the sum would be no heap address at all, hence the test.
    // Slot destructors are not run, so counted references must have been released before this.
    if (allocated) std::free(static_cast<void*>(slots + keptCount));
    std::free(static_cast<void*>(kept));
    std::free(savedBases);
}

// Read at the moment storage is made or grown. A stack made before the value rose gets the wider
// slack above its capacity only through provideSlack() or its next growth.
uint32_t frameSlack = 0;
// One bit for each index, 64 to a word: index 130 is bit 2 of word 2.
std::atomic<uint64_t> capturedIndexBits[CAPTURED_INDEX_LIMIT / 64];
// Readers load this with acquire and the bits relaxed, so the bits must be complete before it is
// set with a release store. Otherwise a named index could be read as unnamed and its slot left
// unmarked.
std::atomic<bool> capturedIndexesKnown{false};

void Closesure::resize(uint64_t newCapacity) {
    // The storage holds the slots from index keptCount up (slots is its
    // start less keptCount); the kept frame's own storage never moves.
    const uint64_t total = newCapacity - keptCount + frameSlack;
    // With keptCount 4, slack 10 and a new capacity of 9, total is 15: the block serves slots[4]
    // to slots[18], while pushes count only up to index 8 as room.
    if (total > allocated) {
        // The real start of the block, which realloc needs; a stack without a block passes null
        // and gets a new one. The slots are moved as raw bytes, so pointers and references into
        // the old block are invalid afterwards.
        ValueSlot* old = allocated ? slots + keptCount : nullptr;
        auto* grown = static_cast<ValueSlot*>(std::realloc(static_cast<void*>(old), total * sizeof(ValueSlot)));
        if (grown == nullptr) std::abort();
        // Storage beyond the count is only ever read by frame slots of a
        // damaged image: it holds empty slots, never raw memory.
        for (uint64_t i = allocated; i < total; ++i) new (&grown[i]) ValueSlot;
        allocated = uint32_t(total);
        slots = grown - keptCount;
        // The current frame moves with the block. The exception is a kept frame that is itself
        // current (kept set, no saved bases), whose pointer must stay on kept.
        if (savedCount || kept == nullptr) frame = slots + frameBase;
    }
    // Capacity only rises here. A call with the present capacity, as provideSlack() makes, can
    // thus widen the slack without changing the room for pushes.
    if (newCapacity > capacity) capacity = uint32_t(newCapacity);
}

void Closesure::keepFrame(const ValueSlot* from, uint32_t n, uint32_t locals) {
    // The larger of the two decides: with n 2 and locals 5 the frame has 5 slots, of which 0 and 1
    // are copied and 2 to 4 stay empty.
    const uint32_t total = n > locals ? n : locals;
    const uint64_t room = uint64_t(total) + frameSlack;
    // Asks for at least one slot, since malloc(0) may answer null, which would be taken for a
    // failure and would also look like a stack with no kept frame.
    kept = static_cast<ValueSlot*>(std::malloc((room ? room : 1) * sizeof(ValueSlot)));
    if (kept == nullptr) std::abort();
    for (uint64_t i = 0; i < room; ++i) new (&kept[i]) ValueSlot;
    for (uint32_t i = 0; i < total; ++i) {
        ValueSlot& s = kept[i];
        // The owner and the shared mark are set before the value goes in, so that assign() works
        // on a slot that already has both.
        s.setOwner(slotOwner());
        if (shared) s.markShared();
        if (i >= n) continue;
        const uint8_t k = from[i].kind();
        // The short way is open only to unshared scalars: initScalar() overwrites the flags with
        // the bare kind and would wipe out the shared mark.
        if (k < VT_STRING && !shared && !from[i].isShared()) {
            initScalar(s, from[i].payload, k);
        } else {
            s.assign(from[i]);
        }
    }
    keptCount = count = capacity = total;
    // The base is the end of the kept frame, not 0, although frame points at its start. pop()
    // truncates to the base, so this value keeps it from reaching into the kept slots, and
    // popToBottom() restores the same pair.
    frameBase = total;
    frame = kept;
    // The storage above it, with the slack a callee's frame relies on.
    resize(total);
}

void Closesure::shed() {
    // Does nothing without a kept frame, with slots still in use above it, or with no block to
    // free.
    if (kept == nullptr || count != keptCount || allocated == 0) return;
    std::free(static_cast<void*>(slots + keptCount));
    slots = nullptr;
    allocated = 0;
    // Capacity drops to the kept frame, so a later push sees no room and allocates again instead
    // of writing through the null pointer.
    capacity = keptCount;
}

void Closesure::growSlots(uint64_t atLeast) {
    // Doubling plus one lets growth start from 0: 0, 1, 3, 7. It is computed in 64 bits so that it
    // can't wrap before the comparison; an atLeast of 0 asks for plain doubling.
    uint64_t n = uint64_t(capacity) * 2 + 1;
    if (n < atLeast) n = atLeast;
    resize(n);
}

// pushFrame() calls this when the saved bases are full. They are plain integers, so realloc may
// move them freely, and the capacity goes 0, 1, 3, 7.
void Closesure::growSaved() {
    uint32_t n = savedCapacity * 2 + 1;
    auto* grown = static_cast<uint64_t*>(std::realloc(savedBases, n * sizeof(uint64_t)));
    if (grown == nullptr) std::abort();
    savedBases = grown;
    savedCapacity = n;
}

void Closesure::ensure(uint32_t n) {
    // n is a total for the whole stack, not for the current frame; reserve() adds the frame base
    // first. With 5 slots in use and n 8, slots 5 to 7 are written. Growth is to exactly n,
    // without doubling.
    if (n <= count) return;
    if (n > capacity) resize(n);
    // Each fresh slot (a callee's local, reserved on every call whose frame
    // grows past its arguments) is written whole once: empty, its owner and
    // shared mark those of the stack, read once for all of them.
    gcObject* const owner = slotOwner();
    const uint8_t flags = shared ? ValueSlot::SHARED : uint8_t(0);
    for (uint32_t i = count; i < n; ++i) slots[i].initFresh(0, flags, owner);
    count = n;
}

ValueSlot& Closesure::appendEmpty() {
    if (count == capacity) growSlots(0);
    // Constructed anew because a slot above the count may still hold a dropped scalar. The
    // reference answered is good only until the stack next grows or drops the slot.
    ValueSlot* s = new (&slots[count++]) ValueSlot;
    s->setOwner(slotOwner());
    if (shared) s->markShared();
    return *s;
}

// The rest of capture(): a scalar that needs more room, or a value whose
// references are counted.
void Closesure::captureSlow(const ValueSlot& value) {
    uint8_t k = value.kind();
    if (k < VT_STRING && !shared && !value.isShared()) {
        if (count == capacity) growSlots(0);
        initScalar(slots[count++], value.payload, k);
        return;
    }
    if (k == VT_STRING && !shared && !value.isShared()) {
        // A text, copied as assign copies it into an empty slot (taken
        // before the slots may move: the value may be one of them).
        const ValueSlot::TextCopy copy = value.copyText();
        const uint32_t length = value.length;
        if (count == capacity) growSlots(0);
        ValueSlot& s = slots[count++];
        initScalar(s, copy.payload, VT_STRING);
        // These two must follow initScalar(), which stores the bare kind and a length of 0: the
        // flags of the copy and the text's length would otherwise be lost.
        s.flags = copy.flags;
        s.length = length;
        return;
    }
    appendEmpty().assign(value);
}

void Closesure::recycle(VMRuntime* runtime) { runtime->freeClosure(this); }

// Two loops because the slots lie in two blocks: slots[i] has no storage behind it below
// keptCount. Counts and storage stay as they are, so the same indexes remain valid and find empty
// slots.
void Closesure::clearReferences() {
    for (uint32_t i = 0; i < keptCount; ++i) kept[i].clear();
    for (uint32_t i = keptCount; i < count; ++i) slots[i].clear();
}

}  // namespace quarnvm
