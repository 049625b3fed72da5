// Text through the JsonObject(text) constructor, as a program reaches it:
// either the object gets a document, which is then printed both ways, walked
// through handles on its first members, cloned and released, or the
// constructor raises.  The JSON bytes in use must return to where they were.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jsonruntime.h"
#include "natives_runtime.h"

using namespace quarnvm;

// The VM, the class and the natives are function statics, made on the first input and shared by
// all later ones, so each run has to leave the context as it found it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NativesRuntime vm;
    static Class* objectClass = [] {
        nystl::nystring path;
        path.assign_bytes("/JsonObject", 11);
        Class* c = vm.runtime->findClass(path);
        path.free_storage();
        return c;
    }();
    static NativeFunction parse = NativesRuntime::instanceNative(CLS_JSON_OBJECT, 7);
    static NativeFunction toText = NativesRuntime::instanceNative(CLS_JSON_OBJECT, 28);
    static NativeFunction child = NativesRuntime::instanceNative(CLS_JSON_OBJECT, 3);
    static NativeFunction next = NativesRuntime::instanceNative(CLS_JSON_OBJECT, 1);
    static NativeFunction clone = NativesRuntime::instanceNative(CLS_JSON_OBJECT, 4);
    static NativeFunction finalize = NativesRuntime::instanceNative(CLS_JSON_OBJECT, 29);
    if (!objectClass || !parse || !toText || !child || !next || !clone || !finalize) abort();
    // Taken after the statics are set up, so what they allocate on the first input does not count
    // against that input.
    const int32_t before = jsonBytesInUse.load();
    {
        std::string text(reinterpret_cast<const char*>(data), size);
        ValueSlot self, arg, result, flag;
        if (!objectClass->newInstance(vm.ctx, self)) abort();
        arg.setString(text.c_str(), text.size());
        parse(vm.ctx, &self, &arg, 1, &result);
        // A raise is an accepted outcome. Both the exception and the unwinding mark are reset, or
        // they would carry over into the next input.
        if (vm.ctx->unwinding) {
            vm.ctx->pendingException.clear();
            vm.ctx->unwinding = false;
        } else {
            // Runs with false, then true; flag stays true afterwards, so the sibling below is
            // printed with it too.
            for (int formatted = 0; formatted < 2; ++formatted) {
                flag.setBool(formatted);
                toText(vm.ctx, &self, &flag, 1, &result);
            }
            ValueSlot member, sibling, copy;
            child(vm.ctx, &self, nullptr, 0, &member);
            if (member.object()) next(vm.ctx, &member, nullptr, 0, &sibling);
            clone(vm.ctx, &self, nullptr, 0, &copy);
            // The document's own object is finalized before its handles, so the sibling is then
            // printed through a handle that has outlived it.
            finalize(vm.ctx, &self, nullptr, 0, &result);
            if (sibling.object()) toText(vm.ctx, &sibling, &flag, 1, &result);
            for (ValueSlot* s : {&member, &sibling, &copy}) {
                if (s->object()) finalize(vm.ctx, s, nullptr, 0, &result);
                s->clear();
            }
        }
        // After a successful parse this is the second finalize on self, so the native must accept
        // a repeat; after a raise it is the first.
        finalize(vm.ctx, &self, nullptr, 0, &result);
        self.clear();
        arg.clear();
        result.clear();
        flag.clear();
    }
    // Compared once the block has cleared its slots; a difference in either direction aborts.
    if (jsonBytesInUse.load() != before) abort();
    return 0;
}
