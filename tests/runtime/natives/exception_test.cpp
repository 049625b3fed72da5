// Exception natives: both constructors and both accessors, bound under
// Exception's keys and under each runtime exception class's own constructors.
#include "natives_fixture.h"

namespace quarnvm {
namespace {

class ExceptionNatives : public NativesFixture {
protected:
    // A new instance of the kept class in `slot`.
    void make(KeptClass which, ValueSlot& slot) { ASSERT_TRUE(keptClass(which)->newInstance(ctx, slot)); }
};

TEST_F(ExceptionNatives, ConstructorsSetTheMessageAndAnswerTheObject) {
    struct Case {
        KeptClass cls;
        uint32_t id;
        uint32_t defaultOrdinal;  // 0 for Exception's own, 4 for a subclass's
        const char* expected;
    } cases[] = {
        {KEPT_EXCEPTION, CLS_EXCEPTION, 0, "/Exception"},
        {KEPT_NULL_POINTER, CLS_NULL_POINTER_EXCEPTION, 4, "/NullPointerException"},
        // A subclass reached through the constructor it inherits.
        {KEPT_INDEX_OUT_OF_BOUNDS, CLS_INDEX_OUT_OF_BOUNDS_EXCEPTION, 0, "/IndexOutOfBoundsException"},
        {KEPT_STACK_OVERFLOW, CLS_STACK_OVERFLOW_EXCEPTION, 4, "/StackOverflowException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ValueSlot object, result, message;
        make(c.cls, object);
        ASSERT_TRUE(callInstance(c.id, c.defaultOrdinal, object, nullptr, 0, result));
        EXPECT_EQ(result.object(), object.object());
        ASSERT_TRUE(callInstance(c.id, 2, object, nullptr, 0, message));
        EXPECT_EQ(text(message), c.expected);

        // The message constructor keeps the text exactly, and a nil text as nil.
        ValueSlot arg;
        arg.setString("bad value", 9);
        ASSERT_TRUE(callInstance(c.id, c.defaultOrdinal + 1, object, &arg, 1, result));
        EXPECT_EQ(result.object(), object.object());
        ASSERT_TRUE(callInstance(c.id, 2, object, nullptr, 0, message));
        EXPECT_EQ(text(message), "bad value");
        arg.clear();
        ASSERT_TRUE(callInstance(c.id, c.defaultOrdinal + 1, object, &arg, 1, result));
        ASSERT_TRUE(callInstance(c.id, 2, object, nullptr, 0, message));
        EXPECT_EQ(message.kind(), VT_VOID);

        for (ValueSlot* s : {&object, &result, &message, &arg}) s->clear();
    }
}

TEST_F(ExceptionNatives, GetErrorCodeReadsTheSecondField) {
    ValueSlot object, result;
    make(KEPT_ILLEGAL_ARGUMENT, object);
    ASSERT_TRUE(callInstance(CLS_EXCEPTION, 3, object, nullptr, 0, result));
    EXPECT_EQ(result.integerValue(), 0);
    ValueSlot code;
    code.setLong(-42);
    object.fieldRef(0, 1)->assignField(code);
    ASSERT_TRUE(callInstance(CLS_ILLEGAL_ARGUMENT_EXCEPTION, 3, object, nullptr, 0, result));
    EXPECT_EQ(result.kind(), VT_LONG);
    EXPECT_EQ(result.integerValue(), -42);
    object.clear();
    result.clear();
}

TEST_F(ExceptionNatives, AProgramExceptionIsNamedByItsOwnClass) {
    // A program class deriving from Exception, with the two inherited fields.
    Class* mine = makeClass("Mine", globalSlot(CLS_EXCEPTION));
    const char* names[] = {"message", "errcode"};
    mine->declareFieldNames(names, 2);
    StringIndexMap map(nystl::nyrb_array_alloc, nystl::nyrb_array_free);
    VMRuntime::insertClassName(map, "/app/Mine", 9, 0);

    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "no registered name");
        mine->ownWords().classTableEntry = registered ? map.first() : nullptr;
        ValueSlot object, result, message;
        ASSERT_TRUE(mine->newInstance(ctx, object));
        ASSERT_TRUE(callInstance(CLS_EXCEPTION, 0, object, nullptr, 0, result));
        ASSERT_TRUE(callInstance(CLS_EXCEPTION, 2, object, nullptr, 0, message));
        EXPECT_EQ(text(message), registered ? "/app/Mine" : "Exception");
        for (ValueSlot* s : {&object, &result, &message}) s->clear();
    }
    mine->ownWords().classTableEntry = nullptr;
    mine->dropRootReference();
}

TEST_F(ExceptionNatives, ARaisedMessageIsReadBack) {
    // The runtime's own raise and the accessor agree on field 0.
    ctx->raiseIllegalArgumentText("time < 0");
    ValueSlot result;
    NativeFunction getMessage = native(CLS_ILLEGAL_ARGUMENT_EXCEPTION, false, 2);
    ASSERT_NE(getMessage, nullptr);
    getMessage(ctx, &ctx->pendingException, nullptr, 0, &result);
    EXPECT_EQ(text(result), "time < 0");
    result.clear();
    clearPending();
}

}  // namespace
}  // namespace quarnvm
