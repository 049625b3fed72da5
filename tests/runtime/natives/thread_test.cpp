// Thread natives that need no thread registry: run, sleep (with the system
// class's), getId and id.
#include "natives_fixture.h"

namespace quarnvm {
namespace {

enum : uint32_t { RUN = 0, SET_NAME = 1, START = 2, ID = 3, JOIN = 4 };  // instance
enum : uint32_t { SLEEP = 0, GET_ID = 1 };                               // static

class ThreadNatives : public NativesFixture {};

TEST_F(ThreadNatives, IdAnswersTheFieldAndGetIdTheCallingThread) {
    Class* thread = static_cast<Class*>(globalSlot(CLS_THREAD)->asObject());
    ASSERT_NE(thread, nullptr);
    ValueSlot object, result;
    ASSERT_TRUE(thread->newInstance(ctx, object));
    // Before start: 0; afterwards the identifier start stored, sign-extended.
    ASSERT_TRUE(callInstance(CLS_THREAD, ID, object, nullptr, 0, result));
    EXPECT_EQ(result.kind(), VT_LONG);
    EXPECT_EQ(result.integerValue(), 0);
    ValueSlot stored;
    stored.setLong(-5);
    object.fieldRef(0, 0)->assignField(stored);
    ASSERT_TRUE(callInstance(CLS_THREAD, ID, object, nullptr, 0, result));
    EXPECT_EQ(result.integerValue(), -5);

    ctx->threadId = 0xFFFFFFF0u;  // the registry's 32-bit key
    ASSERT_TRUE(callStatic(CLS_THREAD, GET_ID, nullptr, 0, result));
    EXPECT_EQ(result.integerValue(), -16);
    ctx->threadId = 0;
    object.clear();
}

TEST_F(ThreadNatives, RunDoesNothing) {
    ValueSlot self, result;
    result.setInt(9);
    EXPECT_TRUE(callInstance(CLS_THREAD, RUN, self, nullptr, 0, result));
    EXPECT_EQ(result.integerValue(), 9);
}

TEST_F(ThreadNatives, StartJoinAndSetNameWaitForTheThreadRegistry) {
    for (uint32_t ordinal : {SET_NAME, START, JOIN}) EXPECT_EQ(native(CLS_THREAD, false, ordinal), nullptr);
    EXPECT_NE(native(CLS_THREAD, true, SLEEP), nullptr);
}

}  // namespace
}  // namespace quarnvm
