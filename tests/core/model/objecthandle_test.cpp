#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "model_doubles.h"
#include "qvsmartcore.h"

namespace {

// Every test starts and ends with an empty live-object set and generation 0.
class LiveObjects : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LiveObjectSet::size(), 0u);
        newObjectGeneration = 0;
        sweepGeneration = 0;
    }
    void TearDown() override {
        LiveObjectSet::clear();
        newObjectGeneration = 0;
        sweepGeneration = 0;
    }
    DeathLog log;
};

// Links a's operand 0 to b (a holds one reference on b).
void linkTo(qvircode* a, qvircode* b) {
    a->setOperandCount(std::max<uint64_t>(a->operandCount, 1));
    a->operand(0).target = b;
}

TEST_F(LiveObjects, CountingFromConstructionToRelease) {
    auto* a = new TrackedCode(&log);
    EXPECT_EQ(a->refCount, 0);
    registerLiveObject(a);
    {
        ObjectHandle<qvircode> h(a);
        EXPECT_EQ(a->refCount, 1);
        EXPECT_TRUE(LiveObjectSet::contains(a));
    }
    EXPECT_TRUE(log.saw(a));
    EXPECT_EQ(LiveObjectSet::size(), 0u);

    // Not registered: destroyed all the same.
    auto* b = new TrackedCode(&log);
    ObjectHandle<qvircode>(b).release();
    EXPECT_TRUE(log.saw(b));
}

TEST_F(LiveObjects, EmptyHandleComparesWithZeroAndNull) {
    ObjectHandle<qvircode> h;
    EXPECT_TRUE(h == 0);
    EXPECT_TRUE(h == nullptr);
    EXPECT_FALSE(h != 0);
    h.release();
    EXPECT_TRUE(h.empty());
    ObjectHandle<IRObject> z(0);
    EXPECT_TRUE(z == 0);
    EXPECT_EQ(z.reserved0, 0u);
    EXPECT_EQ(z.reserved1, 0u);
}

TEST_F(LiveObjects, ConversionKeepsPointeeAndTakesOwnReleaseFunction) {
    auto* a = new TrackedCode(&log);
    ObjectHandle<IRObject> asObj = asObject(a);
    ObjectHandle<ClassObject> asClass(asObj);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(static_cast<void*>(asClass.get()), static_cast<void*>(a));
    EXPECT_EQ(asClass.releaseFn, &ObjectHandle<ClassObject>::deleteObject);
    EXPECT_TRUE(asClass == asObj);
    EXPECT_TRUE(asObj == asClass);
    EXPECT_TRUE(asClass == static_cast<qvircode*>(a));
    asObj.release();
    EXPECT_FALSE(log.saw(a));
    asClass.release();  // the last handle, of another class, frees it
    EXPECT_TRUE(log.saw(a));
}

TEST_F(LiveObjects, AssignmentCounts) {
    auto* a = new TrackedCode(&log);
    auto* b = new TrackedCode(&log);
    ObjectHandle<qvircode> h(a);
    h = h;  // the only handle assigned to itself
    EXPECT_FALSE(log.saw(a));
    EXPECT_EQ(a->refCount, 1);

    ObjectHandle<qvircode> g(b);
    h = g;
    EXPECT_TRUE(log.saw(a));
    EXPECT_EQ(b->refCount, 2);

    g = 0;
    EXPECT_EQ(b->refCount, 1);
    h = 0;  // the empty handle assigned to the only handle
    EXPECT_TRUE(log.saw(b));
}

// A handle is its pointee alone: expression results, member tables and the
// model objects hold handles by the hundred thousand in a large build.  A
// list of them moves them as bytes when it grows, and each entry still
// holds exactly one reference, let go of when the list is emptied.
TEST_F(LiveObjects, AHandleIsOneWordAndAGrowingListKeepsEachReference) {
    EXPECT_EQ(sizeof(ObjectHandle<IRObject>), sizeof(void*));
    EXPECT_EQ(sizeof(ObjectHandle<qvircode>), sizeof(void*));

    std::vector<TrackedCode*> made;
    {
        nystl::nyvector<ObjectHandle<qvircode>> list;
        for (int i = 0; i < 100; ++i) {
            made.push_back(new TrackedCode(&log));
            list.push_back(ObjectHandle<qvircode>(made.back()));
        }
        ObjectHandle<qvircode> kept = list.data[37];
        for (TrackedCode* c : made) EXPECT_EQ(c->refCount, c == made[37] ? 2 : 1);
        list.clear();
        EXPECT_EQ(log.dead.size(), 99u);
        EXPECT_FALSE(log.saw(made[37]));
        EXPECT_EQ(kept.get(), made[37]);
    }
    EXPECT_TRUE(log.saw(made[37]));
}

TEST_F(LiveObjects, RegisteringTwiceKeepsOneEntry) {
    auto* a = new TrackedCode(&log);
    registerLiveObject(a);
    registerLiveObject(a);
    EXPECT_EQ(LiveObjectSet::size(), 1u);
    ObjectHandle<qvircode>(a).release();
    EXPECT_EQ(LiveObjectSet::size(), 0u);
}

TEST_F(LiveObjects, GenerationStampedAtConstruction) {
    newObjectGeneration = 7;
    TrackedCode a;
    newObjectGeneration = 8;
    EXPECT_EQ(a.generation, 7u);
}

TEST_F(LiveObjects, DroppingTheHeadOfALongChainDoesNotNest) {
    constexpr int kChain = 100000;
    auto* head = new TrackedCode(&log);
    ObjectHandle<qvircode> held(head);
    qvircode* prev = head;
    for (int i = 1; i < kChain; ++i) {
        auto* next = new TrackedCode(&log);
        linkTo(prev, next);
        prev = next;
    }
    held.release();
    EXPECT_EQ(log.dead.size(), size_t(kChain));
}

// ---- end-of-build sweep -----------------------------------------------------

TEST_F(LiveObjects, SweepFreesATwoObjectCycle) {
    auto* a = new TrackedCode(&log);
    auto* b = new TrackedCode(&log);
    registerLiveObject(a);
    registerLiveObject(b);
    linkTo(a, b);
    linkTo(b, a);
    sweepLiveObjects();
    EXPECT_TRUE(log.saw(a));
    EXPECT_TRUE(log.saw(b));
    EXPECT_EQ(LiveObjectSet::size(), 0u);
}

// The set's table grows and shrinks under many addresses whose probe runs
// overlap and wrap; after every erase each address is found exactly when it
// is listed, and the sweep's order is ascending.
TEST_F(LiveObjects, SetKeepsMembershipThroughGrowthAndErasure) {
    std::vector<uint64_t> storage(40000);
    std::vector<qvSmartCore*> all;
    for (size_t i = 0; i < storage.size(); i += 2) all.push_back(reinterpret_cast<qvSmartCore*>(&storage[i]));
    std::mt19937_64 rng(7);
    std::shuffle(all.begin(), all.end(), rng);
    for (qvSmartCore* p : all) EXPECT_TRUE(LiveObjectSet::insert(p));
    EXPECT_FALSE(LiveObjectSet::insert(all[17]));  // listed once
    EXPECT_EQ(LiveObjectSet::size(), all.size());
    nystl::nyvector<qvSmartCore*> sorted = LiveObjectSet::sortedAddresses();
    ASSERT_EQ(sorted.size(), all.size());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), std::less<qvSmartCore*>()));

    std::vector<bool> listed(all.size(), true);
    for (size_t round = 0; round < all.size(); ++round) {
        const size_t k = (round * 7919) % all.size();
        if (!listed[k]) continue;
        LiveObjectSet::erase(all[k]);
        listed[k] = false;
        if (round % 997 == 0) {
            for (size_t j = 0; j < all.size(); ++j) ASSERT_EQ(LiveObjectSet::contains(all[j]), listed[j]) << j;
        }
    }
    size_t left = 0;
    for (size_t j = 0; j < all.size(); ++j) {
        EXPECT_EQ(LiveObjectSet::contains(all[j]), listed[j]);
        left += listed[j];
    }
    EXPECT_EQ(LiveObjectSet::size(), left);
    // An address never listed, and erasing it, change nothing.
    LiveObjectSet::erase(reinterpret_cast<qvSmartCore*>(&storage[1]));
    EXPECT_EQ(LiveObjectSet::size(), left);
    LiveObjectSet::clear();
    EXPECT_EQ(LiveObjectSet::size(), 0u);
    EXPECT_FALSE(LiveObjectSet::contains(all[0]));
}

