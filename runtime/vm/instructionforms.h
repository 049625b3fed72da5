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
// a frame slot, a register, a member of the current object or a variable
// its closure captured (both at level 0, the object whose method runs); the
// second may also be an immediate.  ANY is the unspecialised reading: the
// operand kind is tested at run time.
enum Loc : uint8_t { SLOT, REG, MEMBER, CAPTURED, IMM_INT, IMM_LONG, IMM_DOUBLE, IMM_BOOL, ANY };

constexpr int FIRST_LOCATIONS = 4;   // SLOT .. CAPTURED
constexpr int SECOND_LOCATIONS = 8;  // SLOT .. IMM_BOOL
constexpr int PER_GROUP = FIRST_LOCATIONS * SECOND_LOCATIONS;

// The instruction groups with specialised forms: (group, opcode name,
// operands, places).  The places: OWN2, a first operand in any first place
// and a second in any place; OWN1, one operand in any first place (its
// forms numbered with the second place SLOT); LOCAL2, the typed moves
// (movi … movs), which store only into a frame slot or a register (their
// conversion into a member, which keeps its kind, is the general path's);
// ELEM, the element instructions: the array (operand 0) in a frame slot, a
// register or a member of the current object and the index (operand 1) in a slot, a register or an immediate,
// the value (operand 2, where there is one) read by its kind.
#define QUARN_FORM_GROUPS(X)  \
    X(0, ADD, 2, OWN2)        \
    X(1, SUB, 2, OWN2)        \
    X(2, MUL, 2, OWN2)        \
    X(3, DIV, 2, OWN2)        \
    X(4, MOD, 2, OWN2)        \
    X(5, AND, 2, OWN2)        \
    X(6, OR, 2, OWN2)         \
    X(7, XOR, 2, OWN2)        \
    X(8, SHL, 2, OWN2)        \
    X(9, SHR, 2, OWN2)        \
    X(10, ADDM, 2, OWN2)      \
    X(11, SUBM, 2, OWN2)      \
    X(12, MULM, 2, OWN2)      \
    X(13, DIVM, 2, OWN2)      \
    X(14, MODM, 2, OWN2)      \
    X(15, ANDM, 2, OWN2)      \
    X(16, ORM, 2, OWN2)       \
    X(17, XORM, 2, OWN2)      \
    X(18, SHLM, 2, OWN2)      \
    X(19, SHRM, 2, OWN2)      \
    X(20, CMP, 2, OWN2)       \
    X(21, MOV, 2, OWN2)       \
    X(22, MOVI, 2, LOCAL2)    \
    X(23, MOVL, 2, LOCAL2)    \
    X(24, MOVF, 2, LOCAL2)    \
    X(25, FINC, 1, OWN1)      \
    X(26, FDEC, 1, OWN1)      \
    X(27, BINC, 1, OWN1)      \
    X(28, BDEC, 1, OWN1)      \
    X(29, MOVC, 2, LOCAL2)    \
    X(30, MOVB, 2, LOCAL2)    \
    X(31, MOVS, 2, LOCAL2)    \
    X(32, LOAD_ELEMENT, 2, ELEM) \
    X(33, MOV_ELEM, 3, ELEM)  \
    X(34, ADD_ELEM, 3, ELEM)  \
    X(35, SUB_ELEM, 3, ELEM)  \
    X(36, BINC_ELEM, 2, ELEM) \
    X(37, FINC_ELEM, 2, ELEM) \
    X(38, MUL_ELEM, 3, ELEM)

constexpr int GROUPS = 39;

// The member reads and stores through an object held in a frame slot or in
// a register other than register 0 (`member holder, 0, index` and
// `mov_prop holder, 0, index, value`), level 0 only: a form per holder place
// (SLOT or REG), and for the store per value place (SLOT .. IMM_BOOL except
// the members and captured variables).
constexpr int HOLDER_LOCATIONS = 2;
constexpr int VALUE_LOCATIONS = 6;  // SLOT, REG, IMM_INT .. IMM_BOOL

