#include "qvircode.h"
#include "irresult.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

namespace {

// A reference to a final constant is replaced by the constant, and a
// constant defined by another constant is followed; the bound stops a chain
// of constants that leads back to itself.
constexpr int kMaxConstantHops = 64;

// One store of the whole word on a little-endian host; byte by byte
// elsewhere (an image writes several such words per instruction).
template <uint32_t Bytes>
inline void putLittleEndian(uint8_t* to, uint64_t v) {
    static_assert(Bytes == 4 || Bytes == 8);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (Bytes == 8) {
            std::memcpy(to, &v, 8);
        } else {
            const uint32_t w = uint32_t(v);
            std::memcpy(to, &w, 4);
        }
    } else {
        for (uint32_t i = 0; i < Bytes; ++i) to[i] = uint8_t(v >> (8 * i));
    }
}

template <uint32_t Bytes>
uint64_t writeLittleEndian(nystl::nyistream& stream, uint64_t v) {
    uint8_t b[Bytes];
    putLittleEndian<Bytes>(b, v);
    return stream.write(b, Bytes);
}

const OperandSlot& emptyOperand() {
    static const OperandSlot empty;
    return empty;
}

}  // namespace

uint64_t writeU32(nystl::nyistream& stream, uint32_t v) { return writeLittleEndian<4>(stream, v); }

uint64_t writeU64(nystl::nyistream& stream, uint64_t v) { return writeLittleEndian<8>(stream, v); }

uint64_t writeZeros(nystl::nyistream& stream, uint64_t n) {
    static const uint8_t zeros[64] = {};
    uint64_t written = 0;
    while (n) {
        uint32_t chunk = n > sizeof zeros ? uint32_t(sizeof zeros) : uint32_t(n);
        written += stream.write(zeros, chunk);
        n -= chunk;
    }
    return written;
}

// ---- OperandSlot ---------------------------------------------------------------


void OperandSlot::clearLinks() {
    if (target.empty()) return;
    // The handle is emptied before the target is cleared, so a cycle that
    // leads back to this operand ends here.
    ObjectHandle<qvircode> held = target.take();
    clearLinksOf(held);
}

bool OperandSlot::checkResolved() {
    for (int hops = 0; hops < kMaxConstantHops; ++hops) {
        qvircode* t = target.get();
        if (!t || t->opcode != OP_VARIABLE || !t->isFinal() || !t->hasConstant()) break;
        OperandSlot constant = t->constantValue();
        copyFrom(constant);
    }
    // An immediate is written as its value, which stays where it is.
    writtenKind = kind;
    return true;
}

void OperandSlot::resolve(int64_t base) {
    if (const OperandSlot* to = link()) {
        // One level only: the linked operand's own link is not followed.
        OperandSlot linked(*to);
        copyFrom(linked);
        setLink(nullptr);
    }
    if (target.empty()) return;
    qvircode* t = target.get();
    if (t->opcode == OP_CLASS) {
        ObjectHandle<IRObject> cls(target);
        markObjectUsed(cls.get(), nullptr, AstNode());
        // Built-in classes are named by identifier, not by position.
        if (uint32_t id = t->builtinClassId()) {
            kind = writtenKind = OPK_SYSCLASS;
            value = int64_t(int32_t(id));
            target.release();
            return;
        }
    }
    writtenKind = t->opcode == OP_RESOURCE ? OPK_RESOURCE : OPK_OFFSET;
    value = t->imageOffset() + displacement - base;
}

uint64_t OperandSlot::write(nystl::nyistream& stream) const {
    return writeU32(stream, uint32_t(writtenKind)) + writeU64(stream, uint64_t(value));
}

// ---- qvircode ------------------------------------------------------------------

// Operand 2, and behind it the block of 3-8 and the block of 9-31 behind
// that.  Operand 2 has a block of its own: about one instruction in fifty
// has exactly three operands, and every slot costs 32 bytes.  The later
// blocks go first when the instruction is destroyed, so that operands are
// released from the last one down, as one block of them would be.
struct qvircode::ExtraOperands {
    static constexpr uint64_t kFirst = kInlineOperands + 1;  // first operand of the near block
    static constexpr uint64_t kNear = 6;
    static constexpr uint64_t kFar = kMaxOperands - kFirst - kNear;
    struct NearOperands {
        OperandSlot slots[kNear];
        OperandSlot* far = nullptr;
        ~NearOperands() { delete[] far; }
    };
    OperandSlot third;
    NearOperands* near = nullptr;
    bool nearInside = false;  // near is the block of a WithNear, made with this one
    // The instruction's code owner while the block exists (counted; the
    // instruction lets go of it before the block goes).
    IRObject* owner = nullptr;
    struct WithNear;
    ~ExtraOperands() {
        if (!nearInside) delete near;
    }
};

// Operand 2 and the block of 3-8 in one allocation, for an object whose
// first operand past the inline ones is 3 or later: a class record, which
// fills its nine at once.
struct qvircode::ExtraOperands::WithNear : qvircode::ExtraOperands {
    NearOperands nearSlots;
    WithNear() {
        near = &nearSlots;
        nearInside = true;
    }
};

