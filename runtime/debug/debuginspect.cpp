// What the debugger asks about values: the locals of a frame, the watch
// list, the evaluation of one name, object queries and the heap's figures.
//
// A thread's frames and registers are read only while the agent holds its
// registration, taken with one try: a running thread is never waited for
// and never read.  Globals live in the image and are read without it.
#include <semaphore.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "array.h"
#include "classtables.h"
#include "context.h"
#include "debuginfo.h"
#include "gcheap.h"
#include "imageread.h"
#include "instance.h"
#include "kdebuggeeclient.h"
#include "object.h"
#include "valueslot.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// Scope keys count from the image's first byte, code offsets from the end
// of its header.
constexpr int64_t IMAGE_HEADER_BYTES = 176;

// A null text goes out as the empty string, so the key is there either way.
void addText(JsonItem* out, const char* key, const char* text) {
    json_set_member(out, key, json_new_string(text ? text : ""));
}

void addNumber(JsonItem* out, const char* key, double value) { json_set_member(out, key, json_new_number(value)); }

// The local names of a scope record, in frame-slot order; a name that does
// not fit the record ends the list.
std::vector<std::string> localNames(const uint8_t* record) {
    // As read here, the total size stands at byte 8, the function name's length at 12 and its
    // bytes from 16; then come four skipped bytes, the count and the locals, each a length and its
    // bytes. With a function name of 5 bytes, p becomes 21, the count is read at 25 and the first
    // local's length at 29.
    std::vector<std::string> names;
    // resolveLocal passes the result of findFunctionEntry straight in, so a missing record has to
    // read as a function without locals.
    if (record == nullptr) return names;
    const uint64_t total = readU32(record + 8);
    uint64_t p = 12;
    if (total < p + 4) return names;
    // The length comes from the record and is added in 64 bits, so a huge one cannot wrap p back
    // into range; the size test that follows then ends the read.
    p += 4 + uint64_t(readU32(record + 12));  // the function's name
    if (total < p + 8) return names;
    const uint32_t count = readU32(record + p + 4);
    p += 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (total < p + 4) break;
        uint64_t n = readU32(record + p);
        // The test before this one guarantees total >= p + 4, so the subtraction cannot wrap. A
        // zero length is refused because n - 1 is taken below.
        if (n == 0 || total - p - 4 < n) break;
        // The stored length includes one closing byte that is not part of the name: n = 4 gives a
        // name of 3 characters, and p moves on by 8.
        names.emplace_back(reinterpret_cast<const char*>(record + p + 4), n - 1);
        p += 4 + n;
    }
    return names;
}

// A thread held still for reading: a reference to its Context and one try
// of its registration.
class HeldThread {
public:
    // For an unknown id acquire gives null, and the semaphore is then not touched. A thread whose
    // registration is taken leaves held_ false, yet its reference is still kept until the
    // destructor.
    explicit HeldThread(int32_t threadId) : ctx_(ThreadRegistry::acquire(threadId)) {
        held_ = ctx_ && sem_trywait(&ctx_->registration) == 0;
    }
    // The semaphore lives inside the Context, so it is posted before the reference that keeps the
    // Context alive is dropped.
    ~HeldThread() {
        if (held_) sem_post(&ctx_->registration);
        if (ctx_) ctx_->dropRootReference();
    }
    // A copy would post the registration and drop the reference a second time.
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    // True for a running thread as well; held() is the one to ask before reading frames or
    // registers.
    bool exists() const { return ctx_ != nullptr; }
    Context* held() const { return held_ ? ctx_ : nullptr; }

private:
    Context* ctx_;
    bool held_ = false;
};

// The cell of a register name, or null; "cf" is copied into `scratch`.
ValueSlot* registerCell(Context* ctx, const std::string& name, ValueSlot& scratch) {
    // The position in this list is the index into ctx->registers, so "ecx" reads registers[2].
    // Reordering the names would show the wrong cells.
    static const char* const names[] = {"eax", "ebx", "ecx", "edx", "exf"};
    for (int i = 0; i < 5; ++i) {
        if (name == names[i]) return &ctx->registers[i];
    }
    if (name == "ef") return &ctx->pendingException;
    if (name == "cf") {
        // The returned pointer then refers to the caller's slot, which must outlive the rendering.
        scratch.setByte(ctx->compareFlag);
        return &scratch;
    }
    return nullptr;
}

JsonItem* namedEntry(const std::string& name) {
    JsonItem* entry = json_new_object();
    addText(entry, "name", name.c_str());
    addNumber(entry, "error", 0);
    return entry;
}

}  // namespace

