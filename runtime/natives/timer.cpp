// The natives of Timer (TimerTask's `run` is the program's own).  A Timer
// keeps at most one scheduled entry on the library's own timer service of
// two workers; each run borrows a Context on the worker and calls the task's
// `run`.
//
// The service reuses identifiers, so the id a Timer keeps after its entry
// has finished may name somebody else's entry later: the entry's final call
// marks the Timer finished, and cancel then only forgets the id.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "context.h"
#include "nativeargs.h"
#include "nysys.h"
#include "nytimer.h"
#include "systemlibrary.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

std::mutex serviceLock;
nystl::nyTimerService* timerService = nullptr;
bool serviceDestroyed = false;  // after shutdown nothing reaches a service any more
std::atomic<int32_t> scheduleSerial{0};

struct TimerRecord {
    std::mutex lock;
    uint32_t timerId = 0;
    int32_t serial = 0;                      // of the entry timerId names
    std::atomic<int32_t> finishedSerial{0};  // set by an entry's final call
};

struct TimerTaskEntry {
    ValueSlot task;
    ValueSlot timer;  // keeps the Timer, and so its record, alive
    TimerRecord* record;
    VMRuntime* runtime;
    nystl::nystring name;
    int32_t serial;
};

TimerRecord* recordOf(const ValueSlot* self) {
    ValueSlot* field = self ? memberSlot(self, 0) : nullptr;
    return field ? reinterpret_cast<TimerRecord*>(uintptr_t(argLong(*field))) : nullptr;
}

void storeRecord(ValueSlot* self, TimerRecord* record) {
    ValueSlot value;
    value.setLong(int64_t(uintptr_t(record)));
    self->setField(0, 0, value);
}

void releaseEntry(TimerTaskEntry* entry) {
    entry->task.clear();
    entry->timer.clear();
    delete entry;
}

// Runs on a worker of the service.  The final call comes with the service's
// structure lock held, so it touches only the record's atomic and the entry.
void timerCallback(uint32_t, int32_t reason, void* argument) {
    auto* entry = static_cast<TimerTaskEntry*>(argument);
    if (reason == 1) {
        ThreadAttachGuard guard(entry->runtime);
        Context* ctx = guard.context();
        if (ctx == nullptr) return;
#ifdef QUARN_DEBUG_SUPPORT
        ctx->setName(entry->name);
#endif
        ValueSlot result;
        ctx->invokeVirtual(entry->task, 0, 0, result);
        result.clear();
        return;
    }
    if (reason == 0 || reason == -1) {
        entry->record->finishedSerial.store(entry->serial, std::memory_order_release);
        releaseEntry(entry);
    }
}

void construct(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (self == nullptr) return;
    delete recordOf(self);
    storeRecord(self, new TimerRecord);
    if (result) result->assign(*self);
}

void schedule(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t count, ValueSlot* result) {
    TimerRecord* record = recordOf(self);
    if (record == nullptr || args[0].object() == nullptr) {
        ctx->raiseIllegalArgumentText("task is nilptr");
        return;
    }
    std::lock_guard<std::mutex> hold(record->lock);
    int32_t delay = argInt(args[1]);
    if (delay < 0) {
        ctx->raiseIllegalArgumentText("interval < 0");
        return;
    }
    if (record->timerId != 0) {
        ctx->raiseIllegalArgumentText("timertask already scheduled");
        return;
    }
    auto* entry = new TimerTaskEntry;
    entry->task.assign(args[0]);
    entry->timer.assign(*self);
    entry->record = record;
    entry->runtime = ctx->runtime;
    // Kept here too: once the service owns the entry, its worker may run the
    // final call and free it before this thread reads anything back.
    const int32_t serial = scheduleSerial.fetch_add(1) + 1;
    entry->serial = serial;
    char name[32];
    std::snprintf(name, sizeof name, "Timer %d", serial);
    entry->name.assign_bytes(name, std::strlen(name));

    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> service(serviceLock);
        // The service's threads are started by the first entry: most
        // programs never schedule one, and three threads made and joined
        // for nothing were a good part of an empty program's run.
        if (timerService == nullptr && !serviceDestroyed) timerService = nystl::nyTimerService::create(2);
        if (timerService) id = nystl::nyTimerService::schedule(timerService, timerCallback, entry, delay, count);
    }
    if (id == 0) {
        // Refused: the service never owned the entry.
        releaseEntry(entry);
        result->setBool(0);
        return;
    }
    record->timerId = id;
    record->serial = serial;
    result->setBool(1);
}

void scheduleOnce(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    schedule(ctx, self, args, 1, result);
}

void scheduleRepeated(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    schedule(ctx, self, args, argInt(args[2]), result);
}

void cancel(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    TimerRecord* record = recordOf(self);
    if (record == nullptr) return;
    std::lock_guard<std::mutex> hold(record->lock);
    if (record->timerId == 0) return;
    if (record->finishedSerial.load(std::memory_order_acquire) == record->serial) {
        record->timerId = 0;
        return;
    }
    std::lock_guard<std::mutex> service(serviceLock);
    if (timerService && nystl::nyTimerService::cancel(timerService, record->timerId)) record->timerId = 0;
}

// A scheduled entry holds its Timer, so a finalized Timer has none left.
void finalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    TimerRecord* record = recordOf(self);
    if (record == nullptr) return;
    storeRecord(self, nullptr);
    delete record;
}

// Registrar order: the constructor, the two schedule forms, cancel, finalize.
const NativeFunction kTimerNatives[] = {construct, scheduleOnce, scheduleRepeated, cancel, finalize};

}  // namespace

// Pending entries end as cancelled; later schedule calls are refused and
// cancel calls do nothing.
void destroyTimerService() {
    nystl::nyTimerService* service;
    {
        std::lock_guard<std::mutex> hold(serviceLock);
        service = timerService;
        timerService = nullptr;
        serviceDestroyed = true;
    }
    nystl::nyTimerService::destroy(service);
}

const NativeFunction* timerNatives(uint32_t* count) {
    *count = uint32_t(sizeof kTimerNatives / sizeof kTimerNatives[0]);
    return kTimerNatives;
}

}  // namespace quarnvm
