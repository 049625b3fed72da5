#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "array.h"
#include "vm_fixture.h"

namespace quarnvm {
namespace {

class GcObjectTest : public VmFixture {
protected:
    int64_t liveClasses() {
        HeapStatistics s{};
        runtime->heapStatistics(s);
        return s.classBlocks;
    }
};

TEST_F(GcObjectTest, TwoSlotsOfOneOwnerMakeOneEdgeOfCountTwo) {
    Class* owner = makeClass("Owner");
    Class* child = makeClass("Child");
    ValueSlot a, b;
    a.setOwner(owner);
    b.setOwner(owner);
    a.setObjectRef(child);
    b.setObjectRef(child);
    EXPECT_EQ(owner->references.count(), 1u);
    EXPECT_EQ(owner->edgeCount(child), 2);
    EXPECT_EQ(child->ownedCount, 2);
    a.clear();
    EXPECT_EQ(owner->edgeCount(child), 1);
    EXPECT_EQ(child->ownedCount, 1);
    b.clear();
    EXPECT_TRUE(owner->references.empty());
    owner->dropRootReference();
    child->dropRootReference();
}

// An object finds its heap by the heap's number: objects of two runtimes
// alive at once each answer their own heap, an untracked object none, and a
// heap's number is free again once the heap is gone.
TEST_F(GcObjectTest, ObjectsFindTheHeapThatTracksThem) {
    Class* mine = makeClass("Mine");
    EXPECT_EQ(mine->heap(), &runtime->gcHeap);
    auto* other = new VMRuntime;
    other->init("/tmp/other");
    Class* theirs = other->newClassObject();
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->heap(), &other->gcHeap);
    EXPECT_NE(theirs->heapSlot, mine->heapSlot);
    const uint8_t otherSlot = other->gcHeap.slot;
    Class loose;
    EXPECT_EQ(loose.heap(), nullptr);
    theirs->dropRootReference();
    other->shutdown();
    other->releaseAll();
    delete other;
    EXPECT_EQ(heapsBySlot[otherSlot].load(), nullptr);
    EXPECT_EQ(mine->heap(), &runtime->gcHeap);
    mine->dropRootReference();
}

// The first two distinct children of an owner are kept in the owner itself,
// a few more in a pooled block, further ones in a tree of pooled nodes;
// adding and dropping edges in any order keeps every child's count, and the
// nodes all go back.
TEST_F(GcObjectTest, EdgesKeepTheirCountsWhereverTheyAreKept) {
    struct Step {
        int child;
        bool add;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"two near, dropped in order", {{0, true}, {1, true}, {0, false}, {1, false}}},
        {"five, the near ones dropped first",
         {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {0, false}, {1, false}, {2, false}, {3, false}, {4, false}}},
        {"five, the far ones dropped first",
         {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {4, false}, {3, false}, {2, false}, {1, false}, {0, false}}},
        {"a freed near place is taken by the next new child",
         {{0, true}, {1, true}, {2, true}, {0, false}, {3, true}, {3, true}, {2, false}, {1, false}, {3, false}, {3, false}}},
        {"counts above one in both places",
         {{0, true}, {0, true}, {1, true}, {2, true}, {2, true}, {2, true}, {0, false}, {2, false}, {0, false}, {1, false},
          {2, false}, {2, false}}},
    };
    Class* owner = makeClass("Owner");
    Class* children[5];
    for (Class*& c : children) c = makeClass("Child");
    for (const Case& c : cases) {
        int expected[5] = {};
        for (const Step& s : c.steps) {
            if (s.add) {
                gcObject::addReference(children[s.child], owner, nullptr);
                ++expected[s.child];
            } else {
                gcObject::removeReference(children[s.child], owner);
                --expected[s.child];
            }
            uint64_t distinct = 0;
            for (int k = 0; k < 5; ++k) {
                EXPECT_EQ(owner->edgeCount(children[k]), expected[k]) << c.name << " child " << k;
                EXPECT_EQ(children[k]->ownedCount, expected[k]) << c.name << " child " << k;
                distinct += expected[k] ? 1 : 0;
            }
            EXPECT_EQ(owner->references.count(), distinct) << c.name;
            std::vector<gcObject*> listed;
            owner->references.forEachChild([&](gcObject* child) { listed.push_back(child); });
            EXPECT_EQ(listed.size(), distinct) << c.name;
            for (gcObject* child : listed) EXPECT_GT(owner->edgeCount(child), 0) << c.name;
        }
        EXPECT_TRUE(owner->references.empty()) << c.name;
        EXPECT_EQ(gcObject::referenceNodesInUse(), 0u) << c.name;
    }
    for (Class* c : children) c->dropRootReference();
    owner->dropRootReference();
}

