#include <gtest/gtest.h>

#include <vector>

#include "nypool.h"

using namespace nystl;

namespace {

// Allocates n elements and returns the tick of the last one.
uint64_t tick_after(nyFixedPool* pool, int n, std::vector<void*>* keep = nullptr) {
    uint64_t tick = 999;
    for (int i = 0; i < n; ++i) {
        void* p = nyFixedPool::allocTick(pool, &tick);
        EXPECT_NE(p, nullptr);
        if (keep) keep->push_back(p);
    }
    return tick;
}

}  // namespace

// The runtime's pools: slot geometry by element size and alignment.
TEST(RuntimePools, GeometryOfTheRuntimesPools) {
    struct Case {
        uint64_t element;
        int alignment;
        uint64_t stride, perChunk;
    };
    const Case cases[] = {
        {256, 8, 264, 3971}, {240, 8, 248, 4228}, {1, 8, 16, 65534},  {48, 8, 56, 18724},
        {40, 4, 48, 21844},  {32, 8, 40, 26213},  {3176, 8, 3184, 329}, {864, 8, 872, 1202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        nyFixedPool* pool = nyFixedPool::create(0, c.element, 32, c.alignment);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(nyFixedPool::slotSize(pool), c.stride);
        EXPECT_EQ(pool->slotsPerBlock, c.perChunk);
        nyFixedPool::destroy(pool);
    }
}

// The tick is (live count + 1) mod slots per chunk, taken before allocating:
// the collector checks run on every 160th allocation of a chunk cycle.
TEST(RuntimePools, AllocationTicksFollowTheLiveCount) {
    nyFixedPool* pool = nyFixedPool::create(0, 256, 32, 8);
    std::vector<void*> keep;
    EXPECT_EQ(tick_after(pool, 1, &keep), 1u);
    EXPECT_EQ(tick_after(pool, 159, &keep), 160u);
    EXPECT_EQ(tick_after(pool, 3971 - 160, &keep), 0u);
    EXPECT_EQ(tick_after(pool, 1, &keep), 1u);
    EXPECT_EQ(nyFixedPool::liveCount(pool), 3972u);

    // A release lowers the live count, so the next allocation repeats the
    // tick of the one before it.
    uint64_t before = 0;
    nyFixedPool::allocTick(pool, &before);
    nyFixedPool::free(pool, keep.back());
    keep.pop_back();
    uint64_t again = 0;
    nyFixedPool::allocTick(pool, &again);
    EXPECT_EQ(again, before);

    nyFixedPool::reset(pool);
    EXPECT_EQ(nyFixedPool::liveCount(pool), 0u);
    EXPECT_EQ(tick_after(pool, 1), 1u);
    EXPECT_EQ(nyFixedPool::liveCount(pool), 1u);
    nyFixedPool::destroy(pool);
}
