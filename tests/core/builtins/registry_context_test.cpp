// The registry over a real compile context: the classes become nameable by
// programs, their methods are registered with the context and Math's
// constants land in the program globals heap.
#include "../sema/sema_fixture.h"
#include "builtindecls.h"

namespace {

class RegistryInContext : public SemaTest {
protected:
    void SetUp() override {
        declareCoreTypes = false;
        SemaTest::SetUp();
        declareBuiltinClasses(context);
    }
    void TearDown() override {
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
    EXPECT_FALSE(globals->findFirst(nystl::nystring("$Math@E")).empty());
    EXPECT_FALSE(globals->findFirst(nystl::nystring("$Math@PI")).empty());
}

}  // namespace
