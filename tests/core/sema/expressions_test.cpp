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
        return classPointers->lookupName(context, objectHandle, objectOperand, flags, classNumber, memberName, node);
    }
};

TEST_F(MemberAccess, ClassPointerReadThroughAnObjectIsRefused) {
    ClassPointerHolder* holderClass = new ClassPointerHolder();
    registerLiveObject(holderClass);
    ObjectHandle<IRObject> cls(holderClass);
    ObjectHandle<IRObject> nested = newClass("Nested");
    holderClass->classPointers->declareMember(nystl::nystring("Nested"), nested);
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

namespace {

// wait and notify on an object used as a plain lock become the interpreter's
// synchronisation instructions; on a read lock they are not offered at all.
class SyncCalls : public SemaTest {
protected:
    ObjectHandle<IRObject> lock;

    void SetUp() override {
        SemaTest::SetUp();
        lock = variable("l", newClass("L"));
        context->scopes.pushScope(variable("m"), TABLE_SCOPE);
        context->scopes.current->declareMember(nystl::nystring("l"), lock);
    }

    void TearDown() override {
        lock.release();
        SemaTest::TearDown();
    }

    // l.<member>(<argument>) as the parser builds it.
    AstNode call(const char* member, const char* argument) {
        AstNode dot = node(NODE_EXPRESSION, ".");
        dot->children.push_back(node(NODE_NAME, "l"));
        dot->children.push_back(node(NODE_NAME, member));
        AstNode c = node(NODE_CALL);
        c->children.push_back(dot);
        if (argument) {
            AstNode list = node(NODE_LIST);
            list->children.push_back(node(NODE_INTEGER, argument));
            c->children.push_back(list);
        }
        return c;
    }
};

TEST_F(SyncCalls, PlainLockOffersWaitAndNotify) {
    const OperandSlot record = lock->lockOperand(context, LOCK_PLAIN);
    struct Case {
        const char* member;
        const char* argument;
        int32_t opcode;
        ObjectHandle<ClassObject>* type;
    } cases[] = {
        {"wait", nullptr, OP_WAIT, &builtinVoidClass},
        {"wait", "5", OP_AWAIT, &builtinBoolClass},
        {"notify", nullptr, OP_NOTIFY, &builtinVoidClass},
        {"notifyAll", nullptr, OP_NOTIFYALL, &builtinVoidClass},
    };
    for (const Case& c : cases) {
        context->compileCallExpression(call(c.member, c.argument));
        ASSERT_FALSE(context->hasError()) << c.member;
        ASSERT_EQ(context->resultCount(), 1u) << c.member;
        const IRResult& r = context->resultData()[0];
        EXPECT_TRUE(isBuiltin(r.object->typeOf().get(), *c.type)) << c.member;
        ASSERT_GE(r.codeCount(), 1u);
        const ObjectHandle<qvircode> last = r.codeAt(r.codeCount() - 1);
        EXPECT_EQ(last->opcode, c.opcode) << c.member;
        // No call, and no `this` switched to the lock: nothing after the
        // instruction would switch it back.
        for (uint64_t i = 0; i < r.codeCount(); ++i) {
            EXPECT_NE(r.codeAt(i)->opcode, OP_CALL) << c.member;
            EXPECT_NE(r.codeAt(i)->opcode, OP_PUSHLOAD_THIS_OPERAND) << c.member;
        }
        // The time-out is pushed as it is: an int argument for an int parameter.
        if (c.argument) {
            EXPECT_EQ(r.codeAt(0)->opcode, OP_PUSH);
        }
    }
    EXPECT_EQ(record.kind, OPK_CODE_REF);
}

TEST_F(SyncCalls, ReadLockOffersNothing) {
    lock->lockOperand(context, LOCK_READ);
    context->compileCallExpression(call("notify", nullptr));
    EXPECT_TRUE(context->hasError());
    EXPECT_EQ(context->resultCount(), 0u);
}

}  // namespace

namespace {

// The opcode an expression node's text decodes to, and how many operand
// nodes it takes: every operator text, texts that only start like one, and
// texts of other lengths.
class OperatorTexts : public SemaTest {};

TEST_F(OperatorTexts, DecodeToTheirOpcodeAndOperands) {
    struct Case {
        const char* text;
        bool leftEntry;  // entry 0 present (a postfix ++ or --)
        int32_t code;
        int32_t count;
    } const cases[] = {
        {".", true, 42, 2},    {"=", true, 105, 2},   {"+=", true, 114, 2},  {"<<=", true, 112, 2},
        {">>=", true, 113, 2}, {">>", true, 60, 2},   {"===", true, 65, 2},  {"!=", true, 65, 2},
        {"!", false, 74, 1},   {"~", false, 70, 1},   {"[]", true, 51, 2},   {"^=", true, 121, 2},
        {"++", true, OP_BINC, 1}, {"++", false, OP_FINC, 1}, {"--", true, OP_BDEC, 1}, {"--", false, OP_FDEC, 1},
        {"&&", true, kOperatorLogicalAnd, 2}, {"||", true, kOperatorLogicalOr, 2},
        {"+", true, 61, 2},    {"-", true, 62, 2},    {"-=", true, 115, 2},  {"*", true, 63, 2},
        {"*=", true, 116, 2},  {"/", true, 64, 2},    {"/=", true, 117, 2},  {"<<", true, 59, 2},
        {"%", true, 67, 2},    {"%=", true, 118, 2},  {"|", true, 69, 2},    {"|=", true, 120, 2},
        {"&", true, 68, 2},    {"&=", true, 119, 2},  {"^", true, 71, 2},    {"==", true, 65, 2},
        {"<", true, 65, 2},    {"<=", true, 65, 2},   {">", true, 65, 2},    {">=", true, 65, 2},
        {"", true, 0, -1},     {"a", true, 0, -1},    {"=>", true, 0, -1},   {"<<<", true, 0, -1},
        {">>>=", true, 0, -1}, {"name", true, 0, -1}, {"+++", true, 0, -1},
        {"=+", true, 0, -1},   {"&|", true, 0, -1},   {"<>", true, 0, -1},   {"!==", true, 0, -1},
    };
    for (const Case& c : cases) {
        AstNode expression = node(NODE_EXPRESSION, c.text);
        expression->children.push_back(c.leftEntry ? node(NODE_NAME, "x") : AstNode());
        expression->children.push_back(node(NODE_NAME, "y"));
        AstNode left, right;
        int32_t count = -1;
        EXPECT_EQ(decodeOperator(expression, &left, &right, &count), c.code) << '"' << c.text << '"';
        EXPECT_EQ(count, c.count) << '"' << c.text << '"';
        if (c.count == 2) {
            EXPECT_EQ(right.node, expression->children[1].node) << '"' << c.text << '"';
        }
    }
}

}  // namespace
