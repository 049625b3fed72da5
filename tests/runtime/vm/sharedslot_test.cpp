#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "vm_fixture.h"

namespace quarnvm {
namespace {

// Writers replace a shared slot's string while readers copy it out: every
// copy sees a whole value, and once all slots are cleared the buffer
// counters are back where they started.
TEST(SharedSlotThreadsTest, ConcurrentAssignmentsKeepBuffersBalanced) {
    const int64_t buffers = StringBuffer::liveBuffers(), bytes = StringBuffer::liveBytes();
    ValueSlot shared;
    shared.markShared();
    shared.setString("start", 5);
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&shared, w] {
            ValueSlot mine;
            for (int i = 0; i < 2000; ++i) {
                if (w == 0) mine.setString("writer-one", 10);
                else mine.setString("writer two!", 11);
                shared.assign(mine);
            }
            mine.clear();
        });
    }
    std::atomic<int> torn{0};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&shared, &torn] {
            ValueSlot copy;
            for (int i = 0; i < 2000; ++i) {
                copy.assign(shared);
                if (copy.kind() != VT_STRING || copy.length != std::strlen(copy.text())) ++torn;
            }
            copy.clear();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(shared.readers.load(), 0);
    shared.clear();
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
    EXPECT_EQ(StringBuffer::liveBytes(), bytes);
}

// A scalar read from a shared slot without its lock is checked against the
// slot's version: while a writer holds the slot the unlocked copy is
// refused, and once it lets go the copy is the value it stored.
TEST(SharedSlotThreadsTest, UnlockedReadRefusedWhileAWriterHoldsTheSlot) {
    ValueSlot shared;
    shared.markShared();
    shared.setInt(41);
    uint8_t f = 0;
    uint64_t bits = 0;
    ASSERT_TRUE(shared.peekScalar(f, bits));
    EXPECT_EQ(f & ValueSlot::KIND_MASK, VT_INT);
    EXPECT_EQ(bits, 41u);
    const uint16_t before = shared.version.load();
    EXPECT_EQ(before & 1, 0);
    shared.lockWrite();
    EXPECT_FALSE(shared.peekScalar(f, bits));
    shared.payload = 42;
    EXPECT_FALSE(shared.peekScalar(f, bits));
    shared.unlockWrite();
    ASSERT_TRUE(shared.peekScalar(f, bits));
    EXPECT_EQ(bits, 42u);
    EXPECT_EQ(shared.version.load(), uint16_t(before + 2));
    // A copy out of it takes the value, and leaves no reader counted.
    ValueSlot copy;
    copy.assign(shared);
    EXPECT_EQ(copy.kind(), VT_INT);
    EXPECT_EQ(copy.asInt(), 42);
    EXPECT_EQ(shared.readers.load(), 0);
}

// Writers flip a shared slot between two values (of one kind, or of two
// kinds, or a scalar and a text) while readers copy it out, by assignment
// and by the unlocked read: every copy is one of the two values whole, its
// kind and its bits from the same store.
TEST(SharedSlotThreadsTest, ConcurrentScalarReadsAreNeverTorn) {
    struct Value {
        uint8_t kind;
        uint64_t bits;
        const char* text;  // a string value's text, else null
    };
    auto store = [](ValueSlot& s, const Value& v) {
        if (v.text) s.setString(v.text, std::strlen(v.text));
        else s.setScalar(v.kind, v.bits);
    };
    auto matches = [](const ValueSlot& s, const Value& v) {
        if (v.text) return s.kind() == VT_STRING && s.length == std::strlen(v.text) && std::strcmp(s.text(), v.text) == 0;
        return s.kind() == v.kind && s.payload == v.bits;
    };
    const double half = 0.5, big = -1.0e300;
    uint64_t halfBits, bigBits;
    std::memcpy(&halfBits, &half, 8);
    std::memcpy(&bigBits, &big, 8);
    struct Case {
        const char* name;
        Value a, b;
    } cases[] = {
        {"int", {VT_INT, 0x00000001u, nullptr}, {VT_INT, 0xFFFFFFFEu, nullptr}},
        {"long", {VT_LONG, 0x0000000100000001ull, nullptr}, {VT_LONG, 0xFFFFFFFEFFFFFFFEull, nullptr}},
        {"double", {VT_DOUBLE, halfBits, nullptr}, {VT_DOUBLE, bigBits, nullptr}},
        {"int and long", {VT_INT, 7u, nullptr}, {VT_LONG, 0x8000000000000007ull, nullptr}},
        {"bool and short", {VT_BOOL, 1u, nullptr}, {VT_SHORT, 0xFFFFu, nullptr}},
        {"double and string", {VT_DOUBLE, bigBits, nullptr}, {VT_STRING, 0, "a text of some length"}},
        {"two strings", {VT_STRING, 0, "short"}, {VT_STRING, 0, "a longer text than that"}},
    };
    for (const Case& c : cases) {
        const int64_t buffers = StringBuffer::liveBuffers();
        ValueSlot shared;
        shared.markShared();
        store(shared, c.a);
        std::atomic<bool> done{false};
        std::atomic<int> torn{0}, unlocked{0}, ready{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < 2; ++w) {
            threads.emplace_back([&, w] {
                // The writers start once both readers are reading.
                while (ready.load() < 2) std::this_thread::yield();
                for (int i = 0; i < 20000; ++i) store(shared, ((i + w) & 1) ? c.b : c.a);
            });
        }
        for (int r = 0; r < 2; ++r) {
            threads.emplace_back([&] {
                ValueSlot copy;
                ++ready;
                while (!done.load()) {
                    copy.assign(shared);
                    if (!matches(copy, c.a) && !matches(copy, c.b)) ++torn;
                    uint8_t f;
                    uint64_t bits;
                    if (shared.peekScalar(f, bits) && (f & ValueSlot::KIND_MASK) < VT_STRING) {
                        ++unlocked;
                        const Value seen{uint8_t(f & ValueSlot::KIND_MASK), bits, nullptr};
                        auto same = [&](const Value& v) { return !v.text && v.kind == seen.kind && v.bits == seen.bits; };
                        if (!same(c.a) && !same(c.b)) ++torn;
                    }
                }
                copy.clear();
            });
        }
        threads[0].join();
        threads[1].join();
        done = true;
        for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
        EXPECT_EQ(torn.load(), 0) << c.name;
        if (!c.a.text || !c.b.text) {
            EXPECT_GT(unlocked.load(), 0) << c.name;
        }
        EXPECT_EQ(shared.readers.load(), 0) << c.name;
        EXPECT_EQ(shared.version.load() & 1, 0) << c.name;
        shared.clear();
        EXPECT_EQ(StringBuffer::liveBuffers(), buffers) << c.name;
    }
}

