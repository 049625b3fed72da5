/*
 * Checks a cache that keeps, for each source file given to it, the line ranges of classes and
 * functions, their owning objects and the symbols of function bodies. A node's file index leads
 * through the registry to a path, and a path without a model records nothing. Adding a class
 * closes the one pending before it, and functions are opened and closed in pairs around their
 * bodies, the close taking symbols from the scope it is handed. The tests read the model's fields
 * directly and use reference counts to see whether the cache still holds an object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container.h"
#include "irobject.h"
#include "sourceprocessor.h"
#include "sourcetextcache.h"

namespace {

// A declaration node of the registry's file `file` from line to lastLine.
AstNode decl(uint32_t type, uint32_t line, uint32_t lastLine, int32_t file = 0) {
    AstNode n = nyAbstractNode::make(type, file, line, 0);
    n->endLine = lastLine;
    return n;
}

// A named object that counts its references like every model object.
ObjectHandle<IRObject> object(const char* name, int32_t kind) {
    // The returned handle is the one reference the test owns, so any count above 1 comes from
    // further holders such as the cache.
    IRObject* o = new IRObject(name, kind, ObjectHandle<IRObject>());
    registerLiveObject(o);
    return ObjectHandle<IRObject>(o);
}

class SourceTextCacheTest : public ::testing::Test {
protected:
    SourceRegistry registry;
    SourceTextCache cache;

    void SetUp() override {
        registry.add("a.brs", nullptr);
        registry.add("b.brs", nullptr);
        // Both files are registered, as indices 0 and 1, but only a.brs gets a model, so index 1
        // serves as a known file without one.
        cache.addFile(nystl::nystring("a.brs"));
    }
    // Dereferences the lookup without a check, so it may be used only while a.brs has a model, not
    // after a rename.
    FileScopeModel& a() { return *cache.findPath(nystl::nystring("a.brs")); }
};

TEST_F(SourceTextCacheTest, ClassesStayPendingUntilTheNextOneClosesThem) {
    // A has no recorded end (0), so B's start at 40 closes it at 40 - 1 = 39. B keeps its own end
    // of 55 and stays pending because nothing follows it.
    cache.add(registry, decl(NODE_CLASS, 10, 0), object("A", KIND_CLASS));
    cache.add(registry, decl(NODE_CLASS, 40, 55), object("B", KIND_CLASS));
    ASSERT_EQ(a().classScopes.size(), 1u);
    ClassScope* first = a().classScopes.find(10)->element.value;
    EXPECT_EQ(first->lastLine, 39) << "an unrecorded end closes at the line before the next class";
    ASSERT_NE(a().pendingClass, nullptr);
    EXPECT_EQ(a().pendingClass->firstLine, 40);
    EXPECT_EQ(a().pendingClass->lastLine, 55);

    cache.add(registry, decl(NODE_CLASS, 3, 4, 1), object("C", KIND_CLASS));
    EXPECT_EQ(cache.findPath(nystl::nystring("b.brs")), nullptr) << "a file without model records nothing";
    cache.add(registry, decl(NODE_CLASS, 3, 4, 7), object("D", KIND_CLASS));
    EXPECT_EQ(a().classScopes.size(), 1u) << "a file index outside the registry records nothing";
}

TEST_F(SourceTextCacheTest, FunctionsJoinThePendingClassWhileItsRangeReachesThem) {
    cache.add(registry, decl(NODE_CLASS, 0, 6), object("A", KIND_CLASS));
    const struct {
        uint32_t line;
        const char* name;
    } functions[] = {{1, "f"}, {5, "g"}, {7, "top"}};
    for (const auto& f : functions) {
        cache.openFunction(registry, decl(NODE_METHOD, f.line, f.line + 1), object(f.name, KIND_FUNCTION));
        cache.closeFunction(nullptr);
    }
    // The class is still pending here: a function beyond its range does not close it, only another
    // class does.
    ClassScope* cls = a().pendingClass;
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(cls->methodScopes.size(), 1u);
    EXPECT_STREQ(cls->methodScopes.find(1)->element.value->owner->name().c_str(), "f");
    ASSERT_NE(cls->pendingMethod, nullptr);
    EXPECT_STREQ(cls->pendingMethod->owner->name().c_str(), "g");
    ASSERT_EQ(a().functionScopes.size(), 1u) << "a function after the class's end belongs to the file";
    EXPECT_STREQ(a().functionScopes.find(7)->element.value->owner->name().c_str(), "top");
}

TEST_F(SourceTextCacheTest, SymbolsComeFromTheScopeBeingLeftInItsOrder) {
    Container scope(TABLE_SCOPE);
    scope.declareMember(nystl::nystring("p"), object("p", KIND_VARIABLE));
    scope.declareMember(nystl::nystring("q"), object("q", KIND_VARIABLE));
    cache.openFunction(registry, decl(NODE_METHOD, 2, 4), object("top", KIND_FUNCTION));
    // File 1 has no model, yet this open still needs its own close. The first close below pairs
    // with it and the second with top.
    cache.openFunction(registry, decl(NODE_METHOD, 3, 3, 1), object("elsewhere", KIND_FUNCTION));
    cache.closeFunction(&scope);  // the inner one was not recorded: nothing
    cache.closeFunction(&scope);
    FunctionScope* f = a().functionScopes.find(2)->element.value;
    ASSERT_EQ(f->symbols.size(), 2u);
    EXPECT_STREQ(f->symbols[0]->name().c_str(), "p");
    EXPECT_STREQ(f->symbols[1]->name().c_str(), "q");
}

TEST_F(SourceTextCacheTest, AReplacedEntryIsFreedAndItsObjectsLetGo) {
    ObjectHandle<IRObject> first = object("first", KIND_FUNCTION);
    cache.openFunction(registry, decl(NODE_METHOD, 2, 2), first);
    cache.closeFunction(nullptr);
    // One reference is the test's handle, the other belongs to the cache entry.
    EXPECT_EQ(first->refCount, 2);
    cache.openFunction(registry, decl(NODE_METHOD, 2, 2), object("second", KIND_FUNCTION));
    cache.closeFunction(nullptr);
    EXPECT_EQ(first->refCount, 1) << "two functions on one line: the later one replaces the earlier";
    EXPECT_STREQ(a().functionScopes.find(2)->element.value->owner->name().c_str(), "second");
}

TEST_F(SourceTextCacheTest, ABodyWhoseScopeIsReplacedMeanwhileFillsNothing) {
    // class C { void m() { new X(){ ... }; } } on one line: the anonymous
    // class closes C under the same first line and replaces it, m with it,
    // while m's body is still being analysed.
    cache.add(registry, decl(NODE_CLASS, 0, 0), object("C", KIND_CLASS));
    cache.openFunction(registry, decl(NODE_METHOD, 0, 0), object("m", KIND_FUNCTION));
    cache.add(registry, decl(NODE_ANONYMOUS_CLASS, 0, 0), object("X", KIND_CLASS));
    // Adding X moved C into classScopes under key 0. Adding Y moves X there under the same key,
    // which frees C and m's scope with it, so the close below must not write to the scope that m's
    // open created.
    cache.add(registry, decl(NODE_CLASS, 0, 0), object("Y", KIND_CLASS));
    Container scope(TABLE_SCOPE);
    scope.declareMember(nystl::nystring("v"), object("v", KIND_VARIABLE));
    cache.closeFunction(&scope);
    ASSERT_EQ(a().classScopes.size(), 1u);
    EXPECT_STREQ(a().classScopes.find(0)->element.value->owner->name().c_str(), "X");
}

TEST_F(SourceTextCacheTest, RenameMovesRemovesAndReplaces) {
    cache.addFile(nystl::nystring("b.brs"));
    ObjectHandle<IRObject> b = object("B", KIND_CLASS);
    cache.add(registry, decl(NODE_CLASS, 1, 2, 1), b);
    cache.add(registry, decl(NODE_CLASS, 1, 2, 0), object("A", KIND_CLASS));
    EXPECT_EQ(b->refCount, 2);

    // The target path already has a model, so a's model takes its place and b's is freed, dropping
    // the count of B from 2 to 1.
    cache.renameFile(nystl::nystring("a.brs"), "b.brs");
    EXPECT_EQ(cache.findPath(nystl::nystring("a.brs")), nullptr);
    FileScopeModel* moved = cache.findPath(nystl::nystring("b.brs"));
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved->pendingClass->owner->name().c_str(), "A");
    EXPECT_EQ(b->refCount, 1) << "the model that the rename replaced is gone";
    EXPECT_EQ(cache.files.size(), 1u);

    cache.renameFile(nystl::nystring("b.brs"), "c.brs");
    // An unknown path is ignored, even with the null name that removes a known file, as the c.brs
    // call below does.
    cache.renameFile(nystl::nystring("missing.brs"), nullptr);
    ASSERT_NE(cache.findPath(nystl::nystring("c.brs")), nullptr);
    cache.renameFile(nystl::nystring("c.brs"), nullptr);
    EXPECT_TRUE(cache.files.empty());
}

TEST_F(SourceTextCacheTest, DestroyLetsGoOfEveryHandle) {
    ObjectHandle<IRObject> cls = object("A", KIND_CLASS);
    ObjectHandle<IRObject> method = object("m", KIND_FUNCTION);
    ObjectHandle<IRObject> local = object("v", KIND_VARIABLE);
    cache.add(registry, decl(NODE_CLASS, 0, 9), cls);
    cache.openFunction(registry, decl(NODE_METHOD, 1, 2), method);
    {
        // The container holds its own reference to the local, so it must end before the count is
        // read. The 2 is then the test's handle plus the recorded symbol.
        Container scope(TABLE_SCOPE);
        scope.declareMember(nystl::nystring("v"), local);
        cache.closeFunction(&scope);
    }
    // The class is now held twice by the cache, as the pending class's owner and in topLevel, and
    // destroy must release both to bring its count to 1.
    cache.topLevel.push_back(cls);
    EXPECT_EQ(local->refCount, 2);
    cache.destroy();
    EXPECT_EQ(cls->refCount, 1);
    EXPECT_EQ(method->refCount, 1);
    EXPECT_EQ(local->refCount, 1);
}

}  // namespace
