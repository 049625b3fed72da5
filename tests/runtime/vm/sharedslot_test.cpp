#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarnvm
