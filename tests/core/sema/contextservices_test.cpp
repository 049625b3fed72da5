/*
 * Exercises the compile context's declaration services on objects built by hand, without parsing
 * any source text. The cases pass classes, packages, templates, instructions and functions to the
 * context, then read back the state it keeps: scope heaps, the declaration code, the package and
 * template tables, the resources and the reports. Name lookups leave their result in the context's
 * candidates, which candidateObjects() reads, so that call has to follow the lookup directly. Most
 * cases start from counts taken before the call, because the heap may already hold members.
 */
#include "cjson_names.h"
#include "nyjson.h"
#include "resourcetable.h"
#include "sema_fixture.h"

namespace {

class Services : public SemaTest {
protected:
    // Returns a class that is still undeclared, so a test can build two of the same path and
    // choose when each one goes through createClassObject.
    ObjectHandle<IRObject> packageClass(const char* name) {
        ObjectHandle<IRObject> c = newClass(name);
        AstNode decl = node(NODE_CLASS, name);
        decl->flags = FLAG_BODILESS;  // the package form
        c->declNode = decl;
        c->rebuildFullName();
        return c;
    }
};

TEST_F(Services, ClassObjectsGetNumberedHeapCompanions) {
    qvHeap* heap = context->scopes.globalHeap();
    // Companion labels carry the heap's member count at the moment of creation, so this has to be
    // read before the first class is made. If it is 5, A's companion is $class5@A; the companion
    // and A fill places 5 and 6, and B's companion becomes $class7@B.
    uint64_t before = heap->memberCount();
    ObjectHandle<IRObject> a = newClass("A"), b = newClass("B");
    OperandSlot ra = context->createClassObject(nystl::nystring("A"), a, true, 0);
    OperandSlot rb = context->createClassObject(nystl::nystring("B"), b, false, 0);

    nystl::nystring labelA, labelB;
    labelA.init_format("$class%d@A", int(before));
    labelB.init_format("$class%d@B", int(before + 2));  // A's companion and A itself came first
    ObjectHandle<IRObject> companion = heap->findFirst(labelA);
    ASSERT_FALSE(companion.empty());
    EXPECT_EQ(companion->kind(), KIND_CLASS_REFERENCE);
    EXPECT_EQ(companion->type, builtinObjectClass);
    EXPECT_EQ(a->operand(0).kind, OPK_CODE_REF);
    EXPECT_EQ(a->operand(0).target, companion);
    // B gets its companion although it was created with the declare argument false; only its plain
    // name stays out of the heap.
    EXPECT_FALSE(heap->findFirst(labelB).empty());

    // Declared: the answer is the scope's; not declared: a reference to the class.
    EXPECT_EQ(heap->findFirst(nystl::nystring("A")), a);
    EXPECT_EQ(ra.kind, OPK_CODE_REF);
    EXPECT_EQ(rb.kind, OPK_CODE_REF);
    EXPECT_EQ(rb.target, b);
    EXPECT_TRUE(heap->findFirst(nystl::nystring("B")).empty());
    // Both classes enter the declaration code in creation order, declared or not.
    ASSERT_EQ(context->declarationCode->count, 2u);
    EXPECT_EQ(context->declarationCode->data[0], a);
    // An empty class handle gives an answer without a target, even when declaration is asked for.
    EXPECT_TRUE(context->createClassObject(nystl::nystring("none"), ObjectHandle<IRObject>(), true, 0).target.empty());

    // A class made inside a method records the method, as instructions do,
    // and keeps the owner its declaration gave it.
    ObjectHandle<IRObject> method = variable("run");
    context->scopes.pushScope(method, TABLE_SCOPE);
    ObjectHandle<IRObject> local = newClass("Local");
    // The result set here is what owner() returns later, while codeOwner() comes from the scope
    // pushed above. Using different objects for the two shows that createClassObject does not mix
    // them up.
    local->setResult(IRResult(a));
    context->createClassObject(nystl::nystring("Local"), local, false, 0);
    EXPECT_EQ(local->codeOwner(), method.get());
    EXPECT_EQ(local->owner(), a);
    context->scopes.popScope();
}

TEST_F(Services, SecondPackageOfOnePathIsRefused) {
    ObjectHandle<IRObject> first = packageClass("pkg"), second = packageClass("pkg");
    context->createClassObject(nystl::nystring("pkg"), first, true, 0);
    // Taken after the first package, so its companion and name are already counted. An equal count
    // afterwards proves that the refused package left neither behind.
    uint64_t heapSize = context->scopes.globalHeap()->members.count;
    OperandSlot refused = context->createClassObject(nystl::nystring("pkg"), second, true, 0);
    EXPECT_EQ(refused.kind, OPK_REFUSED);
    EXPECT_EQ(refused.value, 0);
    EXPECT_EQ(context->scopes.globalHeap()->members.count, heapSize);
    EXPECT_EQ(context->declaredPackages.count, 1u);
}

TEST_F(Services, TemplatesAreKeptByFullName) {
    TempalteClassObject* t = new TempalteClassObject();
    registerLiveObject(t);
    ObjectHandle<IRObject> templ(t);
    t->setName(nystl::nystring("List"));
    t->rebuildFullName();
    context->createClassObject(nystl::nystring("List"), templ, false, 0);
    EXPECT_EQ(context->templateClasses.findFirst(t->fullName()), templ);
    // Unlike an ordinary class, a template adds nothing to the declaration code.
    EXPECT_EQ(context->declarationCode->count, 0u);
    context->resolveName(nystl::nystring(t->fullName()), AstNode());
    EXPECT_EQ(candidateObjects(), (std::vector<IRObject*>{t}));

    // An instance is kept under its full name and never declared in the scopes.
    ObjectHandle<IRObject> instance = newClass("List");
    instance->setTemplateOrigin(templ, node(NODE_TEMPLATE_TYPE, ""));
    instance->templateArgs.push_back(IRResult(ObjectHandle<IRObject>(builtinIntClass)));
    // The full name has to be rebuilt after the origin and arguments are set, since it is the key
    // under which the instance is looked up below.
    instance->rebuildFullName();
    uint64_t heapNames = context->scopes.globalHeap()->memberCount();
    // Declaration is requested here, yet the instance still stays out of the scopes and the answer
    // refers to it directly.
    OperandSlot answer = context->createClassObject(nystl::nystring("List"), instance, true, 0);
    EXPECT_EQ(answer.target, instance);
    EXPECT_EQ(context->scopes.globalHeap()->memberCount(), heapNames + 1);  // only the companion
    context->lookupTemplateClass(instance->fullName(), AstNode());
    EXPECT_EQ(candidateObjects(), (std::vector<IRObject*>{instance.get()}));
}

TEST_F(Services, EntryPointIsSetOnce) {
    qvircode t;
    ObjectHandle<qvircode> first = context->newInstruction(t, AstNode());
    ObjectHandle<qvircode> second = context->newInstruction(t, AstNode());
    context->setEntryPoint(first);
    EXPECT_FALSE(context->hasError());
    context->setEntryPoint(second);
    EXPECT_TRUE(context->hasError());
    EXPECT_EQ(texts(), (std::vector<std::string>{"入口点已经设置,重复的入口方法"}));
    EXPECT_EQ(context->entryPoint.kind, OPK_CODE_REF);
    // The failed second call reports its error and leaves the first entry point in place.
    EXPECT_EQ(context->entryPoint.target, first);
}

TEST_F(Services, PackagesResolveOrStayPending) {
    ObjectHandle<IRObject> pkg = packageClass("net");
    context->createClassObject(nystl::nystring("net"), pkg, false, 0);
    OperandSlot ignored;
    ObjectHandle<IRObject> member = variable("Socket");
    dynamic_cast<ClassObject*>(pkg.get())->addProperty(ignored, nystl::nystring("Socket"), member, true);
    AstNode known = node(NODE_NAME, "net"), unknown = node(NODE_NAME, "gone");
    // Both entries start with an empty class handle. verifyPackages has to fill in the one whose
    // key is a declared package's full name, and defer a report for the other.
    context->referencedPackages.insert({pkg->fullName(), PackageReference{ObjectHandle<IRObject>(), known}});
    context->referencedPackages.insert({nystl::nystring("gone"), PackageReference{ObjectHandle<IRObject>(), unknown}});

    context->verifyPackages();
    EXPECT_EQ(context->referencedPackages.find(pkg->fullName())->element.value.packageClass, pkg);
    ASSERT_EQ(context->deferredReports.count, 1u);
    EXPECT_STREQ(context->deferredReports.data[0].message.c_str(), "找不到包");
    EXPECT_EQ(context->deferredReports.data[0].node.node, unknown.node);
    EXPECT_EQ(context->deferredReportCount, 0);  // the package check is not counted
    // The unresolved reference is marked on its own node as well as in the deferred report.
    EXPECT_EQ(unknown->pendingMark, 1);

    // Members of resolved packages are found by plain names.
    context->resolveName(nystl::nystring("Socket"), AstNode());
    EXPECT_EQ(candidateObjects(), (std::vector<IRObject*>{member.get()}));
}

TEST_F(Services, BuiltinClassesAndFunctions) {
    // declareBuiltinTypes ran in SetUp: the root class is known as "Object".
    EXPECT_EQ(context->scopes.builtinHeap->findFirst(nystl::nystring("Object")), builtinObjectClass);
    EXPECT_EQ(context->scopes.builtinHeap->findFirst(nystl::nystring("int")), builtinIntClass);
    EXPECT_EQ(builtinIntClass->builtinLibraryClass, 1);
    // Built-in classes are held in their own list, so the declaration code is still empty and
    // registerFunction below accounts for its single entry.
    EXPECT_EQ(context->declarationCode->count, 0u);
    EXPECT_GT(context->builtinClasses->count, 0u);

    ObjectHandle<IRObject> pkg = packageClass("sys");
    ObjectHandle<IRObject> inside = newClass("Clock");
    // One call registers the class under two names: a prefixed one with the package in the
    // built-in heap, and the plain one among the package's static fields.
    context->declareBuiltinClass(pkg, inside, 1);
    EXPECT_EQ(context->scopes.builtinHeap->findFirst(nystl::nystring("$buildin_Clock@sys")), inside);
    EXPECT_EQ(dynamic_cast<ClassObject*>(pkg.get())->staticFields->findFirst(nystl::nystring("Clock")), inside);

    FunctionObject* f = new FunctionObject();
    registerLiveObject(f);
    ObjectHandle<IRObject> fn(f);
    f->setName(nystl::nystring("now"));
    f->setResult(IRResult(inside));
    context->registerFunction(fn);
    ASSERT_EQ(context->declarationCode->count, 1u);
    EXPECT_EQ(context->declarationCode->data[0], fn);
    const OperandSlot& name = f->operand(1);
    ASSERT_EQ(name.kind, OPK_CODE_REF);
    // The operand's handle is typed as an IR object but refers to a resource item, hence the cast;
    // the kind check that follows confirms it.
    auto* item = reinterpret_cast<ResourceItem*>(name.target.get());
    EXPECT_EQ(item->resourceKind(), RESOURCE_TEXT);
    EXPECT_STREQ(item->name.c_str(), f->fullName().c_str());
    // The same text is one resource.
    OperandSlot again = context->resources->findOrAdd(context, f->fullName(), RESOURCE_TEXT, nullptr, 0, AstNode());
    EXPECT_EQ(again.target, name.target);
    // registerFunction had already stored the full name as text, so the repeated request adds no
    // second resource.
    EXPECT_EQ(context->resources->size(), 1u);
}

TEST_F(Services, StructMapForTheLanguageService) {
    addSource("a.q", "");
    addSource("b.q", "");
    JsonItem* root = json_new_object();
    context->buildStructMap(root);
    std::vector<std::string> keys;
    // Walks the sibling links instead of looking keys up, so the comparison also fixes their
    // order. The keys are copied into strings and do not depend on the tree.
    for (JsonItem* item = root->child; item; item = item->next) keys.push_back(item->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"sources", "template_class", "template_instance", "heap"}));
    EXPECT_EQ(cJSON_GetArraySize(json_member(root, "template_class")), 0);
    EXPECT_EQ(cJSON_GetArraySize(json_member(root, "template_instance")), 0);
    JsonItem* sources = json_member(root, "sources");
    // Stops the test unless there are two entries, because the next check follows child->next
    // without testing it.
    ASSERT_EQ(cJSON_GetArraySize(sources), 2);
    EXPECT_STREQ(sources->child->next->valuestring, "b.q");
    // Deleting the root frees the members that buildStructMap attached to it.
    cJSON_Delete(root);
}

}  // namespace
