// Assignment, compound assignment, increment and decrement.  One instruction
// whose opcode is the operator code, or the operation fused into the element
// or member read that produced the target, so that the element or member is
// updated in place.
#include "candidateselect.h"
#include "expressionsupport.h"
#include "nodeaccess.h"
#include "variant.h"

namespace {

const char kNotWritable[] = "左操作数必须为可以修改的左值";

// Preference of an operand by where it lives: a stack slot first.
uint32_t operandWeight(const OperandSlot& operand) {
    // The kind sits in the low byte. Each weight is a separate bit, so two can be combined with
    // OR: two stack slots give 1, a stack slot with an object pointer gives 3, and the smaller key
    // is preferred.
    switch (operand.kind & 0xFF) {
    case OPK_STACK:
        return 1;
    case OPK_OBJECT_PTR:
        return 2;
    case OPK_METHOD_PTR:
        return 4;
    default:
        return 8;
    }
}

bool isConstantTarget(const IRResult& r) { return !r.object.empty() && r.object->isFinal(); }

// A target whose read may be rewritten in place gets its own copy of that
// read, so that rewriting it for one candidate pair leaves the others intact.
void ownLastRead(CompileContext* c, IRResult& target) {
    if (target.code.count == 0) return;
    ObjectRef<qvircode>& last = target.code.data[target.code.count - 1];
    if (last->opcode != OP_LOAD_ELEMENT && last->opcode != OP_MEMBER) return;
    // Copies of a result share their instruction objects, so copying the IRResult alone would not
    // isolate the rewrite. The slot in this target's list is then pointed at the new instruction.
    qvircode* copy = new qvircode(*last);
    registerLiveObject(copy);
    copy->setCodeOwner(last->codeOwner());
    (void)c;
    last = ObjectHandle<qvircode>(copy);
}

// Marks both the object and what stands behind it, so the state agrees whichever of the two is
// looked at later.
void markAssigned(const ObjectHandle<IRObject>& object) {
    if (object.empty()) return;
    object->initialised = 1;
    ObjectHandle<IRObject> behind = object->target();
    if (!behind.empty()) behind->initialised = 1;
}

}  // namespace

