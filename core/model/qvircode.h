// Instruction objects and their operands.  qvircode is both the compiler's
// instruction and the common base of every program-model object that is
// written into the program image as a record (named objects, the native
// import table, resources, the heap's record); the image operations are
// virtual so that each record is measured, resolved and written by its own
// class.
#pragma once

#include <cassert>
#include <cstdint>

#include "astnode.h"
#include "nystream.h"
#include "nyvector.h"
#include "opcodes.h"
#include "qvsmartcore.h"

class IRResult;

// Little-endian writers for the image records; each answers the byte count
// the stream reports.
uint64_t writeU32(nystl::nyistream& stream, uint32_t v);
uint64_t writeU64(nystl::nyistream& stream, uint64_t v);
uint64_t writeZeros(nystl::nyistream& stream, uint64_t n);

// One operand of an instruction: an immediate (kind, value), a reference to
// another program-model object (target + displacement, written relative to
// the end of the instruction), or a placeholder linked to another operand
// (a label) whose content is copied in at resolution.
//
// Three words: the displacement and both kinds share one.  Displacements are
// 0 or the size of one instruction, and every operand kind fits in a byte
// (immediates keep the low byte of the kind they are given).  The value is
// the declared one until the operand is resolved for writing, and the
// written one after: resolution of a reference puts the distance to its
// target there, and that of an immediate leaves its value as it is (a large
// program holds a hundred thousand operands per MB of source, so the two are
// not kept apart).  A linked operand displaces no target of its own until
// its link is resolved, so the link's address lies in the displacement and
// the half-word beside the kinds (user addresses take 47 bits; the top bit
// of that half-word marks a link), and the value and kinds stay as declared.
class OperandSlot {
public:
    ObjectRef<qvircode> target;     // one word: there are two in every instruction
    int64_t value;                  // declared value; the written one once resolved
    int32_t displacement;           // added to the target's image position; a link's low half
    uint8_t kind;                   // declared OperandKind
    uint8_t writtenKind;            // set by resolution
private:
    uint16_t linkHigh;              // kLinked and bits 32-46 of the link, or 0 without one
    static constexpr uint16_t kLinked = 0x8000;
public:

    OperandSlot() noexcept : value(0), displacement(0), kind(0), writtenKind(0), linkHigh(0) {}
    OperandSlot(const OperandSlot& other) noexcept : OperandSlot() { copyFrom(other); }
    OperandSlot& operator=(const OperandSlot& other) noexcept { return copyFrom(other); }

    // An immediate; the kind keeps its low byte only.
    static OperandSlot immediate(int64_t value, int32_t kind) noexcept {
        OperandSlot s;
        s.initValue(value, kind);
        return s;
    }

    // The operand this one is linked to (not owned), or null.
    OperandSlot* link() const noexcept {
        if (!linkHigh) return nullptr;
        return reinterpret_cast<OperandSlot*>((uintptr_t(linkHigh & ~kLinked) << 32) | uint32_t(displacement));
    }
    // Links to `to`; null drops the link (and the displacement that held
    // it).  Without a link, null changes nothing.
    void setLink(const OperandSlot* to) noexcept {
        const uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(to));
        assert(bits < (uint64_t(1) << 47));
        if (to) {
            displacement = int32_t(uint32_t(bits));
            linkHigh = uint16_t(kLinked | (bits >> 32));
        } else if (linkHigh) {
            displacement = 0;
            linkHigh = 0;
        }
    }

    // Inline: every instruction made sets one or more.
    void initValue(int64_t newValue, int32_t newKind) noexcept {
        linkHigh = 0;
        target.release();
        displacement = 0;
        kind = uint8_t(newKind & 0xFF);
        writtenKind = 0;
        value = newValue;
    }
    // A code reference (kind 23) to the target plus a displacement.
    void initFunctionRef(const ObjectHandle<qvircode>& newTarget, int64_t newDisplacement) noexcept {
        linkHigh = 0;
        target = newTarget;
        assert(newDisplacement == int32_t(newDisplacement));
        displacement = int32_t(newDisplacement);
        kind = OPK_CODE_REF;
        writtenKind = 0;
        value = 0;
    }
    // Copies every field; the target gains a reference, the old one is dropped.
    // Inline: operands are copied by the hundred thousand per build.
    OperandSlot& copyFrom(const OperandSlot& other) noexcept {
        if (this == &other) return *this;
        target = other.target;
        value = other.value;
        displacement = other.displacement;
        kind = other.kind;
        writtenKind = other.writtenKind;
        linkHigh = other.linkHigh;
        return *this;
    }
    OperandSlot& assign(const OperandSlot& other) noexcept { return copyFrom(other); }
    // Every field of `other`, its target taken over without counting:
    // `other` keeps its other fields and holds no target.
    void takeFrom(OperandSlot& other) noexcept {
        target = std::move(other.target);
        value = other.value;
        displacement = other.displacement;
        kind = other.kind;
        writtenKind = other.writtenKind;
        linkHigh = other.linkHigh;
    }

    // Lets go of the target after clearing its links.
    void clearLinks();

    // Pre-resolution: a reference to a final constant becomes the constant;
    // otherwise the written kind (and, without a target, the written value)
    // take the declared ones.  True when settled.
    bool checkResolved();
    // Final resolution against the end position of the holding instruction.
    void resolve(int64_t base);
    // Writes {u32 writtenKind, i64 value} little-endian; answers the
    // byte count the stream reports.
    uint64_t write(nystl::nyistream& stream) const;
};

