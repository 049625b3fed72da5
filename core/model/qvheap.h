// The global heap: the table of a program's global storage, written as the
// HEAP record (u32 98, pad count P, P - 1 zero bytes, then the entry table).
// The runtime keeps the heap's value slots in place as the globals' storage,
// so the padding puts the first entry on a 32-byte boundary of the image.
#pragma once

#include <cstdint>

#include "container.h"
#include "qvircode.h"

class qvHeap : public Container {
public:
    qvircode record;  // the record head: opcode 98, no operands

    qvHeap() noexcept;
    ~qvHeap() override;

    void clearLinks() override;

    // Layout; answers the position after the whole record.
    uint64_t assignImageOffset(CompileContext* context, uint64_t position);
    bool checkMembers(CompileContext* context);
    // Answers the record's length in bytes.
    uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position);

    // The pad count for a record whose operands end at that position.
    static uint8_t padCount(uint64_t operandsEnd) { return uint8_t(33 - ((operandsEnd + 9) % 32)); }
};
