// Enumerations over the shared numbers of vmcontract.def.
#pragma once
#include <cstdint>

namespace quarnvm {

enum Opcode : uint32_t {
#define VM_OPCODE(number, name, operands) OP_##name = number,
#include "vmcontract.def"
};

enum RecordCode : uint32_t {
#define VM_RECORD(number, name, length) RECORD_##name = number,
#include "vmcontract.def"
};

enum OperandKind : uint32_t {
#define VM_OPERAND_KIND(number, name) OPK_##name = number,
#include "vmcontract.def"
};

enum EntryType : uint32_t {
#define VM_ENTRY_TYPE(number, name) ENTRY_##name = number,
#include "vmcontract.def"
};

enum TableKind : uint32_t {
#define VM_TABLE_KIND(number, name) TABLE_##name = number,
#include "vmcontract.def"
};

enum ValueTypeCode : uint8_t {
#define VM_VALUE_TYPE(number, name) VT_##name = number,
#include "vmcontract.def"
};

enum FinallyReason : int32_t {
#define VM_FINALLY_REASON(number, name) REASON_##name = number,
#include "vmcontract.def"
};

enum BuiltinClassId : uint32_t {
#define VM_BUILTIN_CLASS(id, name, path, valueType) CLS_##name = id,
#include "vmcontract.def"
};

// Operand count of an opcode the run loop executes, or -1 for one it has no case for.
int opcodeOperandCount(uint32_t opcode);
// Path of a built-in class ("/List/Iterator"), or null for an unassigned identifier.
const char* builtinClassPath(uint32_t id);

}  // namespace quarnvm
