#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <thread>
#include <vector>

#include "valueslot.h"
#include "vm_fixture.h"

namespace quarnvm {
namespace {

void setKindValue(ValueSlot& s, int kind, double v) {
    switch (kind) {
        case VT_BYTE: s.setByte(int64_t(v)); break;
        case VT_CHAR: s.setChar(int64_t(v)); break;
        case VT_SHORT: s.setShort(int64_t(v)); break;
        case VT_INT: s.setInt(int64_t(v)); break;
        case VT_LONG: s.setLong(int64_t(v)); break;
        case VT_DOUBLE: s.setDouble(v); break;
        case VT_BOOL: s.setBool(int64_t(v)); break;
        case VT_WORD: s.setWord(int64_t(v)); break;
        default: break;
    }
}

TEST(StringBufferTest, EmptyStringsBorrowTheLiteralAndCountNothing) {
    int64_t bytes = StringBuffer::liveBytes(), buffers = StringBuffer::liveBuffers();
    ValueSlot s;
    EXPECT_TRUE(s.setString("x", 0));
    EXPECT_EQ(s.kind(), VT_STRING);
    EXPECT_TRUE(s.isBorrowed());
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.text(), ValueSlot::emptyLiteral());
    EXPECT_EQ(StringBuffer::liveBytes(), bytes);
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
    s.clear();
}

TEST(StringBufferTest, SharedBufferLivesUntilTheLastSlotLetsGo) {
    int64_t bytes = StringBuffer::liveBytes(), buffers = StringBuffer::liveBuffers();
    ValueSlot a, b;
    a.setString("hello", 5);
    EXPECT_EQ(StringBuffer::liveBytes(), bytes + 5 + 17);
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers + 1);
    b.assign(a);
    EXPECT_EQ(b.text(), a.text());  // shared, not copied
    EXPECT_EQ(StringBuffer::count(a.text()), 2);
    a.clear();
    EXPECT_EQ(StringBuffer::count(b.text()), 1);
    EXPECT_STREQ(b.text(), "hello");  // NUL-terminated
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers + 1);
    b.clear();
    EXPECT_EQ(StringBuffer::liveBytes(), bytes);
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
}

// A text's length is 32 bits: a longer one is refused before anything is
// read or allocated, and the slot keeps its value.
TEST(StringBufferTest, SetStringRefusesLengthsOver32Bits) {
    ValueSlot s;
    s.setString("kept", 4);
    const char* before = s.text();
    for (uint64_t length : {uint64_t(1) << 32, ~uint64_t(0)}) {
        EXPECT_FALSE(s.setString(nullptr, length));
        EXPECT_EQ(s.kind(), VT_STRING);
        EXPECT_EQ(s.text(), before);
        EXPECT_EQ(s.length, 4u);
    }
    s.clear();
}

TEST(StringBufferTest, OverwritingAndMovingKeepCountsBalanced) {
    int64_t buffers = StringBuffer::liveBuffers();
    ValueSlot a, b, c;
    a.setString("one", 3);
    a.setString("two", 3);  // the first buffer goes with the overwrite
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers + 1);
    b.setInt(4);
    b.moveFrom(a);  // the reference passes, no count changes
    EXPECT_EQ(a.kind(), VT_VOID);
    EXPECT_EQ(StringBuffer::count(b.text()), 1);
    c.copyShallow(b);  // a shallow copy of a string counts
    EXPECT_EQ(StringBuffer::count(b.text()), 2);
    c.setStringLiteral("lit", 3);  // borrowed: nothing counted, the old value released
    EXPECT_EQ(StringBuffer::count(b.text()), 1);
    b.setInt(1);
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
    c.clear();
}

