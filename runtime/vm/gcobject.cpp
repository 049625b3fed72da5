#include "gcobject.h"

#include <cstdio>
#include <bit>
#include <cstdlib>
#include <new>

#include "array.h"
#include "context.h"
#include "gcheap.h"
#include "memberhold.h"
#include "monitor.h"
#include "nypool.h"
#include "nyvector.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// One pool of 48-byte blocks serves the reference sets of every object.
nystl::nyFixedPool* nodePool = nullptr;
SpinWord64 nodePoolSpin;

struct NodePoolReaper {
    ~NodePoolReaper() {
        if (nodePool) nystl::nyFixedPool::destroy(nodePool);
        nodePool = nullptr;
    }
} nodePoolReaper;

void* allocateNode(uint64_t) {
    nodePoolSpin.lock();
    if (nodePool == nullptr) nodePool = nystl::nyFixedPool::create(0, 48, 1024, 8);
    void* block = nodePool ? nystl::nyFixedPool::alloc(nodePool) : nullptr;
    nodePoolSpin.unlock();
    if (block == nullptr) {
        // Losing an owner edge would free a live object later; there is no
        // way to go on without the node.
        std::fputs("fatal: out of memory for an object reference\n", stderr);
        std::abort();
    }
    return block;
}

void freeNode(void* block) {
    nodePoolSpin.lock();
    nystl::nyFixedPool::free(nodePool, block);
    nodePoolSpin.unlock();
}

}  // namespace

void referenceNodePoolCreate() {
    nodePoolSpin.lock();
    if (nodePool == nullptr) nodePool = nystl::nyFixedPool::create(0, 48, 1024, 8);
    nodePoolSpin.unlock();
}

uint64_t gcObject::referenceNodesInUse() {
    nodePoolSpin.lock();
    uint64_t n = nodePool ? nystl::nyFixedPool::liveCount(nodePool) : 0;
    nodePoolSpin.unlock();
    return n + ReferenceSet::tablesInUse();
}

// ---- owner edges -----------------------------------------------------------------------------------

inline uint32_t ReferenceSet::Table::home(uintptr_t child) const {
    // Objects sit at least 16 bytes apart: the low bits carry nothing.
    return uint32_t(((uint64_t(child) >> 4) * 0x9E3779B97F4A7C15ull) >> shift);
}

namespace {

std::atomic<uint64_t> liveEdgeTables{0};

ReferenceSet::Table* newEdgeTable(uint32_t places) {
    const size_t bytes = sizeof(ReferenceSet::Table) + size_t(places) * sizeof(ReferenceSet::Entry);
    void* block = std::calloc(1, bytes);
    if (block == nullptr) {
        // As for a pool block: losing an owner edge would free a live object.
        std::fputs("fatal: out of memory for an object reference\n", stderr);
        std::abort();
    }
    auto* t = static_cast<ReferenceSet::Table*>(block);
    t->mask = places - 1;
    t->used = 0;
    t->shift = uint32_t(64 - std::countr_zero(places));
    liveEdgeTables.fetch_add(1, std::memory_order_relaxed);
    return t;
}

void freeEdgeTable(ReferenceSet::Table* t) {
    std::free(t);
    liveEdgeTables.fetch_sub(1, std::memory_order_relaxed);
}

// Whether one child more keeps the table within its load limit: at most
// five places in eight taken, dormant children's too.  Past that, the
// probes of a table whose children come and go (the elements of an array
// being sorted) grow long.
inline bool roomForOneMore(const ReferenceSet::Table& t) {
    return uint64_t(t.used) + t.dormant + 1 <= uint64_t(t.mask + 1) * 5 / 8;
}

// The child's place is free once `used` counts it no more: the places after
// it in its run move back where their probes allow, so that every probe
// still meets its child before a free place.
void vacateEdgePlace(ReferenceSet::Table& t, uint32_t hole) {
    ReferenceSet::Entry* e = t.places();
    for (uint32_t j = (hole + 1) & t.mask; e[j].child != 0; j = (j + 1) & t.mask) {
        const uint32_t home = t.home(e[j].child);
        // Stays unless its home lies cyclically after the hole, up to it.
        if (((j - home) & t.mask) >= ((j - hole) & t.mask)) {
            e[hole] = e[j];
            hole = j;
        }
    }
    e[hole] = ReferenceSet::Entry{0, 0};
}

}  // namespace