// Form numbers start above every opcode number; below that, a form is the
// opcode itself (0 for a word that is no opcode the loop knows).
constexpr uint32_t FIRST_FORM = 256;
constexpr uint32_t FIRST_MEMBER_FORM = FIRST_FORM + GROUPS * PER_GROUP;
constexpr uint32_t FIRST_STORE_FORM = FIRST_MEMBER_FORM + HOLDER_LOCATIONS;
// A method call on an object held in a frame slot: `pushload this <slot>`
// followed by `call <method of level 0>, n` and `pop this`, the three taken
// as one where the callee turns out to be a built-in native's record (the
// form is at the pushload; the call and the pop keep their own forms, for a
// jump or the debugger that reaches them on their own).
constexpr uint32_t CALL_ON_SLOT_FORM = FIRST_STORE_FORM + HOLDER_LOCATIONS * VALUE_LOCATIONS;
// The same on an object held in a member of the current object (level 0).
constexpr uint32_t CALL_ON_MEMBER_FORM = CALL_ON_SLOT_FORM + 1;
// A pushar whose block, up to the popar, holds only instructions that write
// no register but register 0: arithmetic and integer instructions (add …
// shr, their result in register 0), element loads and pushes.  Registers
// 1 to 4 come out
// of such a block as they went in, so only register 0 need be saved.
constexpr uint32_t LIGHT_PUSHAR_FORM = CALL_ON_MEMBER_FORM + 1;
// The most instructions a light block's scan looks at before the popar.
constexpr int LIGHT_BLOCK_LIMIT = 16;
// A light block that only makes a call's one computed argument: `pushar;
// <add … shr> <frame slot>, <frame slot or int immediate>; push r0; popar`
// (`f(n - 1)`), each of them an instruction.  The value can be computed and
// pushed with no register written.  Such a pushar keeps its form and is
// marked by OP_PUSHAR at this offset inside it (which no dispatch reads:
// the word there never reads as an opcode).
constexpr uint64_t ARGUMENT_COMPUTED_AT = 1;
constexpr uint64_t ARGUMENT_BLOCK_LENGTH = 4 + (4 + 12 * 2) + (4 + 12) + 4;
// The same place marks, by OP_LOAD_ELEMENT, a light block that only makes a
// call's one argument from an array's element: `pushar; load_element
// <array in a frame slot or register>, <index>; push r0; popar` (`f(a[i])`,
// the load decoded as LOAD_PUSH_POPAR_FORM), of the same length.  The
// element can be pushed with no register written and nothing saved.
// A light block made only of element arguments, `load_element <array in a
// frame slot or register>, <index>; push r0` two to four times before the
// popar (`cmp.compare(a[j], a[i])`, the loads decoded as LOAD_PUSH_FORM and
// the last as LOAD_PUSH_POPAR_FORM, no array or index in register 0), is
// marked by OP_PUSH at ARGUMENT_COMPUTED_AT (the one-element block keeps its
// own mark), with its count of elements at this offset inside the pushar.
// The elements can be pushed with no register written and nothing saved.
constexpr uint64_t ELEMENT_ARGUMENTS_AT = 2;
constexpr uint64_t ELEMENT_ARGUMENTS_LIMIT = 4;
constexpr uint64_t elementArgumentsLength(uint64_t count) { return 4 + count * (4 + 12 * 2 + 4 + 12) + 4; }
static_assert(elementArgumentsLength(1) == ARGUMENT_BLOCK_LENGTH, "one element is the one-argument block");
// The member read and the steps (member, finc_prop, fdec_prop, binc_prop,
// bdec_prop, in that order) through an object a member of the current object
// holds (`this.counter.value++`): operand 0 a member at level 0, operand 1
// level 0.  Their handler knows the instruction and where its holder is; the
// objects, their classes and the members' kinds are still looked at each time.
constexpr uint32_t THROUGH_MEMBER_FORM = LIGHT_PUSHAR_FORM + 1;
constexpr uint32_t THROUGH_MEMBER_FORMS = 5;
// An arithmetic or integer instruction (add … shr, groups 0 to 9) on a
// captured variable x at level 0 whose result the next instruction moves
// back into x (`op x, b; mov x, r0`: `count = count + 1`): the two taken as
// one change of x in place, under one hold of its lock, by a form per group
// and place of b (the form is at the first; the move keeps its own form).
constexpr int UPDATE_GROUPS = 10;
constexpr uint32_t CAPTURED_UPDATE_FORM = THROUGH_MEMBER_FORM + THROUGH_MEMBER_FORMS;
constexpr uint64_t CAPTURED_UPDATE_LENGTH = 28 + 28;
// `lock` on register 0 where the instruction after it overwrites the
// register before reading it (a member read or a step through a member of
// this, as in `synchronized (counter.lock) { counter.value++; }`): the entry
// may take the register's count over.  The release shell's handler takes a
// monitor that is free, or held by the thread already, in line.
constexpr uint32_t LOCK_HANDED_FORM = CAPTURED_UPDATE_FORM + UPDATE_GROUPS * SECOND_LOCATIONS;
// The member read through a member of this (the first through-member form)
// whose next instruction is a lock of LOCK_HANDED_FORM: the read, then the
// lock's form without a dispatch in between.  The lock keeps its own form,
// for a jump that reaches it on its own.
constexpr uint32_t THROUGH_MEMBER_LOCK_FORM = LOCK_HANDED_FORM + 1;
// A step through a member of this (finc_prop, fdec_prop, binc_prop,
// bdec_prop, in that order, of the through-member forms) whose next
// instruction is an unlock (`counter.value++;` closing a scope): the step,
// then the unlock without a dispatch in between.  The unlock keeps its own
// form, for a jump that reaches it on its own.
constexpr uint32_t THROUGH_STEP_UNLOCK_FORM = THROUGH_MEMBER_LOCK_FORM + 1;
constexpr uint32_t THROUGH_STEP_UNLOCK_FORMS = 4;
// The lengths of the member read (and steps), of the lock and of the unlock.
constexpr uint64_t MEMBER_LENGTH = 4 + 12 * 3;
constexpr uint64_t LOCK_LENGTH = 4 + 12;
constexpr uint64_t UNLOCK_LENGTH = 4;
// A pushar whose block, before its popar, comes to an instruction that a
// block computed without the save never runs (a call, a nested pushar, a
// move, anything but add … shr, not, cpl, push and push_int): the attempt
// to run it so would give up there every time, so it is not made and the
// registers are saved at once.
constexpr uint32_t HEAVY_PUSHAR_FORM = THROUGH_STEP_UNLOCK_FORM + THROUGH_STEP_UNLOCK_FORMS;
// cmp of a frame slot, a register or a member of the current object (level
// 0) against nilptr (`left == nilptr`): a form per place of the first
// operand (SLOT, REG, MEMBER).
constexpr uint32_t CMP_NIL_FORM = HEAVY_PUSHAR_FORM + 1;
constexpr uint32_t CMP_NIL_FORMS = 3;
// cmp of two scalars (a form of the cmp group, any places) whose next
// instruction is a conditional jump on the flag (jb, jg, jnb, jng, je, jne)
// to an instruction of the decoded code, followed by an instruction: the
// compare, then the jump's test and move without a dispatch in between.  A
// form per place pair, numbered as the cmp group's; the jump keeps its own
// form, for a jump that reaches it on its own.
constexpr uint32_t CMP_JUMP_FORM = CMP_NIL_FORM + CMP_NIL_FORMS;
constexpr uint64_t CMP_LENGTH = 4 + 12 * 2;
constexpr uint64_t CONDITIONAL_JUMP_LENGTH = 4 + 12;
// Where such a compare keeps the outcomes its jump jumps on (an offset
// inside the cmp, which no dispatch reads): bit 0 for below, bit 1 for
// equal, bit 2 for above.
constexpr uint64_t JUMP_OUTCOMES_AT = 1;
// The arithmetic, integer and compare instructions (add … shr and cmp)
// whose first operand is an immediate of int, long, double or bool
// (`mul 2, i`, `cmp true, done`), the second in any place: a form per
// group, immediate kind and second place.  The groups are numbered here
// 0 to 9 for add … shr and 10 for cmp.
constexpr int IMMEDIATE_GROUPS = 11;
constexpr int IMMEDIATE_FIRSTS = 4;  // IMM_INT .. IMM_BOOL
constexpr uint32_t IMMEDIATE_FIRST_FORM = CMP_JUMP_FORM + PER_GROUP;
// Those cmp forms followed by a conditional jump, as CMP_JUMP_FORM: a form
// per immediate kind and second place.
constexpr uint32_t IMMEDIATE_CMP_JUMP_FORM =
    IMMEDIATE_FIRST_FORM + IMMEDIATE_GROUPS * IMMEDIATE_FIRSTS * SECOND_LOCATIONS;
