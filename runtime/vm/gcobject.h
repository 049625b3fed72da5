// Collectable objects: two reference counts (root references held from outside
// the object graph, owned references held by member slots of other objects),
// the per-object set of owner edges, and the collection state that decides
// what the last dropped reference does.
#pragma once
#include <sched.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <ctime>
#include <type_traits>
#include <typeinfo>

#include "forceinline.h"
#include "nyrbtree.h"


namespace quarnvm {

class VMRuntime;
class gcObject;
class Context;
class GCHeap;

// The Context this thread runs program code on, null for none, and that
// Context's mark of an access made without holds (SoloAccess, context.h).
// Kept by ThreadAttachGuard; read in line by the count operations below.
// (__thread, not thread_local: two pointers need no initialisation on first
// use, and a thread_local makes Clang call a weak initialiser through a
// hidden symbol, which in a position-independent executable resolves to the
// load address instead of null when no initialiser exists.)
struct AttachedThread {
    Context* ctx;
    std::atomic<uint8_t>* mark;
};
// (Local-exec: the runtime is linked into executables only, so the thread's
// own block is one fixed offset from its thread pointer.)
[[gnu::visibility("hidden"), gnu::tls_model("local-exec")]] extern __thread AttachedThread attachedThread;
// The Context holding the right of SoloAccess (SoloAccess::owner).
[[gnu::visibility("hidden")]] extern std::atomic<Context*> soloOwner;
// A thread with no Context changes a count word only between these two:
// entering takes the right of SoloAccess away first (its holder changes
// counts with plain instructions), and the right is not given while a thread
// is inside.  Nothing inside may block: only the word's own operations.
void foreignCountEnter();
void foreignCountLeave();

// How this thread changes a count word now.  With plain instructions
// (plain) where its Context holds the right of SoloAccess and the change is
// marked, by an access of this thread marked already or by this one (then
// mark is the mark to clear once the word is written): no other thread
// changes a count meanwhile, and one about to waits for the mark to drop.
// Otherwise with the locked operations, on a thread with no Context
// (foreign) only once it has made sure nobody holds the right.  Nothing may
// be let go before done(): a release may run a finalizer that starts a
// thread, and starting one waits for this very mark.
struct CountAccess {
    std::atomic<uint8_t>* mark = nullptr;
    bool plain = false;
    bool foreign = false;
    QUARN_FORCE_INLINE CountAccess() {
#ifdef QUARN_DEBUG_SUPPORT
        // In the debug shells the right goes as soon as a debugger attaches
        // (its thread reads and changes values too): then one look at the
        // owner, not the thread's Context, tells the locked operations.
        if (soloOwner.load(std::memory_order_relaxed) == nullptr) [[likely]]
            return;
#endif
        std::atomic<uint8_t>* m = attachedThread.mark;
        if (m == nullptr) [[unlikely]] {
            foreign = true;
            foreignCountEnter();
            return;
        }
        enter(*m, attachedThread.ctx);
    }
    // For the thread running self (its own Context, attached to it), which
    // the caller has at hand: the same without reading the thread's.
    QUARN_FORCE_INLINE CountAccess(std::atomic<uint8_t>& selfMark, const Context* self) {
#ifdef QUARN_DEBUG_SUPPORT
        if (soloOwner.load(std::memory_order_relaxed) == nullptr) [[likely]]
            return;
#endif
        enter(selfMark, self);
    }
    QUARN_FORCE_INLINE void enter(std::atomic<uint8_t>& m, const Context* self) {
        if (m.load(std::memory_order_relaxed) != 0) {
            plain = true;
            return;
        }
        m.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (soloOwner.load(std::memory_order_acquire) == self) {
            plain = true;
            mark = &m;
            return;
        }
        m.store(0, std::memory_order_relaxed);
    }
    QUARN_FORCE_INLINE void done() {
        if (mark != nullptr) mark->store(0, std::memory_order_release);
        else if (foreign) [[unlikely]] foreignCountLeave();
    }
    CountAccess(const CountAccess&) = delete;
    CountAccess& operator=(const CountAccess&) = delete;
};
// A stretch of locked count operations (and the compare-and-swaps around
// them) that a thread with no Context may run: entered as CountAccess enters.
struct ForeignCountScope {
    bool entered;
    QUARN_FORCE_INLINE ForeignCountScope() : entered(attachedThread.mark == nullptr) {
        if (entered) [[unlikely]] foreignCountEnter();
    }
    QUARN_FORCE_INLINE ~ForeignCountScope() {
        if (entered) [[unlikely]] foreignCountLeave();
    }
    ForeignCountScope(const ForeignCountScope&) = delete;
    ForeignCountScope& operator=(const ForeignCountScope&) = delete;
};
// The count word read and written with no lock (relaxed atomics: the same
// instructions as plain ones, without a data race in the language's terms).
QUARN_FORCE_INLINE inline uint64_t countPlainLoad(const uint64_t& w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); }
QUARN_FORCE_INLINE inline void countPlainStore(uint64_t& w, uint64_t v) { __atomic_store_n(&w, v, __ATOMIC_RELAXED); }

