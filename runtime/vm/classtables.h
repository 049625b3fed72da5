// Member tables (the value slots of fields, static fields and anonymous
// properties, addressed by index and named) and method tables (method
// entries by position and by symbol).  Both are 64-byte blocks; member tables
// come from one process-wide pool shared by binding and loading, and the
// copies made for new objects (up to 16 members) from pools of blocks that
// hold the table, its values and its slot list together.
#pragma once
#include <cstdint>

#include "nypool.h"
#include "nyrbtree.h"
#include "nyvector.h"
#include "valueslot.h"

namespace quarnvm {

class VMRuntime;
class Class;
class Context;

using NativeFunction = void (*)(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t argc, ValueSlot* result);

struct MemberName {
    const char* text;
    uint64_t length;
};

// Every object of a program class carries one (in its own block), so the
// header is kept to 32 bytes: the counts are 32-bit (a table's members are
// counted in 32 bits in the image), the image's table kind 16-bit (table
// kinds are small numbers, and it is only kept, never read back).
struct MemberTable {
    ValueSlot* values;  // preceded by its element count, except in an object's block
    ValueSlot** slots;
    uint32_t valueCount;
    uint32_t slotCount;
    uint32_t slotCapacity;
    uint16_t kind;
    // Where values and slots live: 0 in heap blocks of their own; n + 1 in
    // the table's own block, one of the pool for tables of n members;
    // INLINE in the block of the object the table belongs to, right after
    // the table, with no slot list (member i is values[i]).
    uint16_t storage;
    static constexpr uint16_t INLINE = 0xFFFFu;
#ifdef QUARN_DEBUG_SUPPORT
    // The members' names, for the debugger; an instance's table borrows its
    // class's array.
    MemberName* names;
    uint8_t namesBorrowed;
#endif

    void init();
    uint64_t load(VMRuntime* runtime, const uint8_t* table, uint64_t length, bool isStatic);
    MemberTable* cloneFor(Context* ctx, ValueSlot& result);
    // Makes the table at `at` an object's copy of this one, its values
    // following it in the same block (inlineBytes(slotCount) from the
    // table's start); the owner is the object in `result`.
    MemberTable* cloneInline(void* at, ValueSlot& result);
    static constexpr uint64_t inlineBytes(uint32_t n) { return sizeof(MemberTable) + uint64_t(n) * sizeof(ValueSlot); }
    // The slots of a built-in class's members (named in the debug shell).
    void declareNames(const char* const* names, uint32_t count);
    void allocate(uint64_t n);
    void addSymbolSlot(VMRuntime* runtime, const char* path, uint64_t length);
    void appendSlot(ValueSlot* slot);
    void clearValues();
    void destroy();  // also returns nothing to the pool: see releaseMemberTable

    // Null for an index the table does not have: indexes come from the
    // program's code and are not believed.
    ValueSlot* slot(int32_t index) const {
        if (uint32_t(index) >= slotCount) return nullptr;
        return slots ? slots[index] : values + index;
    }
};
static_assert(sizeof(MemberTable) <= 64, "member tables are 64-byte pool blocks");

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

struct MethodTable {
    uint32_t kind;
    void** entries;
    uint32_t count;
    uint32_t capacity;
    nystl::nyrbtree<nystl::nymapitem<uint32_t, void*>>* bySymbol;

    void init();
    uint64_t load(VMRuntime* runtime, Class* cls, uint8_t* table, uint64_t length);
    void add(VMRuntime* runtime, uint32_t symbol, void* record);
    void* addNative(VMRuntime* runtime, uint32_t symbol, NativeFunction function);
    void* findBySymbol(uint32_t symbol) const;
    // The entry at the index, or null for an index the table does not have.
    void* entry(int32_t index) const { return uint32_t(index) < count ? entries[index] : nullptr; }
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
NativeFunction nativeOfRecord(const void* record);

}  // namespace quarnvm
