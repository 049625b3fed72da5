// The natives of NativeAsyncInput and NativeAsyncOutput against recording
// library sides: each forwards to its side with the listed arguments, checks
// its byte array, answers nothing through a cleared or missing handle, and
// whatever the side reports back during the call reaches the program with
// wrappers over the called wrapper's own cell.
#include <gtest/gtest.h>

#include <string>

#include "adapters_fixture.h"
#include "nativeregistry.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

using nystl::io_context;


// Each logging method overwrites `log`, so a test sees just the last logged call. `contextHandle`
// and `retainContext` leave it untouched and are recognised by their results instead.
struct RecordingOutput final : nystl::nyIAsyncDirectOutput {
    std::string log;
    bool reportBack = false;  // send tells its sender that data arrived

    // The length is clamped at zero before it becomes a `size_t`, since a negative value would
    // turn into a huge byte count. The raw length is still logged, so a wrong one shows up in the
    // text.
    bool send(nystl::nyIAsyncDirectInput* sender, io_context* context, void* token, const void* data,
              int length) override {
        log = "send context=" + std::to_string(uintptr_t(context)) + " token=" + std::to_string(uintptr_t(token)) +
              " bytes=" + std::string(static_cast<const char*>(data), size_t(length > 0 ? length : 0)) +
              " length=" + std::to_string(length);
        // This runs while `send` is still on the stack, so the program's handler is entered from
        // inside its own native call. The sender must not be null here.
        if (reportBack) sender->onData(this, context, static_cast<const uint8_t*>(data), length);
        return true;
    }
    void disconnect(nystl::nyIAsyncDirectInput*, io_context* context) override {
        log = "disconnect context=" + std::to_string(uintptr_t(context));
    }
    // `host` goes straight into a `std::string`, so it must not be null. The fixed 77 lets a test
    // tell that the result came from this side.
    int64_t connect(nystl::nyIAsyncDirectInput*, const char* host, uint16_t port, void* userdata) override {
        log = "connect host=[" + std::string(host) + "] port=" + std::to_string(port) +
              " userdata=" + std::to_string(uintptr_t(userdata));
        return 77;
    }
    int64_t contextHandle(io_context* context) override { return int64_t(uintptr_t(context)) + 1; }
    // Adding 2 here and 1 in `contextHandle` keeps the two results apart: context 100 gives 102
    // here and 101 there.
    io_context* retainContext(io_context* context) override {
        return reinterpret_cast<io_context*>(uintptr_t(context) + 2);
    }
    void releaseContext(io_context* context) override {
        log = "releaseContext context=" + std::to_string(uintptr_t(context));
    }
};

struct RecordingInput final : nystl::nyIAsyncDirectInput {
    std::string log;
    void onEvent(nystl::nyIAsyncDirectOutput*, int type, void* token, bool ok, io_context* context,
                 int count) override {
        log = "onEvent type=" + std::to_string(type) + " token=" + std::to_string(uintptr_t(token)) +
              " ok=" + std::to_string(ok) + " context=" + std::to_string(uintptr_t(context)) +
              " count=" + std::to_string(count);
    }
    bool onConnect(nystl::nyIAsyncDirectOutput*, int kind, int flags, io_context* context) override {
        log = "onConnect kind=" + std::to_string(kind) + " flags=" + std::to_string(flags) +
              " context=" + std::to_string(uintptr_t(context));
        return true;
    }
    bool onData(nystl::nyIAsyncDirectOutput*, io_context* context, const uint8_t* data, int length) override {
        log = "onData context=" + std::to_string(uintptr_t(context)) +
              " bytes=" + std::string(reinterpret_cast<const char*>(data), size_t(length > 0 ? length : 0)) +
              " length=" + std::to_string(length);
        return true;
    }
    // This one answers false while the other bool methods answer true, so a native that returned a
    // fixed true would be noticed.
    bool onDisconnect(nystl::nyIAsyncDirectOutput*, io_context* context) override {
        log = "onDisconnect context=" + std::to_string(uintptr_t(context));
        return false;
    }
    bool onIdle(nystl::nyIAsyncDirectOutput*, io_context* context) override {
        log = "onIdle context=" + std::to_string(uintptr_t(context));
        return true;
    }
    // The object is a member of the fixture, so a release must not destroy it.
    void release() override {}
};

