/*
 * Checks where declarations end up and when they are refused: in a numbered stack slot, in the
 * program heap, in a class's static fields, or nowhere. The outcome depends on the declaration
 * mode, the scope on top and the class context, so each must be set before declaring and undone
 * afterwards. openMethod and closeMethod do this for a method body, and the slot counter they
 * install is a fixture member that tests can read. The later tests cover unused-symbol warnings,
 * child scopes, built-in names and a class's this object.
 */
#include "sema_fixture.h"

namespace {

class Scopes : public SemaTest {
protected:
    ObjectHandle<IRObject> method;
    uint64_t slots = 0;

    // Lends the scope stack the address of slots, which then counts the stack slots handed out. A
    // call must be paired with closeMethod, which takes the pointer back before popping the scope.
    // Closing does not reset slots; it starts at 0 because gtest builds a new fixture for each
    // test.
    void openMethod() {
        method = variable("method");
        context->scopes.pushScope(method, TABLE_SCOPE);
        context->scopes.swapScopeTag(&slots);
        context->setDeclarationMode(DECLARE_METHOD_BODY);
    }
    void closeMethod() {
        context->scopes.swapScopeTag(nullptr);
        context->scopes.popScope();
        context->setDeclarationMode(DECLARE_FILE);
        method = 0;
    }
    // Makes a new object on every call, so repeating a name here means two different variables
    // competing for it, not one variable declared twice.
    OperandSlot declare(const char* name, bool isStatic = false) {
        return context->scopes.declareVariable(nystl::nystring(name), variable(name), isStatic);
    }
};

TEST_F(Scopes, SiblingBlocksGetNewSlotsAndEnclosingNamesConflict) {
    openMethod();
    OperandSlot p = context->scopes.declareVariable(nystl::nystring("p"), variable("p"), false);
    EXPECT_EQ(p.kind, OPK_STACK);
    EXPECT_EQ(p.value, 0);

    uint64_t mark = context->scopeMark();
    OperandSlot first = declare("x");
    EXPECT_EQ(first.kind, OPK_STACK);
    EXPECT_EQ(first.value, 1);
    context->scopeRelease(mark);

    mark = context->scopeMark();
    OperandSlot second = declare("x");  // the sibling block's x: a new slot
    EXPECT_EQ(second.kind, OPK_STACK);
    EXPECT_EQ(second.value, 2);
    OperandSlot again = declare("p");   // a parameter's name inside a block
    EXPECT_EQ(again.kind, OPK_REFUSED);
    EXPECT_EQ(again.value, CHECK_NAME_TAKEN);
    context->scopeRelease(mark);

    // p took slot 0 and the two x variables took 1 and 2. Releasing a block frees its names but
    // not its slots, and the refused p used none, so the count is 3.
    EXPECT_EQ(slots, 3u);
    closeMethod();
}

TEST_F(Scopes, RedeclaringOneObjectAnswersItsSlot) {
    openMethod();
    ObjectHandle<IRObject> v = variable("v");
    // Takes slot 0, so that the slot expected for v is 1 and cannot be confused with a zeroed
    // result.
    declare("a");
    OperandSlot once = context->scopes.declareVariable(nystl::nystring("v"), v, false);
    OperandSlot twice = context->scopes.declareVariable(nystl::nystring("v"), v, false);
    EXPECT_EQ(once.kind, OPK_STACK);
    EXPECT_EQ(twice.kind, OPK_STACK);
    EXPECT_EQ(once.value, 1);
    EXPECT_EQ(twice.value, 1);
    uint64_t before = context->scopeMark();
    context->scopeRelease(before + 5);  // a mark above the entry count changes nothing
    EXPECT_EQ(context->scopeMark(), before);
    closeMethod();
}

TEST_F(Scopes, StaticLocalsAndStaticFieldsLiveInTheProgramHeap) {
    qvHeap* heap = context->scopes.globalHeap();
    openMethod();
    // Counted after the method is open, so that the difference of one below comes from the static
    // local alone.
    uint64_t globals = heap->members.count;
    OperandSlot s = declare("counter", true);
    EXPECT_EQ(s.kind, OPK_CODE_REF);
    EXPECT_EQ(context->scopes.current->members.count, 0u);
    // Stored in the heap under a name of its method's, so it takes no
    // global name: another method may have a static local "counter" too.
    EXPECT_EQ(heap->members.count, globals + 1);
    EXPECT_TRUE(heap->findFirst(nystl::nystring("counter")).empty());
    closeMethod();

    ObjectHandle<IRObject> cls = newClass("Holder");
    context->pushClassContext(cls);
    context->setDeclarationMode(DECLARE_CLASS_MEMBERS);
    ObjectHandle<IRObject> field = variable("shared");
    // The storage name is built from the member count before the declaration, so the count must be
    // read first. With 12 members in the heap, the field would be stored as $unnamed_object_12,
    // while the class finds the same object under its own name.
    uint64_t heapSize = heap->members.count;
    OperandSlot f = context->scopes.declareVariable(nystl::nystring("shared"), field, true);
    EXPECT_NE(f.kind, OPK_REFUSED);
    nystl::nystring storage;
    storage.init_format("$unnamed_object_%d", int(heapSize));
    EXPECT_EQ(heap->findFirst(storage), field);
    ClassObject* c = dynamic_cast<ClassObject*>(cls.get());
    EXPECT_EQ(c->staticFields->findFirst(nystl::nystring("shared")), field);
    // A second variable of that name in the class clashes.
    OperandSlot clash = context->scopes.declareVariable(nystl::nystring("shared"), variable("shared"), false);
    EXPECT_EQ(clash.kind, OPK_REFUSED);
    EXPECT_EQ(clash.value, CHECK_SAME_KIND_EXISTS);
    // Functions are not declared inside method bodies, nor fields without a class.
    context->setDeclarationMode(DECLARE_METHOD_BODY);
    // Kind 0 means that nothing was declared, which is a different answer from OPK_REFUSED, where
    // the value carries the reason.
    EXPECT_EQ(context->scopes.declareFunction(nystl::nystring("f"), variable("f"), false).kind, 0);
    context->popClassContext();
    context->setDeclarationMode(DECLARE_CLASS_MEMBERS);
    OperandSlot none = declare("loose");
    EXPECT_EQ(none.kind, 0);
    EXPECT_TRUE(none.target.empty());
    context->setDeclarationMode(DECLARE_FILE);
}

TEST_F(Scopes, UnusedSymbolWarnings) {
    // The text is a single line, so a reported column is the start offset plus one: x starts at
    // offset 18 and is reported at 19. The offsets in the table below must be changed together
    // with this string.
    addSource("a.q", "int f(int p){ int x; int $y; int a$b; int used; }");
    openMethod();
    struct Declared {
        const char* name;
        uint32_t nodeType;
        uint32_t start, end;
    } declared[] = {{"p", NODE_LIST, 10, 11}, {"x", NODE_VARIABLE, 18, 19}, {"$y", NODE_VARIABLE, 25, 27},
                    {"a$b", NODE_VARIABLE, 33, 36}, {"used", NODE_VARIABLE, 42, 46}};
    for (const Declared& d : declared) {
        ObjectHandle<IRObject> v = variable(d.name);
        v->declNode = node(d.nodeType, d.name, 0, 0, d.start, d.start, d.end);
        context->scopes.declareVariable(nystl::nystring(d.name), v, false);
        // Only this variable goes through checkUse, so it is missing from the warnings. $y is
        // missing as well although it is unused, while a$b is reported: a dollar sign silences the
        // warning at the front of the name, not in the middle. The NODE_LIST declaration gets the
        // parameter wording.
        if (std::string(d.name) == "used") {
            installCommandLineVariant();
            IRResult(v).checkUse(context, AstNode());
            installLanguageServiceVariant();
        }
    }
    context->scopes.warnUnusedSymbols(context);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "a.q(行:1, 字:11) 警告:\n\n未使用的参数:\np \n",
                           "a.q(行:1, 字:19) 警告:\n\n未使用的对象:\nx \n",
                           "a.q(行:1, 字:34) 警告:\n\n未使用的对象:\na$b \n",
                       }));
    EXPECT_FALSE(context->hasError());
    closeMethod();
}