// How a thread waits for a spin word another thread holds: a while with the
// processor's pause, then giving the processor up.  A holder only keeps a
// word for a few instructions, unless it lost its processor meanwhile; then
// spinning on would only keep it from running (on one processor, for the
// whole time slice of every waiter), and a short sleep lets it finish.
struct SpinBackoff {
    uint32_t rounds = 0;
    [[gnu::noinline]] void pause() noexcept {
        ++rounds;
        if (rounds < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else if (rounds < 72) {
            sched_yield();
        } else {
            timespec brief{0, 20000};
            nanosleep(&brief, nullptr);
        }
    }
};

// The waiting half of taking a spin word (compare-and-swap from 0 to 1),
// out of line so that the taking itself stays a single instruction.
template <typename W>
[[gnu::noinline, gnu::cold]] void waitForSpinWord(std::atomic<W>& word) noexcept {
    SpinBackoff backoff;
    for (;;) {
        backoff.pause();
        W expected = 0;
        if (word.load(std::memory_order_relaxed) == 0 &&
            word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
}

template <typename W>
inline void takeSpinWord(std::atomic<W>& word) noexcept {
    W expected = 0;
    if (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        waitForSpinWord(word);
}

// A spin word: compare-and-swap from 0 to 1, released by storing 0.  Every
// object carries two of the 16-bit form; pools and tables use the 64-bit one.
template <typename W>
struct SpinWord {
    std::atomic<W> word{0};
    void lock() noexcept { takeSpinWord(word); }
    void unlock() noexcept { word.store(0, std::memory_order_release); }
};
using SpinWord64 = SpinWord<uint64_t>;
using SpinWord32 = SpinWord<uint32_t>;
using SpinWord16 = SpinWord<uint16_t>;

enum GcState : uint8_t {
    GC_FREEING = 0,
    GC_CLEARED = 1,
    GC_CLEARING = 2,
    GC_LIVE = 3,
    GC_FINALIZING = 4,
    GC_FINALIZER_PENDING = 5,
};

// The object kinds of the debug shell's heap census; the debugger reads the
// tag each object carries there.  The runtime itself never reads it: it tells
// objects apart by their type (isExactly below), which both shells share.
enum GcKind : int32_t {
    GC_KIND_OBJECT = 0,
    GC_KIND_CONTEXT = 1,
    GC_KIND_CLASS = 2,
    GC_KIND_INSTANCE = 3,
    GC_KIND_ARRAY = 4,
    GC_KIND_CLOSURE = 5,
};

// The runtime's final object types that isExactly tells apart: the tag each
// carries in gcObject::exactType (EXACT_NONE for every other object).
enum ExactType : uint8_t {
    EXACT_NONE = 0,
    EXACT_CLASS = 1,
    EXACT_ARRAY = 2,
    EXACT_CONTEXT = 3,
    EXACT_CLOSURE = 4,
};

// An object's owner edges: for each child it holds, the number of its member
// slots that hold that child.  Most objects hold one or two distinct children
// (a list cell, a tree node), so the set is two words in the object itself,
// each a child's address in its low 48 bits and that child's edge count in
// the high 16.  A third distinct child moves the second word's child into a
// block of FLAT_PLACES such words, which the second word then leads to
// (tagged); past that, a count past what 16 bits hold, or an address above
// 48 bits, the children there go into a table instead: open addressing with
// linear probing on the child's address, a full word for each count, grown
// and shrunk by halves, so that adding or dropping an edge of an array that
// holds thousands of children costs a probe or two.  A table child whose
// last edge goes keeps its place, dormant (no edges), until the table is
// rebuilt: the elements of an array being sorted or shuffled leave a slot
// and come back to another, and each such return then finds its place
// again instead of moving the places around it twice.  The block is a 48-byte
// block of one process-wide pool; a table is one allocation of its own.  The
// owner's references spin word guards every change; the collector reads the
// set with every editor held at the gate.  The thread running program code
// alone takes neither (see SoloEdgeEdit in gcobject.cpp): no other thread
// edits a set it reaches, and no marking begins before its edit is over.
class ReferenceSet {
public:
    static constexpr int NEAR = 2;
    static constexpr int COUNT_SHIFT = 48;
    static constexpr uint64_t ADDRESS_MASK = (uint64_t(1) << COUNT_SHIFT) - 1;
    static constexpr uint64_t ONE_EDGE = uint64_t(1) << COUNT_SHIFT;
    static constexpr uint64_t MAX_NEAR_COUNT = 0xFFFF;
    static constexpr uint64_t TABLE_TAG = 1, FLAT_TAG = 2, TAGS = 3;
    static constexpr int FLAT_PLACES = 5;
    // The smallest table: the block's children, the first word's and a new
    // one fill it below its load limit.
    static constexpr uint32_t TABLE_MIN_PLACES = 16;
    // The children beyond the first word while they are few.
    struct Flat {
        uint64_t count;
        uint64_t word[FLAT_PLACES];
    };
    // One place of a table: child 0 when free.
    struct Entry {
        uintptr_t child;
        uint64_t edges;
    };
    // The header of a table; its places follow it.  Rebuilt once more
    // than five places in eight would be taken (dormant children dropped,
    // and twice the places when the children with edges alone take more
    // than half of that), halved once fewer than one place in eight holds a
    // child with edges (never below TABLE_MIN_PLACES), given back when no
    // child has any.
    struct Table {
        uint32_t mask;  // places - 1, places a power of two
        uint32_t used;     // children with edges
        uint32_t shift;  // 64 - log2(places): the hash's top bits pick the home place
        uint32_t dormant;  // children kept in their places without edges
        Entry* places() { return reinterpret_cast<Entry*>(this + 1); }
        const Entry* places() const { return reinterpret_cast<const Entry*>(this + 1); }
        // The place the child's probe starts from (gcobject.cpp).
        uint32_t home(uintptr_t child) const;
        // The place holding the child, or the free place ending its probe.
        uint32_t find(uintptr_t child) const {
            const Entry* e = places();
            uint32_t i = home(child);
            while (e[i].child != 0 && e[i].child != child) i = (i + 1) & mask;
            return i;
        }
    };

    // 0 when the place is free; near[1] leads to the block or the table
    // (tagged) once there is one.
    uint64_t near[NEAR] = {0, 0};

    ReferenceSet() = default;
    // Only a set with a block or a table has anything to give back.
    ~ReferenceSet() {
        if (near[1] & TAGS) clear();
    }
    ReferenceSet(const ReferenceSet&) = delete;
    ReferenceSet& operator=(const ReferenceSet&) = delete;

    bool empty() const { return near[0] == 0 && near[1] == 0; }
    // The number of distinct children (counted, not kept: no path but the
    // tests asks for it, and a word fewer per object is worth the walk).
    uint64_t count() const {
        uint64_t beyond = near[1] != 0;
        if (const Table* t = table()) beyond = t->used;
        else if (const Flat* f = flat()) beyond = f->count;
        return uint64_t(near[0] != 0) + beyond;
    }
    // The edge count for the child (0 when it holds none).
    int32_t edges(const gcObject* child) const;
    void add(gcObject* child);
    // One edge fewer; the child leaves the set with its last one.
    void remove(gcObject* child);
    // One edge more for `child` and one fewer for `previous` (not null): a
    // slot's reference replaced.  In a table, both are found in one pass,
    // and when the old child's last edge goes as a new child comes, the
    // table keeps its count of children and its size.
    void replace(gcObject* child, gcObject* previous);
    // In line: most sets have no block or table to give back.
    void clear() {
        if (near[1] & TAGS) freeBeyond();
        near[0] = near[1] = 0;
    }

    template <typename F>
    void forEachChild(F&& f) const {
        if (near[0]) f(childOf(near[0]));
        if (const Table* t = table()) {
            const Entry* e = t->places();
            for (uint32_t i = 0; i <= t->mask; ++i) {
                if (e[i].edges != 0) f(reinterpret_cast<gcObject*>(e[i].child));
            }
        } else if (const Flat* b = flat()) {
            for (uint64_t i = 0; i < b->count; ++i) f(childOf(b->word[i]));
        } else if (near[1]) {
            f(childOf(near[1]));
        }
    }

    // Tables given out and not yet given back, process-wide.
    static uint64_t tablesInUse();

private:
    static gcObject* childOf(uint64_t word) { return reinterpret_cast<gcObject*>(word & ADDRESS_MASK); }
    static uint64_t countOf(uint64_t word) { return word >> COUNT_SHIFT; }
    static bool holds(uint64_t word, const gcObject* child) {
        return word != 0 && (word & ADDRESS_MASK) == reinterpret_cast<uintptr_t>(child);
    }
    Table* table() const {
        return (near[1] & TAGS) == TABLE_TAG ? reinterpret_cast<Table*>(near[1] & ~TAGS) : nullptr;
    }
    Flat* flat() const {
        return (near[1] & TAGS) == FLAT_TAG ? reinterpret_cast<Flat*>(near[1] & ~TAGS) : nullptr;
    }
    // The block, made from the second word's child on first need.
    Flat& ensureFlat();
    // The table, made on first need; whatever the second word held (a child
    // or the block's children) moves into it.
    Table& ensureTable();
    // Adds `edges` edges of a child the table does not hold yet.
    void insertNew(uintptr_t child, uint64_t edges);
    // Moves the table's children with edges into one of `places` places.
    void resize(uint32_t places);
    // Makes room for one child more in a full table: rebuilt without its
    // dormant children, grown when those with edges need it.
    void makeRoom();
    // One edge more for the child at the place, which may be dormant.
    static void addTableEdge(Table* t, uint32_t place) {
        Entry& e = t->places()[place];
        if (e.edges++ == 0) {
            --t->dormant;
            ++t->used;
        }
    }
    // One edge fewer for the child at the place; with its last one the
    // child turns dormant, and the table is halved or given back as its
    // children with edges go.
    void dropTableEdge(Table* t, uint32_t place);
    // Gives back the block or the table the second word leads to.
    void freeBeyond();
};
static_assert(sizeof(ReferenceSet) == 16, "an object's owner edges take two words");
static_assert(sizeof(ReferenceSet::Flat) == 48, "a block of near children is a 48-byte pool block");
static_assert(sizeof(ReferenceSet::Table) == sizeof(ReferenceSet::Entry), "a table's places follow its header aligned");

// A link of one of the heap's object lists, kept in the object itself:
// `next` leads towards the older end, `prev` towards the newer.
struct GcListNode {
    GcListNode* next = nullptr;
    GcListNode* prev = nullptr;
};

// The two list links of every collectable object; a list finds the object
// from its link (GcObjectList::objectOf).
struct GcLinks {
    GcListNode generationLink;  // in its generation's list
    GcListNode allLink;         // in the list of all objects
};

// The heaps of the process, by the small number each object keeps instead
// of a pointer to its heap (0: no heap).  A heap takes its number when it is
// bound and gives it back when it goes; objects outlive neither.
constexpr int HEAP_SLOTS = 256;
extern std::atomic<GCHeap*> heapsBySlot[HEAP_SLOTS];
// Guards changes to heapsBySlot; whoever holds it may use a heap it finds
// there, which cannot go meanwhile.
extern SpinWord64 heapSlotsSpin;

class gcObject : public GcLinks {
public:
    // Ordered so that the small fields share words: every object pays for
    // this header.
    //
    // The two reference counts form one word, changed by atomic operations
    // on the whole word (countsWord), or by plain ones while one thread
    // runs alone (CountAccess): a count changes in one read-modify-write,
    // with no lock word beside it that every thread touching the object
    // would contend for.  The halves are read on their own where nothing
    // else can change them (tests, a new object).
    union {
        struct {
            int32_t ownedCount;  // low half of the count word
            int32_t rootCount;   // high half
        };
        uint64_t counts = 0;
    };
    ReferenceSet references;
    uint16_t cacheNumber = 0;   // the thread cache it was born into (GCHeap::caches), 0 for none
    SpinWord16 referencesSpin;
    // Collections of its generation it survived, saturating: promotion
    // reads it up to PROMOTION_SURVIVALS << 2, below what a byte holds.
    uint8_t survivals = 0;
    std::atomic<uint8_t> state{GC_LIVE};
    int8_t generation = 0;
    uint8_t markEpoch = 0;
    uint8_t finalEpoch = 0;
    uint8_t listed = 0;  // LISTED_* bits: the heap's lists the links are in
    uint8_t heapSlot = 0;  // the number of the heap tracking it (heapsBySlot), 0 for none
    // Which of the runtime's final types the object is (EXACT_*), set by
    // that type's constructor: isExactly reads it.  In the header's spare
    // byte, so that telling a class object from an array on the run loop's
    // paths is one compare of a byte the object's first line already holds.
    uint8_t exactType = 0;
#ifdef QUARN_DEBUG_SUPPORT
    int32_t kind = GC_KIND_OBJECT;
#endif

    // In line: every birth and death runs them.  The children's counts
    // were settled by clearReferences; only the set's blocks go with it.
    gcObject() = default;
    virtual ~gcObject() = default;
    gcObject(const gcObject&) = delete;
    gcObject& operator=(const gcObject&) = delete;

    virtual void recycle(VMRuntime* runtime);
    virtual void clearReferences();
    virtual void finalize(Context* ctx);

    // The heap tracking the object, null for none.
    GCHeap* heap() const { return heapSlot ? heapsBySlot[heapSlot].load(std::memory_order_relaxed) : nullptr; }

    // The count word: ownedCount in the low half, rootCount in the high half.
    uint64_t countWord() const { return countsWord().load(std::memory_order_acquire); }
    std::atomic_ref<uint64_t> countsWord() const { return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(counts)); }
    static constexpr uint64_t ONE_ROOT = 0x100000000ull;
    static constexpr uint64_t ONE_OWNED = 1;
    // LISTED_CACHE: in the list of the thread cache it was born into, not
    // yet in the heap's own lists.
    static constexpr uint8_t LISTED_GENERATION = 1, LISTED_ALL = 2, LISTED_CACHE = 4;

    // In line: registers, frame slots and element loads take and drop one
    // for nearly every object they pass.  Whoever adds one holds a
    // reference already: the word is not at zero and cannot get there
    // meanwhile, so nothing is to be ordered.
    // (These two are forced in line and made of the atomic builtins the
    // count word's atomic_ref stands for: the run loop is past the size
    // where the compiler expands calls by itself, and a call there, to the
    // function or to a piece of the atomic_ref it left out of line, costs
    // more than the instructions themselves.)
    QUARN_FORCE_INLINE void addRootReference() { addRootReferences(1); }
    // n of them at once (an element counted for each holder it is to have).
    QUARN_FORCE_INLINE void addRootReferences(uint64_t n) {
        CountAccess a;
        addRootsUnder(a, n);
    }
    // Frees the object when it was the last reference.  The usual case, one
    // reference of many going, is one compare-and-swap in line.
    QUARN_FORCE_INLINE void dropRootReference() {
        CountAccess a;
        dropRootUnder(a);
    }
    // The bodies of the two, under an access the caller made (done() here).
    QUARN_FORCE_INLINE void addRootsUnder(CountAccess& a, uint64_t n) {
        if (a.plain) countPlainStore(counts, countPlainLoad(counts) + ONE_ROOT * n);
        else __atomic_fetch_add(&counts, ONE_ROOT * n, __ATOMIC_RELAXED);
        a.done();
    }
    QUARN_FORCE_INLINE void dropRootUnder(CountAccess& a) {
        uint64_t w;
        if (a.plain) {
            w = countPlainLoad(counts);
            if (w != ONE_ROOT) countPlainStore(counts, w - ONE_ROOT);
        } else {
            w = __atomic_load_n(&counts, __ATOMIC_ACQUIRE);
            if (w != ONE_ROOT &&
                !__atomic_compare_exchange_n(&counts, &w, w - ONE_ROOT, true, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE))
                w = dropRootRetry(w);
        }
        a.done();
        // The last reference: the count stays for the release to drop.
        if (w == ONE_ROOT) [[unlikely]] release(this);
    }
    int32_t edgeCount(const gcObject* child);

    // The owner word of an array's element slots: the array with the top
    // bit set.  The array keeps no edges for them in its set (the collector
    // walks its element slots instead), so the edge functions below only
    // count for such an owner; its other slots (the element class) keep
    // their edges.  An address with the top bit set is no address: a use
    // of the word as an object faults at once.
    static constexpr uintptr_t ELEMENT_OWNER_BIT = uintptr_t(1) << 63;
    static gcObject* elementOwner(gcObject* array) {
        return reinterpret_cast<gcObject*>(reinterpret_cast<uintptr_t>(array) | ELEMENT_OWNER_BIT);
    }
    static bool isElementOwner(const gcObject* owner) {
        return (reinterpret_cast<uintptr_t>(owner) & ELEMENT_OWNER_BIT) != 0;
    }

    // One owned reference to `child` more for the owner; `previous` (null
    // for none), the reference the slot held before, one fewer, its edge
    // changed in the same pass over the owner's set.
    static gcObject* addReference(gcObject* child, gcObject* owner, gcObject* previous);
    static int removeReference(gcObject* child, gcObject* owner);
    // A slot's reference to `previous` replaced by one to `child` (neither
    // null, not the same): the new edge counted and the old one gone from
    // the owner's set in one pass, with `previous`'s owned count left for
    // the caller to drop (dropOwned) once the slot's lock is let go.
    static void replaceEdge(gcObject* child, gcObject* owner, gcObject* previous);
    // The edge alone, the owned count left to the caller.
    static void removeEdge(gcObject* child, gcObject* owner);
    // The counting halves of the two above, for an edge the owner keeps
    // outside its set (an instance's link to the class it was made from,
    // which the collector follows on its own): one owned reference more, and
    // one fewer by the release rule.
    static void countOwned(gcObject* child);
    // The same in line, for the element stores (whose slots keep no edges).
    QUARN_FORCE_INLINE static void countOwnedHere(gcObject* child) {
        CountAccess a;
        countOwnedUnder(a, child);
    }
    // One owned reference fewer: the usual case, one of many going, is one
    // compare-and-swap in line; the last one releases the object, its owned
    // reference become the root reference the release drops.
    QUARN_FORCE_INLINE static void dropOwned(gcObject* child) {
        CountAccess a;
        dropOwnedUnder(a, child);
    }
    QUARN_FORCE_INLINE static void countOwnedUnder(CountAccess& a, gcObject* child) {
        if (a.plain) countPlainStore(child->counts, countPlainLoad(child->counts) + ONE_OWNED);
        else __atomic_fetch_add(&child->counts, ONE_OWNED, __ATOMIC_RELAXED);
        a.done();
    }
    QUARN_FORCE_INLINE static void dropOwnedUnder(CountAccess& a, gcObject* child) {
        uint64_t w;
        if (a.plain) {
            w = countPlainLoad(child->counts);
            countPlainStore(child->counts, w == ONE_OWNED ? ONE_ROOT : w - ONE_OWNED);
        } else {
            w = __atomic_load_n(&child->counts, __ATOMIC_ACQUIRE);
            if (w != ONE_OWNED && !__atomic_compare_exchange_n(&child->counts, &w, w - ONE_OWNED, true,
                                                               __ATOMIC_RELEASE, __ATOMIC_ACQUIRE))
                w = dropOwnedRetry(child, w);
            if (w == ONE_OWNED) __atomic_store_n(&child->counts, ONE_ROOT, __ATOMIC_RELAXED);
        }
        a.done();
        if (w == ONE_OWNED) [[unlikely]] release(child);
    }
    static void release(gcObject* object);
    // One root reference fewer by the release rule: true when it was the
    // last reference of either kind, which the caller then releases with the
    // count still on the object.
    bool dropRootCount();

private:
    static void releaseOne(gcObject* object);
    // dropRootReference's compare-and-swap after a lost race, the count
    // word last read as w: the word as it was when the drop went in, or
    // ONE_ROOT, left in place, where that reference was the last one.
    [[gnu::noinline]] uint64_t dropRootRetry(uint64_t w);
    // The same for dropOwned (ONE_OWNED where it was the last).
    [[gnu::noinline]] static uint64_t dropOwnedRetry(gcObject* child, uint64_t w);

public:

    // Blocks and tables of the reference sets in use (0 once every set is empty).
    static uint64_t referenceNodesInUse();
};

static_assert(std::endian::native == std::endian::little, "ownedCount is the low half of the count word");

// Whether the object is of type T itself.  No type derives from the object
// types the runtime tells apart (they are final), and each one's constructor
// alone sets its EXACT_TYPE in exactType (every other object keeps 0), so the
// byte answers exactly what a type_info compare would, without the two
// dependent loads of one.  T must be complete where this is used.
template <typename T>
inline bool isExactly(const gcObject* o) {
    static_assert(std::is_final_v<T> && T::EXACT_TYPE != EXACT_NONE, "only the final types carry a tag");
    return o != nullptr && o->exactType == T::EXACT_TYPE;
}

// Makes the releases of this thread immediate again for the scope: program
// code (finalizers) and collections, which rely on a release having freed
// its object when it returns, run inside one even while an outer release
// works through its list.
class ReleaseListScope {
public:
    ReleaseListScope();
    ~ReleaseListScope();
    ReleaseListScope(const ReleaseListScope&) = delete;
    ReleaseListScope& operator=(const ReleaseListScope&) = delete;

private:
    void* saved;
};

}  // namespace quarnvm
