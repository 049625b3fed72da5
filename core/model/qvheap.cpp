/*
 * Lays out and writes the global heap as a record head, padding and the member table. Layout and
 * writing each compute the padding from the position they are given, so both need the same one.
 */
#include "qvheap.h"

qvHeap::qvHeap() noexcept : Container(TABLE_HEAP) { record.opcode = OP_HEAP; }

qvHeap::~qvHeap() {
    // The record's own references go before the table's.
    for (uint64_t i = 0; i < record.operandCount; ++i) record.operand(i).target.release();
    record.releaseCodeOwner();
    record.node.release();
}

void qvHeap::clearLinks() {
    Container::clearLinks();
    record.clearLinks();
}

uint64_t qvHeap::assignImageOffset(CompileContext* context, uint64_t position) {
    record.imagePosition = int64_t(position);
    uint64_t end = position + record.imageSize();
    return writeMembers(context, end + padCount(end));
}

bool qvHeap::checkMembers(CompileContext* context) {
    bool settled = record.resolveOperands(context);
    if (!Container::checkMembers(context)) settled = false;
    return settled;
}

uint64_t qvHeap::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    uint64_t d = record.writeImage(context, stream, position);
    // The count runs from 2 to 33, which is why the block has 33 bytes. A head ending at 4 gets
    // 20, so the table starts at 24, eight bytes before a 32-byte boundary.
    uint8_t pad = padCount(position + d);
    uint8_t block[33] = {};
    block[0] = pad;
    stream.write(block, pad);
    return d + pad + Container::writeImage(context, stream, position + d + pad);
}
