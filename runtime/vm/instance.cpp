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

Closesure::~Closesure() { std::free(slots); }

void Closesure::ensure(uint32_t n) {
    if (n <= count) return;
    auto* grown = static_cast<ValueSlot*>(std::realloc(static_cast<void*>(slots), n * sizeof(ValueSlot)));
    for (uint32_t i = count; i < n; ++i) {
        new (&grown[i]) ValueSlot;
        grown[i].setOwner(this);
    }
    slots = grown;
    count = n;
}

void Closesure::recycle(VMRuntime* runtime) { runtime->freeClosure(this); }

void Closesure::clearReferences() {
    for (uint32_t i = 0; i < count; ++i) slots[i].clear();
}

}  // namespace quarnvm
