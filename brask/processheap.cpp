// The command-line compiler's operator new and delete.  A compile makes
// tens of thousands of small blocks (names, table nodes, list entries) and
// frees few of them before the process ends; the C library's allocator
// spends well over a hundred instructions on each of them, which made it the
// largest single cost of compiling a small program.
//
// Blocks up to kLargest bytes come from one reserved address range, cut
// into runs of pages that each hold blocks of one size (a multiple of 16
// bytes up to kFineLargest, in runs of one page; of 1 KiB beyond it, in runs
// of kCoarseRunBytes: lists of a few kilobytes that the analysis makes and
// drops by the thousand keep off the C library too).  The first larger
// blocks, up to kCarvedBytes of them and while they fit the range's first
// huge page, are cut from the same range in whole pages and kept until the
// process ends, so that a small compile's memory lies in as few huge pages
// as it can (see below).  A thread takes whole
// runs and keeps its own free list per size, so neither path takes a lock;
// a block freed by another thread joins that thread's list.  A page's size
// is looked up by its position in the range, which is also how delete tells
// these blocks from the C library's (larger ones, and all of them once the
// range is used up or could not be reserved).  Memory is reused within its
// size and never handed back: the process is short and exits after its
// output is written.
//
// The first huge page of this range and the C library's heap beyond its
// first kHeapSmallBytes are advised huge pages: a first touch of each small
// page is a trap, costly on a virtual machine, and a small compile touched
// hundreds of them.  A huge page is cleared whole at its first touch, which
// makes every huge page a compile reaches one of its largest costs: a
// small compile's memory, the program model's object blocks included (the
// model takes them through operator new), fits the range's first huge page,
// and nothing else of it reaches one.  So runs are kept short, so that the
// size classes a compile uses spread over little of the range; the first
// blocks over kDenseLargest (syntax slabs, each filled from its start, most
// of the first of which a small source leaves untouched) are cut from a
// slice of their own at the end of the range, whose start keeps small pages
// and whose rest lies in a huge page that only a larger source reaches; and the C library's first
// blocks (its streams, the language runtime's own) lie in small pages.  The rest of the range keeps
// small pages: a small compile never reaches it, and for a large one the
// huge page holding the last pages handed out would be resident whole, up
// to 2 MiB never asked for at the moment it holds the most, while the traps
// of small pages cost it next to nothing.  Once brask knows the size of its
// sources (fitProcessMemory), a compile of a few hundred KiB gives up the
// huge pages of the heap and the slice.
//
// Only the brask executable carries this file; the library and the tests
// keep the C library's allocator, and so do the builds with the address or
// thread checker, which must see every block.
#include "nysanitizer.h"

#if !defined(NY_ADDRESS_CHECKED) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARN_PROCESS_HEAP_OFF 1
#endif
#endif
#else
#define QUARN_PROCESS_HEAP_OFF 1
#endif

#ifndef QUARN_PROCESS_HEAP_OFF

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kFineLargest = 1024;
constexpr size_t kCoarseGrain = 1024;
constexpr size_t kLargest = size_t(16) << 10;
constexpr size_t kFineClasses = kFineLargest / kGrain;
constexpr size_t kClasses = kFineClasses + (kLargest - kFineLargest) / kCoarseGrain;
constexpr size_t kPageBytes = size_t(4) << 10;
constexpr size_t kCoarseRunBytes = size_t(16) << 10;
constexpr size_t kRangeBytes = size_t(16) << 30;
constexpr size_t kPages = kRangeBytes / kPageBytes;
// Memory is asked for in huge pages where the system has them: on a
// virtual machine every first touch of a small page traps to the host, and
// a compile of a small program touched some 500 of them.
constexpr size_t kHugePage = size_t(2) << 20;
// The C library's heap (blocks over kLargest once the range's budgets below
// are spent) is grown by this much at once and huge-paged past its first
// kHeapSmallBytes; larger blocks keep their own mappings, given back when
// freed.
constexpr size_t kHeapPad = size_t(16) << 20;
constexpr size_t kHeapMapped = size_t(4) << 20;
constexpr size_t kHeapSmallBytes = size_t(256) << 10;
// The last bytes of the heap as grown keep small pages until it grows
// again: what a compile leaves of the heap's last growth lies there, and a
// huge page there would be resident whole for a fraction of it used.
constexpr size_t kHeapSmallTail = size_t(4) << 20;
// Large blocks cut from the range, in whole pages, before they go to the C
// library: never reused once freed, so this much at most is held idle.
// Those up to kDenseLargest lie beside the small blocks; the first larger
// ones lie in a slice of kSparseBytes near the end of the range, the first
// kSparseSmallBytes of it in small pages, the rest in a huge page that it
// nearly fills (two syntax slabs), so that little of that page is resident
// without being asked for.
constexpr size_t kCarvedBytes = size_t(2) << 20;
constexpr size_t kDenseLargest = size_t(256) << 10;
constexpr size_t kSparseBytes = size_t(2) << 20;
constexpr size_t kSparseSmallBytes = size_t(128) << 10;
// The page class of the pages of such a block.
constexpr uint8_t kCarvedPage = 0xff;
static_assert(kClasses < kCarvedPage);
static_assert(kSparseSmallBytes < kSparseBytes && kSparseBytes - kSparseSmallBytes <= kHugePage);

