#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "registry_fixture.h"
#include "test_files.h"

namespace {

using testsupport::readFile;

// The listing is compared with a file written from the class tables by hand,
// never produced by this code: it is what the runtime's registrars rely on.
TEST_F(RegistryTest, DeclarationsMatchTheHandWrittenListing) {
    const std::string expected = readFile(std::string(QUARN_TEST_DATA) + "/golden/builtins/registry.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(dump(), expected);
    EXPECT_TRUE(context.modelErrors.empty()) << context.modelErrors.front();
}

TEST_F(RegistryTest, EveryIdentifierBelongsToOneClass) {
    std::map<uint32_t, int> seen;
    std::set<const ClassObject*> objects;
    for (int32_t id = 0; id <= BUILTIN_ID_END; ++id) {
        const ClassObject* c = byId(id);
        EXPECT_EQ(c != nullptr, id >= 1 && id <= 58 && id != 23) << id;
        if (!c) continue;
        EXPECT_EQ(c->builtinClassId(), uint32_t(id));
        EXPECT_STREQ(c->name().c_str(), builtinClassName(id));
        ++seen[c->builtinClassId()];
        objects.insert(c);
    }
    EXPECT_EQ(objects.size(), 57u);
    // Every declared class with an identifier is the one its handle holds.
    for (const DeclaredClass& d : declared()) {
        uint32_t id = d.object->builtinClassId();
        if (id == 0) continue;
        EXPECT_EQ(d.object, byId(int32_t(id))) << d.name;
        EXPECT_EQ(seen[id], 1) << d.name;
    }
}

TEST_F(RegistryTest, PreparedAndNestedClasses) {
    // A nested class knows its owner before the owner is declared, and its
    // full name runs through the owner.
    EXPECT_STREQ(byId(BUILTIN_LIST_ITERATOR)->fullName().c_str(), "/List/Iterator");
    EXPECT_STREQ(byId(BUILTIN_KREGULAR_RESULT)->fullName().c_str(), "/KRegular/Result");
    EXPECT_EQ(byId(BUILTIN_LIST_ITERATOR)->kind(), KIND_TEMPLATE);
    EXPECT_EQ(byId(BUILTIN_PATTERN_RESULT)->kind(), KIND_CLASS);
    // The prepared interfaces are the objects their subclasses derive from.
    EXPECT_EQ(byId(BUILTIN_NATIVE_ASYNC_INPUT)->superClass.get(), byId(BUILTIN_ASYNC_INPUT));
    EXPECT_EQ(byId(BUILTIN_NATIVE_ASYNC_OUTPUT)->superClass.get(), byId(BUILTIN_ASYNC_OUTPUT));
    for (const DeclaredClass& d : declared()) EXPECT_FALSE(d.name.empty()) << "declared before it was named";
}

TEST_F(RegistryTest, SecondRunReplacesEveryClass) {
    std::vector<ObjectHandle<ClassObject>> first;
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id)
        if (byId(id)) first.push_back(*builtinClassHandle(id));
    const uint64_t key = keyOf(method(byId(BUILTIN_JSON_ARRAY)->instanceMethods, 30));

    declared().clear();
    declareBuiltinClasses(ctx());
    size_t i = 0;
    for (int32_t id = 1; id < BUILTIN_ID_END; ++id) {
        ClassObject* now = byId(id);
        if (!now) continue;
        EXPECT_NE(now, first[i].get()) << id;
        EXPECT_EQ(now->builtinClassId(), first[i]->builtinClassId());
        ++i;
    }
    EXPECT_EQ(declared().size(), 24u + 35u) << "every class declared again";
    // The new subclasses inherit from the new base.
    EXPECT_EQ(byId(BUILTIN_JSON_ARRAY)->superClass.get(), byId(BUILTIN_JSON_NODE));
    EXPECT_EQ(keyOf(method(byId(BUILTIN_JSON_ARRAY)->instanceMethods, 30)), key);
    EXPECT_EQ(byId(BUILTIN_JSON_ARRAY)->instanceMethods->members.data[0]->owner().get(),
              static_cast<IRObject*>(byId(BUILTIN_JSON_ARRAY)));
    // Both runs' objects go at the end-of-build sweep (TearDown checks the
    // live set is empty, the leak check that nothing is left elsewhere).
    first.clear();
}

}  // namespace
