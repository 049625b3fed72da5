// brask's own operator new and delete (brask/processheap.cpp), linked into
// this test program as into brask: every allocation here, gtest's included,
// goes through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nysanitizer.h"

namespace {

// The checked builds leave brask with the C library's allocator.
#if defined(NY_ADDRESS_CHECKED) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnHeap = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kOwnHeap = false;
#else
constexpr bool kOwnHeap = true;
#endif
#else
constexpr bool kOwnHeap = true;
#endif

struct Block {
    unsigned char* at;
    size_t size;
    unsigned char fill;
};

bool aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Blocks of every size on both sides of the largest pooled size, each
// filled with its own byte: a block handed out twice, or one that overlaps
// another, shows as a byte of the wrong value.
std::vector<Block> makeBlocks(size_t rounds, unsigned seed) {
    std::vector<Block> blocks;
    for (size_t r = 0; r < rounds; ++r) {
        for (size_t size : {size_t(0), size_t(1), size_t(8), size_t(15), size_t(16), size_t(17), size_t(100),
                            size_t(1000), size_t(1023), size_t(1024), size_t(1025), size_t(4096), size_t(70000)}) {
            unsigned char fill = static_cast<unsigned char>((r * 31 + size + seed) & 0xff);
            unsigned char* p = new unsigned char[size];
            if (size) std::memset(p, fill, size);
            blocks.push_back({p, size, fill});
        }
    }
    return blocks;
}

bool intact(const Block& b) {
    for (size_t i = 0; i < b.size; ++i)
        if (b.at[i] != b.fill) return false;
    return true;
}

// The mapping of /proc/self/maps that holds `at`, as [low, high); {0, 0}
// when there is none.
std::pair<uintptr_t, uintptr_t> mappingOf(const void* at) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t low = 0, high = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> low >> dash >> high && dash == '-' && address >= low && address < high)
            return {low, high};
    }
    return {0, 0};
}

bool hugePagesOnAdviceOnly();

// First in the file: the large blocks cut beside the small ones are the
// first ones the process makes, and the tests below make many.  They lie in
// the small blocks' range until a budget is used up, after which large
// blocks come from the C library; either way they are distinct and keep
// their bytes, and freeing them is allowed.
TEST(ProcessHeap, TheFirstLargeBlocksLieBesideTheSmallOnes) {
    std::unique_ptr<char[]> small(new char[64]);
    std::vector<Block> large;
    for (size_t i = 0; i < 160; ++i) {
        const size_t size = i % 3 == 0 ? size_t(16) << 10 : i % 3 == 1 ? (size_t(16) << 10) + 1 : 20000;
        unsigned char* p = new unsigned char[size];
        std::memset(p, int(i & 0xff), size);
        large.push_back({p, size, static_cast<unsigned char>(i & 0xff)});
    }
    if (kOwnHeap) {
        const auto range = mappingOf(small.get());
        ASSERT_NE(range.first, 0u);
        EXPECT_EQ(mappingOf(large.front().at), range) << "the first large block is not beside the small ones";
        EXPECT_NE(mappingOf(large.back().at), range) << "large blocks are cut from the range without a bound";
        // Those over 16 KiB (the largest pooled size) cut beside the small
        // blocks stay within the small blocks' first huge page (a mapping of
        // its own where huge pages are advised).
        if (hugePagesOnAdviceOnly())
            for (const Block& b : large)
                if (b.size > (size_t(16) << 10) && mappingOf(b.at) == range) {
                    EXPECT_EQ(mappingOf(b.at + b.size - 1), range) << "block of " << b.size << " bytes";
                }
    }
    std::map<unsigned char*, size_t> seen;
    for (const Block& b : large) {
        EXPECT_TRUE(aligned16(b.at));
        EXPECT_TRUE(intact(b)) << "block of " << b.size << " bytes";
        EXPECT_TRUE(seen.emplace(b.at, b.size).second);
    }
    for (const Block& b : large) delete[] b.at;
}