uint64_t ReferenceSet::tablesInUse() { return liveEdgeTables.load(std::memory_order_relaxed); }

int32_t ReferenceSet::edges(const gcObject* child) const {
    if (holds(near[0], child)) return int32_t(countOf(near[0]));
    if (const Table* t = table()) {
        const auto key = reinterpret_cast<uintptr_t>(child);
        const Entry& e = t->places()[t->find(key)];
        return e.child == key ? int32_t(e.edges) : 0;
    }
    if (const Flat* f = flat()) {
        for (uint64_t i = 0; i < f->count; ++i) {
            if (holds(f->word[i], child)) return int32_t(countOf(f->word[i]));
        }
        return 0;
    }
    return holds(near[1], child) ? int32_t(countOf(near[1])) : 0;
}

ReferenceSet::Flat& ReferenceSet::ensureFlat() {
    if (Flat* f = flat()) return *f;
    auto* f = static_cast<Flat*>(allocateNode(sizeof(Flat)));
    f->count = 0;
    if (near[1]) f->word[f->count++] = near[1];
    near[1] = reinterpret_cast<uintptr_t>(f) | FLAT_TAG;
    return *f;
}

ReferenceSet::Table& ReferenceSet::ensureTable() {
    if (Table* t = table()) return *t;
    Table* t = newEdgeTable(TABLE_MIN_PLACES);
    const uint64_t moving = near[1];
    near[1] = reinterpret_cast<uintptr_t>(t) | TABLE_TAG;
    if (moving & FLAT_TAG) {
        auto* f = reinterpret_cast<Flat*>(moving & ~TAGS);
        for (uint64_t i = 0; i < f->count; ++i) insertNew(uintptr_t(childOf(f->word[i])), countOf(f->word[i]));
        freeNode(f);
    } else if (moving) {
        insertNew(uintptr_t(childOf(moving)), countOf(moving));
    }
    return *table();
}

void ReferenceSet::makeRoom() {
    const Table* t = table();
    uint32_t places = t->mask + 1;
    // The children with edges past half the load limit: twice the places.
    if ((uint64_t(t->used) + 1) * 16 > uint64_t(places) * 5) places *= 2;
    resize(places);
}

void ReferenceSet::insertNew(uintptr_t child, uint64_t edges) {
    Table* t = table();
    if (!roomForOneMore(*t)) {
        makeRoom();
        t = table();
    }
    Entry& e = t->places()[t->find(child)];
    e.child = child;
    e.edges = edges;
    ++t->used;
}

void ReferenceSet::resize(uint32_t places) {
    Table* old = table();
    Table* t = newEdgeTable(places);
    const Entry* e = old->places();
    for (uint32_t i = 0; i <= old->mask; ++i) {
        if (e[i].edges != 0) t->places()[t->find(e[i].child)] = e[i];
    }
    t->used = old->used;
    freeEdgeTable(old);
    near[1] = reinterpret_cast<uintptr_t>(t) | TABLE_TAG;
}

void ReferenceSet::add(gcObject* child) {
    const auto address = uint64_t(reinterpret_cast<uintptr_t>(child));
    if (holds(near[0], child)) {
        if (countOf(near[0]) < MAX_NEAR_COUNT) {
            near[0] += ONE_EDGE;
            return;
        }
        // Past what the word counts: the child goes on in the table.
        ensureTable();
        insertNew(address, MAX_NEAR_COUNT + 1);
        near[0] = 0;
        return;
    }
    if (Table* t = table()) {
        const uint32_t place = t->find(address);
        Entry& e = t->places()[place];
        if (e.child == address) {
            addTableEdge(t, place);
            return;
        }
        // A new child: the first word when free, else the free place the
        // probe ended on, unless the table must grow first.
        if (near[0] == 0 && (address & ~ADDRESS_MASK) == 0) {
            near[0] = address | ONE_EDGE;
        } else if (roomForOneMore(*t)) {
            e = Entry{address, 1};
            ++t->used;
        } else {
            insertNew(address, 1);
        }
        return;
    }
    uint64_t* word = nullptr;
    if (Flat* f = flat()) {
        for (uint64_t i = 0; i < f->count && word == nullptr; ++i) {
            if (holds(f->word[i], child)) word = &f->word[i];
        }
    } else if (holds(near[1], child)) {
        word = &near[1];
    }
    if (word) {
        if (countOf(*word) < MAX_NEAR_COUNT) {
            *word += ONE_EDGE;
            return;
        }
        Table& grown = ensureTable();  // takes the child with its count
        ++grown.places()[grown.find(address)].edges;
        return;
    }
    // A new child: a free word if its address fits one, else the block,
    // else the table.
    if ((address & ~ADDRESS_MASK) == 0) {
        if (near[0] == 0) {
            near[0] = address | ONE_EDGE;
            return;
        }
        if (near[1] == 0) {
            near[1] = address | ONE_EDGE;
            return;
        }
        Flat& f = ensureFlat();
        if (f.count < FLAT_PLACES) {
            f.word[f.count++] = address | ONE_EDGE;
            return;
        }
    }
    ensureTable();
    insertNew(address, 1);
}

