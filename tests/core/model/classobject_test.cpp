/*
 * Checks class objects from the bytes of their image record to the way members are placed,
 * inherited and looked up. Members go in through the add methods, which report a position, a
 * reference or a refusal in an operand slot, and the tests then read the tables behind them.
 * Lookups append to the context's result list, so most tests clear it between calls. Writing a
 * record needs a fixed order: the class gets its slot, offsets are assigned, operands are
 * resolved, and then the bytes are written. What the class asks of its surroundings is answered
 * and recorded by the services of the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "class_fixture.h"

namespace {

class ClassObjects : public ClassModelTest {
protected:
    // A hidden slot variable at a known image position, as the pipeline
    // makes one per class.
    static ObjectHandle<IRObject> slotAt(const ObjectHandle<ClassObject>& c, int64_t position) {
        // Operand 0 of a class refers to its slot. The record stores the slot's distance from the
        // record's end there, and references to the class use the slot's position, so both follow
        // from `position`.
        ObjectHandle<IRObject> slot = makeVariable("$class0@X", ObjectHandle<IRObject>());
        slot->imagePosition = position;
        c->operand(0).initFunctionRef(ObjectHandle<qvircode>(slot), 0);
        return slot;
    }
    static void writeRecord(const ObjectHandle<ClassObject>& c, CompileContext* context, uint64_t at,
                            nystl::nyByteStream& out) {
        // The three steps depend on one another: resolving turns positions into distances from the
        // record's end, which are known only once the offset is assigned. `at` must be the same in
        // the first and last call. Both calls are also held to imageSize(), so the reserved and
        // the written length cannot drift apart.
        EXPECT_EQ(c->assignImageOffset(context, at), at + c->imageSize());
        c->resolveOperands(context);
        EXPECT_EQ(c->writeImage(context, out, at), c->imageSize());
    }
};

void putU32(std::vector<uint8_t>& v, uint32_t x) {
    // Lowest byte first, whatever the host's byte order: 153 becomes 99 00 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void putOperand(std::vector<uint8_t>& v, uint32_t kind, int64_t value) {
    // An operand takes 12 bytes, 4 for the kind and 8 for the value. The cast to unsigned keeps
    // the two's complement pattern, so -1 is written as eight FF bytes.
    putU32(v, kind);
    for (int i = 0; i < 8; ++i) v.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

TEST_F(ClassObjects, EmptyClassRecordByteForByte) {
    ObjectHandle<ClassObject> c = newClass("Empty");
    ObjectHandle<IRObject> slot = slotAt(c, 400);
    nystl::nyByteStream out;
    writeRecord(c, ctx(), 1000, out);
    // The size adds up as 4 for the leading word, 9 operands of 12 bytes, 4 for the value type and
    // 5 empty tables of 8 bytes: 4 + 108 + 4 + 40 = 156.
    ASSERT_EQ(out.dataSize, 156u);
    // Offsets in the record count from its end, 1000 + 156. The slot at 400 is therefore stored as
    // -756, and the two resources at 5000 and 5100 as 3844 and 3944.
    const int64_t end = 1156;
    ASSERT_EQ(services.resources.count, 2u);  // name, then full name
    std::vector<uint8_t> expected;
    putU32(expected, 153);
    putOperand(expected, OPK_OFFSET, 400 - end);
    putOperand(expected, OPK_INT, 156);
    putOperand(expected, OPK_RESOURCE, services.resources.data[0]->imagePosition - end);
    putOperand(expected, OPK_INT, 0);
    putOperand(expected, OPK_INT, 0);
    // This is the operand for the base class, at byte 64; a class without a base holds the plain
    // number -1 there.
    putOperand(expected, OPK_INT, -1);
    putOperand(expected, OPK_RESOURCE, services.resources.data[1]->imagePosition - end);
    putOperand(expected, OPK_INT, 0);
    putOperand(expected, OPK_INT, 0);
    putU32(expected, 0);  // value type of a program class
    // An empty table is still written, as its kind followed by a member count of 0. The order of
    // the kinds is part of the record's layout.
    for (uint32_t kind : {14u, 0u, 12u, 13u, 11u}) {
        putU32(expected, kind);
        putU32(expected, 0);
    }
    ASSERT_EQ(expected.size(), 156u);
    EXPECT_EQ(0, std::memcmp(expected.data(), out.data, 156));
    // A class has two positions that must not be mixed up: where its record lies, 1000, and where
    // references to it point, the slot at 400.
    EXPECT_EQ(c->recordImagePosition(), 1000);
    EXPECT_EQ(c->imageOffset(), 400) << "references to a class address its slot";
}

TEST_F(ClassObjects, BaseClassOperandByKindOfBase) {
    ObjectHandle<ClassObject> base = newClass("Base");
    ObjectHandle<IRObject> baseSlot = slotAt(base, 200);
    // The base gets a record position of 600 that differs from its slot's 200, so the check below
    // can tell which of the two the derived record refers to.
    base->assignImageOffset(ctx(), 600);

    ObjectHandle<ClassObject> fromProgram = newClass("A");
    ObjectHandle<IRObject> s1 = slotAt(fromProgram, 300);
    fromProgram->inheritFrom(obj(base));
    nystl::nyByteStream out;
    writeRecord(fromProgram, ctx(), 1000, out);
    int64_t end = 1000 + int64_t(out.dataSize);
    // Byte 64 is the kind of operand 5 (4 + 5 * 12) and byte 68 its value. The distance runs from
    // the record's end to the base's slot at 200, not to its record at 600.
    EXPECT_EQ(u32At(out, 64), uint32_t(OPK_OFFSET));
    EXPECT_EQ(i64At(out, 68), 200 - end);

    ObjectHandle<ClassObject> fromLibrary = newClass("B");
    ObjectHandle<IRObject> s2 = slotAt(fromLibrary, 300);
    fromLibrary->inheritFrom(obj(builtinExceptionClass));
    nystl::nyByteStream out2;
    writeRecord(fromLibrary, ctx(), 2000, out2);
    // A base from the library has no place in this image, so the operand names it by a number
    // under its own kind. The value stays 10 wherever the record lies; neither 2000 nor the
    // record's size enters it.
    EXPECT_EQ(u32At(out2, 64), uint32_t(OPK_SYSCLASS));
    EXPECT_EQ(i64At(out2, 68), 10);
}

TEST_F(ClassObjects, SubclassTablesStartWithTheBaseMembers) {
    ObjectHandle<ClassObject> base = newClass("Base");
    ObjectHandle<IRObject> a = makeFunction("a", type(builtinVoidClass));
    ObjectHandle<IRObject> b = makeFunction("b", type(builtinIntClass), {type(builtinIntClass)});
    // Owners are set before the methods are added, because the override check compares the owner
    // of the new method with that of the existing one.
    setOwner(a, obj(base));
    setOwner(b, obj(base));
    OperandSlot r;
    base->addMethod(r, a->name(), a, false);
    base->addMethod(r, b->name(), b, false);

    ObjectHandle<ClassObject> derived = newClass("Derived");
    // Inheriting copies the base's members in first, so a and b keep positions 0 and 1 in the
    // derived table. It also marks the table as still to be checked.
    derived->inheritFrom(obj(base));
    EXPECT_EQ(derived->rebuildPending, 1);
    ObjectHandle<IRObject> c = makeFunction("c", type(builtinVoidClass));
    ObjectHandle<IRObject> b2 = makeFunction("b", type(builtinIntClass), {type(builtinIntClass)});
    setOwner(c, obj(derived));
    setOwner(b2, obj(derived));
    // The analysis adds declared methods unchecked, then has them checked
    // against the base.
    for (const ObjectHandle<IRObject>& m : {c, b2}) {
        // The flag is up only during the add. While it is set b2 is appended as a second b; once
        // it is down, checkOverrides can treat b2 as an ordinary override.
        m->uncheckedAdd = 1;
        derived->addMethod(r, m->name(), m, false);
        m->uncheckedAdd = 0;
    }
    // Before the check the table holds a, b, c and b2. checkOverrides then moves b2 into the
    // position of the inherited b, which leaves three members and lets b be found at position 1 in
    // both classes.
    EXPECT_EQ(derived->instanceMethods->members.count, 4u);
    derived->checkOverrides(ctx());
    EXPECT_TRUE(context.errors.empty());
    EXPECT_EQ(derived->rebuildPending, 0);
    EXPECT_EQ(names(derived->instanceMethods), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(derived->instanceMethods->members.data[1].get(), b2.get());
    // Operand 5 refers to the base, the same operand that the record writes at byte 64.
    EXPECT_EQ(derived->operand(5).target.get(), static_cast<qvircode*>(base.get()));
}

TEST_F(ClassObjects, FieldConflictsAndPeerFieldNames) {
    ObjectHandle<ClassObject> c = newClass("Stream", 33);
    OperandSlot r;
    ObjectHandle<IRObject> method = makeFunction("size", type(builtinIntClass));
    c->addMethod(r, method->name(), method, false);
    c->addField(r, nystl::nystring("size"), makeVariable("size", type(builtinIntClass)), false);
    EXPECT_FALSE(isRefusal(r)) << "a field may share a method's name";
    // Refused although the existing field is an instance field of another type and this one is
    // static: a field's name must be free among both kinds of field, while the method `size` does
    // not count.
    c->addField(r, nystl::nystring("size"), makeVariable("size", type(builtinLongClass)), true);
    ASSERT_TRUE(isRefusal(r));
    EXPECT_EQ(r.value, CHECK_SAME_KIND_EXISTS);

    c->addField(r, nystl::nystring("a"), makeVariable("a", type(builtinIntClass)), false);
    c->addField(r, nystl::nystring("b"), makeVariable("b", type(builtinIntClass)), false);
    ObjectHandle<IRObject> peer = makeVariable("", type(builtinLongClass));
    // The fields size, a and b hold positions 0 to 2, so the unnamed one gets 3. Its name is built
    // from the class name and that position, which keeps it apart from declared fields.
    c->addNativeObjectField(r, peer);
    EXPECT_EQ(r.kind, OPK_OBJECT_PTR);
    EXPECT_EQ(r.value, 3);
    EXPECT_EQ(names(c->instanceFields).back(), "$native_object@Stream!3");
    EXPECT_TRUE(peer->isFinal());

    ObjectHandle<IRObject> named = makeVariable("obj", type(builtinLongClass));
    // A field that brings its own name keeps it; the generated name is for an empty one.
    c->addNativeObjectField(r, named);
    EXPECT_EQ(names(c->instanceFields).back(), "obj");
}

TEST_F(ClassObjects, StaticConstantsOfTwoClassesDoNotCollide) {
    ObjectHandle<ClassObject> math = newClass("Math", 32);
    ObjectHandle<ClassObject> other = newClass("Other", 40);
    ObjectHandle<IRObject> e1 = makeVariable("E", type(builtinDoubleClass));
    ObjectHandle<IRObject> e2 = makeVariable("E", type(builtinDoubleClass));
    ObjectHandle<IRObject> pi = makeVariable("PI", type(builtinDoubleClass));
    OperandSlot r;
    // A constant is entered twice: in the shared globals heap under "$Class@Name", and in the
    // class's own static fields under its plain name. The class part of the heap name lets both
    // classes have an E.
    math->addStaticConstant(r, ctx(), e1);
    EXPECT_FALSE(isRefusal(r));
    math->addStaticConstant(r, ctx(), pi);
    other->addStaticConstant(r, ctx(), e2);
    EXPECT_FALSE(isRefusal(r));
    EXPECT_EQ(names(services.heap), (std::vector<std::string>{"$Math@E", "$Math@PI", "$Other@E"}));
    // The upper 32 bits hold the class id and the lower 32 the position among that class's static
    // fields. PI of class 32 is second there, so its word is 137438953473.
    EXPECT_EQ(e1->storageWord, (uint64_t(32) << 32) | 0);
    EXPECT_EQ(pi->storageWord, (uint64_t(32) << 32) | 1);
    // The low half is 0 although this E is third in the heap: the count restarts with each class.
    EXPECT_EQ(e2->storageWord, (uint64_t(40) << 32) | 0);
    EXPECT_EQ(names(math->staticFields), (std::vector<std::string>{"E", "PI"}));
}

TEST_F(ClassObjects, InnerClassPlacement) {
    ObjectHandle<ClassObject> base = newClass("Outer");
    ObjectHandle<ClassObject> derived = newClass("Derived");
    // Inheriting comes before the inner classes are added, so that both classes already share one
    // table of anonymous classes when `anon` arrives.
    derived->inheritFrom(obj(base));
    ObjectHandle<ClassObject> iface = newClass("I");
    // The interface and anonymous flags must be set before the class is added, because they decide
    // which table it goes to.
    iface->interfaceFlag = 1;
    ObjectHandle<ClassObject> inner = newClass("Inner");
    ObjectHandle<ClassObject> forced = newClass("Forced");
    ObjectHandle<ClassObject> anon = newClass("anonymous_class_1_2@0");
    anon->anonymous = 1;
    OperandSlot r;
    // An interface goes to the static fields by itself, a plain class to the instance fields, and
    // the last argument forces a plain class to the static side. An anonymous class goes to the
    // chain's shared table instead.
    derived->addInnerClass(r, iface->name(), iface, false);
    derived->addInnerClass(r, inner->name(), inner, false);
    derived->addInnerClass(r, forced->name(), forced, true);
    derived->addInnerClass(r, nystl::nystring("anon"), anon, false);
    derived->addInnerClass(r, nystl::nystring("none"), ObjectHandle<ClassObject>(), false);
    // `r` is overwritten by each call, so this reads the answer for the empty handle: a refusal,
    // with nothing added to the tables checked below.
    EXPECT_EQ(r.value, CHECK_NAME_TAKEN);
    EXPECT_EQ(names(derived->staticFields), (std::vector<std::string>{"I", "Forced"}));
    EXPECT_EQ(names(derived->instanceFields), (std::vector<std::string>{"Inner"}));
    EXPECT_EQ(names(base->classPointers), (std::vector<std::string>{"anon"})) << "one table per class chain";
    EXPECT_EQ(derived->classPointerTable, base->classPointers.made());
    // Each inner class adds a 64-byte entry. The base writes 156 + 64 = 220 bytes for `anon`
    // alone; the derived class writes 412 for I, Forced, Inner and the shared `anon`.
    EXPECT_EQ(base->imageSize(), 156u + 64) << "the base's record lists the anonymous class";
    EXPECT_EQ(derived->imageSize(), 156u + 4 * 64);
}

TEST_F(ClassObjects, FinalizerIsTheFirstAdded) {
    ObjectHandle<ClassObject> c = newClass("C");
    ObjectHandle<IRObject> f1 = makeFunction("finalize", type(builtinVoidClass));
    // The int parameter makes f2 an overload, so it is accepted beside f1 and the choice between
    // the two is left to bindFinalizer.
    ObjectHandle<IRObject> f2 = makeFunction("finalize", type(builtinVoidClass), {type(builtinIntClass)});
    OperandSlot r;
    c->addMethod(r, f1->name(), f1, false);
    c->addMethod(r, f2->name(), f2, false);
    c->bindFinalizer();
    // Operand 4 receives the finalizer. With two methods of that name the one added first wins,
    // here the one without parameters.
    EXPECT_EQ(c->operand(4).target.get(), static_cast<qvircode*>(f1.get()));
}

TEST_F(ClassObjects, SuperLookupAnswersTheBaseAndItsConstructors) {
    ObjectHandle<ClassObject> base = newClass("Base");
    // The constructor carries its class's name and has no return type. `run` stands beside it to
    // show that the lookup passes over ordinary methods.
    ObjectHandle<IRObject> ctor = makeFunction("Base", ObjectHandle<IRObject>());
    setOwner(ctor, obj(base));
    ObjectHandle<IRObject> other = makeFunction("run", type(builtinVoidClass));
    OperandSlot r;
    base->addMethod(r, ctor->name(), ctor, false);
    base->addMethod(r, other->name(), other, false);
    ObjectHandle<ClassObject> derived = newClass("Derived");
    derived->inheritFrom(obj(base));
    context.results.push_back(IRResult(other));  // stale results are replaced

    // "super" answers the base class itself first and then its constructors, so overload
    // resolution has both the type and the candidates. The count of 2 proves that the stale entry
    // is gone and that `run` was left out.
    EXPECT_TRUE(derived->findMemberCall(ctx(), obj(derived), nullptr, 3, 0, nystl::nystring("super"), AstNode()));
    ASSERT_EQ(context.results.count, 2u);
    EXPECT_EQ(context.results.data[0].object.get(), static_cast<IRObject*>(base.get()));
    EXPECT_EQ(context.results.data[0].operand.kind, OPK_CODE_REF);
    EXPECT_EQ(context.results.data[1].object.get(), ctor.get());

    ObjectHandle<ClassObject> root = newClass("Root");
    // Without a base there is nothing for "super" to name, so the lookup reports false.
    EXPECT_FALSE(root->findOwnMembers(ctx(), obj(root), nullptr, 3, 0, nystl::nystring("super"), AstNode()));
    // findInSuper searches the classes above, not the class it is called on: Root does not find
    // itself, while Derived finds Base.
    EXPECT_TRUE(root->findInSuper(nystl::nystring("Root")).empty());
    EXPECT_EQ(derived->findInSuper(nystl::nystring("Base")).get(), base.get());
}

TEST_F(ClassObjects, CapturedScopeOutlivesTheScope) {
    ObjectHandle<ClassObject> c = newClass("Local");
    ObjectHandle<IRObject> v = makeVariable("counter", type(builtinIntClass));
    {
        // The scope lives on the stack and ends with this block, so the last lookup can succeed
        // only if the class has kept what it needs by itself.
        Container scope(TABLE_SCOPE);
        scope.resolveMember(v->name(), v);
        services.scopeToCapture = &scope;
        c->captureScope(ctx());
        // Capturing changes the kind of the live scope, so a lookup answers with the captured kind
        // and not with a stack slot. releaseCapturedScope has to undo this, or the enclosing code
        // would go on treating its own variables as captured.
        EXPECT_EQ(scope.tableKind, uint32_t(TABLE_CAPTURED));
        context.results.clear();
        c->findMemberCall(ctx(), obj(c), nullptr, 3, 0, nystl::nystring("counter"), AstNode());
        ASSERT_EQ(context.results.count, 1u);
        EXPECT_EQ(context.results.data[0].operand.kind, int32_t(TABLE_CAPTURED));
        // Release must come while the scope still exists, since it restores the scope's kind and
        // pops it. capturesScope stays 1: the class remains one that captures.
        c->releaseCapturedScope(ctx());
        EXPECT_EQ(c->capturesScope, 1);
        EXPECT_EQ(scope.tableKind, uint32_t(TABLE_SCOPE));
        EXPECT_EQ(services.pops, 1);
        // The service would otherwise go on answering the address of a scope that is about to be
        // destroyed.
        services.scopeToCapture = nullptr;
    }
    // The scope is gone; the class still sees what it captured.
    context.results.clear();
    // The same lookup now has to be served from the class's own copy; it finds the very same
    // variable object.
    c->findMemberCall(ctx(), obj(c), nullptr, 3, 0, nystl::nystring("counter"), AstNode());
    ASSERT_EQ(context.results.count, 1u);
    EXPECT_EQ(context.results.data[0].object.get(), v.get());
    context.results.clear();
}

// A member table takes memory only once something may be added to it:
// lookups, checks, the image and the unlinking leave an empty class without
// any, an array type makes its fields table alone and a member proxy none.
TEST_F(ClassObjects, TablesAreMadeOnlyByWhatFillsThem) {
    // made() answers the table, or null if there is none, without making one; going through the
    // ordinary accessors could itself create what is being tested. The names come out in the fixed
    // order of this list.
    auto madeTables = [](const ObjectHandle<ClassObject>& c) {
        std::vector<std::string> made;
        const std::pair<const char*, Container*> tables[] = {
            {"instanceMethods", c->instanceMethods.made()}, {"staticMethods", c->staticMethods.made()},
            {"instanceFields", c->instanceFields.made()},   {"staticFields", c->staticFields.made()},
            {"classPointers", c->classPointers.made()},     {"typeParameters", c->typeParameters.made()},
            {"capturedCopy", c->capturedCopy.made()}};
        for (const auto& [name, table] : tables)
            if (table) made.push_back(name);
        return made;
    };
    using Names = std::vector<std::string>;

    ObjectHandle<ClassObject> empty = newClass("Empty");
    slotAt(empty, 400);
    // A plain name, an operator and a completion request each get a try, so that none of these
    // forms creates a table on an empty class.
    for (const char* name : {"run", "+", "__KIntelliSense_r"})
        empty->findMemberCall(ctx(), obj(empty), nullptr, 7, 0, nystl::nystring(name), AstNode());
    EXPECT_EQ(context.results.count, 0u);
    EXPECT_FALSE(empty->mayHaveOperatorMembers());
    EXPECT_EQ(empty->checkConflictAll(makeVariable("x", type(builtinIntClass))), 0);
    EXPECT_EQ(empty->fieldCount(), 0u);
    nystl::nyByteStream out;
    // The record still has its five empty table headers, yet they are written without making the
    // tables.
    writeRecord(empty, ctx(), 1000, out);
    EXPECT_EQ(out.dataSize, 156u);
    EXPECT_EQ(madeTables(empty), Names{});
    // An unmade table reads as an empty one of its kind.
    EXPECT_EQ(empty->instanceMethods.read().tableKind, uint32_t(TABLE_INSTANCE_METHODS));
    EXPECT_EQ(empty->staticFields.read().tableKind, uint32_t(TABLE_STATIC_FIELDS));
    EXPECT_EQ(empty->classPointers.read().memberCount(), 0u);

    // Inheriting from a base that holds nothing copies nothing, but the
    // chain gets its one table of anonymous classes: one added through the
    // base later is in the derived class's table too.
    ObjectHandle<ClassObject> derived = newClass("Derived");
    derived->inheritFrom(obj(empty));
    EXPECT_EQ(madeTables(derived), Names{});
    // The shared table is made in the base, at the top of the chain, and the derived class only
    // points at it. That is why the derived class lists no table of its own.
    EXPECT_EQ(madeTables(empty), Names{"classPointers"});
    ObjectHandle<ClassObject> anon = newClass("anonymous_class_1_2@0");
    anon->anonymous = 1;
    OperandSlot r;
    // The class is added through the base after inheritance; had the derived class taken a copy,
    // it would miss this entry.
    empty->addInnerClass(r, nystl::nystring("anon"), anon, false);
    ASSERT_EQ(derived->classPointerTable, empty->classPointers.made());
    EXPECT_EQ(derived->classPointerTable->findFirst(nystl::nystring("anon")).get(), static_cast<IRObject*>(anon.get()));

    ObjectHandle<ArrayObject> array = arrayOf(type(builtinIntClass));
    // The one table an array type fills is the home of its `length` field, and looking that field
    // up makes no further table.
    EXPECT_EQ(madeTables(ObjectHandle<ClassObject>(array)), Names{"instanceFields"});
    array->findMemberCall(ctx(), obj(array), nullptr, 3, 0, nystl::nystring("length"), AstNode());
    EXPECT_EQ(context.results.count, 1u);
    context.results.clear();
    EXPECT_EQ(madeTables(ObjectHandle<ClassObject>(array)), Names{"instanceFields"});

    ObjectHandle<ClassObject> proxy(new InstanceObject(obj(derived), IRResult()));
    EXPECT_EQ(madeTables(proxy), Names{});
    // clearLinks must not bring tables into being on its way through them, not even for the proxy
    // and the derived class that never had any.
    for (const ObjectHandle<ClassObject>& c : {empty, derived, proxy}) c->clearLinks();
    EXPECT_EQ(madeTables(proxy), Names{});
    EXPECT_EQ(madeTables(derived), Names{});
}

TEST_F(ClassObjects, AnonymousClassReadsAsItsBase) {
    ObjectHandle<ClassObject> base = newClass("Runnable");
    ObjectHandle<ClassObject> anon = newClass("anonymous_class_3_4@0");
    anon->inheritFrom(obj(base));
    EXPECT_STREQ(anon->name().c_str(), "anonymous_class_3_4@0");
    // The flag decides, not the form of the name: until it is set the class shows its own
    // generated name, afterwards the name of its base.
    anon->anonymous = 1;
    EXPECT_STREQ(anon->name().c_str(), "Runnable");
}

// The operator lookup passes over an operand whose class (with its bases'
// members copied in) holds no operator's name: the summary must say yes
// wherever the lookup itself would find one, through a variable, a base, a
// static method or a proxy.
TEST_F(ClassObjects, OperatorSummaryAgreesWithTheLookup) {
    // Makes a class with exactly one method, so whether the class has an operator depends on that
    // method's name alone.
    auto withMethod = [&](const char* cls, const char* method, bool isStatic) {
        ObjectHandle<ClassObject> c = newClass(cls);
        ObjectHandle<IRObject> m = makeFunction(method, type(c));
        setOwner(m, obj(c));
        OperandSlot r;
        c->addMethod(r, m->name(), m, isStatic);
        return c;
    };
    ObjectHandle<ClassObject> plain = withMethod("Plain", "run", false);
    ObjectHandle<ClassObject> vec = withMethod("Vec", "+b", false);
    ObjectHandle<ClassObject> scaled = withMethod("Scaled", "==", true);
    ObjectHandle<ClassObject> derived = withMethod("Derived", "run", false);
    // `run` is added before the base here, so the summary must also take in an operator that
    // arrives later through inheritance.
    derived->inheritFrom(obj(vec));
    ObjectHandle<ClassObject> plainChild = newClass("PlainChild");
    plainChild->inheritFrom(obj(plain));
    ObjectHandle<IRObject> derivedValue = makeVariable("d", type(derived));
    ObjectHandle<IRObject> plainValue = makeVariable("p", type(plain));
    struct Case {
        const char* what;
        ObjectHandle<IRObject> object;
        const char* name;
        bool found;
    };
    // The cases pair each way of reaching a class with one that has an operator and one that has
    // none. A variable is judged by the class of its type, a proxy by the object behind it, and a
    // variable without a type must answer no and not fail.
    const Case cases[] = {
        {"class without operators", obj(plain), "+b", false},
        {"instance operator", obj(vec), "+b", true},
        {"static operator", obj(scaled), "==", true},
        {"operator of the base", obj(derived), "+b", true},
        {"base without operators", obj(plainChild), "==", false},
        {"variable of a derived class", derivedValue, "+b", true},
        {"variable of a class without operators", plainValue, "+b", false},
        {"variable without a type", makeVariable("u", ObjectHandle<IRObject>()), "+b", false},
        {"proxy of a variable with operators", ObjectHandle<IRObject>(new InstanceObject(derivedValue, IRResult(derivedValue))), "+b", true},
        {"proxy of a variable without", ObjectHandle<IRObject>(new InstanceObject(plainValue, IRResult(plainValue))), "+b", false},
    };
    // Summary and lookup are both held to the same expectation. A summary that said no where the
    // lookup finds something would make the operator disappear without an error, since the lookup
    // would not be tried.
    for (const Case& c : cases) {
        EXPECT_EQ(c.object->mayHaveOperatorMembers(), c.found) << c.what;
        // The count below tells found from not found, so results left from an earlier case must
        // not be in the list.
        context.results.clear();
        c.object->findMemberCall(ctx(), ObjectHandle<IRObject>(), nullptr, 7, 0, nystl::nystring(c.name), AstNode());
        EXPECT_EQ(context.results.count != 0, c.found) << c.what;
        context.results.clear();
    }
}

}  // namespace
