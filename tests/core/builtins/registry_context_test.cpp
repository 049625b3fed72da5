// The registry over a real compile context: the classes become nameable by
// programs, their methods are registered with the context and Math's
// constants land in the program globals heap.
#include "../sema/sema_fixture.h"
#include "builtindecls.h"
#include "functionobject.h"

namespace {

// Declares the built-in classes into the context of the sema fixture, then checks what programs
// see of them. The tests either resolve a name directly or pass source text to declare(), which
// parses it and runs the declaration pass. They then read the types of the resulting globals
// through typeOfGlobal and the logged errors through errorTexts. Class handles and member hooks
// live outside the fixture object, so TearDown resets them for the next test.
class RegistryInContext : public SemaTest {
protected:
    // The flag is cleared before the base SetUp runs, and the built-in classes are declared after
    // it, into the context that is then in place.
    void SetUp() override {
        declareCoreTypes = false;
        SemaTest::SetUp();
        declareBuiltinClasses(context);
    }
    // The tree of the last parsed text stays in root while a test examines the globals declared
    // from it; TearDown lets it go before the base class cleans up.
    nySourceProcessor processor;
    AstNode root;

    // Parses the text and runs the declaration pass over it.
    void declare(const std::string& text) {
        addSource("t.brs", text);
        root = processor.parseFile(&registry, "t.brs");
        // A fatal assertion in a helper leaves the helper alone: the calling test goes on, without
        // the declaration pass having run.
        ASSERT_FALSE(root.empty()) << "does not parse";
        context->collectPackageReferences(root);
        context->runDeclarationPass(ObjectHandle<IRObject>(), root, AstNode());
    }
    IRObject* typeOfGlobal(const char* name) const {
        // Null means either that no global has this name or that the global has no type, so the
        // tests assert on the result before they dereference it.
        ObjectHandle<IRObject> g = context->scopes.programHeap->findFirst(nystl::nystring(name));
        return g.empty() ? nullptr : g->type.get();
    }
    std::vector<std::string> errorTexts() const {
        std::vector<std::string> out;
        for (const LogRecord& r : log.records)
            if (r.level == MSG_ERROR) out.push_back(r.text);
        return out;
    }

