// The switch statement.  Every case body is compiled first, in source
// order, into one body list (control falls from one body into the next
// until a break); then the selector and one of two dispatch forms go in
// front of the bodies: a jump table behind two range tests when the case
// values are dense, a lookup with a sorted table of value and target pairs
// otherwise.
#include <map>
#include <utility>
#include <vector>

#include "builtinhandles.h"
#include "candidateselect.h"
#include "jumptargets.h"
#include "nodeaccess.h"
#include "variant.h"

struct SwitchCases {
    struct Record {
        int64_t value = 0;
        AstNode valueNode;
        uint64_t bodyStart = 0;  // body-list size when the case's body began
    };
    std::vector<Record> records;           // every case with a value, in source order
    std::map<int64_t, uint64_t> values;    // value -> index in records, ascending signed
    Record defaultRecord;
    bool hasDefault = false;
    int64_t min = 0;
    int64_t max = 0;
    CodeVector* bodies = nullptr;

    // Where a case's jump lands: its first body instruction, or the end of
    // the bodies.
    OperandSlot target(const Record& r) const {
        OperandSlot to = CodeList::targetOperand(r.bodyStart, *bodies);
        to.kind = OPK_CODE_REF;
        return to;
    }
};

namespace {

AstNode part(const AstNode& node, uint64_t i) { return nodeaccess::child(node.node, i); }

bool isIntegralType(const ObjectHandle<IRObject>& type) {
    for (const ObjectHandle<ClassObject>* h :
         {&builtinByteClass, &builtinCharClass, &builtinShortClass, &builtinIntClass, &builtinLongClass})
        if (!h->empty() && isSameType(type, ObjectHandle<IRObject>(*h))) return true;
    return false;
}

// Whether any instruction of the list still jumps to the slot.
bool linksTo(const CodeVector& list, const OperandSlot* slot) {
    for (uint64_t i = 0; i < list.count; ++i) {
        const qvircode* code = list.data[i].get();
        for (uint64_t k = 0; k < code->operandCount; ++k)
            if (code->operand(k).link() == slot) return true;
    }
    return false;
}

}  // namespace

// The selector's value, its code emitted; false after a diagnostic.
static bool compileSelector(CompileContext* c, const AstNode& selector, OperandSlot& value) {
    c->compileNested(selector);
    if (c->hasError()) return false;
    IRResultVector candidates;
    c->takeResults(candidates);
    IRResult* chosen = nullptr;
    IRResultList::selectForType(candidates, KIND_VARIABLE, &chosen);
    if (!chosen || chosen->object.empty()) {
        c->reportError("找不到对象", selector);
        return false;
    }
    if (!isIntegralType(chosen->object->typeOf())) {
        c->reportError("case 选择的对象类型不正确", selector);
        return false;
    }
    c->emitAndTakeValue(chosen, value);
    chosen->checkUse(c, selector);
    return true;
}

static void compileDenseSwitch(CompileContext* c, const AstNode& node, const SwitchCases& cases) {
    OperandSlot selector;
    if (!compileSelector(c, part(node, 0), selector)) return;
    const OperandSlot defaultTarget = cases.target(cases.defaultRecord);
    auto emit2 = [&](int32_t opcode, const OperandSlot& a, const OperandSlot& b) {
        qvircode* code = new qvircode(2);
        code->opcode = opcode;
        code->operand(0) = a;
        code->operand(1) = b;
        c->newFilled(code, node);
    };
    auto jumpTo = [&](int32_t opcode, const OperandSlot& target, const AstNode& at) {
        qvircode* code = new qvircode(1);
        code->opcode = opcode;
        code->operand(0) = target;
        c->newFilled(code, at);
    };
    const OperandSlot low = OperandSlot::immediate(cases.min, OPK_LONG);
    const OperandSlot high = OperandSlot::immediate(cases.max, OPK_LONG);
    const OperandSlot eax = OperandSlot::immediate(0, OPK_REGISTER);
    emit2(OP_CMP, selector, low);
    jumpTo(OP_JB, defaultTarget, node);
    emit2(OP_CMP, selector, high);
    jumpTo(OP_JG, defaultTarget, node);
    emit2(OP_SUB, selector, low);
    emit2(OP_MUL, eax, OperandSlot::immediate(16, OPK_INT));
    jumpTo(OP_JMP_SAFE, eax, node);
    // One 16-byte jmp per value of the range; the span is counted unsigned
    // so that the walk never steps past the largest value.
    const uint64_t span = uint64_t(cases.max) - uint64_t(cases.min);
    for (uint64_t k = 0; k <= span; ++k) {
        const int64_t v = int64_t(uint64_t(cases.min) + k);
        auto found = cases.values.find(v);
        if (found == cases.values.end()) {
            jumpTo(OP_JMP, defaultTarget, node);
        } else {
            const SwitchCases::Record& r = cases.records[found->second];
            jumpTo(OP_JMP, cases.target(r), r.valueNode);
        }
    }
}