// Children beyond the two words fill a block of five, then move into the
// tree with their counts, in whatever order they come and go: a walk
// adding and dropping edges of twelve children in three rounds of growing
// and shrinking, so that the set passes from words to block to tree and,
// as the edges go, back.
TEST_F(GcObjectTest, ManyChildrenPassFromBlockToTreeAndBack) {
    constexpr int N = 12;
    Class* owner = makeClass("Owner");
    Class* children[N];
    for (Class*& c : children) c = makeClass("Child");
    int expected[N] = {};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    uint64_t mostDistinct = 0;
    for (int step = 0; step < 3000; ++step) {
        // Growing for a while, then shrinking, three times over.
        const bool growing = (step / 500) % 2 == 0;
        const int k = int(next() % N);
        if (expected[k] > 0 && (!growing || next() % 4 == 0)) {
            gcObject::removeReference(children[k], owner);
            --expected[k];
        } else if (growing) {
            gcObject::addReference(children[k], owner, nullptr);
            ++expected[k];
        }
        uint64_t distinct = 0;
        for (int i = 0; i < N; ++i) {
            ASSERT_EQ(owner->edgeCount(children[i]), expected[i]) << "step " << step << " child " << i;
            distinct += expected[i] ? 1 : 0;
        }
        ASSERT_EQ(owner->references.count(), distinct) << "step " << step;
        std::vector<gcObject*> listed;
        owner->references.forEachChild([&](gcObject* child) { listed.push_back(child); });
        ASSERT_EQ(listed.size(), distinct) << "step " << step;
        mostDistinct = std::max(mostDistinct, distinct);
    }
    EXPECT_EQ(mostDistinct, uint64_t(N));  // the walk reached the tree
    for (int i = 0; i < N; ++i) {
        while (expected[i] > 0) {
            gcObject::removeReference(children[i], owner);
            --expected[i];
        }
    }
    EXPECT_TRUE(owner->references.empty());
    EXPECT_EQ(gcObject::referenceNodesInUse(), 0u);
    for (Class* c : children) c->dropRootReference();
    owner->dropRootReference();
}

// An edge count is kept in 16 bits beside its child's address; one past
// that moves the child into the tree with its count, in either of the two
// places, and dropping the edges again empties the set and gives back
// every node.
TEST_F(GcObjectTest, CountsPastSixteenBitsMoveIntoTheTree) {
    constexpr int32_t WIDE = 0x10002;
    Class* owner = makeClass("Owner");
    Class* first = makeClass("First");
    Class* second = makeClass("Second");
    for (Class* wide : {first, second}) {
        SCOPED_TRACE(wide == first ? "first place" : "second place");
        gcObject::addReference(first, owner, nullptr);
        gcObject::addReference(second, owner, nullptr);
        for (int32_t i = 1; i < WIDE; ++i) gcObject::addReference(wide, owner, nullptr);
        Class* other = wide == first ? second : first;
        EXPECT_EQ(owner->edgeCount(wide), WIDE);
        EXPECT_EQ(owner->edgeCount(other), 1);
        EXPECT_EQ(wide->ownedCount, WIDE);
        EXPECT_EQ(owner->references.count(), 2u);
        EXPECT_GT(gcObject::referenceNodesInUse(), 0u);
        std::vector<gcObject*> listed;
        owner->references.forEachChild([&](gcObject* child) { listed.push_back(child); });
        EXPECT_EQ(listed.size(), 2u);
        for (int32_t i = 0; i < WIDE; ++i) gcObject::removeReference(wide, owner);
        EXPECT_EQ(owner->edgeCount(wide), 0);
        EXPECT_EQ(owner->edgeCount(other), 1);
        gcObject::removeReference(other, owner);
        EXPECT_TRUE(owner->references.empty());
        EXPECT_EQ(gcObject::referenceNodesInUse(), 0u);
    }
    first->dropRootReference();
    second->dropRootReference();
    owner->dropRootReference();
}

