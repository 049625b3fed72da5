// The debugger's commands: reading their arguments, pausing, resuming and
// stepping threads, and breakpoints over the program's line table.
#include <semaphore.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "context.h"
#include "debughooks.h"
#include "debuginfo.h"
#include "kdebuggeeclient.h"
#include "valueslot.h"

namespace quarnvm {

namespace {

// What a debugger sends is read leniently: a payload that is no object reads
// as an empty one, and a key of another JSON type than the one asked for
// reads as missing.
const JsonItem* argumentsOf(const JsonItem* payload) {
    return payload && (payload->type & JSON_KIND_MASK) == JSON_OBJECT ? payload : nullptr;
}

const char* textArgument(const JsonItem* args, const char* key) {
    const JsonItem* item = args ? json_member(args, key) : nullptr;
    return item && (item->type & JSON_KIND_MASK) == JSON_STRING ? item->valuestring : nullptr;
}

// A number truncated to 32 bits, 1 for true, 0 for false or missing.
int32_t intArgument(const JsonItem* args, const char* key) {
    const JsonItem* item = args ? json_member(args, key) : nullptr;
    if (item == nullptr) return 0;
    switch (item->type & JSON_KIND_MASK) {
        case JSON_TRUE: return 1;
        case JSON_NUMBER: {
            double d = std::trunc(item->valuedouble);
            // Outside the 64-bit range (or not a number) nothing sensible
            // is left to truncate.
            if (!(d > -9.2e18 && d < 9.2e18)) return 0;
            return int32_t(uint32_t(uint64_t(int64_t(d))));
        }
        default: return 0;
    }
}

void addNumber(JsonItem* object, const char* key, double value) {
    json_set_member(object, key, json_new_number(value));
}

}  // namespace

void KDebuggeeClient::dispatchCommand(uint16_t code, int32_t value, const JsonItem* payload) {
    const JsonItem* args = argumentsOf(payload);
    // No rendering runs between commands: values pushed out of the id table
    // by the last one are let go now.
    releaseRetiredIds();
    switch (code) {
        case COMMAND_PAUSE:
            pauseThread(value);
            break;
        case COMMAND_RESUME:
            // Ids do not keep objects alive past a stop.
            forgetObjectIds();
            resumeThread(value);
            break;
        case COMMAND_STEP_INTO:
        case COMMAND_STEP_OVER:
        case COMMAND_STEP_OUT:
            forgetObjectIds();
            stepThread(value, code);
            break;
        case COMMAND_BREAKPOINT: {
            // Without a file there is nothing to answer about.
            const char* file = textArgument(args, "file");
            if (file) setBreakpoint(file, intArgument(args, "line"), intArgument(args, "set") != 0);
            break;
        }
        case DEBUG_THREAD_COUNT:
            sendThreadCount();
            break;
        case DEBUG_GO:
            releaseStartWait();
            break;
        case COMMAND_FRAME_LOCALS:
            listFrameLocals(value, intArgument(args, "frame"));
            break;
        case COMMAND_HEAP_STATISTICS:
            heapStatistics();
            break;
        case COMMAND_COLLECT:
            collectAndReportHeap();
            break;
        case COMMAND_WATCHES:
            setWatches(value, args ? json_member(args, "names") : nullptr, intArgument(args, "frame"),
                       intArgument(args, "delete") != 0);
            break;
        case COMMAND_OBJECT_QUERY: {
            // A missing id, queryid or param reads as the empty text; a
            // missing offset or end as no bound.
            const char* id = textArgument(args, "id");
            const char* queryid = textArgument(args, "queryid");
            const char* param = textArgument(args, "param");
            queryObject(queryid ? queryid : "", id ? id : "", param ? param : "", textArgument(args, "offset"),
                        textArgument(args, "end"));
            break;
        }
        case COMMAND_CLASS_STATISTICS:
            classStatistics();
            break;
        case COMMAND_EVALUATE: {
            const char* queryid = textArgument(args, "queryid");
            const char* name = textArgument(args, "name");
            const char* param = textArgument(args, "param");
            evaluate(intArgument(args, "tid"), intArgument(args, "frame"), queryid ? queryid : "", name ? name : "",
                     param ? param : "");
            break;
        }
        default:
            // Codes the agent does not know are ignored without a reply.
            break;
    }
}

// ---- execution control ------------------------------------------------------------------------------------

void KDebuggeeClient::pauseThread(int32_t threadId) {
    Context* ctx = ThreadRegistry::acquire(threadId);
    if (ctx == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(ctx->debugMutex);
        if (ctx->stopped) {
            // Already parked: reported afresh.
            notifyThreadEvent(ctx, nullptr, DEBUG_STOPPED_OR_RESUMED, false);
        } else {
            ctx->pauseRequest = 1;
            // Blocked on a lock or a condition, it parks only once it goes on;
            // the debugger is shown it, with its frames, at once.
            if (ctx->waitingOnMonitor) ctx->debugPause();
            ctx->debugCondition.notify_all();
        }
    }
    ctx->dropRootReference();
}

void KDebuggeeClient::resumeThread(int32_t threadId) {
    Context* ctx = ThreadRegistry::acquire(threadId);
    JsonItem* reply = json_new_object();
    addNumber(reply, "error", ctx ? 0 : -1);
    if (ctx) {
        {
            std::lock_guard<std::mutex> lock(ctx->debugMutex);
            ctx->stepMode = STEP_NONE;
            ctx->pauseRequest = 0;
            ctx->debugCondition.notify_all();
        }
        ctx->dropRootReference();
    }
    sendJson(COMMAND_RESUME, threadId, reply);
}

void KDebuggeeClient::stepThread(int32_t threadId, int32_t mode) {
    Context* ctx = ThreadRegistry::acquire(threadId);
    int32_t error = -1;
    if (ctx) {
        // The step starts from where the thread stands: only a thread that
        // does not run (parked, or blocked on a lock) can be read for it,
        // and it cannot move while its registration is held here.
        if (sem_trywait(&ctx->registration) == 0) {
            ctx->debugResume(mode);
            sem_post(&ctx->registration);
            error = 0;
        }
        ctx->dropRootReference();
    }
    JsonItem* reply = json_new_object();
    addNumber(reply, "error", error);
    sendJson(uint16_t(mode), 0, reply);
}

// ---- line table and breakpoints -------------------------------------------------------------------------------

void KDebuggeeClient::buildTables() {
    lineTable.clear();
    symbolMap.clear();
    symbolAddressCount = 0;
    if (debugInfo && codeBase) {
        // Ascending code offsets, a key never replaced: each line maps to
        // its lowest offset.  A record outside the code is no place to mark.
        for (auto* n = debugInfo->lineMap.first(); n; n = debugInfo->lineMap.next(n)) {
            int64_t offset = n->element.key;
            if (offset < 0 || uint64_t(offset) + sizeof(uint32_t) > codeSize) continue;
            LineLocation at = lineLocation(n->element.value);
            LineKey key = LineKey(uint64_t(at.sourceIndex & 0xFFFF) << 32 | at.line);
            lineTable.emplace(key, offset);
        }
        for (auto* n = debugInfo->symbolMap.first(); n; n = debugInfo->symbolMap.next(n)) {
            const uint8_t* record = n->element.value;
            int64_t offset;
            uint32_t length;
            std::memcpy(&offset, record, sizeof offset);
            std::memcpy(&length, record + 8, sizeof length);
            // A value cell outside the image is never read.
            if (offset < 0 || uint64_t(offset) + sizeof(ValueSlot) > codeSize || length == 0) continue;
            std::string name(reinterpret_cast<const char*>(record + 12), length - 1);
            std::vector<uint64_t>& addresses = symbolMap[name];
            addresses.insert(addresses.begin(), uint64_t(uintptr_t(codeBase)) + uint64_t(offset));
            ++symbolAddressCount;
        }
    }
    tablesReady.store(true, std::memory_order_release);
}

LineKey KDebuggeeClient::setBreakpointQuiet(const char* file, int32_t line, bool set) {
    if (!tablesReady.load(std::memory_order_acquire) || debugInfo == nullptr || file == nullptr || line < 0) return -1;
    int64_t index = debugInfo->findSourceIndex(file);
    if (index < 0) return -1;
    // Only lines of the requested file: the nearest line with code at or
    // before the requested one, else the file's first line with code.
    const LineKey first = LineKey(uint64_t(index) << 32), last = first | 0xFFFFFFFF;
    const LineKey target = first | line;
    auto found = lineTable.end();
    auto above = lineTable.upper_bound(target);
    if (above != lineTable.begin() && std::prev(above)->first >= first) {
        found = std::prev(above);
    } else {
        auto firstLine = lineTable.lower_bound(first);
        if (firstLine != lineTable.end() && firstLine->first <= last) found = firstLine;
    }
    if (found == lineTable.end()) return -1;
    setBreakpointMark(const_cast<uint8_t*>(codeBase) + found->second, set);
    return found->first;
}

void KDebuggeeClient::setBreakpoint(const char* file, int32_t line, bool set) {
    LineKey key = setBreakpointQuiet(file, line, set);
    JsonItem* reply = json_new_object();
    addNumber(reply, "error", key < 0 ? -1 : 0);
    json_set_member(reply, "file", json_new_string(file));
    addNumber(reply, "realine", key < 0 ? -1 : double(uint32_t(key)));
    addNumber(reply, "reqline", line);
    json_set_member(reply, "set", json_new_bool(set));
    sendJson(COMMAND_BREAKPOINT, 0, reply);
}

}  // namespace quarnvm
