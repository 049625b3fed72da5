// Member tables (the value slots of fields, static fields and anonymous
// properties, addressed by index and named) and method tables (method
// entries by position and by symbol).  Both are 64-byte blocks; member tables
// come from one process-wide pool shared by binding and loading, and the
// copies made for new objects (up to 16 members) from pools of blocks that
// hold the table, its values and its slot list together.
#pragma once
#include <cstdint>
#include <cstring>

#include "forceinline.h"
#include "nypool.h"
#include "nyrbtree.h"
#include "nyvector.h"
#include "valueslot.h"

namespace quarnvm {

class VMRuntime;
class Class;
class GCHeap;
class gcObject;
class Context;

using NativeFunction = void (*)(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result);
// A native's quiet twin (nativecallpath.h).
using QuietNative = bool (*)(ValueSlot* self, ValueSlot* args, ValueSlot* result);

struct MemberName {
    const char* text;
    uint64_t length;
};

// Every object of a program class carries one (in its own block), so the
// header is kept to one word: the slot count (a table's members are counted
// in 32 bits in the image), the image's table kind 16-bit (table kinds are
// small numbers, and it is only kept, never read back) and where the values
// live.  A table in an object's block has its values right after the header
// and no slot list (member i is value i); every other table has its store
// there instead: the values, the slot list and their counts.
struct MemberTable {
    uint32_t slotCount;
    uint16_t kind;
    // Where values and slots live: 0 in heap blocks of their own; n + 1 in
    // the table's own block, one of the pool for tables of n members;
    // INLINE in the block of the object the table belongs to, right after
    // the header, with no slot list (member i is values[i]).
    uint16_t storage;
    static constexpr uint16_t INLINE = 0xFFFFu;
#ifdef QUARN_DEBUG_SUPPORT
    // The members' names, for the debugger; an instance's table borrows its
    // class's array.
    MemberName* names;
    uint8_t namesBorrowed;
#endif

    // What a table outside an object's block keeps after its header.
    struct Store {
        ValueSlot* values;  // preceded by its element count when in a heap block of its own
        ValueSlot** slots;
        uint32_t valueCount;
        uint32_t slotCapacity;
    };

    void init();
    uint64_t load(VMRuntime* runtime, const uint8_t* table, uint64_t length, bool isStatic);
    MemberTable* cloneFor(Context* ctx, ValueSlot& result);
    // Makes the table at `at` an object's copy of this one, its values
    // following it in the same block (inlineBytes(slotCount) from the
    // table's start); the owner is the object in `result`.
    // In line: every birth of an object with its members in its block
    // comes through here.
    MemberTable* cloneInline(void* at, ValueSlot& result);
    // A member of cloneInline whose class value holds an object (a nested
    // class's member, bound to the owner), made over raw storage.
    static void fillNestedMember(const ValueSlot* from, ValueSlot& v, gcObject* owner);
    static constexpr uint64_t inlineBytes(uint32_t n) { return sizeof(MemberTable) + uint64_t(n) * sizeof(ValueSlot); }
    // Bytes of a table with its store (a pool block holds at least this).
    static constexpr uint64_t storedBytes() { return sizeof(MemberTable) + sizeof(Store); }
    // The slots of a built-in class's members (named in the debug shell).
    void declareNames(const char* const* names, uint32_t count);
    void allocate(uint64_t n);
    void addSymbolSlot(VMRuntime* runtime, const char* path, uint64_t length);
    void appendSlot(ValueSlot* slot);
    void clearValues();
    // Lets go the values of a table whose object is going (its last
    // reference dropped, or the collector clearing it), in member order as
    // clearing them one by one does.  Nothing else reaches these slots, so
    // they are emptied without their locks; the owner's reference set must
    // be empty already (Class::clearReferences empties it in one pass of
    // the gate), so an object member held for the owner only has its
    // owned count dropped.
    void releaseGoingValues(const gcObject* owner);
    void destroy();  // also returns nothing to the pool: see releaseMemberTable

    bool isInline() const { return storage == INLINE; }
    // The store of a table that is not inline.
    Store& store() { return *reinterpret_cast<Store*>(this + 1); }
    const Store& store() const { return *reinterpret_cast<const Store*>(this + 1); }
    // The values of either form, and how many there are.
    ValueSlot* values() const {
        return isInline() ? reinterpret_cast<ValueSlot*>(const_cast<MemberTable*>(this + 1)) : store().values;
    }
    uint32_t valueCount() const { return isInline() ? slotCount : store().valueCount; }
    // Null for a table whose member i is values()[i].
    ValueSlot** slotList() const { return isInline() ? nullptr : store().slots; }

