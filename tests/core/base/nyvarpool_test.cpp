#include "nyvarpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace nystl;

namespace {

constexpr uint64_t kBlock = 1048576;

struct VarPoolDeleter {
  void operator()(nyVarPool* p) const { nyVarPool::destroy(p); }
};
using VarPtr = std::unique_ptr<nyVarPool, VarPoolDeleter>;

uint8_t* areaOf(const nyVarPool* pool, uint64_t index) {
  return reinterpret_cast<uint8_t*>(pool->blocks.data[index]) + 16;
}
// Data address of an allocation cut at `offset` of block `index`.
void* dataAt(const nyVarPool* pool, uint64_t index, uint64_t offset) { return areaOf(pool, index) + offset + 16; }

// Checks the range index: search order, colours, black heights, parent links,
// the size table and the range count.
int checkSubtree(const nyVarPool::RangeNode* n, const nyVarPool::RangeNode* parent, uint64_t lo, uint64_t hi,
                 const nyVarPool* pool, uint64_t* ranges) {
  if (n == nullptr) return 1;
  EXPECT_EQ(n->parent, parent);
  EXPECT_TRUE(n->key >= lo && n->key <= hi) << "key " << n->key;
  EXPECT_EQ(pool->ranges.sizeTable[n->key], n);
  if (n->red) {
    EXPECT_FALSE(n->left != nullptr && n->left->red);
    EXPECT_FALSE(n->right != nullptr && n->right->red);
  }
  EXPECT_NE(n->oldest, nullptr);
  for (const nyVarPool::RangeItem* it = n->oldest; it != nullptr; it = it->next) {
    ++*ranges;
    if (it->next == nullptr) {
      EXPECT_EQ(it, n->newest);
    }
  }
  const int l = checkSubtree(n->left, n, lo, n->key - 1, pool, ranges);
  const int r = checkSubtree(n->right, n, n->key + 1, hi, pool, ranges);
  EXPECT_EQ(l, r) << "black heights differ under key " << n->key;
  return l + (n->red ? 0 : 1);
}

void checkIndex(const nyVarPool* pool) {
  const nyVarPool::RangeNode* root = pool->ranges.root;
  if (root != nullptr) {
    EXPECT_FALSE(root->red);
  }
  uint64_t ranges = 0;
  checkSubtree(root, nullptr, 0, UINT64_MAX, pool, &ranges);
  EXPECT_EQ(ranges, pool->ranges.rangeCount);
  uint64_t nodes = 0;
  for (uint32_t i = 0; i < pool->ranges.sizeTableLength; ++i) nodes += pool->ranges.sizeTable[i] != nullptr;
  EXPECT_EQ(nodes, nyFixedPool::liveCount(&pool->ranges.nodePool));
}

}  // namespace

TEST(NyVarPool, FreshPoolHoldsOneBlock) {
  const int64_t before = pool_block_bytes.load();
  VarPtr pool(nyVarPool::create(0));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), kBlock);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 0u);
  EXPECT_EQ(nyVarPool::spareBytes(pool.get()), kBlock);
  EXPECT_EQ(nyVarPool::alignment(pool.get()), 0u);
  // The pool's own block plus one block for each of the two index pools.
  EXPECT_EQ(pool_block_bytes.load() - before, static_cast<int64_t>(3 * kBlock));
  EXPECT_EQ(nyVarPool::create(2), nullptr);
  pool.reset();
  EXPECT_EQ(pool_block_bytes.load(), before);
}

