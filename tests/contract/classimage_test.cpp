// Class records as the compiler writes them, loaded by the runtime's loader
// in the same process: the image comes from real source text, so whatever
// the writer puts into a record is what the loader has to accept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../core/output/program_fixture.h"
#include "classtables.h"
#include "contract_runtime.h"
#include "context.h"
#include "instance.h"
#include "nativeregistry.h"
#include "programloader.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace {

class ClassImageTest : public ProgramTest {
protected:
    quarnvm::VMRuntime* runtime = nullptr;
    quarnvm::Context* vmContext = nullptr;
    quarnvm::LoadedModule module;
    // 8-byte aligned storage: heap slots become live value slots in place.
    std::vector<uint64_t> storage;

    void TearDown() override {
        if (runtime) contracttest::stopRuntime(runtime, vmContext);
        ProgramTest::TearDown();
    }

    // Compiles the source, writes its image and loads it into a fresh runtime.
    bool compileAndLoad(const std::string& source) {
        compile(source);
        EXPECT_FALSE(context->hasError());
        std::string image = writeImage(true);
        storage.assign(image.size() / 8 + 1, 0);
        std::memcpy(storage.data(), image.data(), image.size());
        contracttest::startRuntime(runtime, vmContext);
        auto* bytes = reinterpret_cast<uint8_t*>(storage.data());
        vmContext->code = bytes + quarnvm::IMAGE_HEADER_SIZE;
        bool ok = quarnvm::ProgramLoader::loadImage(&module, vmContext, runtime, bytes, int64_t(image.size()));
        runtime->commitDeferredReferences();
        return ok;
    }

    // The index of a member of a loaded class's table by its name, or -1.
    static int32_t indexOf(const quarnvm::MemberTable* table, const char* name) {
        for (uint32_t i = 0; i < table->slotCount; ++i) {
            const quarnvm::MemberName& n = table->names[i];
            if (n.length == std::strlen(name) && std::memcmp(n.text, name, n.length) == 0) return int32_t(i);
        }
        return -1;
    }
    // Its member slot, or null.
    static quarnvm::ValueSlot* member(const quarnvm::MemberTable* table, const char* name) {
        int32_t i = indexOf(table, name);
        return i < 0 ? nullptr : table->slot(i);
    }
};

// A class declared in another class is a member of it: an instance one in
// the field table, a static one in the static field table; a template
// declared there is a member without a class of its own.  The entry names
// the nested class's record, and the member is the slot that publishes it,
// so every object of the enclosing class can bind the nested class to itself.
TEST_F(ClassImageTest, NestedClassesAreMembersThatHoldTheirClass) {
    ASSERT_TRUE(compileAndLoad(R"(
class Outer {
    class Inner { int v; };
    static class Leaf { int w; };
    class Node<T> { T value; };
    int x;
};
)")) << module.error.c_str();
    EXPECT_EQ(module.error.length, 0u);
    quarnvm::Class* outer = runtime->findClass(nystl::nystring("/Outer"));
    ASSERT_NE(outer, nullptr);
    quarnvm::ValueSlot* inner = member(outer->fields(), "Inner");
    ASSERT_NE(inner, nullptr);
    ASSERT_TRUE(inner->holdsClass());
    EXPECT_STREQ(static_cast<quarnvm::Class*>(inner->asObject())->className(), "Inner");
    quarnvm::ValueSlot* leaf = member(outer->words->staticFields, "Leaf");
    ASSERT_NE(leaf, nullptr);
    ASSERT_TRUE(leaf->holdsClass());
    EXPECT_STREQ(static_cast<quarnvm::Class*>(leaf->asObject())->className(), "Leaf");

    // A new Outer binds its own Inner; the plain field stays empty.
    quarnvm::ValueSlot made;
    ASSERT_TRUE(outer->newInstance(vmContext, made));
    auto* object = static_cast<quarnvm::Class*>(made.asObject());
    quarnvm::ValueSlot* bound = member(object->fields(), "Inner");
    ASSERT_NE(bound, nullptr);
    quarnvm::Object* binding = bound->asObject();
    ASSERT_NE(binding, nullptr);
    ASSERT_TRUE(binding->isBinding());
    EXPECT_EQ(static_cast<quarnvm::Instance*>(binding)->delegate.asObject(), inner->asObject());
    EXPECT_EQ(static_cast<quarnvm::Instance*>(binding)->enclosing.asObject(), object);
    EXPECT_EQ(member(object->fields(), "x")->kind(), quarnvm::VT_VOID);
    // A nested template has no record of its own: its member holds nothing.
    ASSERT_GE(indexOf(outer->fields(), "Node"), 0);
    EXPECT_EQ(member(outer->fields(), "Node"), nullptr);
    made.clear();
}

}  // namespace
