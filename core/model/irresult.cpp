/*
 * Builds, joins and takes apart the ordered instruction lists that travel with expression results.
 * New instructions are registered as live objects and enter a list through a handle, so joining
 * two results passes handles on. A denoted object can have a result of its own with pending
 * instructions; prepareCode pulls those to the front, and appendCodeOf and takeCodeOf run it on
 * their source before reading its list. Because instructions are shared, a rewrite in place, as
 * fuseIntoAccess does, shows in other lists that hold the same one.
 */
#include "irresult.h"

#include <cassert>
#include <utility>

namespace {

// Named objects derive from qvircode, whose virtual answers (final flag,
// embedded result) the expression results ask for.
qvircode* codeOf(IRObject* object) { return static_cast<qvircode*>(smartCoreOf(object)); }

// Registers the copy only once its content is complete. The raw pointer returned has no handle
// yet, so the callers wrap it before it goes into a list.
qvircode* newRegisteredCopy(const qvircode& templateCode) {
    qvircode* c = new qvircode(templateCode);
    registerLiveObject(c);
    return c;
}

}  // namespace

IRResult::IRResult(const IRResult& other) : object(other.object), node(other.node), operand(other.operand), code(other.code) {}

IRResult& IRResult::operator=(const IRResult& other) {
    if (this != &other) {
        // Takes its share of other's content before anything here is let go, so other may even be
        // kept alive only by what this assignment replaces. The own list is reset before the swap,
        // which leaves the temporary with an empty one.
        IRResult copy(other);
        object = std::move(copy.object);
        node = std::move(copy.node);
        operand = copy.operand;
        resetCodeVector(code);
        code.swap(copy.code);
    }
    return *this;
}

IRResult& IRResult::operator=(IRResult&& other) noexcept {
    if (this != &other) {
        object = std::move(other.object);
        node = std::move(other.node);
        takeOperand(operand, other.operand);
        // Reset before the swap, so that other receives an empty list and not this result's old
        // instructions.
        resetCodeVector(code);
        code.swap(other.code);
    }
    return *this;
}

void IRResult::destroy() {
    object.release();
    node.release();
    operand.target.release();
    resetCodeVector(code);
}

ObjectHandle<qvircode> IRResult::codeAt(uint64_t index) const {
    if (index >= code.count) return ObjectHandle<qvircode>();
    return code.data[index];
}

void IRResult::clearCode() { resetCodeVector(code); }

void IRResult::eraseCode(uint64_t index, uint64_t n) {
    if (n == 0) return;
    assert(index + n <= code.count);
    // Shifts the tail down by n, then drops the n leftover places at the end. With 5 entries,
    // index 1 and n 2, entries 3 and 4 move to 1 and 2, and two pops leave 3. The range must lie
    // inside the list; the assert checks this only in builds that keep asserts.
    for (uint64_t j = index; j + n < code.count; ++j) code.data[j] = std::move(code.data[j + n]);
    for (uint64_t i = 0; i < n; ++i) code.pop_back();
}

void IRResult::insertCode(uint64_t position, const ObjectHandle<qvircode>* handles, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        ObjectRef<qvircode> entry(handles[i]);
        // Advancing the position with i keeps the given order: two handles inserted at 2 land at 2
        // and 3, and the former entry 2 moves to 4.
        code.insert(position + i, &entry, 1);
    }
}

void IRResult::insertCodeList(uint64_t position, const CodeVector& handles) {
    code.insert(position, handles.data, handles.count);
}

void IRResult::appendCodeList(const CodeVector& handles) { code.insert(code.count, handles.data, handles.count); }

void IRResult::prepareCode() {
    if (object.empty()) return;
    IRResult* pending = codeOf(object.get())->result();
    // A result cannot take over its own code: that would only empty it.
    if (!pending || pending == this) return;
    if (pending->code.count == 0) return;
    // Pending instructions go to index 0 because the own code may depend on what they produce.
    // They are cleared afterwards, so a second result that denotes the same object does not insert
    // them again.
    code.insert(0, pending->code.data, pending->code.count);
    pending->clearCode();
}

void IRResult::appendCodeOf(IRResult& other) {
    other.prepareCode();
    code.insert(code.count, other.code.data, other.code.count);
}

void IRResult::takeCodeOf(IRResult& other) {
    other.prepareCode();
    if (other.code.count == 0 || &other == this) return;
    // Has to happen before the transfer below, while entry 0 can still be reached through other.
    if (other.node.empty()) other.node = other.code.data[0]->node;
    // A borrowed list's entries stay with their lender: those are copied.
    if (other.code.is_borrowed()) {
        code.insert(code.count, other.code.data, other.code.count);
        return;
    }
    // With no entries here, the whole list changes hands in one swap; otherwise the entries are
    // moved behind the existing ones, so this result's code still runs first.
    if (code.count == 0) {
        resetCodeVector(code);
        code.swap(other.code);
        return;
    }
    code.append_moved(other.code);
}

namespace {

// A registered instruction placed at the end of the code, with its owner
// and the node it was made for.
ObjectHandle<qvircode> append(CodeVector& code, qvircode* registered, const ObjectHandle<IRObject>& owner,
                              const AstNode& useNode) {
    ObjectHandle<qvircode> made(registered);
    made->node = useNode;
    made->setCodeOwner(owner.get());
    code.push_back(made);
    return made;
}

}  // namespace

ObjectHandle<qvircode> IRResult::emitCopy(const qvircode& templateCode, const ObjectHandle<IRObject>& owner,
                                          const AstNode& useNode) {
    return append(code, newRegisteredCopy(templateCode), owner, useNode);
}

