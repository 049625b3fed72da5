/* The header every native extension module is compiled against: the types
   that cross a native call, the export and calling-convention macros, and
   the environment through which a module reaches the virtual machine.

   The order of the KNLEnv operations is a binary contract with the runtime:
   every compiled module calls them by their position in the table, so an
   operation is never moved, removed or inserted. */
#ifndef KNL_H
#define KNL_H

#include <stdint.h>

#ifdef __cplusplus
#define KNLEXPORT extern "C" __attribute__((visibility("default")))
#else
#include <stdbool.h>
#define KNLEXPORT __attribute__((visibility("default")))
#endif

/* x86-64 System V has one calling convention: the four names of the
   language select the same one. */
#define KI_CDECL
#define KI_STDCALL
#define KI_FASTCALL
#define KI_PASCAL

typedef uint8_t kbyte;
typedef uint16_t kchar;
typedef int32_t kint;
typedef int64_t klong;
typedef bool kbool;
/* A text: the bytes end with a NUL. */
typedef const char* kstring;
/* ObjectPtr: the bytes of a string or an array, or the payload of a scalar. */
typedef void* kptr;

/* A value of the program: a 32-byte cell that only the environment reads
   and writes.  Object arguments point at the caller's cell; handles from
   the environment are the module's until deleteValue (or until they are
   returned as an object result, which gives them back). */
typedef struct KObject {
    uint64_t opaque[4];
} KObject;

#ifdef __cplusplus

class KNLEnv {
public:
    /* 0 - 15: environments, classes, methods, fields and threads. */
    virtual KNLEnv* duplicate() = 0;
    virtual void release(KNLEnv* env) = 0;
    virtual kint findClass(const char* path) = 0;
    virtual KObject* getClass(kint classIndex) = 0;
    virtual kint findName(const char* methodName) = 0;
    virtual void* getMethod(KObject* object, kint index) = 0;
    virtual void* getClassMethod(KObject* object, kint classIndex, kint index) = 0;
    virtual void* getStaticMethod(KObject* object, kint index) = 0;
    virtual kint findMethodIndex(const char* methodName) = 0;
    virtual void* getMethodEntry(kint nameIndex) = 0;
    virtual kint findName2(const char* methodName) = 0;
    virtual KObject* getField(KObject* object, kint index) = 0;
    virtual KObject* getStaticField(KObject* object, kint index) = 0;
    virtual void pushValue(void* context, KObject* value) = 0;
    virtual void* attachThread(kbool* created) = 0;
    virtual void detachThread(void* context) = 0;

    /* 16 - 37: values. */
    virtual KObject* newValueCopy(KObject* value) = 0;
    virtual void deleteValue(KObject* handle) = 0;
    virtual void setByte(KObject* value, kbyte v) = 0;
    virtual void setChar(KObject* value, kchar v) = 0;
    virtual void setShort(KObject* value, int16_t v) = 0;
    virtual void setInt(KObject* value, kint v) = 0;
    virtual void setLong(KObject* value, klong v) = 0;
    virtual void setDouble(KObject* value, double v) = 0;
    virtual void setBool(KObject* value, kbool v) = 0;
    virtual void setString(void* context, KObject* value, const char* text, kint length) = 0;
    virtual void assign(KObject* destination, KObject* source) = 0;
    virtual kbool getByte(KObject* value, kbyte* out) = 0;
    virtual kbool getChar(KObject* value, kchar* out) = 0;
    virtual kbool getShort(KObject* value, int16_t* out) = 0;
    virtual kbool getInt(KObject* value, kint* out) = 0;
    virtual kbool getLong(KObject* value, klong* out) = 0;
    virtual kbool getDouble(KObject* value, double* out) = 0;
    virtual kbool getBool(KObject* value, kbool* out) = 0;
    virtual kbool getString(KObject* value, const char** text, kint* length) = 0;
    virtual kbool checkArray(KObject* value) = 0;
    virtual klong getArrayLength(KObject* value) = 0;
    virtual KObject* newValue() = 0;