TEST_F(GcObjectTest, LastReferenceFreesAtOnceOtherwiseOnlyCountsDrop) {
    const int64_t base = liveClasses();
    // Only root reference, no owned one: freed at once.
    Class* lone = makeClass("Lone");
    EXPECT_EQ(liveClasses(), base + 1);
    lone->dropRootReference();
    EXPECT_EQ(liveClasses(), base);

    // Root dropped while owned: only the root count falls; the owner's edge
    // removal is then the last reference.
    Class* owner = makeClass("Owner");
    Class* child = makeClass("Child");
    ValueSlot member;
    member.setOwner(owner);
    member.setObjectRef(child);
    child->dropRootReference();
    EXPECT_EQ(child->rootCount, 0);
    EXPECT_EQ(child->ownedCount, 1);
    EXPECT_EQ(liveClasses(), base + 2);
    member.clear();
    EXPECT_EQ(liveClasses(), base + 1);

    // Owned reference removed while a root reference is left: only ownedCount falls.
    Class* kept = makeClass("Kept");
    member.setObjectRef(kept);
    member.clear();
    EXPECT_EQ(kept->ownedCount, 0);
    EXPECT_EQ(kept->rootCount, 1);
    EXPECT_EQ(liveClasses(), base + 2);
    kept->dropRootReference();
    owner->dropRootReference();
    EXPECT_EQ(liveClasses(), base);
}

TEST_F(GcObjectTest, AddReferenceReplacingItselfChangesNothing) {
    Class* owner = makeClass("Owner");
    Class* child = makeClass("Child");
    gcObject::addReference(child, owner, nullptr);
    gcObject::addReference(child, owner, child);
    EXPECT_EQ(owner->edgeCount(child), 1);
    EXPECT_EQ(child->ownedCount, 1);
    gcObject::removeReference(child, owner);
    child->dropRootReference();
    owner->dropRootReference();
}

TEST_F(GcObjectTest, CyclesOutliveTheirRootReferences) {
    Class* node = makeClass("Node");
    const char* names[] = {"next"};
    node->declareFieldNames(names, 1);
    const int64_t base = liveClasses();
    ValueSlot a, b;
    node->newInstance(ctx, a);
    node->newInstance(ctx, b);
    Class* objectA = static_cast<Class*>(a.asObject());
    Class* objectB = static_cast<Class*>(b.asObject());
    ASSERT_EQ(objectA->fieldRef(0, 0)->owner, objectA);
    objectA->fieldRef(0, 0)->setObjectRef(objectB);
    objectB->fieldRef(0, 0)->setObjectRef(objectA);
    // The allocations' root references were handed to a and b raw; drop them.
    PendingRelease ra, rb;
    a.takeOut(ra);
    b.takeOut(rb);
    ra.run();
    rb.run();
    EXPECT_EQ(liveClasses(), base + 2);  // counting alone never frees a cycle
    EXPECT_EQ(objectA->rootCount, 0);
    // Breaking one edge lets counting free both.
    objectA->fieldRef(0, 0)->clear();
    EXPECT_EQ(liveClasses(), base);
    node->dropRootReference();
}

TEST_F(GcObjectTest, DroppingARootDuringClearingOnlyLowersTheCount) {
    Class* c = makeClass("C");
    c->addRootReference();
    c->state.store(GC_CLEARING);
    c->rootCount = 1;  // as if the collector's own reference were the one left
    gcObject::release(c);
    EXPECT_EQ(c->rootCount, 0);
    EXPECT_EQ(c->state.load(), GC_CLEARING);
    c->state.store(GC_LIVE);
    c->rootCount = 1;
    c->dropRootReference();
}

// A finalizer that stores its object in a static slot brings it back to life.
ValueSlot* resurrectionTarget = nullptr;
int finalizerRuns = 0;
void resurrectingFinalizer(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    ++finalizerRuns;
    if (resurrectionTarget) resurrectionTarget->assign(*self);
}

TEST_F(GcObjectTest, FinalizerResurrectionRunsTheFinalizerOnce) {
    const int64_t base = liveClasses();
    Class* cls = makeClass("Phoenix");
    cls->addNative(runtime, {&resurrectingFinalizer, 0, 1});
    ASSERT_NE(cls->words->finalizer, nullptr);
    ValueSlot made;
    ASSERT_TRUE(cls->newInstance(ctx, made));
    Class* object = static_cast<Class*>(made.asObject());
    EXPECT_EQ(object->state.load(), GC_FINALIZER_PENDING);

    ValueSlot keeper;  // a static slot: no owner
    keeper.markShared();
    resurrectionTarget = &keeper;
    finalizerRuns = 0;
    made.clear();  // the last reference: the finalizer runs and keeps the object
    EXPECT_EQ(finalizerRuns, 1);
    EXPECT_EQ(keeper.object(), object);
    EXPECT_EQ(object->state.load(), GC_LIVE);
    EXPECT_EQ(object->rootCount, 1);
    EXPECT_EQ(liveClasses(), base + 2);

    resurrectionTarget = nullptr;
    keeper.clear();  // freed now, without a second finalizer run
    EXPECT_EQ(finalizerRuns, 1);
    EXPECT_EQ(liveClasses(), base + 1);
    cls->dropRootReference();
    EXPECT_EQ(liveClasses(), base);
}

