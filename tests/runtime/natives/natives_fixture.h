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

    // The exception a native raised, named for a table of outcomes
    // ("invalid", "null", "out of memory", "illegal: " and the message),
    // then cleared.
    std::string takeRaised() {
        std::string what = "other exception";
        if (pendingIs(KEPT_INVALID_ITERATOR)) what = "invalid";
        else if (pendingIs(KEPT_NULL_POINTER)) what = "null";
        else if (pendingIs(KEPT_OUT_OF_MEMORY)) what = "out of memory";
        else if (pendingIs(KEPT_ILLEGAL_ARGUMENT)) what = "illegal: " + pendingMessage();
        clearPending();
        return what;
    }

    // What a call did, for a table of outcomes: the exception it raised
    // (takeRaised), or its result: "-" for none, "true" or "false", a text
    // as it is, "self" for the receiver, "object" for another object, a
    // number in decimal.  The result is cleared.
    std::string outcome(bool returned, ValueSlot& result, const ValueSlot& self) {
        std::string what;
        if (!returned) what = takeRaised();
        else if (result.kind() == VT_VOID) what = "-";
        else if (result.kind() == VT_BOOL) what = result.asBool() ? "true" : "false";
        else if (result.kind() == VT_STRING) what = text(result);
        else if (result.kind() == VT_OBJECT) what = result.object() == self.object() ? "self" : "object";
        else what = std::to_string(result.integerValue());
        result.clear();
        return what;
    }

    // The outcome of one instance native called on self.
    std::string outcomeOf(uint32_t classId, uint32_t ordinal, ValueSlot& self, ValueSlot* args = nullptr,
                          int32_t argc = 0) {
        ValueSlot result;
        bool returned = callInstance(classId, ordinal, self, args, argc, result);
        return outcome(returned, result, self);
    }
    // The same with one argument, a copy of `argument` released afterwards.
    std::string outcomeWith(uint32_t classId, uint32_t ordinal, ValueSlot& self, const ValueSlot& argument) {
        ValueSlot arg;
        arg.assign(argument);
        std::string what = outcomeOf(classId, ordinal, self, &arg, 1);
        arg.clear();
        return what;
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

    // A byte array holding the bytes; the caller owns the root reference.
    Array* byteArray(const std::string& bytes) {
        Array* a = makeArray(VT_BYTE, bytes.size());
        if (!bytes.empty()) std::memcpy(a->data, bytes.data(), bytes.size());
        return a;
    }
};

// A fixture with N argument slots and a result slot for the calls, cleared
// (with any exception left pending) after each test.
template <size_t N>
class NativesWithSlots : public NativesFixture {
protected:
    ValueSlot args[N], result;

    void TearDown() override {
        for (ValueSlot& a : args) a.clear();
        result.clear();
        clearPending();
        NativesFixture::TearDown();
    }
};

}  // namespace quarnvm
