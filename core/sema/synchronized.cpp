// synchronized, synchronized_read and synchronized_write: the lock of one
// object around the body, the matching unlock after it, and a landing pad
// that unlocks first for every return, break or continue leaving the body.
// Each object used as a lock gets one lock record in the image; one object
// cannot serve the plain form and the read or write forms both.
#include "builtinhandles.h"
#include "jumptargets.h"
#include "nodeaccess.h"
#include "variant.h"

namespace {

struct LockForm {
    int32_t lock;
    int32_t unlock;
};

LockForm lockForm(uint32_t nodeType) {
    switch (nodeType) {
    case NODE_SYNCHRONIZED_READ:
        return {OP_LOCKREAD, OP_UNLOCKREAD};
    case NODE_SYNCHRONIZED_WRITE:
        return {OP_LOCKWRITE, OP_UNLOCKWRITE};
    default:
        return {OP_LOCK, OP_UNLOCK};
    }
}

// Values without an object of their own to lock.
bool cannotBeLocked(const ObjectHandle<IRObject>& type) {
    for (const ObjectHandle<ClassObject>* h : {&builtinByteClass, &builtinCharClass, &builtinShortClass,
                                               &builtinIntClass, &builtinLongClass, &builtinDoubleClass,
                                               &builtinStringClass})
        if (!h->empty() && isSameType(type, ObjectHandle<IRObject>(*h))) return true;
    return false;
}

}  // namespace

void CompileContext::compileSynchronized(const AstNode& node) {
    const AstNode target = nodeaccess::child(node.node, 0);
    const AstNode body = nodeaccess::child(node.node, 1);
    compileNested(target);
    if (hasError()) return;
    IRResultVector candidates;
    takeResults(candidates);
    IRResult* chosen = nullptr;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult& c = candidates.data[i];
        if (c.object.empty() || !c.object->isKind(KIND_VARIABLE)) continue;
        if (chosen) {
            nystl::nystring message("目标对象不明确, 有多个对象可选");
            diagPrintObject(this, candidates, message);
            reportError(message.c_str(), target);
            return;
        }
        chosen = &c;
    }
    if (!chosen) {
        reportError("找不到对象", target);
        return;
    }
    if (cannotBeLocked(chosen->object->typeOf())) {
        reportError("此类型无法用于同步语法", node);
        return;
    }
    chosen->checkUse(this, target);
    if (isRefusal(chosen->object->syncLockOperand(this, node->type, node))) {
        reportError("同步的类型不一致,已经对该对象使用过和当前操作不兼容的同步方法", target);
        return;
    }

    const LockForm form = lockForm(node->type);
    OwnTargets pads(this);
    const uint64_t start = codeSize();
    emitResultCode(*chosen);
    qvircode lock(1);
    lock.opcode = form.lock;
    lock.operand(0) = chosen->operand;
    newInstruction(lock, node);
    if (!body.empty()) {
        const uint64_t mark = scopeMark();
        compileStatementList(body);
        scopeRelease(mark);
        if (hasError()) return;
    }
    qvircode unlock;
    unlock.opcode = form.unlock;
    newInstruction(unlock, node);
    qvircode jump(1);
    jump.opcode = OP_JMP;
    ObjectHandle<qvircode> overPads = newInstruction(jump, AstNode());

    // Outside a method there is no unwind target, and no pad leads to one.
    for (int k = 0; k < OwnTargets::kCount; ++k) {
        if (!pads.exists(k)) continue;
        bindLabel(pads.own[k], newInstruction(unlock, node), 0);
        pointAt(newInstruction(jump, AstNode())->operand(0), pads.outer[k]);
    }
    ObjectHandle<qvircode> last = lastInstruction();
    overPads->operand(0).initFunctionRef(last, int64_t(last->imageSize()));
    pads.restore();
    resolveJumpTargets(start, codeSize());
}