// One word per entry: a large program has one per instruction, often in two
// lists at once (its method body and the class code it was appended to).
using CodeVector = nystl::nyvector<ObjectRef<qvircode>, uint64_t, ModelBlocks>;

class qvircode : public qvSmartCore {
public:
    static constexpr uint32_t kMaxOperands = 32;
    static constexpr uint32_t kInlineOperands = 2;

    // The opcode, the operand count and the image position share one word:
    // a large program holds some hundred thousand instructions per MB of
    // source, and this keeps an instruction at 88 bytes, one size of the
    // object storage.  Opcodes and record codes are below 256; a position
    // of 40 bits reaches images of 512 GiB.
    int16_t opcode;         // Opcode, or the record code of a derived record
    uint8_t operandCount;   // operands in use, 0..32
    int64_t imagePosition : 40;  // position in the image; -1 until laid out
private:
    // Operands 0-1 live in the object; operand 2 in a block allocated the
    // first time it is touched, operands 3-8 in a block hung from that one
    // the same way (or made with it when one of them is touched first), and
    // 9-31 in a third block hung from the second (about 98 of every 100
    // instructions have at most two operands, a class record has nine, and
    // every slot costs 24 bytes: a large program holds some hundred thousand
    // instructions per MB of source).  Slots do not move, so a reference to
    // an operand stays valid.
    OperandSlot inlineOperands[kInlineOperands];
    struct ExtraOperands;
    // The code owner and the block of operands 2-31 share one word, which
    // keeps an instruction at 88 bytes: without the block (nearly every
    // instruction) the word is the owner's address (counted, or 0); with it,
    // the block's address with the low bit set, and the owner lives in the
    // block.  Objects and blocks are at least 8-byte aligned.
    uintptr_t ownerWord;
    static constexpr uintptr_t kExtraTag = 1;
    ExtraOperands* extraOperands() const noexcept {
        return ownerWord & kExtraTag ? reinterpret_cast<ExtraOperands*>(ownerWord & ~kExtraTag) : nullptr;
    }
    IRObject* extraOwner() const noexcept;
    // Stores an owner whose reference is already counted for the
    // instruction, and lets go of the old one.
    void adoptCodeOwner(IRObject* owner) noexcept {
        if (ownerWord & kExtraTag) return adoptExtraOwner(owner);
        IRObject* old = reinterpret_cast<IRObject*>(ownerWord);
        ownerWord = reinterpret_cast<uintptr_t>(owner);
        if (old && smartCoreOf(old)->unref(0)) deleteProgramObject(smartCoreOf(old));
    }
    void adoptExtraOwner(IRObject* owner) noexcept;
    // Operands 2-31 (the blocks made on first use when not read-only).
    OperandSlot& extraOperand(uint64_t i);
    const OperandSlot& extraOperand(uint64_t i) const;
    // Operand i when its storage exists, else null; makes nothing.
    OperandSlot* existingOperand(uint64_t i);
public:
    AstNode node;           // the syntax node the instruction was made for

    qvircode() noexcept : opcode(0), operandCount(0), imagePosition(-1), ownerWord(0) {}
    // opcode 0 with n operands for the caller to fill.
    explicit qvircode(uint64_t n) noexcept : qvircode() { operandCount = uint8_t(n); }
    // A new object (count 0, fresh generation, no owner) with the other's
    // instruction content.
    qvircode(const qvircode& other);
    // The same, taking over the other's operands and node instead of
    // sharing them: an instruction built on the stack hands its content to
    // the registered one without counting every reference twice.  The
    // other keeps its opcode and count, with empty operands and no node.
    qvircode(qvircode&& other);
    qvircode& operator=(const qvircode& other) { return copyFrom(other); }
    ~qvircode() override;

    // Copies opcode, the other's operands 0 .. n-1, node, operand count and
    // image position; the count, generation, owner and operands at or beyond
    // n stay.
    qvircode& copyFrom(const qvircode& other);

    // The function or class whose code this is (the scope open when it was
    // made), or null.  The instruction holds a reference to it.
    IRObject* codeOwner() const noexcept {
        return ownerWord & kExtraTag ? extraOwner() : reinterpret_cast<IRObject*>(ownerWord);
    }
    // Counts the new owner and lets go of the old one (storing the owner it
    // has already keeps it); null only lets go.  Inline: every instruction
    // made sets one.
    void setCodeOwner(IRObject* owner) noexcept {
        if (owner) ++smartCoreOf(owner)->refCount;
        adoptCodeOwner(owner);
    }
    // The same taking over the handle's reference.
    void setCodeOwner(ObjectHandle<IRObject>&& owner) noexcept {
        IRObject* adopted = owner.object;
        owner.object = nullptr;
        adoptCodeOwner(adopted);
    }
    void releaseCodeOwner() noexcept { adoptCodeOwner(nullptr); }

