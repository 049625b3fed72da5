/*
 * Checks which candidates a name or type expression yields, in what order and with which operands.
 * A test declares objects in scopes, classes, the program heap or the builtins, pushes the class
 * context it needs, resolves, and reads the context's result list. resolveName and
 * resolveTypeExpression start that list afresh, while scopes.lookup adds to what is there. Class
 * contexts, member flags and scopes are stacks on the shared context, so each push is matched by a
 * pop before the test ends.
 */
#include "arrayobject.h"
#include "sema_fixture.h"

namespace {

class Lookup : public SemaTest {
protected:
    // Gives null for a handle that is no class, and callers use the result unchecked, so pass
    // handles made by newClass.
    ClassObject* classOf(const ObjectHandle<IRObject>& h) { return dynamic_cast<ClassObject*>(h.get()); }
    OperandSlot declareField(const ObjectHandle<IRObject>& cls, const char* name, bool isStatic = false) {
        OperandSlot r;
        classOf(cls)->addProperty(r, nystl::nystring(name), variable(name), isStatic);
        return r;
    }
    // Clears first because scopes.lookup keeps earlier candidates; without this, the counts and
    // indexes below would include those of the previous name.
    void lookup(const char* name) {
        context->clearResults();
        context->scopes.lookup(context, nystl::nystring(name), AstNode());
    }
};

TEST_F(Lookup, KeywordConstantsComeFirst) {
    // A program may declare the keyword's name; the constant still leads.
    ObjectHandle<IRObject> shadow = variable("true");
    context->scopes.declareVariable(nystl::nystring("true"), shadow, false);
    AstNode at = node(NODE_NAME, "true");
    context->resolveName(nystl::nystring("true"), at);
    // Both candidates are kept: the constant first, with boolean operand 1, then the declared
    // variable. Declaring the name does not hide the keyword.
    EXPECT_EQ(candidateObjects(), (std::vector<IRObject*>{builtinTrueObject.get(), shadow.get()}));
    EXPECT_EQ(candidateOperands()[0], std::make_pair(int32_t(OPK_BOOL), int64_t(1)));
    EXPECT_EQ(context->results.data[0].node.node, at.node);

    // "void" is resolved among the constants too: its object is the void class, yet its operand is
    // of the nil kind, like that of "nilptr".
    struct Case {
        const char* name;
        IRObject* object;
        int32_t kind;
        int64_t value;
    } cases[] = {
        {"false", builtinFalseObject.get(), OPK_BOOL, 0},
        {"nilptr", builtinNilptrObject.get(), OPK_NIL, 0},
        {"void", builtinVoidClass.get(), OPK_NIL, 0},
    };
    for (const Case& c : cases) {
        context->resolveName(nystl::nystring(c.name), AstNode());
        ASSERT_EQ(context->resultCount(), 1u) << c.name;
        EXPECT_EQ(candidateObjects()[0], c.object) << c.name;
        EXPECT_EQ(candidateOperands()[0], std::make_pair(c.kind, c.value)) << c.name;
    }
    context->resolveName(nystl::nystring("nothingDeclaresThis"), AstNode());
    EXPECT_EQ(context->resultCount(), 0u);
}

TEST_F(Lookup, OrderOfPlaces) {
    // Five objects share the name "v". They are declared as field, global, builtin, local and
    // caught exception, but come back as exception, local, field, global, builtin, so the order is
    // that of the search and not of declaration.
    ObjectHandle<IRObject> cls = newClass("Host");
    declareField(cls, "v");
    ObjectHandle<IRObject> global = variable("v");
    context->scopes.programHeap->declareMember(nystl::nystring("v"), global);
    ObjectHandle<IRObject> builtin = variable("v");
    context->scopes.declareBuiltin(nystl::nystring("v"), builtin);
    ObjectHandle<IRObject> method = variable("m");
    context->scopes.pushScope(method, TABLE_SCOPE);
    ObjectHandle<IRObject> local = variable("v");
    context->scopes.current->declareMember(nystl::nystring("v"), local);
    ObjectHandle<IRObject> caught = variable("v");
    context->setScopeOwner(caught);
    context->pushClassContext(cls);
    context->pushMemberFlags(false, false);

    lookup("v");
    std::vector<IRObject*> objects = candidateObjects();
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_EQ(objects[0], caught.get());
    EXPECT_EQ(candidateOperands()[0], std::make_pair(int32_t(OPK_EXCEPTION_REG), int64_t(0)));
    EXPECT_EQ(objects[1], local.get());
    EXPECT_EQ(candidateOperands()[1].first, OPK_STACK);
    // The test keeps no handle to the field's variable, so this place is checked by name. The
    // other four are compared by pointer, which rules them out here.
    EXPECT_EQ(objects[2]->name().c_str(), std::string("v"));  // the field
    EXPECT_EQ(objects[3], global.get());
    EXPECT_EQ(objects[4], builtin.get());

    // Candidates already in the list make the answer true.
    context->clearResults();
    context->addResult(IRResult(local));
    EXPECT_TRUE(context->scopes.lookup(context, nystl::nystring("absent"), AstNode()));
    context->clearResults();
    EXPECT_FALSE(context->scopes.lookup(context, nystl::nystring("absent"), AstNode()));

    context->clearScopeOwner();
    context->popMemberFlags();
    context->popClassContext();
    context->scopes.popScope();
}

TEST_F(Lookup, ThisBaseNamesAndSuperDependOnTheClassContext) {
    ObjectHandle<IRObject> base = newClass("Base");
    ObjectHandle<IRObject> derived = newClass("Derived");
    classOf(derived)->inheritFrom(base);
    context->pushClassContext(derived);

    lookup("this");  // a static context: no "this"
    EXPECT_EQ(context->resultCount(), 0u);

    // A class context pushed alone counts as static; these flags turn it into an instance context,
    // after which "this" is found.
    context->pushMemberFlags(false, false);
    lookup("this");
    ASSERT_EQ(context->resultCount(), 1u);
    EXPECT_EQ(context->results.data[0].object, classThisObject(derived));
    EXPECT_EQ(candidateOperands()[0], std::make_pair(int32_t(OPK_THIS), int64_t(0)));

    lookup("Base");
    ASSERT_GE(context->resultCount(), 1u);
    // A base class's name yields that class's own "this" object. Its operand is a code reference
    // targeting the base, not the plain OPK_THIS operand that "this" itself gets.
    EXPECT_EQ(context->results.data[0].object, classThisObject(base));
    EXPECT_EQ(context->results.data[0].operand.kind, OPK_CODE_REF);
    EXPECT_EQ(context->results.data[0].operand.target, base);

    lookup("Derived");  // the search starts at the base class
    EXPECT_EQ(context->resultCount(), 0u);

    // "super" replaces whatever the method scope found.
    context->scopes.pushScope(variable("m"), TABLE_SCOPE);
    // This local would normally lead the results, since the method scope is searched before the
    // class. Finding the base class first shows that "super" is treated specially.
    context->scopes.current->declareMember(nystl::nystring("super"), variable("super"));
    lookup("super");
    ASSERT_GE(context->resultCount(), 1u);
    EXPECT_EQ(context->results.data[0].object, base);
    context->scopes.popScope();

    context->popMemberFlags();
    context->popClassContext();
}

TEST_F(Lookup, TypeExpressions) {
    ObjectHandle<IRObject> outer = newClass("Outer");
    ObjectHandle<IRObject> inner = newClass("Inner");
    OperandSlot ignored;
    classOf(outer)->addInnerClass(ignored, nystl::nystring("Inner"), ObjectHandle<ClassObject>(inner), true);
    // Only Outer is declared on the program heap. Inner is reachable through Outer's members, so
    // the dotted form has to resolve its left side first.
    context->scopes.programHeap->declareMember(nystl::nystring("Outer"), outer);

    // Outer.Inner: a proxy for the member that carries the qualifier.
    AstNode dotted = node(NODE_EXPRESSION, ".");
    dotted->children.push_back(node(NODE_NAME, "Outer"));
    dotted->children.push_back(node(NODE_NAME, "Inner"));
    context->resolveTypeExpression(dotted);
    ASSERT_EQ(context->resultCount(), 1u);
    // A borrowed pointer: the result list owns the handle, so the proxy is examined before the
    // next resolve replaces the list.
    IRObject* proxy = context->results.data[0].object.get();
    EXPECT_TRUE(proxy->isProxy());
    EXPECT_EQ(proxy->target(), inner);

    // int[]: one array type for every use.
    AstNode array = node(NODE_ARRAY, "[]");
    array->children.push_back(node(NODE_NAME, "int"));
    context->resolveTypeExpression(array);
    ASSERT_EQ(context->resultCount(), 1u);
    // Holding a handle keeps the first array type alive through the second resolve, so equal
    // pointers mean the same object and not a reused address.
    ObjectHandle<IRObject> firstArray = context->results.data[0].object;
    EXPECT_EQ(firstArray->kind(), KIND_ARRAY);
    EXPECT_EQ(firstArray->typeOf(), builtinIntClass);
    context->resolveTypeExpression(array);
    ASSERT_EQ(context->resultCount(), 1u);
    EXPECT_EQ(context->results.data[0].object, firstArray);

    // A template type whose name denotes no template.
    AstNode name = node(NODE_NAME, "Outer");
    AstNode templ = node(NODE_TEMPLATE_TYPE, "");
    templ->children.push_back(name);
    context->resolveTypeExpression(templ);
    EXPECT_TRUE(context->hasError());
    // The log is not cleared in this test, so a single record also shows that the dotted and array
    // expressions above reported nothing.
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_NE(log.records[0].text.find("未知的类型"), std::string::npos);
}

}  // namespace

