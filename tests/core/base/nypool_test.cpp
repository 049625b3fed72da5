#include "nypool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace nystl;

namespace {

constexpr int64_t kBlock = 1048576;

int64_t blockBytes() { return pool_block_bytes.load(); }

uint64_t heldBlocks(const nyFixedPool* pool) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < pool->blocks.count; ++i) n += pool->blocks.data[i] != 0;
  return n;
}

// First slot's element of block `index`: block start + 32-byte header + tag word + gap.
uint8_t* firstElementOf(const nyFixedPool* pool, uint64_t index) {
  return reinterpret_cast<uint8_t*>(pool->blocks.data[index]) + 32 + 8 + pool->gap;
}

// Fills whole blocks: returns the elements of `blocks` full blocks; the pool's
// current block is then a fresh one holding `extra` elements.
std::vector<std::vector<void*>> fillBlocks(nyFixedPool* pool, int blocks, int extra,
                                           std::vector<void*>* tail) {
  std::vector<std::vector<void*>> out(blocks);
  for (int b = 0; b < blocks; ++b)
    for (uint64_t i = 0; i < pool->slotsPerBlock; ++i) out[b].push_back(nyFixedPool::alloc(pool));
  for (int i = 0; i < extra; ++i) tail->push_back(nyFixedPool::alloc(pool));
  return out;
}

struct PoolDeleter {
  void operator()(nyFixedPool* p) const { nyFixedPool::destroy(p); }
};
using FixedPtr = std::unique_ptr<nyFixedPool, PoolDeleter>;

}  // namespace

TEST(NyFixedPool, GeometryAndElementAlignment) {
  struct Case {
    uint64_t element;
    int alignment;
    uint64_t slot;
    uint64_t perBlock;
  };
  const Case cases[] = {
      {200, 8, 208, 5041}, {48, 8, 56, 18724}, {1, 8, 16, 65534},  {0, 1, 16, 65534},
      {9, 1, 17, 61679},   {9, 4, 20, 52427},  {8, 16, 32, 32767}, {40, 32, 96, 10922},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "element " << c.element << " alignment " << c.alignment);
    FixedPtr pool(nyFixedPool::create(0, c.element, 32, c.alignment));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(nyFixedPool::slotSize(pool.get()), c.slot);
    EXPECT_EQ(pool->slotsPerBlock, c.perBlock);
    for (int i = 0; i < 5; ++i) {
      uint8_t* e = static_cast<uint8_t*>(nyFixedPool::alloc(pool.get()));
      ASSERT_NE(e, nullptr);
      // Heap blocks are only 16-byte aligned, so alignment is measured from the block start.
      const uint8_t* block = reinterpret_cast<uint8_t*>(pool->blocks.data[pool->currentIndex]);
      EXPECT_EQ(static_cast<uint64_t>(e - block) % c.alignment, 0u);
      std::memset(e, 0xAB, c.element < 8 ? 8 : c.element);  // whole element is usable
    }
  }
}

TEST(NyFixedPool, RefusesUnusableArguments) {
  EXPECT_EQ(nyFixedPool::create(0, 16, 32, 0), nullptr);        // alignment below 1
  EXPECT_EQ(nyFixedPool::create(2, 16, 32, 8), nullptr);        // no such mode
  EXPECT_EQ(nyFixedPool::create(0, 1048537, 32, 8), nullptr);   // slot larger than a block
  FixedPtr largest(nyFixedPool::create(0, 1048536, 32, 8));     // exactly one slot per block
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->slotsPerBlock, 1u);
  void* a = nyFixedPool::alloc(largest.get());
  void* b = nyFixedPool::alloc(largest.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 1, 1048536);
  std::memset(b, 2, 1048536);
  nyFixedPool::free(largest.get(), a);
  nyFixedPool::free(largest.get(), b);
}

TEST(NyFixedPool, LastCutSlotReturnsToBumpArea) {
  FixedPtr pool(nyFixedPool::create(0, 24, 32, 8));
  void* a = nyFixedPool::alloc(pool.get());
  void* b = nyFixedPool::alloc(pool.get());
  nyFixedPool::free(pool.get(), b);
  EXPECT_EQ(pool->chainHead, nullptr);
  EXPECT_EQ(nyFixedPool::alloc(pool.get()), b);
  // A slot that is not the last cut goes to the chain and is taken first.
  nyFixedPool::free(pool.get(), a);
  EXPECT_NE(pool->chainHead, nullptr);
  EXPECT_EQ(nyFixedPool::alloc(pool.get()), a);
  EXPECT_EQ(nyFixedPool::liveCount(pool.get()), 2u);
}

TEST(NyFixedPool, FullBlockOf56ByteSlotsGoesBackWhenAllFreed) {
  const int64_t before = blockBytes();
  FixedPtr pool(nyFixedPool::create(0, 48, 32, 8));
  ASSERT_EQ(pool->slotsPerBlock, 18724u);
  EXPECT_EQ(blockBytes() - before, kBlock);
  std::vector<void*> tail;
  auto full = fillBlocks(pool.get(), 1, 3, &tail);
  EXPECT_EQ(blockBytes() - before, 2 * kBlock);
  EXPECT_EQ(pool->currentIndex, 1u);
  EXPECT_EQ(nyFixedPool::liveCount(pool.get()), 18727u);

  // Free the full block in a scattered order (odd slots, then even ones backwards).
  std::vector<void*>& first = full[0];
  for (size_t i = 1; i < first.size(); i += 2) nyFixedPool::free(pool.get(), first[i]);
  for (size_t i = first.size() - 1; i-- > 0;) {
    if (i % 2 == 0) {
      EXPECT_EQ(blockBytes() - before, 2 * kBlock) << "released early at slot " << i;
      nyFixedPool::free(pool.get(), first[i]);
    }
  }
  EXPECT_EQ(blockBytes() - before, kBlock);
  EXPECT_EQ(pool->blocks.data[0], 0u);
  EXPECT_EQ(pool->chainHead, nullptr);
  EXPECT_EQ(pool->chainTail, nullptr);
  EXPECT_EQ(nyFixedPool::liveCount(pool.get()), 3u);

  // The next grow reuses index 0 instead of extending the table.
  for (uint64_t i = 3; i < pool->slotsPerBlock; ++i) tail.push_back(nyFixedPool::alloc(pool.get()));
  void* next = nyFixedPool::alloc(pool.get());
  EXPECT_EQ(pool->currentIndex, 0u);
  EXPECT_EQ(pool->blocks.count, 2u);
  EXPECT_EQ(next, firstElementOf(pool.get(), 0));
  EXPECT_EQ(blockBytes() - before, 2 * kBlock);
  pool.reset();
  EXPECT_EQ(blockBytes(), before);
}

TEST(NyFixedPool, SlotsThatDoNotTileTheBlockKeepIt) {
  const int64_t before = blockBytes();
  FixedPtr pool(nyFixedPool::create(0, 200, 32, 8));
  ASSERT_EQ(pool->slotsPerBlock, 5041u);
  std::vector<void*> tail;
  auto full = fillBlocks(pool.get(), 1, 1, &tail);
  for (void* e : full[0]) nyFixedPool::free(pool.get(), e);
  EXPECT_EQ(blockBytes() - before, 2 * kBlock);
  EXPECT_NE(pool->blocks.data[0], 0u);
  EXPECT_EQ(nyFixedPool::liveCount(pool.get()), 1u);
  // Its slots are all reused from the chain before the bump block moves on.
  for (int i = 0; i < 5041; ++i) nyFixedPool::alloc(pool.get());
  EXPECT_EQ(pool->chainHead, nullptr);
  EXPECT_EQ(pool->currentIndex, 1u);
  EXPECT_EQ(pool->bumpOffset, pool->slotBytes);
}

// Free slots of one block stay together in the chain; segments are taken in
// the order they were started, and a block released from the middle, the
// front or the back of the chain leaves the rest linked correctly.
TEST(NyFixedPool, SegmentedFreeChain) {
  const int64_t before = blockBytes();
  FixedPtr pool(nyFixedPool::create(0, 37440, 32, 8));  // 28 slots tile a block exactly
  ASSERT_EQ(pool->slotsPerBlock, 28u);
  std::vector<void*> cur;
  auto full = fillBlocks(pool.get(), 3, 2, &cur);  // blocks 0, 1, 2 full; 3 current
  auto& A = full[0];
  auto& B = full[1];
  auto& C = full[2];
  EXPECT_EQ(blockBytes() - before, 4 * kBlock);

  // Inside a segment the first slot stays first, later ones go right behind it.
  nyFixedPool::free(pool.get(), A[5]);
  nyFixedPool::free(pool.get(), B[0]);
  nyFixedPool::free(pool.get(), A[6]);
  nyFixedPool::free(pool.get(), A[7]);
  nyFixedPool::free(pool.get(), cur[0]);  // not the last cut: chained
  const void* order1[] = {A[5], A[7], A[6], B[0], cur[0]};
  for (const void* expected : order1) EXPECT_EQ(nyFixedPool::alloc(pool.get()), expected);
  EXPECT_EQ(pool->chainHead, nullptr);
  EXPECT_EQ(pool->chainTail, nullptr);

  // Chain B(1) -> A -> C(1); releasing A from the middle.
  nyFixedPool::free(pool.get(), B[1]);
  nyFixedPool::free(pool.get(), A[0]);
  nyFixedPool::free(pool.get(), C[1]);
  for (size_t i = 1; i < A.size(); ++i) nyFixedPool::free(pool.get(), A[i]);
  EXPECT_EQ(pool->blocks.data[0], 0u);
  EXPECT_EQ(blockBytes() - before, 3 * kBlock);

  // Releasing C from the back: the tail moves back to B's segment.
  for (size_t i = 0; i < C.size(); ++i)
    if (i != 1) nyFixedPool::free(pool.get(), C[i]);
  EXPECT_EQ(pool->blocks.data[2], 0u);
  EXPECT_EQ(blockBytes() - before, 2 * kBlock);
  EXPECT_EQ(pool->chainHead, pool->chainTail);

  // A new segment appended behind B's, then B released from the front.
  nyFixedPool::free(pool.get(), cur[0]);
  for (size_t i = 0; i < B.size(); ++i)
    if (i != 1) nyFixedPool::free(pool.get(), B[i]);
  EXPECT_EQ(pool->blocks.data[1], 0u);
  EXPECT_EQ(blockBytes() - before, kBlock);
  EXPECT_EQ(nyFixedPool::alloc(pool.get()), cur[0]);
  EXPECT_EQ(pool->chainHead, nullptr);
  EXPECT_EQ(nyFixedPool::liveCount(pool.get()), 2u);

  // Released indices are reused last released first.
  for (uint64_t i = 2; i < pool->slotsPerBlock; ++i) nyFixedPool::alloc(pool.get());
  nyFixedPool::alloc(pool.get());
  EXPECT_EQ(pool->currentIndex, 1u);
  for (uint64_t i = 1; i < pool->slotsPerBlock; ++i) nyFixedPool::alloc(pool.get());
  nyFixedPool::alloc(pool.get());
  EXPECT_EQ(pool->currentIndex, 2u);
  EXPECT_EQ(pool->blocks.count, 4u);
}

// When a block's single free slot gets company, the next segment's predecessor
// must move to the new last slot, or releasing that next block cuts it loose.
TEST(NyFixedPool, PredecessorFollowsTheSegmentsLastSlot) {
  FixedPtr pool(nyFixedPool::create(0, 37440, 32, 8));
  std::vector<void*> cur;
  auto full = fillBlocks(pool.get(), 2, 2, &cur);
  auto& X = full[0];
  auto& Y = full[1];
  nyFixedPool::free(pool.get(), X[0]);
  nyFixedPool::free(pool.get(), Y[0]);
  nyFixedPool::free(pool.get(), X[1]);
  for (size_t i = 1; i < Y.size(); ++i) nyFixedPool::free(pool.get(), Y[i]);
  EXPECT_EQ(pool->blocks.data[1], 0u);
  EXPECT_EQ(nyFixedPool::alloc(pool.get()), X[0]);
  EXPECT_EQ(nyFixedPool::alloc(pool.get()), X[1]);
  EXPECT_EQ(pool->chainHead, nullptr);
  EXPECT_EQ(pool->chainTail, nullptr);
}

TEST(NyFixedPool, ResetLeavesOneFreshBlock) {
  const int64_t before = blockBytes();
  FixedPtr pool(nyFixedPool::create(0, 37440, 32, 8));
  std::vector<void*> cur;
  auto full = fillBlocks(pool.get(), 2, 3, &cur);
  nyFixedPool::free(pool.get(), full[0][4]);
  nyFixedPool::reset(pool.get());
  EXPECT_EQ(nyFixedPool::liveCount(pool.get()), 0u);
  EXPECT_EQ(heldBlocks(pool.get()), 1u);
  EXPECT_EQ(blockBytes() - before, kBlock);
  EXPECT_EQ(pool->chainHead, nullptr);
  EXPECT_EQ(nyFixedPool::alloc(pool.get()), firstElementOf(pool.get(), 0));
  uint64_t tick = 99;
  nyFixedPool::allocTick(pool.get(), &tick);
  EXPECT_EQ(tick, 2u);
}

TEST(NyFixedPool, AllocTickWrapsAtSlotsPerBlock) {
  FixedPtr pool(nyFixedPool::create(0, 48, 32, 8));
  const uint64_t per = pool->slotsPerBlock;
  ASSERT_EQ(per, 18724u);
  std::vector<uint64_t> zeros;
  uint64_t tick = 0;
  void* last = nullptr;
  for (uint64_t n = 1; n <= 2 * per + 5; ++n) {
    last = nyFixedPool::allocTick(pool.get(), &tick);
    ASSERT_NE(last, nullptr);
    if (n == 1) {
      EXPECT_EQ(tick, 1u);
    }
    if (tick == 0) zeros.push_back(n);
  }
  EXPECT_EQ(zeros, (std::vector<uint64_t>{per, 2 * per}));
  // The tick follows the live count, not the number of calls.
  nyFixedPool::free(pool.get(), last);
  nyFixedPool::allocTick(pool.get(), &tick);
  EXPECT_EQ(tick, 5u);
  EXPECT_EQ(nyFixedPool::liveCount(pool.get()), 2 * per + 5);
}

TEST(NyPools, ProviderModeNeverReturnsMemory) {
  const int64_t before = blockBytes();
  FixedPtr fixed(nyFixedPool::create(1, 48, 32, 8));
  ASSERT_NE(fixed, nullptr);
  uint64_t tick = 7;
  EXPECT_EQ(nyFixedPool::alloc(fixed.get()), nullptr);
  EXPECT_EQ(nyFixedPool::allocTick(fixed.get(), &tick), nullptr);
  EXPECT_EQ(tick, 1u);
  nyFixedPool::reset(fixed.get());
  EXPECT_EQ(nyFixedPool::alloc(fixed.get()), nullptr);

  nyGrowPool* grow = nyGrowPool::create(1, 48, 32);
  ASSERT_NE(grow, nullptr);
  EXPECT_EQ(nyGrowPool::alloc(grow), nullptr);
  nyGrowPool::destroy(grow);

  nySizeClassPool* classes = nySizeClassPool::create(1);
  ASSERT_NE(classes, nullptr);
  EXPECT_EQ(nySizeClassPool::alloc(classes, 10), nullptr);
  nySizeClassPool::destroy(classes);
  EXPECT_EQ(blockBytes(), before);
}

TEST(NyGrowPool, ReusesLastFreedFirstAndGrows) {
  const int64_t before = blockBytes();
  nyGrowPool* pool = nyGrowPool::create(0, 3, 32);  // served as 8-byte elements
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->elementSize, 8u);
  uint8_t* a = static_cast<uint8_t*>(nyGrowPool::alloc(pool));
  uint8_t* b = static_cast<uint8_t*>(nyGrowPool::alloc(pool));
  uint8_t* c = static_cast<uint8_t*>(nyGrowPool::alloc(pool));
  EXPECT_EQ(b - a, 8);
  EXPECT_EQ(c - b, 8);
  nyGrowPool::free(pool, a);
  nyGrowPool::free(pool, c);
  EXPECT_EQ(nyGrowPool::liveCount(pool), 1u);
  EXPECT_EQ(nyGrowPool::alloc(pool), c);
  EXPECT_EQ(nyGrowPool::alloc(pool), a);
  EXPECT_EQ(nyGrowPool::alloc(pool), c + 8);

  // 131,072 elements fill a block; the next one starts a second block.
  for (int i = 4; i < 131072; ++i) nyGrowPool::alloc(pool);
  EXPECT_EQ(pool->blocks.count, 1u);
  void* next = nyGrowPool::alloc(pool);
  EXPECT_EQ(pool->blocks.count, 2u);
  EXPECT_EQ(next, reinterpret_cast<void*>(pool->blocks.data[1]));
  EXPECT_EQ(blockBytes() - before, 2 * kBlock);

  nyGrowPool::reset(pool);
  EXPECT_EQ(nyGrowPool::liveCount(pool), 0u);
  EXPECT_EQ(blockBytes() - before, kBlock);
  EXPECT_EQ(nyGrowPool::alloc(pool), reinterpret_cast<void*>(pool->blocks.data[0]));
  nyGrowPool::destroy(pool);
  EXPECT_EQ(blockBytes(), before);
}

TEST(NySizeClassPool, ClassesTagsAndHeapRequests) {
  const int64_t before = blockBytes();
  struct Case {
    uint64_t size;
    uint64_t cls;  // 0: served by the heap
  };
  const Case cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 5}, {100, 102}, {65532, 65534}, {65533, 0}, {200000, 0}};
  nySizeClassPool* pool = nySizeClassPool::create(0);
  ASSERT_NE(pool, nullptr);
  std::vector<std::pair<uint8_t*, uint64_t>> live;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    uint8_t* p = static_cast<uint8_t*>(nySizeClassPool::alloc(pool, c.size));
    ASSERT_NE(p, nullptr);
    uint16_t tag;
    std::memcpy(&tag, p - 2, 2);
    if (c.cls != 0) {
      EXPECT_EQ(nySizeClassPool::classOf(c.size), c.cls);
      EXPECT_TRUE(nySizeClassPool::hasClass(pool, c.cls));
      EXPECT_EQ(tag, c.cls);
    } else {
      EXPECT_EQ(tag, 0xFFFF);
    }
    std::memset(p, 0x5A, c.size);
    live.emplace_back(p, c.size);
  }
  EXPECT_FALSE(nySizeClassPool::hasClass(pool, 6));
  EXPECT_FALSE(nySizeClassPool::hasClass(pool, 65535));
  EXPECT_FALSE(nySizeClassPool::hasClass(pool, 1u << 20));
  for (auto& [p, size] : live) nySizeClassPool::free(pool, p);

  // Class pools hand freed elements out again; resetClass leaves other classes alone.
  void* x = nySizeClassPool::alloc(pool, 100);
  void* y = nySizeClassPool::alloc(pool, 3);
  nySizeClassPool::resetClass(pool, 100);
  nySizeClassPool::resetClass(pool, 7);       // no pool for this class: ignored
  nySizeClassPool::resetClass(pool, 70000);   // heap-sized: ignored
  EXPECT_EQ(pool->classes[102]->live, 0u);
  EXPECT_EQ(pool->classes[5]->live, 1u);
  nySizeClassPool::free(pool, y);
  (void)x;
  nySizeClassPool::resetAll(pool);
  nySizeClassPool::destroy(pool);
  EXPECT_EQ(blockBytes(), before);
}