// A new text, or a scalar from a setter, stored over every content a slot
// may hold, unshared (stored without the lock) and shared (the locked way):
// the same kind, bits, length and borrowed mark either way (an empty text
// is the empty literal), the shared mark kept, and a counted text held
// before let go once (a second holder sees its count drop by one), a
// literal or a scalar with nothing to let go.
TEST(StringBufferTest, AStoreOverEachContentLetsGoWhatTheSlotHeld) {
    enum Content { NOTHING, AN_INT, A_DOUBLE, A_LITERAL, A_COUNTED_TEXT, THE_EMPTY_TEXT, CONTENTS };
    struct Store {
        const char* name;
        int textLength;  // -1: a scalar
        uint8_t kind;
        int64_t value;
    };
    const Store stores[] = {
        {"the empty text", 0, VT_STRING, 0}, {"a one-byte text", 1, VT_STRING, 0}, {"a text", 9, VT_STRING, 0},
        {"an int", -1, VT_INT, -7},          {"a char", -1, VT_CHAR, 0x141},       {"a bool", -1, VT_BOOL, 1},
        {"a long", -1, VT_LONG, int64_t(1) << 40},
    };
    const int64_t buffers = StringBuffer::liveBuffers();
    ValueSlot held;
    ASSERT_TRUE(held.setString("held before", 11));
    for (const Store& store : stores)
    for (bool shared : {false, true})
    for (int c = 0; c < CONTENTS; ++c) {
        const std::string what = std::string(store.name) + (shared ? ", shared" : ", unshared") + ", content " +
                                 std::to_string(c);
        ValueSlot s;
        switch (c) {
            case AN_INT: s.setInt(-4); break;
            case A_DOUBLE: s.setDouble(2.5); break;
            case A_LITERAL: s.setStringLiteral("literal", 7); break;
            case A_COUNTED_TEXT: s.assign(held); break;
            case THE_EMPTY_TEXT: ASSERT_TRUE(s.setString("", 0)); break;
            default: break;
        }
        if (shared) s.markShared();
        const int64_t heldCount = StringBuffer::count(held.text());
        const uint32_t len = store.textLength < 0 ? 0 : uint32_t(store.textLength);
        const char fill = char('a' + int(len));
        if (store.textLength < 0) {
            switch (store.kind) {
                case VT_INT: s.setInt(store.value); break;
                case VT_CHAR: s.setChar(store.value); break;
                case VT_BOOL: s.setBool(store.value); break;
                default: s.setLong(store.value); break;
            }
            EXPECT_EQ(s.kind(), store.kind) << what;
            EXPECT_EQ(store.kind == VT_BOOL ? int64_t(s.payload) : s.integerValue(), store.value) << what;
            EXPECT_FALSE(s.isBorrowed()) << what;
            EXPECT_EQ(s.length, 0u) << what;
        } else {
            char* buffer = nullptr;
            if (len != 0) {
                buffer = StringBuffer::allocate(len);
                ASSERT_NE(buffer, nullptr);
                std::memset(buffer, fill, len);
            }
            s.setStringBuffer(buffer, len);
            EXPECT_EQ(s.kind(), VT_STRING) << what;
            EXPECT_EQ(s.isBorrowed(), len == 0) << what;
            EXPECT_EQ(s.length, len) << what;
            EXPECT_EQ(std::string(s.text(), s.length), std::string(len, fill)) << what;
            if (len == 0) { EXPECT_EQ(s.text(), ValueSlot::emptyLiteral()) << what; }
            else { EXPECT_EQ(StringBuffer::count(s.text()), 1) << what; }
        }
        EXPECT_EQ(s.isShared(), shared) << what;
        EXPECT_EQ(StringBuffer::count(held.text()), heldCount - (c == A_COUNTED_TEXT ? 1 : 0)) << what;
        EXPECT_EQ(StringBuffer::liveBuffers(), buffers + 1 + (len != 0 ? 1 : 0)) << what;
        s.clear();
    }
    EXPECT_EQ(StringBuffer::count(held.text()), 1);
    held.clear();
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
}

