// The thread registry (OS thread identifier -> registered Context), the start
// of program threads and the guard that lends a Context to a foreign thread.
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "context.h"
#ifdef QUARN_DEBUG_SUPPORT
#include "debughooks.h"
#endif
#include "instance.h"
#include "nyrbtree.h"
#include "nysys.h"
#include "object.h"
#include "runalone.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

using ThreadMap = nystl::nyrbtree<nystl::nymapitem<int32_t, Context*>>;

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    ThreadMap map;
    // Program threads started and not yet past their last use of the
    // runtime (their Context is released after they leave the map).
    int64_t living = 0;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Program threads run on threads of their own with a stack deep enough for
// the nesting that counted loops and native callbacks add per call level.
constexpr size_t PROGRAM_STACK_BYTES = size_t(256) << 20;

// The process's threads made to pass a full memory barrier, each, before
// this returns; available once registered for (false where the system
// offers no such call, and the unheld access is then never allowed).
bool registerProcessBarrier() {
    static const bool registered =
        syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return registered;
}
void processBarrier() {
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
    // Registered, the call does not fail; the slower form that needs no
    // registration, and nothing unsafe past it if even that is refused.
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0) return;
    std::abort();
}

}  // namespace

std::atomic<Context*> soloOwner{nullptr};
__thread AttachedThread attachedThread = {nullptr, nullptr};

namespace {

// No Context is at this address: the owner while a taker waits for the old
// owner's mark, so that a thread with no Context that reads it waits for the
// taker (under the registry's lock) instead of changing counts meanwhile.
Context* const REVOKING = reinterpret_cast<Context*>(uintptr_t(1));
// Threads with no Context between foreignCountEnter and foreignCountLeave.
std::atomic<uint32_t> foreignCounting{0};

}  // namespace

void SoloAccess::grantIfAlone(Context* ctx) {
    Registry& r = registry();
    auto* n = r.map.find(ctx->threadId);
    if (r.living != 0 || r.map.size() != 1 || n == nullptr || n->element.value != ctx) return;
    if (!registerProcessBarrier()) return;
    // A thread with no Context that is changing a count now read no owner;
    // one that comes later reads this one and takes the right away again.
    owner.store(ctx, std::memory_order_seq_cst);
    while (foreignCounting.load(std::memory_order_seq_cst) != 0) sched_yield();
}

bool SoloAccess::possible() { return registerProcessBarrier(); }

void SoloAccess::revoke() {
    Context* was = owner.load(std::memory_order_relaxed);
    if (was == nullptr) return;
    owner.store(REVOKING, std::memory_order_relaxed);
    processBarrier();
    while (was->unheldAccess.load(std::memory_order_acquire) != 0) sched_yield();
    owner.store(nullptr, std::memory_order_release);
}

namespace {

// Set once the debugger's thread has taken over (registry lock held): the
// right is not given again.
bool debuggerTookOver = false;

void takeOverForDebugger() {
    debuggerTookOver = true;
    SoloAccess::revoke();
}

}  // namespace

void endRunAloneForDebugger() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    takeOverForDebugger();
}

void foreignCountEnter() {
    for (;;) {
        foreignCounting.fetch_add(1, std::memory_order_seq_cst);
        if (soloOwner.load(std::memory_order_seq_cst) == nullptr) return;
        foreignCounting.fetch_sub(1, std::memory_order_release);
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        SoloAccess::revoke();
    }
}

void foreignCountLeave() { foreignCounting.fetch_sub(1, std::memory_order_release); }

int32_t currentThreadKey() { return int32_t(nystl::current_thread_id()); }

void ThreadRegistry::add(Context* ctx) {
    Registry& r = registry();
    bool present;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
#ifdef QUARN_DEBUG_SUPPORT
        sem_wait(&ctx->registration);
#endif
        present = r.map.find(ctx->threadId) != nullptr;
        // No second Context runs program code while one thread reaches
        // member arrays without their hold.
        if (!present && ctx != SoloAccess::owner.load(std::memory_order_relaxed)) SoloAccess::revoke();
        if (!present) r.map.insert({ctx->threadId, ctx});
    }
    if (present) {
#ifdef QUARN_DEBUG_SUPPORT
        sem_post(&ctx->registration);
#endif
        ctx->raiseIllegalArgumentText("Thread Error:Thread Already Running!");
        return;
    }
