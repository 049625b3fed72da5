// Opcode and operand-kind numbers of the compiler, with their listing texts
// and operand counts.  The numbers live in opcodes.def; this header only
// turns that table into enums and lookups.
#pragma once

#include <cstdint>

enum Opcode : int32_t {
#define QUARN_OPCODE(number, name, text, operands) OP_##name = number,
#define QUARN_COMPILER_CODE(number, name) OP_##name = number,
#include "opcodes.def"
};

enum OperandKind : int32_t {
#define QUARN_OPERAND_KIND(number, name, text, inImage) OPK_##name = number,
#include "opcodes.def"
};

enum FinallyReason : int32_t {
#define QUARN_FINALLY_REASON(number, name) REASON_##name = number,
#include "opcodes.def"
};

// Every record of the image starts with a 32-bit opcode word followed by
// 12-byte operand records {u32 kind, i64 value}, little-endian and packed.
inline constexpr uint32_t kOpcodeWordSize = 4;
inline constexpr uint32_t kOperandRecordSize = 12;
// Bits of the opcode word that the runtime sets in loaded code; the compiler
// writes them as 0.
inline constexpr uint32_t kOpcodeMask = 0x0FFFFFFFu;
inline constexpr uint32_t kBreakpointMark = 0x10000000u;
inline constexpr uint32_t kStepMarks = 0x60000000u;

#pragma pack(push, 1)
// One operand as written: the kind (only the low byte is significant to
// readers) and the value; relative kinds hold the target position minus the
// position of the end of the instruction.
struct OperandRecord {
    uint32_t kind;
    int64_t value;
};
// The head every record shares; opcodeInfo(opcode)->operands OperandRecords
// follow it, and nothing in the record states their number.
struct InstructionRecord {
    uint32_t opcode;
};
#pragma pack(pop)
static_assert(sizeof(OperandRecord) == kOperandRecordSize);
static_assert(sizeof(InstructionRecord) == kOpcodeWordSize);

// Highest number used in either table.
inline constexpr int32_t kMaxOpcode = 162;
inline constexpr int32_t kMaxOperandKind = 255;

struct OpcodeInfo {
    int32_t number;
    const char* name;
    const char* listing;
    int32_t operands;  // -1: a record with a layout of its own
};

struct OperandKindInfo {
    int32_t number;
    const char* name;
    const char* listing;
    bool inImage;
};

// Null for numbers that are not image opcodes (unassigned, or used only
// inside the compiler).
const OpcodeInfo* opcodeInfo(int32_t opcode);
// Null for unassigned kinds.
const OperandKindInfo* operandKindInfo(int32_t kind);