// Owner edges added and removed from several threads at once stay exact.
class SharedEdgesThreadsTest : public VmFixture {};

TEST_F(SharedEdgesThreadsTest, ConcurrentMemberStoresCountEveryEdge) {
    Class* owner = makeClass("Owner");
    Class* child = makeClass("Child");
    const char* names[] = {"a", "b", "c", "d"};
    owner->declareFieldNames(names, 4);
    for (uint32_t i = 0; i < 4; ++i) owner->fields()->slot(int32_t(i))->setOwner(owner);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([owner, child, t] {
            ValueSlot* member = owner->fields()->slot(t);
            for (int i = 0; i < 500; ++i) {
                member->setObjectRef(child);
                member->clear();
            }
            member->setObjectRef(child);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(owner->edgeCount(child), 4);
    EXPECT_EQ(child->ownedCount, 4);
    EXPECT_EQ(child->rootCount, 1);
    child->dropRootReference();
    owner->dropRootReference();  // clearing the owner's members frees the child
}

// Readers copy an object member out (counting their own reference) while
// writers flip it between two objects and the interpreter's short hold and
// read lock take turns: every copy is one of the two, and once all is done
// each object is back to the references it started with.
TEST_F(SharedEdgesThreadsTest, ConcurrentReferenceReadsCountExactly) {
    Class* owner = makeClass("Owner");
    Class* first = makeClass("First");
    Class* second = makeClass("Second");
    const char* names[] = {"held"};
    owner->declareFieldNames(names, 1);
    ValueSlot* member = owner->fields()->slot(0);
    member->setOwner(owner);
    member->setObjectRef(first);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 3000; ++i) member->setObjectRef(((i + w) & 1) ? second : first);
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&, r] {
            ValueSlot copy;
            while (!done.load()) {
                if (r == 0) {
                    copy.assign(*member);
                } else {
                    // The short hold, as a member read into a register takes it.
                    const bool held = member->tryHoldShort();
                    if (!held) member->lockRead();
                    gcObject* o = member->object();
                    if (o) o->addRootReference();
                    if (held) member->releaseShort();
                    else member->unlockRead();
                    copy.clear();
                    if (o) copy.setObjectRaw(o);
                }
                if (copy.object() != first && copy.object() != second) ++wrong;
                copy.clear();
            }
        });
    }
    threads[0].join();
    threads[1].join();
    done = true;
    for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(member->readers.load(), 0);
    EXPECT_EQ(member->spin.load(), 0);
    gcObject* last = member->object();
    EXPECT_EQ(first->rootCount, 1);
    EXPECT_EQ(second->rootCount, 1);
    EXPECT_EQ(first->ownedCount, last == first ? 1 : 0);
    EXPECT_EQ(second->ownedCount, last == second ? 1 : 0);
    EXPECT_EQ(owner->edgeCount(last), 1);
    first->dropRootReference();
    second->dropRootReference();
    owner->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
