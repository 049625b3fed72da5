// The cycle collector under a program that only makes garbage cycles: one
// million objects, built two by two into cycles that counting alone never
// frees.  Prints the time, the peak of live object blocks during the run and
// the blocks left after a full collection; exits with status 1 when the heap
// does not come back to its baseline or its peak is not bounded by the young
// generation's trigger.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "context.h"
#include "instance.h"
#include "nativeregistry.h"
#include "vmclass.h"
#include "vmruntime.h"

using namespace quarnvm;

namespace {

constexpr int kObjects = 1000000;

int64_t liveClassBlocks(VMRuntime* runtime) {
    HeapStatistics s{};
    runtime->heapStatistics(s);
    return s.classBlocks;
}

Class* makeNodeClass(VMRuntime* runtime) {
    Class* c = runtime->newClassObject();
    c->ownWords().instanceMethods = new MethodTable;
    c->words->instanceMethods->init();
    c->ownWords().staticMethods = new MethodTable;
    c->words->staticMethods->init();
    c->fields = newMemberTable();
    c->ownWords().staticFields = newMemberTable();
    c->setAnonymousFields(newMemberTable());
    const char* names[] = {"next"};
    c->declareFieldNames(names, 1);
    return c;
}

}  // namespace

int main() {
    auto* runtime = new VMRuntime;
    runtime->init("/tmp/cycle_bench");
    runtime->setNativeResolver(&NativeRegistry::find);
    Context* ctx = runtime->newContext();
    ThreadAttachGuard::setCurrent(ctx);
    runtime->gcHeap.newObjectGeneration = 3;
    bindBuiltinClasses(runtime, ctx);
    Class* node = makeNodeClass(runtime);
    runtime->gcHeap.newObjectGeneration = 0;

    const int64_t baseline = liveClassBlocks(runtime);
    int64_t peak = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kObjects / 2; ++i) {
        ValueSlot a, b;
        node->newInstance(ctx, a);
        node->newInstance(ctx, b);
        a.fieldRef(0, 0)->assign(b);
        b.fieldRef(0, 0)->assign(a);
        a.clear();
        b.clear();
        if ((i & 255) == 0) {
            int64_t live = liveClassBlocks(runtime) - baseline;
            if (live > peak) peak = live;
        }
    }
    double built = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    runtime->collectGarbage();
    const int64_t left = liveClassBlocks(runtime) - baseline;

    std::printf("objects in cycles: %d\n", kObjects);
    std::printf("time: %.3f s (%.0f ns per object)\n", built, built * 1e9 / kObjects);
    std::printf("peak live objects: %lld\n", static_cast<long long>(peak));
    std::printf("left after a full collection: %lld\n", static_cast<long long>(left));

    ThreadAttachGuard::setCurrent(nullptr);
    node->dropRootReference();
    ctx->dropRootReference();
    runtime->shutdown();
    runtime->releaseAll();
    NativeRegistry::clear();
    clearBuiltinNatives();
    delete runtime;
    if (left != 0 || peak > 100000) {
        std::printf("the collector did not keep the heap bounded\n");
        return 1;
    }
    return 0;
}
