// What the debug switch changes in the objects, built once against each
// build of the runtime (test_runtime_layouts_release, _debug): the string
// block and its header, the names the debugger reads, the pool blocks and
// the counts of the heap statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include <malloc.h>
#include <vector>

#include "poolblocks.h"
#include "vm_fixture.h"

// Every block this program takes from operator new and gives back, while a
// test watches.
namespace {
struct Block {
    void* at;
    size_t size;
};
bool watching = false;
std::vector<Block>* allocated = nullptr;
std::vector<void*>* freed = nullptr;
}  // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    if (watching) {
        watching = false;  // the vector's own growth is not watched
        allocated->push_back({p, size});
        watching = true;
    }
    return p;
}
// The no-throw form is given explicitly too, as a sanitizer's own would not
// pass through the one above: a block taken in either form is watched.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    if (watching && p) {
        watching = false;
        freed->push_back(p);
        watching = true;
    }
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace quarnvm {
namespace {

#ifdef QUARN_DEBUG_SUPPORT
constexpr bool DEBUG_BUILD = true;
#else
constexpr bool DEBUG_BUILD = false;
#endif

// Records the blocks made and freed between start and stop.
class Watch {
public:
    std::vector<Block> made;
    std::vector<void*> gone;
    Watch() {
        made.reserve(16);
        gone.reserve(16);
        allocated = &made;
        freed = &gone;
    }
    ~Watch() { stop(); }
    void start() { watching = true; }
    void stop() { watching = false; }
};

// A text of n bytes takes one allocator block of at least n + 9 bytes in
// the release build (count, text, NUL) and n + 17 in the debug build
// (count, block size, text, NUL); a second reference keeps the block, and
// once the last one goes, a small block is kept for the thread's next text
// of that size.
TEST(StringBlocks, ATextTakesItsLengthPlusTheHeaderAndItsNul) {
    const uint64_t header = DEBUG_BUILD ? 16 : 8;
    EXPECT_EQ(StringBuffer::HEADER_BYTES, header);
    for (uint64_t n : {1u, 5u, 64u, 1000u}) {
        SCOPED_TRACE(n);
        std::string text(n, 'q');
        ValueSlot first, second;
        first.setString(text.data(), n);
        const char* block = first.text() - header;
        EXPECT_GE(malloc_usable_size(const_cast<char*>(block)), n + header + 1);
        EXPECT_EQ(std::string(first.text(), first.length), text);
        EXPECT_EQ(first.text()[n], 0);
        const auto* words = reinterpret_cast<const int64_t*>(block);
        EXPECT_EQ(words[0], 1);  // the reference count
        if (DEBUG_BUILD) {
            EXPECT_EQ(uint64_t(words[1]), n + 17);  // the text's size
        }
        second.assign(first);
        first.clear();
        EXPECT_EQ(StringBuffer::count(second.text()), 1);
        EXPECT_EQ(second.text(), block + header);
        second.clear();
        if (StringBuffer::KEEPS_LET_GO_BLOCKS && n < 64) {
            ValueSlot again;
            again.setString(text.data(), n);
            EXPECT_EQ(again.text(), block + header) << "the block kept for the next text of its size";
            again.clear();
        }
    }
    // The empty text is the shared literal: nothing is allocated for it.
    ValueSlot empty;
    Watch watch;
    watch.start();
    empty.setString("", 0);
    const char* literal = empty.text();
    empty.clear();
    watch.stop();
    EXPECT_EQ(literal, ValueSlot::emptyLiteral());
    EXPECT_TRUE(watch.made.empty());
    EXPECT_TRUE(watch.gone.empty());
}

// What the debugger reads is declared in the debug build only.
template <typename T>
constexpr bool hasKindTag = requires(T& o) { o.kind; };
template <typename T>
constexpr bool hasClassName = requires(T& o) { o.className(); };
template <typename T>
constexpr bool hasNameText = requires(T& c) { c.name; };
template <typename T>
constexpr bool hasMemberNames = requires(T& t) { t.names; };
template <typename T>
constexpr bool hasDebugState = requires(T& c) {
    c.debugMutex;
    c.debugCondition;
    c.pauseRequest;
    c.stepMode;
    c.registration;
};
static_assert(hasKindTag<gcObject> == DEBUG_BUILD);
static_assert(hasClassName<Object> == DEBUG_BUILD);
static_assert(hasNameText<Class> == DEBUG_BUILD);
static_assert(hasMemberNames<MemberTable> == DEBUG_BUILD);
static_assert(hasDebugState<Context> == DEBUG_BUILD);
// A thread keeps its name text in both builds (the release build never sets it).
static_assert(hasNameText<Context>);

class Layouts : public VmFixture {};

// An instance is named after where it was made and its class in the debug
// build; in the release build neither has a name to hold.
TEST_F(Layouts, InstancesAreNamedInTheDebugBuildOnly) {
    Class* point = makeClass("Point");
    ValueSlot made;
    ASSERT_TRUE(point->newInstance(ctx, made));
    auto* instance = static_cast<Class*>(made.asObject());
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->isInstance());
#ifdef QUARN_DEBUG_SUPPORT
    EXPECT_STREQ(point->className(), "Point");
    EXPECT_STREQ(instance->className(), "0x00000000@Point");  // made outside any code
#endif
    made.clear();
    point->dropRootReference();
}

// Each pool's block is the size of its object in its own build; the debug
// build keeps the sizes its heap statistics report.
TEST_F(Layouts, EveryObjectFitsItsPoolBlock) {
    const struct {
        const char* name;
        uint64_t size, block, debugBlock;
    } pools[] = {
        {"Object", sizeof(Object), OBJECT_BLOCK, 160},   {"Array", sizeof(Array), ARRAY_BLOCK, 240},
        {"Class", sizeof(Class), CLASS_BLOCK, 304},      {"Instance", sizeof(Instance), INSTANCE_BLOCK, 256},
        {"Context", sizeof(Context), CONTEXT_BLOCK, 864}, {"Closesure", sizeof(Closesure), CLOSURE_BLOCK, 176},
    };
    for (const auto& p : pools) {
        SCOPED_TRACE(p.name);
        EXPECT_LE(p.size, p.block);
        if (DEBUG_BUILD) {
            EXPECT_EQ(p.block, p.debugBlock);
        } else {
            EXPECT_EQ(p.block, p.size);
            EXPECT_LT(p.size, p.debugBlock);  // the debugger's members are gone
        }
    }
    // Each made object takes one block of its own pool.
    HeapStatistics before{}, after{};
    runtime->heapStatistics(before);
    Array* array = runtime->newArray();
    Instance* binding = runtime->newInstance();
    Closesure* closure = runtime->newClosure();
    runtime->heapStatistics(after);
    EXPECT_EQ(after.arrayBlocks, before.arrayBlocks + 1);
    EXPECT_EQ(after.instanceBlocks, before.instanceBlocks + 1);
    EXPECT_EQ(after.closureBlocks, before.closureBlocks + 1);
    EXPECT_EQ(after.classBlocks, before.classBlocks);
    array->dropRootReference();
    binding->dropRootReference();
    closure->dropRootReference();
}

// An object of a program class with a few fields is one block: the object,
// a one-word table header, its values.  The release build keeps the owner
// edges in two words and the member table's header in one, so that a
// two-field object with the pool's own word stays within 200 bytes.
TEST_F(Layouts, AnObjectOfTwoFieldsIsOneSmallBlock) {
    EXPECT_EQ(sizeof(ReferenceSet), 16u);
    if (!DEBUG_BUILD) {
        EXPECT_EQ(sizeof(MemberTable), 8u);
        EXPECT_LE(sizeof(Class) + MemberTable::inlineBytes(2) + 8, 200u);
    }
    Class* pair = makeClass("Pair");
    const char* names[] = {"first", "second"};
    pair->declareFieldNames(names, 2);
    ValueSlot made;
    ASSERT_TRUE(pair->newInstance(ctx, made));
    auto* object = static_cast<Class*>(made.asObject());
    const auto* start = reinterpret_cast<const char*>(object);
    EXPECT_EQ(object->memberBlock, 3u);
    EXPECT_EQ(reinterpret_cast<const char*>(object->fields()), start + sizeof(Class));
    EXPECT_EQ(reinterpret_cast<const char*>(object->fieldRef(0, 0)), start + sizeof(Class) + sizeof(MemberTable));
    EXPECT_EQ(object->fieldRef(0, 1), object->fieldRef(0, 0) + 1);
    EXPECT_EQ(object->fieldRef(0, 2), nullptr);
    EXPECT_EQ(object->madeSide(), nullptr);  // nothing rare made: no side record
    made.clear();
    pair->dropRootReference();
}

// The side record (locks, side list, a class's rare words) is made on first
// need and freed on every path an object goes: cleared with its
// references, or, when made again after the clearing, with the object.
TEST_F(Layouts, TheSideRecordIsFreedWhicheverWayItsObjectGoes) {
    for (bool afterClearing : {false, true}) {
        SCOPED_TRACE(afterClearing ? "made again after clearing" : "cleared with the object");
        Class* cls = makeClass("Sided");
        ValueSlot made;
        ASSERT_TRUE(cls->newInstance(ctx, made));
        auto* object = static_cast<Class*>(made.asObject());
        Watch watch;
        watch.start();
        ASSERT_NE(object->ensureMonitor(), nullptr);
        if (afterClearing) {
            // As the collector clears an unreachable object.
            object->state.store(GC_CLEARING);
            object->clearReferences();
            object->state.store(GC_CLEARED);
            EXPECT_EQ(object->madeSide(), nullptr);
            ASSERT_NE(object->ensureRwLock(), nullptr);
        }
        const void* record = object->madeSide();
        ASSERT_NE(record, nullptr);
        made.clear();
        watch.stop();
        const bool freed =
            std::find(watch.gone.begin(), watch.gone.end(), record) != watch.gone.end();
        EXPECT_TRUE(freed);
        for (const Block& b : watch.made) {
            EXPECT_NE(std::find(watch.gone.begin(), watch.gone.end(), b.at), watch.gone.end()) << b.size;
        }
        cls->dropRootReference();
    }
}

// The heap statistics exist in both builds; the counts only the debugger
// reads stay 0 in the release build.
TEST_F(Layouts, DebuggerCountsAreKeptInTheDebugBuildOnly) {
    Array* array = runtime->newArray();
    ASSERT_TRUE(array->allocate(ctx, VT_LONG, 100));
    Class* point = makeClass("Point");
    ASSERT_NE(point->ensureMonitor(), nullptr);
    ASSERT_NE(point->ensureRwLock(), nullptr);
    ValueSlot text;
    text.setString("counted", 7);
    HeapStatistics s{};
    runtime->heapStatistics(s);
    if (DEBUG_BUILD) {
        EXPECT_GE(s.arrayBytes, 101 * 8);
        EXPECT_GE(s.liveMonitors, 1);
        EXPECT_GE(s.liveRwLocks, 1);
    } else {
        EXPECT_EQ(s.arrayBytes, 0);
        EXPECT_EQ(s.liveMonitors, 0);
        EXPECT_EQ(s.liveRwLocks, 0);
        EXPECT_EQ(s.jsonBytes, 0);
    }
    EXPECT_EQ(s.heapBytes1, 0);
    EXPECT_EQ(s.heapBytes2, 0);
    text.clear();
    point->dropRootReference();
    array->dropRootReference();
}

}  // namespace
}  // namespace quarnvm
