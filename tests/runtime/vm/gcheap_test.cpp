#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "array.h"
#include "gcheap.h"
#include "vm_fixture.h"

namespace quarnvm {
namespace {

// Built-in classes enter the oldest generation, as at start-up; the test's
// objects the youngest.
class GcHeapTest : public VmFixture {
protected:
    GCHeap* heap = nullptr;
    Class* node = nullptr;  // fields: next, other

    void SetUp() override {
        start(false);
        heap = &runtime->gcHeap;
        heap->newObjectGeneration = 3;
        bindBuiltinClasses(runtime, ctx);
        bound = true;
        node = makeClass("Node");
        const char* names[] = {"next", "other"};
        node->declareFieldNames(names, 2);
        heap->newObjectGeneration = 0;
    }

    void TearDown() override {
        EXPECT_TRUE(countsAgree());
        node->dropRootReference();
        VmFixture::TearDown();
    }

    int64_t liveClasses() {
        HeapStatistics s{};
        runtime->heapStatistics(s);
        return s.classBlocks;
    }

    bool countsAgree() {
        std::lock_guard<std::recursive_mutex> lock(heap->mutex);
        heap->gatherCaches();
        uint64_t sum = 0;
        for (const GcGeneration& g : heap->generations) sum += g.count.load();
        uint64_t listed = 0;
        for (GcListNode* n = heap->allObjects.tail; n; n = n->prev) ++listed;
        return sum == heap->objectCount() && listed == heap->objectCount();
    }

    Class* instanceOf(Class* cls) { return instanceIn(ctx, cls); }

    // A class of one field ("next") whose finalizer counts its calls.
    Class* finalizableClass();

    static Class* instanceIn(Context* own, Class* cls) {
        ValueSlot made;
        EXPECT_TRUE(cls->newInstance(own, made));
        auto* o = static_cast<Class*>(made.asObject());
        o->addRootReference();
        made.clear();
        return o;  // with the caller's root reference
    }

    static void link(Class* from, int field, Class* to) { from->fieldRef(0, field)->setObjectRef(to); }

    // Two objects holding each other, without root references.
    void makeCycle(Class* cls = nullptr) {
        Class* a = instanceOf(cls ? cls : node);
        Class* b = instanceOf(cls ? cls : node);
        link(a, 0, b);
        link(b, 0, a);
        a->dropRootReference();
        b->dropRootReference();
    }
};

TEST_F(GcHeapTest, CycleIsFreedByTheCollectionOfItsGeneration) {
    const int64_t base = liveClasses();
    Class* root = instanceOf(node);
    Class* kept = instanceOf(node);
    link(root, 0, kept);
    kept->dropRootReference();  // reachable only through root
    makeCycle();
    EXPECT_EQ(liveClasses(), base + 4);
    heap->collectGeneration(ctx, 0);
    EXPECT_EQ(liveClasses(), base + 2);
    EXPECT_EQ(root->fieldRef(0, 0)->object(), kept);
    EXPECT_TRUE(countsAgree());
    root->dropRootReference();
    EXPECT_EQ(liveClasses(), base);
}

// An instance holds the class it was made from through its link, an edge
// kept outside its reference set: the collector follows it like any other.
// A class reachable only through a live instance stays; a class and an
// instance that hold each other (the instance in a member of the class)
// and nothing else are collected together.
TEST_F(GcHeapTest, AnInstanceKeepsItsClassThroughItsLink) {
    const int64_t base = liveClasses();
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "full collection" : "young generation");
        Class* cls = makeClass("Held");
        const char* names[] = {"keep"};
        cls->declareFieldNames(names, 1);
        Class* object = instanceOf(cls);
        EXPECT_TRUE(object->references.empty());  // the link is not in the set
        EXPECT_EQ(cls->ownedCount, 1);
        cls->dropRootReference();  // only the instance holds the class now
        if (whole) heap->collectAll();
        else heap->collectGeneration(ctx, 0);
        ASSERT_EQ(liveClasses(), base + 2);
        EXPECT_EQ(object->linkedObject(), cls);
        ASSERT_NE(cls->fields(), nullptr);  // not cleared as unreachable
        ValueSlot* keep = cls->fields()->slot(0);
        ASSERT_NE(keep, nullptr);
        // The class holds the instance in turn: a cycle through the link.
        keep->setOwner(cls);
        keep->setObjectRef(object);
        object->dropRootReference();
        EXPECT_EQ(liveClasses(), base + 2);
        if (whole) heap->collectAll();
        else heap->collectGeneration(ctx, 0);
        EXPECT_EQ(liveClasses(), base);
        EXPECT_TRUE(countsAgree());
    }
}

// The heap's lists run through the objects themselves.  A sweep that clears
// one object of a ring frees the whole ring from inside that one step, the
// objects on either side of it in the list included, and goes on with the
// rest of the list; objects the ring held and a kept object in between
// stay right.
TEST_F(GcHeapTest, SweepGoesOnWhenClearingFreesTheNeighboursOfTheObject) {
    const int64_t base = liveClasses();
    for (bool whole : {false, true}) {
        Class* kept = instanceOf(node);
        std::vector<Class*> ring;
        for (int i = 0; i < 6; ++i) ring.push_back(instanceOf(node));
        Class* after = instanceOf(node);  // newer than the ring, kept too
        for (int i = 0; i < 6; ++i) link(ring[i], 0, ring[(i + 1) % 6]);
        Class* heldByRing = instanceOf(node);
        link(ring[2], 1, heldByRing);
        heldByRing->dropRootReference();
        for (Class* r : ring) r->dropRootReference();
        makeCycle();  // another garbage cycle newest of all
        EXPECT_EQ(liveClasses(), base + 11);
        if (whole) heap->collectAll();
        else heap->collectGeneration(ctx, 0);
        EXPECT_EQ(liveClasses(), base + 2);
        EXPECT_TRUE(countsAgree());
        kept->dropRootReference();
        after->dropRootReference();
        EXPECT_EQ(liveClasses(), base);
        EXPECT_TRUE(countsAgree());
    }
}