ObjectHandle<qvircode> IRResult::emitCopy(qvircode&& templateCode, const ObjectHandle<IRObject>& owner,
                                          const AstNode& useNode) {
    qvircode* c = new qvircode(std::move(templateCode));
    registerLiveObject(c);
    return append(code, c, owner, useNode);
}

ObjectHandle<qvircode> IRResult::emit(int32_t opcode, std::initializer_list<OperandSlot> operands,
                                      const ObjectHandle<IRObject>& owner, const AstNode& useNode) {
    // Filled before it is registered, as a copy of a template would be.
    qvircode* c = new qvircode(operands.size());
    c->opcode = opcode;
    uint64_t i = 0;
    for (const OperandSlot& o : operands) c->operand(i++) = o;
    registerLiveObject(c);
    return append(code, c, owner, useNode);
}

ObjectHandle<qvircode> IRResult::emitFilled(qvircode* filled, const ObjectHandle<IRObject>& owner,
                                            const AstNode& useNode) {
    registerLiveObject(filled);
    return append(code, filled, owner, useNode);
}

void IRResult::insertCopies(uint64_t position, const qvircode* templates, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        ObjectRef<qvircode> made{ObjectHandle<qvircode>(newRegisteredCopy(templates[i]))};
        code.insert(position + i, &made, 1);
    }
}

bool IRResult::fuseIntoAccess(int32_t operation, bool withValue, const qvircode* templateCode,
                              const OperandSlot& value) {
    // Every test that can fail comes before the first write, so a false answer leaves the
    // instruction as it was. The trailing load can only be replaced when the operand says the
    // value is in register 0.
    if (code.count == 0 || !isInRegister0()) return false;
    qvircode* last = code.data[code.count - 1].get();
    int32_t first;
    if (last->opcode == OP_LOAD_ELEMENT) first = OP_FINC_ELEM;
    else if (last->opcode == OP_MEMBER) first = OP_FINC_PROP;
    else return false;
    // Position of the operation in the run finc, fdec, binc, bdec, mov,
    // shlm .. xor that the element and member forms share.
    int32_t k;
    // The offset k is the same for both forms: OP_MOV after an OP_MEMBER load becomes OP_FINC_PROP
    // + 4, and OP_SHLM becomes OP_FINC_PROP + 5. This relies on both opcode runs keeping the same
    // order without gaps.
    if (operation >= OP_FINC && operation <= OP_BDEC) k = operation - OP_FINC;
    else if (operation == OP_MOV) k = 4;
    else if (operation >= OP_SHLM && operation <= OP_XORM) k = operation - OP_SHLM + 5;
    else return false;
    if (withValue && last->operandCount >= qvircode::kMaxOperands) return false;

    last->opcode = first + k;
    if (withValue) {
        // The value becomes one more operand behind those of the load: with 2 operands it goes to
        // slot 2 and the count becomes 3. The limit test above keeps that slot in range.
        uint64_t at = last->operandCount;
        last->operand(at) = value;
        last->setOperandCount(at + 1);
    }
    // Inserted in front of the rewritten access, which stays last: in a list of 3 the copy takes
    // index 2 and the access moves to 3.
    if (templateCode) insertCopies(code.count - 1, templateCode, 1);
    return true;
}

bool IRResult::isWritable() const {
    if (!object.empty() && codeOf(object.get())->isFinal()) return false;
    // Literal kinds and the exception register cannot be assigned to; an operand kind not listed
    // here counts as writable.
    switch (operand.kind) {
        case OPK_INT:
        case OPK_LONG:
        case OPK_DOUBLE:
        case OPK_BOOL:
        case OPK_BYTE:
        case OPK_CHAR:
        case OPK_SHORT:
        case OPK_EXCEPTION_REG:
        case OPK_STRING:
            return false;
        default:
            return true;
    }
}

bool IRResult::sameObject(const IRResult& other) const {
    // Two results without an object are not the same, so uniqueResults keeps them all.
    if (object.empty()) return false;
    return object == other.object;
}

void IRResult::checkUse(CompileContext* context, const AstNode& useNode) const {
    if (object.empty()) return;
    const AstNode* at = &node;
    if (at->empty() && code.count != 0) at = &code.data[0]->node;
    if (at->empty()) at = &useNode;
    markObjectUsed(object.get(), context, *at);
}

void IRResult::clearLinks() {
    // Emptied first, so a path that leads back to this result through the
    // object ends here.
    ObjectHandle<IRObject> held(std::move(object));
    if (!held.empty()) clearLinksOf(held);
    // The list is detached before its entries are visited, so a path back into this result finds
    // no code to walk again, while the local list keeps the instructions alive during the loop.
    CodeVector detached;
    detached.swap(code);
    for (uint64_t i = 0; i < detached.count; ++i) clearLinksOf(detached.data[i]);
    node.release();
    operand.clearLinks();
    resetCodeVector(detached);
}

void uniqueResults(IRResultVector& results) {
    // Written as i + 1 < count because count - 1 would wrap around for an empty unsigned count.
    for (uint64_t i = 0; i + 1 < results.count; ++i) {
        uint64_t j = i + 1;
        while (j < results.count) {
            if (!results.data[i].sameObject(results.data[j])) {
                ++j;
                continue;
            }
            // Closes the gap and leaves j in place, since the next candidate has just moved there.
            // For objects A B A A, the match at 2 gives A B A, index 2 is tested again, and A B
            // remains.
            for (uint64_t k = j; k + 1 < results.count; ++k) results.data[k] = results.data[k + 1];
            results.pop_back();
        }
    }
}

ObjectHandleList::~ObjectHandleList() {
    resetCodeVector(handles);
    node.release();
}