TEST(ProcessHeap, BlocksAreAlignedDistinctAndKeepTheirBytes) {
    std::vector<Block> blocks = makeBlocks(200, 7);
    for (const Block& b : blocks) {
        EXPECT_TRUE(aligned16(b.at));
        EXPECT_TRUE(intact(b)) << "block of " << b.size << " bytes";
    }
    // Every other block freed, then as many made again: reused blocks must
    // not overlap the ones still held.
    std::vector<Block> kept;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 2) delete[] blocks[i].at;
        else kept.push_back(blocks[i]);
    }
    std::vector<Block> again = makeBlocks(100, 99);
    for (const Block& b : kept) EXPECT_TRUE(intact(b));
    for (const Block& b : again) EXPECT_TRUE(intact(b));
    for (const Block& b : kept) delete[] b.at;
    for (const Block& b : again) delete[] b.at;
}

TEST(ProcessHeap, AFreedBlockIsReusedForItsOwnSize) {
    if (!kOwnHeap) GTEST_SKIP() << "built with a checker: the C library's allocator";
    void* first = ::operator new(40);
    ::operator delete(first);
    void* second = ::operator new(48);  // the same 16-byte size class
    EXPECT_EQ(first, second);
#if defined(__cpp_sized_deallocation)
    ::operator delete(second, size_t(48));
#else
    // Compilers that leave sized deallocation off (clang by default) have
    // no two-argument form to call.
    ::operator delete(second);
#endif
}

TEST(ProcessHeap, ThreadsAllocateAndFreeEachOthersBlocks) {
    constexpr int kThreads = 4;
    std::vector<std::vector<Block>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] { made[t] = makeBlocks(150, unsigned(t)); });
    for (std::thread& th : threads) th.join();
    threads.clear();
    // Each thread frees the blocks another one made, and makes new ones.
    std::vector<std::vector<Block>> remade(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, &remade, t] {
            for (const Block& b : made[(t + 1) % kThreads]) {
                EXPECT_TRUE(intact(b));
                delete[] b.at;
            }
            remade[t] = makeBlocks(150, unsigned(t + 50));
        });
    for (std::thread& th : threads) th.join();
    std::map<unsigned char*, size_t> seen;
    for (const std::vector<Block>& list : remade)
        for (const Block& b : list) {
            EXPECT_TRUE(intact(b));
            if (b.size) { EXPECT_TRUE(seen.emplace(b.at, b.size).second); }
        }
    for (const std::vector<Block>& list : remade)
        for (const Block& b : list) delete[] b.at;
}

TEST(ProcessHeap, LibraryContainersWork) {
    std::map<std::string, std::vector<std::string>> table;
    for (int i = 0; i < 5000; ++i) table["key" + std::to_string(i % 97)].push_back(std::string(size_t(i % 300), 'x'));
    size_t total = 0;
    for (const auto& [key, values] : table) total += values.size();
    EXPECT_EQ(total, 5000u);
    auto shared = std::make_shared<std::string>(2000, 'y');
    EXPECT_EQ(shared->size(), 2000u);
}

// The "THPeligible" line of the mapping that holds `at`, from
// /proc/self/smaps; -1 when there is no such mapping or line.
int hugePageEligible(const void* at) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t low = 0, high = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> low >> dash >> high && dash == '-') {
            inside = address >= low && address < high;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) return std::atoi(line.c_str() + 12);
    }
    return -1;
}

bool hugePagesOffered() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return !text.empty() && text.find("[never]") == std::string::npos;
}

bool hugePagesOnAdviceOnly() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[madvise]") != std::string::npos;
}

// Made before main, among the first blocks of the process: the small block
// and the quarter-MiB one (the size of the program model's object blocks)
// lie in the first huge page of the small blocks' range, where a small
// compile's lie; the first block over a quarter MiB (the size of a syntax
// slab, filled from its start) starts in small pages and ends in a huge
// page of its own; the C library's first blocks lie in small pages.
char* const earlySmallBlock = new char[64];
char* const earlyQuarterBlock = new char[size_t(256) << 10];
char* const earlySlab = new char[size_t(1) << 20];
void* const earlyLibraryBlock = std::malloc(4096);

