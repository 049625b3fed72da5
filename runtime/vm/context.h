// The per-thread execution state the object model needs: registers, the
// current object, the pending exception, the code position, and the raisers
// through which value operations report errors.  The interpreter, frames,
// handler tables and the thread registry extend this type.
#pragma once
#include <cstdint>

#include "gcobject.h"
#include "valueslot.h"

namespace quarnvm {

class Class;
class Object;

class Context : public gcObject {
public:
    ValueSlot registers[5];
    int32_t compareFlag = 0;
    int32_t instructionLength = 0;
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
