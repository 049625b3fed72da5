#include "array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "context.h"
#include "elementrules.h"
#include "instance.h"
#include "memberhold.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

#ifdef QUARN_DEBUG_SUPPORT
// Bytes of owned element storage, for the debugger's heap statistics.
std::atomic<int64_t> arrayBytes{0};

void countBytes(int64_t delta) { arrayBytes.fetch_add(delta, std::memory_order_relaxed); }
#else
void countBytes(int64_t) {}
#endif

bool isSlotType(uint32_t type) { return type == VT_STRING || type == VT_OBJECT; }

// The array-class cache of a class object is read and filled under its
// object lock.
void lockObject(Object* o) {
    uint8_t expected = 0;
    while (!o->objectLock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        expected = 0;
}
void unlockObject(Object* o) { o->objectLock.store(0, std::memory_order_release); }

// The frame stack as the array instructions see it: slots counted from the
// bottom, the top at count - 1.
uint64_t frameCount(Context* ctx) { return ctx->frameStack ? ctx->frameStack->count : 0; }
// The lowest slot they may reach: a kept frame's slots lie elsewhere.
uint64_t frameFloor(Context* ctx) { return ctx->frameStack ? ctx->frameStack->floor() : 0; }
ValueSlot& frameSlot(Context* ctx, uint64_t position) { return ctx->frameStack->slots[position]; }

uint64_t lengthForBytes(uint32_t type, uint64_t byteLength) {
    uint32_t size = (type >= VT_BYTE && type <= VT_BOOL) ? Array::elementSize(type) : 0;
    return size ? byteLength / size : 0;
}

}  // namespace

void Closesure::popValues(uint64_t n) {
    while (n-- > 0 && count > keptCount) {
        slots[count - 1].clear();
        --count;
    }
}

// Everything set before the array is tracked: from then on a marking may
// walk it.
Array::Array() {
    exactType = EXACT_TYPE;
#ifdef QUARN_DEBUG_SUPPORT
    kind = GC_KIND_ARRAY;
#endif
    length.setOwner(this);
    elementClass.setOwner(this);
    length.setInt(0);
}

Array::~Array() { releaseStorage(); }

namespace {

// The element-write hold (beginElementWrite) for code that is no
// instruction and may run on any thread (a release, an allocation's fill):
// the solo mark as an edge edit takes it, else the array's heap gate.  It
// takes no element hold: only the array's maker or its last holder writes
// its slots so.
class ElementWriteAnywhere {
public:
    explicit ElementWriteAnywhere(const Array* a) {
        if (solo_.solo()) return;
        GCHeap* h = a->heap();
        if (h != nullptr && h->gateNeeded()) {
            gate_ = h;
            h->enterGate();
        }
    }
    ~ElementWriteAnywhere() {
        if (gate_ != nullptr) gate_->leaveGate();
    }
    ElementWriteAnywhere(const ElementWriteAnywhere&) = delete;
    ElementWriteAnywhere& operator=(const ElementWriteAnywhere&) = delete;

private:
    SoloEdgeEdit solo_;
    GCHeap* gate_ = nullptr;
};

}  // namespace

uint32_t Array::elementSize(uint32_t type) {
    switch (type) {
        case VT_BYTE: case VT_BOOL: return 1;
        case VT_CHAR: case VT_SHORT: return 2;
        case VT_INT: return 4;
        case VT_LONG: case VT_DOUBLE: return 8;
        case VT_STRING: case VT_OBJECT: return sizeof(ValueSlot);
        default: return 0;
    }
}

#ifdef QUARN_DEBUG_SUPPORT
int64_t Array::storageBytes() { return arrayBytes.load(std::memory_order_relaxed); }
#endif

void Array::recycle(VMRuntime* runtime) { runtime->freeArray(this); }

ValueSlot* Array::fieldRef(int32_t level, int32_t index) {
    return level == 0 && index == 0 ? &length : nullptr;
}

// ---- storage ----------------------------------------------------------------------------------------

uint64_t arrayStorageLimit = uint64_t(1) << 48;

