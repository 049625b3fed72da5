// The table of one try region: the catch targets by class, and the state of
// the thread's stacks when the region was entered, to which a catch unwinds.
#pragma once
#include <cstdint>

#include "context.h"

namespace quarnvm {

class HandlerTable {
public:
    struct Catch {
        Object* cls;      // one root reference held while the entry exists;
                          // null for a finally's entry, which takes any exception
        uint8_t* target;  // absolute address of the catch code
    };
    // In the order of the catch clauses (a finally's entry comes last).
    WordStack<Catch> catches;
    uint64_t frameBases = 0, escapedFrames = 0, frameSlots = 0, thisCount = 0, registerSaveSlots = 0,
             returnCount = 0, entryMarker = 0, monitors = 0, reasons = 0, register4Slots = 0;
    int32_t nativeDepth = 0;
    ValueSlot currentObject;

    // mapseh: the class operand 0 names, caught at operand 1's target; the
    // integer 0 in place of the class makes a finally's entry.
    void addCatch(Context* ctx);
    // The same for the mapseh at ip when its class is read where it lies (a
    // global class slot or a class record in the code) or is the integer;
    // false, nothing added, for a class read any other way.
    bool addCatchInPlace(const uint8_t* ip);
    void addCatchFor(Object* cls, uint8_t* target);
    void saveState(Context* ctx);
    void clear();
    // The entry that takes the exception: the first whose class is the
    // exception's class or one of its bases, or a finally's entry.  With
    // clausesOnly the finally entries are passed over.
    const Catch* match(Object* exception, bool clausesOnly) const;
    bool findCatch(Object* exception, uint8_t** target);
    // A fresh table (one kept from a left region when the thread has one);
    // destroy clears it and keeps it for the next create, or frees it.
    static HandlerTable* create();
    static void destroy(HandlerTable* table);
};

}  // namespace quarnvm