// Text blocks a thread lets go are kept for its next texts of a near
// size: every text made from a kept block must still hold its whole length
// and its NUL while texts of every other size come and go around it, also
// when the blocks were let go by another thread, and a thread that ends
// with blocks kept gives them back (the checked builds see any leak).
TEST(StringBufferTest, TextsMadeFromLetGoBlocksKeepTheirWholeLength) {
    struct Text {
        char* text;
        uint64_t length;
        char fill;
    };
    auto make = [](uint64_t length, char fill) {
        char* t = StringBuffer::allocate(length);
        EXPECT_NE(t, nullptr);
        std::memset(t, fill, length);
        return Text{t, length, fill};
    };
    auto whole = [](const Text& t) {
        for (uint64_t i = 0; i < t.length; ++i)
            if (t.text[i] != t.fill) return false;
        return t.text[t.length] == 0;
    };
    const int64_t buffers = StringBuffer::liveBuffers();
    std::vector<Text> live;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 200; ++i) live.push_back(make(next(180), char('a' + next(26))));
        // Half go, in no order: their blocks are kept for the next round.
        for (int i = 0; i < 100; ++i) {
            const uint32_t at = next(uint32_t(live.size()));
            ASSERT_TRUE(whole(live[at])) << "round " << round << " length " << live[at].length;
            StringBuffer::release(live[at].text);
            live[at] = live.back();
            live.pop_back();
        }
    }
    for (const Text& t : live) EXPECT_TRUE(whole(t)) << "length " << t.length;
    // Let go on another thread, whose next texts take those blocks; the
    // thread then ends with blocks kept.
    std::thread other([&] {
        for (const Text& t : live) StringBuffer::release(t.text);
        std::vector<Text> again;
        for (int i = 0; i < 300; ++i) again.push_back(make(uint64_t(i % 150), char('A' + i % 26)));
        for (const Text& t : again) EXPECT_TRUE(whole(t)) << "length " << t.length;
        for (int i = 0; i < 150; ++i) StringBuffer::release(again[size_t(i)].text);
        live.assign(again.begin() + 150, again.end());
    });
    other.join();
    for (const Text& t : live) {
        EXPECT_TRUE(whole(t)) << "length " << t.length;
        StringBuffer::release(t.text);
    }
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
}

TEST(ValueSlotTest, SettersZeroThePayloadAndTruncate) {
    ValueSlot s;
    s.setLong(-1);
    s.setByte(0x1FF);
    EXPECT_EQ(s.kind(), VT_BYTE);
    EXPECT_EQ(s.payload, 0xFFu);
    s.setShort(-1);
    EXPECT_EQ(s.payload, 0xFFFFu);
    EXPECT_EQ(s.integerValue(), -1);
    s.setChar(-1);
    EXPECT_EQ(s.integerValue(), 65535);
    s.setInt(-2);
    EXPECT_EQ(s.payload, 0xFFFFFFFEu);
    EXPECT_EQ(s.integerValue(), -2);
    s.setWord(0x1234567890);
    EXPECT_EQ(s.kind(), VT_WORD);
    EXPECT_EQ(s.payload, 0x34567890u);
}

TEST(ValueSlotTest, ClearOfAScalarKeepsThePayloadBits) {
    ValueSlot s;
    s.setInt(77);
    s.clear();
    EXPECT_EQ(s.kind(), VT_VOID);
    EXPECT_EQ(s.payload, 77u);
}

TEST(ValueSlotTest, AssignTakesTheSourceKindAndSelfAssignChangesNothing) {
    ValueSlot d, s;
    d.setInt(5);
    s.setDouble(2.5);
    d.assign(s);
    EXPECT_EQ(d.kind(), VT_DOUBLE);
    EXPECT_EQ(d.asDouble(), 2.5);
    s.setString("abc", 3);
    s.assign(s);
    EXPECT_EQ(StringBuffer::count(s.text()), 1);
    d.assignFresh(s);  // the old value is not released: it was a double, nothing to release anyway
    EXPECT_EQ(StringBuffer::count(s.text()), 2);
    d.clear();
    s.clear();
}

