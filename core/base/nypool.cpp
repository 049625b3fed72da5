/*
 * Hands out equal-size objects by cutting 1 MiB heap blocks front to back, reusing freed objects
 * from a list threaded through them before cutting new ones. In nyFixedPool each slot stores its
 * block's index, so a free can reach the block header, keep that block's free slots adjacent in
 * the chain and, if slots tile the block exactly, give it back once all are chained. nyGrowPool
 * has no index or header and holds its blocks until reset or destroy. nySizeClassPool creates one
 * nyFixedPool per size class on first use and routes each free by a tag before the address.
 */
#include "nypool.h"

#include <cstdlib>
#include <cstring>

#include "nypooltable.h"

namespace nystl {

std::atomic<int64_t> pool_block_bytes{0};

namespace {

// Slots may sit at any byte offset (alignment 1, odd slot sizes), so words
// inside them are moved with memcpy rather than through typed pointers.
inline uint64_t load_u64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_u64(void* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
inline uint8_t* load_ptr(const void* p) {
  uint8_t* v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_ptr(void* p, const void* v) { std::memcpy(p, &v, sizeof v); }

void count_block_taken() { pool_block_bytes.fetch_add(static_cast<int64_t>(POOL_BLOCK_SIZE), std::memory_order_relaxed); }
void count_block_released() { pool_block_bytes.fetch_sub(static_cast<int64_t>(POOL_BLOCK_SIZE), std::memory_order_relaxed); }

// Header of a fixed-pool block: the free-chain bookkeeping of its segment.
struct FixedBlockHeader {
  uint8_t* predecessor;  // last free slot of the preceding segment, or null
  uint8_t* segmentFirst;
  uint8_t* segmentLast;
  uint64_t freeCount;
};
// fixed_data takes the bytes right behind the header, so the sizes must add up: 1048576 - 1048544
// = 32, four 8-byte fields.
static_assert(sizeof(FixedBlockHeader) == POOL_BLOCK_SIZE - POOL_FIXED_DATA_BYTES);

inline FixedBlockHeader* fixed_block(const nyFixedPool* pool, uint64_t index) {
  return reinterpret_cast<FixedBlockHeader*>(pool->blocks.data[index]);
}
inline uint8_t* fixed_data(FixedBlockHeader* block) { return reinterpret_cast<uint8_t*>(block + 1); }
// The index word stays intact while a slot is in the free chain, because the link is kept behind
// it at offset 8.
inline FixedBlockHeader* block_of_slot(const nyFixedPool* pool, const uint8_t* slot) {
  return fixed_block(pool, load_u64(slot));
}
inline uint8_t* next_slot(const uint8_t* slot) { return load_ptr(slot + 8); }
inline void set_next_slot(uint8_t* slot, const uint8_t* next) { store_ptr(slot + 8, next); }

constexpr uint64_t FIXED_TABLE_LIMIT = 1048576;
constexpr uint64_t GROW_TABLE_LIMIT = 0xFFFFF;

}  // namespace

// ---------------------------------------------------------------- nyFixedPool

void nyFixedPool::clearRecord(nyFixedPool* pool) { std::memset(static_cast<void*>(pool), 0, sizeof *pool); }

// A slot is index word, gap, element, pad; the gap aligns the element within the slot and the pad
// keeps the next slot in step. Size 20 with alignment 16 gives gap 8, pad 12 and 48-byte slots, so
// limit is 1048544 - 48 = 1048496 and a block holds 21844 slots with 32 bytes left over.
bool nyFixedPool::configure(nyFixedPool* pool, int mode, uint64_t elementSize, uint64_t elementsPerBlock,
                            int alignment) {
  if (alignment < 1 || (mode != 0 && mode != 1)) return false;
  const uint64_t a = static_cast<uint64_t>(alignment);
  // A free slot holds an 8-byte link at offset 8, so even a one-byte element needs a 16-byte slot.
  const uint64_t e = elementSize < 8 ? 8 : elementSize;
  const uint64_t gap = (8 % a) != 0 ? a - 8 % a : 0;
  const uint64_t pad = (e % a) != 0 ? a - e % a : 0;
  if (e > (UINT64_MAX >> 2)) return false;  // keeps the sums below from wrapping (a is below 2^31)
  const uint64_t slot = e + pad + gap + 8;
  uint64_t dataBytes = POOL_FIXED_DATA_BYTES;
  if (mode == 1) {
    if (elementsPerBlock == 0 || elementsPerBlock > UINT64_MAX / slot) return false;
    dataBytes = elementsPerBlock * slot;
  }
  // A slot that does not fit would make the limit wrap and the bump cut past the block.
  if (slot > dataBytes) return false;
  pool->mode = static_cast<uint32_t>(mode);
  pool->elementsPerBlock = elementsPerBlock;
  pool->slotBytes = slot;
  pool->gap = static_cast<uint32_t>(gap);
  pool->blockDataBytes = dataBytes;
  pool->limit = dataBytes - slot;
  pool->slotsPerBlock = dataBytes / slot;
  return true;
}

bool nyFixedPool::init(nyFixedPool* pool, int mode, uint64_t elementSize, uint64_t elementsPerBlock, int alignment) {
  clearRecord(pool);
  return configure(pool, mode, elementSize, elementsPerBlock, alignment);
}

void nyFixedPool::start(nyFixedPool* pool) {
  table_reserve(pool->blocks, pool->blocks.count + 1024);
  table_reserve(pool->freeIndices, pool->freeIndices.count + 1024);
  pool->bumpOffset = 0;
  pool->currentIndex = 0;
  grow(pool);  // a failure shows up at the next alloc, which tries again
}

nyFixedPool* nyFixedPool::create(int mode, uint64_t elementSize, uint64_t elementsPerBlock, int alignment) {
  nyFixedPool* pool = static_cast<nyFixedPool*>(std::malloc(sizeof(nyFixedPool)));
  if (pool == nullptr) return nullptr;
  if (!init(pool, mode, elementSize, elementsPerBlock, alignment)) {
    std::free(pool);
    return nullptr;
  }
  start(pool);
  return pool;
}

// Makes a fresh block the bump block. alloc gets here only with an empty chain and either no block
// or a fully cut one, so no usable slot is left behind.
bool nyFixedPool::grow(nyFixedPool* pool) {
  if (pool->mode != 0) return false;  // no block provider exists
  if (pool->blocks.count > FIXED_TABLE_LIMIT) return false;
  void* mem = std::malloc(POOL_BLOCK_SIZE);
  if (mem == nullptr) return false;
  FixedBlockHeader* block = static_cast<FixedBlockHeader*>(mem);
  *block = FixedBlockHeader{nullptr, nullptr, nullptr, 0};
  uint64_t index;
  if (pool->freeIndices.count > 0) {
    // The index is popped only after malloc has succeeded, and its table entry already exists, so
    // no failure can lose it.
    index = pool->freeIndices.data[--pool->freeIndices.count];
    pool->blocks.data[index] = reinterpret_cast<uint64_t>(block);
  } else {
    index = pool->blocks.count;
    if (!table_append(pool->blocks, reinterpret_cast<uint64_t>(block))) {
      std::free(mem);
      return false;
    }
  }
  count_block_taken();
  pool->currentIndex = index;
  pool->bumpOffset = 0;
  return true;
}

void* nyFixedPool::alloc(nyFixedPool* pool) {
  uint8_t* slot = pool->chainHead;
  if (slot != nullptr) {
    FixedBlockHeader* block = block_of_slot(pool, slot);
    uint8_t* next = next_slot(slot);
    block->freeCount--;
    pool->chainHead = next;
    // Equal ends mean this was the segment's only free slot: the segment disappears and the next
    // one becomes the head, whose predecessor must be null. Otherwise the head segment stays and
    // its predecessor is null already.
    if (block->segmentFirst != block->segmentLast) {
      block->segmentFirst = next;
    } else {
      if (next != nullptr)
        block_of_slot(pool, next)->predecessor = nullptr;
      else
        pool->chainTail = nullptr;
      block->segmentFirst = nullptr;
      block->segmentLast = nullptr;
    }
    pool->live++;
    return slot + 8 + pool->gap;
  }
  // No block at all when the first grow (at start or reset) failed.
  if ((pool->blocks.count == 0 || pool->bumpOffset > pool->limit) && !grow(pool)) return nullptr;
  slot = fixed_data(fixed_block(pool, pool->currentIndex)) + pool->bumpOffset;
  pool->bumpOffset += pool->slotBytes;
  pool->live++;
  // Written once, when the slot is cut; reuse from the chain relies on the index still being
  // there.
  store_u64(slot, pool->currentIndex);
  return slot + 8 + pool->gap;
}

// The tick is 0 when this allocation would bring the live count to a multiple of slotsPerBlock:
// with 65534 slots per block, 65533 live elements give 0 and 65534 give 1.
void* nyFixedPool::allocTick(nyFixedPool* pool, uint64_t* tick) {
  *tick = (pool->live + 1) % pool->slotsPerBlock;
  return alloc(pool);
}

void nyFixedPool::free(nyFixedPool* pool, void* element) {
  pool->live--;
  uint8_t* slot = static_cast<uint8_t*>(element) - pool->gap - 8;
  const uint64_t index = load_u64(slot);
  FixedBlockHeader* block = fixed_block(pool, index);
  uint8_t* data = fixed_data(block);

  // The slot cut last from the bump block simply goes back to the bump area.
  if (index == pool->currentIndex && slot + pool->slotBytes == data + pool->bumpOffset) {
    // The chain and freeCount stay as they are. The final slot of the current block always comes
    // back this way, so that block is never released by the code below while it is current.
    pool->bumpOffset -= pool->slotBytes;
    return;
  }

  if (pool->chainHead == nullptr) {
    set_next_slot(slot, nullptr);
    pool->chainHead = slot;
    pool->chainTail = slot;
    block->segmentFirst = slot;
    block->segmentLast = slot;
    block->predecessor = nullptr;
  } else if (block->freeCount == 0) {
    // The block starts a new segment at the tail of the chain.
    set_next_slot(slot, nullptr);
    // This link and the block's predecessor are two sides of one joint; with both, a whole segment
    // can be cut out without walking the chain.
    set_next_slot(pool->chainTail, slot);
    block->predecessor = pool->chainTail;
    pool->chainTail = slot;
    block->segmentFirst = slot;
    block->segmentLast = slot;
  } else {
    // Behind the segment's first slot, so the segment stays in one piece.
    uint8_t* first = block->segmentFirst;
    uint8_t* after = next_slot(first);
    // Chain A1 A2 B1 becomes A1 A3 A2 B1 when A3 is freed, so chainHead and the block's own
    // predecessor stay valid. Only a one-slot segment gets a new last slot, and then the following
    // segment's predecessor moves too.
    set_next_slot(slot, after);
    set_next_slot(first, slot);
    if (first == block->segmentLast) {
      block->segmentLast = slot;
      if (after != nullptr)
        block_of_slot(pool, after)->predecessor = slot;
      else
        pool->chainTail = slot;
    }
  }

  // Bytes, not counts: when slots do not tile the data area exactly, a block is
  // never handed back before reset or destroy.
  if (++block->freeCount * pool->slotBytes != pool->blockDataBytes) return;

  // The segment now holds every slot of the block, so joining pred to after removes them all. Both
  // are read before the block is freed, as segmentLast lies inside it. With 16-byte slots this
  // happens at 65534 free slots (65534 * 16 = 1048544); 48-byte slots reach only 1048512.
  uint8_t* pred = block->predecessor;
  uint8_t* after = next_slot(block->segmentLast);
  if (pred != nullptr)
    set_next_slot(pred, after);
  else
    pool->chainHead = after;
  if (after != nullptr)
    block_of_slot(pool, after)->predecessor = pred;
  else
    pool->chainTail = pred;
  std::free(block);
  count_block_released();
  // The entry is nulled rather than removed, because live slots of other blocks carry their table
  // index.
  pool->blocks.data[index] = 0;
  table_append(pool->freeIndices, index);
}

namespace {

void fixed_release_blocks(nyFixedPool* pool) {
  pool->chainHead = nullptr;
  pool->chainTail = nullptr;
  for (uint64_t i = 0; i < pool->blocks.count; ++i) {
    if (pool->blocks.data[i] != 0) {
      std::free(reinterpret_cast<void*>(pool->blocks.data[i]));
      count_block_released();
      pool->blocks.data[i] = 0;
    }
  }
  pool->blocks.count = 0;
  // These indices point at entries just dropped; a leftover one would make grow write beyond
  // blocks.count.
  table_release(pool->freeIndices);
  pool->live = 0;
  pool->bumpOffset = 0;
  pool->currentIndex = 0;
}

}  // namespace

void nyFixedPool::reset(nyFixedPool* pool) {
  fixed_release_blocks(pool);
  grow(pool);
}

// Mode and geometry survive, so start alone can put an embedded pool back to work.
void nyFixedPool::releaseTables(nyFixedPool* pool) {
  fixed_release_blocks(pool);
  table_release(pool->blocks);
  table_release(pool->blockRecords);
}

void nyFixedPool::destroy(nyFixedPool* pool) {
  releaseTables(pool);
  std::free(pool);
}

uint64_t nyFixedPool::liveCount(const nyFixedPool* pool) { return pool->live; }
uint64_t nyFixedPool::slotSize(const nyFixedPool* pool) { return pool->slotBytes; }

// ---------------------------------------------------------------- nyGrowPool

nyGrowPool* nyGrowPool::create(int mode, uint64_t elementSize, uint64_t elementsPerBlock) {
  if (mode != 0 && mode != 1) return nullptr;
  // A freed element keeps the list link in its own first 8 bytes, hence the minimum. Larger sizes
  // are not rounded: size 12 puts elements at offsets 0, 12, 24.
  const uint64_t e = elementSize < 8 ? 8 : elementSize;
  uint64_t blockBytes = POOL_BLOCK_SIZE;
  if (mode == 1) {
    if (elementsPerBlock == 0 || elementsPerBlock > UINT64_MAX / e) return nullptr;
    blockBytes = elementsPerBlock * e;
  }
  if (e > blockBytes) return nullptr;  // the limit would wrap
  nyGrowPool* pool = static_cast<nyGrowPool*>(std::calloc(1, sizeof(nyGrowPool)));
  if (pool == nullptr) return nullptr;
  pool->mode = static_cast<uint32_t>(mode);
  pool->elementsPerBlock = elementsPerBlock;
  pool->elementSize = e;
  pool->blockBytes = blockBytes;
  // For 24-byte elements the limit is 1048552: the last one sits at 1048536, the offset then
  // becomes 1048560, and the next cut needs a new block.
  pool->limit = blockBytes - e;
  table_reserve(pool->blocks, pool->blocks.count + 1024);
  pool->bumpOffset = 0;
  pool->currentIndex = 0;
  grow(pool);
  return pool;
}

// Blocks are never released singly here, so the newest is the last entry and no list of free
// indices is needed.
bool nyGrowPool::grow(nyGrowPool* pool) {
  if (pool->mode != 0) return false;  // no block provider exists
  if (pool->blocks.count >= GROW_TABLE_LIMIT) return false;
  void* block = std::malloc(POOL_BLOCK_SIZE);
  if (block == nullptr) return false;
  if (!table_append(pool->blocks, reinterpret_cast<uint64_t>(block))) {
    std::free(block);
    return false;
  }
  count_block_taken();
  pool->currentIndex = pool->blocks.count - 1;
  pool->bumpOffset = 0;
  return true;
}

void* nyGrowPool::alloc(nyGrowPool* pool) {
  if (pool->freeHead != nullptr) {
    uint8_t* element = pool->freeHead;
    pool->freeHead = load_ptr(element);
    pool->live++;
    return element;
  }
  if ((pool->blocks.count == 0 || pool->bumpOffset > pool->limit) && !grow(pool)) return nullptr;
  uint8_t* element = reinterpret_cast<uint8_t*>(pool->blocks.data[pool->currentIndex]) + pool->bumpOffset;
  pool->bumpOffset += pool->elementSize;
  pool->live++;
  return element;
}

// The link overwrites the first 8 bytes of the element, so its content is lost at once. The
// element must be live and not null.
void nyGrowPool::free(nyGrowPool* pool, void* element) {
  store_ptr(element, pool->freeHead);
  pool->freeHead = static_cast<uint8_t*>(element);
  pool->live--;
}

namespace {

void grow_release_blocks(nyGrowPool* pool) {
  pool->freeHead = nullptr;
  for (uint64_t i = 0; i < pool->blocks.count; ++i) {
    std::free(reinterpret_cast<void*>(pool->blocks.data[i]));
    count_block_released();
  }
  pool->blocks.count = 0;
  pool->bumpOffset = 0;
  pool->currentIndex = 0;
  pool->live = 0;
}

}  // namespace

void nyGrowPool::reset(nyGrowPool* pool) {
  grow_release_blocks(pool);
  grow(pool);
}

void nyGrowPool::destroy(nyGrowPool* pool) {
  grow_release_blocks(pool);
  table_release(pool->blocks);
  table_release(pool->blockRecords);
  std::free(pool);
}

uint64_t nyGrowPool::liveCount(const nyGrowPool* pool) { return pool->live; }

// ---------------------------------------------------------------- nySizeClassPool

uint64_t nySizeClassPool::classOf(uint64_t size) { return size <= 1 ? 4 : size + 2; }

// Only the pointer table is made here, zeroed so that every class reads as unused.
nySizeClassPool* nySizeClassPool::create(int mode) {
  if (mode != 0 && mode != 1) return nullptr;
  nySizeClassPool* pool = static_cast<nySizeClassPool*>(std::malloc(sizeof(nySizeClassPool)));
  if (pool == nullptr) return nullptr;
  pool->mode = static_cast<uint32_t>(mode);
  pool->classes = static_cast<nyFixedPool**>(std::calloc(CLASS_COUNT, sizeof(nyFixedPool*)));
  if (pool->classes == nullptr) {
    std::free(pool);
    return nullptr;
  }
  return pool;
}

// Size 100 becomes class 102, whose pool cuts 110-byte slots: 8 for the index, 2 for the tag, 100
// for the caller. Sizes 0, 1 and 2 share class 4. Size 65532 is the last one pooled; 65533 would
// be class 65535, which is HEAP_TAG, and goes to the heap.
void* nySizeClassPool::alloc(nySizeClassPool* pool, uint64_t size) {
  if (size > UINT64_MAX - 2) return nullptr;  // size + 2 would wrap to a tiny block
  const uint64_t cls = classOf(size);
  uint8_t* mem;
  uint16_t tag;
  if (cls > LARGEST_CLASS) {
    mem = static_cast<uint8_t*>(std::malloc(size + 2));
    tag = HEAP_TAG;
  } else {
    // A reference into the table, so a pool created here is kept for later calls; after a failure
    // the entry stays null and the next call tries again.
    nyFixedPool*& classPool = pool->classes[cls];
    if (classPool == nullptr) classPool = nyFixedPool::create(static_cast<int>(pool->mode), cls, 1048576, 1);
    mem = classPool != nullptr ? static_cast<uint8_t*>(nyFixedPool::alloc(classPool)) : nullptr;
    tag = static_cast<uint16_t>(cls);
  }
  if (mem == nullptr) return nullptr;
  std::memcpy(mem, &tag, sizeof tag);
  return mem + 2;
}

// The tag alone picks the owner, so the caller must leave the two bytes before the address
// untouched.
void nySizeClassPool::free(nySizeClassPool* pool, void* address) {
  uint8_t* mem = static_cast<uint8_t*>(address) - 2;
  uint16_t tag;
  std::memcpy(&tag, mem, sizeof tag);
  if (tag == HEAP_TAG)
    std::free(mem);
  else
    nyFixedPool::free(pool->classes[tag], mem);
}

// Takes a request size, not a class index, and ends every allocation of that class: size 0 also
// drops those of sizes 1 and 2.
void nySizeClassPool::resetClass(nySizeClassPool* pool, uint64_t size) {
  if (size > UINT64_MAX - 2) return;
  const uint64_t cls = classOf(size);
  if (cls > LARGEST_CLASS || pool->classes[cls] == nullptr) return;
  nyFixedPool::reset(pool->classes[cls]);
}

// Requests served by the heap are not recorded, so they survive this and destroy, and each needs
// its own free.
void nySizeClassPool::resetAll(nySizeClassPool* pool) {
  for (uint32_t i = 0; i < CLASS_COUNT; ++i)
    if (pool->classes[i] != nullptr) nyFixedPool::reset(pool->classes[i]);
}

void nySizeClassPool::destroy(nySizeClassPool* pool) {
  for (uint32_t i = 0; i < CLASS_COUNT; ++i) {
    if (pool->classes[i] != nullptr) {
      nyFixedPool::destroy(pool->classes[i]);
      pool->classes[i] = nullptr;
    }
  }
  std::free(pool->classes);
  std::free(pool);
}

// Expects an index as classOf returns it, so size 100 is asked for as 102.
bool nySizeClassPool::hasClass(const nySizeClassPool* pool, uint64_t classIndex) {
  return pool->classes != nullptr && classIndex < CLASS_COUNT && pool->classes[classIndex] != nullptr;
}

}  // namespace nystl
