// The process-wide map from native keys to the functions of the built-in
// classes, and the binding that creates every built-in class at start-up.
#pragma once
#include <cstdint>

#include "classtables.h"
#include "vmclass.h"

namespace quarnvm {

class VMRuntime;
class Context;

constexpr int64_t NATIVE_KIND_STATIC = 0x17;
constexpr int64_t NATIVE_KIND_INSTANCE = 0x0e;

inline int64_t nativeKey(uint64_t classId, bool isStatic, uint32_t ordinal) {
    return int64_t((classId << 48) | (uint64_t(isStatic ? NATIVE_KIND_STATIC : NATIVE_KIND_INSTANCE) << 32) | ordinal);
}

class NativeRegistry {
public:
    static void registerClassNatives(uint64_t classId, const NativeMethodEntry* entries, int32_t count);
    static NativeFunction find(int64_t key);
    static void initStatic();
    static void clear();
    static uint64_t size();
};

// Where the natives of the system library plug in: the functions of a
// built-in class, one per entry of its registrar's array (a null function
// stays unbound).  Classes without installed natives bind with null
// functions: a call through such a key raises "Unable to locate method".
void setBuiltinNatives(uint32_t classId, const NativeFunction* functions, uint32_t count);
void clearBuiltinNatives();

// The 256 remote-call trampolines, filled by fillRcpTrampolines.
extern NativeFunction RcpTrampolineTable[256];

// Set-up steps of the library half of the binding, run just before the class
// that needs each (installed by the system library; absent ones are skipped).
struct LibrarySetup {
    void (*installJsonHooks)();   // before JsonNode
    void (*fillRcpTrampolines)(); // before RemoteCallPipe
    void (*reservePipeHandleZero)();  // first step of the binding
    void (*initValuePool)();          // the native extension environment's slot pool
};
extern LibrarySetup librarySetup;

extern Class* kdomNodeClass;

void bindBuiltinClasses(VMRuntime* runtime, Context* mainContext);
void bindCoreClasses(VMRuntime* runtime, Context* mainContext);
void bindLibraryClasses(VMRuntime* runtime, Context* mainContext);
void bindExceptionClass(VMRuntime* runtime, Class* cls, uint32_t classId);

// The registrars, one per class (String's belongs with the system library's
// natives but has the same shape).
#define VM_REGISTRAR(cls, registrar, natives) void registrar(VMRuntime* runtime, Class* c);
#include "builtinclasses.def"

// Descriptions of the binding for the contract tests and later users.
struct BuiltinRow {
    uint32_t id;
    const char* path;
    uint32_t valueType;
    const char* natives;  // the registrar's letters, or null when the class has none
};
uint32_t builtinRowCount();
const BuiltinRow& builtinRow(uint32_t order);
// The native letters a class registers under its identifier (exception
// subclasses have six, RemoteCallPipe 265 with its trampolines first).
const char* registeredNatives(uint32_t classId, uint32_t* count);

}  // namespace quarnvm
