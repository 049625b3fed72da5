/*
 * Checks how function objects take parameters, compare signatures, recognise constructors, compose
 * their full names and encode remote signatures. The tests build objects through the shared
 * fixture and keep them in handles while raw pointers reach the function-specific methods. Owner,
 * static and final state is set after creation, and the expected text or bytes are then compared
 * whole.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "program_fixture.h"

namespace {

using Functions = ProgramModelTest;

TEST_F(Functions, NamelessParametersAreNumberedByPosition) {
    FunctionObject* f = new FunctionObject();
    ObjectHandle<IRObject> fh = hold(f);
    EXPECT_TRUE(f->addParameter(makeVariable("a", intType)));
    EXPECT_TRUE(f->addParameter(makeVariable("b", intType)));
    EXPECT_TRUE(f->addParameter(makeVariable("", intType)));
    EXPECT_TRUE(f->addParameter(makeVariable("", longType)));
    // The name alone decides: a second "a" is refused although its type differs, and the count
    // stays at 4.
    EXPECT_FALSE(f->addParameter(makeVariable("a", longType)));
    ASSERT_EQ(f->parameterCount(), 4u);
    // The number is the position in the whole list, named parameters included, so the first
    // nameless one after "a" and "b" gets 2, not 0.
    EXPECT_STREQ(f->parameterAt(2)->name().c_str(), "$UNUSED_PARAM_2");
    EXPECT_STREQ(f->parameterAt(3)->name().c_str(), "$UNUSED_PARAM_3");
    EXPECT_TRUE(f->parameterAt(4).empty());

    // Numbering belongs to the function: a second object starts again at 0.
    FunctionObject* g = new FunctionObject();
    ObjectHandle<IRObject> gh = hold(g);
    g->addParameter(makeVariable("", intType));
    g->addParameter(makeVariable("", intType));
    EXPECT_STREQ(g->parameterAt(0)->name().c_str(), "$UNUSED_PARAM_0");
    EXPECT_STREQ(g->parameterAt(1)->name().c_str(), "$UNUSED_PARAM_1");
}

TEST_F(Functions, SignatureMatching) {
    ObjectHandle<IRObject> none;
    // The result has three values: 1 when name, parameter types and return type agree, -1 when
    // only the return types differ, and 0 when the name or the parameters differ. An empty type
    // handle equals another empty one but not int, so an untyped return against int gives -1 and
    // an untyped parameter against int gives 0.
    struct Case {
        ObjectHandle<IRObject> f, g;
        int32_t expected;
    } cases[] = {
        {makeFunction("f", intType, {intType}), makeFunction("f", longType, {intType}), -1},
        {makeFunction("f", intType, {intType}), makeFunction("f", intType, {longType}), 0},
        {makeFunction("f", intType, {intType}), makeFunction("g", intType, {intType}), 0},
        {makeFunction("f", none), makeFunction("f", none), 1},
        {makeFunction("f", intType, {intType, stringType}), makeFunction("f", intType, {intType, stringType}), 1},
        {makeFunction("f", intType, {intType}), makeFunction("f", intType, {intType, intType}), 0},
        {makeFunction("f", none, {intType}), makeFunction("f", intType, {intType}), -1},
        {makeFunction("f", intType, {none}), makeFunction("f", intType, {intType}), 0},
        {makeFunction("f", intType, {none}), makeFunction("f", intType, {none}), 1},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        EXPECT_EQ(c.f->matchesSignature(c.g), c.expected);
        // Asked the other way round, the answer must be the same.
        EXPECT_EQ(c.g->matchesSignature(c.f), c.expected);
    }
    // Variables have no signature.
    EXPECT_EQ(makeVariable("f", intType)->matchesSignature(cases[3].f), 0);
}

// A constructor has an owner, bears the owner's name and is not static. The last three functions
// each miss one of these conditions.
TEST_F(Functions, Constructors) {
    ObjectHandle<IRObject> foo = makeClass("Foo");
    ObjectHandle<IRObject> ctor = makeFunction("Foo", ObjectHandle<IRObject>());
    setOwner(ctor, foo);
    ObjectHandle<IRObject> staticOne = makeFunction("Foo", ObjectHandle<IRObject>());
    setOwner(staticOne, foo);
    staticOne->setStatic(true);
    ObjectHandle<IRObject> free = makeFunction("Foo", ObjectHandle<IRObject>());
    ObjectHandle<IRObject> method = makeFunction("run", ObjectHandle<IRObject>());
    setOwner(method, foo);
    auto isCtor = [](const ObjectHandle<IRObject>& h) { return static_cast<FunctionObject*>(h.get())->isConstructor(); };
    EXPECT_TRUE(isCtor(ctor));
    EXPECT_FALSE(isCtor(staticOne));
    EXPECT_FALSE(isCtor(free));
    EXPECT_FALSE(isCtor(method));
}

TEST_F(Functions, FullNameCarriesTheParameterTypes) {
    ObjectHandle<IRObject> foo = makeClass("Foo");
    ObjectHandle<IRObject> f = makeFunction("f", intType, {intType, stringType});
    setOwner(f, foo);
    // Composed of the return type's full name, "@", the owner's full name, "/" and the name, then
    // the parameter types' full names in parentheses, joined by commas.
    EXPECT_STREQ(f->fullName().c_str(), "/int#C@/Foo/f(/int#C,/String#C)");
    ObjectHandle<IRObject> g = makeFunction("g", ObjectHandle<IRObject>());
    EXPECT_STREQ(g->fullName().c_str(), "/g()");
    // The final flag adds "#C" at the end once the name is rebuilt. Without a return type or
    // owner, the part up to "@" is left out.
    g->setFinal(true);
    g->rebuildFullName();
    EXPECT_STREQ(g->fullName().c_str(), "/g()#C");
    // A parameter without a type leaves its place empty but keeps its comma, so the position of
    // the next one can still be read.
    ObjectHandle<IRObject> untypedParam = makeFunction("h", voidType, {ObjectHandle<IRObject>(), intType});
    EXPECT_STREQ(untypedParam->fullName().c_str(), "/void#C@/h(,/int#C)");
}

TEST_F(Functions, LongFullNamesAreComposedWhole) {
    // Names longer than the room kept on the stack while a full name is
    // composed, in the owner, the name and the parameter list.
    const std::string longClass(300, 'C');
    const std::string longName(500, 'n');
    ObjectHandle<IRObject> owner = makeClass(longClass.c_str());
    ObjectHandle<IRObject> f = makeFunction(longName.c_str(), intType, {owner, owner, intType});
    setOwner(f, owner);
    f->setFinal(true);
    f->rebuildFullName();
    const std::string cls = "/" + longClass;
    // The class name with its slash takes 301 characters and appears three times, so the whole
    // text is 1423 characters long.
    const std::string expected = "/int#C@" + cls + "/" + longName + "(" + cls + "," + cls + ",/int#C)#C";
    EXPECT_EQ(std::string(f->fullName().c_str(), f->fullName().length), expected);
    EXPECT_EQ(f->fullName().length, expected.size());
    // Rebuilt shorter, in the storage of the longer text.
    f->setName(nystl::nystring("s"));
    // Here setName recomposes the full name by itself. The text is read up to its terminator, so a
    // remainder of the longer name would show up.
    EXPECT_EQ(std::string(f->fullName().c_str()), "/int#C@" + cls + "/s(" + cls + "," + cls + ",/int#C)#C");
}

TEST_F(Functions, ParameterListForDiagnostics) {
    ObjectHandle<IRObject> f = makeFunction("f", voidType, {intType});
    nystl::nystring text;
    f->appendParameterList(text);
    // The list counts parameters from 1, whereas the name p0 given to the parameter counts from 0.
    EXPECT_STREQ(text.c_str(), "\n\t待选参数 1 [p0] = 类型:int [/int#C]\n");
}

// A record holds the number passed in (four bytes, lowest first), the parameter count, the return
// type's code and one code per parameter, hence n + 6 bytes. Row "b" has three parameters: count
// 3, int 4, then 0xF4, 0 and 8, in nine bytes.
TEST_F(Functions, RemoteSignatures) {
    // Stands in for the array type of int.
    struct ArrayStandIn : IRObject {
        ObjectHandle<IRObject> element;
        bool isArray() const override { return true; }
        ObjectHandle<IRObject> typeOf() const override { return element; }
    };
    ArrayStandIn* ints = new ArrayStandIn();
    ObjectHandle<IRObject> intsHandle = hold(ints);
    ints->element = intType;
    ObjectHandle<IRObject> thread = makeClass("Thread");
    // A class with this value type has no remote code, so one such parameter is enough to deny
    // function "d" a record.
    thread->valueType = -1;

    struct Case {
        ObjectHandle<IRObject> f;
        std::vector<int> expected;  // empty: no record
    } cases[] = {
        {makeFunction("a", voidType), {7, 0, 0, 0, 0, 15}},
        {makeFunction("b", intType, {intsHandle, objectType, stringType}), {7, 0, 0, 0, 3, 4, 0xF4, 0, 8}},
        {makeFunction("c", ObjectHandle<IRObject>()), {}},
        {makeFunction("d", voidType, {thread}), {}},
        {makeFunction("e", boolType, {doubleType, longType}), {7, 0, 0, 0, 2, 7, 6, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f->name().c_str());
        uint64_t length = 0;
        // The caller owns the returned array, which must be freed with delete[].
        std::unique_ptr<uint8_t[]> record(static_cast<FunctionObject*>(c.f.get())->remoteSignature(7, length));
        // The length is set even when no record is returned, so the pointer, not the length, tells
        // whether there is one.
        EXPECT_EQ(length, c.f->parameterCount() + 6);
        if (c.expected.empty()) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        std::vector<int> got(record.get(), record.get() + length);
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(remoteTypeCode(ObjectHandle<IRObject>()), -1);
    // Code 0 is a valid answer; only -1 means that a type cannot travel.
    EXPECT_EQ(remoteTypeCode(objectType), 0);
    EXPECT_EQ(remoteTypeCode(pointerType), -1);
    // Arrays of void, at any depth, do not travel; arrays of arrays of int do.
    ArrayStandIn* voids = new ArrayStandIn();
    ObjectHandle<IRObject> voidsHandle = hold(voids);
    voids->element = voidType;
    ArrayStandIn* voidRows = new ArrayStandIn();
    ObjectHandle<IRObject> voidRowsHandle = hold(voidRows);
    voidRows->element = voidsHandle;
    ArrayStandIn* intRows = new ArrayStandIn();
    ObjectHandle<IRObject> intRowsHandle = hold(intRows);
    intRows->element = intsHandle;
    EXPECT_EQ(remoteTypeCode(voidsHandle), -1);
    EXPECT_EQ(remoteTypeCode(voidRowsHandle), -1);
    // The same code as for a plain array of int: the depth of nesting is not recorded.
    EXPECT_EQ(remoteTypeCode(intRowsHandle), 0xF4);
    uint64_t length = 0;
    // The temporary handle keeps the function alive until the full expression ends, and the null
    // result leaves nothing to free.
    EXPECT_EQ(static_cast<FunctionObject*>(makeFunction("v", voidsHandle).get())->remoteSignature(7, length), nullptr);
}

}  // namespace