void ReferenceSet::remove(gcObject* child) {
    if (holds(near[0], child)) {
        near[0] -= ONE_EDGE;
        if (countOf(near[0]) == 0) near[0] = 0;
        return;
    }
    if (Table* t = table()) {
        const auto key = reinterpret_cast<uintptr_t>(child);
        const uint32_t i = t->find(key);
        if (t->places()[i].child == key && t->places()[i].edges != 0) dropTableEdge(t, i);
        return;
    }
    if (Flat* f = flat()) {
        for (uint64_t i = 0; i < f->count; ++i) {
            if (!holds(f->word[i], child)) continue;
            f->word[i] -= ONE_EDGE;
            if (countOf(f->word[i]) == 0) {
                f->word[i] = f->word[--f->count];
                if (f->count == 0) {
                    freeNode(f);
                    near[1] = 0;
                }
            }
            return;
        }
        return;
    }
    if (holds(near[1], child)) {
        near[1] -= ONE_EDGE;
        if (countOf(near[1]) == 0) near[1] = 0;
    }
}

void ReferenceSet::dropTableEdge(Table* t, uint32_t place) {
    if (--t->places()[place].edges != 0) return;
    --t->used;
    ++t->dormant;
    if (t->used == 0) {
        freeEdgeTable(t);
        near[1] = 0;
    } else if (t->mask + 1 > TABLE_MIN_PLACES && uint64_t(t->used) * 8 < uint64_t(t->mask + 1)) {
        resize((t->mask + 1) / 2);
    }
}

void ReferenceSet::replace(gcObject* child, gcObject* previous) {
    if (child == previous) return;
    Table* t = table();
    if (t == nullptr || holds(near[0], child) || holds(near[0], previous)) {
        add(child);
        remove(previous);
        return;
    }
    // Both children's probes start before either is walked, so that the
    // second one's place is on its way from memory while the first walks.
    const auto key = reinterpret_cast<uintptr_t>(child);
    const auto gone = reinterpret_cast<uintptr_t>(previous);
    Entry* e = t->places();
    const uint32_t mask = t->mask;
    uint32_t j = t->home(gone);
    uint32_t i = t->home(key);
    __builtin_prefetch(&e[j]);
    while (e[i].child != 0 && e[i].child != key) i = (i + 1) & mask;
    while (e[j].child != 0 && e[j].child != gone) j = (j + 1) & mask;
    if (e[j].child != gone || e[j].edges == 0) {
        // The slot's old child has no edge here to give up.
        add(child);
        return;
    }
    if (e[i].child == key) {
        if (e[i].edges == 0 && e[j].edges == 1 &&
            !(mask + 1 > TABLE_MIN_PLACES && uint64_t(t->used) * 8 < uint64_t(mask + 1))) {
            // A dormant child takes the old child's last edge (an element
            // of a sorted or shuffled array moving to another slot): the
            // two trade places in the counts alone, and the table keeps
            // its children with edges, its dormant ones and its size, as
            // the edge in and the edge out one after the other leave them.
            e[i].edges = 1;
            e[j].edges = 0;
            return;
        }
        addTableEdge(t, i);
    } else if (e[j].edges == 1) {
        // The old child's last edge becomes the new child's first: one
        // child in, one out, and the table keeps its size.
        e[i] = Entry{key, 1};
        vacateEdgePlace(*t, j);
        return;
    } else if (near[0] == 0 && (key & ~ADDRESS_MASK) == 0) {
        near[0] = key | ONE_EDGE;
    } else if (roomForOneMore(*t)) {
        e[i] = Entry{key, 1};
        ++t->used;
    } else {
        // The table is rebuilt first: the old child is found anew after.
        insertNew(key, 1);
        remove(previous);
        return;
    }
    if (e[j].edges > 1) {
        // Not its last edge: nothing else of the table changes.
        --e[j].edges;
        return;
    }
    dropTableEdge(t, j);
}