// assign takes a short way for scalars over slots holding no string or
// object when neither slot is shared: every pair of kinds, with payload bits
// beyond the kind's width, shared or not on either side, and a destination
// keeping a length, against the general assignment.
TEST(ValueSlotTest, AssignOfScalarsMatchesTheGeneralAssignment) {
    const int sourceKinds[] = {VT_VOID, VT_BYTE, VT_CHAR, VT_SHORT, VT_INT, VT_LONG, VT_DOUBLE, VT_BOOL, VT_WORD, VT_STRING};
    const int destinationKinds[] = {VT_VOID, VT_BYTE, VT_INT, VT_LONG, VT_DOUBLE, VT_BOOL, VT_WORD, VT_STRING};
    const uint64_t payloads[] = {0, 0xFFFFFFFFFFFFFF80ull, 0x123456789ABCDEF0ull};
    int cases = 0;
    for (int sk : sourceKinds)
        for (int dk : destinationKinds)
            for (uint64_t bits : payloads)
                for (int shared = 0; shared < 4; ++shared) {
                    ValueSlot src, fast, general;
                    auto fill = [&](ValueSlot& slot, int kind, uint64_t raw) {
                        if (kind == VT_STRING) {
                            slot.setString("text", 4);
                        } else {
                            slot.setKind(uint8_t(kind));
                            slot.payload = raw;
                            slot.length = 7;  // a length a scalar keeps through a store
                        }
                    };
                    fill(src, sk, bits);
                    fill(fast, dk, ~bits);
                    fill(general, dk, ~bits);
                    if (shared & 1) src.markShared();
                    if (shared & 2) {
                        fast.markShared();
                        general.markShared();
                    }
                    fast.assign(src);
                    general.assignWith(src, &ValueSlot::takeOut);
                    SCOPED_TRACE(testing::Message() << "source " << sk << " destination " << dk << " bits " << bits
                                                    << " shared " << shared);
                    EXPECT_EQ(uint8_t(fast.flags), uint8_t(general.flags));
                    EXPECT_EQ(fast.length, general.length);
                    if (sk == VT_STRING) {
                        EXPECT_EQ(fast.text(), general.text());
                        EXPECT_EQ(StringBuffer::count(src.text()), 3);
                    } else {
                        EXPECT_EQ(fast.payload, general.payload);
                    }
                    fast.clear();
                    general.clear();
                    src.clear();
                    ++cases;
                }
    EXPECT_EQ(cases, 10 * 8 * 3 * 4);
}

// assignField keeps a scalar destination's kind and converts into it.
struct FieldCase {
    int dstKind;
    int srcKind;
    double src;
    int64_t expected;  // the destination's integer value afterwards (doubles: the value)
};

