/*
 * Answers what is known about an opcode or operand kind given its number. The rows are generated
 * from opcodes.def, and an index built from them on the first lookup turns a number into a row
 * without searching.
 */
#include "opcodes.h"

namespace {

const OpcodeInfo kOpcodes[] = {
#define QUARN_OPCODE(number, name, text, operands) {number, #name, text, operands},
#include "opcodes.def"
};

const OperandKindInfo kOperandKinds[] = {
#define QUARN_OPERAND_KIND(number, name, text, inImage) {number, #name, text, (inImage) != 0},
#include "opcodes.def"
};

// Number -> index into the tables above (-1: unassigned), built once.
struct Index {
    int16_t opcode[kMaxOpcode + 1];
    int16_t kind[kMaxOperandKind + 1];
    Index() {
        for (auto& i : opcode) i = -1;
        for (auto& i : kind) i = -1;
        // The number is used as a subscript, so a row numbered above kMaxOpcode would write
        // outside the array; the constant has to grow with the table.
        for (unsigned i = 0; i < sizeof kOpcodes / sizeof kOpcodes[0]; ++i) opcode[kOpcodes[i].number] = int16_t(i);
        for (unsigned i = 0; i < sizeof kOperandKinds / sizeof kOperandKinds[0]; ++i)
            kind[kOperandKinds[i].number] = int16_t(i);
    }
};

const Index& index() {
    static const Index built;
    return built;
}

}  // namespace

const OpcodeInfo* opcodeInfo(int32_t opcode) {
    if (opcode < 0 || opcode > kMaxOpcode) return nullptr;
    int16_t i = index().opcode[opcode];
    return i < 0 ? nullptr : &kOpcodes[i];
}

const OperandKindInfo* operandKindInfo(int32_t kind) {
    if (kind < 0 || kind > kMaxOperandKind) return nullptr;
    int16_t i = index().kind[kind];
    return i < 0 ? nullptr : &kOperandKinds[i];
}