TEST_F(GcHeapTest, OldGenerationsWaitForTheirOwnCollection) {
    const int64_t base = liveClasses();
    heap->newObjectGeneration = 3;
    makeCycle();
    heap->newObjectGeneration = 0;
    for (int g = 0; g < 3; ++g) heap->collectGeneration(ctx, g);
    EXPECT_EQ(liveClasses(), base + 2);
    heap->collectAll();
    EXPECT_EQ(liveClasses(), base);
}

TEST_F(GcHeapTest, AllocationsCollectTheYoungGenerationAndKeepTheHeapBounded) {
    const int64_t base = liveClasses();
    int64_t peak = 0;
    for (int i = 0; i < 4000; ++i) {
        makeCycle();
        peak = std::max(peak, liveClasses() - base);
    }
    // Without collections the heap would hold all 8000 objects; the trigger
    // (320 young objects, raised eightfold while survivors stay) bounds it.
    EXPECT_GT(peak, 320);
    EXPECT_LT(peak, 3200);
    EXPECT_TRUE(countsAgree());
    heap->collectAll();
    EXPECT_EQ(liveClasses(), base);
}

TEST_F(GcHeapTest, MarkEpochWrapsPastZero) {
    heap->epoch = 255;
    EXPECT_EQ(heap->markReachable(4, GC_LIVE).epoch, 1);
    EXPECT_EQ(heap->markReachable(4, GC_LIVE).epoch, 2);
    EXPECT_EQ(heap->readers.load(), 0);
}

TEST_F(GcHeapTest, ThresholdGrowsWhileAGenerationStaysFull) {
    struct Case {
        int survivors;
        uint64_t threshold;
    };
    const Case cases[] = {{80, 160}, {81, 1280}};
    for (const Case& c : cases) {
        heap->generations[1].threshold = 160;
        heap->newObjectGeneration = 1;
        std::vector<Class*> kept;
        for (int i = 0; i < c.survivors; ++i) kept.push_back(instanceOf(node));
        makeCycle();
        heap->newObjectGeneration = 0;
        heap->collectGeneration(ctx, 1);
        EXPECT_EQ(heap->generations[1].count.load(), uint64_t(c.survivors)) << c.survivors;
        EXPECT_EQ(heap->generations[1].threshold.load(), c.threshold) << c.survivors;
        for (Class* o : kept) o->dropRootReference();
    }
}

int countedFinalizations = 0;
ValueSlot* keeper = nullptr;
void countingFinalizer(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    ++countedFinalizations;
    if (keeper) keeper->assign(*self);
}

Class* GcHeapTest::finalizableClass() {
    Class* finalizable = makeClass("Finalizable");
    const char* names[] = {"next"};
    finalizable->declareFieldNames(names, 1);
    finalizable->addNative(runtime, {&countingFinalizer, 0, 1});
    return finalizable;
}

TEST_F(GcHeapTest, SurvivorsArePromotedOnlyByCollectionsThatFinalize) {
    Class* finalizable = finalizableClass();
    Class* survivor = instanceOf(node);

    for (int i = 0; i < 25; ++i) {
        makeCycle();
        heap->collectGeneration(ctx, 0);
    }
    EXPECT_EQ(survivor->generation, 0);
    EXPECT_EQ(survivor->survivals, 0);

    countedFinalizations = 0;
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(survivor->generation, 0) << i;
        makeCycle(finalizable);
        heap->collectGeneration(ctx, 0);
    }
    EXPECT_EQ(countedFinalizations, 42);
    EXPECT_EQ(survivor->generation, 1);
    EXPECT_EQ(survivor->survivals, 0);
    survivor->dropRootReference();
    finalizable->dropRootReference();
}

TEST_F(GcHeapTest, FinalizerThatStoresItsObjectKeepsItAndRunsOnce) {
    const int64_t base = liveClasses();
    Class* phoenix = makeClass("Phoenix");
    const char* names[] = {"next"};
    phoenix->declareFieldNames(names, 1);
    phoenix->addNative(runtime, {&countingFinalizer, 0, 1});
    Class* o = instanceOf(phoenix);
    link(o, 0, o);  // a cycle of one
    o->dropRootReference();

    ValueSlot statics;
    statics.markShared();
    keeper = &statics;
    countedFinalizations = 0;
    heap->collectGeneration(ctx, 0);
    EXPECT_EQ(countedFinalizations, 1);
    EXPECT_EQ(statics.object(), o);
    EXPECT_EQ(o->state.load(), GC_LIVE);
    keeper = nullptr;
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, 1);

    statics.clear();  // only the cycle holds it now
    heap->collectGeneration(ctx, 0);
    EXPECT_EQ(countedFinalizations, 1);
    EXPECT_EQ(liveClasses(), base + 1);
    phoenix->dropRootReference();
}

