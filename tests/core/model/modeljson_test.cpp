/*
 * Builds small functions, variables and classes, has each write its description into a JSON
 * object, and checks the resulting keys, texts and numbers. The fixture owns the JSON roots, marks
 * objects as declared by giving them a declaration node, and reads members back as plain strings.
 * That node decides the outcome throughout: an object without one writes nothing and is left out
 * of its class's tables. Each test therefore has to set the node before calling writeJson.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class_fixture.h"
#include "nyjson.h"

namespace {

class ModelJson : public ClassModelTest {
protected:
    // Holds only the roots made by newObject and newArray, each released once in TearDown. Items
    // reached through json_member or json_array_at are read but never released by the tests.
    std::vector<JsonItem*> owned;

    void TearDown() override {
        for (JsonItem* j : owned) json_release(j);
        ClassModelTest::TearDown();
    }
    JsonItem* newObject() {
        owned.push_back(json_new_object());
        return owned.back();
    }
    JsonItem* newArray() {
        owned.push_back(json_new_array());
        return owned.back();
    }
    // A declared object: one the program's source declares.
    template <typename H>
    static H declared(H h) {
        // The node is set on the pointee, so the object changes for every handle to it, not just
        // for the returned one.
        h->declNode = TestNodes<>::make(18, "decl");
        return h;
    }
    // A missing member and a member without a string both give "<absent>", so a failed comparison
    // prints readable text instead of dereferencing null.
    static std::string text(const JsonItem* object, const char* key) {
        const JsonItem* m = json_member(object, key);
        return m && m->str_value ? m->str_value : "<absent>";
    }
    // Follows the sibling list, so the result keeps the order of writing and comparisons with it
    // check order as well as presence.
    static std::vector<std::string> keys(const JsonItem* object) {
        std::vector<std::string> out;
        for (const JsonItem* c = object->child; c; c = c->next) out.push_back(c->key);
        return out;
    }
};

TEST_F(ModelJson, MethodDescription) {
    ObjectHandle<IRObject> add =
        declared(makeFunction("add", type(builtinBoolClass), {}));
    static_cast<FunctionObject*>(add.get())->addParameter(makeVariable("index", type(builtinIntClass)));
    JsonItem* j = newObject();
    ASSERT_TRUE(add->writeJson(j));
    EXPECT_EQ(keys(j), (std::vector<std::string>{"typeobj", "name", "type", "line", "row", "source", "params"}));
    // A function's name is its whole signature, while each entry in params keeps the bare name and
    // the type under separate keys.
    EXPECT_EQ(text(j, "name"), "bool add(int index)");
    EXPECT_EQ(text(j, "typeobj"), "bool");
    EXPECT_EQ(json_member(j, "type")->int_value, KIND_FUNCTION);
    const JsonItem* params = json_member(j, "params");
    ASSERT_EQ(json_array_size(params), 1);
    EXPECT_EQ(text(json_array_at(params, 0), "name"), "index");
    EXPECT_EQ(text(json_array_at(params, 0), "type"), "int");
}

TEST_F(ModelJson, ParameterlessAndGeneratedParameters) {
    ObjectHandle<IRObject> run = declared(makeFunction("run", type(builtinVoidClass)));
    JsonItem* j = newObject();
    ASSERT_TRUE(run->writeJson(j));
    EXPECT_EQ(text(j, "name"), "void run()");
    EXPECT_EQ(json_array_size(json_member(j, "params")), 0);

    // The empty handle stands for no return type, so the signature starts directly with the
    // function name.
    ObjectHandle<IRObject> f = declared(makeFunction("f", ObjectHandle<IRObject>()));
    static_cast<FunctionObject*>(f.get())->addParameter(makeVariable("", type(builtinIntClass)));
    static_cast<FunctionObject*>(f.get())->addParameter(makeVariable("n", type(builtinLongClass)));
    JsonItem* k = newObject();
    ASSERT_TRUE(f->writeJson(k));
    EXPECT_EQ(text(k, "name"), "f(int, long n)") << "a generated name is not shown; no return type, no prefix";
    EXPECT_EQ(text(json_array_at(json_member(k, "params"), 0), "name"), "$UNUSED_PARAM_0");
}

// Has to be a template: the branch is discarded when the node type lacks these members, so the
// code compiles with either kind of node and then does nothing.
template <typename N>
void fromLibrary(N* n, uint16_t id) {
    if constexpr (requires(N* x) {
                      x->fromLibrary;
                      x->setLibraryId(id);
                  }) {
        n->fromLibrary = 1;
        n->setLibraryId(id);
    }
}

TEST_F(ModelJson, PlaceInterfaceAndLibrary) {
    if (!TestNodes<>::real) GTEST_SKIP() << "syntax nodes carry no position yet";
    ObjectHandle<ClassObject> iface = newClass("IRunnable");
    // The trailing 4, 2, 1 must come back as line, row and source.
    iface->declNode = TestNodes<>::make(31, "IRunnable", 1u << 29, {}, 4, 2, 1);
    JsonItem* j = newObject();
    ASSERT_TRUE(iface->writeJson(j));
    EXPECT_EQ(json_member(j, "interface")->int_value, 1);
    EXPECT_EQ(json_member(j, "line")->int_value, 4);
    EXPECT_EQ(json_member(j, "row")->int_value, 2);
    EXPECT_EQ(json_member(j, "source")->int_value, 1);
    // Without a library the key is absent, not written as 0.
    EXPECT_EQ(json_member(j, "lib"), nullptr);

    ObjectHandle<IRObject> field = makeVariable("size", type(builtinIntClass));
    field->declNode = TestNodes<>::make(18, "size");
    fromLibrary(field->declNode.node, 3);
    JsonItem* k = newObject();
    ASSERT_TRUE(field->writeJson(k));
    EXPECT_EQ(json_member(k, "interface"), nullptr);
    ASSERT_NE(json_member(k, "lib"), nullptr);
    EXPECT_EQ(json_member(k, "lib")->int_value, 3);
}

TEST_F(ModelJson, UndeclaredObjectsAreLeftOut) {
    JsonItem* j = newObject();
    EXPECT_FALSE(builtinStringClass->writeJson(j));
    // The refused call leaves the object without children, which lets the next check reuse it.
    EXPECT_EQ(j->child, nullptr);
    ObjectHandle<IRObject> v = makeVariable("x", type(builtinIntClass));
    EXPECT_FALSE(v->writeJson(j));
}

TEST_F(ModelJson, ClassDescriptionAndTables) {
    ObjectHandle<ClassObject> base = declared(newClass("Base"));
    ObjectHandle<ClassObject> c = declared(newClass("Counter"));
    c->inheritFrom(obj(base));
    // Receives the results of the add calls; the test never reads it.
    OperandSlot r;
    c->addField(r, nystl::nystring("count"), declared(makeVariable("count", type(builtinIntClass))), false);
    c->addField(r, nystl::nystring("a$b"), declared(makeVariable("a$b", type(builtinIntClass))), false);
    c->addNativeObjectField(r, declared(makeVariable("", type(builtinLongClass))));
    c->addField(r, nystl::nystring("LIMIT"), declared(makeVariable("LIMIT", type(builtinIntClass))), true);
    declare(c, "reset", builtinVoidClass);  // built-in: no declaration node
    ObjectHandle<IRObject> get = declared(makeFunction("get", type(builtinIntClass)));
    c->addMethod(r, get->name(), get, false);

    JsonItem* j = newObject();
    ASSERT_TRUE(c->writeJson(j));
    EXPECT_EQ(keys(j), (std::vector<std::string>{"name", "type", "line", "row", "source", "base", "method",
                                                 "static_method", "properites", "static_properites"}));
    EXPECT_EQ(text(j, "name"), "Counter");
    EXPECT_EQ(json_member(j, "type")->int_value, KIND_CLASS);
    EXPECT_EQ(text(j, "base"), "Base");
    const JsonItem* methods = json_member(j, "method");
    ASSERT_EQ(json_array_size(methods), 1);
    EXPECT_EQ(text(json_array_at(methods, 0), "name"), "int get()");
    // An empty table still yields its key with an empty array, unlike optional keys such as lib.
    EXPECT_EQ(json_array_size(json_member(j, "static_method")), 0);
    const JsonItem* fields = json_member(j, "properites");
    ASSERT_EQ(json_array_size(fields), 2) << "the peer field is left out";
    // Added after count, yet listed first: a$b has three characters against five. A field's name
    // also carries its type after a tab.
    EXPECT_EQ(text(json_array_at(fields, 0), "name"), "a$b\tint") << "shorter names first";
    EXPECT_EQ(text(json_array_at(fields, 1), "name"), "count\tint");
    EXPECT_EQ(text(json_array_at(fields, 1), "typeobj"), "int");
    const JsonItem* statics = json_member(j, "static_properites");
    ASSERT_EQ(json_array_size(statics), 1);
    EXPECT_EQ(text(json_array_at(statics, 0), "name"), "LIMIT\tint");

    JsonItem* onlyBuiltin = newArray();
    builtinStringClass->instanceMethods->writeJson(onlyBuiltin);
    EXPECT_EQ(json_array_size(onlyBuiltin), 0);
}

}  // namespace
