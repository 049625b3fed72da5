// The asynchronous adapters against fake engine sides: every library
// operation reaches its program method with the listed arguments and the
// result comes back by the adapter's rule; the wrappers handed to the
// program reach the library side through a shared cell that the side's
// owner clears before the side goes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapters_fixture.h"
#include "programcall.h"

namespace quarnvm {
namespace {

using nystl::io_context;

// (A byte joined to a String reads as two hex digits.)

// Library sides that do nothing: the adapters only pass their addresses on.
struct FakeOutput final : nystl::nyIAsyncDirectOutput {
    bool send(nystl::nyIAsyncDirectInput*, io_context*, void*, const void*, int) override { return false; }
    void disconnect(nystl::nyIAsyncDirectInput*, io_context*) override {}
    int64_t connect(nystl::nyIAsyncDirectInput*, const char*, uint16_t, void*) override { return 0; }
    int64_t contextHandle(io_context*) override { return -1; }
    io_context* retainContext(io_context*) override { return nullptr; }
    void releaseContext(io_context*) override {}
};

struct FakeInput final : nystl::nyIAsyncDirectInput {
    void onEvent(nystl::nyIAsyncDirectOutput*, int, void*, bool, io_context*, int) override {}
    bool onConnect(nystl::nyIAsyncDirectOutput*, int, int, io_context*) override { return false; }
    bool onData(nystl::nyIAsyncDirectOutput*, io_context*, const uint8_t*, int) override { return false; }
    bool onDisconnect(nystl::nyIAsyncDirectOutput*, io_context*) override { return false; }
    bool onIdle(nystl::nyIAsyncDirectOutput*, io_context*) override { return false; }
    void release() override {}
};

io_context* const CONNECTION = reinterpret_cast<io_context*>(uintptr_t(4660));

class AsyncAdapterTest : public AdapterFixture {
protected:
    FakeOutput engineOutput;
    FakeInput engineInput;

    void TearDown() override {
        EXPECT_FALSE(ctx->unwinding) << pendingMessage();
        AdapterFixture::TearDown();
    }