// An owner holding hundreds of children keeps its edges in a table: a
// marking reaches every child through it, entries replaced drop exactly
// the children they held, and a cycle through the table is collected with
// each finalizer run once, its edges dropped while the sweep clears them.
TEST_F(GcHeapTest, ChildrenKeptInAnEdgeTableAreReachedAndCollected) {
    constexpr int N = 300;
    const int64_t base = liveClasses();
    Class* finalizable = finalizableClass();
    countedFinalizations = 0;
    Class* hub = instanceOf(node);
    std::vector<Class*> children;
    for (int i = 0; i < N; ++i) {
        Class* c = instanceOf(finalizable);
        hub->setSideEntry(ctx, uint32_t(i + 1), c);
        link(c, 0, hub);  // each child holds the hub: one cycle through the table
        c->dropRootReference();
        children.push_back(c);
    }
    EXPECT_EQ(hub->references.count(), uint64_t(N));
    // The first hundred entries take the second hundred's children: the
    // first hundred go at once, the second are held twice.
    for (int i = 0; i < 100; ++i) hub->setSideEntry(ctx, uint32_t(i + 1), children[i + 100]);
    EXPECT_EQ(countedFinalizations, 100);
    EXPECT_EQ(hub->references.count(), uint64_t(N - 100));
    for (int i = 100; i < N; ++i) EXPECT_EQ(hub->edgeCount(children[i]), i < 200 ? 2 : 1) << i;
    EXPECT_EQ(liveClasses(), base + 2 + N - 100);

    // Reached only through the table: nothing is finalized or freed.
    heap->collectGeneration(ctx, 0);
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, 100);
    EXPECT_EQ(liveClasses(), base + 2 + N - 100);
    for (int i = 100; i < N; ++i) EXPECT_EQ(children[i]->ownedCount, i < 200 ? 2 : 1) << i;

    hub->dropRootReference();
    EXPECT_EQ(liveClasses(), base + 2 + N - 100);  // the cycle keeps it
    heap->collectGeneration(ctx, 0);
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, N);
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}

TEST_F(GcHeapTest, FullCollectionFinalizesThenFreesUnreachableObjects) {
    const int64_t base = liveClasses();
    Class* finalizable = finalizableClass();
    countedFinalizations = 0;
    heap->newObjectGeneration = 2;
    for (int i = 0; i < 3; ++i) makeCycle(finalizable);
    heap->newObjectGeneration = 0;
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, 6);
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}

// Plain garbage the walk meets first does not use up the finalizations a
// full collection owes: two finalizable objects holding each other are
// freed by nothing but their own finalization.
TEST_F(GcHeapTest, FullCollectionFinalizesEveryObjectWhateverGarbageComesFirst) {
    const int64_t base = liveClasses();
    Class* finalizable = finalizableClass();
    countedFinalizations = 0;
    makeCycle();
    makeCycle(finalizable);
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, 2);
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}

// The mark numbers come round again after a while.  Garbage of an older
// generation outlasts any number of young collections, each a marking of
// its own; whichever marking last reached it, the next full collection
// finalizes and frees all of it.
TEST_F(GcHeapTest, OldGarbageLastReachedAnyNumberOfMarkingsAgoIsFreedByAFullCollection) {
    const int64_t base = liveClasses();
    Class* finalizable = finalizableClass();
    countedFinalizations = 0;
    // A finalizable object and a plain one holding each other, left in
    // generation 2 (its trigger stays above them all) before each young
    // collection.
    constexpr int ROUNDS = 600;
    for (int i = 0; i < ROUNDS; ++i) {
        heap->newObjectGeneration = 2;
        Class* a = instanceOf(finalizable);
        Class* b = instanceOf(node);
        link(a, 0, b);
        link(b, 0, a);
        a->dropRootReference();
        b->dropRootReference();
        heap->newObjectGeneration = 0;
        heap->collectGeneration(ctx, 0);
    }
    ASSERT_EQ(liveClasses(), base + 1 + 2 * ROUNDS);
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, ROUNDS);
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}

// A finalizable object reached only through a newer one is counted as
// unreachable until the walk comes to its holder, then counted out again.
// However many markings later, reaching it takes nothing from the count of
// finalizable garbage: each young collection finalizes and frees its cycle.
TEST_F(GcHeapTest, AnObjectCountedOnceAsUnreachableIsNeverCountedOutByALaterMarking) {
    const int64_t base = liveClasses();
    Class* finalizable = finalizableClass();
    heap->newObjectGeneration = 1;
    Class* held = instanceOf(finalizable);
    Class* holder = instanceOf(node);
    link(holder, 0, held);
    held->dropRootReference();
    heap->newObjectGeneration = 0;
    heap->collectGeneration(ctx, 1);
    countedFinalizations = 0;
    for (int i = 0; i < 600; ++i) {
        Class* o = instanceOf(finalizable);
        link(o, 0, o);
        o->dropRootReference();
        heap->collectGeneration(ctx, 0);
        const bool freed = countedFinalizations == i + 1 && liveClasses() == base + 3;
        EXPECT_TRUE(freed) << "round " << i << ": " << countedFinalizations << " finalized, "
                           << liveClasses() - base << " objects";
        if (!freed) break;
    }
    holder->dropRootReference();
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, 601);
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}

std::vector<gcObject*> finalizedInOrder;
void recordingFinalizer(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    finalizedInOrder.push_back(self->asObject());
}