void ReferenceSet::freeBeyond() {
    if (Table* t = table()) {
        freeEdgeTable(t);
    } else if (Flat* f = flat()) {
        freeNode(f);
    }
    near[1] = 0;
}

// ---- objects -----------------------------------------------------------------------------------------

void gcObject::recycle(VMRuntime*) {}
void gcObject::clearReferences() {}
void gcObject::finalize(Context*) {}

bool gcObject::dropRootCount() {
    CountAccess a;
    uint64_t w;
    if (a.plain) {
        w = countPlainLoad(counts);
        if (w != ONE_ROOT) countPlainStore(counts, w - ONE_ROOT);
    } else {
        w = dropRootRetry(__atomic_load_n(&counts, __ATOMIC_ACQUIRE));
    }
    a.done();
    // The last reference: nobody else can reach the object to add one, so
    // the count stays for the release to drop.
    return w == ONE_ROOT;
}

uint64_t gcObject::dropRootRetry(uint64_t w) {
    auto word = countsWord();
    for (;;) {
        if (w == ONE_ROOT) return w;
        if (word.compare_exchange_weak(w, w - ONE_ROOT, std::memory_order_release, std::memory_order_acquire))
            return w;
    }
}

int32_t gcObject::edgeCount(const gcObject* child) {
    referencesSpin.lock();
    int32_t c = references.edges(child);
    referencesSpin.unlock();
    if (isExactly<Array>(this)) {
        // An array's element slots are edges kept outside its set.
        const auto* a = static_cast<const Array*>(this);
        a->lockElements();
        a->forEachElementObject([&c, child](const gcObject* o) {
            if (o == child) ++c;
        });
        a->unlockElements();
    }
    return c;
}

namespace {

// The heap whose gate an edge change of the child passes on this thread:
// none while this thread sweeps it (which excludes every marking).
QUARN_FORCE_INLINE inline GCHeap* gateOf(gcObject* child) {
    GCHeap* heap = child->heap();
    return heap && heap->gateNeeded() ? heap : nullptr;
}

// One edit of owner's set for an edge to child: alone, as above; else under
// the gate of child's heap and the owner's spin word.
template <class Edit>
QUARN_FORCE_INLINE inline void editEdges(gcObject* owner, gcObject* child, Edit edit) {
    SoloEdgeEdit solo;
    if (solo.solo()) {
        edit(owner->references);
        return;
    }
    GCHeap* heap = gateOf(child);
    if (heap) heap->enterGate();
    owner->referencesSpin.lock();
    edit(owner->references);
    owner->referencesSpin.unlock();
    if (heap) heap->leaveGate();
}

}  // namespace

gcObject* gcObject::addReference(gcObject* child, gcObject* owner, gcObject* previous) {
    if (isElementOwner(owner)) {
        if (previous != child) {
            countOwned(child);
            if (previous) dropOwned(previous);
        }
        return child;
    }
    if (previous) {
        // The same reference again is one edge more and one fewer.
        if (previous != child) {
            replaceEdge(child, owner, previous);
            dropOwned(previous);
        }
        return child;
    }
    editEdges(owner, child, [child](ReferenceSet& set) { set.add(child); });
    countOwned(child);
    return child;
}

void gcObject::replaceEdge(gcObject* child, gcObject* owner, gcObject* previous) {
    if (isElementOwner(owner)) {
        countOwned(child);
        return;
    }
    if (previous->heapSlot != child->heapSlot) {
        // Each edge under its own heap's gate.
        addReference(child, owner, nullptr);
        removeEdge(previous, owner);
        return;
    }
    editEdges(owner, child, [child, previous](ReferenceSet& set) { set.replace(child, previous); });
    countOwned(child);
}