bool Array::makeStorage(uint32_t elementType, int64_t count, bool zeroed) {
    uint32_t size = elementSize(elementType);
    if (size == 0 || count < 0) return false;
    uint64_t bytes;
    if (__builtin_mul_overflow(uint64_t(count) + 1, uint64_t(size), &bytes) || bytes > arrayStorageLimit)
        return false;
    releaseStorage();
    if (isSlotType(elementType)) {
        // The block starts with the number of slots constructed in it.
        auto* block = static_cast<uint64_t*>(std::malloc(bytes + sizeof(uint64_t)));
        if (block == nullptr) return false;
        block[0] = uint64_t(count) + 1;
        auto* s = reinterpret_cast<ValueSlot*>(block + 1);
        for (uint64_t i = 0; i <= uint64_t(count); ++i) {
            new (&s[i]) ValueSlot;
            s[i].setOwner(gcObject::elementOwner(this));
        }
        // Published whole: a marking reads the slots once it sees them.
        __atomic_store_n(&data, static_cast<void*>(s), __ATOMIC_RELEASE);
    } else {
        void* block = zeroed ? std::calloc(uint64_t(count) + 1, size) : std::malloc(bytes);
        if (block == nullptr) return false;
        __atomic_store_n(&data, block, __ATOMIC_RELEASE);
    }
    external = 0;
    countBytes(int64_t(bytes));
    return true;
}

void Array::adopt(uint32_t elementType, void* buffer, uint64_t count, bool foreign) {
    releaseStorage();
    setType(elementType);
    if (isSlotType(elementType) || count >= (uint64_t(1) << 48)) {
        // Raw bytes are never taken for value slots: reading them as slots
        // would follow whatever pointers the bytes happen to form.
        if (!foreign) std::free(buffer);
        length.setLong(0);
        return;
    }
    __atomic_store_n(&data, buffer, __ATOMIC_RELEASE);
    external = foreign ? 1 : 0;
    length.setLong(int64_t(count));
    if (!foreign && buffer) countBytes(int64_t((count + 1) * elementSize(elementType)));
}

// Owned storage leaves the byte counter as it entered: (length + 1) elements.
void Array::releaseStorage() {
    if (data == nullptr) return;
    if (holdsSlots()) {
        uint64_t* block = static_cast<uint64_t*>(data) - 1;
        ValueSlot* s = slots();
        const uint64_t made = block[0];
        {
            // Out of a marking's reach first; the slots are let go after
            // (which may free objects and pass gates of their own).
            ElementWriteAnywhere detach(this);
            __atomic_store_n(&data, static_cast<void*>(nullptr), __ATOMIC_RELAXED);
        }
        for (uint64_t i = 0; i < made; ++i) s[i].clear();
        for (uint64_t i = 0; i < made; ++i) s[i].~ValueSlot();
        std::free(block);
        countBytes(-int64_t(made * sizeof(ValueSlot)));
    } else {
        void* block = data;
        __atomic_store_n(&data, static_cast<void*>(nullptr), __ATOMIC_RELAXED);
        if (!external) {
            std::free(block);
            countBytes(-int64_t((elementCount() + 1) * elementSize(type)));
        }
    }
    external = 0;
}

void Array::clearReferences() {
    Object::clearReferences();
    releaseStorage();
    length.clear();
    elementClass.clear();
}

void Array::setTypeClass(Context* ctx, uint32_t elementType) {
    VMRuntime* rt = ctx ? ctx->runtime : heap() ? heap()->runtime : nullptr;
    if (rt == nullptr || elementType >= rt->primitiveClassSlots.count) return;
    int64_t index = rt->primitiveClassSlots[elementType];
    ValueSlot* cls = index > 0 ? globalSlot(uint32_t(index)) : nullptr;
    if (cls) elementClass.assign(*cls);
}

bool Array::allocate(Context* ctx, uint32_t elementType, int64_t count) {
    setType(elementType);
    setTypeClass(ctx, elementType);
    if (!makeStorage(elementType, count, false)) {
        if (ctx) ctx->raiseOutOfMemory();
        return false;
    }
    length.setLong(count);
    return true;
}

bool Array::initStrings(Context* ctx, uint32_t elementType, const nystl::nystring* texts, uint64_t count) {
    setType(elementType);
    setTypeClass(ctx, elementType);
    if (!isSlotType(elementType) || !makeStorage(elementType, int64_t(count), false)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (!slots()[i].setStringFrom(texts[i])) return false;
    }
    length.setLong(int64_t(count));
    return true;
}

bool Array::initFromBytes(Context* ctx, uint32_t elementType, const uint8_t* bytes, uint64_t byteLength) {
    setType(elementType);
    setTypeClass(ctx, elementType);
    void* block = std::malloc(byteLength + 1);
    if (block == nullptr) return false;
    if (byteLength) std::memcpy(block, bytes, byteLength);
    adopt(elementType, block, lengthForBytes(elementType, byteLength), false);
    return true;
}