// An object that goes lets each member go by what held it, in member order:
// a child two of its members hold goes with the second, a child another
// object holds too stays with that one edge, a text loses one count.  Its
// last reference dropped, the children wait behind it and go newest member
// first; cleared by the collector (a cycle of one through its last member),
// each goes as its member is cleared and finalizes after the sweep, in
// member order.
TEST_F(GcHeapTest, AGoingObjectLetsItsMembersGoInOrder) {
    Class* holderClass = makeClass("Holder");
    const char* names[] = {"a", "text", "c", "d", "shared", "self"};
    holderClass->declareFieldNames(names, 6);
    Class* finalClass = makeClass("Final");
    const char* one[] = {"next"};
    finalClass->declareFieldNames(one, 1);
    finalClass->addNative(runtime, {&recordingFinalizer, 0, 1});
    const int64_t base = liveClasses();
    struct Case {
        const char* name;
        int how;  // 0 last reference dropped, 1 young collection, 2 full collection
        bool firstMemberFinalizedFirst;
    };
    const Case cases[] = {{"released", 0, false}, {"young collection", 1, true}, {"full collection", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finalizedInOrder.clear();
        Class* holder = instanceOf(holderClass);
        Class* first = instanceOf(finalClass);
        Class* twice = instanceOf(finalClass);
        Class* shared = instanceOf(node);
        Class* other = instanceOf(node);
        link(holder, 0, first);
        ASSERT_TRUE(holder->fieldRef(0, 1)->setString("members", 7));
        ValueSlot text;
        text.assign(*holder->fieldRef(0, 1));
        link(holder, 2, twice);
        link(holder, 3, twice);
        link(holder, 4, shared);
        link(other, 0, shared);
        if (c.how != 0) link(holder, 5, holder);
        EXPECT_EQ(holder->edgeCount(twice), 2);
        for (Class* o : {first, twice, shared}) o->dropRootReference();
        EXPECT_EQ(liveClasses(), base + 5);

        holder->dropRootReference();
        if (c.how == 1) heap->collectGeneration(ctx, 0);
        if (c.how == 2) heap->collectAll();

        EXPECT_EQ(liveClasses(), base + 2);  // other and shared
        const std::vector<gcObject*> expected =
            c.firstMemberFinalizedFirst ? std::vector<gcObject*>{first, twice} : std::vector<gcObject*>{twice, first};
        EXPECT_EQ(finalizedInOrder, expected);
        EXPECT_EQ(shared->ownedCount, 1);
        EXPECT_EQ(shared->rootCount, 0);
        EXPECT_EQ(other->edgeCount(shared), 1);
        EXPECT_EQ(StringBuffer::count(text.text()), 1);
        EXPECT_TRUE(countsAgree());
        text.clear();
        other->dropRootReference();
        EXPECT_EQ(liveClasses(), base);
    }
    finalClass->dropRootReference();
    holderClass->dropRootReference();
}

// ---- several threads ---------------------------------------------------------------------------------

// An element of an array of objects to `at`, as a move stores it (o null:
// nilptr).
void storeElement(Context* c, Array* a, int at, gcObject* o) {
    ValueSlot index, value;
    index.setInt(at);
    if (o) value.setObjectRef(o);
    EXPECT_TRUE(a->writeElement(c, index, value));
    value.clear();
}

// The same through the element slots of an array, which keep no edges in
// the array's set: the collector walks the slots (the first and the last
// of 600 among them, each child held there alone), a child named by two
// slots counts two, and the cycles that run through the array go once its
// own root does.
TEST_F(GcHeapTest, ChildrenHeldByArrayElementsAreReachedAndCollected) {
    constexpr int N = 600;
    const int64_t base = liveClasses();
    Class* finalizable = finalizableClass();
    countedFinalizations = 0;
    Array* a = runtime->newArray();
    ASSERT_TRUE(a->allocate(ctx, VT_OBJECT, N));
    std::vector<Class*> children;
    for (int i = 0; i < N; ++i) {
        Class* c = instanceOf(finalizable);
        storeElement(ctx, a, i, c);
        c->fieldRef(0, 0)->setObjectRef(a);  // each child holds the array
        c->dropRootReference();
        children.push_back(c);
    }
    EXPECT_LE(a->references.count(), 1u) << "only the element class keeps an edge in the set";
    // The first hundred slots take the second hundred's children: the
    // first hundred go at once, the second are held twice.
    for (int i = 0; i < 100; ++i) storeElement(ctx, a, i, children[i + 100]);
    EXPECT_EQ(countedFinalizations, 100);
    for (int i = 100; i < N; ++i) EXPECT_EQ(a->edgeCount(children[i]), i < 200 ? 2 : 1) << i;
    EXPECT_EQ(liveClasses(), base + 1 + N - 100);

    // Reached only through the slots: nothing is finalized or freed.
    heap->collectGeneration(ctx, 0);
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, 100);
    EXPECT_EQ(liveClasses(), base + 1 + N - 100);
    for (int i = 100; i < N; ++i) EXPECT_EQ(children[i]->ownedCount, i < 200 ? 2 : 1) << i;

    a->dropRootReference();
    EXPECT_EQ(liveClasses(), base + 1 + N - 100);  // the cycles keep it
    heap->collectGeneration(ctx, 0);
    heap->collectAll();
    EXPECT_EQ(countedFinalizations, N);
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}

class GcHeapThreadsTest : public GcHeapTest {};