// Reads an optional sign and then digits, in base 8 after a leading zero and else in base 10,
// stopping at the first other character: "-12" gives -12, "017" gives 15, "12ab" gives 12 and
// "0x10" gives 0. Null, empty text or leading blanks give 0.
int64_t debugNumberText(const char* text) {
    if (text == nullptr) return 0;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return 0;
    const uint64_t base = *text == '0' ? 8 : 10;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * base + uint64_t(*text - '0');
    // The negation is done on the unsigned value, where wrapping is defined, and only the result
    // is turned into a signed number.
    return int64_t(negative ? 0 - value : value);
}

// Two lookups: the code offset finds a line record, and the 64-bit key at byte 16 of that record
// finds the function's scope entry. A negative key means there is none.
const uint8_t* KDebuggeeClient::findFunctionEntry(int64_t offset) {
    if (debugInfo == nullptr) return nullptr;
    const uint8_t* line = debugInfo->findByAddress(offset);
    if (line == nullptr) return nullptr;
    int64_t key = readI64(line + 16);
    return key < 0 ? nullptr : debugInfo->findEntry(key);
}

// ---- command 18 ---------------------------------------------------------------------------------------------

void KDebuggeeClient::listFrameLocals(int32_t threadId, int32_t frame) {
    JsonItem* reply = json_new_object();
    // Stays -1 when the thread is unknown, cannot be held or stands where no scope entry is found.
    // The reply then carries no count and no stack, but the watches are still listed.
    int32_t error = -1;
    {
        // The hold ends with this block, before listWatches runs, because the resolvers called
        // from there each try the same registration for themselves.
        HeldThread thread(threadId);
        if (Context* ctx = thread.held()) {
            const uint8_t* entry = findFunctionEntry(frameCodeOffset(ctx, frame));
            if (entry) {
                std::vector<std::string> names = localNames(entry);
                // Counts the named locals only. The stack array has one entry more, as "this" goes
                // in first: 3 locals give a count of 3 and 4 entries.
                addNumber(reply, "count", double(names.size()));
                JsonItem* stack = json_new_array();
                JsonItem* self = json_new_object();
                addText(self, "name", "this");
                renderVariable(self, &ctx->currentObject);
                json_append(stack, self);
                for (size_t slot = 0; slot < names.size(); ++slot) {
                    JsonItem* local = json_new_object();
                    addText(local, "name", names[slot].c_str());
                    // A name's position in the list is its frame slot. A slot without a cell is
                    // still listed, with a placeholder type, so the entries stay in step with the
                    // count.
                    if (ValueSlot* cell = ctx->frameSlot(int32_t(slot), frame)) {
                        renderVariable(local, cell);
                    } else {
                        addText(local, "type", "/");
                        addText(local, "value", "");
                    }
                    json_append(stack, local);
                }
                json_set_member(reply, "stack", stack);
                error = 0;
            }
        }
    }
    JsonItem* watches = json_new_object();
    listWatches(threadId, frame, watches);
    // The watch object carries the frame's error too, beside its own inner "watch" array; names
    // that could not be resolved are marked one by one inside that array.
    addNumber(watches, "error", error);
    addNumber(reply, "error", error);
    json_set_member(reply, "watch", watches);
    sendJson(COMMAND_FRAME_LOCALS, threadId, reply);
}

// ---- watches and evaluation ----------------------------------------------------------------------------------

void KDebuggeeClient::resolveName(int32_t threadId, int32_t frame, const std::string& name, JsonItem* entries) {
    // The first resolver that finds the name ends the search. resolveRegister also covers "this"
    // and the members of the current object, so a member hides a local of the same name, and a
    // local hides a global.
    if (resolveRegister(threadId, name, entries) || resolveLocal(threadId, frame, name, entries) ||
        resolveGlobal(threadId, name, entries))
        return;
    JsonItem* unknown = json_new_object();
    addText(unknown, "name", name.c_str());
    // An unresolved name still gets an entry, so the debugger sees an answer for it; -2 tells this
    // apart from the -1 used for a whole request.
    addNumber(unknown, "error", -2);
    json_append(entries, unknown);
}

void KDebuggeeClient::listWatches(int32_t threadId, int32_t frame, JsonItem* out) {
    JsonItem* entries = json_new_array();
    {
        // The list must not change while it is walked. The mutex is not recursive, so setWatches
        // lets go of it before calling here.
        std::lock_guard<std::mutex> lock(watchMutex);
        for (const std::string& name : watchNames) resolveName(threadId, frame, name, entries);
    }
    json_set_member(out, "watch", entries);
}

