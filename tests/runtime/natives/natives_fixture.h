// A bound runtime whose built-in classes carry the system library's natives;
// natives are reached as a program reaches them, by key through the native
// registry, and called with the fixture's Context.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../vm/vm_fixture.h"
#include "nativeargs.h"
#include "nativecall.h"
#include "systemlibrary.h"

namespace quarnvm {

class NativesFixture : public VmFixture {
protected:
    void SetUp() override {
        installSystemLibraryNatives(SystemLibraryConfig{});
        installNativeExtension();
        VmFixture::SetUp();
    }

    static NativeFunction native(uint32_t classId, bool isStatic, uint32_t ordinal) {
        return NativeRegistry::find(nativeKey(classId, isStatic, ordinal));
    }

    // Calls a static native of the class; the arguments are consecutive
    // slots.  Answers whether it returned without raising.
    bool callStatic(uint32_t classId, uint32_t ordinal, ValueSlot* args, int32_t argc, ValueSlot& result) {
        NativeFunction f = native(classId, true, ordinal);
        EXPECT_NE(f, nullptr) << "no native under static " << ordinal << " of class " << classId;
        if (f == nullptr) return false;
        ValueSlot self;
        f(ctx, &self, argc ? args : nullptr, argc, &result);
        return !ctx->unwinding;
    }

    bool callInstance(uint32_t classId, uint32_t ordinal, ValueSlot& self, ValueSlot* args, int32_t argc,
                      ValueSlot& result) {
        NativeFunction f = native(classId, false, ordinal);
        EXPECT_NE(f, nullptr) << "no native under instance " << ordinal << " of class " << classId;
        if (f == nullptr) return false;
        f(ctx, &self, argc ? args : nullptr, argc, &result);
        return !ctx->unwinding;
    }

    void clearPending() {
        ctx->pendingException.clear();
        ctx->unwinding = false;
    }

    std::string text(const ValueSlot& slot) {
        if (slot.kind() != VT_STRING || slot.text() == nullptr) return "<nil>";
        return std::string(slot.text(), slot.length);
    }

    // An array of n zeroed elements, allocated as the runtime allocates
    // them.  The caller owns the root reference.
    Array* makeArray(uint32_t elementType, uint64_t n) {
        Array* a = runtime->newArray();
        EXPECT_TRUE(a->allocate(ctx, elementType, int64_t(n)));
        if (uint32_t size = Array::elementSize(elementType); size && a->data) std::memset(a->data, 0, n * size);
        return a;
    }
};

}  // namespace quarnvm