qvircode::qvircode(const qvircode& other) : qvircode() { copyFrom(other); }

qvircode::qvircode(qvircode&& other) : qvircode() {
    opcode = other.opcode;
    for (uint64_t i = 0; i < other.operandCount; ++i) {
        IRResult::takeOperand(operand(i), other.operand(i));
    }
    node = std::move(other.node);
    operandCount = other.operandCount;
    imagePosition = other.imagePosition;
}

qvircode::~qvircode() {
    releaseCodeOwner();
    node.release();
    // Later operands first; the inline ones follow.
    ExtraOperands* extra = extraOperands();
    if (extra && extra->nearInside) delete static_cast<ExtraOperands::WithNear*>(extra);
    else delete extra;
}

IRObject* qvircode::extraOwner() const noexcept { return extraOperands()->owner; }

void qvircode::adoptExtraOwner(IRObject* owner) noexcept {
    ExtraOperands* extra = extraOperands();
    IRObject* old = extra->owner;
    extra->owner = owner;
    if (old && smartCoreOf(old)->unref(0)) deleteProgramObject(smartCoreOf(old));
}

qvircode& qvircode::copyFrom(const qvircode& other) {
    if (this == &other) return *this;
    opcode = other.opcode;
    for (uint64_t i = 0; i < other.operandCount; ++i) operand(i) = other.operand(i);
    node = other.node;
    operandCount = other.operandCount;
    imagePosition = other.imagePosition;
    return *this;
}

OperandSlot& qvircode::extraOperand(uint64_t i) {
    assert(i >= kInlineOperands && i < kMaxOperands);
    ExtraOperands* extra = extraOperands();
    if (!extra) {
        extra = i < ExtraOperands::kFirst ? new ExtraOperands() : new ExtraOperands::WithNear();
        // The block takes over the owner's reference.
        extra->owner = reinterpret_cast<IRObject*>(ownerWord);
        ownerWord = reinterpret_cast<uintptr_t>(extra) | kExtraTag;
    }
    if (i < ExtraOperands::kFirst) return extra->third;
    if (!extra->near) extra->near = new ExtraOperands::NearOperands();
    ExtraOperands::NearOperands& near = *extra->near;
    const uint64_t k = i - ExtraOperands::kFirst;
    if (k < ExtraOperands::kNear) return near.slots[k];
    if (!near.far) near.far = new OperandSlot[ExtraOperands::kFar];
    return near.far[k - ExtraOperands::kNear];
}

const OperandSlot& qvircode::extraOperand(uint64_t i) const {
    assert(i >= kInlineOperands && i < kMaxOperands);
    if (!(ownerWord & kExtraTag)) return emptyOperand();
    const ExtraOperands* extra = reinterpret_cast<const ExtraOperands*>(ownerWord - kExtraTag);
    if (i < ExtraOperands::kFirst) return extra->third;
    if (!extra->near) return emptyOperand();
    const ExtraOperands::NearOperands& near = *extra->near;
    const uint64_t k = i - ExtraOperands::kFirst;
    if (k < ExtraOperands::kNear) return near.slots[k];
    if (!near.far) return emptyOperand();
    return near.far[k - ExtraOperands::kNear];
}

OperandSlot* qvircode::existingOperand(uint64_t i) {
    if (i < kInlineOperands) return &inlineOperands[i];
    if (!(ownerWord & kExtraTag)) return nullptr;
    ExtraOperands* extra = reinterpret_cast<ExtraOperands*>(ownerWord - kExtraTag);
    if (i < ExtraOperands::kFirst) return &extra->third;
    if (!extra->near) return nullptr;
    ExtraOperands::NearOperands& near = *extra->near;
    const uint64_t k = i - ExtraOperands::kFirst;
    if (k < ExtraOperands::kNear) return &near.slots[k];
    return near.far ? &near.far[k - ExtraOperands::kNear] : nullptr;
}

void qvircode::setOperandCount(uint64_t n) {
    assert(n <= kMaxOperands);
    operandCount = uint8_t(n);
}

qvircode qvircode::makeOp1(int32_t op, int64_t value) {
    qvircode c(1);
    c.opcode = op;
    c.operand(0).initValue(value, OPK_OFFSET);
    return c;
}

qvircode qvircode::makeOp9(int64_t value) {
    qvircode c(1);
    c.opcode = OP_SETJF;
    c.operand(0).initValue(value, OPK_INT);
    return c;
}

qvircode qvircode::makeOp33(int64_t value) {
    qvircode c(1);
    c.opcode = OP_PUSH;
    c.operand(0).initValue(value, OPK_TYPEID);
    return c;
}

qvircode qvircode::makePushInt(int32_t value) {
    qvircode c(1);
    c.opcode = OP_PUSH;
    c.operand(0).initValue(int64_t(value), OPK_INT);
    return c;
}