void gcObject::removeEdge(gcObject* child, gcObject* owner) {
    if (isElementOwner(owner)) return;
    editEdges(owner, child, [child](ReferenceSet& set) { set.remove(child); });
}

void gcObject::countOwned(gcObject* child) { countOwnedHere(child); }

int gcObject::removeReference(gcObject* child, gcObject* owner) {
    removeEdge(child, owner);
    dropOwned(child);
    return 0;
}

uint64_t gcObject::dropOwnedRetry(gcObject* child, uint64_t w) {
    auto word = child->countsWord();
    for (;;) {
        if (w == ONE_OWNED) return w;
        if (word.compare_exchange_weak(w, w - ONE_OWNED, std::memory_order_release, std::memory_order_acquire))
            return w;
    }
}

// Objects whose last reference went while this thread was already releasing
// another: freeing one object drops the references it holds, and following
// them by recursion would go as deep as the longest chain of objects (a
// linked list of millions of nodes).  The outermost release works through
// this list instead.  Null while the thread releases nothing.
static thread_local nystl::nyvector<gcObject*>* releasesOnThisThread = nullptr;

ReleaseListScope::ReleaseListScope() : saved(releasesOnThisThread) { releasesOnThisThread = nullptr; }
ReleaseListScope::~ReleaseListScope() { releasesOnThisThread = static_cast<nystl::nyvector<gcObject*>*>(saved); }

void gcObject::release(gcObject* object) {
    if (releasesOnThisThread) {
        releasesOnThisThread->push_back(object);
        return;
    }
    nystl::nyvector<gcObject*> pending;
    // Set for the scope, so that a host that unwinds out of program code
    // (a finalizer) leaves the thread without a list that no longer exists.
    struct Working {
        explicit Working(nystl::nyvector<gcObject*>* list) { releasesOnThisThread = list; }
        ~Working() { releasesOnThisThread = nullptr; }
    } working(&pending);
    releaseOne(object);
    while (pending.count) {
        gcObject* next = pending.data[--pending.count];
        releaseOne(next);
    }
}

void gcObject::releaseOne(gcObject* object) {
    for (;;) {
        uint8_t seen = object->state.load(std::memory_order_acquire);
        // An object whose monitor a thread holds stays, its last reference
        // then the monitor's, until the last unlock drops it; one that the
        // holder counted anew inside its scope stays with those counts.
        if ((seen == GC_LIVE || seen == GC_FINALIZER_PENDING) && monitorsMade.load(std::memory_order_relaxed) &&
            monitorKeepsReleased(object)) [[unlikely]]
            return;
        while (!object->state.compare_exchange_weak(seen, uint8_t(seen & ~1u), std::memory_order_acq_rel)) {
        }
        if (seen == GC_FINALIZER_PENDING) {
            // A collector sweeping on this thread runs the finalizer once it
            // has let go of the heap; the reference being dropped stays with it.
            if (object->heap() && object->heap()->deferFinalizer(object)) return;
            VMRuntime* runtime = object->heap() ? object->heap()->runtime : nullptr;
            {
                // The finalizer is program code: what it releases is freed
                // before it goes on, as anywhere else in a program.
                ReleaseListScope fresh;
                ThreadAttachGuard guard(runtime);
                object->finalize(guard.context());
                object->state.store(GC_LIVE, std::memory_order_release);
                // Unless the finalizer made it reachable again, nothing kept
                // it: the next round reads 3 and frees it.
                if (object->dropRootCount()) continue;
            }
            return;
        }
        if (seen == GC_LIVE) {
            // Most objects going are class objects (Class is final).
            if (isExactly<Class>(object)) static_cast<Class*>(object)->Class::clearReferences();
            else object->clearReferences();
            if (object->heap()) object->heap()->free(object);
            return;
        }
        if (seen == GC_CLEARED) {
            if (object->heap()) object->heap()->free(object);
            return;
        }
        CountAccess a;
        if (a.plain) countPlainStore(object->counts, countPlainLoad(object->counts) - ONE_ROOT);
        else object->countsWord().fetch_sub(ONE_ROOT, std::memory_order_release);
        a.done();
        return;
    }
}

}  // namespace quarnvm