// A first touch of a small page is a trap, and on a virtual machine a costly
// one: the small blocks a small compile makes and the C library's heap past
// its first blocks are advised huge.  A huge page is cleared whole at its
// first touch: a block most of which a small compile leaves untouched, and
// the few blocks the C library makes for itself, keep small pages, so that
// a small compile reaches a single huge page.
TEST(ProcessHeap, SmallBlocksAndTheHeapPastItsFirstBlocksAreAdvisedHuge) {
    if (!kOwnHeap) GTEST_SKIP() << "built with a checker: the C library's allocator";
    if (!hugePagesOffered()) GTEST_SKIP() << "the system offers no huge pages";
    EXPECT_EQ(hugePageEligible(earlySmallBlock), 1);
    EXPECT_EQ(hugePageEligible(earlyQuarterBlock), 1);
    EXPECT_EQ(mappingOf(earlyQuarterBlock), mappingOf(earlySmallBlock));
    const size_t heapBlockBytes = size_t(1) << 20;
    char* block = static_cast<char*>(std::malloc(heapBlockBytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, heapBlockBytes);
    EXPECT_EQ(hugePageEligible(block + heapBlockBytes - 1), 1);
    if (hugePagesOnAdviceOnly()) {
        EXPECT_EQ(hugePageEligible(earlySlab), 0);
        EXPECT_EQ(hugePageEligible(earlySlab + (size_t(96) << 10)), 0);
        EXPECT_EQ(hugePageEligible(earlySlab + (size_t(1) << 20) - 1), 1);
        EXPECT_NE(mappingOf(earlySlab + (size_t(1) << 20) - 1), mappingOf(earlySmallBlock));
        EXPECT_EQ(hugePageEligible(earlyLibraryBlock), 0);
    }
    std::free(block);
}

// The first two slabs lie in the small blocks' reservation, not in the C
// library's heap, one after the other (the second wholly in the huge page
// the first one ends in), and are ordinary blocks: written whole, freed; the
// third block of their size comes from the C library.
TEST(ProcessHeap, TheFirstTwoBlocksOverAQuarterMiBAreTheRanges) {
    const size_t slabBytes = size_t(1) << 20;
    std::unique_ptr<char[]> second(new char[slabBytes]);
    std::unique_ptr<char[]> third(new char[slabBytes]);
    struct Filled {
        char* at;
        size_t size;
        unsigned char fill;
    } filled[] = {{earlySlab, slabBytes, 0x5a},
                  {earlyQuarterBlock, size_t(256) << 10, 0xa5},
                  {second.get(), slabBytes, 0x33},
                  {third.get(), slabBytes, 0xc3}};
    for (const Filled& f : filled) std::memset(f.at, f.fill, f.size);
    for (const Filled& f : filled) {
        EXPECT_TRUE(aligned16(f.at));
        for (size_t i = 0; i < f.size; i += 4093) ASSERT_EQ(static_cast<unsigned char>(f.at[i]), f.fill);
        ASSERT_EQ(static_cast<unsigned char>(f.at[f.size - 1]), f.fill);
    }
    if (kOwnHeap) {
        const auto heap = mappingOf(earlyLibraryBlock);
        ASSERT_NE(heap.first, 0u);
        EXPECT_NE(mappingOf(earlySlab), heap);
        EXPECT_GE(reinterpret_cast<uintptr_t>(earlySlab), reinterpret_cast<uintptr_t>(earlySmallBlock));
        EXPECT_EQ(second.get(), earlySlab + slabBytes) << "the second slab does not follow the first";
        EXPECT_EQ(mappingOf(second.get()), mappingOf(second.get() + slabBytes - 1));
        if (hugePagesOffered()) { EXPECT_EQ(hugePageEligible(second.get() + slabBytes - 1), 1); }
        EXPECT_NE(mappingOf(third.get()), mappingOf(earlySlab)) << "a third slab is cut from the slice";
        EXPECT_NE(mappingOf(third.get()), mappingOf(second.get())) << "a third slab is cut from the slice";
    }
    delete[] earlySlab;
    delete[] earlyQuarterBlock;
}

// Only the first huge page of the small blocks is advised: the one holding
// the last blocks handed out would otherwise be resident whole, up to 2 MiB
// never asked for, at the moment a large compile holds the most.
TEST(ProcessHeap, SmallBlocksPastTheFirstHugePageKeepSmallPages) {
    if (!kOwnHeap) GTEST_SKIP() << "built with a checker: the C library's allocator";
    if (!hugePagesOnAdviceOnly()) GTEST_SKIP() << "huge pages are not given on advice only";
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t made = 0; made < (size_t(3) << 20); made += 1024) blocks.emplace_back(new char[1024]);
    EXPECT_EQ(hugePageEligible(blocks.back().get()), 0);
}

