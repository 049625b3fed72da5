// Calls into foreign functions: the words each parameter code passes, the
// call shapes (every argument must land where a C function of that type
// reads it), the calls that are refused, and the value-handle pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nativecall.h"
#include "valuepool.h"

namespace quarnvm {
namespace {

// What the last recording function received: each argument as its 64-bit
// pattern and whether it came as a double.
struct Received {
    // Stays -1 until a recording function has run, even one without parameters, which sets 0. The
    // refusal tests read -1 as proof that nothing was called.
    int count = -1;
    // The longest shape recorded here has 31 parameters, so 32 entries hold every position.
    uint64_t words[32] = {};
    bool floating[32] = {};
};
Received received;

// Overload resolution picks this or the double version from the recorder's declared parameter
// type, so the floating flag tells how the callee read the argument, not how the caller meant it.
void note(int i, int64_t v) { received.words[i] = uint64_t(v); }
void note(int i, double v) {
    std::memcpy(&received.words[i], &v, sizeof v);
    received.floating[i] = true;
}

// Instances of this template stand in for foreign C functions. The compiler reads each parameter
// where the platform's C calling convention puts that type, so a word placed wrongly by the caller
// shows up as a wrong value here.
template <class R, class... T>
R record(T... args) {
    // The full reset is needed because the integer overload of note leaves the floating flag
    // alone; a true left by an earlier call would otherwise survive.
    received = Received{};
    // The comma fold below runs left to right, so i++ hands each argument its own position.
    int i = 0;
    (note(i++, args), ...);
    received.count = int(sizeof...(T));
    // The result depends on the parameter count, for example 704 for four, so the caller can check
    // both that the right shape ran and that its result came back in the form R requires.
    return R(700 + sizeof...(T));
}

// A recording function of n 64-bit integer parameters.
template <class R>
struct Recorder {
    template <size_t... I>
    static void* ints(std::index_sequence<I...>) {
        // The comma expression discards the index and yields int64_t, so a sequence of 31 indices
        // expands to 31 integer parameters.
        return reinterpret_cast<void*>(&record<R, decltype((void)I, int64_t())...>);
    }
};

uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Slots holding 100, 101, ... as longs (code 8) or 0.5, 1.5, ... as doubles
// (code 9), by the pattern ('i' or 'd').
struct Arguments {
    std::vector<ValueSlot> slots;
    std::vector<uint8_t> codes;
    std::vector<uint64_t> expected;

    // The position is part of each value, so two swapped arguments cannot pass unnoticed. "di"
    // gives 0.5 and 101, with codes NPC_DOUBLE and NPC_LONG.
    explicit Arguments(const std::string& pattern) : slots(pattern.size()) {
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == 'd') {
                slots[i].setDouble(0.5 + double(i));
                codes.push_back(NPC_DOUBLE);
                expected.push_back(bits(0.5 + double(i)));
            } else {
                slots[i].setLong(100 + int64_t(i));
                codes.push_back(NPC_LONG);
                expected.push_back(100 + i);
            }
        }
    }
    // An empty pattern passes a null slot pointer, so the call without parameters has to work
    // without slots.
    ValueSlot* first() { return slots.empty() ? nullptr : slots.data(); }
};

// The recording functions of the shapes under test, by pattern.
using IDD = int64_t;
// Each pattern must spell the parameter types of its function letter by letter. The cast to void*
// drops the type, so the compiler cannot notice a mismatch.
std::pair<std::string, void*> shapes[] = {
    {"", reinterpret_cast<void*>(&record<int64_t>)},
    {"i", reinterpret_cast<void*>(&record<int64_t, IDD>)},
    {"ii", reinterpret_cast<void*>(&record<int64_t, IDD, IDD>)},
    {"iii", reinterpret_cast<void*>(&record<int64_t, IDD, IDD, IDD>)},
    {"iiii", reinterpret_cast<void*>(&record<int64_t, IDD, IDD, IDD, IDD>)},
    {"iiiii", reinterpret_cast<void*>(&record<int64_t, IDD, IDD, IDD, IDD, IDD>)},
    {"iiiiii", reinterpret_cast<void*>(&record<int64_t, IDD, IDD, IDD, IDD, IDD, IDD>)},
    {std::string(31, 'i'), Recorder<int64_t>::ints(std::make_index_sequence<31>{})},
    {"dii", reinterpret_cast<void*>(&record<int64_t, double, IDD, IDD>)},
    {"di", reinterpret_cast<void*>(&record<int64_t, double, IDD>)},
    {"idii", reinterpret_cast<void*>(&record<int64_t, IDD, double, IDD, IDD>)},
    {"iidi", reinterpret_cast<void*>(&record<int64_t, IDD, IDD, double, IDD>)},
    {"iiid", reinterpret_cast<void*>(&record<int64_t, IDD, IDD, IDD, double>)},
    {"dddd", reinterpret_cast<void*>(&record<int64_t, double, double, double, double>)},
    {"dddi", reinterpret_cast<void*>(&record<int64_t, double, double, double, IDD>)},
    // Integers past the six registers, on the stack around the doubles.
    {"diiiiiiiii", reinterpret_cast<void*>(&record<int64_t, double, IDD, IDD, IDD, IDD, IDD, IDD, IDD, IDD, IDD>)},
    {"ddddiiiiiiiiiii",
     reinterpret_cast<void*>(
         &record<int64_t, double, double, double, double, IDD, IDD, IDD, IDD, IDD, IDD, IDD, IDD, IDD, IDD, IDD>)},
};

TEST(NativeCall, EveryArgumentLandsInPlace) {
    for (auto& [pattern, function] : shapes) {
        // These are the four ids that the convention names map to; each must deliver the same
        // words to the same function.
        for (int convention = 0; convention < 4; ++convention) {
            Arguments args(pattern);
            // Starts as true so that the check below fails unless the call itself clears it.
            bool refused = true;
            int64_t r = callNativeFunction(convention, function, int32_t(pattern.size()), args.codes.data(),
                                           args.first(), &refused);
            SCOPED_TRACE("pattern \"" + pattern + "\", convention " + std::to_string(convention));
            EXPECT_FALSE(refused);
            EXPECT_EQ(r, int64_t(700 + pattern.size()));
            // Stops here on a wrong count, since the words compared below would then belong to
            // another shape.
            ASSERT_EQ(received.count, int(pattern.size()));
            for (size_t i = 0; i < pattern.size(); ++i) {
                EXPECT_EQ(received.words[i], args.expected[i]) << "argument " << i;
                EXPECT_EQ(received.floating[i], pattern[i] == 'd') << "argument " << i;
            }
        }
    }
}

TEST(NativeCall, RealResults) {
    const struct {
        std::string pattern;
        void* function;
    } cases[] = {
        {"ii", reinterpret_cast<void*>(&record<double, IDD, IDD>)},
        {"id", reinterpret_cast<void*>(&record<double, IDD, double>)},
        {std::string(31, 'i'), Recorder<double>::ints(std::make_index_sequence<31>{})},
    };
    for (const auto& c : cases) {
        Arguments args(c.pattern);
        bool refused = true;
        // The result must come back as a floating value: record<double, ...> returns 702.0 for two
        // parameters and 731.0 for 31.
        double r = callNativeFunctionReal(3, c.function, int32_t(c.pattern.size()), args.codes.data(), args.first(),
                                          &refused);
        EXPECT_FALSE(refused) << c.pattern;
        EXPECT_EQ(r, double(700 + c.pattern.size())) << c.pattern;
        for (size_t i = 0; i < c.pattern.size(); ++i) EXPECT_EQ(received.words[i], args.expected[i]) << c.pattern;
    }
}

// A double past the fourth word is not in a floating register: it arrives
// as its bit pattern in the integer position it falls on.
TEST(NativeCall, FifthDoubleAsItsBits) {
    Arguments args("ddddd");
    // The fifth parameter is declared as an integer on purpose: the recorder then reads the
    // integer position where the bits of 4.5 are expected.
    auto function = reinterpret_cast<void*>(&record<int64_t, double, double, double, double, IDD>);
    callNativeFunction(0, function, 5, args.codes.data(), args.first());
    ASSERT_EQ(received.count, 5);
    EXPECT_FALSE(received.floating[4]);
    EXPECT_EQ(received.words[4], bits(4.5));
}