std::atomic<int> unlockedRuns{0};
GCHeap* watchedHeap = nullptr;
// Checks from another thread that the heap mutex is free while it runs.
void mutexCheckingFinalizer(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {
    bool unlocked = false;
    std::thread other([&] {
        unlocked = watchedHeap->mutex.try_lock();
        if (unlocked) watchedHeap->mutex.unlock();
    });
    other.join();
    if (unlocked) ++unlockedRuns;
}

TEST_F(GcHeapThreadsTest, FinalizersRunAfterTheHeapIsReleased) {
    const int64_t base = liveClasses();
    Class* finalizable = makeClass("Finalizable");
    const char* names[] = {"next"};
    finalizable->declareFieldNames(names, 1);
    finalizable->addNative(runtime, {&mutexCheckingFinalizer, 0, 1});
    watchedHeap = heap;
    unlockedRuns = 0;

    // Finalized by the collection itself: an unreachable young cycle.
    makeCycle(finalizable);
    heap->collectGeneration(ctx, 0);
    EXPECT_EQ(unlockedRuns.load(), 2);

    // Finalized because clearing a young cycle dropped its last reference:
    // an older object the sweep frees on the way.
    heap->newObjectGeneration = 1;
    Class* old = instanceOf(finalizable);
    heap->newObjectGeneration = 0;
    Class* a = instanceOf(node);
    Class* b = instanceOf(node);
    link(a, 0, b);
    link(b, 0, a);
    link(a, 1, old);
    old->dropRootReference();
    a->dropRootReference();
    b->dropRootReference();
    heap->collectGeneration(ctx, 0);
    EXPECT_EQ(unlockedRuns.load(), 3);
    EXPECT_EQ(liveClasses(), base + 1);

    makeCycle(finalizable);
    heap->collectAll();
    EXPECT_EQ(unlockedRuns.load(), 5);
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}

TEST_F(GcHeapThreadsTest, CyclesMadeOnSeveralThreadsAreAllCollected) {
    const int64_t base = liveClasses();
    std::vector<std::thread> threads;
    std::vector<Context*> contexts;
    for (int t = 0; t < 4; ++t) contexts.push_back(runtime->newContext());
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &contexts] {
            Context* own = contexts[t];
            ThreadAttachGuard::setCurrent(own);
            for (int i = 0; i < 1500; ++i) {
                ValueSlot a, b;
                node->newInstance(own, a);
                node->newInstance(own, b);
                a.fieldRef(0, 0)->assign(b);
                b.fieldRef(0, 0)->assign(a);
                if (i % 3 == 0) a.fieldRef(0, 1)->assign(a);
                a.clear();
                b.clear();
            }
            ThreadAttachGuard::setCurrent(nullptr);
        });
    }
    for (std::thread& t : threads) t.join();
    for (Context* c : contexts) c->dropRootReference();
    EXPECT_TRUE(countsAgree());
    heap->collectAll();
    EXPECT_EQ(liveClasses(), base);
}


// A generation's count takes in the objects still waiting in thread caches:
// it moves by one with each birth and each death, whichever thread frees
// the object (here one waiting in another thread's cache), and gathering
// moves the waiting ones into the generation's own count, the total the same.
TEST_F(GcHeapThreadsTest, GenerationCountsTakeInTheObjectsWaitingInCaches) {
    Context* other = runtime->newContext();
    heap->collectAll();
    const uint64_t start = heap->generationCount(0);
    const uint64_t own = heap->generations[0].count.load();
    EXPECT_EQ(start, own);  // nothing waits after a collection
    Class* here = instanceOf(node);
    EXPECT_EQ(heap->generationCount(0), start + 1);
    Class* there = nullptr;
    std::thread([&] {
        ThreadAttachGuard::setCurrent(other);
        there = instanceIn(other, node);
        ThreadAttachGuard::setCurrent(nullptr);
    }).join();
    EXPECT_EQ(heap->generationCount(0), start + 2);
    EXPECT_EQ(heap->objectCount() - heap->generationCount(1) - heap->generationCount(2) - heap->generationCount(3),
              start + 2);
    there->dropRootReference();  // freed on this thread from the other's cache
    EXPECT_EQ(heap->generationCount(0), start + 1);
    {
        std::lock_guard<std::recursive_mutex> lock(heap->mutex);
        heap->gatherCaches();
        EXPECT_EQ(heap->generations[0].count.load(), heap->generationCount(0));
    }
    EXPECT_EQ(heap->generationCount(0), start + 1);
    here->dropRootReference();
    EXPECT_EQ(heap->generationCount(0), start);
    other->dropRootReference();
    EXPECT_TRUE(countsAgree());
}

