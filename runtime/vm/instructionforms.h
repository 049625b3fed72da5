// The specialised forms of the scalar instructions: for each instruction of
// the loaded code, chosen once when the code is loaded, a number the run loop
// dispatches on in place of the opcode.  A form fixes where each operand is
// (a frame slot, a register, or an immediate of a given kind), so its handler
// reads the operands without testing their kinds; the kinds of the values
// the slots hold are still tested as each instruction runs, and anything the
// form's handler does not compute goes on to the opcode's own handler.
//
// The image is left as it is: the forms lie beside it, one per code byte
// (at an offset where no instruction begins, the opcode number the word
// there would be dispatched as), so a debugger, the line tables and every
// report keep seeing image offsets and image words.
#pragma once
#include <cstdint>
#include <vector>

namespace quarnvm {

struct CodeMap;

namespace forms {

// Where an operand of a specialised form is.  The first operand of a form is
// always a frame slot or a register; the second may also be an immediate.
// ANY is the unspecialised reading: the operand kind is tested at run time.
enum Loc : uint8_t { SLOT, REG, IMM_INT, IMM_LONG, IMM_DOUBLE, IMM_BOOL, ANY };

constexpr int FIRST_LOCATIONS = 2;   // SLOT, REG
constexpr int SECOND_LOCATIONS = 6;  // SLOT .. IMM_BOOL
constexpr int PER_GROUP = FIRST_LOCATIONS * SECOND_LOCATIONS;

// The instruction groups with specialised forms: (group, opcode name,
// operands).  A one-operand group uses only its forms with the second
// location SLOT.  An element instruction's form places the array (operand 0)
// and the index (operand 1); its value (operand 2) is read by its kind.
#define QUARN_FORM_GROUPS(X) \
    X(0, ADD, 2)             \
    X(1, SUB, 2)             \
    X(2, MUL, 2)             \
    X(3, DIV, 2)             \
    X(4, MOD, 2)             \
    X(5, AND, 2)             \
    X(6, OR, 2)              \
    X(7, XOR, 2)             \
    X(8, SHL, 2)             \
    X(9, SHR, 2)             \
    X(10, ADDM, 2)           \
    X(11, SUBM, 2)           \
    X(12, MULM, 2)           \
    X(13, DIVM, 2)           \
    X(14, MODM, 2)           \
    X(15, ANDM, 2)           \
    X(16, ORM, 2)            \
    X(17, XORM, 2)           \
    X(18, SHLM, 2)           \
    X(19, SHRM, 2)           \
    X(20, CMP, 2)            \
    X(21, MOV, 2)            \
    X(22, MOVI, 2)           \
    X(23, MOVL, 2)           \
    X(24, MOVF, 2)           \
    X(25, FINC, 1)           \
    X(26, FDEC, 1)           \
    X(27, BINC, 1)           \
    X(28, BDEC, 1)           \
    X(29, MOVC, 2)           \
    X(30, MOVB, 2)           \
    X(31, MOVS, 2)           \
    X(32, LOAD_ELEMENT, 2)   \
    X(33, MOV_ELEM, 3)       \
    X(34, ADD_ELEM, 3)       \
    X(35, SUB_ELEM, 3)       \
    X(36, BINC_ELEM, 2)      \
    X(37, FINC_ELEM, 2)      \
    X(38, MUL_ELEM, 3)

constexpr int GROUPS = 39;

// Form numbers start above every opcode number; below that, a form is the
// opcode itself (0 for a word that is no opcode the loop knows).
constexpr uint32_t FIRST_FORM = 256;
constexpr uint32_t FORM_LIMIT = FIRST_FORM + GROUPS * PER_GROUP;
constexpr uint32_t HIGHEST_OPCODE = 160;

constexpr uint32_t formNumber(int group, Loc first, Loc second) {
    return FIRST_FORM + uint32_t(group * PER_GROUP + int(first) * SECOND_LOCATIONS + int(second));
}

// The form of the instruction at ip (its opcode word and operands as the
// loader left them): a specialised form, or the opcode.
uint16_t chooseForm(const uint8_t* ip, uint64_t available);

// Fills map.forms for the code map.code points at, instructions where the
// map marks them.
void decodeForms(CodeMap& map);

}  // namespace forms
}  // namespace quarnvm