// [begin, end) holds the runs and the blocks beside them, cut upwards from
// begin; [end, sparseEnd) the slice for a block over kDenseLargest.
struct Range {
    char* begin = nullptr;
    char* end = nullptr;
    char* sparseEnd = nullptr;
    std::atomic<char*> next{nullptr};
    std::atomic<char*> sparseNext{nullptr};
};

// Zero-initialised, so usable before any constructor of the program runs.
Range range;
std::atomic<bool> reserved{false};
// The size class (1..kClasses) of each page handed out, kCarvedPage for the
// pages of a large block; 0 for none.
uint8_t pageClass[kPages];
// Bytes of large blocks cut beside the small ones, and in the slice of
// small pages, so far.
std::atomic<size_t> carved{0};
std::atomic<size_t> sparseCarved{0};

struct ThreadCache {
    void* freeList[kClasses];
    char* cursor[kClasses];
    char* limit[kClasses];
};
thread_local ThreadCache cache;

// The block that fills the C library's heap up to its small pages before the
// huge ones; kept for the life of the process and never written.
void* volatile filler;

// The first huge page of the C library's heap advised at start-up, and the
// heap's end when it was last looked at; 0 when the heap keeps small pages.
// The advice holds for the pages the heap had when it was given: each later
// growth of the heap is a mapping of its own, in small pages unless advised
// in turn, and a compile of a larger source grows it several times (each
// small page of it a trap at its first touch).
std::atomic<uintptr_t> heapHugeFrom{0};
std::atomic<uintptr_t> heapTop{0};

// The huge page of the slice for blocks over kDenseLargest; null when the
// range could not be reserved.
char* sliceHugePage = nullptr;

char* roundUp(char* at, size_t to) {
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(at) % to;
    return misalign ? at + (to - misalign) : at;
}

// Huge pages for [from, to), rounded inwards; a no-op where the system has
// none or refuses.
void adviseHuge(char* from, char* to) {
    char* begin = roundUp(from, kHugePage);
    char* end = to - reinterpret_cast<uintptr_t>(to) % kHugePage;
    if (end > begin) madvise(begin, size_t(end - begin), MADV_HUGEPAGE);
}

// Extends the huge-page advice of the C library's heap over what it has
// grown by since last looked at.  Called after the C library was asked for
// or given back a block: it grows its heap only then, and writes no more of
// what it grew than the block's header and that of the rest beyond it, so
// all but the huge page holding that rest's header can still be huge.
void followHeap() {
    const uintptr_t from = heapHugeFrom.load(std::memory_order_relaxed);
    if (!from) return;
    const uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0));
    if (top == uintptr_t(-1)) return;
    const uintptr_t seen = heapTop.exchange(top, std::memory_order_relaxed);
    if (top > seen && top > from + kHeapSmallTail)
        adviseHuge(reinterpret_cast<char*>(from), reinterpret_cast<char*>(top - kHeapSmallTail));
}

