// try, catch and finally.  The handler table (one mapseh per catch clause:
// the caught class and the distance to its handler) precedes the protected
// region that inst seh opens.  Every way out of the region passes an uist
// seh with its reason; a return, break or continue leaving the region goes
// through a landing pad, then a stub that records the reason (setjf), then
// the finally code, and only after setef a jex with the same reason goes on
// to the target that was in force outside the try.
//
// With a finally block an exception must pass through it too.  The table
// ends with an entry that takes any exception (mapseh with 0 in place of a
// class, after the clauses, so that it never takes what a clause does); its
// handler records the exception as the reason (setjf 4) and runs the
// finally, after which jex 4 throws it again.  Each catch body then runs in
// a region of its own with the same entry, so that an exception thrown there
// also runs the finally:
//
//     mapseh C1, H1 ... mapseh Cn, Hn; mapseh 0, F
//     inst seh n+1; body; uist seh 0; jmp over the pads; pads; jmp X
//     Hi: mapseh 0, G; inst seh 1; handler i; uist seh 0; setef; jmp over
//         the pads; pads [uist seh k; setef; jmp Rk]; jmp X
//     R1: setjf 1; jmp X ... (stubs)
//     T: throw exception reg
//     G: setef            the handler region's reason comes off first
//     F: setjf 4
//     X: finally; setef; jex 1..3; jex 4, T
#include <utility>
#include <vector>

#include "candidateselect.h"
#include "jumptargets.h"
#include "nodeaccess.h"

namespace {

AstNode part(const AstNode& node, uint64_t i) { return nodeaccess::child(node.node, i); }

ObjectHandle<qvircode> emitPlain(CompileContext* c, int32_t opcode, const AstNode& node) {
    qvircode code;
    code.opcode = opcode;
    return c->newInstruction(std::move(code), node);
}

ObjectHandle<qvircode> emitWithInt(CompileContext* c, int32_t opcode, int64_t value, const AstNode& node) {
    qvircode* code = new qvircode(1);
    code->opcode = opcode;
    code->operand(0).initValue(value, OPK_INT);
    return c->newFilled(code, node);
}

// A jmp whose target is set later.
ObjectHandle<qvircode> emitOpenJump(CompileContext* c, const AstNode& node) {
    qvircode* code = new qvircode(1);
    code->opcode = OP_JMP;
    return c->newFilled(code, node);
}

// A table entry that takes any exception, for the finally; its distance to
// the handler is set once the handler is placed.
struct CatchAll {
    ObjectHandle<qvircode> entry;
    uint64_t after = 0;  // code position just after the entry
};

CatchAll emitCatchAll(CompileContext* c, const AstNode& node) {
    qvircode code(2);
    code.opcode = OP_MAPSEH;
    code.operand(0).initValue(0, OPK_INT);
    code.operand(1).initValue(0, OPK_INT);
    CatchAll made;
    made.entry = c->newInstruction(std::move(code), node);
    made.after = c->codeSize();
    return made;
}

void pointCatchAll(CompileContext* c, const CatchAll& all, uint64_t handler) {
    all.entry->operand(1).initValue(int64_t(codeBytes(*c->currentCodeList(), all.after, handler)), OPK_OFFSET);
}

}  // namespace

void CompileContext::compileProtectedRegion(const AstNode& body, uint64_t catchCount, bool inHandler) {
    OwnTargets pads(this);
    emitWithInt(this, OP_INST_SEH, int64_t(catchCount), body);
    const uint64_t start = codeSize();
    const uint64_t mark = scopeMark();
    compileStatementList(body);
    scopeRelease(mark);
    if (hasError()) return;
    emitWithInt(this, OP_UIST_SEH, REASON_NORMAL, body);
    if (inHandler) emitPlain(this, OP_SETEF, body);
    ObjectHandle<qvircode> overPads = newInstruction(qvircode::makeOp1(OP_JMP, 0), body);
    const uint64_t padStart = codeSize();
    for (int k = 0; k < OwnTargets::kCount; ++k) {
        if (!pads.exists(k)) continue;
        ObjectHandle<qvircode> pad = emitWithInt(this, OP_UIST_SEH, REASON_RETURN + k, body);
        if (inHandler) emitPlain(this, OP_SETEF, body);
        pointAt(emitOpenJump(this, body)->operand(0), pads.outer[k]);
        bindLabel(pads.own[k], pad, 0);
    }
    overPads->operand(0).initValue(int64_t(codeBytes(*currentCode, padStart, codeSize())), OPK_OFFSET);
    pads.restore();
    resolveJumpTargets(start, codeSize());
}

