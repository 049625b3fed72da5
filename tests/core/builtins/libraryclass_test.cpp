// Library: two static methods and nothing else, keyed 58 / static / 0 and 1.
#include <gtest/gtest.h>

#include <cstring>

#include "registry_fixture.h"

namespace {

// Looks up the class held under BUILTIN_LIBRARY, which the fixture has declared before the test
// body runs, then walks its static method table by position. The null and count assertions come
// first because the later lines dereference what they find.
class LibraryClass : public RegistryTest {};

TEST_F(LibraryClass, TwoStaticMethodsInDeclarationOrder) {
    const ClassObject* c = byId(BUILTIN_LIBRARY);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name().c_str(), "Library");
    EXPECT_EQ(c->instanceMethods->members.count, 0u);
    ASSERT_EQ(c->staticMethods->members.count, 2u);
    const FunctionObject* load = method(c->staticMethods, 0);
    const FunctionObject* free = method(c->staticMethods, 1);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(free, nullptr);
    EXPECT_STREQ(load->name().c_str(), "loadLibrary");
    EXPECT_STREQ(free->name().c_str(), "freeLibrary");
    // A key holds the class identifier from bit 48, 0x17 from bit 32 and the method's position in
    // the low bits: 58 is 0x3A, so loadLibrary has 0x003A001700000000 and freeLibrary
    // 0x003A001700000001.
    EXPECT_EQ(keyOf(load), (uint64_t(58) << 48) | (uint64_t(0x17) << 32) | 0);
    EXPECT_EQ(keyOf(free), (uint64_t(58) << 48) | (uint64_t(0x17) << 32) | 1);
    for (const FunctionObject* f : {load, free}) {
        EXPECT_TRUE(f->isStatic());
        EXPECT_FALSE(f->isFinal());
        EXPECT_TRUE(isBuiltin(f->type.get(), builtinVoidClass));
    }
    // One parameter "path" of type String, a variable of its own; none for freeLibrary.
    ASSERT_EQ(load->parameterCount(), 1u);
    EXPECT_EQ(free->parameterCount(), 0u);
    const IRObject* path = load->parameterAt(0).get();
    EXPECT_STREQ(path->name().c_str(), "path");
    EXPECT_EQ(path->kind(), KIND_VARIABLE);
    EXPECT_TRUE(isBuiltin(path->type.get(), builtinStringClass));
}

}  // namespace