TEST(NativeCall, WordsByParameterCode) {
    ValueSlot slots[8];
    // A negative int must be sign-extended to the full 64-bit word, not padded with zeros.
    slots[0].setInt(-2);
    slots[1].setLong(int64_t(0x123456789LL));  // code 4 keeps the low 32 bits
    slots[2].setString("abc", 3);
    slots[3].setLong(77);
    slots[4].setLong(5);
    slots[5].setString("xyz", 3);
    slots[6].setInt(9);
    slots[7].setLong(88);
    const uint8_t codes[] = {NPC_INT, NPC_INT, NPC_STRING, NPC_POINTER, NPC_OBJECT, NPC_OBJECT_PTR, NPC_OBJECT_PTR, 5};
    NativeArguments out;
    ASSERT_TRUE(marshalArguments(8, codes, slots, out));
    ASSERT_EQ(out.count, 7);  // code 5 passes nothing
    EXPECT_EQ(out.words[0], uint64_t(-2));
    EXPECT_EQ(out.words[1], uint64_t(0x23456789));
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t(out.words[2])), "abc");
    EXPECT_EQ(out.words[3], 77u);
    // An object parameter passes the address of the slot itself, not the value 5 stored in it.
    EXPECT_EQ(out.words[4], uint64_t(reinterpret_cast<uintptr_t>(&slots[4])));
    // For a slot holding a string, the object pointer code passes the characters. Comparing four
    // bytes includes the closing NUL.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(uintptr_t(out.words[5])), "xyz", 4), 0);
    // For a slot holding a number, the same code passes the address of its payload.
    EXPECT_EQ(out.words[6], uint64_t(reinterpret_cast<uintptr_t>(&slots[6].payload)));
    EXPECT_FALSE(out.hasFloat);
    // Some words point into these slots or their text, so the slots are cleared only after the
    // last check.
    for (ValueSlot& s : slots) s.clear();
}

// The mask and the word list count the same parameters: one that passes
// nothing takes no position in either.
TEST(NativeCall, MaskCountsWords) {
    // The mask starts at 1 and moves left one bit per passed word, adding 1 for a double, up to
    // the fourth word. Double then int gives binary 110, or 6; int then double gives 101, or 5.
    // Four ints followed by a double stay at 10000, or 16, with hasFloat false, because the fifth
    // word has no bit.
    const struct {
        std::vector<uint8_t> codes;
        uint32_t mask;
        int32_t words;
        bool hasFloat;
    } cases[] = {
        {{}, 1, 0, false},
        {{NPC_DOUBLE, NPC_INT}, 6, 2, true},
        {{NPC_INT, NPC_DOUBLE}, 5, 2, true},
        {{0, NPC_DOUBLE}, 3, 1, true},
        {{NPC_INT, NPC_INT, NPC_INT, NPC_INT, NPC_DOUBLE}, 16, 5, false},
        {{NPC_DOUBLE, NPC_DOUBLE, NPC_DOUBLE, NPC_DOUBLE, NPC_DOUBLE}, 31, 5, true},
        {{7, 7, 7, 7, NPC_DOUBLE}, 3, 1, true},
    };
    for (const auto& c : cases) {
        std::vector<ValueSlot> slots(c.codes.size());
        NativeArguments out;
        ASSERT_TRUE(marshalArguments(int32_t(c.codes.size()), c.codes.data(), slots.data(), out));
        EXPECT_EQ(out.floatMask, c.mask) << c.codes.size();
        EXPECT_EQ(out.count, c.words) << c.codes.size();
        EXPECT_EQ(out.hasFloat, c.hasFloat) << c.codes.size();
    }
}

TEST(NativeCall, RefusedCallsCallNothing) {
    auto ints2 = reinterpret_cast<void*>(&record<int64_t, IDD, IDD>);
    auto mixed2 = reinterpret_cast<void*>(&record<int64_t, double, IDD>);
    const struct {
        const char* what;
        int convention;
        std::string pattern;
        void* function;
        // A double in the first four words selects the mixed call, which these cases expect to run
        // even under convention 255. The same id with integers only is refused.
        bool refused;
    } cases[] = {
        {"32 arguments", 0, std::string(32, 'i'), ints2, true},
        {"32 arguments with a double", 0, "d" + std::string(31, 'i'), mixed2, true},
        {"unknown convention", 4, "ii", ints2, true},
        {"unrecognised name", 255, "ii", ints2, true},
        {"unknown convention with a double", 255, "di", mixed2, false},
        {"negative count", 0, "", ints2, true},
    };
    for (const auto& c : cases) {
        Arguments args(c.pattern);
        received = Received{};
        // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails.
        bool refused = !c.refused;
        // A pattern cannot express a negative count, so this one case replaces the length with -1.
        int32_t argc = std::string(c.what) == "negative count" ? -1 : int32_t(c.pattern.size());
        int64_t r = callNativeFunction(c.convention, c.function, argc, args.codes.data(), args.first(), &refused);
        EXPECT_EQ(refused, c.refused) << c.what;
        if (c.refused) {
            // The count reset before the call is still there, so the function was not entered; a
            // result of 0 alone would not show that.
            EXPECT_EQ(received.count, -1) << c.what;
            EXPECT_EQ(r, 0) << c.what;
            bool realRefused = false;
            EXPECT_EQ(callNativeFunctionReal(c.convention, c.function, argc, args.codes.data(), args.first(),
                                             &realRefused),
                      0.0)
                << c.what;
            EXPECT_TRUE(realRefused) << c.what;
            EXPECT_EQ(received.count, -1) << c.what;
        }
    }
}