TEST(NyVarPool, AlignmentRoundsRequestSizes) {
  VarPtr pool(nyVarPool::create(0));
  nyVarPool::setAlignment(pool.get(), 8);
  uint8_t* a = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), 5));
  uint8_t* b = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), 5));
  EXPECT_EQ(b - a, 24);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 16u);
  EXPECT_EQ(a, dataAt(pool.get(), 0, 0));

  const struct {
    uint32_t set;
    uint32_t expect;
  } cases[] = {{65, 8}, {64, 64}, {1000, 64}, {0, 0}, {3, 3}};
  for (const auto& c : cases) {
    nyVarPool::setAlignment(pool.get(), c.set);
    EXPECT_EQ(nyVarPool::alignment(pool.get()), c.expect) << "set " << c.set;
  }
  nyVarPool::setAlignment(pool.get(), 3);
  uint8_t* c = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), 7));  // served as 9
  uint8_t* d = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), 0));
  EXPECT_EQ(d - c, 25);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 25u);
}

TEST(NyVarPool, BlockOrHeapBySizePlusHeader) {
  VarPtr pool(nyVarPool::create(0));
  const struct {
    uint64_t size;
    uint32_t alignment;
    bool heap;
  } cases[] = {
      {65519, 0, false}, {65520, 0, true}, {65512, 8, false}, {65513, 8, true}, {1 << 20, 0, true}, {0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
    nyVarPool::setAlignment(pool.get(), c.alignment);
    const uint64_t used = nyVarPool::usedBytes(pool.get());
    const uint64_t large = nyVarPool::largeBytes(pool.get());
    const uint64_t held = nyVarPool::heldBytes(pool.get());
    uint8_t* p = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), c.size));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xC3, c.size);
    const uint64_t served = c.alignment != 0 ? (c.size + c.alignment - 1) / c.alignment * c.alignment : c.size;
    if (c.heap) {
      EXPECT_EQ(nyVarPool::largeBytes(pool.get()) - large, served);
      EXPECT_EQ(nyVarPool::usedBytes(pool.get()), used);
      EXPECT_EQ(nyVarPool::heldBytes(pool.get()), held);
    } else {
      EXPECT_EQ(nyVarPool::usedBytes(pool.get()) - used, served);
      EXPECT_EQ(nyVarPool::largeBytes(pool.get()), large);
    }
    nyVarPool::free(pool.get(), p);
    EXPECT_EQ(nyVarPool::largeBytes(pool.get()), large);
    EXPECT_EQ(nyVarPool::usedBytes(pool.get()), used);
  }
  // Sizes so large that rounding or the header would wrap are refused.
  nyVarPool::setAlignment(pool.get(), 64);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), UINT64_MAX - 3), nullptr);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), UINT64_MAX - 20), nullptr);
  EXPECT_EQ(nyVarPool::largeBytes(pool.get()), 0u);
}

TEST(NyVarPool, ZeroByteRequestsAreDistinct) {
  VarPtr pool(nyVarPool::create(0));
  uint8_t* prev = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), 0));
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), 0));
    EXPECT_EQ(p - prev, 16);
    prev = p;
  }
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 0u);
  EXPECT_EQ(pool->bumpOffset, 80u);
}

TEST(NyVarPool, LastCutReturnsToBumpAndMiddleFreesAreReusedOldestFirst) {
  VarPtr pool(nyVarPool::create(0));
  void* a = nyVarPool::alloc(pool.get(), 100);
  void* b = nyVarPool::alloc(pool.get(), 100);
  void* c = nyVarPool::alloc(pool.get(), 100);
  void* d = nyVarPool::alloc(pool.get(), 40);
  nyVarPool::free(pool.get(), d);
  EXPECT_EQ(pool->ranges.rangeCount, 0u);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 40), d);

  nyVarPool::free(pool.get(), b);
  nyVarPool::free(pool.get(), a);
  EXPECT_EQ(pool->ranges.rangeCount, 2u);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 140u);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 100), b);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 100), a);
  EXPECT_EQ(pool->ranges.rangeCount, 0u);
  EXPECT_EQ(pool->ranges.root, nullptr);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 340u);
  (void)c;
}

