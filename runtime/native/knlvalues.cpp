// The module environment's value and array operations: handles, typed
// setters and getters, strings, and arrays created, measured and copied in
// ranges.  Nothing here raises except array creation without memory
// (OutOfMemoryException on the environment's Context); every other misuse
// answers false, 0 or null and leaves everything as it was.
#include <cstring>
#include <type_traits>

#include "array.h"
#include "context.h"
#include "knlenv.h"
#include "memberhold.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// The array a slot holds when its element type is the one asked for.
Array* arrayIn(const KObject* value, uint32_t elementType) {
    if (value == nullptr) return nullptr;
    gcObject* o = reinterpret_cast<const ValueSlot*>(value)->object();
    if (!isExactly<Array>(o)) return nullptr;
    auto* a = static_cast<Array*>(o);
    return a->type == elementType ? a : nullptr;
}

// start and count inside the array: start <= length and count <= length -
// start, so that no sum can wrap.
bool rangeInside(const Array* a, klong start, klong count) {
    uint64_t n = a->elementCount();
    return start >= 0 && count >= 0 && uint64_t(start) <= n && uint64_t(count) <= n - uint64_t(start);
}

template <class T>
bool copyIn(const KObject* value, uint32_t elementType, klong start, const T* source, klong count) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "element widths");
    Array* a = arrayIn(value, elementType);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    if (count == 0) return true;
    if (source == nullptr) return false;
    std::memmove(static_cast<T*>(a->data) + start, source, size_t(count) * sizeof(T));
    return true;
}

template <class T>
bool copyOut(const KObject* value, uint32_t elementType, klong start, T* destination, klong count) {
    if (destination == nullptr) return false;
    Array* a = arrayIn(value, elementType);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    if (count) std::memmove(destination, static_cast<const T*>(a->data) + start, size_t(count) * sizeof(T));
    return true;
}

template <class T>
bool readAs(const KObject* value, uint8_t kind, T* out) {
    if (value == nullptr || out == nullptr) return false;
    const auto* s = reinterpret_cast<const ValueSlot*>(value);
    if (s->kind() != kind) return false;
    if constexpr (std::is_same_v<T, double>) *out = s->asDouble();
    else if constexpr (std::is_same_v<T, bool>) *out = s->asBool();
    else *out = T(s->payload);
    return true;
}

const ValueSlot* elements(const Array* a) { return static_cast<const ValueSlot*>(a->data); }

// The Context whose element holds a region call takes: the env's own where
// the calling thread is its thread, else the one the thread has or is lent
// for the call; null where none can be had.  A module's own thread may call
// with the env of the program thread that made it, and that Context may
// hold the right to reach elements without their hold, which only its own
// thread may use (lending a Context registers it, which takes the right
// away first).
class CallerContext {
public:
    explicit CallerContext(Context* envContext)
        : own_(envContext->threadId == currentThreadKey() ? envContext : nullptr),
          lent_(own_ != nullptr ? nullptr : envContext->runtime) {}
    Context* get() const { return own_ != nullptr ? own_ : lent_.context(); }

private:
    Context* own_;
    ThreadAttachGuard lent_;
};

}  // namespace

// ---- handles -------------------------------------------------------------------------------------

KObject* KnlEnv::newValue() { return handleOf(newValueHandle()); }

KObject* KnlEnv::newValueCopy(KObject* value) {
    if (value == nullptr) return nullptr;
    ValueSlot* h = newValueHandle();
    if (h) h->assign(*slotOf(value));
    return handleOf(h);
}

void KnlEnv::deleteValue(KObject* handle) { deleteValueHandle(handle); }

// ---- the kinds with a plain C type -----------------------------------------------------------------

// Byte, char, short, int, long, double and bool take the same operations:
// a value set and read, an array made, a range copied in and out.  Each
// row is (name in the operations, C type, element kind).
#define KNL_PLAIN_KINDS(X)          \
    X(Byte, kbyte, VT_BYTE)         \
    X(Char, kchar, VT_CHAR)         \
    X(Short, int16_t, VT_SHORT)     \
    X(Int, kint, VT_INT)            \
    X(Long, klong, VT_LONG)         \
    X(Double, double, VT_DOUBLE)    \
    X(Bool, kbool, VT_BOOL)

#define KNL_PLAIN_OPERATIONS(Name, Type, kind)                                                        \
    void KnlEnv::set##Name(KObject* value, Type v) {                                                  \
        if (value) slotOf(value)->set##Name(v);                                                       \
    }                                                                                                 \
    kbool KnlEnv::get##Name(KObject* value, Type* out) { return readAs(value, kind, out); }           \
    KObject* KnlEnv::new##Name##Array(kint length) { return newArray(kind, length); }                 \
    kbool KnlEnv::set##Name##ArrayRegion(KObject* array, klong start, const Type* source, klong count) { \
        return copyIn(array, kind, start, source, count);                                             \
    }                                                                                                 \
    kbool KnlEnv::get##Name##ArrayRegion(KObject* array, klong start, Type* destination, klong count) { \
        return copyOut(array, kind, start, destination, count);                                       \
    }

static_assert(sizeof(kbool) == 1, "bool elements are one byte");
KNL_PLAIN_KINDS(KNL_PLAIN_OPERATIONS)

#undef KNL_PLAIN_OPERATIONS
#undef KNL_PLAIN_KINDS

// ---- texts and other values ----------------------------------------------------------------------

void KnlEnv::setString(void*, KObject* value, const char* text, kint length) {
    if (value == nullptr || length < 0 || (text == nullptr && length > 0)) return;
    slotOf(value)->setString(length ? text : "", uint64_t(length));
}

