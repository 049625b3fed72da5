#include "context.h"

#include <cstdio>

#include "array.h"
#include "classtables.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

void (*Context::invokeProgramCode)(Context*, ValueSlot&, void*, int32_t, ValueSlot&) = nullptr;

void Context::bindRuntime(VMRuntime* rt) {
    runtime = rt;
    kind = GC_KIND_CONTEXT;
}

void Context::recycle(VMRuntime* rt) { rt->freeContext(this); }

void Context::clearReferences() {
    monitorStack.release();
    for (ValueSlot& r : registers) r.clear();
    currentObject.clear();
    pendingException.clear();
}

void Context::raise(Class* exceptionClass, const char* text) {
    if (exceptionClass == nullptr) return;
    ValueSlot made;
    if (!exceptionClass->newInstance(this, made)) return;
    if (text) {
        ValueSlot message;
        message.setString(text, std::strlen(text));
        if (ValueSlot* field = made.fieldRef(0, 0)) field->assign(message);
        message.clear();
    }
    // The allocation's root reference passes to pendingException.
    PendingRelease old;
    pendingException.takeOut(old);
    pendingException.copyShallow(made);
    old.run();
    unwinding = true;
}

void Context::raiseClassCast() { raise(keptClass(KEPT_CLASS_CAST), nullptr); }
void Context::raiseNullPointer() { raise(keptClass(KEPT_NULL_POINTER), nullptr); }

void Context::raiseIllegalArgumentText(const char* text) {
    if (text == nullptr) return;
    raise(keptClass(KEPT_ILLEGAL_ARGUMENT), text);
}

void Context::raiseIllegalArgument(const nystl::nystring& text) {
    raise(keptClass(KEPT_ILLEGAL_ARGUMENT), text.c_str());
}

namespace {
// The array's address, type and length as the index messages show them.
int describeArray(char* out, size_t size, Array* array, int64_t index) {
    return std::snprintf(out, size, "object = 0x%08llX , type = %d, length of array  = %lld, access index = %lld",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(array)),
                         array ? int(array->type) : 0, array ? static_cast<long long>(array->elementCount()) : 0LL,
                         static_cast<long long>(index));
}
}  // namespace

void Context::raiseIndexOutOfBounds(Array* array, int64_t index) {
    char message[160];
    describeArray(message, sizeof message, array, index);
    raise(keptClass(KEPT_INDEX_OUT_OF_BOUNDS), message);
}

void Context::raiseIndexOutOfBoundsRange(Array* array, int64_t index, int64_t length) {
    char message[200];
    int n = describeArray(message, sizeof message, array, index);
    if (n > 0 && size_t(n) < sizeof message)
        std::snprintf(message + n, sizeof message - size_t(n), ", request len = %lld", static_cast<long long>(length));
    raise(keptClass(KEPT_INDEX_OUT_OF_BOUNDS), message);
}

namespace {
// Before the program has started the instances do not exist yet; a new
// one of the class is raised then, so the error is never lost.
void raisePreallocated(Context* ctx, int which, KeptClass fallback) {
    ValueSlot* exception = preallocatedException(which);
    if (exception == nullptr || exception->object() == nullptr) {
        ctx->raise(keptClass(fallback), nullptr);
        return;
    }
    ctx->pendingException.assign(*exception);
    ctx->unwinding = true;
}
}  // namespace

void Context::raiseOutOfMemory() { raisePreallocated(this, 0, KEPT_OUT_OF_MEMORY); }
void Context::raiseArrayStore() { raisePreallocated(this, 2, KEPT_ARRAY_STORE); }

void Context::invokeWithThis(ValueSlot& self, void* method, int32_t argc, ValueSlot& result) {
    if (method == nullptr) return;
    uint32_t opcode;
    std::memcpy(&opcode, method, sizeof opcode);
    if (opcode == OP_SYSCALL) {
        NativeFunction native = nativeOfRecord(method);
        if (native == nullptr) {
            raiseIllegalArgumentText("Unable to locate method");
            return;
        }
        native(this, &self, nullptr, argc, &result);
        return;
    }
    if (invokeProgramCode) invokeProgramCode(this, self, method, argc, result);
}

// ---- lending a Context ---------------------------------------------------------------------------

namespace {
thread_local Context* attached = nullptr;
}

Context* ThreadAttachGuard::current() { return attached; }
void ThreadAttachGuard::setCurrent(Context* ctx) { attached = ctx; }

ThreadAttachGuard::ThreadAttachGuard(VMRuntime* runtime) {
    if (attached && attached->runtime == runtime) {
        ctx_ = attached;
        return;
    }
    if (runtime == nullptr) return;
    ctx_ = runtime->newContext();
    owned_ = ctx_ != nullptr;
    if (owned_) attached = ctx_;
}

ThreadAttachGuard::~ThreadAttachGuard() {
    if (!owned_) return;
    attached = nullptr;
    ctx_->dropRootReference();
}

}  // namespace quarnvm