qvircode qvircode::makeOp79(int64_t value, const OperandSlot& slot) {
    qvircode c(2);
    c.opcode = OP_JEX;
    c.operand(0).initValue(value, OPK_INT);
    c.operand(1) = slot;
    return c;
}

namespace {

void fillOp105(qvircode& c, int64_t value, const OperandSlot& slot) {
    c.opcode = OP_MOV;
    c.operand(0).initValue(value, OPK_REGISTER);
    c.operand(1) = slot;
}

void fillBranch(qvircode& c, int32_t op, const CodeVector& code) {
    c.opcode = op;
    OperandSlot& to = c.operand(0);
    if (code.count > 0) {
        const ObjectHandle<qvircode>& last = code.data[code.count - 1];
        to.target = last;
        to.displacement = int32_t(last->imageSize());
        to.kind = OPK_CODE_REF;
        to.value = 0;
    } else {
        to.kind = OPK_OFFSET;
        to.value = 0;
    }
}

}  // namespace

qvircode qvircode::makeOp105(int64_t value, const OperandSlot& slot) {
    qvircode c(2);
    fillOp105(c, value, slot);
    return c;
}

qvircode qvircode::makeBranch(int32_t op, const CodeVector& code) {
    qvircode c(1);
    fillBranch(c, op, code);
    return c;
}

qvircode* qvircode::newOp105(int64_t value, const OperandSlot& slot) {
    qvircode* c = new qvircode(2);
    fillOp105(*c, value, slot);
    return c;
}

qvircode* qvircode::newBranch(int32_t op, const CodeVector& code) {
    qvircode* c = new qvircode(1);
    fillBranch(*c, op, code);
    return c;
}

void qvircode::clearLinks() {
    for (uint64_t i = 0; i < operandCount && i < kMaxOperands; ++i) {
        OperandSlot* existing = existingOperand(i);
        if (!existing) break;
        OperandSlot& slot = *existing;
        if (slot.target.empty()) continue;
        ObjectHandle<qvircode> held = slot.target.take();
        clearLinksOf(held);
    }
    if (!node.empty()) {
        if (node.node) node.node->dropChildLists();
        node.release();
    }
    if (IRObject* owner = codeOwner()) {
        clearLinksOf(smartCoreOf(owner));
        releaseCodeOwner();
    }
}

uint64_t qvircode::imageSize() const { return kOpcodeWordSize + kOperandRecordSize * operandCount; }

uint64_t qvircode::assignImageOffset(CompileContext*, uint64_t position) {
    imagePosition = int64_t(position);
    return position + imageSize();
}

bool qvircode::resolveOperands(CompileContext*) {
    bool settled = true;
    for (uint64_t i = 0; i < operandCount; ++i) {
        OperandSlot& o = operand(i);
        // An immediate is settled as declared (its value is the one
        // written), without the call.
        if (o.target.empty()) {
            o.writtenKind = o.kind;
        } else if (!o.checkResolved()) {
            settled = false;
        }
    }
    return settled;
}

int64_t qvircode::imageOffset() const { return imagePosition; }

uint64_t qvircode::encodeRecord(uint8_t* record, int64_t end) {
    // Each operand is settled against the end of the record and written
    // next to the others: resolving one reads at most the operand it links
    // to, never changes another.
    putLittleEndian<4>(record, uint32_t(opcode) & kOpcodeMask);
    uint8_t* at = record + kOpcodeWordSize;
    for (uint64_t i = 0; i < operandCount; ++i) {
        OperandSlot& o = operand(i);
        if (o.link() || !o.target.empty()) o.resolve(end);
        putLittleEndian<4>(at, uint32_t(o.writtenKind));
        putLittleEndian<8>(at + 4, uint64_t(o.value));
        at += kOperandRecordSize;
    }
    return uint64_t(at - record);
}

uint64_t qvircode::writeImage(CompileContext*, nystl::nyistream& stream, uint64_t position) {
    // The record is put together here and handed to the stream in one
    // write: an image holds one record per instruction and object.
    uint8_t record[kMaxRecordBytes];
    const uint64_t n = encodeRecord(record, int64_t(position + imageSize()));
    return stream.write(record, uint32_t(n));
}

// ---- code lists ------------------------------------------------------------------

OperandSlot CodeList::targetOperand(uint64_t position, const CodeVector& code) {
    OperandSlot to;
    if (position < code.count) {
        to.target = code.data[position];
    } else if (position == code.count && code.count > 0) {
        const ObjectHandle<qvircode>& last = code.data[code.count - 1];
        to.target = last;
        to.displacement = int32_t(last->imageSize());
    }
    return to;
}

void CodeList::clearEntries(CodeVector& code) {
    for (uint64_t i = 0; i < code.count; ++i) {
        ObjectHandle<qvircode> held(std::move(code.data[i]));
        clearLinksOf(held);
    }
    resetCodeVector(code);
}

void resetCodeVector(CodeVector& code) { code.forget_or_clear(); }
