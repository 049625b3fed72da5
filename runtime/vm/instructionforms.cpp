#include "instructionforms.h"

#include <cstring>

#include "codemap.h"
#include "vmcontract.h"

namespace quarnvm::forms {

namespace {

// The group of an opcode with specialised forms, or -1.
int groupOf(uint32_t op) {
    switch (op) {
#define QUARN_FORM_GROUP_CASE(group, name, operands, places) \
    case OP_##name: return group;
        QUARN_FORM_GROUPS(QUARN_FORM_GROUP_CASE)
#undef QUARN_FORM_GROUP_CASE
        default: return -1;
    }
}

int operandsOf(int group) {
    switch (group) {
#define QUARN_FORM_GROUP_OPERANDS(group, name, operands, places) \
    case group: return operands;
        QUARN_FORM_GROUPS(QUARN_FORM_GROUP_OPERANDS)
#undef QUARN_FORM_GROUP_OPERANDS
        default: return 0;
    }
}

// Whether a group's first operand may be a member or a captured variable.
bool ownSlotFirst(int group) {
    switch (group) {
#define QUARN_FORM_GROUP_PLACES(group, name, operands, places) \
    case group: return #places[0] == 'O';
        QUARN_FORM_GROUPS(QUARN_FORM_GROUP_PLACES)
#undef QUARN_FORM_GROUP_PLACES
        default: return false;
    }
}

// Whether a group is an element instruction's (its index never a member or
// a captured variable).
bool elementGroup(int group) {
    switch (group) {
#define QUARN_FORM_GROUP_PLACES(group, name, operands, places) \
    case group: return #places[0] == 'E';
        QUARN_FORM_GROUPS(QUARN_FORM_GROUP_PLACES)
#undef QUARN_FORM_GROUP_PLACES
        default: return false;
    }
}

int64_t operandValue(const uint8_t* ip, int n) {
    int64_t v;
    std::memcpy(&v, ip + 8 + 12 * n, sizeof v);
    return v;
}

// Operand n's kind as a location (as the run loop reads the kind: its low
// byte), or ANY where no form reads it.  A member or captured variable has
// its level in the high half of the operand: only level 0, the current
// object's own, has a place.
Loc locationOf(const uint8_t* ip, int n) {
    const bool own = (uint64_t(operandValue(ip, n)) >> 32) == 0;
    switch (ip[4 + 12 * n]) {
        case OPK_STACK: return SLOT;
        case OPK_REGISTER: return REG;
        case OPK_OBJECT_PTR: return own ? MEMBER : ANY;
        case OPK_CLOSURE: return own ? CAPTURED : ANY;
        case OPK_INT: return IMM_INT;
        case OPK_LONG: return IMM_LONG;
        case OPK_DOUBLE: return IMM_DOUBLE;
        case OPK_BOOL: return IMM_BOOL;
        default: return ANY;
    }
}

// The opcode number a word is dispatched as, 0 for none the loop knows.
uint16_t plainForm(uint32_t word) { return word > HIGHEST_OPCODE ? 0 : uint16_t(word); }

// The form of a member read or store: its holder a frame slot or a register
// other than register 0 (which the instruction itself writes), level 0, and
// for a store a value in a slot, a register or an immediate.
uint16_t chooseMemberForm(uint32_t word, const uint8_t* ip, uint64_t available) {
    const int operands = word == OP_MEMBER ? 3 : 4;
    if (available < uint64_t(4 + 12 * operands) || operandValue(ip, 1) != 0) return plainForm(word);
    const Loc holder = locationOf(ip, 0);
    if (word == OP_MEMBER && holder == MEMBER) return uint16_t(throughMemberForm(0));
    if (holder != SLOT && (holder != REG || operandValue(ip, 0) == 0)) return plainForm(word);
    if (word == OP_MEMBER) return uint16_t(memberReadForm(holder));
    const Loc value = locationOf(ip, 3);
    if (value == MEMBER || value == CAPTURED || value == ANY) return plainForm(word);
    if (word != OP_MOV_PROP) return uint16_t(memberChangeForm(int(word - OP_SHL_PROP), holder, value));
    return uint16_t(memberStoreForm(holder, value));
}

// Whether a group takes an immediate first operand (add … shr, cmp).
bool immediateFirstGroup(int group) { return (group >= 0 && group <= 9) || group == 20; }

// `pushload this <frame slot, own member or own captured variable>; call
// <method, level 0>, n; pop this`.
bool callOnHolder(const uint8_t* ip, uint64_t available) {
    if (available < CALL_ON_SLOT_LENGTH) return false;
    const bool own = (uint64_t(operandValue(ip, 0)) >> 32) == 0;
    if (ip[4] != OPK_STACK && ((ip[4] != OPK_OBJECT_PTR && ip[4] != OPK_CLOSURE) || !own)) return false;
    const uint8_t* call = ip + CALL_AFTER_PUSHLOAD;
    uint32_t word;
    std::memcpy(&word, call, sizeof word);
    if (word != OP_CALL || call[4] != OPK_METHOD_PTR || (uint64_t(operandValue(call, 0)) >> 32) != 0) return false;
    std::memcpy(&word, ip + POP_AFTER_PUSHLOAD, sizeof word);
    return word == OP_POP_THIS;
}

// The length of an instruction a light argument block may hold (see
// LIGHT_PUSHAR_FORM), 0 for any other.
uint64_t lightBlockLength(uint32_t word) {
    switch (word) {
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_AND:
        case OP_OR:
        case OP_XOR:
        case OP_SHL:
        case OP_SHR: return 4 + 12 * 2;
        case OP_PUSH:
        case OP_PUSH_DOUBLE:
        case OP_PUSH_INT:
        case OP_PUSH_LONG:
        case OP_PUSH_CHAR:
        case OP_PUSH_BYTE:
        case OP_PUSH_SHORT: return 4 + 12;
        // An element loaded as an argument (`f(a[i])`): the load writes
        // register 0 alone, whatever the element or the raise.
        case OP_LOAD_ELEMENT: return 4 + 12 * 2;
        default: return 0;
    }
}

// Where the walk over a pushar's block, one instruction after the other
// (each measured by `length`, 0 for one it does not take), ends: at its
// popar, at an instruction it does not take, or early (an offset that is no
// instruction, the end of the code, more instructions than it looks at).
enum class BlockEnd { POPAR, OTHER, EARLY };
BlockEnd scanBlock(const CodeMap& map, uint64_t p, uint64_t (*length)(uint32_t)) {
    uint64_t q = p + 4;
    for (int n = 0; n <= LIGHT_BLOCK_LIMIT; ++n) {
        if (!map.isInstructionOffset(q) || map.size - q < 4) return BlockEnd::EARLY;
        uint32_t word;
        std::memcpy(&word, map.code + q, sizeof word);
        if (word == OP_POPAR) return BlockEnd::POPAR;
        const uint64_t size = length(word);
        if (size == 0) return BlockEnd::OTHER;
        if (map.size - q < size) return BlockEnd::EARLY;
        q += size;
    }
    return BlockEnd::EARLY;
}

// Whether the pushar at offset p opens a light block: instructions one after
// the other, each of them one a light block may hold, up to a popar.
bool lightBlock(const CodeMap& map, uint64_t p) { return scanBlock(map, p, lightBlockLength) == BlockEnd::POPAR; }

// Whether the light block at offset p only makes a call's one computed
// argument (see ARGUMENT_COMPUTED_AT).
bool computedArgument(const CodeMap& map, uint64_t p) {
    const uint64_t q = p + 4, push = q + 4 + 12 * 2, popar = push + PUSH_LENGTH;
    if (popar + 4 > map.size || !map.isInstructionOffset(q) || !map.isInstructionOffset(push) ||
        !map.isInstructionOffset(popar))
        return false;
    const uint8_t* ip = map.code + q;
    const uint8_t* pushed = map.code + push;
    uint32_t word, pushWord, last;
    std::memcpy(&word, ip, sizeof word);
    std::memcpy(&pushWord, pushed, sizeof pushWord);
    std::memcpy(&last, map.code + popar, sizeof last);
    const int group = groupOf(word);
    const Loc second = locationOf(ip, 1);
    return group >= 0 && group <= 9 && locationOf(ip, 0) == SLOT && (second == SLOT || second == IMM_INT) &&
           pushWord == OP_PUSH && pushed[4] == OPK_REGISTER && operandValue(pushed, 0) == 0 && last == OP_POPAR;
}

// How many element arguments the light block at offset p only pushes (see
// ELEMENT_ARGUMENTS_AT), 0 for a block that is no such run.  One element
// may read its array or index from any register; with more, no load may
// read register 0, which the load before it writes.
uint64_t elementArguments(const CodeMap& map, uint64_t p) {
    bool readsRegister0 = false;
    uint64_t q = p + 4;
    for (uint64_t n = 1; n <= ELEMENT_ARGUMENTS_LIMIT; ++n, q += LOAD_ELEMENT_LENGTH + PUSH_LENGTH) {
        if (q >= map.forms.size() || !map.isInstructionOffset(q)) return 0;
        const uint16_t f = map.forms[q];
        if (f != LOAD_PUSH_FORM && f != LOAD_PUSH_POPAR_FORM) return 0;
        const uint8_t* ip = map.code + q;
        readsRegister0 = readsRegister0 || (ip[4] == OPK_REGISTER && operandValue(ip, 0) == 0) ||
                         (ip[4 + 12] == OPK_REGISTER && operandValue(ip, 1) == 0);
        if (f == LOAD_PUSH_POPAR_FORM) return n == 1 || !readsRegister0 ? n : 0;
    }
    return 0;
}

// The update form for the instruction at offset p, whose form is `form`,
// or `form` itself: an arithmetic or integer form of a captured variable or
// a frame slot followed, as the next instruction, by `mov` of register 0
// into the same captured variable or slot.
uint16_t updateForm(const CodeMap& map, uint64_t p, uint16_t form) {
    if (form < FIRST_FORM || form >= FIRST_FORM + UPDATE_GROUPS * PER_GROUP) return form;
    const int group = int(form - FIRST_FORM) / PER_GROUP;
    const int places = int(form - FIRST_FORM) % PER_GROUP;
    const int first = places / SECOND_LOCATIONS;
    if (first != int(CAPTURED) && first != int(SLOT)) return form;
    const uint64_t q = p + 4 + 12 * 2;
    if (!map.isInstructionOffset(q) || map.size - q < 4 + 12 * 2) return form;
    const uint8_t* ip = map.code + p;
    const uint8_t* mov = map.code + q;
    uint32_t word;
    std::memcpy(&word, mov, sizeof word);
    if (word != OP_MOV || mov[4] != (first == int(SLOT) ? OPK_STACK : OPK_CLOSURE) ||
        operandValue(mov, 0) != operandValue(ip, 0) || mov[16] != OPK_REGISTER || operandValue(mov, 1) != 0)
        return form;
    const Loc second = Loc(places % SECOND_LOCATIONS);
    return uint16_t(first == int(SLOT) ? slotUpdateForm(group, second) : capturedUpdateForm(group, second));
}

// Whether the instruction at ip overwrites register 0 before it reads it:
// the member read and the steps through a member (the run loop's
// overwritesRegister0).
bool overwritesRegister0(const uint8_t* ip, uint64_t available) {
    if (available < 4 + 12) return false;
    uint32_t word;
    std::memcpy(&word, ip, sizeof word);
    return (word == OP_MEMBER || (word >= OP_FINC_PROP && word <= OP_BDEC_PROP)) && ip[4] == OPK_OBJECT_PTR;
}

// The length of an instruction a block computed without the register save
// runs (the interpreter's argument block: add … shr, not, cpl, push and
// push_int), 0 for any other.
uint64_t argumentBlockLength(uint32_t word) {
    switch (word) {
        case OP_NOT:
        case OP_CPL: return 4 + 12;
        case OP_PUSH_DOUBLE:
        case OP_PUSH_LONG:
        case OP_PUSH_CHAR:
        case OP_PUSH_BYTE:
        case OP_PUSH_SHORT:
        case OP_LOAD_ELEMENT: return 0;
        default: return lightBlockLength(word);
    }
}

// Whether the pushar at offset p opens a heavy block: its instructions, one
// after the other, come to one that no argument block runs before any popar.
// A block that reaches its popar, or whose scan stops early (an offset that
// is no instruction, the end of the code, more instructions than the scan
// looks at), is not heavy.
bool heavyBlock(const CodeMap& map, uint64_t p) { return scanBlock(map, p, argumentBlockLength) == BlockEnd::OTHER; }

// Whether the instruction at ip is `mov r0, <bool>` with the bool `value`.
bool movesBoolToRegister0(const uint8_t* ip, bool value) {
    uint32_t word;
    std::memcpy(&word, ip, sizeof word);
    return word == OP_MOV && ip[4] == OPK_REGISTER && operandValue(ip, 0) == 0 && ip[16] == OPK_BOOL &&
           (operandValue(ip, 1) != 0) == value;
}

// Whether the cmp at offset p is followed by `mov r0, true; j<cc> over;
// mov r0, false`, the jump passing over the second move alone, each of them
// an instruction of the decoded code, and an instruction after them.
bool comparesToBool(const CodeMap& map, uint64_t p) {
    const uint64_t setTrue = p + CMP_LENGTH, jump = setTrue + BOOL_MOVE_LENGTH,
                   setFalse = jump + CONDITIONAL_JUMP_LENGTH, after = setFalse + BOOL_MOVE_LENGTH;
    if (after + 4 > map.size || !map.isInstructionOffset(setTrue) || !map.isInstructionOffset(jump) ||
        !map.isInstructionOffset(setFalse) || !map.isInstructionOffset(after))
        return false;
    uint32_t word;
    std::memcpy(&word, map.code + jump, sizeof word);
    return word >= OP_JB && word <= OP_JNE && operandValue(map.code + jump, 0) == int64_t(BOOL_MOVE_LENGTH) &&
           movesBoolToRegister0(map.code + setTrue, true) && movesBoolToRegister0(map.code + setFalse, false);
}

// Whether the jump at offset p (jmp or jb … jne, one operand) goes to an
// instruction of the decoded code, whose form the jump may dispatch at once.
bool jumpsIntoDecoded(const CodeMap& map, uint64_t p, uint64_t count) {
    const uint64_t target = p + CONDITIONAL_JUMP_LENGTH + uint64_t(operandValue(map.code + p, 0));
    return target < count && map.isInstructionOffset(target);
}

// The outcomes of a compare (bit 0 below, bit 1 equal, bit 2 above) a
// conditional jump (jb … jne) jumps on.
uint16_t jumpOutcomes(uint16_t jump) {
    switch (jump) {
        case OP_JB: return 0b001;
        case OP_JG: return 0b100;
        case OP_JNB: return 0b110;
        case OP_JNG: return 0b011;
        case OP_JE: return 0b010;
        default: return 0b101;  // jne
    }
}

// The move form of the load at p, whose next instruction pushes register
// 0 (see MOVE_ELEMENT_FORM), or 0 where what follows is not such a run.
uint16_t moveElementForm(const CodeMap& map, uint64_t p, uint64_t count) {
    auto wordAt = [&](uint64_t at, uint64_t length) -> uint32_t {
        if (at >= count || !map.isInstructionOffset(at) || map.size - at < length) return 0;
        uint32_t word;
        std::memcpy(&word, map.code + at, sizeof word);
        return word;
    };
    uint64_t at = p + LOAD_ELEMENT_LENGTH + PUSH_LENGTH;
    bool stepped = false;
    for (int which = 0; which < 4; ++which)
        if (wordAt(at, STEP_LENGTH) != 0 && map.forms[at] == formNumber(groupOf(OP_FINC) + which, SLOT, SLOT))
            stepped = true;
    const int64_t stepSlot = stepped ? operandValue(map.code + at, 0) : -1;
    if (stepped) at += STEP_LENGTH;
    const uint8_t* pop = map.code + at;
    if (wordAt(at, POP_LENGTH) != OP_POP || pop[4] != OPK_REGISTER) return 0;
    const int64_t into = operandValue(pop, 0);
    if (into < 1 || into > 4) return 0;
    at += POP_LENGTH;
    const uint8_t* store = map.code + at;
    if (wordAt(at, MOV_ELEM_LENGTH) != OP_MOV_ELEM) return 0;
    // The stored value is the popped register; the array a frame slot or a
    // member of this; the index a slot other than the stepped one, an int,
    // or after a step register 0 (the step's result).
    if (store[4 + 24] != OPK_REGISTER || operandValue(store, 2) != into) return 0;
    const Loc target = locationOf(store, 0);
    if (target != SLOT && target != MEMBER) return 0;
    const Loc index = locationOf(store, 1);
    if (!(index == IMM_INT || (index == SLOT && operandValue(store, 1) != stepSlot) ||
          (stepped && index == REG && operandValue(store, 1) == 0)))
        return 0;
    // The array read a place the run leaves alone until it is read; a
    // member's, with no step, by its index's place.
    const uint8_t* load = map.code + p;
    const Loc source = locationOf(load, 0);
    if (source == MEMBER) {
        const Loc at = locationOf(load, 1);
        if (stepped || (at != SLOT && at != REG && at != IMM_INT)) return 0;
        return uint16_t(moveMemberElementForm(at));
    }
    if (source == REG && (operandValue(load, 0) == 0 || operandValue(load, 0) == into)) return 0;
    if (source != SLOT && source != REG) return 0;
    return uint16_t(stepped ? MOVE_ELEMENT_STEP_FORM : MOVE_ELEMENT_FORM);
}

}  // namespace

uint16_t chooseForm(const uint8_t* ip, uint64_t available) {
    uint32_t word;
    std::memcpy(&word, ip, sizeof word);
    if (word == OP_MEMBER || word == OP_MOV_PROP || (word >= OP_SHL_PROP && word <= OP_BITXOR_PROP))
        return chooseMemberForm(word, ip, available);
    if (word >= OP_FINC_PROP && word <= OP_BDEC_PROP) {
        // A step through an object a member of this holds, level 0, or one
        // held in a frame slot or a register other than register 0.
        if (available < 4 + 12 * 3 || operandValue(ip, 1) != 0) return plainForm(word);
        const Loc holder = locationOf(ip, 0);
        if (holder == MEMBER) return uint16_t(throughMemberForm(int(word - OP_FINC_PROP) + 1));
        if (holder == SLOT || (holder == REG && operandValue(ip, 0) != 0))
            return uint16_t(memberStepForm(int(word - OP_FINC_PROP), holder));
        return plainForm(word);
    }
    if (word == OP_LOCK) {
        if (available < LOCK_LENGTH || ip[4] != OPK_REGISTER || operandValue(ip, 0) != 0 ||
            !overwritesRegister0(ip + LOCK_LENGTH, available - LOCK_LENGTH))
            return plainForm(word);
        return uint16_t(LOCK_HANDED_FORM);
    }
    if (word == OP_PUSHLOAD_THIS_OPERAND) {
        if (!callOnHolder(ip, available)) return plainForm(word);
        return uint16_t(ip[4] == OPK_STACK         ? CALL_ON_SLOT_FORM
                        : ip[4] == OPK_OBJECT_PTR ? CALL_ON_MEMBER_FORM
                                                  : CALL_ON_CAPTURED_FORM);
    }
    if (word == OP_PUSH) {
        // Every place a form reads (a member or captured variable at level
        // 0 only); a string literal, a class and the rest by the opcode.
        const Loc place = available >= PUSH_LENGTH ? locationOf(ip, 0) : ANY;
        return place == ANY ? plainForm(word) : uint16_t(pushForm(place));
    }
    if (word == OP_CAST2) {
        // A built-in number class (byte to double) and a frame slot or a
        // register.
        if (available < CAST_LENGTH || ip[4] != OPK_SYSCLASS || operandValue(ip, 0) < CLS_BYTE ||
            operandValue(ip, 0) > CLS_DOUBLE)
            return plainForm(word);
        const Loc place = locationOf(ip, 1);
        return place == SLOT || place == REG ? uint16_t(castNumberForm(place)) : plainForm(word);
    }
    if (word == OP_CMP && available >= 4 + 12 * 2 && ip[16] == OPK_NIL) {
        const Loc first = locationOf(ip, 0);
        if (first == SLOT || first == REG || first == MEMBER) return uint16_t(cmpNilForm(first));
        return plainForm(word);
    }
    const int group = groupOf(word);
    if (group < 0) return plainForm(word);
    const int operands = operandsOf(group);
    if (available < uint64_t(4 + 12 * operands)) return plainForm(word);
    const Loc first = locationOf(ip, 0);
    if (first != ANY && first >= IMM_INT && immediateFirstGroup(group)) {
        const Loc second = locationOf(ip, 1);
        if (second == ANY) return plainForm(word);
        return uint16_t(immediateFirstForm(group, first, second));
    }
    if (first == ANY || first >= IMM_INT) return plainForm(word);
    // An element instruction's array may be in a member of this as well.
    if ((first == MEMBER || first == CAPTURED) && !ownSlotFirst(group) && !(first == MEMBER && elementGroup(group)))
        return plainForm(word);
    Loc second = SLOT;
    if (operands >= 2) {
        second = locationOf(ip, 1);
        if ((second == MEMBER || second == CAPTURED) && elementGroup(group)) return plainForm(word);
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
            // The call and the pop must be the instructions there, not
            // operand bytes that happen to read as their words.
            if ((map.forms[p] == CALL_ON_SLOT_FORM || map.forms[p] == CALL_ON_MEMBER_FORM ||
                 map.forms[p] == CALL_ON_CAPTURED_FORM) &&
                !(map.isInstructionOffset(p + CALL_AFTER_PUSHLOAD) && map.isInstructionOffset(p + POP_AFTER_PUSHLOAD)))
                map.forms[p] = plainForm(OP_PUSHLOAD_THIS_OPERAND);
            if (map.forms[p] == OP_PUSHAR && lightBlock(map, p))
                map.forms[p] = heavyBlock(map, p) ? LIGHT_OR_HEAVY_PUSHAR_FORM : LIGHT_PUSHAR_FORM;
            else if (map.forms[p] == OP_PUSHAR && heavyBlock(map, p)) map.forms[p] = HEAVY_PUSHAR_FORM;
            map.forms[p] = updateForm(map, p, map.forms[p]);
            // The instruction after the lock must be the one read there.
            if (map.forms[p] == LOCK_HANDED_FORM && !map.isInstructionOffset(p + LOCK_LENGTH))
                map.forms[p] = plainForm(OP_LOCK);
        } else {
            uint32_t word;
            std::memcpy(&word, map.code + p, sizeof word);
            map.forms[p] = plainForm(word);
        }
    }
    // An element load of an array in a frame slot or a register followed by
    // a push of register 0, and what follows the push (each an instruction),
    // an element copied through the stack (MOVE_ELEMENT_FORM) among them; of
    // an array in a member of this, such a copy alone.
    for (uint64_t p = 0; p + LOAD_ELEMENT_LENGTH + PUSH_LENGTH < count; ++p) {
        const uint16_t f = map.forms[p];
        if (!map.isInstructionOffset(p)) continue;
        const bool fromMember = f == formNumber(groupOf(OP_LOAD_ELEMENT), MEMBER, locationOf(map.code + p, 1));
        if (f != formNumber(groupOf(OP_LOAD_ELEMENT), SLOT, locationOf(map.code + p, 1)) &&
            f != formNumber(groupOf(OP_LOAD_ELEMENT), REG, locationOf(map.code + p, 1)) && !fromMember)
            continue;
        const uint64_t q = p + LOAD_ELEMENT_LENGTH;
        if (!map.isInstructionOffset(q)) continue;
        const uint8_t* push = map.code + q;
        uint32_t word;
        std::memcpy(&word, push, sizeof word);
        if (word != OP_PUSH || push[4] != OPK_REGISTER || operandValue(push, 0) != 0) continue;
        const uint16_t move = moveElementForm(map, p, count);
        // A member's array takes no form of the load and the push alone
        // (its own load form serves an int[] best), only the whole copy's.
        if (fromMember) {
            if (move != 0) {
                map.forms[p + LOAD_OWN_FORM_AT] = f;
                map.forms[p] = move;
            }
            continue;
        }
        map.forms[p + LOAD_OWN_FORM_AT] = f;
        map.forms[p] = uint16_t(LOAD_PUSH_FORM);
        const uint64_t after = q + PUSH_LENGTH;
        if (!map.isInstructionOffset(after) || map.size - after < 4) continue;
        const uint8_t* next = map.code + after;
        std::memcpy(&word, next, sizeof word);
        if (word == OP_POPAR) {
            map.forms[p] = uint16_t(LOAD_PUSH_POPAR_FORM);
        } else if (word == OP_POP && map.size - after >= POP_LENGTH && next[4] == OPK_REGISTER &&
                   operandValue(next, 0) > 0 && operandValue(next, 0) < 5) {
            map.forms[p] = uint16_t(LOAD_PUSH_POP_FORM);
        }
        if (move != 0) {
            map.forms[p + LOAD_PUSH_FORM_AT] = map.forms[p];
            map.forms[p] = move;
        }
    }
    // A member read through a member of this followed by a lock of the
    // handed form (both instructions, the lock's form settled above).
    for (uint64_t p = 0; p + MEMBER_LENGTH < count; ++p) {
        if (map.forms[p] == throughMemberForm(0) && map.isInstructionOffset(p + MEMBER_LENGTH) &&
            map.forms[p + MEMBER_LENGTH] == LOCK_HANDED_FORM)
            map.forms[p] = uint16_t(THROUGH_MEMBER_LOCK_FORM);
    }
    // A compare of the cmp group followed by a conditional jump to an
    // instruction of the decoded code, which is followed by an instruction
    // (where the jump goes on when it does not jump).
    const uint32_t cmpGroupFirst = formNumber(groupOf(OP_CMP), SLOT, SLOT);
    for (uint64_t p = 0; p + CMP_LENGTH + CONDITIONAL_JUMP_LENGTH < count; ++p) {
        const uint16_t f = map.forms[p];
        if (f < cmpGroupFirst || f >= cmpGroupFirst + PER_GROUP || !map.isInstructionOffset(p + CMP_LENGTH) ||
            !map.isInstructionOffset(p + CMP_LENGTH + CONDITIONAL_JUMP_LENGTH))
            continue;
        const uint16_t jump = map.forms[p + CMP_LENGTH];
        if (jump >= OP_JB && jump <= OP_JNE && jumpsIntoDecoded(map, p + CMP_LENGTH, count)) {
            map.forms[p] = uint16_t(CMP_JUMP_FORM + (f - cmpGroupFirst));
            map.forms[p + JUMP_OUTCOMES_AT] = jumpOutcomes(jump);
        }
    }
    // The same for cmp with an immediate first operand.
    const uint32_t immediateCmpFirst = immediateFirstForm(groupOf(OP_CMP), IMM_INT, SLOT);
    const uint32_t immediateCmpForms = IMMEDIATE_FIRSTS * SECOND_LOCATIONS;
    for (uint64_t p = 0; p + CMP_LENGTH + CONDITIONAL_JUMP_LENGTH < count; ++p) {
        const uint16_t f = map.forms[p];
        if (f < immediateCmpFirst || f >= immediateCmpFirst + immediateCmpForms ||
            !map.isInstructionOffset(p + CMP_LENGTH) || !map.isInstructionOffset(p + CMP_LENGTH + CONDITIONAL_JUMP_LENGTH))
            continue;
        const uint16_t jump = map.forms[p + CMP_LENGTH];
        if (jump >= OP_JB && jump <= OP_JNE && jumpsIntoDecoded(map, p + CMP_LENGTH, count)) {
            map.forms[p] = uint16_t(IMMEDIATE_CMP_JUMP_FORM + (f - immediateCmpFirst));
            map.forms[p + JUMP_OUTCOMES_AT] = jumpOutcomes(jump);
        }
    }
    // A compare of the cmp group made a bool in register 0 (see
    // CMP_BOOL_FORM): all four instructions where they are read, and an
    // instruction where the run goes on after them.
    for (uint64_t p = 0; p + CMP_BOOL_LENGTH < count; ++p) {
        const uint16_t f = map.forms[p];
        if (f < cmpGroupFirst || f >= cmpGroupFirst + PER_GROUP) continue;
        if (comparesToBool(map, p)) map.forms[p] = uint16_t(CMP_BOOL_FORM + (f - cmpGroupFirst));
    }
    // A bool made in register 0 and tested at once by a compare of register
    // 0 with a bool, with its jump (decoded as one above).
    const uint16_t boolTest = uint16_t(cmpJumpForm(REG, IMM_BOOL));
    for (uint64_t p = 0; p + CMP_BOOL_LENGTH < count; ++p) {
        const uint16_t f = map.forms[p];
        if (f < CMP_BOOL_FORM || f >= CMP_BOOL_FORM + PER_GROUP) continue;
        const uint64_t q = p + CMP_BOOL_LENGTH;
        if (map.forms[q] == boolTest && operandValue(map.code + q, 0) == 0)
            map.forms[p + BOOL_BRANCH_AT] = BOOL_BRANCH_MARK;
    }
    // A push followed by a pop into a register (each an instruction).
    for (uint64_t p = 0; p + PUSH_LENGTH + POP_LENGTH <= map.size; ++p) {
        const uint16_t f = map.forms[p];
        if (f < PUSH_FORM || f >= PUSH_FORM + PUSH_FORMS || !map.isInstructionOffset(p)) continue;
        const uint64_t q = p + PUSH_LENGTH;
        if (!map.isInstructionOffset(q)) continue;
        const uint8_t* pop = map.code + q;
        uint32_t word;
        std::memcpy(&word, pop, sizeof word);
        if (word != OP_POP || pop[4] != OPK_REGISTER || operandValue(pop, 0) < 0 || operandValue(pop, 0) > 4) continue;
        map.forms[p] = uint16_t(PUSH_POP_FORM + (f - PUSH_FORM));
    }
    // A step through a member of this followed by an unlock (the
    // instruction after the unlock within the decoded code).
    for (uint64_t p = 0; p + MEMBER_LENGTH + UNLOCK_LENGTH < count; ++p) {
        const uint16_t f = map.forms[p];
        if (f < throughMemberForm(1) || f > throughMemberForm(4) || !map.isInstructionOffset(p + MEMBER_LENGTH))
            continue;
        uint32_t word;
        std::memcpy(&word, map.code + p + MEMBER_LENGTH, sizeof word);
        if (word == OP_UNLOCK) map.forms[p] = uint16_t(throughStepUnlockForm(int(f - THROUGH_MEMBER_FORM)));
    }
    // A jmp by an offset (as the loader checks it) whose target is an
    // instruction of the decoded code.
    for (uint64_t p = 0; p + JUMP_LENGTH <= count; ++p)
        if (map.forms[p] == OP_JMP && map.isInstructionOffset(p) && map.code[p + 4] == OPK_OFFSET &&
            jumpsIntoDecoded(map, p, count))
            map.forms[p] = uint16_t(JUMP_FORM);
    // A light block that only makes a call's one computed argument (marked
    // inside the pushar, whose own offsets the first pass filled).
    for (uint64_t p = 0; p + 4 < count; ++p)
        if (map.forms[p] == LIGHT_PUSHAR_FORM && map.isInstructionOffset(p) && computedArgument(map, p))
            map.forms[p + ARGUMENT_COMPUTED_AT] = uint16_t(OP_PUSHAR);
    // A light block that only pushes elements as a call's arguments (each
    // load and push decoded as one form above, the last with the popar).
    for (uint64_t p = 0; p + 4 < count; ++p) {
        if ((map.forms[p] != LIGHT_PUSHAR_FORM && map.forms[p] != LIGHT_OR_HEAVY_PUSHAR_FORM) ||
            !map.isInstructionOffset(p))
            continue;
        const uint64_t elements = elementArguments(map, p);
        if (elements == 0) continue;
        map.forms[p + ARGUMENT_COMPUTED_AT] = uint16_t(elements == 1 ? OP_LOAD_ELEMENT : OP_PUSH);
        if (elements > 1) map.forms[p + ELEMENT_ARGUMENTS_AT] = uint16_t(elements);
    }
    // A bool moved into register 0, then (after a jmp of that form, or
    // next) a compare of register 0 with a bool and its jump (decoded as one
    // above).
    const uint16_t boolMove = uint16_t(formNumber(groupOf(OP_MOV), REG, IMM_BOOL));
    for (uint64_t p = 0; p + BOOL_MOVE_LENGTH + JUMP_LENGTH <= count; ++p) {
        if (map.forms[p] != boolMove || !map.isInstructionOffset(p) || operandValue(map.code + p, 0) != 0 ||
            !map.isInstructionOffset(p + BOOL_MOVE_LENGTH))
            continue;
        uint64_t test = p + BOOL_MOVE_LENGTH;
        if (map.forms[test] == JUMP_FORM) test += JUMP_LENGTH + uint64_t(operandValue(map.code + test, 0));
        if (test < count && map.isInstructionOffset(test) && map.forms[test] == boolTest &&
            operandValue(map.code + test, 0) == 0) {
            map.forms[p] = uint16_t(BOOL_JUMP_TEST_FORM);
            // The compare of two bools: 0, outcome "equal", for the same,
            // else 1, outcome "above".
            const bool same = (operandValue(map.code + p, 1) != 0) == (operandValue(map.code + test, 1) != 0);
            const uint16_t jumps = (map.forms[test + JUMP_OUTCOMES_AT] >> (same ? 1 : 2)) & 1;
            map.forms[p + BOOL_TEST_KNOWN_AT] = uint16_t(jumps | (same ? 0 : 2));
        }
    }
    // A step of a frame slot followed by a jmp of that form.
    for (uint64_t p = 0; p + STEP_LENGTH + JUMP_LENGTH <= count; ++p) {
        if (map.forms[p + STEP_LENGTH] != JUMP_FORM || !map.isInstructionOffset(p)) continue;
        for (int which = 0; which < STEP_JUMPS; ++which)
            if (map.forms[p] == formNumber(groupOf(OP_FINC) + which, SLOT, SLOT))
                map.forms[p] = uint16_t(stepJumpForm(which));
    }
    // A push of register 0, an instruction of a kept-across form's S, then
    // a pop into another register (each an instruction).  A push an element
    // copy's run makes with its load keeps its form; an element load whose
    // push is taken so (`a[i] * b[j]`) goes back to its own form: the push
    // then makes no stack slot.
    for (uint64_t p = 0; p + PUSH_LENGTH < count; ++p) {
        if (map.forms[p] != pushForm(REG) || !map.isInstructionOffset(p) || operandValue(map.code + p, 0) != 0)
            continue;
        const bool afterLoad = p >= LOAD_ELEMENT_LENGTH && map.isInstructionOffset(p - LOAD_ELEMENT_LENGTH);
        const uint16_t load = afterLoad ? map.forms[p - LOAD_ELEMENT_LENGTH] : 0;
        if (load == MOVE_ELEMENT_FORM || load == MOVE_ELEMENT_STEP_FORM ||
            (load >= MOVE_MEMBER_ELEMENT_FORM && load < MOVE_MEMBER_ELEMENT_FORM + MOVE_MEMBER_ELEMENT_FORMS))
            continue;
        const uint64_t q = p + PUSH_LENGTH;
        if (!map.isInstructionOffset(q)) continue;
        uint32_t which = 0;
        while (which < KEPT_ACROSS_FORMS && map.forms[q] != keptAcrossForms[which]) ++which;
        if (which == KEPT_ACROSS_FORMS) continue;
        const uint64_t length = keptAcrossLength(which);
        const uint64_t after = q + length;
        if (after >= count || !map.isInstructionOffset(after) || map.size - after < POP_LENGTH) continue;
        const uint8_t* pop = map.code + after;
        uint32_t word;
        std::memcpy(&word, pop, sizeof word);
        if (word != OP_POP || pop[4] != OPK_REGISTER) continue;
        const int64_t into = operandValue(pop, 0);
        if (into < 1 || into > 4) continue;
        // S reads no register the run writes: neither register 0 nor rX.
        bool readsWritten = false;
        for (uint64_t n = 0; 4 + 12 * (n + 1) <= length; ++n) {
            const uint8_t* s = map.code + q;
            if (s[4 + 12 * n] == OPK_REGISTER && (operandValue(s, int(n)) == 0 || operandValue(s, int(n)) == into))
                readsWritten = true;
        }
        if (readsWritten) continue;
        map.forms[p] = uint16_t(KEPT_ACROSS_FORM + which);
        if (load == LOAD_PUSH_FORM)
            map.forms[p - LOAD_ELEMENT_LENGTH] = map.forms[p - LOAD_ELEMENT_LENGTH + LOAD_OWN_FORM_AT];
    }
}

}  // namespace quarnvm::forms