// The C library's heap grows by a mapping of its own each time, which
// would keep small pages (a trap at each first touch) unless advised in
// turn: a large compile grows it several times.  Blocks cut from later
// growths lie in advised pages as well, but for the last few MiB of the
// heap, whose huge page would be resident whole for the part used.
TEST(ProcessHeap, TheHeapKeepsItsHugePagesAsItGrows) {
    if (!kOwnHeap) GTEST_SKIP() << "built with a checker: the C library's allocator";
    if (!hugePagesOffered()) GTEST_SKIP() << "the system offers no huge pages";
    const size_t blockBytes = size_t(3) << 20;
    std::vector<std::unique_ptr<char[]>> blocks;
    // Well past the heap's first growth; never touched, so never resident.
    for (size_t made = 0; made < (size_t(48) << 20); made += blockBytes) blocks.emplace_back(new char[blockBytes]);
    for (size_t i = 0; i + 3 < blocks.size(); ++i) {
        char* middle = blocks[i].get() + blockBytes / 2;
        EXPECT_NE(mappingOf(middle), mappingOf(earlySmallBlock)) << "block " << i << " is not the C library's";
        EXPECT_EQ(hugePageEligible(middle), 1) << "block " << i << " of " << blocks.size();
    }
}

}  // namespace

// Defined by processheap.cpp where brask's allocator is built.
[[gnu::weak]] void fitProcessMemory(uint64_t sourceBytes);

namespace {

// brask tells its allocator the size of the sources before it reads them.
// A large compile keeps every huge page; a compile of a quarter MiB takes
// small pages in the heap and in the slab slice, whose huge pages it would
// otherwise hold whole for a part used (and clear whole at their first
// touch).
TEST(ProcessHeap, ASmallSourceTakesSmallPagesInTheHeapAndTheSlice) {
    if (!kOwnHeap || !fitProcessMemory) GTEST_SKIP() << "built with a checker: the C library's allocator";
    if (!hugePagesOnAdviceOnly()) GTEST_SKIP() << "huge pages are not given on advice only";
    // Untouched blocks one after the other from the heap's first huge page;
    // the tenth lies some 9 MiB past it, short of the heap's small tail.
    const size_t blockBytes = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 10; ++i) blocks.emplace_back(new char[blockBytes]);
    char* const near = blocks[1].get() + blockBytes / 2;
    char* const far = blocks[9].get() + blockBytes / 2;
    char* const sliceEnd = earlySlab + (size_t(1) << 20) - 1;
    ASSERT_GE(far - near, std::ptrdiff_t(7) << 20) << "the blocks do not follow each other";
    ASSERT_EQ(hugePageEligible(near), 1);
    ASSERT_EQ(hugePageEligible(far), 1);
    ASSERT_EQ(hugePageEligible(sliceEnd), 1);
    struct Case {
        uint64_t sourceBytes;
        int nearEligible, farEligible, sliceEligible;
    } cases[] = {{uint64_t(4) << 20, 1, 1, 1}, {uint64_t(512) << 10, 1, 1, 1}, {uint64_t(256) << 10, 0, 0, 0}};
    for (const Case& c : cases) {
        fitProcessMemory(c.sourceBytes);
        EXPECT_EQ(hugePageEligible(near), c.nearEligible) << c.sourceBytes;
        EXPECT_EQ(hugePageEligible(far), c.farEligible) << c.sourceBytes;
        EXPECT_EQ(hugePageEligible(sliceEnd), c.sliceEligible) << c.sourceBytes;
    }
}

}  // namespace
