// What the agent says on its own and the commands it answers: thread
// events, the thread count, the go of the start-up wait, and the message
// and log events of the program.
#include <time.h>

#include <cstring>

#include "context.h"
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

void KDebuggeeClient::dispatchCommand(uint16_t code, int32_t, const JsonItem*) {
    switch (code) {
        case DEBUG_THREAD_COUNT:
            sendThreadCount();
            break;
        case DEBUG_GO:
            releaseStartWait();
            break;
        default:
            // Codes the agent does not know are ignored without a reply.
            break;
    }
}

void KDebuggeeClient::sendThreadCount() {
    JsonItem* reply = json_new_object();
    addNumber(reply, "error", 0);
    addNumber(reply, "count", threadCount());
    sendJson(DEBUG_THREAD_COUNT, 0, reply);
}

JsonItem* KDebuggeeClient::describeThread(Context* ctx) {
    JsonItem* thread = json_new_object();
    addNumber(thread, "id", ctx->threadId);
    // A thread never named is known by its id.
    nystl::nystring name;
    if (ctx->name.length != 0) name.assign_bytes(ctx->name.data, ctx->name.length);
    else name.format("%d", ctx->threadId);
    addString(thread, "name", name.c_str());
    json_set_member(thread, "interrupt", json_new_bool(ctx->stopped.load() != 0));
    return thread;
}

void KDebuggeeClient::notifyThreadEvent(Context* ctx, ValueSlot*, int32_t action, bool) {
    if (!attached) return;
    sendJson(DEBUG_THREAD_EVENT, ctx ? ctx->threadId : 0, threadEvent(ctx, action));
}

JsonItem* KDebuggeeClient::threadEvent(Context* ctx, int32_t action) {
    JsonItem* event = json_new_object();
    addNumber(event, "error", 0);
    JsonItem* threads = json_new_array();
    if (ctx) {
        // One thread reports itself (or is reported by the agent's thread
        // holding a reference); its debug mutex may be held by the caller.
        json_append(threads, describeThread(ctx));
    } else {
        // The registry's lock is not held while a thread's debug mutex is
        // taken: the contexts are copied out with references first.
        nystl::nyvector<Context*> all;
        ThreadRegistry::acquireAll(all);
        for (Context* c : all) {
            {
                std::lock_guard<std::mutex> lock(c->debugMutex);
                json_append(threads, describeThread(c));
            }
            c->dropRootReference();
        }
    }
    json_set_member(event, "threads", threads);
    addNumber(event, "action", action);
    return event;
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