    // Null for an index the table does not have: indexes come from the
    // program's code and are not believed.
    ValueSlot* slot(int32_t index) const {
        if (uint32_t(index) >= slotCount) return nullptr;
        if (isInline()) return reinterpret_cast<ValueSlot*>(const_cast<MemberTable*>(this + 1)) + index;
        const Store& s = store();
        return s.slots ? s.slots[index] : s.values + index;
    }
};
static_assert(alignof(MemberTable::Store) <= 8 && sizeof(MemberTable) % 8 == 0, "values and store follow the header");

inline MemberTable* MemberTable::cloneInline(void* at, ValueSlot& result) {
    auto* t = static_cast<MemberTable*>(at);
    t->slotCount = 0;
    t->kind = kind;
    t->storage = INLINE;
#ifdef QUARN_DEBUG_SUPPORT
    t->names = names;
    t->namesBorrowed = 1;
#endif
    auto* values = reinterpret_cast<ValueSlot*>(t + 1);
    gcObject* const owner = result.object();
    const uint32_t n = slotCount;
    ValueSlot* const source = this->values();
    ValueSlot* const* const list = slotList();
    // A member whose class value holds no object (every member but a
    // nested class's) starts empty, owned and shared: each word of the slot
    // stored once over the block's raw storage, with no constructor first.
    for (uint32_t i = 0; i < n; ++i) {
        const ValueSlot* from = list ? list[i] : source + i;
        ValueSlot& v = values[i];
        if (from && from->kind() == VT_OBJECT) [[unlikely]] {
            fillNestedMember(from, v, owner);
            continue;
        }
        v.readers.store(0, std::memory_order_relaxed);
        v.spin.store(0, std::memory_order_relaxed);
        v.version.store(0, std::memory_order_relaxed);
        v.payload = 0;
        v.flags = ValueSlot::SHARED;
        v.length = 0;
        v.owner = owner;
    }
    t->slotCount = n;
    return t;
}
static_assert(MemberTable::storedBytes() <= 64, "member tables are 64-byte pool blocks");

// The process-wide pool of member tables, under its own spin word.
void memberTablePoolCreate();
void memberTablePoolDestroy();
uint64_t memberTablesInUse();
MemberTable* newMemberTable();          // an empty table from the pool
// A table with room for n values and n slots in its own block, for objects'
// copies of their class's table; null without memory.  Counts as one table.
MemberTable* newSizedMemberTable(uint32_t n);
// Clear, destroy and return the block (an inline table is cleared and
// destroyed only: its block is its object's).
void releaseMemberTable(MemberTable* table);
// The same for the table of an object that is going, its owner's reference
// set empty already (see releaseGoingValues).
void releaseGoingMemberTable(MemberTable* table, const gcObject* owner);
// Destroys a table whose values are empty and returns its block.
void returnMemberTable(MemberTable* table);

struct MethodTable {
    uint32_t kind;
    void** entries;
    uint32_t count;
    uint32_t capacity;
    nystl::nyrbtree<nystl::nymapitem<uint32_t, void*>>* bySymbol;
    // Beside each entry, the quiet twin of the native its record leads to
    // (null for every other entry), found once when the record is bound.
    QuietNative* quiet = nullptr;

    void init();
    uint64_t load(VMRuntime* runtime, Class* cls, uint8_t* table, uint64_t length);
    void add(VMRuntime* runtime, uint32_t symbol, void* record);
    void* addNative(VMRuntime* runtime, uint32_t symbol, NativeFunction function);
    void* findBySymbol(uint32_t symbol) const;
    // The entry at the index, or null for an index the table does not have.
    // (Forced in line: every call through a table reads one.)
    QUARN_FORCE_INLINE void* entry(int32_t index) const { return uint32_t(index) < count ? entries[index] : nullptr; }
    // The quiet twin beside the entry at an index entry() answered a record
    // for, or null.
    QuietNative quietEntry(int32_t index) const { return quiet[index]; }
    void destroy();
};
static_assert(sizeof(MethodTable) <= 64, "method tables are 64-byte blocks");

// Native call stubs: u32 opcode 2, u32 operand kind 17, i64 function - (stub + 28).
void* makeNativeStub(NativeFunction function);
void freeNativeStubs();
uint64_t nativeStubCount();
// Every native call stub made so far (a method entry like any other).
const nystl::nyvector<void*>& nativeStubList();
// The function a native method record or stub leads to (record + 28 + offset);
// null for a record left unbound.
inline NativeFunction nativeOfRecord(const void* record) {
    auto* r = static_cast<const uint8_t*>(record);
    uint64_t offset;
    std::memcpy(&offset, r + 8, 8);
    return reinterpret_cast<NativeFunction>(uintptr_t(uint64_t(uintptr_t(r)) + 28 + offset));
}

}  // namespace quarnvm