TEST_F(Scopes, ChildScopesClassContextsAndBuiltins) {
    EXPECT_EQ(context->scopes.pushChildScope(), nullptr);  // empty root scope: nothing pushed
    EXPECT_EQ(context->scopes.savedScopes.count, 0u);
    openMethod();
    // Gives the method scope an entry, so that it differs from the empty root scope above, where
    // no child was pushed.
    declare("local");
    Container* methodScope = context->scopes.current;
    EXPECT_EQ(context->scopes.pushChildScope(), methodScope);
    EXPECT_NE(context->scopes.current, methodScope);
    EXPECT_TRUE(context->scopes.current->owner.empty());
    context->scopes.popScope();
    EXPECT_EQ(context->scopes.current, methodScope);
    closeMethod();

    EXPECT_EQ(context->scopes.topMemberFlags(), 0);
    EXPECT_TRUE(context->scopes.topClass().empty());
    EXPECT_EQ(context->scopes.topClassRecord(), nullptr);

    ObjectHandle<IRObject> first = variable("Thing"), second = variable("Thing");
    context->scopes.declareBuiltin(nystl::nystring("Thing"), first);
    // The second declaration of a built-in name neither replaces the first nor logs anything.
    context->scopes.declareBuiltin(nystl::nystring("Thing"), second);
    EXPECT_EQ(context->scopes.builtinHeap->findFirst(nystl::nystring("Thing")), first);
    EXPECT_TRUE(log.records.empty());
}

TEST_F(Scopes, ThisObjectIsMadeOnceAndNamesNothing) {
    ObjectHandle<IRObject> cls = newClass("K");
    ObjectHandle<IRObject> self = classThisObject(cls);
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self->name().length, 0u);
    EXPECT_EQ(self->kind(), KIND_VARIABLE);
    EXPECT_EQ(self->typeOf(), cls);
    // Asking again must give the same object, so that everything compiled for the class shares one
    // this.
    EXPECT_EQ(classThisObject(cls), self);
}

}  // namespace