void KDebuggeeClient::setWatches(int32_t threadId, const JsonItem* names, int32_t frame, bool remove) {
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        // Without remove, the names sent replace the list and do not extend it: after "a" and "b",
        // a request with only "c" leaves just "c". Names that are missing or no array therefore
        // empty it.
        if (!remove) watchNames.clear();
        const int count = names && (names->type & JSON_KIND_MASK) == JSON_ARRAY ? json_array_size(names) : 0;
        for (int i = 0; i < count; ++i) {
            const JsonItem* item = json_array_at(names, i);
            // Only texts are names.
            if (item == nullptr || (item->type & JSON_KIND_MASK) != JSON_STRING || item->valuestring == nullptr)
                continue;
            if (remove) watchNames.erase(item->valuestring);
            else watchNames.insert(item->valuestring);
        }
    }
    // A removal is not answered; the remaining watches are sent only with the next listing.
    if (remove) return;
    JsonItem* reply = json_new_object();
    listWatches(threadId, frame, reply);
    addNumber(reply, "error", 0);
    sendJson(COMMAND_WATCHES, threadId, reply);
}

void KDebuggeeClient::evaluate(int32_t threadId, int32_t frame, const char* queryid, const char* name,
                               const char* param) {
    // The name is resolved in the same way as a watch but is not added to watchNames. The reply
    // has no error of its own: a failure shows as -2 in the entry. The queryid and param go back
    // as they came, so the debugger can match the answer to its question.
    JsonItem* entries = json_new_array();
    resolveName(threadId, frame, name ? name : "", entries);
    JsonItem* reply = json_new_object();
    json_set_member(reply, "watch", entries);
    addText(reply, "queryid", queryid);
    addText(reply, "param", param);
    sendJson(COMMAND_EVALUATE, 0, reply);
}

bool KDebuggeeClient::resolveRegister(int32_t threadId, const std::string& name, JsonItem* entries) {
    HeldThread thread(threadId);
    Context* ctx = thread.held();
    // For a thread that cannot be held this only means "not found here", and resolveName goes on
    // to locals and globals.
    if (ctx == nullptr) return false;
    // Declared here so that the copy of the compare flag lives until renderVariable has read it.
    ValueSlot scratch;
    if (ValueSlot* cell = registerCell(ctx, name, scratch)) {
        JsonItem* entry = namedEntry(name);
        renderVariable(entry, cell);
        json_append(entries, entry);
        return true;
    }
    Object* self = ctx->currentObject.asObject();
    if (self == nullptr) return false;
    if (name == "this") {
        JsonItem* entry = namedEntry(name);
        renderVariable(entry, &ctx->currentObject);
        json_append(entries, entry);
        return true;
    }
    // Reached only after the fixed names, so a member named like a register is hidden by the
    // register. Arrays are left out of the member search.
    return !self->isArray() && resolveMember(self, name, entries);
}

bool KDebuggeeClient::resolveMember(Object* object, const std::string& name, JsonItem* entries) {
    while (object && object->isBinding()) object = static_cast<Instance*>(object)->delegate.asObject();
    // The cast below is valid only for classes and their instances; a chain of bindings that ends
    // in null or in another kind of object finds nothing.
    if (object == nullptr || !(object->isInstance() || object->isClass())) return false;
    auto* cls = static_cast<Class*>(object);
    bool found = false;
    // Appends at most one entry per table, for the first slot whose name matches. Lengths are
    // compared first, so memcmp stays within both texts and a mere prefix is no match.
    auto search = [&](const MemberTable* table) {
        if (table == nullptr || table->names == nullptr) return;
        for (uint32_t i = 0; i < table->slotCount; ++i) {
            const MemberName& member = table->names[i];
            if (table->slot(int32_t(i)) == nullptr || member.text == nullptr || member.length != name.size() ||
                std::memcmp(member.text, name.data(), name.size()) != 0)
                continue;
            JsonItem* entry = namedEntry(name);
            renderVariable(entry, table->slot(int32_t(i)));
            json_append(entries, entry);
            found = true;
            return;
        }
    };
    // An instance is searched in its fields, then its static fields, then the object enclosing it,
    // and a hit does not end the search. A name present in both the instance and its enclosing
    // object gives two entries, the instance's own first.
    if (cls->isInstance()) {
        search(cls->fields());
        search(cls->words->staticFields);
        Object* link = cls->linkedObject();
        if (link && link->isBinding()) {
            Object* enclosing = static_cast<Instance*>(link)->enclosing.asObject();
            // The recursion follows enclosing objects outwards, level by level, for as long as
            // each one is linked through a binding.
            if (enclosing && resolveMember(enclosing, name, entries)) found = true;
        }
    } else {
        search(cls->words->staticFields);
    }
    return found;
}