TEST_F(GcObjectTest, FinalizerThatKeepsNothingLetsTheObjectGo) {
    const int64_t base = liveClasses();
    Class* cls = makeClass("Plain");
    cls->addNative(runtime, {&resurrectingFinalizer, 0, 1});
    ValueSlot made;
    cls->newInstance(ctx, made);
    finalizerRuns = 0;
    resurrectionTarget = nullptr;
    made.clear();
    EXPECT_EQ(finalizerRuns, 1);
    EXPECT_EQ(liveClasses(), base + 1);
    cls->dropRootReference();
}

TEST_F(GcObjectTest, FinalizerOnAThreadWithoutAContextBorrowsOne) {
    Class* cls = makeClass("Borrower");
    cls->addNative(runtime, {&resurrectingFinalizer, 0, 1});
    ValueSlot made;
    cls->newInstance(ctx, made);
    ThreadAttachGuard::setCurrent(nullptr);
    finalizerRuns = 0;
    made.clear();
    EXPECT_EQ(finalizerRuns, 1);
    HeapStatistics s{};
    runtime->heapStatistics(s);
    EXPECT_EQ(s.contextBlocks, 1);  // the lent Context went back; the main one stays
    ThreadAttachGuard::setCurrent(ctx);
    cls->dropRootReference();
}

// ---- Object base ---------------------------------------------------------------------------------------

TEST_F(GcObjectTest, AFreshObjectAnswersNeutrally) {
    Object o;
    ValueSlot v, r;
    EXPECT_FALSE(o.isArray() || o.isClass() || o.isBinding() || o.isInstance());
    EXPECT_EQ(o.reserved1() + o.reserved2() + o.reserved3(), 0);
    EXPECT_EQ(o.arrayData(), nullptr);
    EXPECT_EQ(o.nativePointer(), nullptr);
    EXPECT_FALSE(o.newInstance(ctx, r));
    EXPECT_EQ(o.staticMethod(0, 0), nullptr);
    EXPECT_EQ(o.outerInstanceMethod(1, 0), nullptr);
    EXPECT_FALSE(o.setField(0, 0, v));
    EXPECT_EQ(o.fieldRef(0, 0), nullptr);
    EXPECT_EQ(o.sideEntry(ctx, 1), nullptr);
    EXPECT_EQ(o.classEntry(), nullptr);
    EXPECT_EQ(o.className(), nullptr);
    EXPECT_FALSE(o.inheritsFrom(&o));
    EXPECT_EQ(o.type, 0u);
    EXPECT_EQ(o.kind, GC_KIND_OBJECT);
}

TEST_F(GcObjectTest, SideListCountsFromOneAndHoldsEdges) {
    Class* holder = makeClass("Holder");
    Class* x = makeClass("X");
    holder->setSideEntry(ctx, 5, x);
    for (uint32_t i = 1; i <= 4; ++i) EXPECT_EQ(holder->sideEntry(ctx, i), nullptr);
    EXPECT_EQ(holder->sideEntry(ctx, 5), x);
    EXPECT_EQ(holder->sideEntry(ctx, 6), nullptr);
    EXPECT_EQ(holder->sideEntry(ctx, 0), nullptr);
    EXPECT_EQ(x->ownedCount, 1);
    holder->setSideEntry(ctx, 5, holder == x ? nullptr : nullptr);
    EXPECT_EQ(x->ownedCount, 0);
    holder->setSideEntry(ctx, 2, x);
    x->dropRootReference();  // the side list keeps it
    EXPECT_EQ(holder->sideEntry(ctx, 2), x);
    holder->dropRootReference();  // clearing the holder drops the edge and frees x
}

TEST_F(GcObjectTest, LocksAreCountedAndReleasedWithTheObject) {
    int32_t monitors = Object::liveMonitors(), rwlocks = Object::liveRwLocks();
    Class* c = makeClass("Locked");
    c->ensureMonitor();
    c->ensureMonitor();
    c->ensureRwLock();
    EXPECT_EQ(Object::liveMonitors(), monitors + 1);
    EXPECT_EQ(Object::liveRwLocks(), rwlocks + 1);
    c->dropRootReference();
    EXPECT_EQ(Object::liveMonitors(), monitors);
    EXPECT_EQ(Object::liveRwLocks(), rwlocks);
}

