// KRegular and its nested Result: what the listing does not show — which
// objects the types are, where the classes are declared, and that a second
// build's Match names that build's Result.
#include <gtest/gtest.h>

#include "registry_fixture.h"

namespace {

// Checks the tables of KRegular and its Result class after the registry has run, then runs the
// registry again to see that types follow the newer build. The helpers look classes up by id on
// each call, so the same expression answers for whichever build is current. Identity is compared
// by pointer, and equality of array types by isSameType.
class KRegularDeclarations : public RegistryTest {
protected:
    static const FunctionObject* match() { return method(byId(BUILTIN_KREGULAR)->staticMethods, 0); }
    // Gives the position in declaration order, or the list's size when the class is absent, so
    // callers must check the bound before indexing.
    static size_t declaredAt(int32_t id) {
        for (size_t i = 0; i < declared().size(); ++i)
            if (declared()[i].object == byId(id)) return i;
        return declared().size();
    }
};

TEST_F(KRegularDeclarations, MatchTakesAByteArrayOfItsOwnAndAnswersThisBuildsResult) {
    const ClassObject* kregular = byId(BUILTIN_KREGULAR);
    EXPECT_EQ(kregular->instanceMethods->members.count, 0u);
    EXPECT_EQ(kregular->instanceFields->members.count, 0u);
    EXPECT_EQ(kregular->staticFields->members.count, 0u);
    ASSERT_EQ(kregular->staticMethods->members.count, 1u);
    const FunctionObject* f = match();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->opcode, OP_SYSCALL);
    ASSERT_EQ(f->parameterCount(), 4u);
    // A handle rather than a raw pointer: it keeps the first build's array alive, so the last
    // comparison cannot be misled by a reused address.
    ObjectHandle<IRObject> data = f->parameterAt(0)->type;
    ASSERT_EQ(data->kind(), KIND_ARRAY);
    EXPECT_EQ(data->typeOf().get(), static_cast<IRObject*>(byId(BUILTIN_BYTE)));
    // Not the byte[] of any other declaration.
    const FunctionObject* stringFromBytes = method(byId(BUILTIN_STRING)->instanceMethods, 0);
    EXPECT_NE(data.get(), stringFromBytes->parameterAt(0)->type.get());
    EXPECT_TRUE(isSameType(data, stringFromBytes->parameterAt(0)->type));
    EXPECT_EQ(f->type.get(), static_cast<IRObject*>(byId(BUILTIN_KREGULAR_RESULT)));

    // The declaration list and heap links are emptied first, so the second build does not pile up
    // on the first.
    declared().clear();
    services.heap.clearLinks();
    declareBuiltinClasses(ctx());
    // Both sides are looked up afresh; a return type left over from the first build would differ
    // here.
    EXPECT_EQ(match()->type.get(), static_cast<IRObject*>(byId(BUILTIN_KREGULAR_RESULT)));
    EXPECT_NE(match()->parameterAt(0)->type.get(), data.get());
}

// The order matters because match names Result as its return type, so Result has to exist when
// KRegular's row is declared.
TEST_F(KRegularDeclarations, ResultIsNestedAndDeclaredBeforeItsOuterClass) {
    const ClassObject* result = byId(BUILTIN_KREGULAR_RESULT);
    EXPECT_EQ(result->owner().get(), static_cast<IRObject*>(byId(BUILTIN_KREGULAR)));
    EXPECT_TRUE(byId(BUILTIN_KREGULAR)->owner().empty());
    size_t nested = declaredAt(BUILTIN_KREGULAR_RESULT), outer = declaredAt(BUILTIN_KREGULAR);
    // An absent outer class would yield the list's size and stop the test here.
    ASSERT_LT(outer, declared().size());
    EXPECT_LT(nested, outer);
    EXPECT_EQ(declared()[nested].owner, "KRegular");
    EXPECT_EQ(declared()[outer].owner, "");

    // Twelve native instance methods, nothing else: no field holds the
    // match (the runtime keeps it outside the field table).
    EXPECT_EQ(result->instanceFields->members.count, 0u);
    EXPECT_EQ(result->staticFields->members.count, 0u);
    EXPECT_EQ(result->staticMethods->members.count, 0u);
    ASSERT_EQ(result->instanceMethods->members.count, 12u);
    for (uint64_t i = 0; i < 12; ++i) {
        const FunctionObject* f = method(result->instanceMethods, i);
        SCOPED_TRACE(f->name().c_str());
        EXPECT_FALSE(f->isAbstract());
        EXPECT_FALSE(f->isFinal());
        EXPECT_EQ(f->opcode, OP_SYSCALL);
        // With no static methods and no base entries in between, the ordinal in the key equals the
        // table position, 0 to 11.
        EXPECT_EQ(keyOf(f), nativeKey(BUILTIN_KREGULAR_RESULT, false, i));
    }
    EXPECT_TRUE(method(result->instanceMethods, 0)->type.empty()) << "the constructor has no result type";
    EXPECT_FALSE(result->isFinal());
    EXPECT_FALSE(result->isInterfaceType());
}

}  // namespace