void CompileContext::compileSwitch(const AstNode& node) {
    LoopTargets targets(this, false);
    targets.install();
    const uint64_t mark = scopeMark();
    const uint64_t start = codeSize();
    ScratchList bodies;
    SwitchCases cases;
    cases.bodies = bodies.list;
    // The switch's own return-path region (made by the dispatcher); each
    // body gets a part of it.
    FlowNode* region = methodFlow ? methodFlow->current : nullptr;
    bool lastBodyReturns = false;

    AstNode list = part(node, 1);
    for (uint64_t i = 0; i < nodeaccess::childCount(list.node); ++i) {
        AstNode caseNode = part(list, i);
        if (caseNode.empty()) continue;
        SwitchCases::Record record;
        record.valueNode = part(caseNode, 0);
        record.bodyStart = bodies.list->count;
        AstNode body = caseNode->children.size() >= 2 ? part(caseNode, 1) : AstNode();
        if (!body.empty()) {
            SwitchedCodeList into(this, bodies.list);
            FlowRegion bodyRegion(this, FLOW_ONE_WAY);
            const uint64_t bodyMark = scopeMark();
            compileStatementList(body);
            scopeRelease(bodyMark);
            bodyRegion.leave();
            lastBodyReturns = bodyRegion.returns();
            if (hasError()) return;
        }
        if (record.valueNode.empty()) {
            cases.defaultRecord = record;
            cases.hasDefault = true;
            continue;
        }
        const AstNode& valueNode = record.valueNode;
        compileNested(valueNode);
        if (hasError()) return;
        IRResultVector candidates;
        takeResults(candidates);
        IRResult* chosen = nullptr;
        IRResultList::selectForType(candidates, KIND_VARIABLE, &chosen);
        if (!chosen || chosen->object.empty()) {
            reportError("未知的对象", valueNode);
            return;
        }
        ObjectHandle<IRObject> type = chosen->object->typeOf();
        if (type.empty()) {
            reportError("未知的类型", valueNode);
            return;
        }
        if (!isIntegralType(type)) {
            reportError("case 选择的对象类型不正确", valueNode);
            return;
        }
        if (!chosen->object->hasConstantValue()) {
            reportError("case 选择的对象必须是常量", valueNode);
            return;
        }
        chosen->checkUse(this, valueNode);
        record.value = chosen->object->constantValue().value;
        if (cases.values.empty()) {
            cases.min = cases.max = record.value;
        } else {
            if (record.value < cases.min) cases.min = record.value;
            if (record.value > cases.max) cases.max = record.value;
        }
        if (cases.values.count(record.value)) {
            reportError("相同的值在此开关中已经存在", valueNode);
            return;
        }
        cases.values.emplace(record.value, cases.records.size());
        cases.records.push_back(record);
    }
    if (!cases.hasDefault) cases.defaultRecord.bodyStart = bodies.list->count;

    if (bodies.list->count == 0) {
        // Nothing to dispatch to, but the selector may have effects of its
        // own: it is still evaluated.
        OperandSlot ignored;
        compileSelector(this, part(node, 0), ignored);
        targets.restore();
        scopeRelease(mark);
        return;
    }

    // Dense when half the span is below the number of values.  The span of
    // two far-apart long values does not fit a signed difference; unsigned
    // it is exact, since max >= min.
    const uint64_t n = cases.values.size();
    const uint64_t span = uint64_t(cases.max) - uint64_t(cases.min);
    if ((span >> 1) < n) {
        compileDenseSwitch(this, node, cases);
        if (hasError()) return;
    } else {
        OperandSlot selector;
        if (!compileSelector(this, part(node, 0), selector)) return;
        qvircode* lookup = new qvircode(3);
        lookup->opcode = OP_LOOKUP;
        lookup->operand(0) = selector;
        lookup->operand(1).initValue(int64_t(n), OPK_INT);
        lookup->operand(2) = cases.target(cases.defaultRecord);
        newFilled(lookup, node);
        for (const auto& entry : cases.values) {
            qvircode* pair = new qvircode(2);
            pair->opcode = OP_CJMP;
            pair->operand(0).initValue(entry.first, OPK_LONG);
            pair->operand(1) = cases.target(cases.records[entry.second]);
            newFilled(pair, node);
        }
    }

    // Every path returns when each entry lands on a body, no break leaves
    // the switch, and the bodies' fall-through ends in a return.
    if (region && lastBodyReturns && cases.hasDefault) {
        bool everyEntryHasBody = cases.defaultRecord.bodyStart < bodies.list->count;
        for (const SwitchCases::Record& r : cases.records)
            if (r.bodyStart >= bodies.list->count) everyEntryHasBody = false;
        if (everyEntryHasBody && !linksTo(*bodies.list, &targets.breakSlot)) region->returnFlag = 1;
    }

    appendCode(*bodies.list);
    bindAfter(targets.breakSlot, lastInstruction());
    resolveJumpTargets(start, codeSize());
    targets.restore();
    scopeRelease(mark);
}