    /* 38 - 64: arrays; starts and counts are 64-bit. */
    virtual KObject* newByteArray(kint length) = 0;
    virtual KObject* newCharArray(kint length) = 0;
    virtual KObject* newShortArray(kint length) = 0;
    virtual KObject* newIntArray(kint length) = 0;
    virtual KObject* newLongArray(kint length) = 0;
    virtual KObject* newDoubleArray(kint length) = 0;
    virtual KObject* newBoolArray(kint length) = 0;
    virtual KObject* newStringArray(kint length) = 0;
    virtual KObject* newObjectArray(kint length) = 0;
    virtual kbool setByteArrayRegion(KObject* array, klong start, const kbyte* source, klong count) = 0;
    virtual kbool setCharArrayRegion(KObject* array, klong start, const kchar* source, klong count) = 0;
    virtual kbool setShortArrayRegion(KObject* array, klong start, const int16_t* source, klong count) = 0;
    virtual kbool setIntArrayRegion(KObject* array, klong start, const kint* source, klong count) = 0;
    virtual kbool setLongArrayRegion(KObject* array, klong start, const klong* source, klong count) = 0;
    virtual kbool setDoubleArrayRegion(KObject* array, klong start, const double* source, klong count) = 0;
    virtual kbool setBoolArrayRegion(KObject* array, klong start, const kbool* source, klong count) = 0;
    virtual kbool setStringArrayRegion(void* context, KObject* array, klong start, const char* const* texts,
                                       const kint* lengths, klong count) = 0;
    /* The source is count consecutive values. */
    virtual kbool setObjectArrayRegion(void* context, KObject* array, klong start, KObject* source,
                                       klong count) = 0;
    virtual kbool getByteArrayRegion(KObject* array, klong start, kbyte* destination, klong count) = 0;
    virtual kbool getCharArrayRegion(KObject* array, klong start, kchar* destination, klong count) = 0;
    virtual kbool getShortArrayRegion(KObject* array, klong start, int16_t* destination, klong count) = 0;
    virtual kbool getIntArrayRegion(KObject* array, klong start, kint* destination, klong count) = 0;
    virtual kbool getLongArrayRegion(KObject* array, klong start, klong* destination, klong count) = 0;
    virtual kbool getDoubleArrayRegion(KObject* array, klong start, double* destination, klong count) = 0;
    virtual kbool getBoolArrayRegion(KObject* array, klong start, kbool* destination, klong count) = 0;
    virtual kbool getStringArrayRegion(KObject* array, klong start, const char** texts, klong* lengths,
                                       klong count) = 0;
    /* The destination is count consecutive values of the caller. */
    virtual kbool getObjectArrayRegion(void* context, KObject* array, klong start, KObject* destination,
                                       klong count) = 0;

    /* 65 - 73: exceptions, classes and calls into the program. */
    virtual void throwException(void* context, const char* text) = 0;
    virtual kbool isClass(KObject* value) = 0;
    virtual kbool isInstanceOf(KObject* object, KObject* classValue, kbool includeSubclasses) = 0;
    virtual kbool isSubclassOf(KObject* classValue, KObject* superClass) = 0;
    virtual kint getValueType(KObject* value) = 0;
    virtual KObject* getClassOf(KObject* object) = 0;
    virtual KObject* getSuperClass(KObject* classValue) = 0;
    virtual KObject* invokeMethod(void* context, KObject* object, void* method, kint argumentCount) = 0;
    virtual KObject* newInstance(void* context, KObject* classValue) = 0;

    /* 74 and 75. */
    virtual ~KNLEnv() {}
};

/* A module's entry points, both optional: KNLMain when the module is loaded
   (reason 1), KNLExit when the program ends or unloads it.  Their results
   are ignored. */
KNLEXPORT kint KNLMain(KNLEnv* env, kint reason);
KNLEXPORT kint KNLExit(KNLEnv* env);

#endif /* __cplusplus */

#endif /* KNL_H */
