// Library start-up, the small-object allocator and the foundation library's
// load-time objects.
//
// nystl_init brings the library up once per process: it resets the log,
// hands out the size-class table of the small-object allocator and, only on
// request, starts the library's worker pool and timer service (the compiler
// never asks for either, so it creates no thread). nystl_shutdown takes them
// down again; the library is not started a second time.
//
// The small-object allocator gives each exact size from 8 to 1023 bytes its
// own fixed-size pool, created on first use; smaller requests are served as 8
// bytes, larger ones by operator new.
//
// nystl_init, the start operations and nystl_shutdown must not run
// concurrently with each other or with allocator use.
#pragma once

#include <cstdint>

#include "nylog.h"
#include "nypool.h"
#include "nyrbtree.h"

namespace nystl {

// One record per exact request size (index = size - 8).
struct nySizeClass {
  nyFixedPool* pool;     // null until the size is first used
  uint32_t elementSize;  // size the pool was made for; 0 while there is none
  uint64_t lock;         // 0 free, 1 held
};

class nySmallAllocator {
 public:
  static constexpr uint32_t CLASS_COUNT = 1016;
  static constexpr uint64_t SMALLEST = 8;
  static constexpr uint64_t LARGEST = 1023;
  // CLASS_COUNT records, zero until a size is first used, handed out by
  // nystl_init; null before it and after nystl_shutdown.
  static nySizeClass* table;
};

// False when already started.
bool nystl_init(bool startWorkerPool, bool startTimerService);
void nystl_shutdown();
// True once nystl_init has succeeded; never cleared.
bool nystl_started();

// A block of at least `size` bytes; null when no memory can be had, and for
// sizes up to 1023 also when the library is not started.
void* small_alloc(uint64_t size);
// `size` must be the size the block was allocated with; null is ignored.
void small_free(void* block, uint64_t size);

// Bytes held in pool blocks process-wide.
int64_t pool_memory_in_use();

// ---- load-time objects of the foundation library ---------------------------
//
// All of them are defined in nyinit.cpp, in this order, so their construction
// (and the reverse order of their destruction at exit) does not depend on the
// order in which units are linked.

// Map from a built-in declaration's composite 64-bit id to what is registered
// under it; nodes taken with array new, freed with array delete. Empty at load.
extern nyrbtree<nymapitem<uint64_t, void*>> builtinIdMap;

// The compiler's log listener of the start-up unit. It is not registered with
// the log here; a program that wants the compiler's diagnostics registers it.
extern nyCompilerLogcat startupLogcat;

// The start-up of a library that embeds the compiler (the language service
// calls this from its load-time initialiser; the command-line compiler starts
// the library from its main program instead). Once per process: nystl_init
// without worker pool and timer service, the counted JSON hooks, then
// `createNodePool` (the syntax-node pool of the source front end; may be null).
// Later calls do nothing. Returns whether this call did the start.
bool startup_unit_run(void (*createNodePool)());

}  // namespace nystl