// ---- graphs as deep as they are long ----------------------------------------------------------
// A chain of a million objects, each holding the next one, must be freed
// when its head goes, when the collector finds it unreachable and when the
// runtime is torn down, without following the chain on the native stack.

constexpr int64_t kDepth = 1000000;

enum class Link { Instance, Array, Closure };
enum class End { DropHead, Collect, Teardown };

struct DeepCase {
    const char* name;
    Link link;
    End end;
};

class DeepGraphTest : public VmFixture, public ::testing::WithParamInterface<DeepCase> {
protected:
    Class* nodeClass = nullptr;

    int64_t liveObjects() {
        HeapStatistics s{};
        runtime->heapStatistics(s);
        return s.classBlocks + s.arrayBlocks + s.closureBlocks;
    }

    // One new object of the kind with one slot, owned by the object, that
    // holds the next object of a chain.  The caller holds its root.
    gcObject* makeNode(Link link) {
        switch (link) {
            case Link::Instance: {
                ValueSlot made;
                nodeClass->newInstance(ctx, made);
                gcObject* o = made.object();
                PendingRelease none;
                made.forget(none);  // newInstance hands over its creation root
                return o;
            }
            case Link::Array: {
                Array* a = runtime->newArray();
                EXPECT_TRUE(a->allocate(ctx, VT_OBJECT, 1));
                return a;
            }
            case Link::Closure: {
                Closesure* c = runtime->newClosure();
                c->reserve(1);
                return c;
            }
        }
        return nullptr;
    }

    // Makes `next` the object that `node` holds.
    void link(Link kind, gcObject* node, gcObject* next) {
        switch (kind) {
            case Link::Instance: static_cast<Class*>(node)->fieldRef(0, 0)->setObjectRef(next); break;
            case Link::Array: {
                ValueSlot index, value;
                index.setInt(0);
                value.setObjectRef(next);
                static_cast<Array*>(node)->writeElement(ctx, index, value);
                value.clear();
                break;
            }
            case Link::Closure: static_cast<Closesure*>(node)->slot(0)->setObjectRef(next); break;
        }
    }

    // A chain of kDepth objects; answers the head with its root reference.
    // With `cycle` the last object holds the head again.
    gcObject* makeChain(Link kind, bool cycle) {
        gcObject* head = makeNode(kind);
        gcObject* last = head;
        // Only the head keeps a root reference: every other node is held by
        // the one before it.
        for (int64_t i = 1; i < kDepth; ++i) {
            gcObject* node = makeNode(kind);
            link(kind, last, node);
            node->dropRootReference();
            last = node;
        }
        if (cycle) link(kind, last, head);
        return head;
    }
};

TEST_P(DeepGraphTest, ChainIsFreedWithoutRecursion) {
    const DeepCase& c = GetParam();
    nodeClass = makeClass("Node");
    const char* names[] = {"next"};
    nodeClass->declareFieldNames(names, 1);
    const int64_t before = liveObjects();
    gcObject* head = makeChain(c.link, c.end == End::Collect);
    EXPECT_EQ(liveObjects(), before + kDepth);
    switch (c.end) {
        case End::DropHead:
            head->dropRootReference();
            EXPECT_EQ(liveObjects(), before);
            break;
        case End::Collect:
            // A cycle: counting keeps it, the collector's sweep frees it.
            head->dropRootReference();
            EXPECT_EQ(liveObjects(), before + kDepth);
            runtime->collectGarbage();
            EXPECT_EQ(liveObjects(), before);
            break;
        case End::Teardown:
            // Left to the runtime: its shutdown drops the pin, and the
            // fixture checks that every block came back.
            runtime->pinObject(head);
            head->dropRootReference();
            break;
    }
    nodeClass->dropRootReference();
}

const DeepCase kDeepCases[] = {
    {"InstancesDropped", Link::Instance, End::DropHead},
    {"InstancesCollected", Link::Instance, End::Collect},
    {"InstancesAtTeardown", Link::Instance, End::Teardown},
    {"ArraysDropped", Link::Array, End::DropHead},
    {"ArraysCollected", Link::Array, End::Collect},
    {"ArraysAtTeardown", Link::Array, End::Teardown},
    {"ClosuresDropped", Link::Closure, End::DropHead},
    {"ClosuresCollected", Link::Closure, End::Collect},
    {"ClosuresAtTeardown", Link::Closure, End::Teardown},
};

INSTANTIATE_TEST_SUITE_P(Chains, DeepGraphTest, ::testing::ValuesIn(kDeepCases),
                         [](const ::testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnvm
