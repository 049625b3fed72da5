// A runtime instance with its pools, a main Context and, when asked, every
// built-in class bound; teardown runs the runtime's own shutdown sequence and
// checks that every pool block came back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "context.h"
#include "instance.h"
#include "nativeregistry.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

class VmFixture : public ::testing::Test {
protected:
    VMRuntime* runtime = nullptr;
    Context* ctx = nullptr;
    bool bound = false;

    void start(bool bind) {
        runtime = new VMRuntime;
        runtime->init("/tmp/program");
        runtime->setNativeResolver(&NativeRegistry::find);
        ctx = runtime->newContext();
        ThreadAttachGuard::setCurrent(ctx);
        if (bind) bindBuiltinClasses(runtime, ctx);
        bound = bind;
    }

    void SetUp() override { start(true); }

    void TearDown() override {
        ThreadAttachGuard::setCurrent(nullptr);
        ctx->dropRootReference();
        runtime->shutdown();
        runtime->releaseAll();
        NativeRegistry::clear();
        clearBuiltinNatives();
        HeapStatistics s{};
        runtime->heapStatistics(s);
        EXPECT_EQ(s.arrayBlocks, 0);
        EXPECT_EQ(s.classBlocks, 0);
        EXPECT_EQ(s.instanceBlocks, 0);
        EXPECT_EQ(s.contextBlocks, 0);
        EXPECT_EQ(s.closureBlocks, 0);
        EXPECT_EQ(gcObject::referenceNodesInUse(), 0u);
        EXPECT_EQ(memberTablesInUse(), 0u);
        delete runtime;
    }

    // A loaded class with the given base (its link names the base's slot) and
    // no members; the caller owns the returned root reference.
    Class* makeClass(const char* name, ValueSlot* baseSlot = nullptr) {
        Class* c = runtime->newClassObject();
#ifdef QUARN_DEBUG_SUPPORT
        c->name.assign_bytes(name, std::strlen(name));
#else
        (void)name;  // the release build keeps no class names
#endif
        c->ownWords().instanceMethods = new MethodTable;
        c->words->instanceMethods->init();
        c->ownWords().staticMethods = new MethodTable;
        c->words->staticMethods->init();
        c->setFields(newMemberTable());
        c->ownWords().staticFields = newMemberTable();
        c->setAnonymousFields(newMemberTable());
        c->link = baseSlot;
        return c;
    }

    // The text of the pending exception's message, or "" when there is none.
    std::string pendingMessage() {
        ValueSlot* m = ctx->pendingException.fieldRef(0, 0);
        if (m == nullptr || m->kind() != VT_STRING) return "";
        return std::string(m->text(), m->length);
    }

    bool pendingIs(KeptClass which) {
        Object* o = ctx->pendingException.asObject();
        return isExactly<Class>(o) && static_cast<Class*>(o)->isInstanceOf(keptClass(which));
    }
};

}  // namespace quarnvm