void CompileContext::compileTryCatch(const AstNode& node) {
    const AstNode body = part(node, 0);
    const AstNode catchList = part(node, 1);
    const AstNode finallyBody = part(node, 2);
    if (body.empty()) {
        if (!finallyBody.empty()) {
            const uint64_t mark = scopeMark();
            compileStatementList(finallyBody);
            scopeRelease(mark);
        }
        return;
    }
    // The try's own return-path region (made by the dispatcher); the body,
    // each handler and the finally code are parts of it.
    FlowNode* region = methodFlow ? methodFlow->current : nullptr;
    bool everyPathReturns = true;

    const uint64_t n = nodeaccess::childCount(catchList.node);
    const bool withFinally = !finallyBody.empty();
    OwnTargets stubs(this);
    const uint64_t start = codeSize();

    // Handler table.
    std::vector<ObjectHandle<qvircode>> entries(n);
    std::vector<uint64_t> afterEntry(n, 0);
    for (uint64_t i = 0; i < n; ++i) {
        AstNode clause = part(catchList, i);
        if (clause.empty()) {
            reportError("catch 对象错误", node);
            return;
        }
        AstNode typeNode = part(clause, 0);
        if (typeNode.empty()) {
            reportError("catch 类型不正确", node);
            return;
        }
        IRResult caught;
        if (!resolveCatchType(typeNode, caught)) return;
        qvircode entry(2);
        entry.opcode = OP_MAPSEH;
        entry.operand(0) = caught.operand;
        entry.operand(1).initValue(0, OPK_INT);
        entries[i] = newInstruction(std::move(entry), typeNode);
        afterEntry[i] = codeSize();
    }

    CatchAll bodyCatchAll;
    if (withFinally) bodyCatchAll = emitCatchAll(this, body);

    {
        FlowRegion part(this, FLOW_ONE_WAY);
        compileProtectedRegion(body, n + (withFinally ? 1 : 0));
        part.leave();
        everyPathReturns = part.returns();
    }
    if (hasError()) return;
    std::vector<ObjectHandle<qvircode>> toFinally;
    toFinally.push_back(emitOpenJump(this, node));

    // Handlers.
    std::vector<CatchAll> handlerCatchAlls;
    for (uint64_t i = 0; i < n; ++i) {
        AstNode clause = part(catchList, i);
        AstNode typeNode = part(clause, 0);
        const uint64_t handlerStart = codeSize();
        resolveTypeExpression(typeNode);
        IRResultVector candidates;
        takeResults(candidates);
        IRResult* chosen = nullptr;
        IRResultList::selectForType(candidates, KIND_CLASS, &chosen);
        if (!chosen) {
            reportError("找不到对象", typeNode);
            return;
        }
        IRObject* variable = new (std::nothrow) IRObject(clause->text, KIND_VARIABLE, chosen->object);
        if (!variable) {
            reportError("内存溢出", clause);
            return;
        }
        registerLiveObject(variable);
        setScopeOwner(ObjectHandle<IRObject>(variable));
        AstNode handler = part(clause, 1);
        bool handlerReturns = false;
        if (!handler.empty()) {
            FlowRegion part(this, FLOW_ONE_WAY);
            if (withFinally) {
                handlerCatchAlls.push_back(emitCatchAll(this, handler));
                compileProtectedRegion(handler, 1, true);
            } else {
                const uint64_t mark = scopeMark();
                compileStatementList(handler);
                scopeRelease(mark);
            }
            part.leave();
            handlerReturns = part.returns();
        }
        if (hasError()) {
            clearScopeOwner();
            return;
        }
        everyPathReturns = everyPathReturns && handlerReturns;
        const uint64_t distance = codeBytes(*currentCode, afterEntry[i], handlerStart);
        entries[i]->operand(1).initValue(int64_t(distance), OPK_OFFSET);
        toFinally.push_back(emitOpenJump(this, node));
        clearScopeOwner();
    }
    stubs.restore();

    // Exit stubs: the reason, then the finally code.
    for (int k = 0; k < OwnTargets::kCount; ++k) {
        if (!stubs.exists(k)) continue;
        bindLabel(stubs.own[k], emitWithInt(this, OP_SETJF, REASON_RETURN + k, node), 0);
        toFinally.push_back(emitOpenJump(this, node));
    }

    // The exception path: the rethrow that jex 4 comes back to, then the
    // handlers of the catch-all entries, falling into the finally code.
    ObjectHandle<qvircode> rethrow;
    if (withFinally) {
        qvircode again(1);
        again.opcode = OP_THROW;
        again.operand(0).initValue(0, OPK_EXCEPTION_REG);
        rethrow = newInstruction(again, node);
        if (!handlerCatchAlls.empty()) {
            const uint64_t fromHandler = codeSize();
            emitPlain(this, OP_SETEF, node);
            for (const CatchAll& all : handlerCatchAlls) pointCatchAll(this, all, fromHandler);
        }
        pointCatchAll(this, bodyCatchAll, codeSize());
        emitWithInt(this, OP_SETJF, REASON_EXCEPTION, node);
    }

    const uint64_t finallyStart = codeSize();
    if (withFinally) {
        const uint32_t savedFlags = methodFlow ? methodFlow->flags : 0;
        if (methodFlow) methodFlow->flags |= FLOW_IN_FINALLY;
        FlowRegion part(this, FLOW_ONE_WAY);
        const uint64_t mark = scopeMark();
        compileStatementList(finallyBody);
        scopeRelease(mark);
        part.leave();
        if (part.returns()) everyPathReturns = true;
        if (methodFlow) methodFlow->flags = savedFlags;
        if (hasError()) return;
    }
    emitPlain(this, OP_SETEF, node);
    ObjectHandle<qvircode> finallyFirst = *codeAt(finallyStart);
    for (const ObjectHandle<qvircode>& jump : toFinally) jump->operand(0).initFunctionRef(finallyFirst, 0);

    for (int k = 0; k < OwnTargets::kCount; ++k) {
        if (!stubs.exists(k)) continue;
        qvircode onward = qvircode::makeOp79(REASON_RETURN + k, OperandSlot());
        pointAt(onward.operand(1), stubs.outer[k]);
        newInstruction(onward, node);
    }
    if (withFinally) {
        qvircode onward = qvircode::makeOp79(REASON_EXCEPTION, OperandSlot());
        onward.operand(1).initFunctionRef(rethrow, 0);
        newInstruction(onward, node);
    }
    resolveJumpTargets(start, codeSize());
    if (region && everyPathReturns) region->returnFlag = 1;
}
