// A value kept inside a collection's node: a value slot's kind, bits and
// text length, without the slot's lock words and owner (half a slot's size).
#pragma once
#include <cstdint>

#include "valueslot.h"

namespace quarnvm {

// A key or a value inside a node: a value slot's kind, bits and text
// length, without the slot's lock words and owner.  A text or an object in
// it holds one count, as an ownerless slot does (a root reference for an
// object); scalars are kept by their bits at the width of their kind.
struct NodeCell {
    uint64_t payload = 0;
    uint32_t length = 0;
    uint8_t flags = 0;  // the slot's kind and borrowed bits

    uint8_t kind() const { return flags & ValueSlot::KIND_MASK; }
    // Counted contents: a text of its own buffer, or an object.
    bool counted() const { return kind() == VT_STRING || kind() == VT_OBJECT; }
    int64_t integerValue() const;
    const char* text() const { return reinterpret_cast<const char*>(uintptr_t(payload)); }
};

// Stores a copy of the slot's value into an empty cell (counting a text or
// an object once).
void storeCellGeneral(NodeCell& cell, const ValueSlot& from);
// The same, with an unshared int or long (the usual keys and values) stored
// in line by its bits at its width.
inline void storeCell(NodeCell& cell, const ValueSlot& from) {
    const uint8_t flags = uint8_t(from.flags);
    if (flags == VT_INT) {
        cell.payload = uint32_t(from.payload);
        cell.length = 0;
        cell.flags = VT_INT;
        return;
    }
    if (flags == VT_LONG) {
        cell.payload = from.payload;
        cell.length = 0;
        cell.flags = VT_LONG;
        return;
    }
    storeCellGeneral(cell, from);
}
// Makes `view` show the cell's value without a count of its own: the view
// must never be cleared or assigned over.
void viewCell(const NodeCell& cell, ValueSlot& view);
// Moves the cell's value, with its count, into an empty slot, to be
// released there; the cell is empty afterwards.
void moveCellOut(NodeCell& cell, ValueSlot& to);
// Copies the cell's value into a slot (counting a text or an object).
void copyCell(const NodeCell& cell, ValueSlot& to);
// Drops what the cell holds; the cell is empty afterwards.
void releaseCell(NodeCell& cell);

// What ValueSlot::copyScalar does with the cell's value for a source: a
// scalar stored over a result holding no text or object, neither shared,
// with nothing to let go; false, the result unchanged, otherwise.
inline bool copyCellScalar(const NodeCell& cell, ValueSlot& to) {
    const uint8_t k = cell.flags & ValueSlot::KIND_MASK, d = to.flags, dk = d & ValueSlot::KIND_MASK;
    if ((d & ValueSlot::SHARED) != 0 || k > VT_BOOL || dk == VT_STRING || dk == VT_OBJECT) return false;
    to.flags = uint8_t((d & ~(ValueSlot::KIND_MASK | ValueSlot::BORROWED)) | k);
    to.payload = cell.payload;
    return true;
}

}  // namespace quarnvm