// The compound member instructions (shl_prop … bitxor_prop, in their
// opcodes' order) through an object held in a frame slot or in a register
// other than register 0, level 0 (`b.vx -= dx * m`): a form per instruction,
// holder place and value place (VALUE_LOCATIONS, as the stores).
constexpr int MEMBER_CHANGE_OPS = 10;
constexpr uint32_t MEMBER_CHANGE_FORM = IMMEDIATE_CMP_JUMP_FORM + IMMEDIATE_FIRSTS * SECOND_LOCATIONS;
// The steps (finc_prop, fdec_prop, binc_prop, bdec_prop, in that order)
// through an object held in a frame slot or in a register other than
// register 0, level 0 (`node.visits++`): a form per step and holder place.
constexpr int MEMBER_STEPS = 4;
constexpr uint32_t MEMBER_STEP_FORM = MEMBER_CHANGE_FORM + MEMBER_CHANGE_OPS * HOLDER_LOCATIONS * VALUE_LOCATIONS;
// push of an operand at each first or second place (SLOT .. IMM_BOOL; a
// member or captured variable at level 0): a form per place, numbered by
// the place.
constexpr uint32_t PUSH_FORM = MEMBER_STEP_FORM + MEMBER_STEPS * HOLDER_LOCATIONS;
constexpr uint32_t PUSH_FORMS = SECOND_LOCATIONS;
constexpr uint64_t PUSH_LENGTH = 4 + 12;
// `pushload this <captured variable of level 0>; call <method, level 0>,
// n; pop this` (a closure calling an object it captured): as
// CALL_ON_MEMBER_FORM with the object in the current object's captured
// variable.
constexpr uint32_t CALL_ON_CAPTURED_FORM = PUSH_FORM + PUSH_FORMS;
// A light block (LIGHT_PUSHAR_FORM) that holds an instruction the argument
// block computed without the save never runs (an element load, a typed push
// other than push_int): where the registers do not allow the light save,
// the block is saved as a heavy one at once.
constexpr uint32_t LIGHT_OR_HEAVY_PUSHAR_FORM = CALL_ON_CAPTURED_FORM + 1;
// load_element of an array held in a frame slot or a register, whose next
// instruction pushes register 0 (`f(a[i])`, and the element copies that go
// through the stack): the load and the push as one, the element read once.
// Two more forms take the instruction after the push too: a popar (the
// element the last argument of a block, which a light save's restore ends)
// and a pop into another register (`b[k] = a[j]` moves the element through
// the stack into the register its store reads).  The push, the popar and
// the pop keep their own forms, for a jump that reaches them on their own.
constexpr uint32_t LOAD_PUSH_FORM = LIGHT_OR_HEAVY_PUSHAR_FORM + 1;
constexpr uint32_t LOAD_PUSH_POPAR_FORM = LOAD_PUSH_FORM + 1;
constexpr uint32_t LOAD_PUSH_POP_FORM = LOAD_PUSH_POPAR_FORM + 1;
constexpr uint64_t LOAD_ELEMENT_LENGTH = 4 + 12 * 2;
constexpr uint64_t POP_LENGTH = 4 + 12;
constexpr uint64_t POPAR_LENGTH = 4;
// Where the load's own form stays beside a LOAD_PUSH form (an offset inside
// the load, which no dispatch reads), for the load run alone.
constexpr uint64_t LOAD_OWN_FORM_AT = 1;
// cmp of two scalars (a form of the cmp group, any places) whose outcome
// becomes a bool in register 0 and nothing more: `cmp a, b; mov r0, true;
// j<cc> over; mov r0, false` with the jump (jb … jne) passing over the
// second move alone (`x < y` as a value).  The four taken as one: the
// compare, then register 0 set as the moves set it and the run going on
// after the second move.  A form per place pair, numbered as the cmp
// group's; the moves and the jump keep their own forms, for a jump that
// reaches them on their own.
constexpr uint32_t CMP_BOOL_FORM = LOAD_PUSH_POP_FORM + 1;
constexpr uint64_t BOOL_MOVE_LENGTH = 4 + 12 * 2;
constexpr uint64_t CMP_BOOL_LENGTH = CMP_LENGTH + BOOL_MOVE_LENGTH + CONDITIONAL_JUMP_LENGTH + BOOL_MOVE_LENGTH;
// Such a run whose next instruction tests the bool it made, `cmp r0, <bool
// immediate>; j<cc> T` of CMP_JUMP_FORM (one operand of an `&&` or `||`
// condition), is marked by BOOL_BRANCH_MARK at this offset inside its cmp:
// the test and its jump follow the run as their form runs them, without a
// dispatch in between.
constexpr uint64_t BOOL_BRANCH_AT = 2;
constexpr uint16_t BOOL_BRANCH_MARK = 1;
// `cast <number class>, x` with x in a frame slot or a register (`(int) h`):
// a form per place of x (SLOT, REG), for the built-in classes byte to
// double.  The class's kind and x's are still read as it runs; anything but
// a number cast to a number goes on to the opcode's handler.
constexpr uint32_t CAST_NUMBER_FORM = CMP_BOOL_FORM + PER_GROUP;
constexpr uint32_t CAST_NUMBER_FORMS = 2;
constexpr uint64_t CAST_LENGTH = 4 + 12 * 2;
// push of an operand at a place of push's forms whose next instruction pops
// into a register (`push r0; pop r1`, the value moved through the stack
// between two registers): a plain scalar goes into the register at its
// kind's width, as the pop takes it back, and the stack is left at its
// count.  A form per place, numbered by the place; the pop keeps its own
// form, for a jump that reaches it on its own.
constexpr uint32_t PUSH_POP_FORM = CAST_NUMBER_FORM + CAST_NUMBER_FORMS;
// jmp by an offset whose target is an instruction of the decoded code: the
// move, then the target's form, without the test of where pc lies that a
// jump to anywhere else makes.
constexpr uint32_t JUMP_FORM = PUSH_POP_FORM + PUSH_FORMS;
constexpr uint64_t JUMP_LENGTH = 4 + 12;
// A step of a frame slot (finc, fdec, binc, bdec, in that order) whose next
// instruction is a jmp of JUMP_FORM (`i++` closing a loop's body): the
// step's form, then the jump without a dispatch in between.  The jmp keeps
// its own form, for a jump that reaches it on its own.
constexpr int STEP_JUMPS = 4;
constexpr uint32_t STEP_JUMP_FORM = JUMP_FORM + 1;
constexpr uint64_t STEP_LENGTH = 4 + 12;
// An arithmetic or integer instruction (add … shr, groups 0 to 9) on a
// frame slot x whose result the next instruction moves back into x (`op x,
// b; mov x, r0`: a while loop's `i = i + 1`): the two taken as one change
// of x, r0 left as the move leaves it, by a form per group and place of b
// (the form is at the first; the move keeps its own form, for a jump or the
// debugger that reaches it on its own).
constexpr uint32_t SLOT_UPDATE_FORM = STEP_JUMP_FORM + STEP_JUMPS;
constexpr uint64_t SLOT_UPDATE_LENGTH = 28 + 28;
// An element copied from one array into another through the stack: `load_element
// A, I; push r0; [S;] pop rX; mov_elem B, J, rX` (`b[k] = a[j]`, and
// `b[k++] = a[j++]` with S the step of a frame slot, finc … bdec, whose
// result is J in register 0), every one an instruction, rX a register 1 to
// 4 and A a frame slot or a register other than r0 and rX (a member's
// array, often an int[] whose copy its own load form serves better, keeps
// that form).  The run is taken as one at the load: the element read and
// counted once for the registers that end holding it, no stack slot made,
// the step and the store as their own forms would make them.  Every
// instruction of the run keeps its own form (a jump or the debugger that
// reaches one on its own runs it so); the load's stays at LOAD_OWN_FORM_AT
// and the LOAD_PUSH form the load and the push would otherwise have at
// LOAD_PUSH_FORM_AT.
constexpr uint32_t MOVE_ELEMENT_FORM = SLOT_UPDATE_FORM + UPDATE_GROUPS * SECOND_LOCATIONS;
constexpr uint32_t MOVE_ELEMENT_STEP_FORM = MOVE_ELEMENT_FORM + 1;
constexpr uint64_t LOAD_PUSH_FORM_AT = 2;
constexpr uint64_t MOV_ELEM_LENGTH = 4 + 12 * 3;
// `mov r0, <bool immediate>; jmp L` where L is `cmp r0, <bool immediate>;
// j<cc> X` of CMP_JUMP_FORM, or the move with that compare next (the end of
// an `&&` or `||` condition): the move's form, then the compare and its jump
// as their form runs them, without the dispatches in between.  The jmp and
// the compare keep their own forms, for a jump that reaches them on their
// own.
constexpr uint32_t BOOL_JUMP_TEST_FORM = MOVE_ELEMENT_STEP_FORM + 1;
// What such a run comes to is known from its words alone (the bool moved,
// the bool compared with and the jump's outcomes): it is kept at this offset
// inside the move, bit 0 set where the compare's jump jumps and bit 1 the
// compare's flag (0 for the same bool, 1 for the other).
constexpr uint64_t BOOL_TEST_KNOWN_AT = 1;
// `push r0; S; pop rX` (a binary operator's left operand kept in register
// rX while S computes its right one into register 0: `a.x - b.x`, `v[i] *
// w[j]`), rX a register 1 to 4, S one instruction that writes register 0
// alone and reads neither register 0, rX nor the stack, decoded to one of
// the forms of keptAcrossForms below.  Where register 0 holds a plain
// scalar the value goes straight into rX, as the pop takes it back, and S
// runs by its own form code with no stack slot made.  A form per S form;
// S and the pop keep their own forms, for a jump or the debugger that
// reaches them on their own.
constexpr uint32_t KEPT_ACROSS_FORM = BOOL_JUMP_TEST_FORM + 1;
constexpr uint32_t KEPT_ACROSS_FORMS = 21;
// `load_element M, I; push r0; pop rX; mov_elem B, J, rX` as MOVE_ELEMENT_FORM
// takes it (no step), the array M a member of the current object at level
// 0 and its index I in a frame slot, a register or an int: a form per place
// of I (SLOT, REG, IMM_INT in that order).  An array of objects is copied as
// MOVE_ELEMENT_FORM copies it, where register 0 holds an object reference
// (it held the element copied before, say); otherwise the load runs by its
// own form (kept at LOAD_OWN_FORM_AT), then the push and the pop as one, the
// element going straight into rX, and the mov_elem by its own form.  The
// push, the pop and the store keep their own forms, for a jump or the
// debugger that reaches them on their own.
constexpr uint32_t MOVE_MEMBER_ELEMENT_FORM = KEPT_ACROSS_FORM + KEPT_ACROSS_FORMS;
constexpr uint32_t MOVE_MEMBER_ELEMENT_FORMS = 3;
constexpr uint32_t FORM_LIMIT = MOVE_MEMBER_ELEMENT_FORM + MOVE_MEMBER_ELEMENT_FORMS;
// The three instructions' offsets from the pushload, and their length.
constexpr uint64_t CALL_AFTER_PUSHLOAD = 16;
constexpr uint64_t POP_AFTER_PUSHLOAD = 16 + 28;
constexpr uint64_t CALL_ON_SLOT_LENGTH = 16 + 28 + 4;
constexpr uint32_t HIGHEST_OPCODE = 160;

