// Helpers of the jump-target protocol shared by the control-flow analysers:
// label slots that a construct installs in place of the context's targets,
// binding them to an instruction, and operands that jump to a target.
#pragma once

#include <cstdint>

#include "compilecontext.h"
#include "opcodes.h"

// An unbound label slot.
inline OperandSlot unboundLabel() { return OperandSlot::immediate(0, OPK_LABEL); }

// Binds a label to the instruction plus a displacement (0: the instruction
// itself; its size: the position just after it).
inline void bindLabel(OperandSlot& label, const ObjectHandle<qvircode>& at, int64_t displacement) {
    label.kind = OPK_LABEL;
    label.target = at;
    label.displacement = int32_t(displacement);
}
inline void bindAfter(OperandSlot& label, const ObjectHandle<qvircode>& at) {
    bindLabel(label, at, int64_t(at->imageSize()));
}

// An operand that reaches the target: a copy of a code reference, otherwise
// a link that resolution replaces once the target is bound.
inline void pointAt(OperandSlot& operand, OperandSlot* target) {
    if (target->kind == OPK_CODE_REF) operand.copyFrom(*target);
    else operand.setLink(target);
}

// The three targets a construct leads through code of its own (unlock,
// uist seh): for each target that exists outside, a slot of the construct
// replaces it until restore.  Index 0 unwind, 1 break, 2 continue, which are
// also the reasons 1, 2 and 3 of the exception-handling instructions.
class OwnTargets {
public:
    static constexpr int kCount = 3;
    OperandSlot own[kCount];
    OperandSlot* outer[kCount] = {nullptr, nullptr, nullptr};

    explicit OwnTargets(CompileContext* c) : context(c) {
        outer[0] = c->unwindTarget();
        outer[1] = c->breakTarget();
        outer[2] = c->continueTarget();
        for (int i = 0; i < kCount; ++i) {
            own[i] = unboundLabel();
            if (outer[i]) install(i, &own[i]);
        }
    }
    OwnTargets(const OwnTargets&) = delete;
    OwnTargets& operator=(const OwnTargets&) = delete;
    // The outer targets come back whatever path leaves the construct: no
    // pointer to these slots may stay installed after them.
    ~OwnTargets() { restore(); }

    bool exists(int i) const { return outer[i] != nullptr; }
    void restore() {
        if (restored) return;
        restored = true;
        for (int i = 0; i < kCount; ++i)
            if (outer[i]) install(i, outer[i]);
    }

private:
    CompileContext* context;
    bool restored = false;
    void install(int i, OperandSlot* slot) {
        if (i == 0) context->setUnwindTarget(slot);
        else if (i == 1) context->setBreakTarget(slot);
        else context->setContinueTarget(slot);
    }
};

// The break and continue slots of a loop or the break slot of a switch,
// installed for the construct's lifetime.
class LoopTargets {
public:
    OperandSlot breakSlot = unboundLabel();
    OperandSlot continueSlot = unboundLabel();

    LoopTargets(CompileContext* c, bool withContinue) : context(c), hasContinue(withContinue) {}
    LoopTargets(const LoopTargets&) = delete;
    LoopTargets& operator=(const LoopTargets&) = delete;
    ~LoopTargets() { restore(); }

    void install() {
        if (installed) return;
        installed = true;
        savedBreak = context->setBreakTarget(&breakSlot);
        if (hasContinue) savedContinue = context->setContinueTarget(&continueSlot);
    }
    void restore() {
        if (!installed) return;
        installed = false;
        context->setBreakTarget(savedBreak);
        if (hasContinue) context->setContinueTarget(savedContinue);
    }

private:
    CompileContext* context;
    bool hasContinue;
    bool installed = false;
    OperandSlot* savedBreak = nullptr;
    OperandSlot* savedContinue = nullptr;
};

// Total image size of the instructions list[from, to).
inline uint64_t codeBytes(const CodeVector& list, uint64_t from, uint64_t to) {
    uint64_t size = 0;
    for (uint64_t i = from; i < to && i < list.count; ++i) size += list.data[i]->imageSize();
    return size;
}

// A separately compiled code list that is dropped unless appended.
class ScratchList {
public:
    CodeVector* list = new CodeVector();
    ScratchList() = default;
    ScratchList(const ScratchList&) = delete;
    ScratchList& operator=(const ScratchList&) = delete;
    ~ScratchList() {
        resetCodeVector(*list);
        delete list;
    }
};

// The current code list switched for a while; the previous one comes back
// at the latest when this goes.
class SwitchedCodeList {
public:
    SwitchedCodeList(CompileContext* c, CodeVector* list) { c->switchCodeList(list, &guard); }
    SwitchedCodeList(const SwitchedCodeList&) = delete;
    SwitchedCodeList& operator=(const SwitchedCodeList&) = delete;
    ~SwitchedCodeList() { guard.restore(); }
    void restore() { guard.restore(); }

private:
    CodeListGuard guard;
};

// A region of the return-path record made current for a while.
class FlowRegion {
public:
    FlowNode* node = nullptr;

    FlowRegion(CompileContext* c, uint8_t kind) : context(c) {
        if (!c->methodFlow || !c->methodFlow->current) return;
        parent = c->methodFlow->current;
        node = &parent->addChild(kind);
        c->methodFlow->current = node;
    }
    FlowRegion(const FlowRegion&) = delete;
    FlowRegion& operator=(const FlowRegion&) = delete;
    ~FlowRegion() { leave(); }
    // Back to the enclosing region.  The node stays valid only until the
    // enclosing region gets another child.
    void leave() {
        if (parent && context->methodFlow) context->methodFlow->current = parent;
        parent = nullptr;
    }
    bool returns() const { return node && flowAlwaysReturns(*node); }

private:
    CompileContext* context;
    FlowNode* parent = nullptr;
};