class AsyncNativesTest : public AdapterFixture {
protected:
    RecordingOutput libraryOutput;
    RecordingInput libraryInput;
    // The fixture holds its own reference to each cell, given back in `TearDown`, so tests can
    // still clear a cell directly whatever the wrappers do.
    NativeAsyncCell* outputCell = nullptr;
    NativeAsyncCell* inputCell = nullptr;
    // `args` keeps its values from one call to the next. Tests rely on this and set just the slots
    // that change, so reordering calls can change what a native receives.
    ValueSlot outputWrapper, inputWrapper, probeInput, probeOutput, args[6], result;

    void SetUp() override {
        // Set before the base `SetUp` runs, so that the flag is already in place when the base
        // class builds its environment.
        libraryWrapperNatives = true;
        AdapterFixture::SetUp();
        outputCell = NativeAsyncCell::create(&libraryOutput);
        inputCell = NativeAsyncCell::create(&libraryInput);
        ValueSlot none;
        ASSERT_TRUE(newNativeAsyncOutput(ctx, outputCell, none, outputWrapper));
        ASSERT_TRUE(newNativeAsyncInput(ctx, inputCell, none, inputWrapper));
        make("/ProbeInput", probeInput);
        setBool(probeInput, "answer", true);
        field(probeInput, "log")->setString("", 0);
        make("/ProbeOutput", probeOutput);
    }

    // The order matters: wrappers and the handles kept by the probes are finalized first, then the
    // fixture's cell references are released, and the base class goes last because the finalizers
    // still need `ctx`.
    void TearDown() override {
        for (ValueSlot& a : args) a.clear();
        result.clear();
        // A test that stopped early may leave an exception pending, which must not carry over into
        // the finalizers below.
        ctx->pendingException.clear();
        ctx->unwinding = false;
        for (ValueSlot* w : {&outputWrapper, &inputWrapper}) {
            // The finalizer is called by hand while the slot still refers to the wrapper. After
            // `clear` there would be nothing left to pass to it.
            nativeAsyncHandleFinalizer(ctx, w, nullptr, 0, nullptr);
            w->clear();
        }
        for (ValueSlot* p : {&probeInput, &probeOutput}) {
            // Both probes are searched for all three names. A field that is missing or holds no
            // object is skipped.
            for (const char* name : {"keptOutput", "previousOutput", "keptInput"})
                if (ValueSlot* f = field(*p, name); f && f->object()) {
                    nativeAsyncHandleFinalizer(ctx, f, nullptr, 0, nullptr);
                    f->clear();
                }
            p->clear();
        }
        NativeAsyncCell::release(outputCell);
        NativeAsyncCell::release(inputCell);
        AdapterFixture::TearDown();
    }

    // What the call did: its result ("-" for none) or the exception.
    std::string call(uint32_t classId, uint32_t ordinal, ValueSlot& self) {
        NativeFunction f = NativeRegistry::find(nativeKey(classId, false, ordinal));
        EXPECT_NE(f, nullptr);
        // `EXPECT_NE` records the failure but does not stop the function, so this return prevents
        // a call through a null pointer.
        if (f == nullptr) return "no native";
        // Without this, a native that sets no result would appear to return the previous call's
        // value.
        result.clear();
        // Six arguments are passed whatever the native's own count, so unused slots may hold
        // leftovers from earlier calls.
        f(ctx, &self, args, 6, &result);
        std::string what;
        // The exception is looked at before the result, so it wins even if a value was also
        // stored. It is then cleared so that the next call in the same test starts normally.
        if (ctx->unwinding) {
            what = pendingIs(KEPT_INDEX_OUT_OF_BOUNDS) ? "range" : pendingMessage();
            ctx->pendingException.clear();
            ctx->unwinding = false;
        } else if (result.kind() == VT_BOOL) {
            what = result.asBool() ? "true" : "false";
        } else if (result.kind() == VT_VOID) {
            what = "-";
        } else {
            what = std::to_string(result.integerValue());
        }
        return what;
    }

    // The slot takes its reference before the root reference is dropped, so the array is never
    // without a holder and ends up owned by the slot. An empty text skips the copy.
    void bytes(ValueSlot& slot, const std::string& text) {
        Array* a = runtime->newArray();
        ASSERT_TRUE(a->allocate(ctx, VT_BYTE, int64_t(text.size())));
        if (!text.empty()) std::memcpy(a->data, text.data(), text.size());
        slot.setObjectRef(a);
        a->dropRootReference();
    }

