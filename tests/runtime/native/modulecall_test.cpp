// NATIVE_CALL as the interpreter runs it: the argument count checked against
// the declaration before anything is called, and the result stored by its
// code (results that carry nothing empty register 0; an object result is
// read only when it is a live handle of the value-handle pool).
#include <gtest/gtest.h>

#include "../vm/interp_fixture.h"
#include "nativecall.h"
#include "valuepool.h"

namespace quarnvm {
namespace {

int moduleCalls = 0;
int64_t moduleResult = 0;

extern "C" int64_t moduleAdd(int64_t a, int64_t b) {
    ++moduleCalls;
    return moduleResult ? moduleResult : a + b;
}

class ModuleCallTest : public InterpreterFixture {
protected:
    void SetUp() override {
        installNativeExtension();
        InterpreterFixture::SetUp();
        moduleCalls = 0;
        moduleResult = 0;
    }

    // Pushes the arguments and calls moduleAdd through a NATIVE_CALL whose
    // descriptor declares `declared` int parameters and the result code;
    // the call is guarded for IllegalArgumentException.
    void callAdd(int pushed, int declared, uint8_t resultCode) {
        CodeAssembler a;
        int stub = a.label();
        guarded(a, CLS_ILLEGAL_ARGUMENT_EXCEPTION, [&] {
            for (int i = 0; i < pushed; ++i) a.emit(OP_PUSH_INT, {imm(20 + i)});
            a.emit(OP_CALL, {to(stub), lng(pushed)});
            int after = a.label();
            a.emit(OP_JMP, {to(after)});
            a.bind(stub);
            a.emit(OP_NATIVE_CALL, {lng(1)});
            uint8_t descriptor[48] = {0, uint8_t(declared), resultCode};
            for (int i = 0; i < 45; ++i) descriptor[3 + i] = NPC_INT;
            a.code.insert(a.code.end(), descriptor, descriptor + sizeof descriptor);
            a.bind(after);
        });
        prepare(a);
        // The operand is the distance from the end of the instruction to the
        // function.
        uint8_t* instruction = at(a, stub);
        int64_t distance = int64_t(reinterpret_cast<uintptr_t>(&moduleAdd)) -
                           int64_t(reinterpret_cast<uintptr_t>(instruction + 16));
        std::memcpy(instruction + 8, &distance, 8);
        ctx->run();
    }
};

TEST_F(ModuleCallTest, ArgumentCountMustMatchTheDeclaration) {
    const struct {
        int pushed, declared;
        bool called;
    } cases[] = {{2, 2, true}, {1, 2, false}, {3, 2, false}, {0, 0, true}, {32, 32, false}};
    for (const auto& c : cases) {
        moduleCalls = 0;
        r(3).clear();
        r(0).setInt(-1);
        callAdd(c.pushed, c.declared, VT_INT);
        EXPECT_EQ(moduleCalls, c.called ? 1 : 0) << c.pushed << " for " << c.declared;
        EXPECT_EQ(caught(), !c.called) << c.pushed << " for " << c.declared;
        if (c.called) {
            if (c.pushed == 2) {
                EXPECT_TRUE(holds(r(0), Int(41)));
            }
        } else {
            EXPECT_EQ(pendingMessage(), "Unable to call method");
        }
        EXPECT_EQ(ctx->returnStack.count, 0u);
        EXPECT_EQ(ctx->frameStack->count, 0u);
    }
}

TEST_F(ModuleCallTest, ResultsThatCarryNothingEmptyTheRegister) {
    for (uint8_t code : {uint8_t(0), uint8_t(9), uint8_t(12), uint8_t(200)}) {
        r(0).setInt(77);
        callAdd(2, 2, code);
        EXPECT_EQ(moduleCalls, 1);
        moduleCalls = 0;
        EXPECT_EQ(r(0).kind(), VT_VOID) << int(code);
    }
}

TEST_F(ModuleCallTest, ObjectResultsAreReadOnlyFromLiveHandles) {
    ValueSlot* handle = KnlEnv::newValueHandle();
    ASSERT_NE(handle, nullptr);
    const uint64_t live = KnlEnv::liveValueHandles();
    handle->setString("from the module", 15);
    moduleResult = int64_t(reinterpret_cast<uintptr_t>(handle));
    callAdd(2, 2, VT_OBJECT);
    ASSERT_EQ(r(0).kind(), VT_STRING);
    EXPECT_EQ(std::string(r(0).text(), r(0).length), "from the module");
    EXPECT_EQ(KnlEnv::liveValueHandles(), live - 1);

    // The same pointer again: given back already, it is not read.
    r(0).setInt(5);
    callAdd(2, 2, VT_OBJECT);
    EXPECT_EQ(r(0).kind(), VT_VOID);
    // A cell that is not the pool's.
    ValueSlot foreign;
    foreign.setInt(9);
    moduleResult = int64_t(reinterpret_cast<uintptr_t>(&foreign));
    r(0).setInt(5);
    callAdd(2, 2, VT_OBJECT);
    EXPECT_EQ(r(0).kind(), VT_VOID);
    EXPECT_TRUE(holds(foreign, Int(9)));
    EXPECT_EQ(KnlEnv::liveValueHandles(), live - 1);
}

}  // namespace
}  // namespace quarnvm