constexpr uint32_t formNumber(int group, Loc first, Loc second) {
    return FIRST_FORM + uint32_t(group * PER_GROUP + int(first) * SECOND_LOCATIONS + int(second));
}
// The value places of a store form in order: SLOT, REG, then the immediates.
constexpr int valueIndex(Loc value) { return value <= REG ? int(value) : int(value) - 2; }
constexpr uint32_t memberReadForm(Loc holder) { return FIRST_MEMBER_FORM + uint32_t(holder); }
constexpr uint32_t memberStoreForm(Loc holder, Loc value) {
    return FIRST_STORE_FORM + uint32_t(int(holder) * VALUE_LOCATIONS + valueIndex(value));
}

// The form of cmp <first>, nilptr (first SLOT, REG or MEMBER).
constexpr uint32_t cmpNilForm(Loc first) { return CMP_NIL_FORM + uint32_t(first); }

// The form of cast <number class>, <operand at place> (SLOT or REG).
constexpr uint32_t castNumberForm(Loc place) { return CAST_NUMBER_FORM + uint32_t(place); }

// The member-array element copy's form for its load's index at place
// (SLOT, REG or IMM_INT).
constexpr uint32_t moveMemberElementForm(Loc index) {
    return MOVE_MEMBER_ELEMENT_FORM + (index == IMM_INT ? 2u : uint32_t(index));
}

