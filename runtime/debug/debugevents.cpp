// What the agent says on its own: thread events with the descriptions of
// threads and their stacks, the thread count, and the message and log
// events of the program.
#include <time.h>

#include <cstring>

#include <semaphore.h>

#include "context.h"
#include "debuginfo.h"
#include "object.h"
#include "kdebuggeeclient.h"
#include "nysys.h"
#include "nytimefmt.h"

namespace quarnvm {

namespace {

constexpr char kNil[] = "nilptr";

void addString(JsonItem* object, const char* key, const char* text) {
    json_set_member(object, key, json_new_string(text ? text : ""));
}

void addNumber(JsonItem* object, const char* key, double value) {
    json_set_member(object, key, json_new_number(value));
}

}  // namespace

void KDebuggeeClient::sendJson(uint16_t code, int32_t value, JsonItem* object) {
    if (object == nullptr) return;
    if (char* text = json_print_compact(object)) {
        sendFrame(code, value, text, uint32_t(std::strlen(text)));
        json_free(text);
    }
    json_release(object);
}

void KDebuggeeClient::sendThreadCount() {
    JsonItem* reply = json_new_object();
    addNumber(reply, "error", 0);
    addNumber(reply, "count", threadCount());
    sendJson(DEBUG_THREAD_COUNT, 0, reply);
}

void KDebuggeeClient::notifyThreadEvent(Context* ctx, ValueSlot* exception, int32_t action, bool withStack) {
    if (!attached) return;
    sendJson(DEBUG_THREAD_EVENT, ctx ? ctx->threadId : 0, threadEvent(ctx, exception, action, withStack));
}

JsonItem* KDebuggeeClient::threadEvent(Context* ctx, ValueSlot* exception, int32_t action, bool withStack) {
    JsonItem* event = json_new_object();
    addNumber(event, "error", 0);
    JsonItem* threads = json_new_array();
    if (ctx) {
        // One thread reports itself (holding its debug mutex), or is
        // reported by the agent's thread holding a reference and that
        // mutex: no registry lock is taken.
        JsonItem* one = nullptr;
        describeThread(ctx, &one, exception, withStack);
        json_append(threads, one);
    } else {
        // The registry's lock is never held while a thread's debug mutex is
        // taken: the contexts are copied out with references first.
        nystl::nyvector<Context*> all;
        ThreadRegistry::acquireAll(all);
        for (Context* c : all) {
            {
                std::lock_guard<std::mutex> lock(c->debugMutex);
                JsonItem* one = nullptr;
                describeThread(c, &one, nullptr, withStack);
                json_append(threads, one);
            }
            c->dropRootReference();
        }
    }
    json_set_member(event, "threads", threads);
    addNumber(event, "action", action);
    return event;
}

void KDebuggeeClient::describeThread(Context* ctx, JsonItem** out, ValueSlot* exception, bool withStack) {
    if (*out) json_release(*out);
    JsonItem* thread = json_new_object();
    *out = thread;
    addNumber(thread, "id", ctx->threadId);
    // A thread never named is known by its id.
    nystl::nystring name;
    if (ctx->name.length != 0) name.assign_bytes(ctx->name.data, ctx->name.length);
    else name.format("%d", ctx->threadId);
    addString(thread, "name", name.c_str());
    json_set_member(thread, "interrupt", json_new_bool(ctx->stopped.load() != 0));
    if (exception) {
        // Only the thread itself reports its exception: its position is its own.
        const uint8_t* at = ctx->reportAddress ? ctx->reportAddress : ctx->code + ctx->pc;
        uint64_t offset = uint64_t(uintptr_t(at) - uintptr_t(codeBase));
        JsonItem* described = json_new_object();
        nystl::nystring type;
        renderValue(exception, type, described, true, false, -1, -1);
        addString(described, "name", type.c_str());
        nystl::nystring address;
        address.format("0x%08X", uint32_t(offset));
        addString(described, "address", address.c_str());
        Object* object = exception->asObject();
        ValueSlot* first = object ? object->fieldRef(0, 0) : nullptr;
        bool text = first && first->kind() == VT_STRING && first->text();
        addString(described, "msg", text ? first->text() : "");
        json_set_member(thread, "exception", described);
        nystl::nystring message;
        message.format("Exception: %s at address:0x%X%08X", type.c_str(), uint32_t(offset >> 32), uint32_t(offset));
        sendMessage(message.c_str(), message.length);
    }
    // Frames are read only from a thread that cannot move: one try of its
    // registration, never a wait.
    if ((withStack || ctx->stopped) && sem_trywait(&ctx->registration) == 0) {
        describeStack(ctx, thread);
        sem_post(&ctx->registration);
    }
}

int64_t KDebuggeeClient::frameCodeOffset(Context* ctx, int64_t frame) {
    uint64_t depth = ctx->returnStack.count;
    if (frame < 0 || uint64_t(frame) > depth || ctx->code == nullptr) return 0;
    int64_t within = frame == 0 ? ctx->pc : int64_t(ctx->returnStack.items[depth - uint64_t(frame)]);
    return int64_t(uintptr_t(ctx->code) + uint64_t(within) - uintptr_t(codeBase));
}

void KDebuggeeClient::addStackEntry(JsonItem* stack, int64_t offset) {
    JsonItem* entry = json_new_object();
    addNumber(entry, "ip", double(offset));
    if (const uint8_t* record = debugInfo ? debugInfo->findByAddress(offset) : nullptr) {
        LineLocation at = lineLocation(record);
        if (const char* source = debugInfo->sourceName(at.sourceIndex)) addString(entry, "source", source);
        addNumber(entry, "line", at.line);
        addNumber(entry, "row", at.column);
    }
    json_append(stack, entry);
}

void KDebuggeeClient::describeStack(Context* ctx, JsonItem* out) {
    JsonItem* stack = json_new_array();
    // The current instruction, then the innermost caller out to the first.
    uint64_t depth = ctx->returnStack.count;
    for (uint64_t frame = 0; frame <= depth; ++frame) addStackEntry(stack, frameCodeOffset(ctx, int64_t(frame)));
    json_set_member(out, "stack", stack);
}

void KDebuggeeClient::sendMessage(const char* text, uint64_t length) {
    if (!attached) return;
    nystl::nystring message;
    message.assign_bytes(text ? text : "", text ? length : 0);
    JsonItem* payload = json_new_object();
    addString(payload, "message", message.c_str());
    char* printed = json_print_compact(payload);
    json_release(payload);
    if (printed == nullptr) return;
    {
        std::unique_lock<std::mutex> lock(writeMutex);
        bool running;
        {
            std::lock_guard<std::mutex> queueLock(queueMutex);
            running = senderStopped == 0;
        }
        // The caller goes on once its own frame is written, or dropped with
        // the end of the connection.
        uint64_t end = running ? appendFrame(DEBUG_MESSAGE_EVENT, -1, printed, uint32_t(std::strlen(printed))) : 0;
        writeCond.wait(lock, [&] { return doneBytes >= end; });
    }
    json_free(printed);
}

void KDebuggeeClient::log(const nystl::nystring& thread, const char* tag, int32_t level, const char* content) {
    sendLogEvent(thread.c_str(), tag ? tag : kNil, level, content ? content : kNil);
}

void KDebuggeeClient::sendLogEvent(const char* thread, const char* tag, int32_t level, const char* content) {
    if (!attached) return;
    JsonItem* event = json_new_object();
    addString(event, "content", content);
    addString(event, "tag", tag);
    time_t seconds = time_t(nystl::current_time_millis() / 1000);
    struct tm local;
    localtime_r(&seconds, &local);
    nystl::nystring when;
    when.length = nystl::format_time_at(when, 0, "%Y-%m-%d %H:%M:%S", &local);
    addString(event, "time", when.c_str());
    addString(event, "thread", thread);
    // Only the low five bits of the level count: a one-bit mask.
    addNumber(event, "level", double(uint32_t(1) << (uint32_t(level) & 31)));
    sendJson(DEBUG_LOG_EVENT, -1, event);
}

}  // namespace quarnvm
