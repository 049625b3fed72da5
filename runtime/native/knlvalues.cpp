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
    else *out = T(s->payload);
    return true;
}

ValueSlot* elements(Array* a) { return static_cast<ValueSlot*>(a->data); }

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

// ---- setters -------------------------------------------------------------------------------------

void KnlEnv::setByte(KObject* value, kbyte v) {
    if (value) slotOf(value)->setByte(v);
}
void KnlEnv::setChar(KObject* value, kchar v) {
    if (value) slotOf(value)->setChar(v);
}
void KnlEnv::setShort(KObject* value, int16_t v) {
    if (value) slotOf(value)->setShort(v);
}
void KnlEnv::setInt(KObject* value, kint v) {
    if (value) slotOf(value)->setInt(v);
}
void KnlEnv::setLong(KObject* value, klong v) {
    if (value) slotOf(value)->setLong(v);
}
void KnlEnv::setDouble(KObject* value, double v) {
    if (value) slotOf(value)->setDouble(v);
}
void KnlEnv::setBool(KObject* value, kbool v) {
    if (value) slotOf(value)->setBool(v ? 1 : 0);
}

void KnlEnv::setString(void*, KObject* value, const char* text, kint length) {
    if (value == nullptr || length < 0 || (text == nullptr && length > 0)) return;
    slotOf(value)->setString(length ? text : "", uint64_t(length));
}

void KnlEnv::assign(KObject* destination, KObject* source) {
    if (destination && source && destination != source) slotOf(destination)->assign(*slotOf(source));
}

// ---- getters -------------------------------------------------------------------------------------

kbool KnlEnv::getByte(KObject* value, kbyte* out) { return readAs(value, VT_BYTE, out); }
kbool KnlEnv::getChar(KObject* value, kchar* out) { return readAs(value, VT_CHAR, out); }
kbool KnlEnv::getShort(KObject* value, int16_t* out) { return readAs(value, VT_SHORT, out); }
kbool KnlEnv::getInt(KObject* value, kint* out) { return readAs(value, VT_INT, out); }
kbool KnlEnv::getLong(KObject* value, klong* out) { return readAs(value, VT_LONG, out); }
kbool KnlEnv::getDouble(KObject* value, double* out) { return readAs(value, VT_DOUBLE, out); }

kbool KnlEnv::getBool(KObject* value, kbool* out) {
    if (value == nullptr || out == nullptr || slotOf(value)->kind() != VT_BOOL) return false;
    *out = slotOf(value)->asBool();
    return true;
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

KObject* KnlEnv::newByteArray(kint length) { return newArray(VT_BYTE, length); }
KObject* KnlEnv::newCharArray(kint length) { return newArray(VT_CHAR, length); }
KObject* KnlEnv::newShortArray(kint length) { return newArray(VT_SHORT, length); }
KObject* KnlEnv::newIntArray(kint length) { return newArray(VT_INT, length); }
KObject* KnlEnv::newLongArray(kint length) { return newArray(VT_LONG, length); }
KObject* KnlEnv::newDoubleArray(kint length) { return newArray(VT_DOUBLE, length); }
KObject* KnlEnv::newBoolArray(kint length) { return newArray(VT_BOOL, length); }
KObject* KnlEnv::newStringArray(kint length) { return newArray(VT_STRING, length); }
KObject* KnlEnv::newObjectArray(kint length) { return newArray(VT_OBJECT, length); }

kbool KnlEnv::setByteArrayRegion(KObject* array, klong start, const kbyte* source, klong count) {
    return copyIn(array, VT_BYTE, start, source, count);
}
kbool KnlEnv::setCharArrayRegion(KObject* array, klong start, const kchar* source, klong count) {
    return copyIn(array, VT_CHAR, start, source, count);
}
kbool KnlEnv::setShortArrayRegion(KObject* array, klong start, const int16_t* source, klong count) {
    return copyIn(array, VT_SHORT, start, source, count);
}
kbool KnlEnv::setIntArrayRegion(KObject* array, klong start, const kint* source, klong count) {
    return copyIn(array, VT_INT, start, source, count);
}
kbool KnlEnv::setLongArrayRegion(KObject* array, klong start, const klong* source, klong count) {
    return copyIn(array, VT_LONG, start, source, count);
}
kbool KnlEnv::setDoubleArrayRegion(KObject* array, klong start, const double* source, klong count) {
    return copyIn(array, VT_DOUBLE, start, source, count);
}
kbool KnlEnv::setBoolArrayRegion(KObject* array, klong start, const kbool* source, klong count) {
    static_assert(sizeof(kbool) == 1, "bool elements are one byte");
    return copyIn(array, VT_BOOL, start, source, count);
}

kbool KnlEnv::getByteArrayRegion(KObject* array, klong start, kbyte* destination, klong count) {
    return copyOut(array, VT_BYTE, start, destination, count);
}
kbool KnlEnv::getCharArrayRegion(KObject* array, klong start, kchar* destination, klong count) {
    return copyOut(array, VT_CHAR, start, destination, count);
}
kbool KnlEnv::getShortArrayRegion(KObject* array, klong start, int16_t* destination, klong count) {
    return copyOut(array, VT_SHORT, start, destination, count);
}
kbool KnlEnv::getIntArrayRegion(KObject* array, klong start, kint* destination, klong count) {
    return copyOut(array, VT_INT, start, destination, count);
}
kbool KnlEnv::getLongArrayRegion(KObject* array, klong start, klong* destination, klong count) {
    return copyOut(array, VT_LONG, start, destination, count);
}
kbool KnlEnv::getDoubleArrayRegion(KObject* array, klong start, double* destination, klong count) {
    return copyOut(array, VT_DOUBLE, start, destination, count);
}
kbool KnlEnv::getBoolArrayRegion(KObject* array, klong start, kbool* destination, klong count) {
    return copyOut(array, VT_BOOL, start, destination, count);
}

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
    for (klong i = 0; i < count; ++i) {
        if (!elements(a)[start + i].setString(lengths[i] ? texts[i] : "", uint64_t(lengths[i]))) return false;
    }
    return true;
}

kbool KnlEnv::getStringArrayRegion(KObject* array, klong start, const char** texts, klong* lengths, klong count) {
    if (count == 0 || texts == nullptr || lengths == nullptr) return false;
    Array* a = arrayIn(array, VT_STRING);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    for (klong i = 0; i < count; ++i) {
        const ValueSlot& e = elements(a)[start + i];
        texts[i] = e.kind() == VT_STRING ? e.text() : nullptr;
        lengths[i] = e.kind() == VT_STRING ? klong(e.length) : 0;
    }
    return true;
}

kbool KnlEnv::setObjectArrayRegion(void*, KObject* array, klong start, KObject* source, klong count) {
    Array* a = arrayIn(array, VT_OBJECT);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    if (count == 0) return true;
    if (source == nullptr) return false;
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
        elements(a)[start + i].assign(from);
    }
    return true;
}

kbool KnlEnv::getObjectArrayRegion(void*, KObject* array, klong start, KObject* destination, klong count) {
    if (array == nullptr || destination == nullptr) return false;
    Array* a = arrayIn(array, VT_OBJECT);
    if (a == nullptr || !rangeInside(a, start, count)) return false;
    for (klong i = 0; i < count; ++i) slotOf(destination)[i].assign(elements(a)[start + i]);
    return true;
}

}  // namespace quarnvm