// Tries each source candidate against each target candidate and builds a complete result for every
// pair that fits. A single result is taken as it is; several are compared by their operand
// weights.
void CompileContext::compileAssignment(int32_t code, const AstNode& node) {
    const AstNode targetNode = nodeaccess::child(node.node, 0);
    const AstNode sourceNode = nodeaccess::child(node.node, 1);
    compileNested(sourceNode);
    if (hasError()) return;
    IRResultVector sources;
    takeResults(sources);
    compileNested(targetNode);
    if (hasError()) return;
    IRResultVector targets;
    takeResults(targets);

    // With several targets this test is passed over, and final ones are dropped pair by pair in
    // the loop.
    if (targets.count == 1 && !targets.data[0].isWritable()) {
        reportError(kNotWritable, node);
        return;
    }
    IRResult* chosen = nullptr;
    if (IRResultList::selectForType(sources, KIND_VARIABLE, &chosen) != SELECT_CHOSEN) {
        reportError("找不到对象", sourceNode.empty() ? node : sourceNode);
        return;
    }
    // The overload lookup only reads the chosen source (a call takes a copy).
    if (resolveOverload(targets, chosen, node)) return;
    // A false return can mean that no overload applies or that the lookup failed; only the error
    // state tells them apart.
    if (hasError()) return;

    IRResultVector output;
    // Runs parallel to output: keys[i] is the weight of output[i], so both are pushed together.
    nystl::nyvector<uint32_t> keys;
    nystl::nyvector<nystl::nystring> refused;
    bool constantTarget = false;
    for (uint64_t si = 0; si < sources.count; ++si) {
        for (uint64_t ti = 0; ti < targets.count; ++ti) {
            const IRResult& s0 = sources.data[si];
            const IRResult& t0 = targets.data[ti];
            if (s0.object.empty() || t0.object.empty()) continue;
            if (!s0.object->isKind(KIND_VARIABLE) || !t0.object->isKind(KIND_VARIABLE)) continue;
            // A constant is never assigned, whatever else the name denotes.
            if (isConstantTarget(t0)) {
                constantTarget = true;
                continue;
            }
            ObjectHandle<IRObject> tt = t0.object->typeOf(), st = s0.object->typeOf();
            if (tt.empty() || !tt->supportsOperator(code, st)) continue;
            // With one candidate on each side, as in x = x, a pair with the same target behind it
            // is allowed. Among several candidates it is dropped.
            if (t0.object->target() == s0.object->target() && (sources.count != 1 || targets.count != 1)) continue;
            // An operator that the target type lacks is passed over silently, while a type that
            // does not convert is noted and reported if no pair succeeds.
            if (st.empty() || !st->acceptsType(tt, true)) {
                nystl::nystring text;
                text.init_format("无法对%s和%s类型进行操作", tt->name().c_str(),
                                 st.empty() ? "" : st->name().c_str());
                refused.push_back(text);
                continue;
            }
            // Building a result empties the code lists it takes from, so each pair works on copies
            // and leaves s0 and t0 whole for the next pair.
            IRResult s(s0), t(t0);
            ownLastRead(this, t);
            IRResult r(t.object);
            r.node = node;
            const uint32_t key = operandWeight(t0.operand) | operandWeight(s0.operand);
            if (!s.isInRegister0()) {
                r.takeCodeOf(s);
                const bool fused = t.fuseIntoAccess(code, true, nullptr, s.operand);
                r.takeCodeOf(t);
                if (!fused) expr::emit(this, r, code, {t.operand, s.operand}, node);
            } else {
                // The source value is in eax, which the target's code may overwrite. It is pushed,
                // and from here on the operation reads it from ebx.
                ObjectHandle<qvircode> push = expr::emit(this, s, OP_PUSH, {expr::reg(expr::kEax)}, node);
                s.setOperand(expr::reg(expr::kEbx));
                r.takeCodeOf(s);
                qvircode pop = expr::instruction(OP_POP, {expr::reg(expr::kEbx)});
                pop.node = node;
                // When fused, the target's last instruction is itself the operation, so the pop
                // that fills ebx is handed over instead of being appended after it.
                const bool fused = t.fuseIntoAccess(code, true, &pop, s.operand);
                r.takeCodeOf(t);
                if (!fused) {
                    OperandSlot value = s.operand;
                    // If the target added no code, the push is still last and nothing has touched
                    // eax. For x = f() with x in a stack slot, the push is removed and the
                    // operation reads eax directly.
                    if (r.code.data[r.code.count - 1] == push) {
                        r.eraseCode(r.code.count - 1, 1);
                        value = expr::reg(expr::kEax);
                    } else {
                        expr::emit(this, r, OP_POP, {expr::reg(expr::kEbx)}, node);
                    }
                    expr::emit(this, r, code, {t.operand, value}, node);
                }
            }
            r.setOperand(expr::reg(expr::kEax));
            // The source is checked before the target is marked as assigned, so in x = x the check
            // sees the state from before this assignment.
            s0.checkUse(this, sourceNode);
            keys.push_back(key);
            output.push_back(std::move(r));
            markAssigned(t0.object);
        }
    }

    if (output.count == 0) {
        // A final target takes precedence over the type mismatches collected in refused.
        if (constantTarget) {
            reportError(kNotWritable, node);
            return;
        }
        reportError("无法找到匹配操作的数据", node);
        for (uint64_t i = 0; i < refused.count; ++i) reportError(refused.data[i].c_str(), node);
        return;
    }
    if (output.count == 1) {
        clearResults();
        addResult(std::move(output.data[0]));
        return;
    }
    // Keys 1 and 3 select the first result with a warning; keys 3 and 3 tie and are an error. The
    // message is built beforehand because both outcomes use it.
    uint32_t smallest = keys.data[0];
    for (uint64_t i = 1; i < keys.count; ++i)
        if (keys.data[i] < smallest) smallest = keys.data[i];
    uint64_t withSmallest = 0, index = 0;
    for (uint64_t i = 0; i < keys.count; ++i)
        if (keys.data[i] == smallest) ++withSmallest, index = i;
    nystl::nystring message("对象不唯一,有多个可以操作的对象");
    message.append_cstr(":\n\n");
    message.append_cstr("左值:\n");
    diagPrintObject(this, targets, message);
    message.append_cstr("右值:\n");
    diagPrintObject(this, sources, message);
    if (withSmallest == 1) {
        clearResults();
        addResult(std::move(output.data[index]));
        reportWarning(message.c_str(), node);
        return;
    }
    reportError(message.c_str(), node);
}

void CompileContext::compileIncDec(int32_t code, const AstNode& node) {
    const AstNode second = nodeaccess::child(node.node, 1);
    // The operand is the second child if there is one, otherwise the first.
    const AstNode operandNode = second.empty() ? nodeaccess::child(node.node, 0) : second;
    compileNested(operandNode);
    if (hasError()) return;
    IRResultVector candidates;
    takeResults(candidates);
    if (resolveOverload(candidates, nullptr, node)) return;
    if (hasError()) return;

    IRResultVector output;
    bool constantTarget = false;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult c = candidates.data[i];
        if (c.object.empty() || !c.object->isKind(KIND_VARIABLE)) continue;
        ObjectHandle<IRObject> type = c.object->typeOf();
        if (type.empty() || !type->supportsOperator(code, ObjectHandle<IRObject>())) continue;
        // Writability is tested for each candidate here, so an unwritable one does not stop the
        // others from being tried.
        if (isConstantTarget(c) || !c.isWritable()) {
            constantTarget = true;
            continue;
        }
        ownLastRead(this, c);
        // There is no right operand, hence the empty slot. If the read cannot absorb the
        // operation, a separate instruction follows the operand's code.
        const bool fused = c.fuseIntoAccess(code, false, nullptr, OperandSlot());
        IRResult r(c.object);
        r.node = node;
        r.takeCodeOf(c);
        if (!fused) expr::emit(this, r, code, {c.operand}, node);
        r.setOperand(expr::reg(expr::kEax));
        c.checkUse(this, operandNode);
        output.push_back(std::move(r));
    }
    if (output.count == 0) {
        reportError(constantTarget ? kNotWritable : "找不到可以进行此操作的对象", node);
        return;
    }
    // Operand weights play no part here: more than one usable candidate is an error.
    if (output.count > 1) {
        nystl::nystring message("对象不明确(唯一)");
        diagPrintObject(this, output, message);
        reportError(message.c_str(), node);
        return;
    }
    clearResults();
    addResult(std::move(output.data[0]));
}
