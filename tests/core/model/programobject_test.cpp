/*
 * Checks the behaviour that model objects share: how they are named, typed, locked, queried for
 * members and cut loose from one another. Objects are mostly built with the fixture's helpers and
 * held by handles, while the results and lock records they produce land in the fixture's context
 * and are read back from there. Several tests build the same object in two ways, one doing its
 * work at once and one putting it off, and require the same outcome. Because the context's lists
 * grow across calls, tests that make several queries clear them in between.
 */
#include <gtest/gtest.h>

#include "arrayobject.h"
#include "model_doubles.h"
#include "nativeimport.h"
#include "program_fixture.h"

namespace {

// A type that records the questions it is asked and offers one member.
class ProbeType : public IRObject {
public:
    // Counts the queries that reach the type itself, which lets a test tell a forwarded question
    // from one the variable settled alone.
    int namedVisits = 0;
    int cleared = 0;
    ProbeType() : IRObject("Probe", KIND_CLASS, ObjectHandle<IRObject>()) {}
    bool collectNamed(IntelliSenseResults* results, const nystl::nystring& searched) override {
        ++namedVisits;
        return IRObject::collectNamed(results, searched);
    }
    bool findMemberCall(CompileContext* context, const ObjectHandle<IRObject>&, const OperandSlot*, uint32_t, int32_t,
                        const nystl::nystring& memberName, const AstNode&) override {
        // The member takes whatever name was asked for and has no type, so a forwarded lookup for
        // wait shows up as a result named wait.
        ObjectHandle<IRObject> member = makeVariable(memberName.c_str(), ObjectHandle<IRObject>());
        ModelContext::addResult(context, IRResult(member));
        return true;
    }
    void clearLinks() override {
        ++cleared;
        // Counting comes on top of the normal work: the base still empties the links, so the probe
        // behaves like any other type when cleared.
        IRObject::clearLinks();
    }
};

using ProgramObjects = ProgramModelTest;

// Casting to the base must leave the address unchanged, which puts the counted base at offset zero
// in the derived classes too. The objects live on the stack and are not registered, since no
// handle is made to them.
TEST_F(ProgramObjects, EveryClassStartsWithItsCountedBase) {
    IRObject plain;
    FunctionObject function;
    ImportedFunction imported;
    EXPECT_EQ(static_cast<void*>(static_cast<qvSmartCore*>(&plain)), static_cast<void*>(&plain));
    EXPECT_EQ(static_cast<void*>(static_cast<qvSmartCore*>(&function)), static_cast<void*>(&function));
    EXPECT_EQ(static_cast<void*>(static_cast<qvSmartCore*>(&imported)), static_cast<void*>(&imported));
    EXPECT_EQ(static_cast<void*>(static_cast<IRObject*>(&imported)), static_cast<void*>(&imported));
}

// Name lookup asks an object whether it is a class of the model without a
// dynamic cast: the answer must be the cast's for every kind of object.
TEST_F(ProgramObjects, ClassObjectsAnswerAsTheCastWould) {
    // A plain IRObject of class kind, not a ClassObject, so the cast gives null for it. An answer
    // based on the kind alone would fail on this element.
    ObjectHandle<IRObject> foo = makeClass("Foo");
    auto held = [](IRObject* o) {
        registerLiveObject(o);
        return ObjectHandle<IRObject>(o);
    };
    ObjectHandle<IRObject> objects[] = {
        held(new IRObject()),          held(new FunctionObject()),
        held(new ImportedFunction()),  held(new ClassObject()),
        held(new ArrayObject(foo)),    held(new InstanceObject(foo, IRResult(foo))),
        held(new TempalteClassObject()), foo,
    };
    for (const ObjectHandle<IRObject>& o : objects)
        EXPECT_EQ(o->asClassObject(), dynamic_cast<ClassObject*>(o.get())) << typeid(*o.get()).name();
    // Pins one answer each way, so the loop above cannot pass merely because both sides give null
    // throughout: index 0 is the plain object and index 4 the array type.
    EXPECT_EQ(objects[0]->asClassObject(), nullptr);
    EXPECT_NE(objects[4]->asClassObject(), nullptr);
}

TEST_F(ProgramObjects, FreshObjectState) {
    IRObject o("n", KIND_VARIABLE, ObjectHandle<IRObject>());
    EXPECT_EQ(o.opcode, OP_VARIABLE);
    // These two flags start set, while the other flags and counters compared with a number below
    // start at zero.
    EXPECT_EQ(o.namedInScope, 1);
    EXPECT_EQ(o.initialised, 1);
    EXPECT_EQ(o.lockKind, 0u);
    EXPECT_EQ(o.declaredAbstract, 0);
    EXPECT_EQ(o.nativeTemplateFlag, 0);
    EXPECT_EQ(o.builtinLibraryClass, 0);
    EXPECT_EQ(o.inProgress, 0);
    EXPECT_EQ(o.templateParamTotal, 0u);
    EXPECT_FALSE(o.isFinal());
    EXPECT_FALSE(o.hasConstant());
    // Layout: the byte and 32-bit fields fill the words beside each other
    // (an 88-byte instruction part and 384 bytes of its own).
    EXPECT_EQ(sizeof(IRObject), 472u);
    // A class reference shares the variable's opcode although its kind differs. A function starts
    // with opcode 0 but already reports its kind.
    IRObject reference("$class1@Foo", KIND_CLASS_REFERENCE, ObjectHandle<IRObject>());
    EXPECT_EQ(reference.opcode, OP_VARIABLE);
    FunctionObject f;
    EXPECT_EQ(f.opcode, 0);
    EXPECT_EQ(f.kind(), KIND_FUNCTION);
}

// A full name is the type's full name and an @, both left out when there is no type, then the
// owner path, a slash and the name, and #C when final. For x this gives /int#C for the type, @,
// /Foo for the owner and /x, which reads /int#C@/Foo/x.
TEST_F(ProgramObjects, FullNames) {
    ObjectHandle<IRObject> foo = makeClass("Foo");
    ObjectHandle<IRObject> n = makeVariable("n", intType);
    ObjectHandle<IRObject> x = makeVariable("x", intType);
    setOwner(x, foo);
    ObjectHandle<IRObject> linked = makeVariable("y", ObjectHandle<IRObject>());
    // The link name takes the place of the plain name in the full name: /y$1, not /y.
    linked->setLinkName(nystl::nystring("y$1"));
    ObjectHandle<IRObject> constant = makeVariable("K", intType);
    constant->setFinal(true);
    // The constant was named when it was made, before it became final, so #C appears only after
    // this rebuild.
    constant->rebuildFullName();

    ObjectHandle<IRObject> box = makeClass("Box");
    ObjectHandle<IRObject> boxInt = makeClass("Box");
    // Arguments appear by their own full names, joined by commas: int gives /int#C and Foo gives
    // /Foo, hence /Box</int#C,/Foo>.
    boxInt->templateArgs.push_back(IRResult(intType));
    boxInt->templateArgs.push_back(IRResult(foo));
    boxInt->setTemplateOrigin(box, AstNode());
    boxInt->rebuildFullName();

    struct Case {
        ObjectHandle<IRObject> object;
        const char* expected;
    } cases[] = {
        {intType, "/int#C"},      {foo, "/Foo"},       {n, "/int#C@/n"},
        {x, "/int#C@/Foo/x"},     {linked, "/y$1"},    {constant, "/int#C@/K#C"},
        {boxInt, "/Box</int#C,/Foo>"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.object->fullName().c_str(), c.expected);

    // Unlike setFinal, setName renews the full name by itself, and the #C mark is kept.
    constant->setName(nystl::nystring("L"));
    EXPECT_STREQ(constant->fullName().c_str(), "/int#C@/L#C");
}

// A temporary's full name is made when first asked for; it must read as the
// one made at once would, whatever was set on the temporary in between
// without a rebuild, and a rebuild must still see every later change.
TEST_F(ProgramObjects, TemporaryFullNamesReadAsTheOnesMadeAtOnce) {
    ObjectHandle<IRObject> foo = makeClass("Foo");
    ObjectHandle<IRObject> box = makeClass("Box");
    ObjectHandle<IRObject> boxInt = makeClass("Box");
    boxInt->templateArgs.push_back(IRResult(intType));
    boxInt->setTemplateOrigin(box, AstNode());
    boxInt->rebuildFullName();

    struct Case {
        ObjectHandle<IRObject> type;
        const char* expected;
    } cases[] = {
        {ObjectHandle<IRObject>(), "/"},
        {intType, "/int#C@/"},
        {foo, "/Foo@/"},
        {boxInt, "/Box</int#C>@/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        IRObject eager(nystl::nystring(), KIND_VARIABLE, c.type);
        // Holds on to the type in pendingNameType instead of building the text; the first call of
        // fullName() builds it.
        IRObject lazy(IRObject::TemporaryTag{}, c.type);
        EXPECT_EQ(lazy.kind(), KIND_VARIABLE);
        EXPECT_EQ(lazy.opcode, eager.opcode);
        EXPECT_STREQ(lazy.name().c_str(), "");
        // Made final and given a value without a rebuild, as a literal is.
        eager.setFinal(true);
        lazy.setFinal(true);
        // No expected text carries a #C for the temporary itself; the one in /int#C@/ belongs to
        // int. The late name must therefore leave out a flag that was set before the name was
        // made, as the eager one does.
        EXPECT_STREQ(eager.fullName().c_str(), c.expected);
        EXPECT_STREQ(lazy.fullName().c_str(), c.expected);
        // Asking for the name also lets go of the extra handle on the type, so a temporary does
        // not keep it longer than needed.
        EXPECT_TRUE(lazy.pendingNameType.empty());
        // A rebuild sees the flag on both.
        eager.rebuildFullName();
        lazy.rebuildFullName();
        EXPECT_STREQ(lazy.fullName().c_str(), eager.fullName().c_str());
    }

    // Given another type before its name was asked for: the new type's name.
    IRObject retyped(IRObject::TemporaryTag{}, intType);
    // The pending type has to follow the change; a name built from the old one would read /int#C@/
    // here.
    retyped.setType(foo);
    EXPECT_STREQ(retyped.fullName().c_str(), "/Foo@/");
    // Named, then owned: the owner shows as it would on any object.
    IRObject owned(IRObject::TemporaryTag{}, intType);
    owned.setName(nystl::nystring("t"));
    EXPECT_STREQ(owned.fullName().c_str(), "/int#C@/t");
    // Links cleared before the name was asked for: the name is made, and
    // the type let go.
    ObjectHandle<IRObject> dropped(new IRObject(IRObject::TemporaryTag{}, foo));
    // Clearing has to build the name before it drops the type. In the other order the text would
    // come out as /, the name of an untyped temporary.
    clearLinksOf(dropped);
    EXPECT_TRUE(dropped->pendingNameType.empty());
    EXPECT_STREQ(dropped->fullName().c_str(), "/Foo@/");
}

// A variable made without its full name, whose owner is set next, must end
// as the one made named: the same full name and name, and the same kind,
// type and opcode; setting the owner from a result given up takes it over
// and leaves the same embedded result as a copy would.
TEST_F(ProgramObjects, OwnerSetNextNamesTheVariableAsIfNamedAtOnce) {
    ObjectHandle<IRObject> foo = makeClass("Foo");
    ObjectHandle<IRObject> inner = makeClass("Inner");
    // Gives a two-step owner chain: a variable named deep inside Inner shows the whole path,
    // /Foo/Inner/deep, after its type.
    setOwner(inner, foo);
    // The rows cover no owner, one owner, a nested owner, no type and an empty name, which keeps
    // its closing slash. The last row shows that a class reference leaves its type out: it has
    // type Foo but reads /$class0@K.
    struct Case {
        const char* name;
        int32_t kind;
        ObjectHandle<IRObject> type;
        ObjectHandle<IRObject> owner;
        const char* expected;
    } cases[] = {
        {"n", KIND_VARIABLE, intType, ObjectHandle<IRObject>(), "/int#C@/n"},
        {"x", KIND_VARIABLE, intType, foo, "/int#C@/Foo/x"},
        {"deep", KIND_VARIABLE, foo, inner, "/Foo@/Foo/Inner/deep"},
        {"untyped", KIND_VARIABLE, ObjectHandle<IRObject>(), foo, "/Foo/untyped"},
        {"", KIND_VARIABLE, intType, foo, "/int#C@/Foo/"},
        {"$class0@K", KIND_CLASS_REFERENCE, foo, ObjectHandle<IRObject>(), "/$class0@K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const nystl::nystring name(c.name);
        IRObject named(name, c.kind, c.type);
        named.setResult(IRResult(c.owner));
        // Made without a full name, so setResult has to come next. That holds for rows without an
        // owner as well, where an empty result still completes the name.
        IRObject later(IRObject::OwnerNextTag{}, name, c.kind, c.type);
        IRResult given(c.owner);
        later.setResult(std::move(given));
        // The handle was taken over rather than copied, so the source is left empty.
        EXPECT_TRUE(given.object.empty());
        EXPECT_STREQ(later.fullName().c_str(), c.expected);
        EXPECT_STREQ(named.fullName().c_str(), c.expected);
        // A text comparison stops at the first NUL, so lengths and stored counts are compared too;
        // a stray extra character behind the text would otherwise go unseen.
        EXPECT_EQ(later.fullName().length, named.fullName().length);
        EXPECT_STREQ(later.name().c_str(), named.name().c_str());
        EXPECT_EQ(later.name().length, named.name().length);
        EXPECT_EQ(later.name().count, named.name().count);
        EXPECT_EQ(later.kind(), named.kind());
        EXPECT_EQ(later.opcode, named.opcode);
        EXPECT_EQ(later.type.get(), named.type.get());
        EXPECT_EQ(later.owner().get(), named.owner().get());
        // Made final after the owner, as a constant is: no rebuild until asked.
        later.setFinal(true);
        named.setFinal(true);
        later.rebuildFullName();
        named.rebuildFullName();
        EXPECT_STREQ(later.fullName().c_str(), named.fullName().c_str());
    }
    // The owner handle is counted once by each object holding it, whichever
    // way it was given.
    const int32_t before = foo->refCount;
    {
        IRObject copied(IRObject::OwnerNextTag{}, nystl::nystring("a"), KIND_VARIABLE, intType);
        IRResult kept(foo);
        copied.setResult(kept);
        // Two more than before: one for kept, which still holds Foo after being copied from, and
        // one for the variable.
        EXPECT_EQ(foo->refCount, before + 2);
        IRObject moved(IRObject::OwnerNextTag{}, nystl::nystring("b"), KIND_VARIABLE, intType);
        moved.setResult(IRResult(foo));
        // One more and not two, because the temporary result gave its handle to the variable
        // instead of sharing it.
        EXPECT_EQ(foo->refCount, before + 3);
    }
    // Leaving the block destroys both variables and kept, so the three extra counts must be gone
    // again.
    EXPECT_EQ(foo->refCount, before);
}

TEST_F(ProgramObjects, DisplayNames) {
    ObjectHandle<IRObject> increment = makeFunction("++b", voidType);
    // The operator flag decides how the name is read: ++b loses its trailing b and becomes
    // operator++, while the plain function sub keeps its own b.
    increment->isOperator = 1;
    ObjectHandle<IRObject> addAssign = makeFunction("+=", voidType);
    addAssign->isOperator = 1;
    ObjectHandle<IRObject> plainB = makeFunction("sub", voidType);

    ObjectHandle<IRObject> map = makeClass("Map");
    ObjectHandle<IRObject> mapStringInt = makeClass("Map");
    // Display names use the short names of the arguments, so this reads Map<String,int> without
    // the slashes and #C marks of a full name.
    mapStringInt->templateArgs.push_back(IRResult(stringType));
    mapStringInt->templateArgs.push_back(IRResult(intType));
    mapStringInt->setTemplateOrigin(map, AstNode());
    ObjectHandle<IRObject> emptyMap = makeClass("Map");
    // An origin without arguments still shows its brackets, as Map<>.
    emptyMap->nativeOriginHandle = asClass(map);

    struct Case {
        ObjectHandle<IRObject> object;
        const char* expected;
    } cases[] = {
        {increment, "operator++"}, {addAssign, "operator+="},    {plainB, "sub"},
        {mapStringInt, "Map<String,int>"}, {emptyMap, "Map<>"}, {objectType, "Object"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.object->displayName().c_str(), c.expected);
}

TEST_F(ProgramObjects, OneLockRecordPerObject) {
    struct Step {
        uint32_t requested;
        bool refused;
    };
    // Read and write requests can be mixed on one object, but a plain lock goes with neither,
    // whichever came first. The record keeps the opcode of the first request: write followed by
    // read stays OP_LOCKWRITE.
    struct Case {
        std::vector<Step> steps;
        int32_t recordOpcode;
    } cases[] = {
        {{{LOCK_WRITE, false}, {LOCK_READ, false}, {LOCK_PLAIN, true}}, OP_LOCKWRITE},
        {{{LOCK_READ, false}, {LOCK_WRITE, false}, {LOCK_READ, false}}, OP_LOCKREAD},
        {{{LOCK_PLAIN, false}, {LOCK_PLAIN, false}, {LOCK_READ, true}, {LOCK_WRITE, true}}, OP_LOCK},
    };
    for (const Case& c : cases) {
        // Records are counted per case, so those of the previous case have to go first.
        context.declarations.clear();
        ObjectHandle<IRObject> v = makeVariable("lock", intType);
        for (const Step& s : c.steps) {
            OperandSlot got = v->lockOperand(context.handle(), s.requested);
            if (s.refused) {
                EXPECT_EQ(got.kind, OPK_REFUSED);
                // A refused request yields no operand to follow; the count after the loop shows
                // that it added no record either.
                continue;
            }
            EXPECT_EQ(got.kind, OPK_CODE_REF);
            ASSERT_EQ(context.declarations.count, 1u);
            // Each granted request refers to the single record made by the first one, rather than
            // to a copy.
            EXPECT_EQ(got.target.get(), context.declarations.data[0].get());
        }
        ASSERT_EQ(context.declarations.count, 1u);
        EXPECT_EQ(context.declarations.data[0]->opcode, c.recordOpcode);
        EXPECT_EQ(context.declarations.data[0]->imageSize(), 16u);
        // Later requests, granted or refused, do not change the kind the object was first locked
        // with.
        EXPECT_EQ(v->lockKind, c.steps[0].requested);
    }
}

TEST_F(ProgramObjects, IntrinsicMethodsOfPlainLocks) {
    ProbeType* probe = new ProbeType();
    ObjectHandle<IRObject> type = hold(probe);
    ObjectHandle<IRObject> v = makeVariable("lock", type);

    auto names = [&](const char* member) {
        // Results pile up in the context, so without this a call would also return the names found
        // by the one before.
        context.results.clear();
        v->findMemberCall(context.handle(), v, nullptr, 7, 0, nystl::nystring(member), AstNode());
        std::vector<std::string> out;
        for (const IRResult& r : context.results) out.push_back(r.object->name().c_str());
        return out;
    };

    v->lockKind = LOCK_PLAIN;
    // The variable adds its built-in methods first and then passes the question on to its type,
    // whose probe supplies the last entry. For wait there are two built-in forms, without and with
    // a time.
    EXPECT_EQ(names("wait"), (std::vector<std::string>{"$special/_sync_wait", "$special/_sync_waittime", "wait"}));
    // Read now, because the next call of names() clears the list. The copied handle keeps the
    // function alive on its own.
    ObjectHandle<IRObject> timed = context.results.data[1].object;
    EXPECT_EQ(timed->typeOf().get(), boolType.get());
    ASSERT_EQ(timed->parameterCount(), 1u);
    EXPECT_STREQ(timed->parameterAt(0)->name().c_str(), "millionSecond");
    EXPECT_EQ(timed->parameterAt(0)->typeOf().get(), intType.get());
    EXPECT_EQ(context.results.data[0].object->typeOf().get(), voidType.get());
    EXPECT_EQ(context.results.data[0].object->parameterCount(), 0u);
    EXPECT_EQ(names("notify"), (std::vector<std::string>{"$special/_sync_notify", "notify"}));
    EXPECT_EQ(names("notifyAll"), (std::vector<std::string>{"$special/_sync_notifyall", "notifyAll"}));

    // With a read lock, a write lock or no lock at all, the built-in methods are left out and just
    // the type's own member remains.
    for (uint32_t other : {uint32_t(LOCK_READ), uint32_t(LOCK_WRITE), 0u}) {
        v->lockKind = other;
        EXPECT_EQ(names("wait"), (std::vector<std::string>{"wait"}));
    }
    // Objects other than variables have no members of their own here.
    context.results.clear();
    EXPECT_FALSE(intType->findMemberCall(context.handle(), intType, nullptr, 7, 0, nystl::nystring("wait"), AstNode()));
    EXPECT_EQ(context.results.count, 0u);
}

TEST_F(ProgramObjects, NameQueryVisitsAnObjectOncePerPass) {
    ProbeType* probe = new ProbeType();
    ObjectHandle<IRObject> type = hold(probe);
    ObjectHandle<IRObject> v = makeVariable("v", type);
    IntelliSenseResults results;
    results.passStamp = 1;

    EXPECT_TRUE(v->collectNamed(&results, nystl::nystring("other")));
    // The same stamp means the same pass: the repeat still answers true but does not reach the
    // type again, so the count stays at one.
    EXPECT_TRUE(v->collectNamed(&results, nystl::nystring("other")));
    EXPECT_EQ(probe->namedVisits, 1);
    EXPECT_EQ(results.items.count, 0u);

    // A new stamp starts a new pass; with the old one the variable would count as already visited
    // and nothing would be added.
    results.passStamp = 2;
    EXPECT_TRUE(v->collectNamed(&results, nystl::nystring("Probe")));
    EXPECT_EQ(probe->namedVisits, 1);  // the type is added, not asked
    ASSERT_EQ(results.items.count, 1u);
    EXPECT_EQ(results.items.data[0].get(), type.get());
}

TEST_F(ProgramObjects, ResultSetSkipsMadeUpNamesAndRepeats) {
    IntelliSenseResults results;
    ObjectHandle<IRObject> a = makeVariable("a", intType);
    // Seven adds leave one item: four names that are empty or begin with !, $ or @, one repeat and
    // one empty handle are dropped.
    for (const char* hidden : {"!x", "$x", "@x", ""}) results.add(makeVariable(hidden, intType));
    results.add(a);
    results.add(a);
    results.add(ObjectHandle<IRObject>());
    ASSERT_EQ(results.items.count, 1u);
    EXPECT_EQ(results.items.data[0].get(), a.get());
}

TEST_F(ProgramObjects, ClearLinksEmptiesHandlesAndKeepsNames) {
    ProbeType* probe = new ProbeType();
    ObjectHandle<IRObject> type = hold(probe);
    ObjectHandle<IRObject> owner = makeClass("Owner");
    ObjectHandle<IRObject> v = makeVariable("v", type);
    setOwner(v, owner);
    v->declNode = makeTestNode();
    v->setConstantValue(OperandSlot::immediate(5, OPK_INT));
    // Fills the lock slot with a handle to the new record, so that clearing has something to empty
    // there.
    v->lockOperand(context.handle(), LOCK_PLAIN);

    clearLinksOf(v);
    EXPECT_TRUE(v->type.empty());
    EXPECT_TRUE(v->owner().empty());
    EXPECT_TRUE(v->declNode.empty());
    EXPECT_TRUE(v->lockSlot.target.empty());
    // Clearing the variable also cleared its type, and did so exactly once.
    EXPECT_EQ(probe->cleared, 1);
    EXPECT_STREQ(v->name().c_str(), "v");
    EXPECT_EQ(v->kind(), KIND_VARIABLE);
    // The constant is a plain value and not a handle, so it survives along with the name and the
    // kind.
    EXPECT_TRUE(v->hasConstant());
    EXPECT_EQ(v->constantValue().value, 5);

    // Nothing to follow: only the object's own operands, node and result go.
    ObjectHandle<IRObject> bare = makeVariable("bare", ObjectHandle<IRObject>());
    bare->declNode = makeTestNode();
    clearLinksOf(bare);
    EXPECT_TRUE(bare->declNode.empty());
    // The full name is kept as text and needs no link to be read after clearing.
    EXPECT_STREQ(bare->fullName().c_str(), "/bare");
}

TEST_F(ProgramObjects, TypeQuestionsThroughTheDeclaredType) {
    ObjectHandle<IRObject> s = makeVariable("s", stringType);
    ObjectHandle<IRObject> b = makeVariable("b", boolType);
    ObjectHandle<IRObject> i = makeVariable("i", intType);
    ObjectHandle<IRObject> untyped = makeVariable("u", ObjectHandle<IRObject>());
    // A variable answers through its type, a type answers for itself, and a variable without a
    // type says no to all three questions.
    struct Case {
        ObjectHandle<IRObject> object;
        bool numeric, string, boolean;
    } cases[] = {
        {s, false, true, false},       {b, false, false, true},     {i, true, false, false},
        {untyped, false, false, false}, {intType, true, false, false}, {stringType, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object->name().c_str());
        EXPECT_EQ(c.object->isNumeric(), c.numeric);
        EXPECT_EQ(c.object->isString(), c.string);
        EXPECT_EQ(c.object->isBool(), c.boolean);
    }
    EXPECT_EQ(intType->primitiveSize(), 4u);
    // A String has no primitive size and reports 0 instead of failing.
    EXPECT_EQ(stringType->primitiveSize(), 0u);
    EXPECT_TRUE(i->sameType(i));
    EXPECT_FALSE(i->sameType(s));
    EXPECT_TRUE(i->isStaticAccess());  // no owner
    // Having an owner turns the answer round: an owned variable needs the static flag to count as
    // static access, while an unowned one does not.
    setOwner(i, makeClass("C"));
    EXPECT_FALSE(i->isStaticAccess());
    i->setStatic(true);
    EXPECT_TRUE(i->isStaticAccess());
}

// Objects made without a name: each reads as the empty text laid out as a
// pushed NUL, and naming one, by every way a name is set, leaves the others
// (and objects made later) unnamed.
TEST_F(ProgramObjects, UnnamedObjectsReadEmptyAndNamingOneNamesNoOther) {
    struct Maker {
        const char* what;
        IRObject* (*make)(const ObjectHandle<IRObject>& type);
    } makers[] = {
        {"plain", [](const ObjectHandle<IRObject>&) { return new IRObject(); }},
        {"temporary", [](const ObjectHandle<IRObject>& t) { return new IRObject(IRObject::TemporaryTag{}, t); }},
        {"class", [](const ObjectHandle<IRObject>&) -> IRObject* { return new ClassObject(); }},
    };
    // The last three write to the name text directly and bypass setName, so the guarantee cannot
    // rest on setName alone.
    struct Namer {
        const char* what;
        void (*name)(IRObject& object);
        const char* expected;
    } namers[] = {
        {"setName", [](IRObject& o) { o.setName(nystl::nystring("given")); }, "given"},
        {"setName empty", [](IRObject& o) { o.setName(nystl::nystring("")); }, ""},
        {"assign", [](IRObject& o) { o.nameText.assign(nystl::nystring("assigned")); }, "assigned"},
        {"init_cstr", [](IRObject& o) { o.nameText.init_cstr("initial"); }, "initial"},
        {"set_cstr", [](IRObject& o) { o.nameText = "set"; }, "set"},
    };
    // Runs each of the three kinds of object through each of the five ways of naming, fifteen
    // pairs in all, with fresh objects for each pair.
    for (const Maker& m : makers) {
        for (const Namer& n : namers) {
            SCOPED_TRACE(std::string(m.what) + " / " + n.what);
            ObjectHandle<IRObject> first(m.make(intType));
            ObjectHandle<IRObject> second(m.make(intType));
            const nystl::nystring& untouched = second->name();
            EXPECT_EQ(untouched.length, 0u);
            ASSERT_NE(untouched.data, nullptr);
            EXPECT_EQ(untouched.data[0], 0);
            // The stored count includes the closing NUL: the empty text has length 0 but count 1,
            // and a copy must keep that layout.
            EXPECT_EQ(untouched.count, 1u);
            EXPECT_STREQ(untouched.c_str(), "");
            nystl::nystring copy(untouched);
            EXPECT_EQ(copy.length, 0u);
            EXPECT_EQ(copy.count, 1u);

            n.name(*first);
            EXPECT_STREQ(first->name().c_str(), n.expected);
            EXPECT_STREQ(second->name().c_str(), "");
            EXPECT_EQ(second->name().length, 0u);
            // An object made after the naming has to start empty too, which it would not if the
            // naming had written into storage that unnamed objects share.
            ObjectHandle<IRObject> later(m.make(intType));
            EXPECT_STREQ(later->name().c_str(), "");
            EXPECT_EQ(later->name().length, 0u);
        }
    }
    // An array type names itself over the empty name it starts with.
    ObjectHandle<IRObject> array(new ArrayObject(intType));
    EXPECT_STREQ(array->name().c_str(), "array");
    // Checks the same for the array type: naming itself must not change what a new plain object
    // starts with.
    IRObject fresh;
    EXPECT_STREQ(fresh.name().c_str(), "");
}

// The keyword test answers as equals_cstr does, near misses included.
TEST_F(ProgramObjects, KeywordTestAnswersAsTheTextComparison) {
    nystl::nystring withNul("this");
    // Gives a text of length 5 that prints as this: the added NUL counts as part of the text, and
    // another one closes it. A comparison that ignored the length would take it for the keyword.
    withNul.push_back(char(0));
    withNul.length = 5;  // "this" and a NUL inside the text
    // A string without any storage, so the test must cope with having no text to look at.
    nystl::nystring unset(nystl::nystring::no_storage);
    const nystl::nystring texts[] = {nystl::nystring("this"), nystl::nystring("thi"), nystl::nystring("thiss"),
                                     nystl::nystring("This"), nystl::nystring(""), nystl::nystring("super"),
                                     nystl::nystring("supe"), withNul, unset};
    for (const nystl::nystring& t : texts) {
        // The length is part of the trace because this with and without the inner NUL would
        // otherwise print alike.
        SCOPED_TRACE(std::string(t.c_str()) + " length " + std::to_string(t.length));
        // Compared with equals_cstr rather than with fixed answers, so the two have to agree on
        // the odd texts as well.
        EXPECT_EQ(isKeyword(t, "this"), t.equals_cstr("this"));
        EXPECT_EQ(isKeyword(t, "super"), t.equals_cstr("super"));
    }
}

}  // namespace