TEST(NativeCall, MixedShapeLimits) {
    // With at least one argument, a mask exists from 2 up to one less than 2 to the power argc +
    // 1, and no higher than 31. Two arguments thus allow 7 but not 8. Without arguments the mask
    // is ignored, and counts outside 0 to 31 have no shape.
    const struct {
        int32_t argc;
        uint32_t mask;
        bool exists;
    } cases[] = {
        {0, 0, true},  {0, 99, true},  {1, 1, false}, {1, 2, true},   {1, 3, true},   {1, 4, false},
        {2, 7, true},  {2, 8, false},  {3, 15, true}, {3, 16, false}, {4, 31, true},  {4, 32, false},
        {31, 2, true}, {31, 31, true}, {32, 2, false}, {-1, 2, false}, {31, 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(mixedShapeExists(c.argc, c.mask), c.exists) << c.argc << " " << c.mask;
    // A shape that does not exist is not called.
    received = Received{};
    // Two words are enough even for the count of 32 below, because a refused shape must return
    // before reading them.
    uint64_t words[2] = {1, 2};
    EXPECT_EQ(callMixed(reinterpret_cast<void*>(&record<int64_t, IDD, IDD>), 2, 8, words), 0);
    EXPECT_EQ(callCdecl(reinterpret_cast<void*>(&record<int64_t, IDD, IDD>), 32, words), 0);
    EXPECT_EQ(received.count, -1);
    // A mask shorter than the parameters describes the first ones only:
    // mask 2 on four words makes parameter 0 an integer, and the rest too.
    uint64_t four[4] = {1, 2, 3, 4};
    EXPECT_EQ(callMixed(reinterpret_cast<void*>(&record<int64_t, IDD, IDD, IDD, IDD>), 4, 2, four), 704);
    EXPECT_EQ(received.words[3], 4u);
}

TEST(NativeCall, ConventionNames) {
    const struct {
        const char* name;
        int id;
    } cases[] = {{"cdecl", 0}, {"stdcall", 1}, {"fastcall", 2}, {"pascal", 3},
                 {"cdec", -1},  {"cdecl ", -1}, {"CDECL", -1},   {"", -1}};
    // The whole name must match, including case and length: a missing letter or a trailing space
    // gives -1.
    for (const auto& c : cases) EXPECT_EQ(callingConventionId(c.name, std::strlen(c.name)), c.id) << c.name;
    EXPECT_EQ(callingConventionId("pascal_", 6), 3);  // the length decides
}

// The pool knows its live blocks: only they are read and given back.
TEST(ValueHandlePool, OnlyLiveHandlesAreRead) {
    KnlEnv::initValuePool();
    KnlEnv::initValuePool();  // keeps the pool
    // Counts are compared with this starting value because the pool is shared by the process and
    // may already hold handles.
    const uint64_t baseline = KnlEnv::liveValueHandles();
    ValueSlot* a = KnlEnv::newValueHandle();
    ValueSlot* b = KnlEnv::newValueHandle();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->kind(), VT_VOID);
    EXPECT_EQ(KnlEnv::liveValueHandles(), baseline + 2);
    a->setString("kept", 4);

    ValueSlot result;
    // A value already in the result must be replaced when a live handle is released into it.
    result.setInt(5);
    // One call both hands the value over and gives the block back, so the live count drops by one.
    EXPECT_TRUE(KnlEnv::releaseResultHandle(a, result));
    EXPECT_EQ(result.kind(), VT_STRING);
    EXPECT_EQ(std::string(result.text(), result.length), "kept");
    EXPECT_EQ(KnlEnv::liveValueHandles(), baseline + 1);

    // Given back already, a foreign cell, an address inside a handle: none
    // is read, the result keeps its value.
    ValueSlot foreign;
    // This address lies within a live block but is not its start, so only an exact match with a
    // handle may count as live.
    char* inside = reinterpret_cast<char*>(b) + 8;
    for (void* p : {static_cast<void*>(a), static_cast<void*>(&foreign), static_cast<void*>(inside)}) {
        EXPECT_FALSE(KnlEnv::releaseResultHandle(p, result));
        EXPECT_FALSE(KnlEnv::deleteValueHandle(p));
    }
    EXPECT_EQ(std::string(result.text(), result.length), "kept");
    // The refused attempt with the inner address must have left b live, so it can still be
    // deleted, exactly once.
    EXPECT_TRUE(KnlEnv::deleteValueHandle(b));
    EXPECT_FALSE(KnlEnv::deleteValueHandle(b));
    EXPECT_EQ(KnlEnv::liveValueHandles(), baseline);
    result.clear();
}

}  // namespace
}  // namespace quarnvm