// Every use of an array of one element type shares one array type (with
// its length member): through the type expression and directly, for plain
// and nested arrays; another element type has its own, and the program's
// release lets go of all of them (the teardown sweep finds none left).
TEST_F(SemaTest, ArrayTypesAreOnePerElementType) {
    // Wraps the element name in depth array nodes, so "int" with depth 2 becomes an array of an
    // array of int. The failed count check does not stop the test, hence the null return instead
    // of indexing an empty list.
    auto typeOfExpression = [&](const char* element, int depth) {
        AstNode n = node(NODE_NAME, element);
        for (int i = 0; i < depth; ++i) {
            AstNode outer = node(NODE_ARRAY);
            outer->children.push_back(n);
            n = outer;
        }
        context->clearResults();
        context->resolveTypeExpression(n);
        EXPECT_EQ(context->resultCount(), 1u) << element << " " << depth;
        return context->resultCount() ? candidateObjects()[0] : nullptr;
    };
    IRObject* ints = typeOfExpression("int", 1);
    ASSERT_NE(ints, nullptr);
    EXPECT_TRUE(ints->isArray());
    EXPECT_EQ(typeOfExpression("int", 1), ints);
    EXPECT_EQ(context->arrayTypeOf(ObjectHandle<IRObject>(builtinIntClass)), ints);
    IRObject* longs = typeOfExpression("long", 1);
    EXPECT_NE(longs, ints);
    IRObject* nested = typeOfExpression("int", 2);
    EXPECT_NE(nested, ints);
    EXPECT_EQ(typeOfExpression("int", 2), nested);
    // An array's type is its element type, one level down: int[][] leads to int[], and that is the
    // same object the single-level expression gave.
    EXPECT_EQ(nested->typeOf().get(), ints);
    EXPECT_STREQ(nested->displayName().c_str(), "int[][]");
    // Six requests leave three entries: int[], long[] and int[][]. The int[] inside the nested
    // type reuses the existing entry.
    EXPECT_EQ(context->arrayTypes.size(), 3u);
    // The result list still holds the last array type; emptying it drops that handle before
    // teardown looks for leftovers.
    context->clearResults();
}