bool KDebuggeeClient::resolveLocal(int32_t threadId, int32_t frame, const std::string& name, JsonItem* entries) {
    HeldThread thread(threadId);
    Context* ctx = thread.held();
    if (ctx == nullptr) return false;
    std::vector<std::string> names = localNames(findFunctionEntry(frameCodeOffset(ctx, frame)));
    for (size_t slot = 0; slot < names.size(); ++slot) {
        // The first match wins: of two locals with one name, the one in the lower slot is shown.
        if (names[slot] != name) continue;
        JsonItem* entry = json_new_object();
        if (ValueSlot* cell = ctx->frameSlot(int32_t(slot), frame)) {
            renderVariable(entry, cell);
        } else {
            // The name is known but has no cell in this frame. It still counts as found, so a
            // global of the same name is not shown in its place.
            addText(entry, "type", "/");
            addText(entry, "value", "unknow");
        }
        addText(entry, "name", name.c_str());
        addNumber(entry, "error", 0);
        json_append(entries, entry);
        return true;
    }
    return false;
}

bool KDebuggeeClient::resolveGlobal(int32_t threadId, const std::string& name, JsonItem* entries) {
    {
        // The thread only has to exist, not to be held, so globals can be shown while it runs. The
        // block gives the reference back before the lookup.
        HeldThread thread(threadId);
        if (!thread.exists()) return false;
    }
    // Pairs with the release store at the end of buildTables: once true is read here, the finished
    // symbolMap is visible to this thread.
    if (!tablesReady.load(std::memory_order_acquire)) return false;
    auto found = symbolMap.find(name);
    if (found == symbolMap.end() || found->second.empty()) return false;
    JsonItem* entry = namedEntry(name);
    // buildTables puts each new address at the front, so this is the last one recorded for the
    // name: offsets 100 and then 240 leave 240 in front.
    if (uint64_t address = found->second.front()) {
        renderVariable(entry, reinterpret_cast<ValueSlot*>(uintptr_t(address)));
    } else {
        addText(entry, "type", "/");
        addText(entry, "value", "unknow");
    }
    json_append(entries, entry);
    return true;
}

// ---- command 27 ---------------------------------------------------------------------------------------------

void KDebuggeeClient::queryObject(const char* queryid, const char* id, const char* param, const char* offset,
                                  const char* end) {
    const uint64_t number = uint64_t(debugNumberText(id));
    // Both bounds are cut to 32 bits, so "4294967297" reads as 1. An absent bound becomes -1,
    // while an empty text is parsed and gives 0.
    const int64_t begin = offset ? int32_t(debugNumberText(offset)) : -1;
    const int64_t last = end ? int32_t(debugNumberText(end)) : -1;
    JsonItem* reply = json_new_object();
    int32_t error = 0;
    // An id that is zero or does not start as a number skips the rendering; the reply then has
    // error 0 and neither type nor value.
    if (number != 0) {
        // Only ids this connection was handed are answered.
        JsonItem* value = json_new_object();
        nystl::nystring type;
        if (renderObjectId(number, type, value, begin, last)) {
            // The rendered object is printed first and travels as a JSON text inside the reply,
            // not as a nested object.
            char* text = json_print_compact(value);
            addText(reply, "type", type.c_str());
            addText(reply, "value", text ? text : "{}");
            if (text) json_free(text);
        } else {
            error = -1;
        }
        // The value was never attached to the reply, so it is released here whether or not the id
        // was found.
        json_release(value);
    }
    addNumber(reply, "error", error);
    addText(reply, "queryid", queryid);
    addText(reply, "param", param);
    addText(reply, "id", id);
    sendJson(COMMAND_OBJECT_QUERY, 0, reply);
}

// ---- commands 19, 20 and 28 ---------------------------------------------------------------------------------

