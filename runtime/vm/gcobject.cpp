#include "gcobject.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "context.h"
#include "gcheap.h"
#include "monitor.h"
#include "nypool.h"
#include "nyvector.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

// One pool of 48-byte nodes serves the reference sets of every object.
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
    return n;
}

// ---- owner edges -----------------------------------------------------------------------------------

int32_t ReferenceSet::edges(const gcObject* child) const {
    if (holds(near[0], child)) return int32_t(countOf(near[0]));
    if (const Tree* t = tree()) {
        auto* n = t->find(const_cast<gcObject*>(child));
        return n ? n->element.value : 0;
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

ReferenceSet::Tree& ReferenceSet::ensureTree() {
    if (Tree* t = tree()) return *t;
    Tree* t = new (allocateNode(sizeof(Tree))) Tree(allocateNode, freeNode);
    if (Flat* f = flat()) {
        for (uint64_t i = 0; i < f->count; ++i) t->insert({childOf(f->word[i]), int32_t(countOf(f->word[i]))});
        freeNode(f);
    } else if (near[1]) {
        t->insert({childOf(near[1]), int32_t(countOf(near[1]))});
    }
    near[1] = reinterpret_cast<uintptr_t>(t) | TREE_TAG;
    return *t;
}

void ReferenceSet::add(gcObject* child) {
    const auto address = uint64_t(reinterpret_cast<uintptr_t>(child));
    if (holds(near[0], child)) {
        if (countOf(near[0]) < MAX_NEAR_COUNT) {
            near[0] += ONE_EDGE;
            return;
        }
        // Past what the word counts: the child goes on in the tree.
        ensureTree().insert({child, int32_t(MAX_NEAR_COUNT + 1)});
        near[0] = 0;
        return;
    }
    if (Tree* t = tree()) {
        if (auto* n = t->find(child)) {
            ++n->element.value;
            return;
        }
    } else {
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
            Tree& grown = ensureTree();  // takes the child with its count
            ++grown.find(child)->element.value;
            return;
        }
    }
    // A new child: a free word if its address fits one, else the tree.
    if ((address & ~ADDRESS_MASK) == 0) {
        if (near[0] == 0) {
            near[0] = address | ONE_EDGE;
            return;
        }
    }
    if ((address & ~ADDRESS_MASK) == 0 && tree() == nullptr) {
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
    ensureTree().insert({child, 1});
}

void ReferenceSet::remove(gcObject* child) {
    if (holds(near[0], child)) {
        near[0] -= ONE_EDGE;
        if (countOf(near[0]) == 0) near[0] = 0;
        return;
    }
    if (Tree* t = tree()) {
        auto* n = t->find(child);
        if (n == nullptr) return;
        if (n->element.value == 1) {
            t->erase(n);
            if (t->empty()) {
                t->~Tree();
                freeNode(t);
                near[1] = 0;
            }
        } else {
            --n->element.value;
        }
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

void ReferenceSet::freeBeyond() {
    if (Tree* t = tree()) {
        t->~Tree();  // gives back its nodes
        freeNode(t);
    } else if (Flat* f = flat()) {
        freeNode(f);
    }
    near[1] = 0;
}

// ---- objects -----------------------------------------------------------------------------------------

void gcObject::recycle(VMRuntime*) {}
void gcObject::clearReferences() {}
void gcObject::finalize(Context*) {}

void gcObject::addRootReference() {
    // Whoever adds one holds a reference already: the word is not at zero
    // and cannot get there meanwhile, so nothing is to be ordered.
    countsWord().fetch_add(ONE_ROOT, std::memory_order_relaxed);
}

bool gcObject::dropRootCount() {
    auto word = countsWord();
    uint64_t w = word.load(std::memory_order_acquire);
    for (;;) {
        // The last reference: nobody else can reach the object to add one,
        // so the count stays for the release to drop.
        if (w == ONE_ROOT) return true;
        if (word.compare_exchange_weak(w, w - ONE_ROOT, std::memory_order_release, std::memory_order_acquire))
            return false;
    }
}

void gcObject::dropRootReference() {
    if (dropRootCount()) release(this);
}

int32_t gcObject::edgeCount(const gcObject* child) {
    referencesSpin.lock();
    int32_t c = references.edges(child);
    referencesSpin.unlock();
    return c;
}

gcObject* gcObject::addReference(gcObject* child, gcObject* owner, gcObject* previous) {
    GCHeap* heap = child->heap();
    if (heap && !heap->gateNeeded()) heap = nullptr;
    if (heap) heap->enterGate();
    owner->referencesSpin.lock();
    owner->references.add(child);
    owner->referencesSpin.unlock();
    if (heap) heap->leaveGate();
    countOwned(child);
    if (previous) removeReference(previous, owner);
    return child;
}

void gcObject::countOwned(gcObject* child) { child->countsWord().fetch_add(ONE_OWNED, std::memory_order_relaxed); }

int gcObject::removeReference(gcObject* child, gcObject* owner) {
    GCHeap* heap = child->heap();
    if (heap && !heap->gateNeeded()) heap = nullptr;
    if (heap) heap->enterGate();
    owner->referencesSpin.lock();
    owner->references.remove(child);
    owner->referencesSpin.unlock();
    if (heap) heap->leaveGate();
    dropOwned(child);
    return 0;
}

void gcObject::dropOwned(gcObject* child) {
    auto word = child->countsWord();
    uint64_t w = word.load(std::memory_order_acquire);
    for (;;) {
        if (w == ONE_OWNED) {
            // The last reference: the owned reference becomes the root
            // reference release drops.
            word.store(ONE_ROOT, std::memory_order_relaxed);
            release(child);
            return;
        }
        if (word.compare_exchange_weak(w, w - ONE_OWNED, std::memory_order_release, std::memory_order_acquire))
            return;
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
        // then the monitor's, until the last unlock drops it.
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
        object->countsWord().fetch_sub(ONE_ROOT, std::memory_order_release);
        return;
    }
}

}  // namespace quarnvm
