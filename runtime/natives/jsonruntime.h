// The runtime's side of the shared JSON trees: the counted allocation hooks,
// the deleter that honours the counts, and the handles through which program
// objects (JsonObject, JsonArray) hold one item each.
//
// Every block the JSON library allocates carries an 8-byte header: the item's
// reference count at offset 0 (1 when allocated) and, in the debug library,
// the requested size at offset 4, summed in jsonBytesInUse.
//
// Reference discipline: whoever stores a pointer to an item (a handle, or a
// parent through insertion) owns one reference; whoever drops it calls
// jsonDeleteItem once.  An item sits in at most one child list at a time
// (its `linked` word says whether it does), so inserting an item that already
// has a parent inserts a deep copy.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cjson_names.h"
#include "vmclass.h"

namespace quarnvm {

void* jsonCountedAlloc(size_t size);
void jsonCountedFree(void* block);
// Makes the counted hooks the JSON library's allocator; run before any item
// exists.
void installJsonHooks();

// Drops one reference; at zero frees the item, its texts and its child list.
// Each child gives back the parent's reference on its own and is unlinked
// from its former siblings first, so a child that survives (held by a
// handle) never reaches a freed sibling.  Iterative: depth costs no stack.
void jsonDeleteItem(cJSON* item);

// Whether target is value itself or lies anywhere below it (items flagged as
// references are not descended into).
bool jsonTreeContains(const cJSON* target, const cJSON* value);

// A handle on one item, owning one reference on it.  The three classes differ
// only in their type identity: arrays are held by qvjsonArray, every other
// item kind by qvjson.
class qvjsonNode : public NativePeer {
public:
    cJSON* node = nullptr;

    explicit qvjsonNode(cJSON* owned) noexcept : node(owned) {}
    qvjsonNode(const qvjsonNode&) = delete;
    qvjsonNode& operator=(const qvjsonNode&) = delete;
    ~qvjsonNode() override {
        jsonDeleteItem(node);
        node = nullptr;
    }
};

class qvjson : public qvjsonNode {
public:
    explicit qvjson(cJSON* owned) noexcept : qvjsonNode(owned) {}
};

class qvjsonArray : public qvjson {
public:
    explicit qvjsonArray(cJSON* owned) noexcept : qvjson(owned) {}
};

// A new handle that adopts the item (count + 1): qvjsonArray for an array,
// qvjson otherwise.
qvjsonNode* adoptJsonItem(cJSON* item);

}  // namespace quarnvm