void KnlEnv::assign(KObject* destination, KObject* source) {
    if (destination && source && destination != source) slotOf(destination)->assign(*slotOf(source));
}

kbool KnlEnv::getString(KObject* value, const char** text, kint* length) {
    if (value == nullptr || text == nullptr || length == nullptr) return false;
    const ValueSlot* s = slotOf(value);
    if (s->kind() != VT_STRING) return false;
    *text = s->text();
    *length = kint(s->length);
    return true;
}

kint KnlEnv::getValueType(KObject* value) { return value ? kint(slotOf(value)->kind()) : -1; }

// ---- arrays --------------------------------------------------------------------------------------

kbool KnlEnv::checkArray(KObject* value) { return value && isExactly<Array>(slotOf(value)->object()); }

klong KnlEnv::getArrayLength(KObject* value) {
    if (value == nullptr) return 0;
    gcObject* o = slotOf(value)->object();
    return isExactly<Array>(o) ? klong(static_cast<Array*>(o)->elementCount()) : 0;
}

KObject* KnlEnv::newArray(uint32_t elementType, kint length) {
    if (length < 0) return nullptr;
    Array* a = ctx->runtime->newArray();
    if (a == nullptr) {
        ctx->raiseOutOfMemory();
        return nullptr;
    }
    if (!a->allocate(ctx, elementType, length)) {
        // The exception allocate raised stays pending on the Context.
        a->dropRootReference();
        return nullptr;
    }
    // An array of the universal object type, as the program's `new Object[n]` makes it.
    if (elementType == VT_OBJECT) a->elementClass.setObjectRef(keptClass(KEPT_OBJECT));
    if (elementType != VT_STRING && elementType != VT_OBJECT && a->data)
        std::memset(a->data, 0, size_t(length) * Array::elementSize(elementType));
    ValueSlot* h = newValueHandle();
    if (h == nullptr) {
        a->dropRootReference();
        return nullptr;
    }
    h->setObjectRaw(a);
    return handleOf(h);
}

KObject* KnlEnv::newStringArray(kint length) { return newArray(VT_STRING, length); }
KObject* KnlEnv::newObjectArray(kint length) { return newArray(VT_OBJECT, length); }

kbool KnlEnv::setStringArrayRegion(void*, KObject* array, klong start, const char* const* texts,
                                   const kint* lengths, klong count) {
    Array* a = arrayIn(array, VT_STRING);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    if (count == 0) return true;
    if (texts == nullptr || lengths == nullptr) return false;
    // Every text is checked before the first is stored.
    for (klong i = 0; i < count; ++i) {
        if (lengths[i] < 0 || (texts[i] == nullptr && lengths[i] > 0)) return false;
    }
    const CallerContext caller(ctx);
    if (caller.get() == nullptr) return false;
    // Each text is made in a slot of this call's first, then stored under
    // the element hold (other threads may be reading the array).
    ValueSlot text;
    for (klong i = 0; i < count; ++i) {
        if (!text.setString(lengths[i] ? texts[i] : "", uint64_t(lengths[i]))) {
            text.clear();
            return false;
        }
        a->storeSlot(caller.get(), uint64_t(start + i), text);
    }
    text.clear();
    return true;
}

kbool KnlEnv::getStringArrayRegion(KObject* array, klong start, const char** texts, klong* lengths, klong count) {
    if (count == 0 || texts == nullptr || lengths == nullptr) return false;
    Array* a = arrayIn(array, VT_STRING);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    const CallerContext caller(ctx);
    if (caller.get() == nullptr) return false;
    // Each text and its length read as one, under the element hold.  The
    // texts are lent, not counted: they stay valid while the elements keep
    // them.
    for (klong i = 0; i < count; ++i) {
        const MemberHold how = holdElements(caller.get(), a);
        const ValueSlot& e = elements(a)[start + i];
        texts[i] = e.kind() == VT_STRING ? e.text() : nullptr;
        lengths[i] = e.kind() == VT_STRING ? klong(e.length) : 0;
        releaseElements(caller.get(), a, how);
    }
    return true;
}

kbool KnlEnv::setObjectArrayRegion(void*, KObject* array, klong start, KObject* source, klong count) {
    Array* a = arrayIn(array, VT_OBJECT);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    if (count == 0) return true;
    if (source == nullptr) return false;
    const CallerContext caller(ctx);
    if (caller.get() == nullptr) return false;
    Object* elementClass = a->elementClass.asObject();
    Class* universal = keptClass(KEPT_OBJECT);
    for (klong i = 0; i < count; ++i) {
        ValueSlot& from = slotOf(source)[i];
        gcObject* held = from.object();
        if (held == nullptr) return false;
        bool fits = held == elementClass;
        if (!fits && isExactly<Class>(held)) {
            auto* c = static_cast<Class*>(held);
            Object* cls = c->linkedObject();
            fits = (cls != nullptr && (cls == elementClass || elementClass == universal)) ||
                   (elementClass != nullptr && c->isInstanceOf(elementClass));
        } else if (!fits && isExactly<Array>(held)) {
            fits = elementClass == universal;
        }
        if (!fits) return false;
        a->storeSlot(caller.get(), uint64_t(start + i), from);
    }
    return true;
}

kbool KnlEnv::getObjectArrayRegion(void*, KObject* array, klong start, KObject* destination, klong count) {
    if (array == nullptr || destination == nullptr) return false;
    Array* a = arrayIn(array, VT_OBJECT);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    const CallerContext caller(ctx);
    if (caller.get() == nullptr) return false;
    for (klong i = 0; i < count; ++i) a->copySlotOut(caller.get(), uint64_t(start + i), slotOf(destination)[i]);
    return true;
}

}  // namespace quarnvm
