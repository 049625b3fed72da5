#include "instance.h"

#include <cstdlib>
#include <new>

#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

// ---- Instance ----------------------------------------------------------------------------------

Instance::Instance() { kind = GC_KIND_INSTANCE; }

void Instance::bindTo(Object* enclosingObject, const ValueSlot& nestedClass) {
    enclosing.setObject(this, enclosingObject);
    delegate.assignOwned(this, nestedClass);
}

void Instance::recycle(VMRuntime* runtime) { runtime->freeInstance(this); }

void Instance::clearReferences() {
    Object::clearReferences();
    enclosing.clear();
    delegate.clear();
}

Object* Instance::enclosingObject() const { return enclosing.asObject(); }
Object* Instance::delegateObject() const { return delegate.asObject(); }

bool Instance::inheritsFrom(Object* target) {
    Object* d = delegateObject();
    return d ? d->inheritsFrom(target) : false;
}

MethodEntry Instance::outerStaticMethod(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->staticMethod(level - 1, index) : nullptr;
}
MethodEntry Instance::outerInstanceMethod(int32_t level, int32_t index) {
    Object* e = enclosingObject();
    return e ? e->instanceMethod(level - 1, index) : nullptr;
}
bool Instance::outerSetField(int32_t level, int32_t index, ValueSlot& value) {
    Object* e = enclosingObject();
    return e ? e->setField(level - 1, index, value) : false;
}
bool Instance::outerSetStaticField(int32_t level, int32_t index, ValueSlot& value) {
    Object* e = enclosingObject();
    return e ? e->setStaticField(level - 1, index, value) : false;
}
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
void Instance::outerStoreThis(Context* ctx, int32_t level, ValueSlot& target) {
    if (Object* e = enclosingObject()) e->storeThis(ctx, level - 1, target);
}

// ---- Closesure ---------------------------------------------------------------------------------

Closesure::Closesure() { kind = GC_KIND_CLOSURE; }

Closesure::~Closesure() {
    std::free(static_cast<void*>(slots));
    std::free(savedBases);
}

void Closesure::growSlots(uint64_t atLeast) {
    uint64_t n = uint64_t(capacity) * 2 + 1;
    if (n < atLeast) n = atLeast;
    auto* grown = static_cast<ValueSlot*>(std::realloc(static_cast<void*>(slots), n * sizeof(ValueSlot)));
    if (grown == nullptr) std::abort();
    slots = grown;
    capacity = uint32_t(n);
}

void Closesure::growSaved() {
    uint32_t n = savedCapacity * 2 + 1;
    auto* grown = static_cast<uint64_t*>(std::realloc(savedBases, n * sizeof(uint64_t)));
    if (grown == nullptr) std::abort();
    savedBases = grown;
    savedCapacity = n;
}

void Closesure::ensure(uint32_t n) {
    if (n <= count) return;
    if (n > capacity) {
        auto* grown = static_cast<ValueSlot*>(std::realloc(static_cast<void*>(slots), n * sizeof(ValueSlot)));
        if (grown == nullptr) std::abort();
        slots = grown;
        capacity = n;
    }
    for (uint32_t i = count; i < n; ++i) {
        new (&slots[i]) ValueSlot;
        slots[i].setOwner(this);
        if (shared) slots[i].markShared();
    }
    count = n;
}

ValueSlot& Closesure::appendEmpty() {
    if (count == capacity) growSlots(0);
    ValueSlot* s = new (&slots[count++]) ValueSlot;
    s->setOwner(this);
    if (shared) s->markShared();
    return *s;
}

// The rest of capture(): a scalar that needs more room, or a value whose
// references are counted.
void Closesure::captureSlow(const ValueSlot& value) {
    uint8_t k = value.kind();
    if (k < VT_STRING && !shared && !value.isShared()) {
        if (count == capacity) growSlots(0);
        ValueSlot* s = new (&slots[count++]) ValueSlot;
        s->owner = this;
        s->payload = value.payload;
        s->flags = uint8_t(k);
        return;
    }
    appendEmpty().assign(value);
}

void Closesure::reserve(uint64_t n) {
    uint64_t target = frameBase + n;
    if (count >= target) return;
    ensure(uint32_t(target));
}

void Closesure::pushFrame(uint64_t argc) {
    if (savedCount == savedCapacity) growSaved();
    savedBases[savedCount++] = frameBase;
    frameBase = count - argc;
}

void Closesure::truncate(uint64_t newCount) {
    while (count > newCount) {
        ValueSlot& s = slots[count - 1];
        if (s.kind() >= VT_STRING) s.clear();
        --count;
    }
}

void Closesure::pop() {
    truncate(frameBase);
    frameBase = savedCount ? savedBases[--savedCount] : 0;
}

void Closesure::recycle(VMRuntime* runtime) { runtime->freeClosure(this); }

void Closesure::clearReferences() {
    for (uint32_t i = 0; i < count; ++i) slots[i].clear();
}

}  // namespace quarnvm
