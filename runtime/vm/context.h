// The per-thread execution state the object model needs: registers, the
// current object, the pending exception, the code position, and the raisers
// through which value operations report errors.  The interpreter, frames,
// handler tables and the thread registry extend this type.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gcobject.h"
#include "nystring.h"
#include "valueslot.h"

namespace quarnvm {

class Array;
class Class;
class Closesure;
class Object;

// A growable array of plain words; full arrays grow to 2n+1.
template <typename T>
struct WordStack {
    T* items = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;

    void push(T v) {
        if (count == capacity) grow();
        items[count++] = v;
    }
    void grow() {
        uint64_t n = capacity * 2 + 1;
        items = static_cast<T*>(std::realloc(static_cast<void*>(items), n * sizeof(T)));
        if (items == nullptr) std::abort();
        capacity = n;
    }
    T& top() { return items[count - 1]; }
    void release() {
        std::free(static_cast<void*>(items));
        items = nullptr;
        count = capacity = 0;
    }
};

// A lock held by a synchronized scope: the object and how it was locked
// (27 monitor, 28 read lock, 29 write lock).
struct MonitorEntry {
    Object* object;
    int32_t lockKind;
};

class Context : public gcObject {
public:
    ValueSlot registers[5];
    int32_t compareFlag = 0;
    int32_t instructionLength = 0;
    Closesure* frameStack = nullptr;
    WordStack<MonitorEntry> monitorStack;
    ValueSlot currentObject;
    ValueSlot pendingException;
    uint8_t* code = nullptr;
    int64_t pc = 0;
    bool unwinding = false;
    VMRuntime* runtime = nullptr;
    uint64_t threadId = 0;

    Context() = default;
    void bindRuntime(VMRuntime* rt);

    void recycle(VMRuntime* rt) override;
    void clearReferences() override;

    // Creates an instance of the class (with the text as its "message" member
    // when given), stores it into pendingException and marks the exception as
    // leaving the current operation.
    void raise(Class* exceptionClass, const char* text);
    void raiseClassCast();
    void raiseNullPointer();
    void raiseIllegalArgumentText(const char* text);
    void raiseIllegalArgument(const nystl::nystring& text);
    // IndexOutOfBoundsException naming the array, its element type and
    // length, and the index that missed.
    void raiseIndexOutOfBounds(Array* array, int64_t index);
    // The range form: the same text followed by ", request len = %lld".
    void raiseIndexOutOfBoundsRange(Array* array, int64_t index, int64_t length);
    // The preallocated instances, raised as they are.
    void raiseOutOfMemory();
    void raiseArrayStore();

    // Takes the lock of the kind (27 monitor, 28 read, 29 write) on the
    // object, creating it on first use; the entry keeps a root reference.
    void enterMonitor(MonitorEntry& entry, Object* object, int32_t kind);

    // Calls a method entry with a current object.  A native entry (a record or
    // stub of opcode 2) is called here; an entry without a native raises
    // IllegalArgumentException "Unable to locate method".  Entries of program
    // code are run by the interpreter's nested run.
    void invokeWithThis(ValueSlot& self, void* method, int32_t argc, ValueSlot& result);
    // The hook the interpreter installs for entries of program code.
    static void (*invokeProgramCode)(Context* ctx, ValueSlot& self, void* method, int32_t argc, ValueSlot& result);
};

// Lends a Context of the runtime to the current thread for the duration of a
// call into program code (finalizers run on whichever thread drops the last
// reference).  A thread that already has one keeps using it.
class ThreadAttachGuard {
public:
    explicit ThreadAttachGuard(VMRuntime* runtime);
    ~ThreadAttachGuard();
    Context* context() const { return ctx_; }
    static Context* current();
    static void setCurrent(Context* ctx);

private:
    Context* ctx_ = nullptr;
    bool owned_ = false;
};

}  // namespace quarnvm
