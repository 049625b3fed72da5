// Pattern and its nested Result: where the registry puts them, the types
// their methods name (always this build's classes), and the option
// constants (names, values and static positions are in the listing).
#include <gtest/gtest.h>

#include <string>

#include "registry_fixture.h"

namespace {

// Checks the nesting of Pattern and Result, the class objects their method types point to, and the
// storage words of Pattern's static fields. The tests read the declared() list and the class
// handles that the fixture fills before each test. expectTypesOfThisBuild looks both classes up
// anew on each call, so one test can run it before and after a second declaration.
class PatternClasses : public RegistryTest {
protected:
    // Compares object identity, not names: a type still pointing at the class of an earlier
    // declaration fails here although its name is the same.
    static bool is(const ObjectHandle<IRObject>& type, int32_t id) {
        return type.get() == static_cast<IRObject*>(byId(id));
    }
    // The methods whose types name Pattern or its Result.
    void expectTypesOfThisBuild() {
        const ClassObject* pattern = byId(BUILTIN_PATTERN);
        const ClassObject* result = byId(BUILTIN_PATTERN_RESULT);
        EXPECT_TRUE(is(method(pattern->instanceMethods, 2)->type, BUILTIN_PATTERN_RESULT));  // match
        EXPECT_TRUE(is(method(pattern->staticMethods, 0)->type, BUILTIN_PATTERN));           // Compile
        EXPECT_TRUE(is(method(pattern->staticMethods, 1)->type, BUILTIN_PATTERN));
        EXPECT_TRUE(is(method(result->instanceMethods, 0)->type, BUILTIN_PATTERN_RESULT));  // get
    }
};

TEST_F(PatternClasses, ResultIsDeclaredInsidePatternOnly) {
    int inside = 0, topLevelResults = 0, patterns = 0;
    for (const DeclaredClass& d : declared()) {
        if (d.object == byId(BUILTIN_PATTERN_RESULT)) {
            EXPECT_EQ(d.owner, "Pattern");
            ++inside;
        }
        // The name alone does not settle it, since KRegular has a nested Result too; an empty
        // owner is what marks a top-level class.
        if (d.name == "Result" && d.owner.empty()) ++topLevelResults;
        if (d.object == byId(BUILTIN_PATTERN)) {
            EXPECT_EQ(d.owner, "");
            ++patterns;
        }
    }
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(patterns, 1);
    EXPECT_EQ(topLevelResults, 0);
    EXPECT_STREQ(byId(BUILTIN_PATTERN_RESULT)->fullName().c_str(), "/Pattern/Result");
    EXPECT_STREQ(byId(BUILTIN_PATTERN)->fullName().c_str(), "/Pattern");
    EXPECT_EQ(byId(BUILTIN_PATTERN_RESULT)->owner().get(), static_cast<IRObject*>(byId(BUILTIN_PATTERN)));
}

TEST_F(PatternClasses, MethodsNameTheClassesOfTheSameBuild) {
    expectTypesOfThisBuild();
    const ClassObject* firstPattern = byId(BUILTIN_PATTERN);
    const ClassObject* firstResult = byId(BUILTIN_PATTERN_RESULT);
    // The declaration hook appends to this list, so entries of the first run would stay beside the
    // new ones.
    declared().clear();
    services.heap.clearLinks();
    declareBuiltinClasses(ctx());
    EXPECT_NE(byId(BUILTIN_PATTERN), firstPattern);
    EXPECT_NE(byId(BUILTIN_PATTERN_RESULT), firstResult);
    expectTypesOfThisBuild();
}

TEST_F(PatternClasses, DuplicateOptionNamesAreAllDeclared) {
    const ClassObject* pattern = byId(BUILTIN_PATTERN);
    ASSERT_EQ(pattern->staticFields->members.count, 40u);
    int shareUtf8 = 0;
    for (uint64_t i = 0; i < 40; ++i) {
        const std::string name = pattern->staticFields->members.data[i]->name().c_str();
        if (name == "UTF8" || name == "UTF16" || name == "UTF32") ++shareUtf8;
        // The upper half of the word is the class identifier and the lower half the field's
        // position, so the 40 fields end in 0 to 39 in table order, whatever their names.
        EXPECT_EQ(pattern->staticFields->members.data[i]->storageWord, (uint64_t(BUILTIN_PATTERN) << 32) | i) << name;
    }
    EXPECT_EQ(shareUtf8, 3);
}

}  // namespace
