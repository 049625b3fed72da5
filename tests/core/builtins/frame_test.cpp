// The declaration frame on classes of its own: constants, types, class
// objects and the report of a declaration that runs too early.
#include <gtest/gtest.h>

#include "../model/class_fixture.h"
#include "builtindecls.h"

namespace {

// Checks the helpers that build a built-in class: its constants, its field, its method tables and
// the class object itself. Each test creates a class, feeds it rows or constants, then reads the
// resulting tables directly. The helpers publish the newest class object in global handles such as
// builtinPatternClass, which types in later rows read. Teardown therefore empties the two handles
// used here, so that no test starts with a class left by another.
class DeclarationFrame : public ClassModelTest {
protected:
    // The handles are cleared before the base teardown, while the fixture is still whole. A
    // leftover Pattern would also make the early-use test find a type and report nothing.
    void TearDown() override {
        builtinProcessClass = 0;
        builtinPatternClass = 0;
        ClassModelTest::TearDown();
    }
};

TEST_F(DeclarationFrame, IntConstantsKeepTheirSignAndIndex) {
    ObjectHandle<ClassObject> c = createBuiltinClass(BUILTIN_PATTERN, 0);
    declareIntConstant(ctx(), c, "UNKNOW", -1);
    declareIntConstant(ctx(), c, "UTF8", 0x800);
    // Same value as UTF8 but another name, so it is kept: duplicates are judged by name alone.
    declareIntConstant(ctx(), c, "UTF16", 0x800);
    ASSERT_EQ(c->staticFields->members.count, 3u);
    const IRObject* unknown = c->staticFields->members.data[0].get();
    EXPECT_EQ(unknown->constantSlot.kind, OPK_INT);
    EXPECT_EQ(unknown->constantSlot.value, -1) << "sign-extended to 64 bits";
    EXPECT_TRUE(unknown->isFinal());
    EXPECT_FALSE(unknown->isStatic()) << "a constant is static by its table, not its flag";
    EXPECT_EQ(unknown->type.get(), static_cast<IRObject*>(builtinIntClass.get()));
    // The class id sits in the high 32 bits and the constant's position in the low ones; the third
    // constant has position 2.
    EXPECT_EQ(c->staticFields->members.data[2]->storageWord, (uint64_t(18) << 32) | 2);
    EXPECT_EQ(names(services.heap), (std::vector<std::string>{"$Pattern@UNKNOW", "$Pattern@UTF8", "$Pattern@UTF16"}));

    // A second constant of a taken name adds nothing and does not survive.
    uint64_t live = LiveObjectSet::size();
    declareIntConstant(ctx(), c, "UTF8", 7);
    EXPECT_EQ(c->staticFields->members.count, 3u);
    EXPECT_EQ(c->staticFields->members.data[1]->constantSlot.value, 0x800);
    EXPECT_EQ(LiveObjectSet::size(), live);
}

TEST_F(DeclarationFrame, RowsBecomeMethods) {
    ObjectHandle<ClassObject> c = createBuiltinClass(BUILTIN_PROCESS, 0);
    addBuiltinField(c, "obj", T_LONG);
    static const BuiltinMethodRow rows[] = {
        {nullptr, T_NONE, {{T_STRING, "cmd"}, {arrayType(arrayType(T_INT)), "grid"}}},
        {"getId", T_INT, {}, kStatic},
        {"wait", T_VOID, {{T_INT, ""}, {T_INT, ""}}, kFinal, NativeEntry::None},
        {"twice", T_VOID, {{T_INT, "a"}, {T_LONG, "a"}}},
    };
    // The four rows split by flag: getId goes to the static table, leaving the constructor, wait
    // and twice at instance positions 0, 1 and 2.
    declareBuiltinMethods(ctx(), c, rows);
    ASSERT_EQ(c->instanceMethods->members.count, 3u);
    ASSERT_EQ(c->staticMethods->members.count, 1u);
    ASSERT_EQ(c->instanceFields->members.count, 1u);
    EXPECT_STREQ(c->instanceFields->members.data[0]->name().c_str(), "obj");

    const IRObject* constructor = c->instanceMethods->members.data[0].get();
    EXPECT_STREQ(constructor->name().c_str(), "Process") << "a row without a name is the class's constructor";
    EXPECT_TRUE(constructor->type.empty());
    EXPECT_STREQ(constructor->parameterAt(1)->type->displayName().c_str(), "int[][]");

    const IRObject* wait = c->instanceMethods->members.data[1].get();
    EXPECT_TRUE(wait->isAbstract());
    EXPECT_TRUE(wait->isFinal());
    // An empty name is replaced by one built from the parameter's index; two equal empty names
    // would otherwise fall under the repeated-name rule tested next.
    EXPECT_STREQ(wait->parameterAt(1)->name().c_str(), "$UNUSED_PARAM_1");
    EXPECT_EQ(c->instanceMethods->members.data[2]->parameterCount(), 1u) << "a repeated parameter name is dropped";
    EXPECT_EQ(uint64_t(c->staticMethods->members.data[0]->operand(0).value), 0x002B001700000000ull);
    // The low 32 bits are the place in the method's own table. twice is the fourth row but gets 2,
    // because the static row is not counted.
    EXPECT_EQ(uint64_t(c->instanceMethods->members.data[2]->operand(0).value), 0x002B000E00000002ull);
}

TEST_F(DeclarationFrame, ClassObjectsReplaceThePreviousBuilds) {
    ObjectHandle<ClassObject> first = createBuiltinTemplate(BUILTIN_PATTERN, CLASS_FINAL | CLASS_INTERFACE, 2, nullptr);
    EXPECT_EQ(first->kind(), KIND_TEMPLATE);
    EXPECT_TRUE(first->isNativeTemplate());
    EXPECT_EQ(first->templateParamCount(), 2u);
    EXPECT_TRUE(first->isFinal());
    EXPECT_TRUE(first->isInterfaceType());
    EXPECT_EQ(builtinPatternClass.get(), first.get());

    ObjectHandle<ClassObject> bare = prepareBuiltinClass(BUILTIN_PATTERN);
    EXPECT_EQ(builtinPatternClass.get(), bare.get());
    // Only the local handle still holds the first object.
    EXPECT_EQ(first->refCount, 1) << "the handle let go of the earlier object";
    EXPECT_EQ(bare->builtinClassId(), 0u);
    EXPECT_EQ(bare->name().length, 0u);
    // Completion fills in the prepared object instead of making a new one, so types that already
    // point to it stay valid.
    ObjectHandle<ClassObject> done = completeBuiltinClass(BUILTIN_PATTERN, 0);
    EXPECT_EQ(done.get(), bare.get());
    EXPECT_EQ(done->builtinClassId(), uint32_t(BUILTIN_PATTERN));
    EXPECT_STREQ(done->name().c_str(), "Pattern");
}

TEST_F(DeclarationFrame, TypeNamedBeforeItsClassExistsIsReported) {
    ObjectHandle<ClassObject> c = createBuiltinClass(BUILTIN_PROCESS, 0);
    static const BuiltinMethodRow rows[] = {
        {"pattern", BuiltinType{&builtinPatternClass}, {}},
    };
    declareBuiltinMethods(ctx(), c, rows);
    // Fatal, since the next line indexes the list.
    ASSERT_EQ(context.modelErrors.size(), 1u);
    EXPECT_EQ(context.modelErrors[0], "built-in type used before its declaration: Pattern");
}

}  // namespace
