// A pool for requests of any size, carved from 1 MiB blocks.
//
// Every allocation carries a 16-byte header {size, offset in the block}. Small
// requests are bumped from the current block; freed allocations become free
// ranges, indexed by size, that are handed out whole to requests of the same or
// a somewhat smaller size; a block whose allocations are all freed goes back to
// the heap. Requests whose size plus header exceed 65,535 bytes go to the heap
// directly. Like the other pools it is reached through flat static functions,
// locks nothing, and counts its heap blocks in pool_block_bytes.
#pragma once

#include <cstdint>

#include "nypool.h"

namespace nystl {

class nyVarPool {
 public:
  static constexpr uint64_t BLOCK_AREA_BYTES = 1048544;  // allocation area of a block
  static constexpr uint64_t HEADER_BYTES = 16;
  static constexpr uint64_t LARGE_OFFSET = ~0ull;        // header offset of a heap-served request
  static constexpr uint32_t SIZE_TABLE_LENGTH = 65600;

  // One free range: a freed allocation (or the unused tail of a block) that can
  // be handed out again whole. Valid while `stamp` equals its block index's stamp.
  struct RangeItem {
    RangeItem* next;
    uint64_t blockIndex;
    uint64_t offset;
    uint64_t stamp;
  };
  // Red-black tree node keyed by range size; holds its ranges oldest first.
  struct RangeNode {
    RangeNode* left;
    RangeNode* right;
    RangeNode* parent;
    uint64_t key;
    RangeItem* oldest;
    RangeItem* newest;
    uint32_t red;
  };
  struct RangeIndex {
    RangeNode* root;
    uint64_t rangeCount;
    nyFixedPool nodePool;
    nyFixedPool itemPool;
    uint32_t sizeTableLength;
    RangeNode** sizeTable;  // size -> node, null when the size has no range
  };

  uint32_t mode;
  nyPoolTable freeIndices;   // released block indices, reused first in, first out
  RangeIndex ranges;
  nyPoolTable blocks;        // block pointers by index; null once released
  nyPoolTable stamps;        // per block index, raised each time its block is released
  nyFixedPool* blockSource;  // mode 1 only
  uint64_t currentIndex;
  uint64_t bumpOffset;
  uint64_t used;   // sizes handed out from blocks and not freed (headers not counted)
  uint64_t large;  // sizes of heap-served requests not freed
  uint64_t held;   // 1 MiB per block held
  uint32_t alignBytes;  // 0: none; else every request size is rounded up to a multiple
  int32_t fitShift;     // a reused range is below request << fitShift; above 15, any size

  // A new pool holding its first block (mode 0), or null when the record cannot
  // be allocated or the mode is not 0 or 1.
  static nyVarPool* create(int mode);
  static void* alloc(nyVarPool* pool, uint64_t size);
  // The address must come from this pool and be live; null is not allowed.
  static void free(nyVarPool* pool, void* address);
  // Every block-served allocation is gone and the pool holds no block; heap-served
  // requests stay live and must still be freed.
  static void clear(nyVarPool* pool);
  static void reset(nyVarPool* pool);  // clear, then take a block
  static void destroy(nyVarPool* pool);

  static void setAlignment(nyVarPool* pool, uint32_t alignment);  // above 64: ignored
  static uint32_t alignment(const nyVarPool* pool);
  static uint64_t usedBytes(const nyVarPool* pool);
  static uint64_t spareBytes(const nyVarPool* pool);  // held - used
  static uint64_t heldBytes(const nyVarPool* pool);
  static uint64_t largeBytes(const nyVarPool* pool);

  static void purgeBlock(nyVarPool* pool, uint64_t blockIndex);  // drop every range of the index
  static void purgeReleased(nyVarPool* pool);                    // drop every range of a released block
};

}  // namespace nystl