// The class-block count the debugger reads (and whose value at each birth
// decides when a collection is tried) moves by exactly one with each birth
// and death, whichever thread makes or frees the block, whether it still
// waits in a cache or was gathered, and across the moment a second thread's
// cache makes births numbered (blocks counted in a cache before then die
// after it).
TEST_F(GcHeapThreadsTest, TheClassBlockCountIsExactWhicheverThreadMakesOrFreesABlock) {
    Context* other = runtime->newContext();
    Context* third = runtime->newContext();
    const int64_t base = liveClasses();
    std::vector<Class*> here;
    for (int i = 0; i < 4; ++i) here.push_back(instanceOf(node));
    EXPECT_EQ(liveClasses(), base + 4);
    {
        // Two of them gathered into the heap's lists, two left waiting.
        std::lock_guard<std::recursive_mutex> lock(heap->mutex);
        heap->gatherCaches();
    }
    here.push_back(instanceOf(node));
    here.push_back(instanceOf(node));
    EXPECT_EQ(liveClasses(), base + 6);
    here[0]->dropRootReference();  // gathered, freed here
    EXPECT_EQ(liveClasses(), base + 5);
    std::thread([&] {
        // Freed on a thread that has made nothing: one gathered, one waiting.
        here[1]->dropRootReference();
        here[4]->dropRootReference();
    }).join();
    EXPECT_EQ(liveClasses(), base + 3);
    EXPECT_FALSE(heap->numbering.load());
    std::vector<Class*> there;
    std::thread([&] {
        // This thread's cache is the second: births are numbered from now on.
        ThreadAttachGuard::setCurrent(third);
        for (int i = 0; i < 3; ++i) there.push_back(instanceIn(third, node));
        EXPECT_EQ(liveClasses(), base + 6);
        there[0]->dropRootReference();
        here[5]->dropRootReference();  // counted in the first cache before the switch
        ThreadAttachGuard::setCurrent(nullptr);
    }).join();
    EXPECT_TRUE(heap->numbering.load());
    EXPECT_EQ(liveClasses(), base + 4);
    // Both threads making and dropping at once: nothing is lost.
    std::thread busy([&] {
        ThreadAttachGuard::setCurrent(other);
        for (int i = 0; i < 2000; ++i) instanceIn(other, node)->dropRootReference();
        ThreadAttachGuard::setCurrent(nullptr);
    });
    for (int i = 0; i < 2000; ++i) instanceOf(node)->dropRootReference();
    busy.join();
    EXPECT_EQ(liveClasses(), base + 4);
    for (Class* o : {here[2], here[3], there[1], there[2]}) o->dropRootReference();
    EXPECT_EQ(liveClasses(), base);
    other->dropRootReference();
    third->dropRootReference();
}

// The remainder class births are ticked with, found by multiplication, is
// the division's for every period and count: small and odd periods, the
// class pool's own, the edges of 32 bits (where it turns to dividing) and
// counts around multiples of the period and past 2^32.
TEST(TickPeriodTest, RemaindersMatchTheDivisionsAtEveryEdge) {
    const uint64_t two32 = uint64_t(1) << 32;
    for (uint64_t period : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(7), uint64_t(160), uint64_t(341),
                            uint64_t(4096), uint64_t(65521), two32 - 1, two32, two32 + 1, uint64_t(1) << 40}) {
        TickPeriod tick;
        tick.set(period);
        const uint64_t p = period ? period : 1;
        std::vector<uint64_t> totals = {0, 1, 2, 159, 160, 161, two32 - 2, two32 - 1, two32, two32 + 1, UINT64_MAX};
        for (uint64_t k : {uint64_t(1), uint64_t(2), uint64_t(1000), uint64_t(123457)}) {
            if (k * p / p != k) continue;  // past 64 bits
            for (int64_t d : {-1, 0, 1}) totals.push_back(k * p + uint64_t(d));
        }
        for (uint64_t total : totals) EXPECT_EQ(tick.remainder(total), total % p) << period << " " << total;
    }
    // Every count below a few periods, for a period like a pool block's.
    TickPeriod tick;
    tick.set(341);
    for (uint64_t total = 0; total < 5000; ++total) ASSERT_EQ(tick.remainder(total), total % 341) << total;
}

// A thread that hands its cache over (as the shell's first thread does before
// it starts the program's thread and waits for it) leaves births unnumbered:
// the next thread to make an object takes that cache over, objects and all,
// instead of making a second one.  The class-block count stays exact, the
// objects are listed and finalized in the order made across the hand-over,
// and the first thread takes the cache back once the other has ended.
TEST_F(GcHeapThreadsTest, AThreadTakesOverTheCacheAnotherHandedOverAndBirthsStayUnnumbered) {
    const int64_t base = liveClasses();
    Class* finalizable = makeClass("Recorded");
    const char* names[] = {"next"};
    finalizable->declareFieldNames(names, 1);
    finalizable->addNative(runtime, {&recordingFinalizer, 0, 1});
    const int64_t start = liveClasses();
    ASSERT_FALSE(heap->numbering.load());
    Context* other = runtime->newContext();
    std::vector<gcObject*> made;
    auto makeCycleIn = [&](Context* own) {
        Class* o = instanceIn(own, finalizable);
        link(o, 0, o);
        made.push_back(o);
        o->dropRootReference();
    };
    Class* kept = instanceOf(node);
    const uint16_t number = kept->cacheNumber;
    ASSERT_NE(number, 0);
    makeCycleIn(ctx);
    finalizedInOrder.clear();
    heap->handOverThisThreadsCache();
    std::thread([&] {
        ThreadAttachGuard::setCurrent(other);
        Class* there = instanceIn(other, node);
        EXPECT_EQ(there->cacheNumber, number);
        EXPECT_EQ(liveClasses(), start + 3);
        makeCycleIn(other);
        kept->dropRootReference();  // made before the hand-over, in the same cache
        there->dropRootReference();
        EXPECT_EQ(liveClasses(), start + 2);
        ThreadAttachGuard::setCurrent(nullptr);
    }).join();
    EXPECT_FALSE(heap->numbering.load());
    Class* again = instanceOf(node);
    EXPECT_EQ(again->cacheNumber, number);
    EXPECT_FALSE(heap->numbering.load());
    makeCycleIn(ctx);
    again->dropRootReference();
    {
        std::lock_guard<std::recursive_mutex> lock(heap->mutex);
        heap->gatherCaches();
        std::vector<gcObject*> listed;
        for (GcListNode* n = heap->allObjects.tail; n; n = n->prev) {
            gcObject* o = heap->allObjects.objectOf(n);
            if (std::find(made.begin(), made.end(), o) != made.end()) listed.push_back(o);
        }
        EXPECT_EQ(listed, made);
    }
    heap->collectAll();
    EXPECT_EQ(finalizedInOrder, made);
    EXPECT_EQ(liveClasses(), start);
    finalizedInOrder.clear();
    other->dropRootReference();
    finalizable->dropRootReference();
    EXPECT_EQ(liveClasses(), base);
}

