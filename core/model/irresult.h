// What the analysis of one expression yields: the object it denotes, where
// its value is (one operand), its syntax node, and the instructions that must
// run first to produce that value.  Code lists hold handles: copying or
// combining results shares instructions, never duplicates them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "astnode.h"
#include "nyvector.h"
#include "qvircode.h"

class IRResult {
public:
    ObjectHandle<IRObject> object;  // the denoted object; empty when none
    AstNode node;                   // may be empty
    OperandSlot operand;            // where the value is
    CodeVector code;                // instructions in execution order, never empty handles

    IRResult() noexcept {}
    explicit IRResult(const ObjectHandle<IRObject>& denoted) : object(denoted) {}
    // Shares the other's object, node, operand target and instructions.
    IRResult(const IRResult& other);
    IRResult& operator=(const IRResult& other);
    // Takes over the other's object, node, operand target and code list
    // without counting; the other is left empty.  Results are built and
    // handed into result lists by the hundred thousand per build.
    IRResult(IRResult&& other) noexcept
        : object(std::move(other.object)), node(std::move(other.node)), code(std::move(other.code)) {
        takeOperand(operand, other.operand);
    }
    IRResult& operator=(IRResult&& other) noexcept;
    // Most results die with no code of their own: no block, nothing to let go.
    ~IRResult() {
        if (code.data) resetCodeVector(code);
    }

    // Drops object, node, operand target and code (the result stays usable).
    void destroy();
    void setOperand(const OperandSlot& newOperand) { operand = newOperand; }
    // The same for an operand made for the call: its target changes hands.
    void setOperand(OperandSlot&& newOperand) { takeOperand(operand, newOperand); }

    // ---- code list ------------------------------------------------------------
    uint64_t codeCount() const { return code.count; }
    bool hasCode() const { return code.count != 0; }
    // A copy of entry index; an empty handle past the end.
    ObjectHandle<qvircode> codeAt(uint64_t index) const;
    void clearCode();
    // Releases entries index .. index + n - 1 and closes the gap.
    void eraseCode(uint64_t index, uint64_t n);
    void insertCode(uint64_t position, const ObjectHandle<qvircode>* handles, uint64_t n);
    void insertCodeList(uint64_t position, const CodeVector& handles);
    void appendCodeList(const CodeVector& handles);
    // Moves the code pending on the denoted object ahead of this result's
    // own code; the object's pending list is emptied, so it is taken once.
    void prepareCode();
    // Prepares the other result, then appends copies of its entries.
    void appendCodeOf(IRResult& other);
    // The same for a result that is dropped next: its entries change hands
    // without counting, and its code list is left empty.  A source without a
    // node takes the node of its first instruction, so that checkUse on it
    // afterwards points where it did before the move.
    void takeCodeOf(IRResult& other);

    // ---- instruction creation --------------------------------------------------
    // A new registered instruction with the template's content, the given
    // node and owner, appended to the code list.
    ObjectHandle<qvircode> emitCopy(const qvircode& templateCode, const ObjectHandle<IRObject>& owner,
                                    const AstNode& useNode);
    // The same, taking over the content of a template that is not used again.
    ObjectHandle<qvircode> emitCopy(qvircode&& templateCode, const ObjectHandle<IRObject>& owner,
                                    const AstNode& useNode);
    // A new registered instruction made in place from the opcode and the
    // operands, with the node and owner, appended to the code list.
    ObjectHandle<qvircode> emit(int32_t opcode, std::initializer_list<OperandSlot> operands,
                                const ObjectHandle<IRObject>& owner, const AstNode& useNode);
    // The same for an instruction the caller has made with `new` and filled
    // (opcode and operands, nothing else): it is registered and appended as
    // emit does, with no template to move from and drop.
    ObjectHandle<qvircode> emitFilled(qvircode* filled, const ObjectHandle<IRObject>& owner, const AstNode& useNode);
    // Registered copies of n templates (nodes kept, no owner) inserted at
    // position, position + 1, ...
    void insertCopies(uint64_t position, const qvircode* templates, uint64_t n);
    // Turns a trailing member or element load into the in-place form of the
    // operation (increment, decrement, assignment, compound assignment).
    // False, with nothing changed, when that is not possible.
    bool fuseIntoAccess(int32_t operation, bool withValue, const qvircode* templateCode, const OperandSlot& value);

    // Gives `to` every field of `from` and takes over its target without
    // counting: `from` keeps its other fields and holds no target.
    static void takeOperand(OperandSlot& to, OperandSlot& from) noexcept { to.takeFrom(from); }

    // ---- tests and use -------------------------------------------------------------
    bool isInRegister0() const { return operand.kind == OPK_REGISTER && operand.value == 0; }
    // Asked of results that denote an object.
    bool isWritable() const;
    bool sameObject(const IRResult& other) const;
    void checkUse(CompileContext* context, const AstNode& useNode) const;

    // End of build: breaks the reference cycles that run through this result.
    void clearLinks();
};

// A result is handles, a node, an operand and a code list, none pointing
// into the result itself: a vector of results moves them as bytes when it
// grows (nothing is borrowed from a result's code list).
namespace nystl {
template <>
inline constexpr bool relocatable<IRResult> = true;
}  // namespace nystl

using IRResultVector = nystl::nyvector<IRResult, uint64_t, ModelBlocks>;

// Removes every result that denotes the same object as an earlier one; the
// first of each stays, order kept.
void uniqueResults(IRResultVector& results);

// A node held together with a list of handles by the analysers of calls,
// constructions and method bodies.
struct ObjectHandleList {
    AstNode node;
    CodeVector handles;

    explicit ObjectHandleList(const AstNode& n) : node(n) {}
    ObjectHandleList(const ObjectHandleList&) = delete;
    ObjectHandleList& operator=(const ObjectHandleList&) = delete;
    ~ObjectHandleList();
};