// A range is handed out whole: a smaller request takes a larger range while the
// pool has plenty of spare room, and the range keeps its own size.
TEST(NyVarPool, FitShiftBoundsReuseOfLargerRanges) {
  VarPtr pool(nyVarPool::create(0));
  void* big = nyVarPool::alloc(pool.get(), 4000);
  void* keep = nyVarPool::alloc(pool.get(), 8);
  EXPECT_GT(pool->fitShift, 15);
  nyVarPool::free(pool.get(), big);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 64), big);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 4008u);
  nyVarPool::free(pool.get(), big);  // recorded again under its own size
  ASSERT_NE(pool->ranges.sizeTable[4000], nullptr);

  // Fill beyond four fifths of the held bytes: the fit shift falls to 1 and a
  // small request no longer takes the 4,000-byte range.
  std::vector<void*> fill;
  while (nyVarPool::usedBytes(pool.get()) * 5 <= nyVarPool::heldBytes(pool.get()) * 4)
    fill.push_back(nyVarPool::alloc(pool.get(), 60000));
  EXPECT_EQ(pool->fitShift, 1);
  const uint64_t bumpBefore = pool->bumpOffset;
  void* small = nyVarPool::alloc(pool.get(), 64);
  EXPECT_NE(small, big);
  EXPECT_EQ(small, dataAt(pool.get(), 0, bumpBefore));
  // ... but one of at least half the range's size still does.
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 2001), big);
  (void)keep;
}

TEST(NyVarPool, BlockEndAndRemainderRanges) {
  VarPtr pool(nyVarPool::create(0));
  // Sixteen requests of 65,519 bytes reach exactly the end of the block.
  for (int i = 0; i < 16; ++i) {
    void* p = nyVarPool::alloc(pool.get(), 65519);
    ASSERT_EQ(p, dataAt(pool.get(), 0, i * 65535u));
    std::memset(p, 0x22, 65519);
  }
  EXPECT_EQ(pool->bumpOffset, 16u * 65535u);
  void* zero = nyVarPool::alloc(pool.get(), 0);
  EXPECT_EQ(zero, dataAt(pool.get(), 1, 0));
  EXPECT_EQ(pool->ranges.rangeCount, 0u);  // no tail left over

  // A request that does not fit leaves the tail as a range and moves on.
  VarPtr other(nyVarPool::create(0));
  nyVarPool* q = other.get();
  for (int i = 0; i < 15; ++i) nyVarPool::alloc(q, 65519);
  nyVarPool::alloc(q, 65000);
  const uint64_t tailOffset = 15u * 65535u + 65016u;
  const uint64_t tail = nyVarPool::BLOCK_AREA_BYTES - tailOffset;  // 503 bytes
  void* next = nyVarPool::alloc(q, 600);
  EXPECT_EQ(q->currentIndex, 1u);
  EXPECT_EQ(next, dataAt(q, 1, 0));
  EXPECT_EQ(nyVarPool::heldBytes(q), 2 * kBlock);
  ASSERT_EQ(q->ranges.rangeCount, 1u);
  ASSERT_NE(q->ranges.sizeTable[tail], nullptr);
  // The tail is handed out whole, with its own size in its header.
  void* t = nyVarPool::alloc(q, tail);
  EXPECT_EQ(t, dataAt(q, 0, tailOffset));
  std::memset(t, 0x11, tail);
  EXPECT_EQ(nyVarPool::usedBytes(q), 15u * 65519u + 65000u + 600u + tail);
  nyVarPool::free(q, t);
  EXPECT_EQ(q->ranges.rangeCount, 1u);
  checkIndex(q);
}