// While a process does not track its objects (a command-line build that
// ends without a sweep) registering lists nothing; releasing still frees.
TEST_F(LiveObjects, UntrackedObjectsAreNotListedAndStillFreed) {
    LiveObjectSet::setTracking(false);
    auto* a = new TrackedCode(&log);
    registerLiveObject(a);
    LiveObjectSet::setTracking(true);
    EXPECT_EQ(LiveObjectSet::size(), 0u);
    ObjectHandle<qvircode>(a).release();
    EXPECT_TRUE(log.saw(a));
}

// The sweep's copy of the set: same shape, colours and pointers, in a tree
// of its own.
TEST_F(LiveObjects, CopyOfTheSetHasItsShapeColoursAndPointers) {
    LiveObjectTree source;
    std::vector<char> bytes(600);
    for (size_t i = 0; i < bytes.size(); i += 3) source.insert(reinterpret_cast<qvSmartCore*>(&bytes[i]));
    for (size_t i = 1; i < bytes.size(); i += 7) source.insert(reinterpret_cast<qvSmartCore*>(&bytes[i]));
    LiveObjectTree copy;
    copy.root = new (copy.map_alloc(sizeof(LiveObjectTree::node))) LiveObjectTree::node(nystl::nyrb_red, nullptr);
    copyLiveObjectTree(copy.root, copy, source.root);
    copy.count = source.count;
    std::function<void(const LiveObjectTree::node*, const LiveObjectTree::node*, const LiveObjectTree::node*)> same =
        [&](const LiveObjectTree::node* a, const LiveObjectTree::node* b, const LiveObjectTree::node* parent) {
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (!a) return;
            EXPECT_NE(a, b);
            EXPECT_EQ(a->element, b->element);
            EXPECT_EQ(a->colour, b->colour);
            EXPECT_EQ(b->parent, parent);
            same(a->left, b->left, b);
            same(a->right, b->right, b);
        };
    same(source.root, copy.root, nullptr);
}

TEST_F(LiveObjects, SweepFreesAnUnheldObject) {
    auto* a = new TrackedCode(&log);
    registerLiveObject(a);
    sweepLiveObjects();
    EXPECT_TRUE(log.saw(a));
    EXPECT_EQ(LiveObjectSet::size(), 0u);
}

TEST_F(LiveObjects, SweepSkipsAnObjectThatDiedEarlierInTheWalk) {
    // The lower address is visited first and holds the only reference on the
    // higher one, which dies before the walk reaches it.
    auto* x = new TrackedCode(&log);
    auto* y = new TrackedCode(&log);
    qvircode* low = std::min<qvircode*>(x, y);
    qvircode* high = std::max<qvircode*>(x, y);
    linkTo(low, high);
    registerLiveObject(low);
    registerLiveObject(high);
    sweepLiveObjects();
    EXPECT_EQ(log.dead.size(), 2u);
    EXPECT_EQ(LiveObjectSet::size(), 0u);
}

