// The environment native modules are given: KnlEnv implements knl.h's
// KNLEnv, operation for operation in the table's order, over one thread
// Context.  Beside the operations it owns the value-handle pool behind the
// module's handles and the calls of the modules' entry points.
#pragma once
#include <cstdint>

#include "knl.h"
#include "valueslot.h"

namespace quarnvm {

class Context;
class VMRuntime;

static_assert(sizeof(KObject) == sizeof(ValueSlot), "a module's value is one value slot");

class KnlEnv final : public ::KNLEnv {
public:
    explicit KnlEnv(Context* context) : ctx(context) {}
    ~KnlEnv() override {}
    Context* context() const { return ctx; }

    // ---- the value-handle pool ----
    // Creates the pool (a second call keeps the existing one); it is freed
    // at process exit if freeValuePool did not run.
    static void initValuePool();
    static void freeValuePool();
    // A new empty handle; null without a pool or memory.
    static ValueSlot* newValueHandle();
    // Clears a live handle and gives its block back; false, with nothing
    // read or written, for any pointer that is not a live handle.
    static bool deleteValueHandle(void* handle);
    // An object result: moves the live handle's value into the result (an
    // assignment) and gives the handle back; false, the pointer never read
    // and the result untouched, when it is not a live handle.
    static bool releaseResultHandle(void* handle, ValueSlot& result);
    static uint64_t liveValueHandles();

    // ---- module entry points ----
    // KNLMain(env, 1) and KNLExit(env) with an environment bound to ctx.
    static void callModuleMain(void* entry, Context* ctx);
    static void callModuleExit(void* entry, Context* ctx);
    // Environments made by duplicate and not yet released.
    static uint64_t liveDuplicates();

    // ---- the operations, in the order of knl.h ----
    KNLEnv* duplicate() override;
    void release(KNLEnv* env) override;
    kint findClass(const char* path) override;
    KObject* getClass(kint classIndex) override;
    kint findName(const char* methodName) override;
    void* getMethod(KObject* object, kint index) override;
    void* getClassMethod(KObject* object, kint classIndex, kint index) override;
    void* getStaticMethod(KObject* object, kint index) override;
    kint findMethodIndex(const char* methodName) override;
    void* getMethodEntry(kint nameIndex) override;
    kint findName2(const char* methodName) override;
    KObject* getField(KObject* object, kint index) override;
    KObject* getStaticField(KObject* object, kint index) override;
    void pushValue(void* context, KObject* value) override;
    void* attachThread(kbool* created) override;
    void detachThread(void* context) override;

    KObject* newValueCopy(KObject* value) override;
    void deleteValue(KObject* handle) override;
    void setByte(KObject* value, kbyte v) override;
    void setChar(KObject* value, kchar v) override;
    void setShort(KObject* value, int16_t v) override;
    void setInt(KObject* value, kint v) override;
    void setLong(KObject* value, klong v) override;
    void setDouble(KObject* value, double v) override;
    void setBool(KObject* value, kbool v) override;
    void setString(void* context, KObject* value, const char* text, kint length) override;
    void assign(KObject* destination, KObject* source) override;
    kbool getByte(KObject* value, kbyte* out) override;
    kbool getChar(KObject* value, kchar* out) override;
    kbool getShort(KObject* value, int16_t* out) override;
    kbool getInt(KObject* value, kint* out) override;
    kbool getLong(KObject* value, klong* out) override;
    kbool getDouble(KObject* value, double* out) override;
    kbool getBool(KObject* value, kbool* out) override;
    kbool getString(KObject* value, const char** text, kint* length) override;
    kbool checkArray(KObject* value) override;
    klong getArrayLength(KObject* value) override;
    KObject* newValue() override;

    KObject* newByteArray(kint length) override;
    KObject* newCharArray(kint length) override;
    KObject* newShortArray(kint length) override;
    KObject* newIntArray(kint length) override;
    KObject* newLongArray(kint length) override;
    KObject* newDoubleArray(kint length) override;
    KObject* newBoolArray(kint length) override;
    KObject* newStringArray(kint length) override;
    KObject* newObjectArray(kint length) override;
    kbool setByteArrayRegion(KObject* array, klong start, const kbyte* source, klong count) override;
    kbool setCharArrayRegion(KObject* array, klong start, const kchar* source, klong count) override;
    kbool setShortArrayRegion(KObject* array, klong start, const int16_t* source, klong count) override;
    kbool setIntArrayRegion(KObject* array, klong start, const kint* source, klong count) override;
    kbool setLongArrayRegion(KObject* array, klong start, const klong* source, klong count) override;
    kbool setDoubleArrayRegion(KObject* array, klong start, const double* source, klong count) override;
    kbool setBoolArrayRegion(KObject* array, klong start, const kbool* source, klong count) override;
    kbool setStringArrayRegion(void* context, KObject* array, klong start, const char* const* texts,
                               const kint* lengths, klong count) override;
    kbool setObjectArrayRegion(void* context, KObject* array, klong start, KObject* source, klong count) override;
    kbool getByteArrayRegion(KObject* array, klong start, kbyte* destination, klong count) override;
    kbool getCharArrayRegion(KObject* array, klong start, kchar* destination, klong count) override;
    kbool getShortArrayRegion(KObject* array, klong start, int16_t* destination, klong count) override;
    kbool getIntArrayRegion(KObject* array, klong start, kint* destination, klong count) override;
    kbool getLongArrayRegion(KObject* array, klong start, klong* destination, klong count) override;
    kbool getDoubleArrayRegion(KObject* array, klong start, double* destination, klong count) override;
    kbool getBoolArrayRegion(KObject* array, klong start, kbool* destination, klong count) override;
    kbool getStringArrayRegion(KObject* array, klong start, const char** texts, klong* lengths,
                               klong count) override;
    kbool getObjectArrayRegion(void* context, KObject* array, klong start, KObject* destination,
                               klong count) override;

    void throwException(void* context, const char* text) override;
    kbool isClass(KObject* value) override;
    kbool isInstanceOf(KObject* object, KObject* classValue, kbool includeSubclasses) override;
    kbool isSubclassOf(KObject* classValue, KObject* superClass) override;
    kint getValueType(KObject* value) override;
    KObject* getClassOf(KObject* object) override;
    KObject* getSuperClass(KObject* classValue) override;
    KObject* invokeMethod(void* context, KObject* object, void* method, kint argumentCount) override;
    KObject* newInstance(void* context, KObject* classValue) override;

private:
    // The calling thread's own Context when `context` is it (the bound one,
    // or the one registered for this thread); null for anything else.
    Context* ownContext(void* context) const;
    KObject* newArray(uint32_t elementType, kint length);

    Context* ctx;
};

inline ValueSlot* slotOf(KObject* value) { return reinterpret_cast<ValueSlot*>(value); }
inline KObject* handleOf(ValueSlot* slot) { return reinterpret_cast<KObject*>(slot); }

}  // namespace quarnvm
