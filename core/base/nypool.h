// Pools of equal-size objects carved from 1 MiB heap blocks.
//
// Three kinds share one shape: a record reached through flat static functions
// (create, alloc, free, reset, destroy, getters) that take the record as their
// first argument. No pool locks anything; an owner that shares a pool between
// threads guards every call itself.
//
//   nyFixedPool      equal-size slots tagged with their block index; freed slots
//                    of one block stay together in the free chain, and a block
//                    whose slots are all free goes back to the heap.
//   nyGrowPool       equal-size untagged elements, freed ones reused last in,
//                    first out; blocks stay until reset or destroy.
//   nySizeClassPool  one nyFixedPool per exact request size behind a 2-byte tag;
//                    requests too large for a class go to the heap.
#pragma once

#include <atomic>
#include <cstdint>

namespace nystl {

// Mode given at creation: 0 = 1 MiB blocks from the heap; 1 = blocks from a
// block provider. No provider exists, so a mode-1 pool never holds a block and
// every alloc from it returns null.
using PoolMode = uint32_t;
constexpr PoolMode POOL_MODE_HEAP = 0;
constexpr PoolMode POOL_MODE_PROVIDER = 1;

// Bytes held in pool blocks by every pool of the process (+1 MiB per block taken,
// -1 MiB per block given back). Pools owned by different threads update it at
// the same time, so the updates are relaxed atomic additions.
extern std::atomic<int64_t> pool_block_bytes;

constexpr uint64_t POOL_BLOCK_SIZE = 1048576;        // one heap block
constexpr uint64_t POOL_FIXED_DATA_BYTES = 0xFFFE0;  // data area behind the 32-byte header

// Growable table of 64-bit entries {pointer, count, capacity}; an append that
// finds count + 1 >= capacity grows the capacity to 2 x count + 1.
struct nyPoolTable {
  uint64_t* data;
  uint64_t count;
  uint64_t capacity;
};

class nyFixedPool {
 public:
  uint32_t mode;
  uint64_t elementsPerBlock;  // mode 1 only
  uint64_t slotBytes;         // slot size: tag word + gap + element
  uint64_t limit;             // highest data offset at which a slot may still be cut
  uint32_t gap;               // bytes between the tag word and the element
  uint64_t live;              // elements handed out and not freed
  uint8_t* chainHead;         // free chain of slots, in segments of one block each
  uint8_t* chainTail;
  uint64_t bumpOffset;        // into the current block's data area
  uint64_t currentIndex;
  uint64_t blockDataBytes;
  uint64_t slotsPerBlock;
  nyPoolTable freeIndices;    // released block indices, last released reused first
  nyPoolTable blocks;         // block pointers by index; null once released
  nyPoolTable blockRecords;   // mode 1

  // Returns a started pool holding one block (mode 0), or null when the record
  // cannot be allocated or the arguments describe no usable geometry (alignment
  // below 1, mode other than 0 or 1, a slot that does not fit in a block).
  static nyFixedPool* create(int mode, uint64_t elementSize, uint64_t elementsPerBlock, int alignment);
  static void* alloc(nyFixedPool* pool);
  // As alloc; first stores (live count + 1) mod slots per block in *tick, even
  // when the allocation then fails.
  static void* allocTick(nyFixedPool* pool, uint64_t* tick);
  // The element must come from this pool and be live; null is not allowed.
  static void free(nyFixedPool* pool, void* element);
  static void reset(nyFixedPool* pool);
  static void destroy(nyFixedPool* pool);
  static uint64_t liveCount(const nyFixedPool* pool);
  static uint64_t slotSize(const nyFixedPool* pool);

  // Steps for a pool embedded in another record.
  static void clearRecord(nyFixedPool* pool);  // every field zero, mode 0
  // clearRecord, then configure.
  static bool init(nyFixedPool* pool, int mode, uint64_t elementSize, uint64_t elementsPerBlock, int alignment);
  // Geometry only; false (record untouched) for unusable arguments.
  static bool configure(nyFixedPool* pool, int mode, uint64_t elementSize, uint64_t elementsPerBlock,
                        int alignment);
  static void start(nyFixedPool* pool);          // reserve table entries, take the first block
  static void releaseTables(nyFixedPool* pool);  // all that destroy frees except the record

  static bool grow(nyFixedPool* pool);
};

class nyGrowPool {
 public:
  uint32_t mode;
  uint64_t elementsPerBlock;
  uint64_t elementSize;  // at least 8
  uint64_t limit;        // block bytes minus element size
  uint64_t live;
  uint8_t* freeHead;     // freed elements linked through their first word
  uint64_t bumpOffset;
  uint64_t currentIndex;
  uint64_t blockBytes;
  nyPoolTable blocks;
  nyPoolTable blockRecords;  // mode 1

  static nyGrowPool* create(int mode, uint64_t elementSize, uint64_t elementsPerBlock);
  static void* alloc(nyGrowPool* pool);
  static void free(nyGrowPool* pool, void* element);
  static void reset(nyGrowPool* pool);
  static void destroy(nyGrowPool* pool);
  static uint64_t liveCount(const nyGrowPool* pool);

  static bool grow(nyGrowPool* pool);
};

class nySizeClassPool {
 public:
  static constexpr uint32_t CLASS_COUNT = 65535;
  static constexpr uint32_t LARGEST_CLASS = 65534;
  static constexpr uint16_t HEAP_TAG = 0xFFFF;

  uint32_t mode;
  nyFixedPool** classes;  // CLASS_COUNT entries, null until the class is first used

  static nySizeClassPool* create(int mode);
  // Addresses carry no alignment guarantee (they follow a 2-byte tag).
  static void* alloc(nySizeClassPool* pool, uint64_t size);
  static void free(nySizeClassPool* pool, void* address);
  static void resetClass(nySizeClassPool* pool, uint64_t size);
  static void resetAll(nySizeClassPool* pool);
  static void destroy(nySizeClassPool* pool);
  static bool hasClass(const nySizeClassPool* pool, uint64_t classIndex);
  static uint64_t classOf(uint64_t size);  // 4 for sizes 0 and 1, else size + 2
};

}  // namespace nystl