    // Gives the library object behind the output the program kept, or null if there is no such
    // field, no handle in it, or its cell has been cleared. The pointer outlives `use`, so compare
    // it but do not call through it.
    void* keptOutputTarget() {
        ValueSlot* f = field(probeInput, "keptOutput");
        NativeAsyncHandle* h = f ? NativeAsyncHandle::of(*f) : nullptr;
        if (h == nullptr) return nullptr;
        NativeAsyncCell::Use use(h->cell);
        return use.output();
    }
};

TEST_F(AsyncNativesTest, OutputNativesForwardTheirArguments) {
    // dataDeparture(input, context, distBind, data, offset, length)
    args[0].assign(probeInput);
    args[1].setLong(4660);
    args[2].setLong(9);
    bytes(args[3], "0123456789");
    args[4].setInt(2);
    // Offset 2 and length 3 select "234" from the ten digits, so the side receives a pointer
    // already moved by the offset.
    args[5].setInt(3);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 0, outputWrapper), "true");
    EXPECT_EQ(libraryOutput.log, "send context=4660 token=9 bytes=234 length=3");

    args[1].setLong(4660);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 1, outputWrapper), "-");
    EXPECT_EQ(libraryOutput.log, "disconnect context=4660");

    // newInstance(input, host, ip, distBind): the port is the low 16 bits.
    args[1].setString("example", 7);
    // The value is 65616, and its low 16 bits are 80.
    args[2].setInt(65536 + 80);
    args[3].setLong(5);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 2, outputWrapper), "77");
    EXPECT_EQ(libraryOutput.log, "connect host=[example] port=80 userdata=5");
    // A nil host must arrive as an empty string, because the recording side builds a `std::string`
    // from it. The port and `userdata` are left over from the call above.
    args[1].clear();
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 2, outputWrapper), "77");
    EXPECT_EQ(libraryOutput.log, "connect host=[] port=80 userdata=5");

    // Ordinals 3 to 5 take the context as their first argument, where the natives above take the
    // input.
    args[0].setLong(100);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 3, outputWrapper), "101");
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 4, outputWrapper), "102");
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 5, outputWrapper), "-");
    EXPECT_EQ(libraryOutput.log, "releaseContext context=100");
}

TEST_F(AsyncNativesTest, InputNativesForwardTheirArguments) {
    args[0].assign(probeOutput);
    // notify(output, type, distBind, bSuccessed, context, processLength)
    args[1].setInt(4);
    args[2].setLong(8);
    args[3].setBool(1);
    args[4].setLong(4660);
    args[5].setInt(12);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_INPUT, 0, inputWrapper), "-");
    EXPECT_EQ(libraryInput.log, "onEvent type=4 token=8 ok=1 context=4660 count=12");
    // newInstance(output, type, distBind, context)
    args[1].setInt(3);
    args[2].setLong(0);
    args[3].setLong(4660);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_INPUT, 1, inputWrapper), "true");
    EXPECT_EQ(libraryInput.log, "onConnect kind=3 flags=0 context=4660");
    // dataArrives(output, context, data, offset, length), length 0 included
    args[1].setLong(4660);
    bytes(args[2], "abcdef");
    // Offset 1 and length 4 pick "bcde" out of "abcdef".
    args[3].setInt(1);
    args[4].setInt(4);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_INPUT, 2, inputWrapper), "true");
    EXPECT_EQ(libraryInput.log, "onData context=4660 bytes=bcde length=4");
    // Offset 6 equals the array's size, which is allowed with length 0, and the side is still
    // called.
    args[3].setInt(6);
    args[4].setInt(0);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_INPUT, 2, inputWrapper), "true");
    EXPECT_EQ(libraryInput.log, "onData context=4660 bytes= length=0");
    // Ordinals 3 and 4 reuse the context left in `args[1]`. The false is the side's own answer
    // passed through.
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_INPUT, 3, inputWrapper), "false");
    EXPECT_EQ(libraryInput.log, "onDisconnect context=4660");
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_INPUT, 4, inputWrapper), "true");
    EXPECT_EQ(libraryInput.log, "onIdle context=4660");
}