    void TearDown() override {
        root = AstNode();
        // Identifiers start at 1 and may have gaps, hence the check for a missing handle. The
        // handles let go of their classes before the base TearDown runs.
        for (int32_t id = 1; id < BUILTIN_ID_END; ++id)
            if (ObjectHandle<ClassObject>* h = builtinClassHandle(id)) h->release();
        builtinMemberHooks = BuiltinMemberHooks{};
        SemaTest::TearDown();
    }
};

TEST_F(RegistryInContext, ClassesAreNameableAndConstantsAreGlobals) {
    EXPECT_FALSE(context->hasError());
    struct Case {
        const char* name;
        int32_t id;
    } cases[] = {{"String", 9}, {"Math", 32}, {"JsonObject", 35}, {"Exception", 10}};
    for (const Case& c : cases) {
        // Results of the previous name are dropped first, so that found[0] belongs to the name
        // resolved in this round.
        context->clearResults();
        context->resolveName(nystl::nystring(c.name), AstNode());
        std::vector<IRObject*> found = candidateObjects();
        ObjectHandle<ClassObject>* handle = builtinClassHandle(c.id);
        ASSERT_NE(handle, nullptr) << c.name;
        ASSERT_FALSE(found.empty()) << c.name;
        EXPECT_EQ(found[0], static_cast<IRObject*>(handle->get())) << c.name;
    }
    qvHeap* globals = context->scopes.globalHeap();
    ASSERT_NE(globals, nullptr);
    // A constant's heap name is a dollar sign, the class name, an at sign and the constant's name:
    // PI of Math is found as $Math@PI.
    EXPECT_FALSE(globals->findFirst(nystl::nystring("$Math@E")).empty());
    EXPECT_FALSE(globals->findFirst(nystl::nystring("$Math@PI")).empty());
}

// Template resolution and the List's own members agree on the iterator
// class, whichever of the two a program names first.
TEST_F(RegistryInContext, AnIteratorNamedBeforeItsListIsTheListsIterator) {
    declare("List.Iterator<int> it;\nList<int> l;\nList<int> again;\nList.Iterator<String> other;\n");
    // The streamed text is evaluated when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errorTexts().empty()) << errorTexts().front();
    IRObject* iterator = typeOfGlobal("it");
    auto* list = dynamic_cast<ClassObject*>(typeOfGlobal("l"));
    ASSERT_NE(iterator, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(iterator->fullName().c_str(), "/List/Iterator</int#C>");
    EXPECT_EQ(typeOfGlobal("again"), static_cast<IRObject*>(list));
    // The method is picked by its position in the table; the name check below catches a table
    // whose order has shifted before the type comparison is read as meaningful.
    auto* iteratorMethod = dynamic_cast<FunctionObject*>(list->instanceMethods->members.data[6].get());
    ASSERT_NE(iteratorMethod, nullptr);
    EXPECT_STREQ(iteratorMethod->name().c_str(), "iterator");
    EXPECT_EQ(iteratorMethod->type.get(), iterator);
    EXPECT_NE(typeOfGlobal("other"), iterator);
    // The owner is the generic List class, not the instance List<int>, in line with the full name
    // /List/Iterator</int#C>.
    EXPECT_EQ(iterator->owner().get(), static_cast<IRObject*>(builtinListClass.get()));
}

TEST_F(RegistryInContext, AMapIteratorNamedBeforeItsMapIsTheMapsIteratorAndMapsTakeTwoArguments) {
    // The last declaration is wrong on purpose: Map<int> has one argument where two are needed.
    // The other three must log nothing, since exactly one error is expected below.
    declare("Map.Iterator<int, String> it;\nMap<int, String> m;\nMap<int, String> again;\nMap<int> one;\n");
    IRObject* iterator = typeOfGlobal("it");
    auto* map = dynamic_cast<ClassObject*>(typeOfGlobal("m"));
    ASSERT_NE(iterator, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(iterator->fullName().c_str(), "/Map/Iterator</int#C,/String#C>");
    EXPECT_EQ(typeOfGlobal("again"), static_cast<IRObject*>(map));
    auto* iteratorMethod = dynamic_cast<FunctionObject*>(map->instanceMethods->members.data[10].get());
    ASSERT_NE(iteratorMethod, nullptr);
    EXPECT_STREQ(iteratorMethod->name().c_str(), "iterator");
    EXPECT_EQ(iteratorMethod->type.get(), iterator);
    EXPECT_EQ(iterator->owner().get(), static_cast<IRObject*>(builtinMapClass.get()));
    std::vector<std::string> errors = errorTexts();
    ASSERT_EQ(errors.size(), 1u);
    // The expected message says that the template does not accept 1 argument and should have 2.
    EXPECT_NE(errors[0].find("模板不接受1个参数, 应为2个参数"), std::string::npos) << errors[0];
}

TEST_F(RegistryInContext, OneVectorClassPerElementTypeAndOneArgumentOnly) {
    // The third line nests one instance in another, so its full name spells out the inner List
    // with its String argument. The fourth has one argument too many and accounts for the single
    // error.
    declare("Vector<int> a;\nVector<int> b;\nVector<List<String>> c;\nVector<int, int> d;\n");
    EXPECT_EQ(typeOfGlobal("a"), typeOfGlobal("b"));
    ASSERT_NE(typeOfGlobal("c"), nullptr);
    EXPECT_STREQ(typeOfGlobal("c")->fullName().c_str(), "/Vector</List</String#C>>");
    std::vector<std::string> errors = errorTexts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("模板不接受2个参数, 应为1个参数"), std::string::npos) << errors[0];
}

}  // namespace