// Threads taking turns (each turn begins after the last one ended) make
// objects into their own caches; the heap lists them in the order they were
// made, whichever thread made them, and so the collector walks and
// finalizes them in that order.  Later threads take over the caches of
// ended ones.
TEST_F(GcHeapThreadsTest, ObjectsMadeOnSeveralThreadsAreListedAndFinalizedInTheOrderMade) {
    const int64_t base = liveClasses();
    Class* finalizable = makeClass("Recorded");
    const char* names[] = {"next"};
    finalizable->declareFieldNames(names, 1);
    finalizable->addNative(runtime, {&recordingFinalizer, 0, 1});

    for (int wave = 0; wave < 2; ++wave) {
        constexpr int THREADS = 4, TURNS = 40;
        std::vector<gcObject*> made;  // in the order made
        std::atomic<int> turn{0};
        std::vector<std::thread> threads;
        std::vector<Context*> contexts;
        for (int t = 0; t < THREADS; ++t) contexts.push_back(runtime->newContext());
        // Collections the allocations bring about finalize some on the way,
        // in the same order.
        finalizedInOrder.clear();
        // Participant THREADS is the main thread, which has turns too.
        auto takeTurns = [&](int t, Context* own) {
            for (int k = 0; k < TURNS; ++k) {
                const int mine = k * (THREADS + 1) + t;
                while (turn.load(std::memory_order_acquire) != mine) std::this_thread::yield();
                // A one-object cycle the collector alone can free; on some
                // turns also a short-lived object made and dropped.
                Class* o = instanceIn(own, finalizable);
                link(o, 0, o);
                made.push_back(o);
                if (k % 3 == t % 3) instanceIn(own, node)->dropRootReference();
                o->dropRootReference();
                turn.store(mine + 1, std::memory_order_release);
            }
        };
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                ThreadAttachGuard::setCurrent(contexts[t]);
                takeTurns(t, contexts[t]);
                ThreadAttachGuard::setCurrent(nullptr);
            });
        }
        takeTurns(THREADS, ctx);
        for (std::thread& t : threads) t.join();
        for (Context* c : contexts) c->dropRootReference();
        {
            std::lock_guard<std::recursive_mutex> lock(heap->mutex);
            heap->gatherCaches();
            std::vector<gcObject*> listed;
            for (GcListNode* n = heap->allObjects.tail; n; n = n->prev) {
                gcObject* o = heap->allObjects.objectOf(n);
                if (std::find(made.begin(), made.end(), o) != made.end()) listed.push_back(o);
            }
            EXPECT_EQ(listed, made) << "wave " << wave;
        }
        heap->collectAll();
        EXPECT_EQ(finalizedInOrder, made) << "wave " << wave;
        EXPECT_EQ(liveClasses(), base + 1) << "wave " << wave;
    }
    finalizedInOrder.clear();
    finalizable->dropRootReference();
}

std::atomic<int> atomicFinalizations{0};
void atomicCountingFinalizer(Context*, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) { ++atomicFinalizations; }

// Objects made on some threads are dropped on others while a further thread
// collects: every count agrees afterwards and every object goes back.
TEST_F(GcHeapThreadsTest, ObjectsMadeAndDroppedOnDifferentThreadsWhileCollecting) {
    const int64_t base = liveClasses();
    Class* finalizable = makeClass("Counted");
    const char* names[] = {"next"};
    finalizable->declareFieldNames(names, 1);
    finalizable->addNative(runtime, {&atomicCountingFinalizer, 0, 1});
    atomicFinalizations = 0;

    std::mutex m;
    std::condition_variable ready;
    std::deque<Class*> handed;
    std::atomic<int> makersLeft{3};
    std::atomic<bool> stop{false};
    constexpr int EACH = 3000;
    std::vector<Context*> contexts;
    for (int t = 0; t < 6; ++t) contexts.push_back(runtime->newContext());
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            ThreadAttachGuard::setCurrent(contexts[t]);
            for (int i = 0; i < EACH; ++i) {
                Class* o = instanceIn(contexts[t], i % 5 == 0 ? finalizable : node);
                if (i % 7 == 0) {
                    Class* partner = instanceIn(contexts[t], node);
                    link(o, 0, partner);
                    link(partner, 0, o);
                    partner->dropRootReference();
                }
                std::lock_guard<std::mutex> lock(m);
                handed.push_back(o);
                ready.notify_one();
            }
            --makersLeft;
            ready.notify_all();
            ThreadAttachGuard::setCurrent(nullptr);
        });
    }
    for (int t = 3; t < 5; ++t) {
        threads.emplace_back([&, t] {
            ThreadAttachGuard::setCurrent(contexts[t]);
            for (;;) {
                Class* o = nullptr;
                {
                    std::unique_lock<std::mutex> lock(m);
                    ready.wait(lock, [&] { return !handed.empty() || makersLeft.load() == 0; });
                    if (handed.empty()) break;
                    o = handed.front();
                    handed.pop_front();
                }
                o->dropRootReference();
            }
            ThreadAttachGuard::setCurrent(nullptr);
        });
    }
    std::thread collector([&] {
        ThreadAttachGuard::setCurrent(contexts[5]);
        while (!stop.load()) {
            heap->collectGeneration(contexts[5], 0);
            std::this_thread::yield();
        }
        ThreadAttachGuard::setCurrent(nullptr);
    });
    for (std::thread& t : threads) t.join();
    stop = true;
    collector.join();
    for (Context* c : contexts) c->dropRootReference();
    EXPECT_TRUE(countsAgree());
    heap->collectAll();
    EXPECT_EQ(atomicFinalizations.load(), 3 * (EACH / 5));
    EXPECT_EQ(liveClasses(), base + 1);
    finalizable->dropRootReference();
}


