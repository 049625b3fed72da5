// Base64's declaration on a class of its own: what the registry listing
// cannot show, the objects each method owns.
#include <gtest/gtest.h>

#include "../model/class_fixture.h"
#include "builtindecls.h"

namespace {

class Base64Declaration : public ClassModelTest {
protected:
    // Clears the global handle before the base fixture tears down, so a class held there does not
    // outlive the model it was made in.
    void TearDown() override {
        builtinBase64Class = 0;
        ClassModelTest::TearDown();
    }
};

TEST_F(Base64Declaration, EveryByteArrayIsATypeOfItsOwn) {
    ObjectHandle<ClassObject> c = createBuiltinClass(BUILTIN_BASE64, CLASS_FINAL);
    declareBase64Members(ctx(), c);
    // Stops the test here on any other count, because members 0 to 2 are read by index below.
    ASSERT_EQ(c->staticMethods->members.count, 3u);
    EXPECT_EQ(c->instanceMethods->members.count, 0u);

    const IRObject* whole = c->staticMethods->members.data[0].get();
    const IRObject* range = c->staticMethods->members.data[1].get();
    const IRObject* decode = c->staticMethods->members.data[2].get();
    const IRObject* arrays[] = {whole->parameterAt(0)->type.get(), range->parameterAt(0)->type.get(),
                                decode->type.get()};
    for (const IRObject* a : arrays) {
        EXPECT_TRUE(LiveObjectSet::contains(smartCoreOf(const_cast<IRObject*>(a))));
        EXPECT_EQ(a->kind(), KIND_ARRAY);
        EXPECT_STREQ(a->displayName().c_str(), "byte[]");
    }
    // All three display as byte[], so only comparing addresses shows that no two uses share a type
    // object; three comparisons cover every pair.
    EXPECT_NE(arrays[0], arrays[1]);
    EXPECT_NE(arrays[1], arrays[2]);
    EXPECT_NE(arrays[0], arrays[2]);
    // Every parameter (seven in all) is a listed variable of its own.
    uint64_t parameters = 0;
    for (const IRObject* f : {whole, range, decode}) {
        // Both counters advance together: p restarts for each method while parameters runs on
        // across all three, giving the total checked at the end.
        for (uint64_t p = 0; p < f->parameterCount(); ++p, ++parameters)
            EXPECT_TRUE(LiveObjectSet::contains(smartCoreOf(f->parameterAt(p).get())));
        EXPECT_TRUE(f->isFinal());
        EXPECT_FALSE(f->isAbstract());
    }
    EXPECT_EQ(parameters, 7u);
}

}  // namespace