bool Array::wrapBuffer(Context* ctx, uint32_t elementType, void* buffer, uint64_t byteLength) {
    setType(elementType);
    setTypeClass(ctx, elementType);
    adopt(elementType, buffer, lengthForBytes(elementType, byteLength), false);
    return true;
}

void Array::adoptBuffer(uint32_t elementType, void* buffer, uint64_t count) {
    adopt(elementType, buffer, count, false);
}

void Array::adoptForeignBuffer(uint32_t elementType, void* buffer, uint64_t count) {
    adopt(elementType, buffer, count, true);
}

void Array::detachForeignBuffer() {
    if (!external) return;
    __atomic_store_n(&data, static_cast<void*>(nullptr), __ATOMIC_RELAXED);
    external = 0;
    length.setLong(0);
}

// ---- multi-dimensional allocation ------------------------------------------------------------------

bool Array::setElementClass(Context* ctx, int32_t depth, ValueSlot& classSlot) {
    if (depth < 1) {
        // Never rewritten in place: a marking reads the type of an array
        // whose storage it sees.
        if (type != classSlot.kind()) setType(classSlot.kind());
        elementClass.assign(classSlot);
        return true;
    }
    Object* t = classSlot.asObject();
    if (t == nullptr) return true;
    lockObject(t);
    Object* cached = t->sideEntry(ctx, uint32_t(depth));
    unlockObject(t);
    if (cached) {
        elementClass.setObject(this, cached);
        return true;
    }
    // Made outside the class's lock: an allocation may run finalizers, and
    // one of them may want the same cache.
    VMRuntime* rt = ctx ? ctx->runtime : heap() ? heap()->runtime : nullptr;
    Array* arrayClass = rt ? rt->newArray() : nullptr;
    if (arrayClass == nullptr) return false;
    arrayClass->setType(VT_OBJECT);
    arrayClass->setElementClass(ctx, depth - 1, classSlot);
    lockObject(t);
    cached = t->sideEntry(ctx, uint32_t(depth));
    if (cached == nullptr) {
        t->setSideEntry(ctx, uint32_t(depth), arrayClass);
        cached = arrayClass;
    }
    unlockObject(t);
    elementClass.setObject(this, cached);
    arrayClass->dropRootReference();  // the cache (or the one another thread made first) keeps it
    return true;
}

namespace {

int64_t arraySize(const ValueSlot& s) {
    uint8_t k = s.kind();
    if (k == VT_DOUBLE) return truncateToInt64(s.asDouble());
    if (k >= VT_BYTE && k <= VT_LONG) return s.integerValue();
    return s.asInt();
}

}  // namespace

bool Array::allocateMulti(Context* ctx, int32_t level, uint32_t elementType, ValueSlot* classSlot) {
    uint64_t count = frameCount(ctx);
    if (level < 0 || uint64_t(level) + 1 > count - frameFloor(ctx)) {
        ctx->raiseOutOfMemory();
        return false;
    }
    // The size is read at its own width: a long beyond the int range must
    // be refused, not cut to its low 32 bits.
    int64_t n = arraySize(frameSlot(ctx, count - uint64_t(level) - 1));
    if (n < 0 || n > INT32_MAX) {
        ctx->raiseOutOfMemory();
        return false;
    }
    if (level >= 1) {
        setType(VT_OBJECT);
        length.setLong(n);
        if (!makeStorage(VT_OBJECT, n, false)) {
            ctx->raiseOutOfMemory();
            return false;
        }
        if (classSlot && !setElementClass(ctx, level, *classSlot)) return false;
        for (int64_t i = 0; i < n; ++i) {
            Array* sub = ctx->runtime->newArray();
            if (sub == nullptr) {
                ctx->raiseOutOfMemory();
                return false;
            }
            if (!sub->allocateMulti(ctx, level - 1, elementType, classSlot)) {
                sub->dropRootReference();
                return false;
            }
            {
                // A fresh slot: nothing to let go, and the count taken
                // needs no gate of its own.
                ElementWriteAnywhere fill(this);
                slots()[i].setObjectRaw(sub);
                gcObject::countOwned(sub);
            }
            sub->dropRootReference();
        }
        return true;
    }
    setType(elementType);
    length.setLong(n);
    if (elementSize(elementType) != 0 && !makeStorage(elementType, n, true)) {
        ctx->raiseOutOfMemory();
        return false;
    }
    if (classSlot) elementClass.assign(*classSlot);
    return true;
}

