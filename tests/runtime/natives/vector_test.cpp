// Vector natives: growth, positions and their range messages, owned object
// elements, and the record's end.
#include <sys/resource.h>

#include <string>

#include "natives_fixture.h"
#include "nysanitizer.h"

// The sanitizers reserve more address space than the limit below allows.
#if defined(__SANITIZE_THREAD__)
#define VECTOR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports ThreadSanitizer through __has_feature instead of a predefined macro, hence the
// second way in.
#define VECTOR_TEST_SANITIZED 1
#endif
#endif
#if defined(NY_ADDRESS_CHECKED)
#define VECTOR_TEST_SANITIZED 1
#endif

namespace quarnvm {
namespace {

// The order is part of the test: callInstance gets these values as method ordinals of CLS_VECTOR,
// counting from V_SIZE = 0 to V_FINALIZE = 8.
enum VectorOrdinal : uint32_t { V_SIZE, V_CONSTRUCT, V_CONSTRUCT_SIZED, V_ADD, V_INSERT, V_GET, V_REMOVE, V_CLEAR, V_FINALIZE };

class VectorNatives : public NativesFixture {
protected:
    // A new Vector; with a size, made by the preallocating constructor.
    // Answers what the constructor did.
    std::string makeVector(ValueSlot& v, const int64_t* size = nullptr) {
        auto* cls = static_cast<Class*>(globalSlot(CLS_VECTOR)->asObject());
        EXPECT_NE(cls, nullptr);
        // The object exists before its constructor runs, so a refused constructor still leaves an
        // instance the tests can call methods on, with a null record.
        EXPECT_TRUE(cls->newInstance(ctx, v));
        ValueSlot arg;
        if (size) arg.setInt(*size);
        return call(v, size ? V_CONSTRUCT_SIZED : V_CONSTRUCT, &arg, size ? 1 : 0);
    }
    // Runs one native method and folds the returned flag, the result and self into a single
    // string: "-" after an add, "self" from a constructor, or the text of what was raised.
    std::string call(ValueSlot& self, uint32_t ordinal, ValueSlot* args = nullptr, int32_t argc = 0) {
        ValueSlot result;
        bool returned = callInstance(CLS_VECTOR, ordinal, self, args, argc, result);
        return outcome(returned, result, self);
    }
    std::string at(ValueSlot& self, uint32_t ordinal, int64_t position) {
        ValueSlot arg;
        arg.setInt(position);
        return call(self, ordinal, &arg, 1);
    }
    // The string argument is released by hand once the call is over, so the outcome is held in a
    // local until then.
    std::string insert(ValueSlot& self, int64_t position, const char* value) {
        ValueSlot args[2];
        args[0].setInt(position);
        args[1].setString(value, std::strlen(value));
        std::string what = call(self, V_INSERT, args, 2);
        args[1].clear();
        return what;
    }
    // Only for adds that must succeed. Tests expecting a refusal go through call and compare the
    // outcome themselves.
    void add(ValueSlot& self, const char* value) {
        ValueSlot arg;
        arg.setString(value, std::strlen(value));
        EXPECT_EQ(call(self, V_ADD, &arg, 1), "-");
        arg.clear();
    }
    // Reads the vector back through its own size and get, joined by spaces. The size is parsed
    // from call's string, so the vector needs a record and size must answer a number.
    std::string contents(ValueSlot& self) {
        std::string out;
        int64_t n = std::stoll(call(self, V_SIZE));
        for (int64_t i = 0; i < n; ++i) out += (i ? " " : "") + at(self, V_GET, i);
        return out;
    }
    // The native state is a raw pointer kept in the payload of field (0, 0), null when
    // construction was refused. It is read afresh on each use and not owned by the caller.
    static ValueArray* record(ValueSlot& self) {
        return reinterpret_cast<ValueArray*>(uintptr_t(self.fieldRef(0, 0)->payload));
    }
};

// Growth happens only when the array is full, to 2 * count + 1: a full array of 0, 1, 3 or 7
// elements goes to 1, 3, 7 or 15.
TEST_F(VectorNatives, CapacityGrowsToTwiceTheCountPlusOne) {
    ValueSlot v;
    EXPECT_EQ(makeVector(v), "self");
    ASSERT_NE(record(v), nullptr);
    // The plain constructor makes the record but no array; the first add allocates it.
    EXPECT_EQ(record(v)->items, nullptr);
    uint64_t capacities[4];
    for (uint64_t& c : capacities) {
        add(v, "x");
        c = record(v)->capacity;
    }
    // The third add fits in the 3 slots made by the second, so the capacity repeats; the fourth
    // finds 3 of 3 used and grows to 7.
    EXPECT_EQ(std::vector<uint64_t>(capacities, capacities + 4), (std::vector<uint64_t>{1, 3, 3, 7}));
    // Inserting into a full array grows it the same way.
    add(v, "y");
    add(v, "z");
    add(v, "w");
    // Four x plus y, z and w fill the 7 slots exactly, so the insert that follows has to grow the
    // array to 2 * 7 + 1 = 15.
    EXPECT_EQ(record(v)->capacity, 7u);
    EXPECT_EQ(insert(v, 0, "first"), "-");
    EXPECT_EQ(record(v)->capacity, 15u);
    EXPECT_EQ(contents(v), "first x x x x y z w");
    // clear drops the array; the next add starts again at 1.
    EXPECT_EQ(call(v, V_CLEAR), "-");
    EXPECT_EQ(call(v, V_SIZE), "0");
    EXPECT_EQ(record(v)->capacity, 0u);
    add(v, "again");
    EXPECT_EQ(record(v)->capacity, 1u);
    v.clear();
}

// Insert takes positions 0 to count, get and remove only 0 to count - 1. The calls run while the
// case table is being initialised, so the refusals have already happened before the first
// expectation.
TEST_F(VectorNatives, PositionsOutsideTheRangeRaiseAndChangeNothing) {
    ValueSlot v;
    makeVector(v);
    for (const char* s : {"a", "b", "c"}) add(v, s);
    struct Case {
        std::string outcome;
        const char* expected;
    } cases[] = {
        {insert(v, -1, "n"), "illegal: insert position out of size"},
        {insert(v, 4, "n"), "illegal: insert position out of size"},
        {insert(v, int64_t(INT32_MIN), "n"), "illegal: insert position out of size"},
        {at(v, V_GET, 3), "illegal: get position out of size"},
        {at(v, V_GET, -1), "illegal: get position out of size"},
        {at(v, V_REMOVE, 3), "illegal: remove position out of size"},
        {at(v, V_REMOVE, -1), "illegal: remove position out of size"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected);
    EXPECT_EQ(contents(v), "a b c");
    // The array was full at 3 of 3, so a refused insert that grew before checking its position
    // would show here as 7.
    EXPECT_EQ(record(v)->capacity, 3u);

    // This append finds the array full and takes the capacity from 3 to 7, the value still
    // expected after the two removes.
    EXPECT_EQ(insert(v, 3, "d"), "-") << "at the count: appends";
    EXPECT_EQ(insert(v, 1, "ab"), "-");
    EXPECT_EQ(contents(v), "a ab b c d");
    EXPECT_EQ(at(v, V_REMOVE, 0), "-");
    // After the first remove the vector is "ab b c d", so position 3 is its last element.
    EXPECT_EQ(at(v, V_REMOVE, 3), "-");
    EXPECT_EQ(contents(v), "ab b c");
    EXPECT_EQ(record(v)->capacity, 7u) << "removing never shrinks";
    v.clear();
}

// Size 0 is valid and gives a record without an array. A negative size raises and leaves no record
// at all.
TEST_F(VectorNatives, PreallocationAndItsRefusals) {
    struct Case {
        int64_t size;
        const char* outcome;
        bool hasRecord;
        uint64_t capacity;
    } cases[] = {
        {0, "self", true, 0},
        {10, "self", true, 10},
        {-1, "illegal: prealloc size < 0", false, 0},
        {int64_t(INT32_MIN), "illegal: prealloc size < 0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ValueSlot v;
        EXPECT_EQ(makeVector(v, &c.size), c.outcome);
        EXPECT_EQ(record(v) != nullptr, c.hasRecord);
        EXPECT_EQ(call(v, V_SIZE), "0");
        if (c.hasRecord) {
            EXPECT_EQ(record(v)->capacity, c.capacity);
            EXPECT_EQ(record(v)->items == nullptr, c.capacity == 0);
            add(v, "one");
            // With 10 slots preallocated the add fits and the capacity stays; from 0 the growth
            // rule gives 2 * 0 + 1 = 1.
            EXPECT_EQ(record(v)->capacity, c.capacity ? c.capacity : 1);
        } else {
            // No record: nothing works on it, and finalize has nothing to free.
            ValueSlot arg;
            // One argument serves both calls: the element for add, the position for get.
            arg.setInt(1);
            EXPECT_EQ(call(v, V_ADD, &arg, 1), "null");
            EXPECT_EQ(call(v, V_GET, &arg, 1), "null");
            EXPECT_EQ(call(v, V_FINALIZE), "-");
        }
        v.clear();
    }
}

#ifndef VECTOR_TEST_SANITIZED
// 2^31 - 1 slots are 64 GiB: more than this process may map here.
TEST_F(VectorNatives, APreallocationTheAllocatorRefusesRaisesOutOfMemory) {
    // Only the soft limit is lowered, to 16 GiB, so that it can be put back afterwards.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(16) << 30;
    // Keeps a soft limit that is already below 16 GiB, so the test never raises it.
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < lowered.rlim_cur) lowered.rlim_cur = saved.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    ValueSlot v;
    // The largest 32-bit size passes the range check, so the refusal has to come from the
    // allocator.
    const int64_t size = INT32_MAX;
    std::string outcome = makeVector(v, &size);
    // The limit holds for the whole process, so it is restored before any expectation runs.
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(outcome, "out of memory");
    EXPECT_EQ(record(v), nullptr);
    v.clear();
}
#endif

TEST_F(VectorNatives, ObjectElementsAreOwnedByTheVector) {
    ValueSlot element;
    ASSERT_TRUE(keptClass(KEPT_EXCEPTION)->newInstance(ctx, element));
    // Borrowed pointer, usable as long as the element slot holds the object.
    gcObject* object = element.object();
    ValueSlot v;
    makeVector(v);
    gcObject* vector = v.object();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(v, V_ADD, &element, 1), "-");
    ValueSlot args[2];
    args[0].setInt(0);
    args[1].assign(element);
    EXPECT_EQ(call(v, V_INSERT, args, 2), "-");
    args[1].clear();
    // Three adds and one insert of the same object make four separate edges. The argument slot was
    // cleared beforehand.
    EXPECT_EQ(vector->edgeCount(object), 4);
    EXPECT_EQ(object->ownedCount, 4);
    EXPECT_EQ(at(v, V_GET, 2), "object");
    EXPECT_EQ(at(v, V_REMOVE, 1), "-");
    EXPECT_EQ(vector->edgeCount(object), 3);
    EXPECT_EQ(call(v, V_CLEAR), "-");
    EXPECT_EQ(vector->edgeCount(object), 0);
    // The element slot still holds the object here, so ownedCount covers the vector's references
    // and not that of a local slot.
    EXPECT_EQ(object->ownedCount, 0);
    // Refills the cleared vector so that finalize has two edges to release by itself.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(call(v, V_ADD, &element, 1), "-");
    EXPECT_EQ(call(v, V_FINALIZE), "-");
    EXPECT_EQ(object->ownedCount, 0);
    EXPECT_EQ(call(v, V_FINALIZE), "-") << "a second finalize finds no record";
    // Without a record size still answers 0, while add and clear raise.
    EXPECT_EQ(call(v, V_SIZE), "0");
    EXPECT_EQ(call(v, V_ADD, &element, 1), "null");
    EXPECT_EQ(call(v, V_CLEAR), "null");
    v.clear();
    element.clear();
}

}  // namespace
}  // namespace quarnvm