// The form of push <operand at place>.
constexpr uint32_t pushForm(Loc place) { return PUSH_FORM + uint32_t(place); }
// The form of push <operand at place> followed by pop <register>.
constexpr uint32_t pushPopForm(Loc place) { return PUSH_POP_FORM + uint32_t(place); }

// The through-member form of member (0) or a step (1 .. 4).
constexpr uint32_t throughMemberForm(int which) { return THROUGH_MEMBER_FORM + uint32_t(which); }
// The step (1 .. 4, as above) followed by an unlock.
constexpr uint32_t throughStepUnlockForm(int which) { return THROUGH_STEP_UNLOCK_FORM + uint32_t(which - 1); }

// The compare-and-jump form of cmp with its operands at first and second.
constexpr uint32_t cmpJumpForm(Loc first, Loc second) {
    return CMP_JUMP_FORM + uint32_t(int(first) * SECOND_LOCATIONS + int(second));
}

// The compare-to-bool form of cmp with its operands at first and second.
constexpr uint32_t cmpBoolForm(Loc first, Loc second) {
    return CMP_BOOL_FORM + uint32_t(int(first) * SECOND_LOCATIONS + int(second));
}

// The form of group (0 .. 9, or 20 for cmp) with an immediate first operand
// (IMM_INT .. IMM_BOOL) and the second at second.
constexpr uint32_t immediateFirstForm(int group, Loc first, Loc second) {
    const int g = group == 20 ? 10 : group;
    return IMMEDIATE_FIRST_FORM +
           uint32_t((g * IMMEDIATE_FIRSTS + int(first) - int(IMM_INT)) * SECOND_LOCATIONS + int(second));
}
// The compare-and-jump form of cmp with an immediate first operand.
constexpr uint32_t immediateCmpJumpForm(Loc first, Loc second) {
    return IMMEDIATE_CMP_JUMP_FORM + uint32_t((int(first) - int(IMM_INT)) * SECOND_LOCATIONS + int(second));
}
// The form of a compound member instruction (which: 0 for shl_prop … 9 for
// bitxor_prop) through a holder at holder (SLOT or REG), its value at value.
constexpr uint32_t memberChangeForm(int which, Loc holder, Loc value) {
    return MEMBER_CHANGE_FORM + uint32_t((which * HOLDER_LOCATIONS + int(holder)) * VALUE_LOCATIONS + valueIndex(value));
}

