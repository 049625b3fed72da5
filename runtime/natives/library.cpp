// The natives of Library: loadLibrary and freeLibrary, both static.  They
// check their arguments and hand the work to the class in the current-object
// slot (the program's class derived from Library, whose dynamic import table
// is meant), which opens, binds, closes and unbinds its module.
#include "context.h"
#include "instance.h"
#include "systemlibrary.h"
#include "vmclass.h"

namespace quarnvm {

namespace {

// The object in the current-object slot; null for an empty slot or a value
// that is no object.
Object* currentObjectOf(ValueSlot* self) {
    gcObject* o = self ? self->object() : nullptr;
    if (o == nullptr || isExactly<Context>(o) || isExactly<Closesure>(o)) return nullptr;
    return static_cast<Object*>(o);
}

void loadLibrary(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot*) {
    Object* target = currentObjectOf(self);
    if (target == nullptr || args == nullptr || argc < 1 || args[0].kind() == VT_VOID) {
        ctx->raiseNullPointer();
        return;
    }
    target->loadNativeLibrary(ctx, args);
}

void freeLibrary(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    Object* target = currentObjectOf(self);
    if (target == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    target->unloadNativeLibrary(ctx);
}

// Static ordinals 0 and 1, in the compiler's declaration order.
const NativeFunction kLibraryNatives[] = {loadLibrary, freeLibrary};

}  // namespace

const NativeFunction* libraryNatives(uint32_t* count) {
    *count = uint32_t(sizeof kLibraryNatives / sizeof kLibraryNatives[0]);
    return kLibraryNatives;
}

}  // namespace quarnvm
