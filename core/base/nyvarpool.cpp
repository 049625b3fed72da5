/*
 * Serves a request by trying three sources in turn: the heap for large sizes, then the index of
 * free ranges, then the bump offset of the current block, acquiring another block when that one is
 * full. Freeing reads the header in front of the data and either hands back an emptied block,
 * lowers the bump offset or records a range. The index is a size table for exact hits plus a
 * red-black tree for the next larger size, and both must always list the same nodes. Ranges of a
 * released block stay in the index and are recognised later by their outdated stamp. The block and
 * stamp tables share one index space and grow together.
 */
#include "nyvarpool.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nypooltable.h"

namespace nystl {

namespace {

using RangeNode = nyVarPool::RangeNode;
using RangeItem = nyVarPool::RangeItem;
using RangeIndex = nyVarPool::RangeIndex;

constexpr uint64_t BLOCK_BYTES = POOL_BLOCK_SIZE;
constexpr uint64_t AREA = nyVarPool::BLOCK_AREA_BYTES;
constexpr uint64_t HEADER = nyVarPool::HEADER_BYTES;
// With the header taken off, the largest block-served size is 65535 - 16 = 65519. Range keys
// therefore stay below SIZE_TABLE_LENGTH (65600), which lets record_range index the size table
// without a check.
constexpr uint64_t LARGEST_BLOCK_REQUEST = 65535;  // size + header
constexpr uint64_t BLOCK_TABLE_LIMIT = 0xFFFFE;
constexpr uint64_t FREE_INDEX_RESERVE = 1048576;
constexpr uint64_t RELEASED_STAMP_WRAP = 0xFFFFFFFFull;
// A bump offset that leaves no room in the current block, so the next bump
// allocation acquires a block.
constexpr uint64_t NO_ROOM = AREA + HEADER;

// Block layout: {u64 index, u64 used} then the allocation area. Allocation
// headers {u64 size, u64 offset} sit at area + offset, data right behind.
struct VarBlock {
  uint64_t index;
  // Because headers are counted, a block whose only allocation has size 0 still shows 16 here and
  // is not taken for empty.
  uint64_t used;  // size + 16 over the live allocations of the block
};
inline uint8_t* area_of(VarBlock* block) { return reinterpret_cast<uint8_t*>(block) + sizeof(VarBlock); }
inline VarBlock* block_at(const nyVarPool* pool, uint64_t index) {
  return reinterpret_cast<VarBlock*>(pool->blocks.data[index]);
}
// Copied bytewise because, without an alignment setting, sizes are arbitrary and a header can
// start at an odd address.
inline void write_header(uint8_t* at, uint64_t size, uint64_t offset) {
  uint64_t words[2] = {size, offset};
  std::memcpy(at, words, sizeof words);
}

// ------------------------------------------------------------ red-black tree

inline bool is_red(const RangeNode* n) { return n != nullptr && n->red != 0; }

// Requires x->right to be non-null. Key order is kept and colours are left to the caller.
void rotate_left(RangeIndex& ix, RangeNode* x) {
  RangeNode* y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr)
    ix.root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void rotate_right(RangeIndex& ix, RangeNode* x) {
  RangeNode* y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr)
    ix.root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

// Restores the rule that a red node has no red child, after z was linked in red. A red parent is
// never the root, since the root is kept black, so the grandparent exists.
void insert_fixup(RangeIndex& ix, RangeNode* z) {
  while (is_red(z->parent)) {
    RangeNode* p = z->parent;
    RangeNode* g = p->parent;
    if (p == g->left) {
      RangeNode* u = g->right;
      // A red uncle lets the blackness move down from the grandparent, which may now clash with
      // its own parent, so the loop goes on from there. A missing uncle counts as black and is
      // settled by rotation.
      if (is_red(u)) {
        p->red = 0;
        u->red = 0;
        g->red = 1;
        z = g;
      } else {
        // An inner grandchild is first turned into an outer one, so that the single rotation at g
        // below balances the subtree.
        if (z == p->right) {
          z = p;
          rotate_left(ix, z);
          p = z->parent;
        }
        p->red = 0;
        g->red = 1;
        rotate_right(ix, g);
      }
    } else {
      RangeNode* u = g->left;
      if (is_red(u)) {
        p->red = 0;
        u->red = 0;
        g->red = 1;
        z = g;
      } else {
        if (z == p->left) {
          z = p;
          rotate_right(ix, z);
          p = z->parent;
        }
        p->red = 0;
        g->red = 1;
        rotate_left(ix, g);
      }
    }
  }
  ix.root->red = 0;
}

// Only the link from above changes: u keeps its own child pointers, which erase_node still reads
// afterwards, and v's children are left alone.
void transplant(RangeIndex& ix, RangeNode* u, RangeNode* v) {
  if (u->parent == nullptr)
    ix.root = v;
  else if (u == u->parent->left)
    u->parent->left = v;
  else
    u->parent->right = v;
  if (v != nullptr) v->parent = u->parent;
}

// Repairs a missing black level on x's side. The parent comes separately because x may be null,
// there being no sentinel node. The sibling w is never null: its side has at least one black level
// more than x's.
void erase_fixup(RangeIndex& ix, RangeNode* x, RangeNode* xp) {
  while (x != ix.root && !is_red(x)) {
    if (x == xp->left) {
      RangeNode* w = xp->right;
      // A red sibling is rotated up so that the new sibling is black, which the cases below rely
      // on.
      if (is_red(w)) {
        w->red = 0;
        xp->red = 1;
        rotate_left(ix, xp);
        w = xp->right;
      }
      // With no red child to borrow from, the sibling turns red and the shortage moves up to the
      // parent.
      if (!is_red(w->left) && !is_red(w->right)) {
        w->red = 1;
        x = xp;
        xp = x->parent;
      } else {
        if (!is_red(w->right)) {
          w->left->red = 0;
          w->red = 1;
          rotate_right(ix, w);
          w = xp->right;
        }
        w->red = xp->red;
        xp->red = 0;
        w->right->red = 0;
        rotate_left(ix, xp);
        // The shortage is settled, and setting x to the root ends the loop.
        x = ix.root;
        xp = nullptr;
      }
    } else {
      RangeNode* w = xp->left;
      if (is_red(w)) {
        w->red = 0;
        xp->red = 1;
        rotate_right(ix, xp);
        w = xp->left;
      }
      if (!is_red(w->left) && !is_red(w->right)) {
        w->red = 1;
        x = xp;
        xp = x->parent;
      } else {
        if (!is_red(w->left)) {
          w->right->red = 0;
          w->red = 1;
          rotate_left(ix, w);
          w = xp->left;
        }
        w->red = xp->red;
        xp->red = 0;
        w->left->red = 0;
        rotate_right(ix, xp);
        x = ix.root;
        xp = nullptr;
      }
    }
  }
  if (x != nullptr) x->red = 0;
}

// Takes z out of the tree and the size table and frees it. A node with two children is replaced by
// relinking its successor, not by copying the key, because the size table and the list in
// purge_where hold node addresses that must stay valid.
void erase_node(RangeIndex& ix, RangeNode* z) {
  RangeNode* x;
  RangeNode* xp;
  bool removedRed = z->red != 0;
  if (z->left == nullptr) {
    x = z->right;
    xp = z->parent;
    transplant(ix, z, z->right);
  } else if (z->right == nullptr) {
    x = z->left;
    xp = z->parent;
    transplant(ix, z, z->left);
  } else {
    RangeNode* y = z->right;
    while (y->left != nullptr) y = y->left;
    // The successor takes over z's colour, so the colour lost to the tree is the one at the
    // successor's old position.
    removedRed = y->red != 0;
    x = y->right;
    if (y->parent == z) {
      // The successor moves up together with its right subtree, so it remains the parent of x.
      xp = y;
    } else {
      xp = y->parent;
      transplant(ix, y, y->right);
      y->right = z->right;
      y->right->parent = y;
    }
    transplant(ix, z, y);
    y->left = z->left;
    y->left->parent = y;
    y->red = z->red;
  }
  if (!removedRed) erase_fixup(ix, x, xp);
  ix.sizeTable[z->key] = nullptr;
  nyFixedPool::free(&ix.nodePool, z);
}

// The node of key `size`, else the node with the smallest key above it.
RangeNode* find_fit(const RangeIndex& ix, uint64_t size) {
  // An exact size is found without a walk. A null entry means the tree has no such key either, so
  // the walk only looks for larger ones.
  if (size < ix.sizeTableLength && ix.sizeTable[size] != nullptr) return ix.sizeTable[size];
  RangeNode* best = nullptr;
  for (RangeNode* n = ix.root; n != nullptr;) {
    if (n->key > size) {
      best = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return best;
}

// Unlinks the node's oldest range; a node left without ranges leaves the tree.
RangeItem* take_oldest(RangeIndex& ix, RangeNode* node) {
  // The node must hold at least one range. It may be freed here, so callers read its key
  // beforehand.
  RangeItem* item = node->oldest;
  node->oldest = item->next;
  if (node->oldest == nullptr) {
    node->newest = nullptr;
    erase_node(ix, node);
  }
  ix.rangeCount--;
  return item;
}

// Appends a range to the node of its size, creating the node if needed. The key must be below
// sizeTableLength.
void record_range(nyVarPool* pool, uint64_t key, uint64_t blockIndex, uint64_t offset) {
  RangeIndex& ix = pool->ranges;
  RangeNode* node = ix.sizeTable[key];
  if (node == nullptr) {
    RangeNode* parent = nullptr;
    RangeNode** link = &ix.root;
    while (*link != nullptr) {
      parent = *link;
      if (key == parent->key) break;
      link = key < parent->key ? &parent->left : &parent->right;
    }
    if (*link != nullptr) {
      node = *link;
    } else {
      node = static_cast<RangeNode*>(nyFixedPool::alloc(&ix.nodePool));
      // Without a node the range is simply not reused; the block's used word
      // never counted it, so the block can still be handed back.
      if (node == nullptr) return;
      *node = RangeNode{nullptr, nullptr, parent, key, nullptr, nullptr, 1};
      *link = node;
      insert_fixup(ix, node);
    }
    ix.sizeTable[key] = node;
  }
  RangeItem* item = static_cast<RangeItem*>(nyFixedPool::alloc(&ix.itemPool));
  if (item == nullptr) {
    // A node just created for this range would stay behind empty, and take_oldest dereferences the
    // first range of whatever node it gets.
    if (node->oldest == nullptr) erase_node(ix, node);
    return;
  }
  *item = RangeItem{nullptr, blockIndex, offset, pool->stamps.data[blockIndex]};
  if (node->newest != nullptr)
    node->newest->next = item;
  else
    node->oldest = item;
  node->newest = item;
  ix.rangeCount++;
}

// Removes the ranges that drop accepts and keeps the others in their order, oldest first. The
// nodes are collected before anything is erased, since erasing rotates the tree and would upset a
// walk in progress.
template <typename Drop>
void purge_where(nyVarPool* pool, Drop drop) {
  RangeIndex& ix = pool->ranges;
  if (ix.root == nullptr) return;
  std::vector<RangeNode*> nodes;
  std::vector<RangeNode*> stack{ix.root};
  while (!stack.empty()) {
    RangeNode* n = stack.back();
    stack.pop_back();
    nodes.push_back(n);
    if (n->left != nullptr) stack.push_back(n->left);
    if (n->right != nullptr) stack.push_back(n->right);
  }
  for (RangeNode* node : nodes) {
    RangeItem* kept = nullptr;
    RangeItem* keptLast = nullptr;
    for (RangeItem* item = node->oldest; item != nullptr;) {
      RangeItem* next = item->next;
      if (drop(item)) {
        nyFixedPool::free(&ix.itemPool, item);
        ix.rangeCount--;
      } else {
        item->next = nullptr;
        if (keptLast != nullptr)
          keptLast->next = item;
        else
          kept = item;
        keptLast = item;
      }
      item = next;
    }
    node->oldest = kept;
    node->newest = keptLast;
    if (kept == nullptr) erase_node(ix, node);
  }
}

// ------------------------------------------------------------ blocks

VarBlock* obtain_block(nyVarPool* pool, uint64_t index) {
  void* mem;
  if (pool->mode == 0) {
    mem = std::malloc(BLOCK_BYTES);
    if (mem == nullptr) return nullptr;
    // Only blocks taken straight from the heap are counted here; in mode 1 they come from
    // blockSource, and give_back_block makes the same distinction.
    pool_block_bytes.fetch_add(static_cast<int64_t>(BLOCK_BYTES), std::memory_order_relaxed);
  } else {
    mem = pool->blockSource != nullptr ? nyFixedPool::alloc(pool->blockSource) : nullptr;
    if (mem == nullptr) return nullptr;
  }
  pool->held += BLOCK_BYTES;
  VarBlock* block = static_cast<VarBlock*>(mem);
  block->index = index;
  block->used = 0;
  return block;
}

void give_back_block(nyVarPool* pool, VarBlock* block) {
  pool->held -= BLOCK_BYTES;
  if (pool->mode == 0) {
    std::free(block);
    pool_block_bytes.fetch_sub(static_cast<int64_t>(BLOCK_BYTES), std::memory_order_relaxed);
  } else {
    nyFixedPool::free(pool->blockSource, block);
  }
}

// Every held block goes back; its table entry becomes null.
void give_back_all_blocks(nyVarPool* pool) {
  for (uint64_t i = 0; i < pool->blocks.count; ++i) {
    if (pool->blocks.data[i] != 0) {
      give_back_block(pool, block_at(pool, i));
      pool->blocks.data[i] = 0;
    }
  }
}

// Makes a fresh block current with its bump offset at 0, preferring a released index over a new
// one. On failure the current index and bump offset are unchanged.
bool acquire_block(nyVarPool* pool) {
  while (pool->freeIndices.count > 0) {
    const uint64_t index = pool->freeIndices.data[0];
    pool->freeIndices.count--;
    // Shifting the rest down keeps first in, first out order: from {7, 3, 9} index 7 is taken and
    // {3, 9} remains.
    std::memmove(pool->freeIndices.data, pool->freeIndices.data + 1, pool->freeIndices.count * sizeof(uint64_t));
    VarBlock* block = obtain_block(pool, index);
    if (block == nullptr) continue;  // the index is dropped
    pool->blocks.data[index] = reinterpret_cast<uint64_t>(block);
    pool->currentIndex = index;
    pool->bumpOffset = 0;
    return true;
  }
  // The highest index given out is 0xFFFFE, which makes at most 1,048,575 blocks.
  if (pool->blocks.count > BLOCK_TABLE_LIMIT) return false;
  const uint64_t index = pool->blocks.count;
  // Stamp room is secured before the block is entered, so that no block index can end up without a
  // stamp.
  if (!table_reserve(pool->stamps, index + 2)) return false;
  VarBlock* block = obtain_block(pool, index);
  if (block == nullptr) return false;
  if (!table_append(pool->blocks, reinterpret_cast<uint64_t>(block))) {
    give_back_block(pool, block);
    return false;
  }
  table_append(pool->stamps, 0);  // room reserved above
  pool->currentIndex = index;
  pool->bumpOffset = 0;
  return true;
}

inline VarBlock* current_block(const nyVarPool* pool) {
  // The result is also null when the current block was released, because its table entry is then
  // 0.
  if (pool->currentIndex >= pool->blocks.count) return nullptr;
  return block_at(pool, pool->currentIndex);
}

void start(nyVarPool* pool) {
  if (pool->mode == 1) {
    pool->blockSource = nyFixedPool::create(1, BLOCK_BYTES, 512, 4);
    // The pool still exists in this case, but obtain_block fails without a source, so only
    // heap-served requests succeed.
    if (pool->blockSource == nullptr) return;
  }
  table_reserve(pool->blocks, pool->blocks.count + 1024);
  table_reserve(pool->stamps, pool->stamps.count + 1024);
  acquire_block(pool);
}

}  // namespace

// ------------------------------------------------------------ nyVarPool

nyVarPool* nyVarPool::create(int mode) {
  if (mode != 0 && mode != 1) return nullptr;
  // The zeroed record supplies the starting state: empty tables, no alignment, no block source and
  // all byte counts at 0.
  nyVarPool* pool = static_cast<nyVarPool*>(std::calloc(1, sizeof(nyVarPool)));
  if (pool == nullptr) return nullptr;
  pool->mode = static_cast<uint32_t>(mode);
  table_reserve(pool->freeIndices, FREE_INDEX_RESERVE);
  nyFixedPool::init(&pool->ranges.nodePool, 0, sizeof(RangeNode), 32, 1);
  nyFixedPool::start(&pool->ranges.nodePool);
  nyFixedPool::init(&pool->ranges.itemPool, 0, sizeof(RangeItem), 32, 8);
  nyFixedPool::start(&pool->ranges.itemPool);
  pool->ranges.sizeTableLength = SIZE_TABLE_LENGTH;
  pool->ranges.sizeTable = static_cast<RangeNode**>(std::calloc(SIZE_TABLE_LENGTH, sizeof(RangeNode*)));
  if (pool->ranges.sizeTable == nullptr) {
    nyFixedPool::releaseTables(&pool->ranges.nodePool);
    nyFixedPool::releaseTables(&pool->ranges.itemPool);
    table_release(pool->freeIndices);
    std::free(pool);
    return nullptr;
  }
  pool->fitShift = 1;
  start(pool);
  return pool;
}

void* nyVarPool::alloc(nyVarPool* pool, uint64_t n) {
  // Keeps the rounding and header sums below from wrapping to a small size.
  if (n > UINT64_MAX - 128) return nullptr;
  // With alignBytes 16, a request of 100 leaves remainder 4 and grows by 12 to 112. The added
  // amount is at most 63, as setAlignment refuses values above 64.
  if (pool->alignBytes != 0 && n % pool->alignBytes != 0) n += pool->alignBytes - n % pool->alignBytes;

  if (n + HEADER > LARGEST_BLOCK_REQUEST) {
    uint8_t* mem = static_cast<uint8_t*>(std::malloc(n + HEADER));
    if (mem == nullptr) return nullptr;
    pool->large += n;
    write_header(mem, n, LARGE_OFFSET);
    return mem + HEADER;
  }

  RangeIndex& ix = pool->ranges;
  if (ix.rangeCount > 0) {
    RangeNode* node = find_fit(ix, n);
    while (node != nullptr) {
      // find_fit returned the smallest usable size, so if that is too large every other one is too
      // and the request is bumped instead. For a request of 100 and a shift of 5, ranges of 3200
      // bytes and more are refused. A request of 0 takes no range here while the shift is 15 or
      // less.
      if (pool->fitShift <= 15 && node->key >= (n << pool->fitShift)) break;
      const uint64_t key = node->key;
      RangeItem* item = take_oldest(ix, node);
      const uint64_t index = item->blockIndex;
      const uint64_t offset = item->offset;
      // Compared before the block is touched: behind an outdated stamp the table entry may be null
      // or a newer block under the same index.
      const bool valid = item->stamp == pool->stamps.data[index];
      nyFixedPool::free(&ix.itemPool, item);
      if (valid) {
        VarBlock* block = block_at(pool, index);
        // The whole range is charged, not just n. Its header still holds this size and offset, so
        // free later subtracts the same amount.
        block->used += key + HEADER;
        pool->used += key;
        return area_of(block) + offset + HEADER;
      }
      node = ix.rangeCount > 0 ? find_fit(ix, n) : nullptr;  // a stale range: look again
    }
  }

  VarBlock* block = current_block(pool);
  // Signed because the offset can pass the area by up to 16 bytes: the test below compares only n,
  // not n plus header. With 100 bytes remaining, a request of 100 ends 16 bytes beyond the area,
  // which is exactly the end of the 1 MiB block. NO_ROOM gives -16, which rejects even a request
  // of 0.
  const int64_t remaining = static_cast<int64_t>(AREA) - static_cast<int64_t>(pool->bumpOffset);
  if (block == nullptr || remaining < static_cast<int64_t>(n)) {
    if (block != nullptr && remaining > 0) {
      // The block's unused tail becomes a range of its own.
      write_header(area_of(block) + pool->bumpOffset, static_cast<uint64_t>(remaining), pool->bumpOffset);
      record_range(pool, static_cast<uint64_t>(remaining), pool->currentIndex, pool->bumpOffset);
      // The tail now belongs to the index: should no block be obtainable below,
      // a later small request must not be bumped into it as well.
      pool->bumpOffset = NO_ROOM;
    }
    if (!acquire_block(pool)) return nullptr;
    block = current_block(pool);
  }

  const uint64_t offset = pool->bumpOffset;
  write_header(area_of(block) + offset, n, offset);
  block->used += n + HEADER;
  pool->used += n;
  pool->bumpOffset += n + HEADER;

  // The more spare room the pool holds, the larger a range it accepts for a
  // request; with nothing used the spare room is unbounded.
  const uint64_t ratio = pool->used != 0 ? (pool->held - pool->used) * 4 / pool->used + 1 : UINT64_MAX;
  pool->fitShift = ratio > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ratio);
  return area_of(block) + offset + HEADER;
}

void nyVarPool::free(nyVarPool* pool, void* address) {
  uint8_t* p = static_cast<uint8_t*>(address);
  uint64_t header[2];
  std::memcpy(header, p - HEADER, sizeof header);
  const uint64_t size = header[0];
  const uint64_t offset = header[1];
  if (offset == LARGE_OFFSET) {
    pool->large -= size;
    std::free(p - HEADER);
    return;
  }
  // Steps back from the data over the allocation header, the offset and the block's own two words.
  VarBlock* block = reinterpret_cast<VarBlock*>(p - offset - HEADER - sizeof(VarBlock));
  // Read now because the block may be handed back before the index is last needed.
  const uint64_t index = block->index;
  pool->used -= size;
  block->used -= size + HEADER;

  if (block->used == 0) {
    if (index == pool->currentIndex) pool->bumpOffset = NO_ROOM;
    // Raising the stamp invalidates the block's ranges without walking the
    // index; they are dropped when met. Only when the stamp passes 2^32 - 1 are
    // the index's ranges purged at once.
    const uint64_t old = pool->stamps.data[index]++;
    if (old == RELEASED_STAMP_WRAP) purgeBlock(pool, index);
    give_back_block(pool, block);
    pool->blocks.data[index] = 0;
    table_append(pool->freeIndices, index);
    return;
  }
  // The newest allocation of the current block is undone by lowering the bump offset. Neighbours
  // freed earlier stay in the index as ranges; they lie below the new offset, so the two never
  // overlap.
  if (index == pool->currentIndex && pool->bumpOffset == offset + size + HEADER) {
    pool->bumpOffset -= size + HEADER;
    return;
  }
  record_range(pool, size, index, offset);
}

// Alignment, fitShift, the large count and the block source survive. Without a block, the next
// small request acquires one itself.
void nyVarPool::clear(nyVarPool* pool) {
  // Indices start again at 0 afterwards, so a leftover released index could otherwise be handed
  // out a second time.
  table_release(pool->freeIndices);
  RangeIndex& ix = pool->ranges;
  std::memset(ix.sizeTable, 0, ix.sizeTableLength * sizeof(RangeNode*));
  nyFixedPool::reset(&ix.nodePool);
  nyFixedPool::reset(&ix.itemPool);
  ix.root = nullptr;
  ix.rangeCount = 0;
  // Must come before the count is zeroed, since the walk over the blocks relies on it.
  give_back_all_blocks(pool);
  pool->blocks.count = 0;
  // Stamps may restart at 0 because no range recorded under the old ones is left.
  pool->stamps.count = 0;
  pool->used = 0;
  pool->held = 0;
  pool->currentIndex = 0;
  pool->bumpOffset = 0;
}

void nyVarPool::reset(nyVarPool* pool) {
  clear(pool);
  acquire_block(pool);
}

void nyVarPool::destroy(nyVarPool* pool) {
  // Blocks go first: finding them needs the block table, and in mode 1 returning them needs
  // blockSource. Heap-served requests are not tracked by the pool and stay allocated.
  give_back_all_blocks(pool);
  nyFixedPool::releaseTables(&pool->ranges.nodePool);
  nyFixedPool::releaseTables(&pool->ranges.itemPool);
  std::free(pool->ranges.sizeTable);
  table_release(pool->freeIndices);
  table_release(pool->blocks);
  table_release(pool->stamps);
  if (pool->blockSource != nullptr) nyFixedPool::destroy(pool->blockSource);
  std::free(pool);
}

// Affects the sizes of later requests only. The limit of 64 also keeps the overflow guard in alloc
// sufficient.
void nyVarPool::setAlignment(nyVarPool* pool, uint32_t alignment) {
  if (alignment <= 64) pool->alignBytes = alignment;
}
uint32_t nyVarPool::alignment(const nyVarPool* pool) { return pool->alignBytes; }
uint64_t nyVarPool::usedBytes(const nyVarPool* pool) { return pool->used; }
// Includes allocation headers, block headers, free ranges and room not yet bumped.
uint64_t nyVarPool::spareBytes(const nyVarPool* pool) { return pool->held - pool->used; }
uint64_t nyVarPool::heldBytes(const nyVarPool* pool) { return pool->held; }
uint64_t nyVarPool::largeBytes(const nyVarPool* pool) { return pool->large; }

void nyVarPool::purgeBlock(nyVarPool* pool, uint64_t blockIndex) {
  purge_where(pool, [blockIndex](const RangeItem* item) { return item->blockIndex == blockIndex; });
}

// Judges by the block table alone. A range from an earlier use of an index that holds a block
// again is kept, and alloc discards it by its stamp.
void nyVarPool::purgeReleased(nyVarPool* pool) {
  purge_where(pool, [pool](const RangeItem* item) {
    return item->blockIndex >= pool->blocks.count || pool->blocks.data[item->blockIndex] == 0;
  });
}

}  // namespace nystl