TEST_F(LiveObjects, SweepKeepsHeldObjectsUnlinkedAndOtherGenerationsIntact) {
    auto* held = new TrackedCode(&log);
    auto* heldTarget = new TrackedCode(&log);
    linkTo(held, heldTarget);
    registerLiveObject(held);
    registerLiveObject(heldTarget);
    ObjectHandle<qvircode> outside(held);  // e.g. a process-wide handle

    newObjectGeneration = 1;
    auto* other = new TrackedCode(&log);
    newObjectGeneration = 0;
    auto* kept = new TrackedCode(&log);  // swept generation, held by `other`
    registerLiveObject(other);
    registerLiveObject(kept);
    linkTo(other, kept);
    ObjectHandle<qvircode> otherAnalysis(other);

    sweepLiveObjects();

    EXPECT_FALSE(log.saw(held));
    EXPECT_EQ(held->refCount, 1);
    EXPECT_TRUE(held->operand(0).target.empty());
    EXPECT_TRUE(log.saw(heldTarget));

    EXPECT_FALSE(log.saw(other));
    EXPECT_EQ(other->operand(0).target.get(), kept);
    EXPECT_FALSE(log.saw(kept));
    EXPECT_EQ(kept->refCount, 1);

    // Releasing the other generation later frees it with everything it held.
    sweepGeneration = 1;
    otherAnalysis.release();
    sweepLiveObjects();
    EXPECT_TRUE(log.saw(other));
    EXPECT_TRUE(log.saw(kept));
    EXPECT_EQ(LiveObjectSet::size(), 1u);  // `held`, still owned outside
}

TEST_F(LiveObjects, ClearLinksThenReleaseEmptiesEveryHandle) {
    // Two built-in type objects that refer to each other; nothing else holds
    // them, so emptying the handles destroys both.
    auto* a = new TrackedCode(&log);
    auto* b = new TrackedCode(&log);
    linkTo(a, b);
    linkTo(b, a);
    auto* c = new TrackedCode(&log);
    ObjectHandle<IRObject> first = asObject(a);
    ObjectHandle<ClassObject> second(asObject(b));
    ObjectHandle<ClassObject> third(asObject(c));
    ObjectHandle<qvircode> elsewhere(c);
    clearLinksThenRelease(first, second, third);
    EXPECT_TRUE(first.empty() && second.empty() && third.empty());
    EXPECT_TRUE(log.saw(a));
    EXPECT_TRUE(log.saw(b));
    EXPECT_FALSE(log.saw(c));
}

}  // namespace

// The one-word reference of operands and code owners counts exactly as a
// handle does: copies and conversions take a reference, moves and take()
// pass one on, and the last one dropped frees the object.
TEST_F(LiveObjects, OneWordReferenceCountsAsAHandleDoes) {
    static_assert(sizeof(ObjectRef<qvircode>) == sizeof(void*));
    auto* a = new TrackedCode(&log);
    registerLiveObject(a);
    {
        ObjectRef<qvircode> r{ObjectHandle<qvircode>(a)};  // moved in from a temporary handle
        EXPECT_EQ(a->refCount, 1);
        ObjectRef<IRObject> copy = ObjectHandle<IRObject>(r);  // converted both ways
        EXPECT_EQ(a->refCount, 2);
        EXPECT_TRUE(copy == r);
        EXPECT_TRUE(r == static_cast<qvircode*>(a));
        ObjectHandle<qvircode> held = r;
        EXPECT_EQ(a->refCount, 3);
        ObjectRef<qvircode> moved(std::move(r));
        EXPECT_TRUE(r.empty());
        EXPECT_TRUE(r == 0);
        EXPECT_EQ(a->refCount, 3);
        ObjectHandle<qvircode> taken = moved.take();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(a->refCount, 3);
        EXPECT_EQ(taken.releaseFn, &ObjectHandle<qvircode>::deleteObject);
        ObjectHandle<qvircode> fromRvalue = std::move(copy);
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(a->refCount, 3);
        copy = held;
        copy = copy;  // the last copy stored over itself keeps the object
        EXPECT_EQ(a->refCount, 4);
        held.release();
        taken.release();
        fromRvalue.release();
        EXPECT_FALSE(log.saw(a));
        EXPECT_EQ(a->refCount, 1);
    }
    EXPECT_TRUE(log.saw(a));  // the reference was the last owner
    EXPECT_EQ(LiveObjectSet::size(), 0u);

    // An operand that lets go of its target through assignment of 0.
    auto* b = new TrackedCode(&log);
    auto* c = new TrackedCode(&log);
    ObjectHandle<qvircode> holder(c);
    linkTo(c, b);
    EXPECT_EQ(b->refCount, 1);
    c->operand(0).target = 0;
    EXPECT_TRUE(log.saw(b));
    holder.release();
    EXPECT_TRUE(log.saw(c));
}