// A thread that does not run program code alone changes no element slot
// while a marking holds the gate (the marking walks the slots): a store, and
// the storage of an array whose last reference goes, wait until the gate
// opens; then they are done.
TEST_F(GcHeapThreadsTest, ElementWritesWaitWhileAMarkingHoldsTheGate) {
    Context* other = runtime->newContext();
    for (const bool dropArray : {false, true}) {
        SCOPED_TRACE(dropArray ? "the last reference of an array" : "a store");
        Array* a = runtime->newArray();
        ASSERT_TRUE(a->allocate(ctx, VT_OBJECT, 4));
        Class* o = instanceOf(node);
        storeElement(ctx, a, 1, o);
        std::atomic<bool> done{false};
        heap->readers.fetch_or(GCHeap::MARKING);
        std::thread writer([&] {
            ThreadAttachGuard::setCurrent(other);
            if (dropArray) a->dropRootReference();
            else storeElement(other, a, 2, o);
            done = true;
            ThreadAttachGuard::setCurrent(nullptr);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
        heap->readers.fetch_and(~GCHeap::MARKING);
        writer.join();
        EXPECT_TRUE(done.load());
        EXPECT_EQ(o->ownedCount, dropArray ? 0 : 2);
        if (!dropArray) a->dropRootReference();
        o->dropRootReference();
    }
    other->dropRootReference();
}

// Two threads move objects between two arrays (each object held by one
// element only, or by none for a moment, its other holder a cycle through
// the arrays), empty elements and store new objects, while a third collects
// over and over: every object read from an element is whole (a swept one
// has its members emptied), and everything goes at the end.
TEST_F(GcHeapThreadsTest, ObjectsMovedBetweenArraysWhileCollectingAreNeverTaken) {
    const int64_t base = liveClasses();
    Class* sentinel = instanceOf(node);
    constexpr int SIZE = 64, ROUNDS = 20000;
    Array* arrays[2];
    for (Array*& a : arrays) {
        a = runtime->newArray();
        ASSERT_TRUE(a->allocate(ctx, VT_OBJECT, SIZE));
    }
    auto fresh = [&](Context* c) {
        Class* n = instanceIn(c, node);
        link(n, 1, sentinel);
        return n;
    };
    for (int i = 0; i < SIZE; ++i) {
        Class* x = fresh(ctx);
        Class* y = fresh(ctx);
        link(x, 0, y);
        link(y, 0, x);
        storeElement(ctx, arrays[0], i, x);
        storeElement(ctx, arrays[1], i, y);
        x->dropRootReference();
        y->dropRootReference();
    }
    std::vector<Context*> contexts;
    for (int t = 0; t < 3; ++t) contexts.push_back(runtime->newContext());
    std::atomic<int> broken{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([&, t] {
            Context* c = contexts[t];
            ThreadAttachGuard::setCurrent(c);
            uint32_t seed = 977u * uint32_t(t) + 13u;
            for (int n = 0; n < ROUNDS; ++n) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t pick = seed >> 8;
                Array* from = arrays[pick & 1];
                Array* to = arrays[(pick >> 1) & 1];
                const int j = int((pick >> 2) % SIZE), k = int((pick >> 8) % SIZE);
                const uint32_t what = (pick >> 14) % 8;
                if (what == 0) {
                    storeElement(c, to, k, nullptr);
                } else if (what == 1) {
                    Class* made = fresh(c);
                    storeElement(c, to, k, made);
                    made->dropRootReference();
                } else {
                    ValueSlot index, got;
                    index.setInt(j);
                    from->readElementAt(c, index, got);
                    if (gcObject* o = got.object()) {
                        if (static_cast<Class*>(o)->fieldRef(0, 1)->object() != sentinel) ++broken;
                        storeElement(c, to, k, o);
                    }
                    got.clear();
                    if (what == 2) storeElement(c, from, j, nullptr);
                }
            }
            ThreadAttachGuard::setCurrent(nullptr);
        });
    }
    std::thread collector([&] {
        ThreadAttachGuard::setCurrent(contexts[2]);
        for (int round = 0; !stop.load(); ++round) {
            if (round % 8 == 7) heap->collectAll();
            else heap->collectGeneration(contexts[2], 0);
            std::this_thread::yield();
        }
        ThreadAttachGuard::setCurrent(nullptr);
    });
    for (std::thread& t : writers) t.join();
    stop = true;
    collector.join();
    EXPECT_EQ(broken.load(), 0);
    for (Array* a : arrays) {
        for (int i = 0; i < SIZE; ++i) {
            ValueSlot index, got;
            index.setInt(i);
            a->readElementAt(ctx, index, got);
            if (gcObject* o = got.object()) EXPECT_EQ(static_cast<Class*>(o)->fieldRef(0, 1)->object(), sentinel) << i;
            got.clear();
        }
        a->dropRootReference();
    }
    for (Context* c : contexts) c->dropRootReference();
    heap->collectAll();
    EXPECT_TRUE(countsAgree());
    sentinel->dropRootReference();
    heap->collectAll();
    EXPECT_EQ(liveClasses(), base);
}

}  // namespace
}  // namespace quarnvm