    // The library side a wrapper (held in a field) reaches now, or null.
    static void* targetOf(const ValueSlot& object, const char* name, bool input) {
        ValueSlot* f = field(object, name);
        NativeAsyncHandle* h = f ? NativeAsyncHandle::of(*f) : nullptr;
        if (h == nullptr) return nullptr;
        NativeAsyncCell::Use use(h->cell);
        return input ? static_cast<void*>(use.input()) : static_cast<void*>(use.output());
    }
    // The adapter bound to a new object of the program class, which answers
    // `answer` where it has a field of that name.
    template <typename Adapter>
    void bind(Adapter& adapter, ValueSlot& object, const char* path, bool answer = true) {
        make(path, object);
        if (field(object, "answer")) setBool(object, "answer", answer);
        adapter.init(object, ctx);
    }
    static NativeAsyncHandle* handleOf(const ValueSlot& object, const char* name) {
        ValueSlot* f = field(object, name);
        return f ? NativeAsyncHandle::of(*f) : nullptr;
    }
};

// ---- the input adapter -------------------------------------------------------------------------------------------

TEST_F(AsyncAdapterTest, InputEventsReachTheirMethodsWithTheListedArguments) {
    ValueSlot probe;
    InternalAsyncInput adapter;
    bind(adapter, probe, "/ProbeInput");
    const uint8_t bytes[3] = {1, 2, 200};
    const uint64_t frameSlots = ctx->frameStack->count;
    struct Case {
        const char* name;
        std::function<bool()> call;
        const char* log;
    };
    const Case cases[] = {
        {"onEvent",
         [&] {
             adapter.onEvent(&engineOutput, 4, reinterpret_cast<void*>(uintptr_t(85)), true, CONNECTION, 9);
             return true;
         },
         "notify type=4 distBind=85 ok=true context=4660 processed=9"},
        {"onConnect", [&] { return adapter.onConnect(&engineOutput, 3, 7, CONNECTION); },
         "newInstance type=3 distBind=7 context=4660"},
        {"onData", [&] { return adapter.onData(&engineOutput, CONNECTION, bytes, 3); },
         "dataArrives context=4660 len=3 offset=0 length=3 bytes=01,02,C8,"},
        {"onData empty", [&] { return adapter.onData(&engineOutput, CONNECTION, nullptr, 0); },
         "dataArrives context=4660 len=0 offset=0 length=0 bytes="},
        {"onDisconnect", [&] { return adapter.onDisconnect(&engineOutput, CONNECTION); },
         "deleteInstance context=4660"},
        {"onIdle", [&] { return adapter.onIdle(&engineOutput, nullptr); }, "inactiveTimeoutVerify context=0"},
    };
    for (bool answer : {true, false}) {
        setBool(probe, "answer", answer);
        for (const Case& c : cases) {
            bool result = c.call();
            EXPECT_EQ(textOf(probe, "log"), c.log) << c.name;
            if (std::strcmp(c.name, "onEvent") != 0) {
                EXPECT_EQ(result, answer) << c.name;
            }
            // The wrapper stands for the side the event came from.
            EXPECT_EQ(targetOf(probe, "keptOutput", false), &engineOutput) << c.name;
            EXPECT_EQ(ctx->frameStack->count, frameSlots) << c.name;
        }
    }
    // The byte view the program kept is empty once the call is over.
    Array* kept = arrayOf(probe, "kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->elementCount(), 0u);
    EXPECT_EQ(kept->data, nullptr);
    adapter.reset();
    probe.clear();
}

// An int 1 where a bool is expected is not true.
TEST_F(AsyncAdapterTest, AnIntWhereABoolIsExpectedGivesFalse) {
    ValueSlot ints;
    InternalAsyncInput adapter;
    bind(adapter, ints, "/IntAnswers");
    setInt(ints, "value", 1);
    const uint8_t bytes[1] = {5};
    EXPECT_FALSE(adapter.onConnect(&engineOutput, 3, 0, CONNECTION));
    EXPECT_FALSE(adapter.onData(&engineOutput, CONNECTION, bytes, 1));
    EXPECT_FALSE(adapter.onDisconnect(&engineOutput, CONNECTION));
    EXPECT_FALSE(adapter.onIdle(&engineOutput, CONNECTION));
    adapter.reset();
    ints.clear();
}

// ---- the output adapter ------------------------------------------------------------------------------------------

TEST_F(AsyncAdapterTest, OutputOperationsReachTheirMethodsWithTheListedArguments) {
    ValueSlot probe;
    InternalAsyncOutput adapter;
    bind(adapter, probe, "/ProbeOutput");
    const uint8_t bytes[2] = {7, 8};

    EXPECT_TRUE(adapter.send(&engineInput, CONNECTION, reinterpret_cast<void*>(uintptr_t(9)), bytes, 2));
    EXPECT_EQ(textOf(probe, "log"), "dataDeparture context=4660 distBind=9 len=2 offset=0 length=2 bytes=07,08,");
    EXPECT_EQ(targetOf(probe, "keptInput", true), &engineInput);
    Array* kept = arrayOf(probe, "kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->elementCount(), 0u);
    setBool(probe, "answer", false);
    EXPECT_FALSE(adapter.send(&engineInput, CONNECTION, nullptr, nullptr, 0));
    EXPECT_EQ(textOf(probe, "log"), "dataDeparture context=4660 distBind=0 len=0 offset=0 length=0 bytes=");

    adapter.disconnect(&engineInput, CONNECTION);
    EXPECT_EQ(textOf(probe, "log"), "deleteInstance context=4660");
    EXPECT_EQ(adapter.contextHandle(CONNECTION), 4661);
    EXPECT_EQ(textOf(probe, "log"), "getInstanceId context=4660");
    EXPECT_EQ(adapter.retainContext(CONNECTION), reinterpret_cast<io_context*>(uintptr_t(4662)));
    EXPECT_EQ(textOf(probe, "log"), "cloneContext context=4660");
    adapter.releaseContext(CONNECTION);
    EXPECT_EQ(textOf(probe, "log"), "releaseContext context=4660");

    // The host goes over as a String of exactly its strlen bytes.
    struct Host {
        const char* host;
        const char* log;
        uint32_t length;
    };
    const Host hosts[] = {
        {"10.0.0.1", "newInstance host=[10.0.0.1] ip=8080 distBind=42", 8},
        {"", "newInstance host=[] ip=8080 distBind=42", 0},
        {nullptr, "newInstance host=[] ip=8080 distBind=42", 0},
    };
    for (const Host& h : hosts) {
        EXPECT_EQ(adapter.connect(&engineInput, h.host, 8080, reinterpret_cast<void*>(uintptr_t(42))),
                  (int64_t(1) << 32) + 5);
        EXPECT_EQ(textOf(probe, "log"), h.log);
        ValueSlot* host = field(probe, "keptHost");
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->kind(), VT_STRING);
        EXPECT_EQ(host->length, h.length);
        EXPECT_EQ(host->text()[host->length], '\0');
    }
    adapter.reset();
    probe.clear();
}

// send reads the low byte of whatever the program returned.
TEST_F(AsyncAdapterTest, SendTakesTheLowByteOfTheResult) {
    ValueSlot ints;
    InternalAsyncOutput adapter;
    bind(adapter, ints, "/IntAnswers");
    const struct {
        int64_t value;
        bool sent;
    } cases[] = {{1, true}, {256, false}, {257, true}, {0, false}, {-1, true}};
    for (const auto& c : cases) {
        setInt(ints, "value", c.value);
        EXPECT_EQ(adapter.send(&engineInput, CONNECTION, nullptr, nullptr, 0), c.sent) << c.value;
    }
    adapter.reset();
    ints.clear();
}

// ---- wrappers and their cell -------------------------------------------------------------------------------------

// Without an owner every wrapper gets a cell of its own over the side and
// keeps nothing alive.
TEST_F(AsyncAdapterTest, WithoutAnOwnerEachWrapperHasItsOwnCell) {
    ValueSlot probe;
    InternalAsyncInput adapter;
    bind(adapter, probe, "/ProbeInput");
    adapter.onConnect(&engineOutput, 3, 0, CONNECTION);
    adapter.onConnect(&engineOutput, 3, 0, CONNECTION);
    NativeAsyncHandle* first = handleOf(probe, "previousOutput");
    NativeAsyncHandle* second = handleOf(probe, "keptOutput");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(field(probe, "previousOutput")->object(), field(probe, "keptOutput")->object());
    EXPECT_NE(first->cell, second->cell);
    EXPECT_EQ(first->owner.kind(), VT_VOID);
    EXPECT_EQ(targetOf(probe, "previousOutput", false), &engineOutput);
    EXPECT_EQ(targetOf(probe, "keptOutput", false), &engineOutput);
    adapter.reset();
    probe.clear();
}

// With an owner: two events give two wrappers over the owner's one cell,
// each keeping the owner object alive; once the owner clears the cell, a
// kept wrapper reaches no target.
TEST_F(AsyncAdapterTest, WrappersShareTheOwnersCellAndKeepTheOwnerAlive) {
    ValueSlot probe, owner;
    make("/ProbeInput", probe);
    setBool(probe, "answer", true);
    make("/ProbeStream", owner);
    field(owner, "log")->setString("the owner", 9);
    Object* ownerObject = owner.asObject();

    NativeAsyncCell* cell = NativeAsyncCell::create(&engineOutput);
    ASSERT_NE(cell, nullptr);
    {
        InternalAsyncInput adapter;
        adapter.init(probe, ctx);
        adapter.setOwner(cell, owner);
        const uint8_t bytes[1] = {1};
        adapter.onData(&engineOutput, CONNECTION, bytes, 1);
        adapter.onIdle(&engineOutput, CONNECTION);
    }  // the adapter goes, with its reference to the cell and the owner
    owner.clear();

    ValueSlot* previous = field(probe, "previousOutput");
    ValueSlot* kept = field(probe, "keptOutput");
    ASSERT_NE(previous->object(), nullptr);
    EXPECT_NE(previous->object(), kept->object());
    NativeAsyncHandle* first = NativeAsyncHandle::of(*previous);
    NativeAsyncHandle* second = NativeAsyncHandle::of(*kept);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->cell, cell);
    EXPECT_EQ(second->cell, cell);
    // The owner lives on in the wrappers.
    ASSERT_EQ(second->owner.asObject(), ownerObject);
    EXPECT_EQ(textOf(second->owner, "log"), "the owner");
    EXPECT_EQ(targetOf(probe, "keptOutput", false), &engineOutput);

    // The owner is about to destroy the engine.
    cell->clear();
    EXPECT_TRUE(cell->cleared());
    EXPECT_EQ(targetOf(probe, "keptOutput", false), nullptr);
    EXPECT_EQ(targetOf(probe, "previousOutput", false), nullptr);
    NativeAsyncCell::release(cell);
    probe.clear();
}

// The creation functions: a wrapper of each kind over a side or a cell, its
// record in the first field, a cell of the wrong kind refused.
TEST_F(AsyncAdapterTest, CreationFunctionsFillTheRecord) {
    ValueSlot owner, out, in;
    make("/ProbeStream", owner);
    ASSERT_TRUE(newNativeAsyncOutput(ctx, &engineOutput, owner, out));
    ASSERT_TRUE(newNativeAsyncInput(ctx, &engineInput, owner, in));
    EXPECT_EQ(static_cast<Class*>(out.asObject())->linkedObject(), runtime->findClass(nystl::nystring("/NativeAsyncOutput")));
    EXPECT_EQ(static_cast<Class*>(in.asObject())->linkedObject(), runtime->findClass(nystl::nystring("/NativeAsyncInput")));
    NativeAsyncHandle* h = NativeAsyncHandle::of(out);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->owner.asObject(), owner.asObject());
    {
        NativeAsyncCell::Use use(h->cell);
        EXPECT_EQ(use.output(), &engineOutput);
        EXPECT_EQ(use.input(), nullptr);
    }
    NativeAsyncHandle* hi = NativeAsyncHandle::of(in);
    ASSERT_NE(hi, nullptr);
    {
        NativeAsyncCell::Use use(hi->cell);
        EXPECT_EQ(use.input(), &engineInput);
        EXPECT_EQ(use.output(), nullptr);
    }
    // An input cell does not make an output wrapper.
    ValueSlot refused;
    EXPECT_FALSE(newNativeAsyncOutput(ctx, hi->cell, owner, refused));
    EXPECT_EQ(refused.kind(), VT_VOID);
    EXPECT_FALSE(ctx->unwinding);

    // The finalizer gives the record back and empties the field.
    nativeAsyncHandleFinalizer(ctx, &out, nullptr, 0, nullptr);
    EXPECT_EQ(NativeAsyncHandle::of(out), nullptr);
    out.clear();
    in.clear();
    owner.clear();
}

// ---- other threads -----------------------------------------------------------------------------------------------

// Engine workers deliver events on threads of their own: each call is lent
// a Context and gives it back; wrappers made there share the owner's cell.
TEST_F(AsyncAdapterTest, EventsFromWorkerThreadsAreLentAContextEach) {
    constexpr int WORKERS = 4, EVENTS = 25;
    ValueSlot owner;
    make("/ProbeStream", owner);
    NativeAsyncCell* cell = NativeAsyncCell::create(&engineOutput);
    std::vector<ValueSlot> probes(WORKERS);
    std::vector<InternalAsyncInput> adapters(WORKERS);
    for (int i = 0; i < WORKERS; ++i) {
        bind(adapters[i], probes[i], "/ProbeInput");
        adapters[i].setOwner(cell, owner);
    }
    const uint64_t registered = ThreadRegistry::size();
    std::vector<int> accepted(WORKERS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < WORKERS; ++i) {
        threads.emplace_back([&, i] {
            uint8_t bytes[4] = {uint8_t(i), 1, 2, 3};
            for (int n = 0; n < EVENTS; ++n)
                if (adapters[i].onData(&engineOutput, CONNECTION, bytes, 4)) ++accepted[i];
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ThreadRegistry::size(), registered);
    for (int i = 0; i < WORKERS; ++i) {
        EXPECT_EQ(accepted[i], EVENTS) << i;
        EXPECT_EQ(textOf(probes[i], "log"),
                  "dataArrives context=4660 len=4 offset=0 length=4 bytes=0" + std::to_string(i) + ",01,02,03,");
        NativeAsyncHandle* h = handleOf(probes[i], "keptOutput");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->cell, cell);
    }
    // Clearing waits for nobody now; a worker that uses the cell while the
    // owner clears it either finishes its call first or finds no target.
    std::thread user([&] {
        for (int n = 0; n < 1000; ++n) {
            NativeAsyncCell::Use use(cell);
            if (!use) break;
        }
    });
    cell->clear();
    user.join();
    EXPECT_TRUE(cell->cleared());
    for (InternalAsyncInput& a : adapters) a.reset();
    NativeAsyncCell::release(cell);
    for (ValueSlot& p : probes) p.clear();
    owner.clear();
}

}  // namespace
}  // namespace quarnvm