void KDebuggeeClient::heapStatistics() {
    // Zeroed first, so without a runtime the heap's counts go out as 0; the StringBuffer figures
    // do not depend on it.
    HeapStatistics stats{};
    if (runtime) runtime->heapStatistics(stats);
    const struct {
        const char* key;
        int64_t value;
    } figures[] = {
        // Counts of live things, each followed by the fixed size of one.
        {"lc", stats.liveRwLocks},
        {"ls", 200},
        {"dc", stats.liveMonitors},
        {"ds", 128},
        {"ac", stats.arrayBlocks},
        {"as", 240},
        {"au", stats.arrayBytes},
        {"bc", stats.instanceBlocks},
        {"bs", 256},
        {"cc", stats.classBlocks},
        {"cs", 304},
        {"sc", stats.closureBlocks},
        {"ss", 176},
        {"cxc", stats.contextBlocks},
        {"cxs", 864},
        {"oc", stats.objectBlocks},
        {"os", 160},
        {"js", stats.jsonBytes},
        {"ts", StringBuffer::liveBytes()},
        {"tc", StringBuffer::liveBuffers()},
    };
    JsonItem* reply = json_new_object();
    addNumber(reply, "error", 0);
    // Counts go out as 32-bit numbers.
    for (const auto& f : figures) addNumber(reply, f.key, int32_t(uint32_t(uint64_t(f.value))));
    addText(reply, "heap", "0");
    addText(reply, "uheap", "0");
    sendJson(COMMAND_HEAP_STATISTICS, 0, reply);
}

void KDebuggeeClient::collectAndReportHeap() {
    // The collection runs first so that the figures show what is left after it. The answer goes
    // out under the heap statistics code, not one for the collection.
    if (runtime) runtime->collectGarbage();
    heapStatistics();
}

void KDebuggeeClient::classStatistics() {
    int64_t byKind[6] = {};
    // Keyed by the name text's identity: two classes of one name stay apart.
    std::map<const char*, std::pair<std::string, int64_t>> classes;
    uint64_t generations[4] = {};
    if (runtime) {
        GCHeap& heap = runtime->gcHeap;
        {
            // Held for the whole walk, since the loop follows the links of the live object list.
            std::lock_guard<std::recursive_mutex> lock(heap.mutex);
            heap.gatherCaches();
            for (GcListNode* link = heap.allObjects.head; link; link = link->next) {
                gcObject* object = heap.allObjects.objectOf(link);
                // The kind is used as an index, so values outside 0 to 5 are skipped here.
                if (object->kind >= 0 && object->kind < 6) ++byKind[object->kind];
                if (object->kind != GC_KIND_CLASS || !isExactly<Class>(object)) continue;
                auto* instance = static_cast<Class*>(object);
                // Classes and their instances share one kind: both were counted in byKind above,
                // but only instances go on to the count per class.
                if (!instance->isInstance()) continue;
                // Made through bindings or not, an instance counts for its class.
                Object* made = instance->linkedObject();
                while (made && made->isBinding()) made = static_cast<Instance*>(made)->delegate.asObject();
                // The chain of bindings has to end at a class itself; an instance linked to
                // anything else is left out of the list.
                if (made == nullptr || !made->isClass() || made->isInstance()) continue;
                auto* cls = static_cast<Class*>(made);
                auto& counted = classes[cls->name.c_str()];
                // The name is copied at the first instance, while the lock is held, because the
                // reply is built after it is released. Three instances of a class copy it once and
                // leave a count of 3.
                if (counted.second++ == 0) counted.first.assign(cls->name.c_str());
            }
        }
        for (int g = 0; g < 4; ++g) generations[g] = heap.generationCount(g);
    }
    JsonItem* reply = json_new_object();
    // The order follows the kind numbers that index byKind, so kind 1 is sent as "cc"; the
    // generation keys below are matched by index in the same way.
    const char* kindKeys[6] = {"oc", "cc", "sc", "ic", "ac", "lc"};
    for (int k = 0; k < 6; ++k) addNumber(reply, kindKeys[k], double(byKind[k]));
    const char* generationKeys[4] = {"yg", "sg", "og", "fg"};
    for (int g = 0; g < 4; ++g) addNumber(reply, generationKeys[g], int32_t(uint32_t(generations[g])));
    JsonItem* list = json_new_array();
    // The map is ordered by the address of the name text, so the list is not alphabetical, and the
    // same type name can appear in more than one entry.
    for (const auto& [key, counted] : classes) {
        JsonItem* entry = json_new_object();
        addText(entry, "type", counted.first.c_str());
        addNumber(entry, "count", double(counted.second));
        json_append(list, entry);
    }
    json_set_member(reply, "classes", list);
    sendJson(COMMAND_CLASS_STATISTICS, -1, reply);
}

}  // namespace quarnvm