bool Array::allocateFromFrame(Context* ctx) {
    uint64_t count = frameCount(ctx);
    uint64_t marker = count;
    for (uint64_t i = count, floor = frameFloor(ctx); i > floor; --i) {
        if (frameSlot(ctx, i - 1).kind() == VT_WORD) {
            marker = i - 1;
            break;
        }
    }
    uint64_t dimensions = count - marker - 1;
    // Without the type word, or without any length above it, there is
    // nothing to build from.
    if (marker == count || dimensions == 0) {
        ctx->raiseOutOfMemory();
        return false;
    }
    uint32_t elementType = uint32_t(frameSlot(ctx, marker).asInt());
    // A copy: allocations may run finalizers, which use this frame stack.
    ValueSlot classCopy;
    const bool classed = marker > frameFloor(ctx);
    if (classed) classCopy.assign(frameSlot(ctx, marker - 1));
    bool ok = allocateMulti(ctx, int32_t(dimensions - 1), elementType, classed ? &classCopy : nullptr);
    classCopy.clear();
    if (!ok) return false;
    ctx->frameStack->popValues(dimensions + (classed ? 2 : 1));
    return true;
}

bool Array::allocateAndFill(Context* ctx) {
    if (!allocateFromFrame(ctx)) return false;
    int64_t values = 0;
    if (ctx->code) std::memcpy(&values, ctx->code + ctx->pc + 8, sizeof values);
    uint64_t count = frameCount(ctx);
    if (values < 0 || uint64_t(values) > count - frameFloor(ctx)) values = int64_t(count - frameFloor(ctx));
    for (int64_t i = 0; i < values; ++i) {
        ValueSlot index;
        index.setLong(i);
        if (!writeElement(ctx, index, frameSlot(ctx, count - uint64_t(values) + uint64_t(i)))) return false;
    }
    ctx->frameStack->popValues(uint64_t(values));
    return true;
}

// ---- elements ------------------------------------------------------------------------------------------

bool Array::readElement(Context* ctx, int64_t index, ValueSlot& result) {
    if (index < 0 || uint64_t(index) >= elementCount()) {
        ctx->raiseIndexOutOfBounds(this, index);
        return false;
    }
    if (data == nullptr) return true;
    if (element::packedType(type)) {
        const element::Value v =
            element::load(type, static_cast<const uint8_t*>(data) + uint64_t(index) * element::packedSize(type));
        result.setScalar(v.kind, v.bits);
    } else if (holdsSlots()) {
        copySlotOut(ctx, uint64_t(index), result);
    }
    return true;
}

void Array::copySlotOut(Context* ctx, uint64_t index, ValueSlot& result) const {
    // Counted into a slot of this thread's under the hold; result takes it
    // after, so that what result held goes outside the hold.
    ValueSlot copy;
    const MemberHold how = holdElements(ctx, this);
    slots()[index].copyCountedInto(copy);
    releaseElements(ctx, this, how);
    if (result.owner == nullptr || copy.kind() != VT_OBJECT) {
        // A root reference or a text's count serves result as it is.
        result.moveFrom(copy);
        return;
    }
    result.assign(copy);
    copy.clear();
}

void Array::storeSlot(Context* ctx, uint64_t index, const ValueSlot& value) {
    // A shared value (a member, a static) is copied out under its own lock
    // first: nothing waits for another slot's lock inside the hold.
    ValueSlot copy;
    const ValueSlot* from = &value;
    if (value.isShared()) {
        copy.assign(value);
        from = &copy;
    }
    PendingRelease old;
    const ElementWrite how = beginElementWrite(ctx, this);
    slots()[index].assignHeld(*from, old);
    endElementWrite(ctx, this, how);
    old.run();
    copy.clear();
}

bool Array::readElementAt(Context* ctx, const ValueSlot& index, ValueSlot& result) {
    return readElement(ctx, indexValue(index), result);
}

