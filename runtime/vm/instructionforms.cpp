#include "instructionforms.h"

#include <cstring>

#include "codemap.h"
#include "vmcontract.h"

namespace quarnvm::forms {

namespace {

// The group of an opcode with specialised forms, or -1.
int groupOf(uint32_t op) {
    switch (op) {
#define QUARN_FORM_GROUP_CASE(group, name, operands) \
    case OP_##name: return group;
        QUARN_FORM_GROUPS(QUARN_FORM_GROUP_CASE)
#undef QUARN_FORM_GROUP_CASE
        default: return -1;
    }
}

int operandsOf(int group) {
    switch (group) {
#define QUARN_FORM_GROUP_OPERANDS(group, name, operands) \
    case group: return operands;
        QUARN_FORM_GROUPS(QUARN_FORM_GROUP_OPERANDS)
#undef QUARN_FORM_GROUP_OPERANDS
        default: return 0;
    }
}

// An operand kind as a location (as the run loop reads the kind: its low
// byte), or ANY where no form reads it.
Loc locationOf(uint8_t kind) {
    switch (kind) {
        case OPK_STACK: return SLOT;
        case OPK_REGISTER: return REG;
        case OPK_INT: return IMM_INT;
        case OPK_LONG: return IMM_LONG;
        case OPK_DOUBLE: return IMM_DOUBLE;
        case OPK_BOOL: return IMM_BOOL;
        default: return ANY;
    }
}

// The opcode number a word is dispatched as, 0 for none the loop knows.
uint16_t plainForm(uint32_t word) { return word > HIGHEST_OPCODE ? 0 : uint16_t(word); }

}  // namespace

uint16_t chooseForm(const uint8_t* ip, uint64_t available) {
    uint32_t word;
    std::memcpy(&word, ip, sizeof word);
    const int group = groupOf(word);
    if (group < 0) return plainForm(word);
    const int operands = operandsOf(group);
    if (available < uint64_t(4 + 12 * operands)) return plainForm(word);
    const Loc first = locationOf(ip[4]);
    if (first != SLOT && first != REG) return plainForm(word);
    Loc second = SLOT;
    if (operands >= 2) {
        second = locationOf(ip[16]);
        if (second == ANY) return plainForm(word);
    }
    return uint16_t(formNumber(group, first, second));
}

void decodeForms(CodeMap& map) {
    map.forms.clear();
    if (map.code == nullptr || map.size < 4) return;
    // Every offset a word can be read at: jumps land only on instructions
    // in checked code, but the word at any other offset is dispatched as
    // the loop would dispatch it.
    const uint64_t count = map.size - 3;
    map.forms.resize(count);
    for (uint64_t p = 0; p < count; ++p) {
        if (map.isInstructionOffset(p)) {
            map.forms[p] = chooseForm(map.code + p, map.size - p);
        } else {
            uint32_t word;
            std::memcpy(&word, map.code + p, sizeof word);
            map.forms[p] = plainForm(word);
        }
    }
}

}  // namespace quarnvm::forms