// Has the C library's heap grow by kHeapPad at a time and keep blocks up to
// kHeapMapped, and asks huge pages for the part grown now but its first
// kHeapSmallBytes.  A huge page is only had where nothing of its 2 MiB was
// touched before, so the heap is first grown by a probe block, the advice
// given beyond the pages the C library wrote while growing and beyond the
// small pages, and then a block that is kept and never touched fills the
// heap up to those small pages: what is allocated next starts there, and
// only a compile that needs more than they hold reaches a huge page.  Should
// the C library lay its blocks out otherwise, fewer or other pages are huge
// and nothing else changes.
void padHeap() {
    if (!mallopt(M_TOP_PAD, int(kHeapPad)) || !mallopt(M_TRIM_THRESHOLD, int(2 * kHeapPad)) ||
        !mallopt(M_MMAP_THRESHOLD, int(kHeapMapped)))
        return;
    // Larger than any block freed before main, so it comes from the top.
    constexpr size_t kProbe = size_t(256) << 10;
    void* probe = std::malloc(kProbe);
    if (!probe) return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
    std::free(probe);
    char* const top = static_cast<char*>(sbrk(0));
    const uintptr_t chunk = at - 2 * sizeof(size_t);
    const uintptr_t huge =
        (at + kProbe + (size_t(16) << 10) + kHeapSmallBytes + kHugePage - 1) / kHugePage * kHugePage;
    if (top == reinterpret_cast<char*>(-1) || huge + kHugePage > reinterpret_cast<uintptr_t>(top)) return;
    adviseHuge(reinterpret_cast<char*>(huge), top);
    heapHugeFrom.store(huge, std::memory_order_relaxed);
    heapTop.store(reinterpret_cast<uintptr_t>(top), std::memory_order_relaxed);
    // The C library rounds a request plus one word up to 16 bytes.
    filler = std::malloc(size_t(huge - kHeapSmallBytes - chunk) - sizeof(size_t));
}

// Reserves the address range once; without it every block is the C
// library's.  The first call happens before main, on the one thread there is.
void reserveRange() {
    bool expected = false;
    if (!reserved.compare_exchange_strong(expected, true)) return;
    padHeap();
    for (size_t bytes = kRangeBytes; bytes >= (size_t(256) << 20); bytes /= 4) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        // Pages start on a huge-page boundary, which is also one of their
        // own size.
        char* begin = roundUp(static_cast<char*>(p), kHugePage);
        const size_t pages = size_t(static_cast<char*>(p) + bytes - begin) / kPageBytes;
        // The slice's huge page is the last whole one of the range.
        char* const sliceHuge = begin + (pages * kPageBytes / kHugePage - 1) * kHugePage;
        range.begin = begin;
        range.end = sliceHuge - kSparseSmallBytes;
        range.sparseEnd = range.end + kSparseBytes;
        range.next.store(begin, std::memory_order_relaxed);
        range.sparseNext.store(range.end, std::memory_order_relaxed);
        adviseHuge(range.begin, range.begin + kHugePage);
        adviseHuge(sliceHuge, sliceHuge + kHugePage);
        sliceHugePage = sliceHuge;
        return;
    }
}

// A large block from the range while its budget lasts, else null: up to
// kDenseLargest bytes beside the small blocks within the first huge page,
// larger ones in the slice.
void* carveBlock(size_t bytes) {
    if (bytes <= kLargest || !range.begin) return nullptr;
    const size_t span = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    const bool dense = bytes <= kDenseLargest;
    // Past the first huge page a block beside the small ones would lie in
    // small pages, each first touch a trap and each page a translation of
    // its own: the C library's heap has huge ones.  (Two threads may both
    // pass this test; a block then ends past that page, nothing more.)
    if (dense && range.next.load(std::memory_order_relaxed) + span > range.begin + kHugePage) return nullptr;
    const size_t budget = dense ? kCarvedBytes : kSparseBytes;
    std::atomic<size_t>& used = dense ? carved : sparseCarved;
    if (span > budget || used.fetch_add(span, std::memory_order_relaxed) + span > budget) return nullptr;
    char* const limit = dense ? range.end : range.sparseEnd;
    char* at = (dense ? range.next : range.sparseNext).fetch_add(span, std::memory_order_relaxed);
    if (at >= limit || size_t(limit - at) < span) return nullptr;
    const size_t first = size_t(at - range.begin) / kPageBytes;
    for (size_t i = 0; i < span / kPageBytes; ++i) pageClass[first + i] = kCarvedPage;
    return at;
}

void* largeBlock(size_t bytes) {
    if (void* p = carveBlock(bytes)) return p;
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    followHeap();
    return p;
}