    // Operand i (i < 32).  Reading an operand whose storage was never made
    // answers an empty operand.
    // The operands kept in the object are reached without a call: nearly
    // every operand is one of them.
    OperandSlot& operand(uint64_t i) { return i < kInlineOperands ? inlineOperands[i] : extraOperand(i); }
    // Calls visit on each operand in use whose storage exists, in order, and
    // makes none: an operand without storage reads as the empty one.  For
    // walks over whole code lists, where nearly every instruction has only
    // its inline operands.
    // False when no operand in use can hold a link: at most the inline
    // operands are in use and none of them links.
    bool mayHoldLink() const {
        const uint32_t n = operandCount;
        if (n > kInlineOperands) return true;
        const OperandSlot* first = n > 0 ? inlineOperands[0].link() : nullptr;
        const OperandSlot* second = n > 1 ? inlineOperands[1].link() : nullptr;
        return first || second;
    }
    template <class Visit>
    void forEachStoredOperand(Visit&& visit) {
        const uint32_t n = operandCount;
        const uint32_t inlineCount = n < kInlineOperands ? n : kInlineOperands;
        for (uint32_t j = 0; j < inlineCount; ++j) visit(inlineOperands[j]);
        for (uint32_t j = kInlineOperands; j < n; ++j) {
            OperandSlot* slot = existingOperand(j);
            if (!slot) return;  // the later blocks hang from the missing one
            visit(*slot);
        }
    }
    const OperandSlot& operand(uint64_t i) const { return i < kInlineOperands ? inlineOperands[i] : extraOperand(i); }
    void setOperandCount(uint64_t n);

    // ---- convenience constructors ------------------------------------------
    // op 0: value of kind 17 (relative code distance).
    static qvircode makeOp1(int32_t opcode, int64_t value);
    // setjf with op 0: value of kind 0.
    static qvircode makeOp9(int64_t value);
    // push with op 0: value of kind 20 (type identifier).
    static qvircode makeOp33(int64_t value);
    // push with op 0: a 32-bit integer (kind 0), sign-extended.
    static qvircode makePushInt(int32_t value);
    // jex with op 0: value of kind 0, op 1: a copy of the operand.
    static qvircode makeOp79(int64_t value, const OperandSlot& operand);
    // mov with op 0: register value (kind 19), op 1: a copy of the operand.
    static qvircode makeOp105(int64_t value, const OperandSlot& operand);
    // A jump to the position just after the code list (the next instruction
    // when the list is empty).
    static qvircode makeBranch(int32_t opcode, const CodeVector& code);
    // The same two made with `new`, for a caller that places them as they are.
    static qvircode* newOp105(int64_t value, const OperandSlot& operand);
    static qvircode* newBranch(int32_t opcode, const CodeVector& code);

    // ---- cycle breaking -----------------------------------------------------
    void clearLinks() override;

    // ---- image ---------------------------------------------------------------
    virtual uint64_t imageSize() const;
    virtual uint64_t assignImageOffset(CompileContext* context, uint64_t position);
    virtual bool resolveOperands(CompileContext* context);
    virtual int64_t imageOffset() const;
    virtual uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position);
    // The record of a plain instruction whose record ends at end (its
    // operands settled on the way) into record; answers its byte count.
    static constexpr uint64_t kMaxRecordBytes = kOpcodeWordSize + uint64_t(kMaxOperands) * kOperandRecordSize;
    uint64_t encodeRecord(uint8_t* record, int64_t end);

    // ---- answers of named objects --------------------------------------------
    // Operand resolution and expression results ask these of any target; an
    // instruction answers the neutral value and the named-object classes
    // override them with their own fields.
    virtual bool isFinal() const { return false; }
    virtual bool hasConstant() const { return false; }
    virtual OperandSlot constantValue() const { return OperandSlot(); }
    virtual uint32_t builtinClassId() const { return 0; }
    // The embedded expression result of a named object; null for an instruction.
    virtual IRResult* result() { return nullptr; }

};

namespace CodeList {
// An operand for a jump to the instruction at the position of the list: the
// instruction itself, the end of the list when position == count, an empty
// operand past that.
OperandSlot targetOperand(uint64_t position, const CodeVector& code);
// End of build: clears the links of every instruction, releases the entries
// and empties the list (a borrowed list is only forgotten).
void clearEntries(CodeVector& code);
}  // namespace CodeList

// Empties a code list: the entries are released and the block freed, except
// for a borrowed block (capacity all ones), which is only forgotten.
void resetCodeVector(CodeVector& code);
