// A bound runtime whose built-in classes carry the system library's natives;
// natives are reached as a program reaches them, by key through the native
// registry, and called with the fixture's Context.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "../vm/vm_fixture.h"
#include "nativeargs.h"
#include "systemlibrary.h"

namespace quarnvm {

class NativesFixture : public VmFixture {
protected:
    void SetUp() override {
        installSystemLibraryNatives(SystemLibraryConfig{});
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

    // An array of n zeroed elements laid out as the runtime keeps them:
    // primitive elements as plain bytes, strings and objects as value slots
    // owned by the array.  The caller owns the root reference.
    Array* makeArray(uint32_t elementType, uint64_t n) {
        Array* a = runtime->newArray();
        a->setType(elementType);
        uint32_t size = elementSize(elementType);
        if (size) {
            a->data = std::calloc(n ? n : 1, size);
            a->dataBytes = n * size;
        } else {
            auto* block = static_cast<uint64_t*>(std::malloc(8 + (n ? n : 1) * sizeof(ValueSlot)));
            block[0] = n;
            auto* slots = reinterpret_cast<ValueSlot*>(block + 1);
            for (uint64_t i = 0; i < n; ++i) {
                new (&slots[i]) ValueSlot;
                slots[i].setOwner(a);
            }
            a->data = slots;
            a->dataBytes = n * sizeof(ValueSlot);
        }
        a->lengthSlot.setLong(int64_t(n));
        return a;
    }
};

}  // namespace quarnvm
