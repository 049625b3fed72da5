/*
 * Checks what declaring a method on a class model yields: its 64-bit key, its entry in the class's
 * method table, the record registered with the services, and the serialized signature table.
 * Typically a test creates a class with newClass, adds methods through declare or
 * declareMethodTable, and then reads the class, services and context held by the fixture. A key
 * packs the class number into its top 16 bits, a value that differs between instance and static
 * methods into the next 16, and the position into the low 32. Positions follow the order of
 * declaration, so reordering the calls changes the expected keys.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "class_fixture.h"

namespace {

class MethodDeclarations : public ClassModelTest {};

TEST_F(MethodDeclarations, PositionsAndKeysFollowTheTables) {
    ObjectHandle<ClassObject> base = newClass("Base", 44);
    uint64_t a = declare(base, "a", builtinVoidClass);
    uint64_t b = declare(base, "b", builtinIntClass, {param("x", builtinIntClass)});
    // 44 is 0x2C, so the key reads class 0x002C, instance method 0x000E, position 0.
    EXPECT_EQ(a, 0x002C000E00000000ull);
    EXPECT_EQ(b, 0x002C000E00000001ull);
    EXPECT_EQ(declare(base, "first", builtinVoidClass, {}, true), 0x002C001700000000ull)
        << "static methods are numbered apart";

    ObjectHandle<ClassObject> derived = newClass("Derived", 36);
    // Must precede the declarations below: the inherited a and b hold positions 0 and 1, so c gets
    // 2. The static method first holds static position 0, so s gets 1.
    derived->inheritFrom(obj(base));
    EXPECT_EQ(declare(derived, "c", builtinVoidClass), 0x0024000E00000002ull);
    // Parameter names play no part in the match: b(int y) replaces b(int x) at position 1, while
    // b(long) differs in type and takes 3, the next position after c.
    EXPECT_EQ(declare(derived, "b", builtinIntClass, {param("y", builtinIntClass)}), 0x0024000E00000001ull)
        << "an override keeps the inherited position";
    EXPECT_EQ(declare(derived, "b", builtinIntClass, {param("y", builtinLongClass)}), 0x0024000E00000003ull)
        << "an overload takes a new position";
    EXPECT_EQ(declare(derived, "s", builtinVoidClass, {}, true), 0x0024001700000001ull);
    // These are a, the overriding b, c and the long overload of b; the override replaced an entry
    // instead of adding one.
    EXPECT_EQ(derived->instanceMethods->members.count, 4u);
    // Three from Base and four from Derived: inheriting does not register a method again, but
    // overriding does.
    EXPECT_EQ(services.functions.count, 7u) << "every declared method is registered";
}

TEST_F(MethodDeclarations, FourthStaticMethodOfString) {
    ObjectHandle<ClassObject> s = builtinStringClass;
    uint64_t key = 0;
    for (const char* name : {"a", "b", "c", "d"}) key = declare(s, name, builtinVoidClass, {}, true);
    EXPECT_EQ(key, 0x0009001700000003ull);
}

TEST_F(MethodDeclarations, RecordsWithAndWithoutNativeEntry) {
    ObjectHandle<ClassObject> c = newClass("Timer", 37);
    uint64_t native = declare(c, "start", builtinBoolClass, {param("ms", builtinIntClass)});
    // The last argument asks for a method without a native entry, which turns the record into an
    // abstract OP_INTERFACE.
    uint64_t bodiless = declare(c, "run", builtinVoidClass, {}, false, false);
    ASSERT_EQ(services.functions.count, 2u);
    qvircode* withEntry = services.functions.data[0].get();
    qvircode* without = services.functions.data[1].get();
    EXPECT_EQ(withEntry->opcode, OP_SYSCALL);
    EXPECT_EQ(withEntry->operand(0).kind, OPK_OFFSET);
    EXPECT_EQ(uint64_t(withEntry->operand(0).value), native);
    EXPECT_EQ(without->opcode, OP_INTERFACE);
    EXPECT_EQ(without->operand(0).kind, 0);
    EXPECT_EQ(uint64_t(without->operand(0).value), bodiless);
    EXPECT_FALSE(static_cast<IRObject*>(withEntry)->isAbstract());
    EXPECT_TRUE(static_cast<IRObject*>(without)->isAbstract());

    // The 28-byte record carries the key as operand 0's value.
    without->resolveOperands(ctx());
    nystl::nyByteStream out;
    // The opcode takes 4 bytes and an operand 12, a 4-byte kind and an 8-byte value, so two
    // operands give 4 + 2 * 12 = 28 and the key starts at byte 8.
    EXPECT_EQ(without->writeImage(ctx(), out, 0), 28u);
    EXPECT_EQ(u32At(out, 0), uint32_t(OP_INTERFACE));
    EXPECT_EQ(u32At(out, 4), 0u);
    EXPECT_EQ(uint64_t(i64At(out, 8)), bodiless);

    IRObject* start = static_cast<IRObject*>(withEntry);
    EXPECT_EQ(start->owner().get(), static_cast<IRObject*>(c.get()));
    EXPECT_EQ(start->parameterCount(), 1u);
}

TEST_F(MethodDeclarations, ParameterCounts) {
    ObjectHandle<ClassObject> c = newClass("Wide", 40);
    MethodDescriptor d;
    d.name = "wide";
    d.returnType = type(builtinVoidClass);
    // The parameters are left unnamed on purpose: the declaration makes up a name from the index,
    // so the last of the 32 becomes number 31.
    for (int i = 0; i < 32; ++i) d.parameters[i] = makeVariable("", type(builtinIntClass));
    d.parameterCount = 32;
    declareMethodTable(ctx(), c, &d, 1);
    MethodDescriptor none;
    none.name = "none";
    none.returnType = type(builtinVoidClass);
    declareMethodTable(ctx(), c, &none, 1);
    // A count of 0 declares nothing even though a descriptor is passed, so the class stays at two
    // methods.
    declareMethodTable(ctx(), c, &none, 0);
    ASSERT_EQ(c->instanceMethods->members.count, 2u);
    EXPECT_EQ(c->instanceMethods->members.data[0]->parameterCount(), 32u);
    EXPECT_STREQ(c->instanceMethods->members.data[0]->parameterAt(31)->name().c_str(), "$UNUSED_PARAM_31");
    EXPECT_EQ(c->instanceMethods->members.data[1]->parameterCount(), 0u);
    // The descriptor keeps its own handles after the declaration, and destroy is what empties
    // them.
    d.destroy();
    EXPECT_TRUE(d.returnType.empty());
    EXPECT_TRUE(d.parameters[0].empty());
}

TEST_F(MethodDeclarations, OperatorNames) {
    struct {
        const char* name;
        bool isOperator;
    } cases[] = {{"==", true}, {"+=", true}, {"=", true},  {"<<=", true}, {"!", true},   {"^=", true},
                 {"[]", false}, {"add", false}, {"", false}, {"=a", false}, {"===", false},
                 // Any run of the operator text counts; a plain name never does.
                 {"- /", true}, {"~ &=", true}, {"_", false}, {"Z", false}, {"9", false}, {"a+", false}};
    for (const auto& c : cases) EXPECT_EQ(isOperatorName(nystl::nystring(c.name)), c.isOperator) << c.name;

    ObjectHandle<ClassObject> s = newClass("S", 9);
    declare(s, "==", builtinBoolClass, {param("other", builtinStringClass)});
    EXPECT_EQ(s->instanceMethods->members.data[0]->isOperator, 1);
}

// A variable named from a C text is laid out as one named from a string:
// name, its storage (the image writer and the tables copy what is in use)
// and full name.
TEST_F(MethodDeclarations, VariablesFromCTextsMatchThoseFromStrings) {
    for (const char* name : {"", "x", "length", "a rather longer parameter name"}) {
        IRObject fromText(name, KIND_VARIABLE, type(builtinIntClass));
        IRObject fromString(nystl::nystring(name), KIND_VARIABLE, type(builtinIntClass));
        EXPECT_STREQ(fromText.name().c_str(), name);
        EXPECT_EQ(fromText.name().length, fromString.name().length) << name;
        // The storage in use is compared apart from the text length, because it is also the size
        // that bounds the memcmp below.
        EXPECT_EQ(fromText.name().count, fromString.name().count) << name;
        EXPECT_EQ(std::memcmp(fromText.name().data, fromString.name().data, fromString.name().count), 0) << name;
        EXPECT_STREQ(fromText.fullName().c_str(), fromString.fullName().c_str()) << name;
        EXPECT_EQ(fromText.opcode, fromString.opcode);
    }
}

TEST_F(MethodDeclarations, DuplicateDeclarationGetsNoPosition) {
    ObjectHandle<ClassObject> c = newClass("Twice", 40);
    declare(c, "f", builtinVoidClass);
    // 0 cannot be mistaken for a key, since even position 0 carries a nonzero method part such as
    // 0x000E. The refused method leaves the table and the services as they were and adds one model
    // error.
    EXPECT_EQ(declare(c, "f", builtinVoidClass), 0u);
    EXPECT_EQ(c->instanceMethods->members.count, 1u);
    EXPECT_EQ(services.functions.count, 1u);
    EXPECT_EQ(context.modelErrors.size(), 1u);
}

TEST_F(MethodDeclarations, SignatureTable) {
    ObjectHandle<ClassObject> c = newClass("IRemote", 55);
    // Preset to a wrong value so that the check on the length proves the call wrote it.
    uint64_t length = 99;
    uint8_t* empty = c->methodSignatureTable(length);
    // A class without methods still gets a table, holding just a 4-byte count of 0; null is the
    // answer for failure. The caller frees the array with delete[].
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(empty[0] | empty[1] | empty[2] | empty[3], 0);
    delete[] empty;

    declare(c, "send", builtinIntClass, {param("a", builtinIntClass), param("b", builtinLongClass)});
    declare(c, "ping", builtinVoidClass);
    uint8_t* table = c->methodSignatureTable(length);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(length, 18u);
    // A 4-byte count, low byte first, is followed for each method by a 4-byte position, a
    // parameter count byte, the return type and the parameter types. Here int is 4, long 5 and
    // void 15. send takes 4 + 1 + 3 = 8 bytes and ping 4 + 1 + 1 = 6, so the length is 4 + 8 + 6 =
    // 18.
    const uint8_t expected[18] = {2, 0, 0, 0, /* send */ 0, 0, 0, 0, 2, 4, 4, 5, /* ping */ 1, 0, 0, 0, 0, 15};
    EXPECT_EQ(0, std::memcmp(table, expected, 18));
    delete[] table;

    // One parameter type that cannot be encoded fails the whole table, although send and ping
    // still could be.
    declare(c, "bad", builtinVoidClass, {param("t", builtinThreadClass)});
    EXPECT_EQ(c->methodSignatureTable(length), nullptr) << "a thread cannot be sent";
}

}  // namespace
