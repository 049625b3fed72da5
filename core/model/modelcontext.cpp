/*
 * Forwards the model's requests to callbacks in one global table, and keeps the strings of the
 * image in a single buffer without duplicates. The two parts share no state. Adding a string
 * hashes it and probes the slot table; a hit answers the stored offset, a miss appends the text
 * and fills the free slot where the probe ended. Offsets stay valid when the buffer grows, but
 * pointers into it do not.
 */
#include "modelcontext.h"

#include <cstring>

#include "irresult.h"
#include "nyhash.h"
#include "nylog.h"

ContextServices contextServices = {};

namespace ModelContext {

void addResult(CompileContext* context, const IRResult& result) {
    if (contextServices.addResult) contextServices.addResult(context, result);
}

void addResult(CompileContext* context, IRResult&& result) {
    // The fallback passes the result as const to the copying overload, so it is not moved from on
    // that path.
    if (contextServices.addResultMoved) contextServices.addResultMoved(context, static_cast<IRResult&&>(result));
    else addResult(context, static_cast<const IRResult&>(result));
}

uint64_t resultCount(CompileContext* context) {
    return contextServices.resultCount ? contextServices.resultCount(context) : 0;
}

void takeResults(CompileContext* context, IRResultVector& results) {
    if (contextServices.takeResults) contextServices.takeResults(context, results);
}

void reportError(CompileContext* context, const char* message, const AstNode& node) {
    // Falls back in two stages: to reportModelError, and from there to the log, where only the
    // message is written and the node is dropped.
    if (contextServices.reportError) contextServices.reportError(context, message, node);
    else reportModelError(message, node);
}

ObjectHandle<IRObject> currentScopeOwner(CompileContext* context) {
    if (contextServices.currentScopeOwner) return contextServices.currentScopeOwner(context);
    return ObjectHandle<IRObject>();
}

IntelliSenseResults* completionResults(CompileContext* context) {
    return contextServices.completionResults ? contextServices.completionResults(context) : nullptr;
}

StringPool* stringPool(CompileContext* context) {
    return contextServices.stringPool ? contextServices.stringPool(context) : nullptr;
}

int64_t stringPoolPosition(CompileContext* context) {
    return contextServices.stringPoolPosition ? contextServices.stringPoolPosition(context) : 0;
}

void addDeclaration(CompileContext* context, const ObjectHandle<qvircode>& record) {
    if (contextServices.addDeclaration) contextServices.addDeclaration(context, record);
}

void diagMethodNotFound(IRResultVector& candidates, nystl::nystring& message) {
    if (contextServices.diagMethodNotFound) contextServices.diagMethodNotFound(candidates, message);
}

void reportModelError(const char* message, const AstNode& node) {
    if (contextServices.reportModelError) contextServices.reportModelError(message, node);
    else nystl::log_printf(MSG_ERROR, "error: %s\n", message);
}

}  // namespace ModelContext

// ---- StringPool ----------------------------------------------------------------

StringPool::~StringPool() {
    delete[] data;
    delete[] slots;
}

namespace {

// A free slot is marked by its length, since hash 0, offset 0 and length 0 can all belong to a
// stored string.
constexpr uint64_t kFreeSlot = ~uint64_t(0);

}  // namespace

void StringPool::growSlots() {
    const uint64_t count = slotCount ? 2 * slotCount : 256;
    Slot* grown = new Slot[count];
    for (uint64_t i = 0; i < count; ++i) grown[i] = Slot{0, 0, kFreeSlot};
    for (uint64_t i = 0; i < slotCount; ++i) {
        if (slots[i].length == kFreeSlot) continue;
        // The size is a power of two, so the mask stands in for a modulo: hash 300 sits at 44
        // among 256 slots and at 300 among 512. The saved hash spares reading the text again.
        uint64_t at = slots[i].hash & (count - 1);
        while (grown[at].length != kFreeSlot) at = (at + 1) & (count - 1);
        grown[at] = slots[i];
    }
    delete[] slots;
    slots = grown;
    slotCount = count;
}

uint64_t StringPool::add(const char* bytes, uint64_t length) {
    // Keeps at least half the slots free, so the probe below ends: 128 strings fit in 256 slots,
    // and the next call doubles them. It must run before mask and at are computed, as both depend
    // on slotCount.
    if (2 * (stored + 1) > slotCount) growSlots();
    const uint64_t hash = nyHashBytes(bytes, length);
    const uint64_t mask = slotCount - 1;
    uint64_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.length == kFreeSlot) break;
        if (slot.hash == hash && slot.length == length &&
            (length == 0 || std::memcmp(data + slot.offset, bytes, length) == 0))
            return slot.offset;
    }
    uint64_t offset = size;
    uint64_t needed = length + 1;
    if (capacity < size + needed) {
        // Growing by the used size keeps repeated copying low: with size 10, capacity 12 and a
        // text of 5, needed is 6 and the new capacity 26.
        uint64_t grown = 2 * size + needed;
        uint8_t* block = new uint8_t[grown];
        if (size) std::memcpy(block, data, size);
        delete[] data;
        data = block;
        capacity = grown;
    }
    if (length) std::memcpy(data + size, bytes, length);
    data[size + length] = 0;
    size += needed;
    slots[at] = Slot{hash, offset, length};
    ++stored;
    return offset;
}

// Offsets given out earlier lose their meaning, as the next add starts again at offset 0. The
// pointers are nulled because the destructor deletes them again.
void StringPool::clear() {
    delete[] slots;
    slots = nullptr;
    slotCount = 0;
    stored = 0;
    delete[] data;
    data = nullptr;
    size = 0;
    capacity = 0;
}