// A new run for size class c (0-based) on this thread; false when the
// range is used up.
bool takeRun(size_t c) {
    const size_t run = c < kFineClasses ? kPageBytes : kCoarseRunBytes;
    char* page = range.next.fetch_add(run, std::memory_order_relaxed);
    if (page >= range.end || size_t(range.end - page) < run) return false;
    const size_t first = size_t(page - range.begin) / kPageBytes;
    for (size_t i = 0; i < run / kPageBytes; ++i) pageClass[first + i] = uint8_t(c + 1);
    cache.cursor[c] = page;
    cache.limit[c] = page + run;
    return true;
}

// The size class of a block of 0..kLargest bytes, and the size of the
// blocks of a class.
constexpr size_t classOf(size_t bytes) {
    if (bytes <= kFineLargest) return bytes ? (bytes - 1) / kGrain : 0;
    return kFineClasses - 1 + (bytes - 1) / kCoarseGrain;
}
constexpr size_t sizeOfClass(size_t c) {
    return c < kFineClasses ? (c + 1) * kGrain : (c - kFineClasses + 2) * kCoarseGrain;
}
static_assert(sizeOfClass(classOf(kFineLargest)) == kFineLargest &&
              sizeOfClass(classOf(kFineLargest + 1)) == 2 * kCoarseGrain &&
              sizeOfClass(classOf(kLargest)) == kLargest && classOf(kLargest) == kClasses - 1 &&
              kLargest <= kCoarseRunBytes && kFineLargest <= kPageBytes);

inline void* allocate(size_t bytes) {
    if (bytes > kLargest) return largeBlock(bytes);
    if (!range.begin) {
        reserveRange();
        if (!range.begin) return largeBlock(bytes);
    }
    const size_t c = classOf(bytes);
    ThreadCache& t = cache;
    if (void* p = t.freeList[c]) {
        t.freeList[c] = *static_cast<void**>(p);
        return p;
    }
    const size_t size = sizeOfClass(c);
    if (!t.cursor[c] || size > size_t(t.limit[c] - t.cursor[c])) {
        if (!takeRun(c)) return largeBlock(bytes);
    }
    void* p = t.cursor[c];
    t.cursor[c] += size;
    return p;
}

inline void release(void* p) {
    if (!p) return;
    char* at = static_cast<char*>(p);
    if (at < range.begin || at >= range.sparseEnd) {
        std::free(p);
        followHeap();
        return;
    }
    const uint8_t pageSize = pageClass[size_t(at - range.begin) / kPageBytes];
    if (pageSize == kCarvedPage) return;  // kept until the process ends
    const size_t c = size_t(pageSize) - 1;
    ThreadCache& t = cache;
    *static_cast<void**>(p) = t.freeList[c];
    t.freeList[c] = p;
}

}  // namespace

// Below this much source a compile keeps small pages in the C library's
// heap and in the slab slice (see fitProcessMemory).
constexpr uint64_t kSmallSourceBytes = uint64_t(512) << 10;

// Called by brask once it knows the size of the sources it compiles, before
// it reads them.  A compile of a few hundred KiB of source fills only a few
// huge pages of the C library's heap and of the slab slice, and each would
// be resident whole for a part used: the tail of a partly filled syntax
// slab or model block left some 300 KiB untouched in the heap's first one
// for a quarter MiB of source, and its last one is partly used too.  A huge
// page is also cleared whole at its first touch, which costs such a compile
// more than the traps of the small pages it uses (some 450 more of them for
// a quarter MiB, in less time).  Such a compile takes small pages in both;
// a larger one keeps the huge pages, whose partly used ones weigh little
// beside what it holds.  Nothing of either region was written yet: the
// heap's first blocks lie in its small pages, and the slice is cut only for
// syntax slabs.
void fitProcessMemory(uint64_t sourceBytes) {
    if (sourceBytes >= kSmallSourceBytes) return;
    const uintptr_t from = heapHugeFrom.exchange(0, std::memory_order_relaxed);
    const uintptr_t top = heapTop.load(std::memory_order_relaxed);
    if (from && top > from) madvise(reinterpret_cast<void*>(from), size_t(top - from), MADV_NOHUGEPAGE);
    if (sliceHugePage) madvise(sliceHugePage, kHugePage, MADV_NOHUGEPAGE);
}

void* operator new(size_t bytes) { return allocate(bytes); }
void* operator new[](size_t bytes) { return allocate(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#endif
