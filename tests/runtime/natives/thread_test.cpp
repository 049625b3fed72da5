// Thread natives: run, sleep (with the system class's), getId, id and
// setName.  Starting and joining program threads is exercised by the thread
// registry's tests and the end-to-end programs.
#include "natives_fixture.h"

namespace quarnvm {
namespace {

enum : uint32_t { RUN = 0, SET_NAME = 1, START = 2, ID = 3, JOIN = 4 };  // instance
enum : uint32_t { THREAD_SLEEP = 0, GET_ID = 1 };                        // static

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

// setName renames the calling thread in the debug shells and refuses nil
// there (the release shells ignore it altogether: tests/programs run it in
// both).
TEST_F(ThreadNatives, SetNameNamesTheCallingThread) {
    struct Case {
        const char* name;  // null: nil
        bool raises;
        const char* after;
    } cases[] = {
        {"worker", false, "worker"},
        {"", false, ""},
        {nullptr, true, "MainThread"},
    };
    ValueSlot self, result;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "<nil>");
        ctx->name.assign_bytes("MainThread", 10);
        ValueSlot name;
        if (c.name) name.setString(c.name, std::strlen(c.name));
        EXPECT_EQ(callInstance(CLS_THREAD, SET_NAME, self, &name, 1, result), !c.raises);
        if (c.raises) {
            ValueSlot* message = ctx->pendingException.fieldRef(0, 0);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(text(*message), "name is nilptr");
            clearPending();
        }
        EXPECT_EQ(std::string(ctx->name.data ? ctx->name.data : "", ctx->name.length), c.after);
        name.clear();
    }
}

TEST_F(ThreadNatives, StartWithoutAnObjectRaisesAndJoinOfANeverStartedThreadReturns) {
    ValueSlot none, result;
    EXPECT_FALSE(callInstance(CLS_THREAD, START, none, nullptr, 0, result));
    EXPECT_NE(ctx->pendingException.object(), nullptr);
    clearPending();
    EXPECT_EQ(ThreadRegistry::size(), 0u);

    Class* thread = static_cast<Class*>(globalSlot(CLS_THREAD)->asObject());
    ValueSlot object;
    ASSERT_TRUE(thread->newInstance(ctx, object));
    EXPECT_TRUE(callInstance(CLS_THREAD, JOIN, object, nullptr, 0, result));
    object.clear();
}

}  // namespace
}  // namespace quarnvm