TEST_F(AsyncNativesTest, ByteArraysAreChecked) {
    // Against the four bytes "wxyz", offset 3 with length 2 ends at 5 and is refused, while offset
    // 4 with length 0 ends exactly at 4 and passes. The nil case uses 0 and 0, so the range cannot
    // be what fails.
    struct Case {
        bool nil;
        int32_t offset, length;
        const char* outcome;
    } cases[] = {
        {true, 0, 0, "buffer is nilptr"}, {false, -1, 1, "range"}, {false, 0, -1, "range"},
        {false, 3, 2, "range"},           {false, 4, 0, "true"},   {false, 0, 4, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.length));
        // An empty log is the sign that the side was not reached, so the text of the previous case
        // has to go.
        libraryOutput.log.clear();
        libraryInput.log.clear();
        args[0].assign(probeInput);
        args[1].setLong(1);
        args[2].setLong(0);
        if (c.nil) args[3].clear(); else bytes(args[3], "wxyz");
        args[4].setInt(c.offset);
        args[5].setInt(c.length);
        EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 0, outputWrapper), c.outcome);
        EXPECT_EQ(libraryOutput.log.empty(), std::string(c.outcome) != "true");
        args[0].assign(probeOutput);
        // The input native expects the array one position earlier, so it is moved before `args[3]`
        // is overwritten with the offset.
        args[2].assign(args[3]);
        args[3].setInt(c.offset);
        args[4].setInt(c.length);
        EXPECT_EQ(call(CLS_NATIVE_ASYNC_INPUT, 2, inputWrapper), c.outcome);
        EXPECT_EQ(libraryInput.log.empty(), std::string(c.outcome) != "true");
    }
}

TEST_F(AsyncNativesTest, ClearedOrMissingHandlesAnswerNothing) {
    ValueSlot bare;
    make("/NativeAsyncOutput", bare);  // no record: its field is empty
    // The wrapper keeps its handle but the cell no longer leads to the library side, unlike
    // `bare`, which has no handle. Both must answer alike.
    outputCell->clear();
    for (ValueSlot* wrapper : {&outputWrapper, &bare}) {
        args[0].assign(probeInput);
        args[1].setLong(1);
        args[2].setLong(0);
        bytes(args[3], "ab");
        args[4].setInt(0);
        args[5].setInt(2);
        EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 0, *wrapper), "false");
        args[1].setString("h", 1);
        EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 2, *wrapper), "0");
        args[0].setLong(1);
        // For context 1 a reached side would answer 2 here and 3 for ordinal 4, so -1 and 0 show
        // that it was not called, even though neither method logs.
        EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 3, *wrapper), "-1");
        EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 4, *wrapper), "0");
        EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 5, *wrapper), "-");
    }
    EXPECT_TRUE(libraryOutput.log.empty());
    // Finalizing a wrapper without a record does nothing.
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 6, bare), "-");
    // The fixture does not know this slot, so the test empties it itself.
    bare.clear();
}

// The call travels from the native to `send`, back through `onData` into the probe's
// `dataArrives`, and returns true only after that. The logged bytes 70,69,6E,67 are "ping" in
// hexadecimal.
TEST_F(AsyncNativesTest, WhatTheSideReportsDuringTheCallSharesTheWrappersCell) {
    libraryOutput.reportBack = true;
    args[0].assign(probeInput);
    args[1].setLong(4660);
    args[2].setLong(0);
    bytes(args[3], "ping");
    args[4].setInt(0);
    args[5].setInt(4);
    EXPECT_EQ(call(CLS_NATIVE_ASYNC_OUTPUT, 0, outputWrapper), "true");
    EXPECT_EQ(textOf(probeInput, "log"), "dataArrives context=4660 len=4 offset=0 length=4 bytes=70,69,6E,67,");
    // The output the program kept is the library's, by the called wrapper's cell.
    EXPECT_EQ(keptOutputTarget(), static_cast<void*>(&libraryOutput));
    // Clearing the called wrapper's cell must also cut off the output the program kept. A handle
    // with a cell of its own would still find the library side.
    outputCell->clear();
    EXPECT_EQ(keptOutputTarget(), nullptr);
}

}  // namespace
}  // namespace quarnvm