bool Array::writeElement(Context* ctx, const ValueSlot& indexSlot, const ValueSlot& value) {
    int64_t index = indexValue(indexSlot);
    if (index < 0 || uint64_t(index) >= elementCount()) {
        ctx->raiseIndexOutOfBounds(this, index);
        return false;
    }
    if (isSlotType(type)) {
        if (holdsSlots()) storeSlot(ctx, uint64_t(index), value);
        return true;
    }
    if (data == nullptr) return true;
    const bool locked = value.isShared();
    if (locked) value.lockRead();
    const uint8_t k = value.kind();
    const uint64_t v = value.payload;
    if (locked) value.unlockRead();
    if (k < VT_BYTE || k > VT_BOOL) return true;  // empty, strings and objects store nothing

    element::store(type, static_cast<uint8_t*>(data) + uint64_t(index) * element::packedSize(type), k, v);
    return true;
}

// ---- copies and type tests -------------------------------------------------------------------------------

bool Array::copyRange(Context* ctx, Object* sourceObject, int64_t sourceIndex, int64_t destinationIndex,
                      int64_t count) {
    if (sourceObject == nullptr) {
        ctx->raiseNullPointer();
        return false;
    }
    if (!sourceObject->isArray()) {
        ctx->raiseArrayStore();
        return false;
    }
    auto* source = static_cast<Array*>(sourceObject);
    if (type == VT_OBJECT) {
        bool fits = source->type == VT_STRING || source->type == VT_OBJECT;
        if (fits) {
            Object* e = elementClass.asObject();
            Object* s = source->elementClass.asObject();
            fits = e == s || (s && e == keptClass(KEPT_OBJECT)) || (s && e && s->inheritsFrom(e));
        }
        if (!fits) {
            ctx->raiseArrayStore();
            return false;
        }
    } else if (type != source->type) {
        ctx->raiseArrayStore();
        return false;
    }
    // A negative count is refused like a range outside the array: nothing
    // may be read or written outside the storage.
    const int64_t sourceLength = int64_t(source->elementCount()), destinationLength = int64_t(elementCount());
    if (count < 0 || sourceIndex < 0 || sourceIndex > sourceLength || count > sourceLength - sourceIndex) {
        ctx->raiseIndexOutOfBounds(source, sourceIndex);
        return false;
    }
    if (destinationIndex < 0 || destinationIndex > destinationLength || count > destinationLength - destinationIndex) {
        ctx->raiseIndexOutOfBounds(this, destinationIndex);
        return false;
    }
    if (count == 0) return true;
    if (isSlotType(type)) {
        if (!holdsSlots() || !source->holdsSlots()) return true;
        // Within one array moving up, from the end: ascending order would
        // read elements it has already overwritten and repeat them.  Each
        // element is copied out under the source's hold and stored under
        // this array's, one hold at a time (two threads copying between the
        // same two arrays the other way round never wait on each other).
        const bool downward = source == this && sourceIndex < destinationIndex;
        ValueSlot element;
        for (int64_t n = 0; n < count; ++n) {
            const int64_t i = downward ? count - 1 - n : n;
            source->copySlotOut(ctx, uint64_t(sourceIndex + i), element);
            storeSlot(ctx, uint64_t(destinationIndex + i), element);
        }
        element.clear();
        return true;
    }
    uint32_t size = elementSize(type);
    if (size == 0 || data == nullptr || source->data == nullptr) return true;
    std::memmove(static_cast<uint8_t*>(data) + uint64_t(destinationIndex) * size,
                 static_cast<const uint8_t*>(source->data) + uint64_t(sourceIndex) * size, uint64_t(count) * size);
    return true;
}

bool Array::isArrayOf(Context* ctx, const ValueSlot& classSlot, int32_t depth) {
    Object* t = classSlot.asObject();
    if (t == nullptr) return false;
    lockObject(t);
    Object* cached = depth >= 1 ? t->sideEntry(ctx, uint32_t(depth)) : nullptr;
    unlockObject(t);
    if (cached) return elementClass.asObject() == cached;
    Object* c = elementClass.asObject();
    for (int32_t step = 0; c && step < depth; ++step) {
        if (!c->isArray()) return false;
        c = static_cast<Array*>(c)->elementClass.asObject();
    }
    if (c == nullptr || c->isArray()) return false;
    return c == t || c->inheritsFrom(t);
}

bool Array::inheritsFrom(Object* target) {
    if (target == nullptr || !target->isArray()) return false;
    Object* mine = elementClass.asObject();
    Object* theirs = static_cast<Array*>(target)->elementClass.asObject();
    return mine && theirs && mine->inheritsFrom(theirs);
}

}  // namespace quarnvm