TEST(ValueSlotTest, AssignFieldConversionTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FieldCase cases[] = {
        {VT_INT, VT_DOUBLE, 3.9, 3},
        {VT_INT, VT_DOUBLE, -3.9, -3},
        {VT_INT, VT_BOOL, 1, 0},  // cannot take a bool: left holding zero
        {VT_INT, VT_BYTE, 200, 200},
        {VT_INT, VT_CHAR, 0xFFFF, 65535},
        {VT_INT, VT_SHORT, -1, -1},
        {VT_INT, VT_LONG, 0x100000005LL, 5},
        {VT_INT, VT_DOUBLE, nan, INT32_MIN},
        {VT_INT, VT_DOUBLE, 1e20, INT32_MIN},
        {VT_LONG, VT_CHAR, 0xFFFF, 65535},
        {VT_LONG, VT_SHORT, -1, -1},
        {VT_LONG, VT_INT, -7, -7},
        {VT_LONG, VT_BYTE, 255, 255},
        {VT_LONG, VT_DOUBLE, -2.5, -2},
        {VT_LONG, VT_DOUBLE, nan, INT64_MIN},
        {VT_LONG, VT_DOUBLE, 1e300, INT64_MIN},
        {VT_BYTE, VT_INT, 300, 44},
        {VT_BYTE, VT_DOUBLE, 300.7, 44},
        {VT_BYTE, VT_DOUBLE, nan, 0},  // INT32_MIN has low byte 0
        {VT_CHAR, VT_DOUBLE, -1.5, 65535},
        {VT_CHAR, VT_BYTE, 0xFF, 255},
        {VT_CHAR, VT_LONG, 0x12345, 0x2345},
        {VT_SHORT, VT_INT, 0x18000, -32768},
        {VT_SHORT, VT_BYTE, 0xFF, 255},
        {VT_SHORT, VT_DOUBLE, 40000.2, 40000 - 65536},
        {VT_BOOL, VT_BOOL, 1, 1},
        {VT_BOOL, VT_INT, 9, 0},
        {VT_WORD, VT_INT, 9, 0},  // a type word never takes a value
    };
    for (const FieldCase& c : cases) {
        ValueSlot dst, src;
        setKindValue(dst, c.dstKind, 99);
        setKindValue(src, c.srcKind, c.src);
        dst.assignField(src);
        SCOPED_TRACE(testing::Message() << "dst " << c.dstKind << " src " << c.srcKind << " value " << c.src);
        EXPECT_EQ(dst.kind(), c.dstKind);
        int64_t got = (c.dstKind == VT_BOOL || c.dstKind == VT_WORD) ? int64_t(dst.payload) : dst.integerValue();
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ValueSlotTest, AssignFieldIntoDoubleAndEmptyAndStringMembers) {
    ValueSlot d, s;
    d.setDouble(0);
    s.setChar(0xFFFF);
    d.assignField(s);
    EXPECT_EQ(d.asDouble(), 65535.0);
    s.setLong(-5);
    d.assignField(s);
    EXPECT_EQ(d.asDouble(), -5.0);

    ValueSlot empty;
    s.setShort(-3);
    empty.assignField(s);  // an empty member takes the source's kind
    EXPECT_EQ(empty.kind(), VT_SHORT);
    EXPECT_EQ(empty.payload, 0xFFFDu);

    ValueSlot member;
    member.setString("old", 3);
    s.setInt(1);
    member.assignField(s);  // a string member takes the source's kind
    EXPECT_EQ(member.kind(), VT_INT);
    EXPECT_EQ(member.integerValue(), 1);
}

TEST(ValueSlotTest, SharedSlotsLockAndUnlock) {
    ValueSlot a, b;
    a.markShared();
    b.markShared();
    a.setInt(3);
    b.assign(a);
    EXPECT_EQ(b.integerValue(), 3);
    EXPECT_EQ(a.readers.load(), 0);
    EXPECT_EQ(b.readers.load(), 0);
    EXPECT_TRUE(b.isShared());
    ValueSlot plain;
    plain.moveFrom(b);
    EXPECT_TRUE(b.isShared());  // the shared mark stays for the slot's life
    EXPECT_FALSE(plain.isShared());
}

TEST(ValueSlotTest, DataPointerOfAScalarIsThePayload) {
    ValueSlot s;
    s.setInt(1);
    EXPECT_EQ(s.dataPointer(), &s.payload);
    s.setString("ab", 2);
    EXPECT_EQ(s.dataPointer(), s.text());
    s.clear();
}

class ValueSlotObjectTest : public VmFixture {};

TEST_F(ValueSlotObjectTest, ObjectReferencesCountByOwner) {
    Class* owner = makeClass("Owner");
    Class* child = makeClass("Child");
    ValueSlot rooted;
    rooted.setObjectRef(child);
    EXPECT_EQ(child->rootCount, 2);
    ValueSlot member;
    member.setOwner(owner);
    member.setObjectRef(child);
    EXPECT_EQ(child->ownedCount, 1);
    EXPECT_EQ(owner->edgeCount(child), 1);
    member.clear();
    EXPECT_EQ(child->ownedCount, 0);
    EXPECT_EQ(owner->edgeCount(child), 0);

    // A move hands the reference on; the counts stay.
    ValueSlot moved;
    moved.moveFrom(rooted);
    EXPECT_EQ(rooted.kind(), VT_VOID);
    EXPECT_EQ(child->rootCount, 2);
    moved.clear();
    EXPECT_EQ(child->rootCount, 1);

    ValueSlot none;
    none.setObjectRef(nullptr);
    EXPECT_EQ(none.kind(), VT_VOID);
    child->dropRootReference();
    owner->dropRootReference();
}

TEST_F(ValueSlotObjectTest, CastTable) {
    struct CastCase {
        int valueKind;
        double value;
        uint32_t targetClass;
        bool raises;
        int expectedKind;
        int64_t expected;
    };
    const CastCase cases[] = {
        {VT_INT, 300, CLS_BYTE, false, VT_BYTE, 44},
        {VT_DOUBLE, -1.5, CLS_CHAR, false, VT_CHAR, 65535},
        {VT_SHORT, -1, CLS_LONG, false, VT_LONG, -1},
        {VT_CHAR, 65535, CLS_SHORT, false, VT_SHORT, -1},
        {VT_BYTE, 200, CLS_INT, false, VT_INT, 200},
        {VT_INT, 1, CLS_BOOL, true, VT_VOID, 0},
        {VT_INT, 1, CLS_STRING, true, VT_VOID, 0},
        {VT_INT, 1, CLS_OBJECT, true, VT_VOID, 0},
        {VT_BOOL, 1, CLS_BOOL, false, VT_BOOL, 1},
        {VT_BOOL, 1, CLS_INT, true, VT_VOID, 0},
        {VT_VOID, 0, CLS_INT, false, VT_VOID, 0},
        {VT_WORD, 5, CLS_INT, false, VT_VOID, 0},  // nothing happens
    };
    for (const CastCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.valueKind << " to class " << c.targetClass);
        ValueSlot v, out;
        setKindValue(v, c.valueKind, c.value);
        ctx->unwinding = false;
        ctx->pendingException.clear();
        v.castTo(ctx, *globalSlot(c.targetClass), out);
        EXPECT_EQ(ctx->unwinding, c.raises);
        if (c.raises) {
            EXPECT_TRUE(pendingIs(KEPT_CLASS_CAST));
        }
        EXPECT_EQ(out.kind(), c.expectedKind);
        int64_t got = c.expectedKind == VT_BOOL ? int64_t(out.payload) : out.integerValue();
        EXPECT_EQ(got, c.expected);
    }
    ValueSlot text, out;
    text.setString("abc", 3);
    text.castTo(ctx, *globalSlot(CLS_STRING), out);
    EXPECT_EQ(out.text(), text.text());
    ctx->unwinding = false;
    text.castTo(ctx, *globalSlot(CLS_INT), out);
    EXPECT_TRUE(pendingIs(KEPT_CLASS_CAST));
    text.clear();
    out.clear();
}