#ifdef QUARN_DEBUG_SUPPORT
    // Outside the registry's lock: a report takes the thread's debug mutex.
    reportThreadChange(ctx, DEBUG_THREAD_STARTED);
#endif
}

void ThreadRegistry::remove(Context* ctx) {
    Registry& r = registry();
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto* n = r.map.find(ctx->threadId);
        if (n && n->element.value == ctx) {
            // Called by the thread itself, which is in no access meanwhile.
            if (SoloAccess::owner.load(std::memory_order_relaxed) == ctx)
                SoloAccess::owner.store(nullptr, std::memory_order_release);
            r.map.erase(n);
            removed = true;
#ifdef QUARN_DEBUG_SUPPORT
            sem_post(&ctx->registration);
#endif
        }
        r.changed.notify_all();
    }
#ifdef QUARN_DEBUG_SUPPORT
    if (removed) reportThreadChange(ctx, DEBUG_THREAD_ENDED);
#else
    (void)removed;
#endif
}

void ThreadRegistry::waitAll() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.changed.wait(lock, [&] { return r.map.size() == 0 && r.living == 0; });
}

uint64_t ThreadRegistry::size() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.map.size();
}

#ifdef QUARN_DEBUG_SUPPORT
void ThreadRegistry::acquireAll(nystl::nyvector<Context*>& out) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    takeOverForDebugger();
    for (auto* n = r.map.first(); n; n = r.map.next(n)) {
        n->element.value->addRootReference();
        out.push_back(n->element.value);
    }
}

int32_t ThreadRegistry::idAt(uint64_t index) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    uint64_t i = 0;
    for (auto* n = r.map.first(); n; n = r.map.next(n), ++i) {
        if (i == index) return n->element.key;
    }
    return 0;
}
#endif

void ThreadRegistry::runAlone(Context* ctx) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!debuggerTookOver) SoloAccess::grantIfAlone(ctx);
    }
    ctx->run();
    // The Context may go once the program ends: no later Context made at its
    // address may find the right its own.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (SoloAccess::owner.load(std::memory_order_relaxed) == ctx) SoloAccess::owner.store(nullptr, std::memory_order_release);
}

void ThreadRegistry::join(ValueSlot& threadObject) {
    ValueSlot* field = threadObject.fieldRef(0, 0);
    if (field == nullptr) return;
    auto id = int32_t(uint32_t(field->payload));
    gcObject* target = threadObject.object();
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    // Only this Thread object's own run counts: a later thread that reused
    // the identifier is not waited for.
    r.changed.wait(lock, [&] {
        auto* n = r.map.find(id);
        return n == nullptr || n->element.value->threadObject != target;
    });
}

Context* ThreadRegistry::acquire(int32_t threadId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    takeOverForDebugger();
    auto* n = r.map.find(threadId);
    if (n == nullptr) return nullptr;
    n->element.value->addRootReference();
    return n->element.value;
}

Context* ThreadRegistry::find(int32_t threadId) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto* n = r.map.find(threadId);
    return n ? n->element.value : nullptr;
}

Context* ThreadRegistry::attachCurrent(VMRuntime* runtime, bool* created) {
    if (Context* found = find(currentThreadKey())) {
        *created = false;
        return found;
    }
    Context* ctx = runtime ? runtime->newContext() : nullptr;
    if (ctx == nullptr) {
        // The caller may go on without a Context: a collection its failed
        // allocation started marks all the same, so the thread running
        // alone must stop writing without holds first, as it does for a
        // Context registered.
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        SoloAccess::revoke();
        *created = false;
        return nullptr;
    }
    add(ctx);
    *created = true;
    return ctx;
}

void ThreadRegistry::detach(Context* ctx) {
    remove(ctx);
    ctx->dropRootReference();
}

// ---- program threads ------------------------------------------------------------------------------------------

