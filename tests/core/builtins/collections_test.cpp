// The generic collections: the classes List, List.Iterator and Vector make
// for their type arguments, over the stand-in context with its own table
// of instances.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "registry_fixture.h"
#include "test_files.h"

namespace {

using testsupport::readFile;

class Collections : public RegistryTest {
protected:
    // The instance the table holds under the key.
    static ClassObject* held(const char* key) {
        // A key that is not in the table gives null, which lets a test assert on the result before
        // using it. The raw pointer stays valid only while the table or another handle holds the
        // class.
        auto found = instances().find(key);
        return found == instances().end() ? nullptr : found->second.get();
    }
    static IRObject* returns(const ClassObject* c, uint64_t i) { return method(c->instanceMethods, i)->type.get(); }
    static IRObject* parameterType(const ClassObject* c, uint64_t i, uint64_t p) {
        return method(c->instanceMethods, i)->parameterAt(p)->type.get();
    }
    // Builds the header line of one class in the listing: full name, short name, builtin id and
    // the template it came from, followed by each hidden nested type with its name and type text.
    // The member lines are added by the caller.
    static std::string instanceLine(const ClassObject* c) {
        std::string line = std::string("instance ") + c->fullName().c_str() + " " + c->name().c_str() + " id " +
                           std::to_string(c->builtinClassId()) + " from " + c->nativeOrigin()->fullName().c_str();
        std::vector<std::string> nested = names(c->typeParameters);
        for (uint64_t i = 0; i < nested.size(); ++i)
            line += " nested \"" + nested[i] + "\" " + typeText(c->typeParameters->members.data[i]);
        return line + "\n";
    }
};

// Compared with a listing written from the member tables by hand: the
// positions fix the native keys the runtime binds.
TEST_F(Collections, InstancesMatchTheHandWrittenListing) {
    // Five classes are asked for, but each List and Map also brings in the iterator class of its
    // own type arguments, so the listing covers more than five instances.
    instanceOf(BUILTIN_LIST, {builtinIntClass});
    instanceOf(BUILTIN_LIST, {builtinStringClass});
    instanceOf(BUILTIN_VECTOR, {builtinIntClass});
    instanceOf(BUILTIN_VECTOR, {builtinStringClass});
    instanceOf(BUILTIN_MAP, {builtinStringClass, builtinIntClass});
    std::string out;
    for (const auto& [key, instance] : instances()) out += instanceLine(instance.get()) + members(instance.get());
    const std::string path = std::string(QUARN_TEST_DATA) + "/golden/builtins/instances.txt";
    // With the variable set, the current output replaces the golden file and the test is skipped,
    // so nothing is compared in that run. The new file has to be read by hand, as it simply
    // records what the code produced.
    if (std::getenv("QUARN_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << out;
        GTEST_SKIP() << "golden listing rewritten";
    }
    const std::string expected = readFile(path);
    // An empty golden text ends the test here with a clear failure instead of a long mismatch.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(out, expected);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(context.modelErrors.empty()) << context.modelErrors.front();
}

TEST_F(Collections, AListNamesTheIteratorOfItsOwnElementType) {
    struct Case {
        ObjectHandle<ClassObject>* element;
        const char* iteratorKey;
    } cases[] = {{&builtinIntClass, "/List/Iterator</int#C>"}, {&builtinStringClass, "/List/Iterator</String#C>"}};
    // Collects addresses, so two lists sharing one iterator class would leave a single entry and
    // fail the size check at the end.
    std::set<const ClassObject*> iterators;
    for (const Case& c : cases) {
        const ClassObject* list = instanceOf(BUILTIN_LIST, {*c.element});
        ASSERT_NE(list, nullptr);
        // Only the list was requested; finding the iterator under its key shows that making the
        // list put it into the table.
        const ClassObject* iterator = held(c.iteratorKey);
        ASSERT_NE(iterator, nullptr) << c.iteratorKey;
        iterators.insert(iterator);
        const IRObject* element = c.element->get();
        EXPECT_EQ(parameterType(list, 3, 0), iterator) << "insert's position";
        EXPECT_EQ(parameterType(list, 3, 1), element) << "insert's value";
        EXPECT_EQ(parameterType(list, 4, 0), iterator) << "remove's position";
        EXPECT_EQ(returns(list, 6), iterator) << "iterator()";
        EXPECT_EQ(returns(list, 7), element) << "pollLast";
        EXPECT_EQ(returns(list, 8), element) << "pollHead";
        EXPECT_EQ(returns(iterator, 1), element) << "next";
        EXPECT_EQ(returns(iterator, 4), element) << "get";
        EXPECT_EQ(parameterType(iterator, 3, 0), element) << "set";
    }
    EXPECT_EQ(iterators.size(), 2u);
}

TEST_F(Collections, AnIteratorNamedFirstIsTheOneItsListUses) {
    ClassObject* iterator = instanceOf(BUILTIN_LIST_ITERATOR, {builtinIntClass});
    ASSERT_NE(iterator, nullptr);
    EXPECT_STREQ(iterator->fullName().c_str(), "/List/Iterator</int#C>");
    ClassObject* list = instanceOf(BUILTIN_LIST, {builtinIntClass});
    EXPECT_EQ(returns(list, 6), iterator);
    // The list adds one entry and reuses the iterator already there; the total stays at two when
    // both are named again.
    EXPECT_EQ(instances().size(), 2u);
    // Named again, each is found, not made anew.
    EXPECT_EQ(instanceOf(BUILTIN_LIST, {builtinIntClass}), list);
    EXPECT_EQ(instanceOf(BUILTIN_LIST_ITERATOR, {builtinIntClass}), iterator);
}

TEST_F(Collections, InstancesShareTheTemplatesKeysAndBindTheirFinalizers) {
    // The method counts include finalize, which has to stay last: List has 10, so its finalizer is
    // at index 9.
    struct Case {
        int32_t id;
        uint64_t methods;
        uint64_t fields;
    } cases[] = {{BUILTIN_VECTOR, 9, 1}, {BUILTIN_LIST, 10, 1}, {BUILTIN_LIST_ITERATOR, 6, 2},
                 {BUILTIN_MAP, 13, 1}, {BUILTIN_MAP_ITERATOR, 7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Map and its iterator take two type arguments, the other three templates one. For a pair
        // the second instance swaps the arguments, which is enough to make it a different class.
        const bool pair = byId(c.id)->templateParamCount() == 2;
        const ClassObject* ints = pair ? instanceOf(c.id, {builtinIntClass, builtinStringClass})
                                       : instanceOf(c.id, {builtinIntClass});
        const ClassObject* texts = pair ? instanceOf(c.id, {builtinStringClass, builtinIntClass})
                                        : instanceOf(c.id, {builtinStringClass});
        ASSERT_NE(ints, texts);
        for (const ClassObject* k : {ints, texts}) {
            EXPECT_EQ(k->builtinClassId(), uint32_t(c.id));
            EXPECT_EQ(k->nativeOrigin().get(), byId(c.id));
            ASSERT_EQ(k->instanceMethods->members.count, c.methods);
            EXPECT_EQ(k->staticMethods->members.count, 0u);
            EXPECT_EQ(k->instanceFields->members.count, c.fields);
            // The expected key is built from the template's id and the method's index, with no
            // part for the type arguments. Method i of List over int and method i of List over
            // String therefore share one key, and so one native entry.
            for (uint64_t i = 0; i < c.methods; ++i) EXPECT_EQ(keyOf(method(k->instanceMethods, i)), nativeKey(c.id, false, i));
            // The finalizer a program's objects of the class run.
            const FunctionObject* last = method(k->instanceMethods, c.methods - 1);
            EXPECT_STREQ(last->name().c_str(), "finalize");
            // Operand 4 of the class must refer to the finalizer object itself; a finalize method
            // that is merely present in the table would not satisfy this.
            EXPECT_EQ(k->operand(4).target.get(), static_cast<const qvircode*>(last));
        }
    }
}

TEST_F(Collections, AMapNamesTheIteratorOfItsOwnTypesAndChecksOnlyItsConstructions) {
    ClassObject* map = instanceOf(BUILTIN_MAP, {builtinStringClass, builtinIntClass});
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->fullName().c_str(), "/Map</String#C,/int#C>");
    // Not requested by the test: making the map creates it, under a key that lists both arguments
    // in the map's order.
    ClassObject* iterator = held("/Map/Iterator</String#C,/int#C>");
    ASSERT_NE(iterator, nullptr);
    EXPECT_STREQ(iterator->name().c_str(), "Iterator");
    EXPECT_EQ(returns(map, 10), iterator) << "iterator()";
    EXPECT_EQ(returns(map, 11), iterator) << "find";
    // The two remove methods differ in their parameter: index 7 takes a key, index 8 an iterator.
    EXPECT_EQ(parameterType(map, 8, 0), iterator) << "remove(iter)";
    EXPECT_EQ(parameterType(map, 7, 0), builtinStringClass.get()) << "remove(key)";
    EXPECT_EQ(returns(map, 3), builtinIntClass.get()) << "get";
    EXPECT_EQ(returns(iterator, 3), builtinStringClass.get()) << "getKey";
    EXPECT_EQ(returns(iterator, 4), builtinIntClass.get()) << "getValue";
    EXPECT_EQ(parameterType(iterator, 5, 0), builtinIntClass.get()) << "setValue";
    // Pins the parameter's declared name, which is key, while its type is the value type checked
    // just above.
    EXPECT_STREQ(method(iterator->instanceMethods, 5)->parameterAt(0)->name().c_str(), "key");
    // Both hold K and V as their hidden nested types.
    for (const ClassObject* c : {static_cast<const ClassObject*>(map), static_cast<const ClassObject*>(iterator)}) {
        // The order matters: key type first, value type second, as in the argument list.
        EXPECT_EQ(names(c->typeParameters), (std::vector<std::string>{"!_k", "!_v"}));
        EXPECT_EQ(c->typeParameters->members.data[0].get(), builtinStringClass.get());
        EXPECT_EQ(c->typeParameters->members.data[1].get(), builtinIntClass.get());
    }
    // The construction check belongs to the map alone.
    EXPECT_EQ(map->checkCallback, checkMapKeyOperators);
    EXPECT_EQ(iterator->checkCallback, nullptr);
    // Named again, the same map; other arguments, or the same in the other
    // order, another class with another iterator.
    EXPECT_EQ(instanceOf(BUILTIN_MAP, {builtinStringClass, builtinIntClass}), map);
    // The arguments' order is part of a map's identity, so swapping them gives a new map with a
    // new iterator. The repeated request before it adds nothing, which leaves two maps and two
    // iterators, four entries.
    ClassObject* swapped = instanceOf(BUILTIN_MAP, {builtinIntClass, builtinStringClass});
    ASSERT_NE(swapped, map);
    EXPECT_NE(returns(swapped, 10), iterator);
    EXPECT_EQ(instances().size(), 4u);
}

TEST_F(Collections, AMapIteratorNamedFirstIsTheOneItsMapUses) {
    ClassObject* iterator = instanceOf(BUILTIN_MAP_ITERATOR, {builtinIntClass, builtinIntClass});
    ASSERT_NE(iterator, nullptr);
    EXPECT_STREQ(iterator->fullName().c_str(), "/Map/Iterator</int#C,/int#C>");
    ClassObject* map = instanceOf(BUILTIN_MAP, {builtinIntClass, builtinIntClass});
    EXPECT_EQ(returns(map, 10), iterator);
    // The map found the iterator made before it; only the map itself was added.
    EXPECT_EQ(instances().size(), 2u);
}

TEST_F(Collections, AnInstanceArgumentStandsInsideTheFullName) {
    ClassObject* inner = instanceOf(BUILTIN_LIST, {builtinStringClass});
    ASSERT_NE(inner, nullptr);
    // An instance serves as a type argument just like a plain class, once its raw pointer is
    // wrapped in a handle.
    ClassObject* outer = instanceOf(BUILTIN_VECTOR, {ObjectHandle<ClassObject>(inner)});
    ASSERT_NE(outer, nullptr);
    // The inner instance's full name is embedded whole, brackets included, without the #C mark
    // that String carries. The display name drops both the slashes and the marks.
    EXPECT_STREQ(outer->fullName().c_str(), "/Vector</List</String#C>>");
    EXPECT_STREQ(outer->displayName().c_str(), "Vector<List<String>>");
    // The method at index 5 returns the element type, which has to be the inner list class itself
    // and not an equal copy.
    EXPECT_EQ(returns(outer, 5), static_cast<IRObject*>(inner));
}

}  // namespace
