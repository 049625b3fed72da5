/*
 * Looks up opcodes and built-in classes by number, through switches whose cases expand from
 * vmcontract.def, so new entries there need no edit here.
 */
#include "vmcontract.h"

namespace quarnvm {

int opcodeOperandCount(uint32_t opcode) {
    switch (opcode) {
// A number listed twice becomes a duplicate case label and stops the build.
#define VM_OPCODE(number, name, operands) \
    case number:                          \
        return operands;
#include "vmcontract.def"
    default:
        return -1;
    }
}

const char* builtinClassPath(uint32_t id) {
    switch (id) {
#define VM_BUILTIN_CLASS(number, name, path, valueType) \
    case number:                                        \
        return path;
#include "vmcontract.def"
    default:
        return nullptr;
    }
}

}  // namespace quarnvm