namespace {

struct ThreadStart {
    THREAD_PARAMS* request;
    sem_t started;    // the new thread has published its identifier
    sem_t registered; // the starter has registered the Context
    int32_t threadId;
};

void* programThreadBody(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    start->threadId = currentThreadKey();
    sem_post(&start->started);
    // Nothing of the program runs before the registration is complete.
    sem_wait(&start->registered);
    THREAD_PARAMS* request = start->request;
    sem_destroy(&start->started);
    sem_destroy(&start->registered);
    delete start;
    runProgramThread(request);
    return nullptr;
}

}  // namespace

void ThreadManager::startThread(THREAD_PARAMS* request) {
    Context* starting = request->starting;
    Context* created = starting->runtime->newContext();
    if (created == nullptr) {
        starting->raiseNullPointer();
        starting->dropRootReference();
        request->thread.clear();
        delete request;
        return;
    }
    request->created = created;
    created->threadObject = request->thread.object();
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.living;
    }
    auto* start = new ThreadStart;
    start->request = request;
    sem_init(&start->started, 0, 0);
    sem_init(&start->registered, 0, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, PROGRAM_STACK_BYTES);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, programThreadBody, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread: nothing stays registered and the request is dropped.
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            --r.living;
            r.changed.notify_all();
        }
        sem_destroy(&start->started);
        sem_destroy(&start->registered);
        delete start;
        created->dropRootReference();
        starting->dropRootReference();
        request->thread.clear();
        delete request;
        return;
    }
    sem_wait(&start->started);
    created->threadId = start->threadId;
    ValueSlot id;
    id.setLong(start->threadId);
    request->thread.setField(0, 0, id);
    ThreadRegistry::add(created);
    sem_post(&start->registered);
}

void runProgramThread(THREAD_PARAMS* request) {
    Context* ctx = request->created;
    request->starting->dropRootReference();
    auto* method = static_cast<uint8_t*>(request->thread.instanceMethod(0, 0));
    ctx->setCodeFor(method);
    ctx->setCurrentObject(request->thread);
    request->thread.clear();
    delete request;
    ThreadAttachGuard::setCurrent(ctx);
    if (method) ctx->run();
    ThreadAttachGuard::setCurrent(nullptr);
    ThreadRegistry::remove(ctx);
    ctx->dropRootReference();
    // Woken under the lock: the waiter may end the process as soon as it
    // sees the count drop.
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.living;
    r.changed.notify_all();
}

// ---- lending a Context ----------------------------------------------------------------------------------------

ThreadAttachGuard::ThreadAttachGuard(VMRuntime* runtime) {
    Context* attached = current();
    if (attached && attached->runtime == runtime) {
        ctx_ = attached;
        return;
    }
    if (runtime == nullptr) return;
    ctx_ = ThreadRegistry::attachCurrent(runtime, &owned_);
    if (owned_) setCurrent(ctx_);
}

ThreadAttachGuard::~ThreadAttachGuard() {
    if (!owned_) return;
    setCurrent(nullptr);
    ThreadRegistry::detach(ctx_);
}

// ---- the main program -----------------------------------------------------------------------------------------

namespace {

void* mainBody(void* arg) {
    auto* ctx = static_cast<Context*>(arg);
    // The thread that runs the program is the one the registry knows it by.
    bool registered = ThreadRegistry::find(ctx->threadId) == ctx;
    if (registered) ThreadRegistry::remove(ctx);
    ctx->threadId = currentThreadKey();
    if (registered) ThreadRegistry::add(ctx);
    ThreadAttachGuard::setCurrent(ctx);
    ThreadRegistry::runAlone(ctx);
    ThreadAttachGuard::setCurrent(nullptr);
    return nullptr;
}

}  // namespace

void runMainProgram(Context* ctx) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, PROGRAM_STACK_BYTES);
    pthread_t thread;
    // This thread only waits while the program runs: the program's thread
    // takes over its cache of objects instead of making a second one.
    if (ctx->runtime) ctx->runtime->gcHeap.handOverThisThreadsCache();
    if (pthread_create(&thread, &attr, mainBody, ctx) == 0) {
        pthread_join(thread, nullptr);
    } else {
        ctx->run();
    }
    pthread_attr_destroy(&attr);
}

}  // namespace quarnvm