TEST_F(ValueSlotObjectTest, CastOfObjectsFollowsTheClassChain) {
    Class* base = makeClass("Base");
    ValueSlot baseSlot;
    baseSlot.setObjectRef(base);
    Class* derived = makeClass("Derived", &baseSlot);
    Class* other = makeClass("Other");
    ValueSlot derivedSlot, otherSlot, made, out;
    derivedSlot.setObjectRef(derived);
    otherSlot.setObjectRef(other);
    ASSERT_TRUE(derived->newInstance(ctx, made));

    made.castTo(ctx, baseSlot, out);
    EXPECT_FALSE(ctx->unwinding);
    EXPECT_EQ(out.object(), made.object());
    made.castTo(ctx, otherSlot, out);
    EXPECT_TRUE(ctx->unwinding);
    EXPECT_TRUE(pendingIs(KEPT_CLASS_CAST));

    ValueSlot number;
    number.setInt(4);
    ctx->unwinding = false;
    made.castTo(ctx, *globalSlot(CLS_INT), number);  // object to a value class: nothing
    EXPECT_FALSE(ctx->unwinding);
    EXPECT_EQ(number.integerValue(), 4);

    for (ValueSlot* s : {&derivedSlot, &otherSlot, &made, &out, &baseSlot}) s->clear();
    for (Class* c : {base, derived, other}) c->dropRootReference();
}

TEST_F(ValueSlotObjectTest, ForwardersOnEmptySlots) {
    ValueSlot empty;
    EXPECT_FALSE(empty.holdsClass());
    EXPECT_EQ(empty.fieldRef(0, 0), nullptr);
    EXPECT_EQ(empty.instanceMethod(0, 0), nullptr);
    EXPECT_EQ(empty.sideEntry(ctx, 1), nullptr);
    EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER));
    ctx->pendingException.clear();
    ValueSlot target;
    empty.storeThis(ctx, 0, target);
    EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER));
    // A string's static members are the String class's.
    ValueSlot text;
    text.setString("s", 1);
    EXPECT_EQ(text.staticMethod(0, 0), keptClass(KEPT_STRING)->words->staticMethods->entries[0]);
    text.clear();
}

}  // namespace
}  // namespace quarnvm