// When no block can be had after the tail became a range, the request fails
// and the pool stays usable: the tail is not also left in the bump area, where
// a later request would be cut from memory the index hands out again.
TEST(NyVarPool, RefusedBlockAfterTheTailBecameARange) {
  VarPtr pool(nyVarPool::create(0));
  nyVarPool* v = pool.get();
  for (int i = 0; i < 15; ++i) nyVarPool::alloc(v, 65519);
  nyVarPool::alloc(v, 65000);
  const uint64_t tailOffset = 15u * 65535u + 65016u;
  const uint64_t tail = nyVarPool::BLOCK_AREA_BYTES - tailOffset;  // 503 bytes

  v->mode = POOL_MODE_PROVIDER;  // stands in for a heap that refuses the next block
  EXPECT_EQ(nyVarPool::alloc(v, 600), nullptr);
  v->mode = POOL_MODE_HEAP;
  ASSERT_EQ(v->ranges.rangeCount, 1u);
  EXPECT_EQ(nyVarPool::heldBytes(v), kBlock);

  // The tail is handed out from the index, and the next bump takes a new block.
  uint8_t* t = static_cast<uint8_t*>(nyVarPool::alloc(v, tail));
  ASSERT_EQ(t, dataAt(v, 0, tailOffset));
  uint8_t* small = static_cast<uint8_t*>(nyVarPool::alloc(v, 100));
  EXPECT_EQ(small, dataAt(v, 1, 0));
  std::memset(t, 0x44, tail);
  std::memset(small, 0x33, 100);
  for (uint64_t i = 0; i < tail; ++i) ASSERT_EQ(t[i], 0x44) << "byte " << i;
  nyVarPool::free(v, t);
  EXPECT_EQ(v->ranges.rangeCount, 1u);
  checkIndex(v);
}

TEST(NyVarPool, EmptiedBlockGoesBackAndItsRangesGoStale) {
  const int64_t before = pool_block_bytes.load();
  VarPtr pool(nyVarPool::create(0));
  nyVarPool* v = pool.get();
  const int64_t base = pool_block_bytes.load();
  std::vector<void*> first;
  for (int i = 0; i < 16; ++i) first.push_back(nyVarPool::alloc(v, 65000));
  const uint64_t tail = nyVarPool::BLOCK_AREA_BYTES - 16u * 65016u;  // 8,288 bytes
  void* second = nyVarPool::alloc(v, 65000);  // does not fit: block 1
  ASSERT_EQ(v->currentIndex, 1u);
  EXPECT_EQ(pool_block_bytes.load() - base, static_cast<int64_t>(kBlock));

  nyVarPool::free(v, first[3]);
  for (size_t i = 0; i < first.size(); ++i)
    if (i != 3) nyVarPool::free(v, first[i]);
  EXPECT_EQ(pool_block_bytes.load(), base);
  EXPECT_EQ(nyVarPool::heldBytes(v), kBlock);
  EXPECT_EQ(v->blocks.data[0], 0u);
  EXPECT_EQ(v->stamps.data[0], 1u);
  EXPECT_EQ(v->ranges.rangeCount, 16u);  // the tail and 15 freed requests, now stale

  // One request meets every stale 65,000-byte range, drops them and bumps.
  void* bumped = nyVarPool::alloc(v, 65000);
  EXPECT_EQ(bumped, dataAt(v, 1, 65016));
  EXPECT_EQ(v->ranges.rangeCount, 1u);
  checkIndex(v);

  // Filling block 1 makes the pool take a block again: index 0 comes back.
  for (int i = 2; i < 16; ++i) nyVarPool::alloc(v, 65000);
  void* p = nyVarPool::alloc(v, 30000);
  EXPECT_EQ(v->currentIndex, 0u);
  EXPECT_EQ(v->blocks.count, 2u);
  EXPECT_EQ(p, dataAt(v, 0, 0));
  EXPECT_EQ(v->ranges.rangeCount, 2u);  // old block 0's tail (stale) and block 1's tail
  // The stale tail is older, so it is met first and dropped; block 1's is handed out.
  void* reused = nyVarPool::alloc(v, tail);
  EXPECT_EQ(reused, dataAt(v, 1, 16u * 65016u));
  EXPECT_EQ(v->ranges.rangeCount, 0u);
  (void)second;
  pool.reset();
  EXPECT_EQ(pool_block_bytes.load(), before);
}

