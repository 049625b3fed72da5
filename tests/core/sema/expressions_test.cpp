// Member access on hand-built classes: "this" qualified by an enclosing
// class, the member read whose instruction the interpreter does not know,
// and the overload choice between exact matches of different owners.
#include "sema_fixture.h"

namespace {

class MemberAccess : public SemaTest {
protected:
    // A function of the owner with one int parameter.
    ObjectHandle<IRObject> method(const ObjectHandle<IRObject>& owner, const char* name,
                                  const ObjectHandle<IRObject>& returnType) {
        FunctionObject* f = new FunctionObject();
        registerLiveObject(f);
        f->setName(nystl::nystring(name));
        f->setType(returnType);
        f->setResult(IRResult(owner));
        f->addParameter(variable("a", ObjectHandle<IRObject>(builtinIntClass)));
        return ObjectHandle<IRObject>(f);
    }
};

TEST_F(MemberAccess, ThisQualifiedByAnEnclosingClassCountsOutward) {
    ObjectHandle<IRObject> outer = newClass("Outer");
    ObjectHandle<IRObject> inner = newClass("Inner");
    inner->setResult(IRResult(outer));
    ObjectHandle<IRObject> body = variable("m");
    body->setResult(IRResult(inner));
    context->pushClassContext(body);  // a method: an instance context
    struct Case {
        const char* name;
        int64_t depth;  // -1: not found
    } cases[] = {{"m", 0}, {"Inner", 1}, {"Outer", 2}, {"Elsewhere", -1}};
    for (const Case& c : cases) {
        context->errorFlag = 0;
        AstNode dot = node(NODE_EXPRESSION, ".");
        context->compileIdentifierAccess(node(NODE_NAME, c.name), nullptr, nystl::nystring("this"), dot);
        if (c.depth < 0) {
            EXPECT_TRUE(context->hasError()) << c.name;
            EXPECT_EQ(context->resultCount(), 0u) << c.name;
            continue;
        }
        ASSERT_EQ(context->resultCount(), 1u) << c.name;
        EXPECT_EQ(candidateOperands()[0], std::make_pair(int32_t(OPK_THIS), c.depth)) << c.name;
    }
    context->popClassContext();

    // In a class body outside any method: nothing, and no diagnostic.
    context->errorFlag = 0;
    context->pushClassContext(inner);
    context->compileIdentifierAccess(node(NODE_NAME, "Outer"), nullptr, nystl::nystring("this"),
                                     node(NODE_EXPRESSION, "."));
    EXPECT_FALSE(context->hasError());
    EXPECT_EQ(context->resultCount(), 0u);
    context->popClassContext();
}

// A class whose lookup also reaches its class-pointer table, as a lookup
// through an object would: the read it builds has no interpreter instruction.
class ClassPointerHolder : public ClassObject {
public:
    ClassPointerHolder() : ClassObject("Holder") {}
    bool findMemberCall(CompileContext* context, const ObjectHandle<IRObject>& objectHandle,
                        const OperandSlot* objectOperand, uint32_t flags, int32_t classNumber,
                        const nystl::nystring& memberName, const AstNode& node) override {
        return classPointers.lookupName(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
    }
};

TEST_F(MemberAccess, ClassPointerReadThroughAnObjectIsRefused) {
    ClassPointerHolder* holderClass = new ClassPointerHolder();
    registerLiveObject(holderClass);
    ObjectHandle<IRObject> cls(holderClass);
    ObjectHandle<IRObject> nested = newClass("Nested");
    holderClass->classPointers.declareMember(nystl::nystring("Nested"), nested);
    IRResultVector candidates;
    IRResult holder(variable("h", cls));
    holder.setOperand(OperandSlot::immediate(1, OPK_STACK));
    candidates.push_back(holder);
    context->compileIdentifierAccess(node(NODE_NAME, "h"), &candidates, nystl::nystring("Nested"),
                                     node(NODE_EXPRESSION, "."));
    EXPECT_TRUE(context->hasError());
    EXPECT_EQ(context->resultCount(), 0u);
    bool reported = false;
    for (const std::string& t : texts()) reported = reported || t.find("编译器内部错误") != std::string::npos;
    EXPECT_TRUE(reported) << (log.records.empty() ? std::string() : log.records[0].text);
}

TEST_F(MemberAccess, ExactMatchesOfDifferentOwnersCallTheEarlierOne) {
    ObjectHandle<IRObject> first = newClass("First");
    ObjectHandle<IRObject> second = newClass("Second");
    const ObjectHandle<IRObject> intType(builtinIntClass), longType(builtinLongClass);
    ObjectHandle<IRObject> a = method(first, "f", intType);
    ObjectHandle<IRObject> b = method(second, "f", longType);
    CompileContext::ArgumentLists arguments;
    arguments.push_back(IRResultVector());
    IRResult value(variable("v", intType));
    value.setOperand(OperandSlot::immediate(1, OPK_STACK));
    arguments.data[0].push_back(value);

    IRResultVector candidates;
    candidates.push_back(IRResult(a));
    candidates.push_back(IRResult(b));
    ASSERT_TRUE(context->resolveCall(nullptr, candidates, arguments, false, node(NODE_CALL)));
    ASSERT_EQ(context->resultCount(), 1u);
    // The call's value has the return type of the earlier candidate.
    EXPECT_EQ(context->resultData()[0].object->typeOf().get(), intType.get());
    EXPECT_FALSE(context->hasError());

    // Two exact matches of one owner are ambiguous.
    ObjectHandle<IRObject> c = method(first, "g", intType);
    ObjectHandle<IRObject> d = method(first, "g", longType);
    IRResultVector same;
    same.push_back(IRResult(c));
    same.push_back(IRResult(d));
    context->resolveCall(nullptr, same, arguments, false, node(NODE_CALL));
    EXPECT_EQ(context->resultCount(), 2u);
}

}  // namespace
