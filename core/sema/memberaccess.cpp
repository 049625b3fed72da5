// The member-access operator: every member of a name reached through every
// object an expression may denote, each wrapped in a proxy that remembers
// how it was reached; and "this" qualified by the name of an enclosing class.
#include "arrayobject.h"
#include "expressionsupport.h"
#include "nodeaccess.h"
#include "variant.h"

void CompileContext::compileMemberAccess(const AstNode& node) {
    const AstNode object = nodeaccess::child(node.node, 0);
    const AstNode member = nodeaccess::child(node.node, 1);
    // Borrowed for the call: a lasting view of every member name would cost
    // a table entry per access.
    const AstText none;
    compileIdentifierAccess(object, nullptr, AstTextView(member ? member->text : none), node);
}

void CompileContext::compileIdentifierAccess(const AstNode& objectNode, IRResultVector* given,
                                             const nystl::nystring& member, const AstNode& node) {
    clearResults();
    // Outer.this: the enclosing class of that name, counted outward from the
    // current one.
    if (!objectNode.empty() && objectNode->children.size() == 0 && member.equals_cstr("this")) {
        ObjectHandle<IRObject> context = currentClass();
        if (context.empty() || context->isStatic() || (currentMemberFlags() & 2) == 0) return;
        int64_t depth = 0;
        for (ObjectHandle<IRObject> k = context; !k.empty(); k = k->owner(), ++depth) {
            if (sameText(k->name(), objectNode->text)) {
                IRResult r(classThisObject(k));
                r.node = node;
                r.setOperand(OperandSlot::immediate(depth, OPK_THIS));
                addResult(std::move(r));
                return;
            }
        }
        nystl::nystring message("找不到对象:");
        message.append_string(objectNode->text);
        reportError(message.c_str(), node);
        return;
    }

    IRResultVector compiled;
    if (!given) {
        compileNested(objectNode);
        if (hasError()) return;
        takeResults(compiled);
        given = &compiled;
    }
    IRResultVector& candidates = *given;
    if (candidates.count == 0) {
        reportError("找不到对象:", objectNode.empty() ? node : objectNode);
        return;
    }
    const bool throughSuper = !objectNode.empty() && objectNode->type == NODE_NAME &&
                              objectNode->text.equals_cstr("super");
    IRResultVector output;
    for (uint64_t i = 0; i < candidates.count; ++i) {
        IRResult& c = candidates.data[i];
        c.prepareCode();
        clearResults();
        if (c.object.empty()) continue;
        uint32_t flags = 7;
        if (c.object->isKind(KIND_CLASS) && !throughSuper && !c.object->name().equals_cstr("$special/_baseclass"))
            flags = 5;
        if (!c.object->initialised) reportWarning("变量未赋值,确认使用初始化为空的值?\n", node);
        c.object->findMemberCall(this, ObjectHandle<IRObject>(), &c.operand, flags, 0, member, node);
        IRResultVector found;
        takeResults(found);
        // Reaching a member uses the object it is reached through.
        if (found.count) c.checkUse(this, node);
        for (uint64_t j = 0; j < found.count; ++j) {
            IRResult& m = found.data[j];
            // The class-pointer read through an object has no instruction
            // the interpreter knows; it must never reach an image.
            for (uint64_t k = 0; k < m.code.count; ++k) {
                if (m.code.data[k]->opcode == 43) {
                    reportError("编译器内部错误", node);
                    return;
                }
            }
            InstanceObject* proxy = new InstanceObject(m.object, c);
            registerLiveObject(proxy);
            IRResult r{ObjectHandle<IRObject>(proxy)};
            r.node = m.node;
            r.setOperand(m.operand);
            r.appendCodeList(m.code);
            output.push_back(std::move(r));
        }
    }
    // Two candidates that expose the same member leave its first result only.
    IRResultVector distinct;
    for (uint64_t i = 0; i < output.count; ++i) {
        bool seen = false;
        for (uint64_t j = 0; j < distinct.count && !seen; ++j)
            seen = distinct.data[j].object->target() == output.data[i].object->target();
        if (!seen) distinct.push_back(std::move(output.data[i]));
    }
    output.swap(distinct);
    if (output.count == 0) {
        nystl::nystring message("找不到对象:");
        message.append_string(member);
        message.append_cstr("\n在以下对象中获取属性:\n");
        diagPrintObject(this, candidates, message);
        reportError(message.c_str(), node);
        return;
    }
    setResults(std::move(output));
}