TEST(NyVarPool, ReleasingTheCurrentBlockMovesOnAndStampWrapPurges) {
  VarPtr pool(nyVarPool::create(0));
  void* a = nyVarPool::alloc(pool.get(), 100);
  void* b = nyVarPool::alloc(pool.get(), 200);
  void* last = nyVarPool::alloc(pool.get(), 50);
  nyVarPool::free(pool.get(), a);
  nyVarPool::free(pool.get(), b);
  EXPECT_EQ(pool->ranges.rangeCount, 2u);

  // The stamp of block 0 is about to wrap its 32 bits: releasing it purges its ranges at once.
  pool->stamps.data[0] = 0xFFFFFFFFull;
  nyVarPool::free(pool.get(), last);
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), 0u);
  EXPECT_EQ(pool->ranges.rangeCount, 0u);
  EXPECT_EQ(pool->ranges.root, nullptr);
  EXPECT_EQ(pool->stamps.data[0], 0x100000000ull);
  EXPECT_EQ(pool->bumpOffset, 0xFFFF0u);

  // The next request takes a new block under the released index.
  void* d = nyVarPool::alloc(pool.get(), 100);
  EXPECT_EQ(pool->currentIndex, 0u);
  EXPECT_EQ(d, dataAt(pool.get(), 0, 0));
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), kBlock);
}

// A range stays in the index across any number of releases of its block
// until it is met; it must never match a later stamp of that block index.
TEST(NyVarPool, RangeFromAnEarlierStampNeverComesBack) {
  VarPtr pool(nyVarPool::create(0));
  void* a = nyVarPool::alloc(pool.get(), 100);
  void* last = nyVarPool::alloc(pool.get(), 50);
  pool->stamps.data[0] = 0x100000000ull;
  nyVarPool::free(pool.get(), a);  // range recorded under stamp 2^32
  // 2^32 releases later the block of index 0 is released once more.
  pool->stamps.data[0] = 0x1FFFFFFFFull;
  nyVarPool::free(pool.get(), last);
  EXPECT_EQ(pool->blocks.data[0], 0u);
  EXPECT_EQ(pool->stamps.data[0], 0x200000000ull);

  void* d = nyVarPool::alloc(pool.get(), 100);
  EXPECT_EQ(pool->currentIndex, 0u);
  EXPECT_EQ(d, dataAt(pool.get(), 0, 0));
  EXPECT_EQ(pool->ranges.rangeCount, 0u);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 100u);
}

TEST(NyVarPool, ClearResetAndLargeAllocations) {
  const int64_t before = pool_block_bytes.load();
  VarPtr pool(nyVarPool::create(0));
  const int64_t base = pool_block_bytes.load();
  void* big = nyVarPool::alloc(pool.get(), 100000);
  for (int i = 0; i < 40; ++i) nyVarPool::alloc(pool.get(), 60000);
  void* mid = nyVarPool::alloc(pool.get(), 500);
  nyVarPool::alloc(pool.get(), 10);
  nyVarPool::free(pool.get(), mid);
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), 3 * kBlock);

  nyVarPool::clear(pool.get());
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), 0u);
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 0u);
  EXPECT_EQ(pool->ranges.rangeCount, 0u);
  EXPECT_EQ(pool->blocks.count, 0u);
  EXPECT_EQ(nyVarPool::largeBytes(pool.get()), 100000u);
  EXPECT_EQ(pool_block_bytes.load() - base, -static_cast<int64_t>(kBlock));
  std::memset(big, 1, 100000);  // heap-served memory survives clear

  nyVarPool::reset(pool.get());
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), kBlock);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 500), dataAt(pool.get(), 0, 0));
  nyVarPool::free(pool.get(), big);
  EXPECT_EQ(nyVarPool::largeBytes(pool.get()), 0u);
  pool.reset();
  EXPECT_EQ(pool_block_bytes.load(), before);
}

TEST(NyVarPool, ProviderModeServesOnlyHeapRequests) {
  VarPtr pool(nyVarPool::create(1));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), 0u);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 0), nullptr);
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 100), nullptr);
  void* big = nyVarPool::alloc(pool.get(), 70000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(nyVarPool::largeBytes(pool.get()), 70000u);
  nyVarPool::free(pool.get(), big);
  nyVarPool::reset(pool.get());
  EXPECT_EQ(nyVarPool::alloc(pool.get(), 100), nullptr);
}

// Random traffic: no two live allocations overlap (each keeps its fill
// pattern), the index stays a valid red-black tree, and once everything is
// freed every block has gone back.
TEST(NyVarPool, RandomTrafficKeepsContentsAndAccounting) {
  const int64_t before = pool_block_bytes.load();
  VarPtr pool(nyVarPool::create(0));
  // Blocks of the pool's own two index pools are counted apart.
  auto indexPoolBytes = [&] {
    uint64_t n = 0;
    for (const nyFixedPool* ip : {&pool->ranges.nodePool, &pool->ranges.itemPool})
      for (uint64_t i = 0; i < ip->blocks.count; ++i) n += ip->blocks.data[i] != 0;
    return static_cast<int64_t>(n * kBlock);
  };
  const int64_t base = pool_block_bytes.load() - static_cast<int64_t>(kBlock) - indexPoolBytes();
  std::mt19937 rng(12345);
  struct Live {
    uint8_t* p;
    uint64_t size;
    uint8_t fill;
  };
  std::vector<Live> live;
  uint64_t largeLive = 0;
  auto randomSize = [&]() -> uint64_t {
    const uint32_t r = rng() % 100;
    if (r < 60) return rng() % 200;
    if (r < 95) return rng() % 20000;
    if (r < 99) return 20000 + rng() % 45520;
    return 65520 + rng() % 50000;
  };
  auto check = [&](const Live& l) {
    for (uint64_t i = 0; i < l.size; ++i)
      if (l.p[i] != l.fill) {
        ADD_FAILURE() << "allocation of " << l.size << " bytes overwritten at byte " << i;
        return;
      }
  };
  for (int step = 0; step < 30000; ++step) {
    if (live.empty() || rng() % 100 < 55) {
      const uint64_t size = randomSize();
      uint8_t* p = static_cast<uint8_t*>(nyVarPool::alloc(pool.get(), size));
      ASSERT_NE(p, nullptr);
      const uint8_t fill = static_cast<uint8_t>(rng());
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
      if (size + 16 > 65535) largeLive += size;
    } else {
      const size_t i = rng() % live.size();
      check(live[i]);
      if (live[i].size + 16 > 65535) largeLive -= live[i].size;
      nyVarPool::free(pool.get(), live[i].p);
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 2500 == 0) checkIndex(pool.get());
    ASSERT_EQ(nyVarPool::largeBytes(pool.get()), largeLive);
    ASSERT_LE(nyVarPool::usedBytes(pool.get()), nyVarPool::heldBytes(pool.get()));
    ASSERT_EQ(pool_block_bytes.load() - base - indexPoolBytes(),
              static_cast<int64_t>(nyVarPool::heldBytes(pool.get())));
  }
  checkIndex(pool.get());
  for (const Live& l : live) {
    check(l);
    nyVarPool::free(pool.get(), l.p);
  }
  EXPECT_EQ(nyVarPool::usedBytes(pool.get()), 0u);
  EXPECT_EQ(nyVarPool::largeBytes(pool.get()), 0u);
  EXPECT_EQ(nyVarPool::heldBytes(pool.get()), 0u);
  nyVarPool::purgeReleased(pool.get());
  EXPECT_EQ(pool->ranges.rangeCount, 0u);
  checkIndex(pool.get());
  pool.reset();
  EXPECT_EQ(pool_block_bytes.load(), before);
}