// The form of a step (which: 0 for finc_prop … 3 for bdec_prop) through a
// holder at holder (SLOT or REG).
constexpr uint32_t memberStepForm(int which, Loc holder) {
    return MEMBER_STEP_FORM + uint32_t(which * HOLDER_LOCATIONS + int(holder));
}

// The form of a step (which: 0 for finc … 3 for bdec) of a frame slot
// followed by a jmp.
constexpr uint32_t stepJumpForm(int which) { return STEP_JUMP_FORM + uint32_t(which); }

// The update form of group (0 .. UPDATE_GROUPS - 1) with b at second.
constexpr uint32_t capturedUpdateForm(int group, Loc second) {
    return CAPTURED_UPDATE_FORM + uint32_t(group * SECOND_LOCATIONS + int(second));
}
// The same for x a frame slot.
constexpr uint32_t slotUpdateForm(int group, Loc second) {
    return SLOT_UPDATE_FORM + uint32_t(group * SECOND_LOCATIONS + int(second));
}

// The forms of the instructions S a KEPT_ACROSS form runs, in the order of
// its forms: the member read through a slot or a register, the steps of a
// frame slot, the element loads (array in a slot, a register or a member;
// index in a slot, a register or an int), and add, sub and mul of a frame
// slot by a frame slot or an int.
constexpr uint32_t keptAcrossForms[KEPT_ACROSS_FORMS] = {
    memberReadForm(SLOT),          memberReadForm(REG),
    formNumber(25, SLOT, SLOT),    formNumber(26, SLOT, SLOT),
    formNumber(27, SLOT, SLOT),    formNumber(28, SLOT, SLOT),
    formNumber(32, SLOT, SLOT),    formNumber(32, SLOT, REG),
    formNumber(32, SLOT, IMM_INT), formNumber(32, REG, SLOT),
    formNumber(32, REG, REG),      formNumber(32, REG, IMM_INT),
    formNumber(32, MEMBER, SLOT),  formNumber(32, MEMBER, REG),
    formNumber(32, MEMBER, IMM_INT), formNumber(0, SLOT, SLOT),
    formNumber(0, SLOT, IMM_INT),  formNumber(1, SLOT, SLOT),
    formNumber(1, SLOT, IMM_INT),  formNumber(2, SLOT, SLOT),
    formNumber(2, SLOT, IMM_INT),
};
// The length of S for the KEPT_ACROSS form numbered `which` (0 ..
// KEPT_ACROSS_FORMS - 1): the member read's, a step's, or a two-operand
// instruction's.
constexpr uint64_t keptAcrossLength(uint32_t which) {
    return which < 2 ? MEMBER_LENGTH : which < 6 ? STEP_LENGTH : 4 + 12 * 2;
}

// The form of the instruction at ip (its opcode word and operands as the
// loader left them): a specialised form, or the opcode.
uint16_t chooseForm(const uint8_t* ip, uint64_t available);

// Fills map.forms for the code map.code points at, instructions where the
// map marks them.
void decodeForms(CodeMap& map);

}  // namespace forms
}  // namespace quarnvm
