// The members of a RemoteCallPipe instance: the remote interface's methods
// at their own positions, fillers up to 255 and the pipe's nine methods at
// 256 .. 264, every one keyed like the runtime registers class 51.
#include <gtest/gtest.h>

#include <string>

#include "registry_fixture.h"

namespace {

class RemoteCallPipeMembers : public RegistryTest {};

TEST_F(RemoteCallPipeMembers, AnInstanceHasTheRemoteMethodsFillersAndTheNineFixedMethods) {
    ObjectHandle<ClassObject> handler = builtinRcpEventHandlerClass;
    ClassObject* pipe = instanceOf(BUILTIN_REMOTE_CALL_PIPE, {handler, handler});
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->builtinClassId(), uint32_t(BUILTIN_REMOTE_CALL_PIPE));
    EXPECT_EQ(pipe->superClass.get(), handler.get());
    ASSERT_EQ(pipe->instanceMethods->members.count, 265u);
    ASSERT_EQ(pipe->instanceFields->members.count, 1u);
    EXPECT_STREQ(pipe->instanceFields->members.data[0]->name().c_str(), "!obj");

    const char* remote[] = {"onNewInstance", "onDeleteInstance", "onAccessFailed", "onTimeout"};
    for (uint64_t k = 0; k < 4; ++k) {
        const FunctionObject* f = method(pipe->instanceMethods, k);
        EXPECT_STREQ(f->name().c_str(), remote[k]);
        // Redeclared on the pipe: native, no longer abstract.
        EXPECT_FALSE(f->isAbstract());
        EXPECT_EQ(f->owner().get(), static_cast<IRObject*>(pipe));
    }
    for (uint64_t k = 4; k < 256; ++k) {
        const FunctionObject* f = method(pipe->instanceMethods, k);
        EXPECT_EQ(std::string(f->name().c_str()), "$method_" + std::to_string(k));
        EXPECT_TRUE(f->isFinal());
        EXPECT_EQ(f->parameterCount(), 0u);
    }
    const char* fixed[] = {"RemoteCallPipe", "create", "startForServer", "startForClient", "ping",
                           "remoteTimeMillis", "getAsyncDirectInput", "close", "finalize"};
    for (uint64_t i = 0; i < 9; ++i) EXPECT_STREQ(method(pipe->instanceMethods, 256 + i)->name().c_str(), fixed[i]);
    for (uint64_t k = 0; k < 265; ++k)
        EXPECT_EQ(keyOf(method(pipe->instanceMethods, k)), nativeKey(BUILTIN_REMOTE_CALL_PIPE, false, k)) << k;
    // create's local object has the first type argument as its type.
    const FunctionObject* create = method(pipe->instanceMethods, 257);
    ASSERT_EQ(create->parameterCount(), 4u);
    EXPECT_EQ(create->parameterAt(2)->type.get(), static_cast<IRObject*>(handler.get()));
    EXPECT_STREQ(create->parameterAt(2)->name().c_str(), "local");
    // The finalizer a program's pipes run.
    EXPECT_EQ(pipe->operand(4).target.get(), static_cast<const qvircode*>(method(pipe->instanceMethods, 264)));
    EXPECT_TRUE(context.modelErrors.empty()) << context.modelErrors.front();
}

TEST_F(RemoteCallPipeMembers, TheStubTableHas256DistinctEntries) {
    for (size_t k = 0; k < 256; ++k) {
        ASSERT_NE(RcpMethodStubTable[k], nullptr) << k;
        if (k) { EXPECT_NE(RcpMethodStubTable[k], RcpMethodStubTable[k - 1]) << k; }
    }
}

}  // namespace
