// The code lists instructions are emitted into, switching between them, and
// binding jumps to their labels.
#include "compilecontext.h"

void CodeListGuard::restore() {
    if (!context) return;
    CompileContext* c = context;
    context = nullptr;
    if (!list) {
        c->currentCode = c->codeListStack.back();
        c->codeListStack.pop_back();
        return;
    }
    if (kind == 0) {
        if (c->currentCode == c->mainCode) c->currentCode = list;
        c->mainCode = list;
    } else if (kind == 1) {
        if (c->currentCode == c->classCode) c->currentCode = list;
        c->classCode = list;
    } else {
        c->currentCode = list;
    }
}

void CompileContext::enterCodeList(int32_t which, CodeListGuard* guard) {
    codeListStack.push_back(currentCode);
    currentCode = which ? classCode : mainCode;
    if (guard) *guard = CodeListGuard{nullptr, this, -1};
}

void CompileContext::switchCodeList(CodeVector* list, CodeListGuard* guard) {
    if (guard) *guard = CodeListGuard{currentCode, this, -1};
    currentCode = list;
}

void CompileContext::replaceInitList(CodeVector* list, CodeListGuard* guard) {
    if (guard) *guard = CodeListGuard{classCode, this, 1};
    if (currentCode == classCode) currentCode = list;
    classCode = list;
}

ObjectHandle<qvircode> CompileContext::lastInstruction() const {
    if (currentCode->count == 0) return ObjectHandle<qvircode>();
    return currentCode->data[currentCode->count - 1];
}

namespace {

// The new instruction registered and placed at the end of the current code,
// owned by the current scope.
ObjectHandle<qvircode> placeInstruction(CompileContext* context, qvircode* code, const AstNode& node) {
    registerLiveObject(code);
    ObjectHandle<qvircode> handle(code);
    code->node = node;
    code->setCodeOwner(currentScopeOwner(context));
    context->currentCode->push_back(handle);
    return handle;
}

}  // namespace

ObjectHandle<qvircode> CompileContext::newInstruction(const qvircode& templateCode, const AstNode& node) {
    // The copy constructor takes opcode, operands, count, node and image
    // position, and starts with a fresh generation and no owner.
    return placeInstruction(this, new qvircode(templateCode), node);
}

ObjectHandle<qvircode> CompileContext::newInstruction(qvircode&& templateCode, const AstNode& node) {
    return placeInstruction(this, new qvircode(std::move(templateCode)), node);
}

ObjectHandle<qvircode> CompileContext::newFilled(qvircode* filled, const AstNode& node) {
    return placeInstruction(this, filled, node);
}

void CompileContext::appendCode(CodeVector& handles) {
    if (&handles == currentCode) {
        handles.clear();
        return;
    }
    currentCode->append_moved(handles);
}

uint64_t CompileContext::appendInitCode(CodeVector& handles) {
    uint64_t before = classCode->count;
    if (&handles == classCode) handles.clear();
    else classCode->append_moved(handles);
    return before;
}

void CompileContext::emitResultCode(IRResult& result) {
    result.prepareCode();
    for (uint64_t i = 0; i < result.code.count; ++i) currentCode->push_back(result.code.data[i]);
    result.clearCode();
}

void CompileContext::emitAndTakeValue(IRResult* result, OperandSlot& out) {
    if (!result) return;
    if (result->hasCode()) emitResultCode(*result);
    out = result->operand;
}

void CompileContext::flushSingleResult() {
    if (results.count != 1) return;
    emitResultCode(results.data[0]);
    clearResults();
}

void CompileContext::eraseCode(uint64_t index, uint64_t count) {
    CodeVector& list = *currentCode;
    for (uint64_t i = index; i + count < list.count; ++i) list.data[i] = std::move(list.data[i + count]);
    for (uint64_t i = 0; i < count; ++i) list.pop_back();
}

void CompileContext::resolveJumpTargets(uint64_t from, uint64_t to) {
    // Every enclosing construct walks its code again: the bounds are read
    // once (binding a jump changes neither the list nor an operand count),
    // instructions whose inline operands are all they have and link nowhere
    // are passed over at once, and operands without storage are not made.
    const CodeVector& list = *currentCode;
    const uint64_t end = to < list.count ? to : list.count;
    for (uint64_t i = from; i < end; ++i) {
        qvircode* code = list.data[i].get();
        if (!code || !code->mayHoldLink()) continue;
        code->forEachStoredOperand([](OperandSlot& slot) {
            OperandSlot* label = slot.link();
            if (!label || label->kind != OPK_LABEL || label->target.empty()) return;
            // Bound: the jump refers to the label's instruction directly.
            slot.setLink(nullptr);
            slot.target = label->target;
            slot.displacement = label->displacement;
            slot.kind = OPK_CODE_REF;
        });
    }
}
