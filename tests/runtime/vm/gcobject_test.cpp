#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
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
// a few more in a pooled block, further ones in a table; adding and
// dropping edges in any order keeps every child's count, and the block and
// the table all go back.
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
// table with their counts, in whatever order they come and go: a walk
// adding and dropping edges of twelve children in three rounds of growing
// and shrinking, so that the set passes from words to block to table and,
// as the edges go, back.
TEST_F(GcObjectTest, ManyChildrenPassFromBlockToTableAndBack) {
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
    EXPECT_EQ(mostDistinct, uint64_t(N));  // the walk reached the table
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
// that moves the child into the table with its count, in either of the two
// places, and dropping the edges again empties the set and gives back
// the table.
TEST_F(GcObjectTest, CountsPastSixteenBitsMoveIntoTheTable) {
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

// The set against a plain map of counts, for several owners sharing their
// children: every step checks each child's count, the number of distinct
// children, and that the walk lists each held child exactly once.  The set
// never reads a child, so the children are addresses only: spaced as
// objects are (16 bytes and more apart), some in a run of neighbours, some
// far apart, and some above 48 bits (never kept in a word).  Steps add and
// drop edges, or replace one child's edge by another's as a store over an
// element does, wherever the two children are kept.
TEST_F(GcObjectTest, EdgeSetsAgreeWithACountModel) {
    using Model = std::map<uintptr_t, int64_t>;
    struct Owner {
        ReferenceSet set;
        Model model;
    };
    auto address = [](int k) {
        if (k % 17 == 5) return (uintptr_t(1) << 52) + uintptr_t(k) * 48;  // above 48 bits
        if (k % 3 == 0) return uintptr_t(0x7f0000000000) + uintptr_t(k) * 4096;  // far apart
        return uintptr_t(0x10000) + uintptr_t(k) * 16;  // neighbours
    };
    auto child = [&](int k) { return reinterpret_cast<gcObject*>(address(k)); };
    auto agree = [&](const Owner& o, int children, const std::string& where) {
        uint64_t distinct = 0;
        for (int k = 0; k < children; ++k) {
            auto it = o.model.find(address(k));
            const int64_t want = it == o.model.end() ? 0 : it->second;
            if (o.set.edges(child(k)) != want) {
                ADD_FAILURE() << where << ": child " << k << " has " << o.set.edges(child(k)) << " edges, not " << want;
                return false;
            }
            distinct += want != 0;
        }
        Model listed;
        o.set.forEachChild([&](gcObject* c) { ++listed[reinterpret_cast<uintptr_t>(c)]; });
        bool once = listed.size() == distinct;
        for (const auto& [a, n] : listed) once = once && n == 1 && o.model.count(a) != 0;
        EXPECT_TRUE(once) << where << ": the walk lists " << listed.size() << " children, not " << distinct;
        EXPECT_EQ(o.set.count(), distinct) << where;
        EXPECT_EQ(o.set.empty(), distinct == 0) << where;
        return once;
    };
    struct Step {
        int owner, child, times;  // times < 0: that many edges dropped
        int previous = -1;        // when set: `times` edges of it replaced by the child's
    };
    struct Case {
        const char* name;
        int children;
        std::vector<Step> steps;  // then a random walk of `walk` steps
        int walk;
    };
    std::vector<Step> many;  // 3000 children into one owner, then out from the middle on
    for (int k = 0; k < 3000; ++k) many.push_back({0, k, 1 + k % 3});
    for (int k = 1500; k < 4500; ++k) many.push_back({0, k % 3000, -(1 + k % 3000 % 3)});
    std::vector<Step> overflow;  // one child past 16 bits of count among a table's children
    for (int k = 0; k < 12; ++k) overflow.push_back({0, k, 1});
    overflow.push_back({0, 1, 0x10000});
    overflow.push_back({0, 0, 0x10000});
    overflow.push_back({0, 1, -0x10001});
    for (int k = 2; k < 12; ++k) overflow.push_back({0, k, -1});
    overflow.push_back({0, 0, -0x10001});
    // Two owners as the two arrays of a merge sort, each holding every child
    // once: each store into either replaces the slot's child by another.
    std::vector<Step> sorting;
    {
        constexpr int N = 3000;
        std::vector<int> a(N), tmp(N), key(N);
        uint32_t seed = 99;
        for (int k = 0; k < N; ++k) {
            a[k] = tmp[k] = k;
            seed = seed * 1103515245u + 12345u;
            key[k] = int(seed >> 8) % 1000;
            sorting.push_back({0, k, 1});
            sorting.push_back({1, k, 1});
        }
        auto store = [&](int owner, std::vector<int>& into, int at, int k) {
            if (into[at] != k) sorting.push_back({owner, k, 1, into[at]});
            into[at] = k;
        };
        for (int width = 1; width < N; width *= 2) {
            for (int lo = 0; lo + width < N; lo += 2 * width) {
                const int mid = lo + width, hi = std::min(N, lo + 2 * width);
                int i = lo, j = mid, k = lo;
                while (i < mid || j < hi) {
                    if (j >= hi || (i < mid && key[a[i]] <= key[a[j]])) store(1, tmp, k++, a[i++]);
                    else store(1, tmp, k++, a[j++]);
                }
                for (k = lo; k < hi; ++k) store(0, a, k, tmp[k]);
            }
        }
        for (int k = 0; k < N; ++k) {
            sorting.push_back({0, k, -1});
            sorting.push_back({1, k, -1});
        }
    }
    // Forty children each replaced by one, which then gives its edges back
    // one by one, first in the table, then from the first word.
    std::vector<Step> gathering;
    for (int k = 1; k <= 40; ++k) gathering.push_back({0, k, 1});
    for (int k = 1; k <= 40; ++k) gathering.push_back({0, 0, 1, k});
    for (int k = 1; k <= 40; ++k) gathering.push_back({0, k, 1, 0});
    gathering.push_back({0, 0, 1});
    for (int k = 1; k <= 40; ++k) gathering.push_back({0, 0, 1, k});
    for (int k = 1; k <= 40; ++k) gathering.push_back({0, k, 1, 0});
    for (int k = 1; k <= 40; ++k) gathering.push_back({0, k, -1});
    gathering.push_back({0, 0, -1});
    // A table at its load limit (one child in the first word, twelve in the
    // sixteen places) takes a new child for one of three edges: it grows.
    // Then the same once the first word is free: the new child goes there,
    // and is replaced from there.
    // Hundreds of children each holding one edge for a while, eight at a
    // time, then every seventh coming back for the one edge that is passed
    // on from child to child: the table keeps the places of the children
    // that left until it fills, then is rebuilt around those with edges.
    std::vector<Step> passing;
    for (int k = 0; k < 600; ++k) {
        passing.push_back({0, k, 1});
        if (k >= 8) passing.push_back({0, k - 8, -1});
    }
    for (int k = 0, held = 599; k < 592; held = k, k += 7) passing.push_back({0, k, 1, held});
    // Children that left a table and kept their places coming back, each
    // for the last edge of one that stays, back and forth; then most leave
    // for good (the table halves) and the rest trade the same way with
    // those that left last, and then all go.
    std::vector<Step> returning;
    for (int k = 0; k < 200; ++k) returning.push_back({0, k, 1});
    for (int k = 0; k < 100; ++k) returning.push_back({0, k, -1});
    for (int round = 0; round < 2; ++round) {
        for (int k = 100; k < 200; ++k) returning.push_back({0, k - 100, 1, k});
        for (int k = 100; k < 200; ++k) returning.push_back({0, k, 1, k - 100});
    }
    for (int k = 100; k < 176; ++k) returning.push_back({0, k, -1});
    for (int round = 0; round < 2; ++round) {
        for (int k = 188; k < 200; ++k) returning.push_back({0, k - 24, 1, k});
        for (int k = 188; k < 200; ++k) returning.push_back({0, k, 1, k - 24});
    }
    for (int k = 176; k < 200; ++k) returning.push_back({0, k, -1});
    std::vector<Step> growing;
    for (int k = 0; k <= 12; ++k) growing.push_back({0, k, k == 5 ? 3 : 1});
    growing.push_back({0, 13, 1, 5});
    growing.push_back({0, 0, -1});
    growing.push_back({0, 14, 1, 5});
    growing.push_back({0, 5, 1, 14});
    for (int k = 1; k <= 13; ++k) growing.push_back({0, k, k == 5 ? -2 : -1});
    const std::vector<Case> cases = {
        {"one child added and dropped twice", 2, {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1}, {0, 0, -1}}, 0},
        {"the same children in three owners",
         8,
         {{0, 0, 2}, {1, 0, 1}, {2, 0, 3}, {0, 1, 1}, {1, 2, 1}, {0, 0, -2}, {2, 0, -1}, {1, 0, -1}, {2, 0, -2}, {0, 1, -1},
          {1, 2, -1}},
         0},
        {"past the block into the table and back to empty",
         20,
         {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}, {0, 6, 1}, {0, 7, 1}, {0, 8, 2}, {0, 9, 1},
          {0, 10, 1}, {0, 0, -1}, {0, 11, 1}, {0, 8, -1}, {0, 1, -1}, {0, 2, -1}, {0, 3, -1}, {0, 4, -1}, {0, 6, -1},
          {0, 7, -1}, {0, 8, -1}, {0, 9, -1}, {0, 10, -1}, {0, 11, -1}},
         0},
        {"thousands of children grow and shrink the table", 3000, many, 0},
        {"counts past 16 bits beside a table", 12, overflow, 0},
        {"a random walk over three owners", 400, {}, 40000},
        {"a child replaced by itself keeps its edges", 3, {{0, 0, 1}, {0, 0, 1, 0}, {0, 1, 2}, {0, 1, 1, 1}, {0, 0, -1}, {0, 1, -2}}, 0},
        {"replaces in the words and the block",
         8,
         {{0, 0, 1}, {0, 1, 1}, {0, 2, 1, 1}, {0, 1, 1, 0}, {0, 3, 1}, {0, 4, 1}, {0, 5, 1, 2}, {0, 2, 1, 4}, {0, 6, 1},
          {0, 7, 1, 3}, {0, 3, 1, 6}, {0, 1, -1}, {0, 2, -1}, {0, 3, -1}, {0, 5, -1}, {0, 7, -1}},
         0},
        {"the arrays of a merge sort", 3000, sorting, 0},
        {"distinct children gathered into one and spread again", 41, gathering, 0},
        {"a replace at the table's load limit", 15, growing, 0},
        {"children passing through a table that keeps their places", 600, passing, 0},
        {"children that left coming back for the last edges of others", 200, returning, 0},
        {"a random walk of replaces over three owners", 400, {}, -40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owners[3];
        auto apply = [&](const Step& s) {
            Owner& o = owners[s.owner];
            auto count = [&](int k, int64_t by) {
                int64_t& n = o.model[address(k)];
                n += by;
                ASSERT_GE(n, 0);
                if (n == 0) o.model.erase(address(k));
            };
            if (s.previous >= 0) {
                for (int i = 0; i < s.times; ++i) o.set.replace(child(s.child), child(s.previous));
                count(s.previous, -s.times);
            } else {
                for (int i = 0; i < s.times; ++i) o.set.add(child(s.child));
                for (int i = 0; i < -s.times; ++i) o.set.remove(child(s.child));
            }
            count(s.child, s.times);
        };
        int step = 0;
        for (const Step& s : c.steps) {
            apply(s);
            // The long cases are checked at their turns only.
            if (c.steps.size() < 100 || step % 500 == 0 || step + 1 == int(c.steps.size())) {
                if (!agree(owners[s.owner], c.children, "step " + std::to_string(step))) break;
            }
            ++step;
        }
        // A negative walk also replaces: a held child (the first one at or
        // after a random one) by any other, one time in two.
        const int walk = std::abs(c.walk);
        uint32_t seed = 2024;
        for (int i = 0; i < walk; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int o = int(seed >> 8) % 3, k = int(seed >> 12) % c.children;
            // Mostly growing for the first half, mostly shrinking after.
            const bool growing = (int(seed >> 24) % 4 != 0) == (i < walk / 2);
            const Model& m = owners[o].model;
            const bool held = m.count(address(k)) != 0;
            if (c.walk < 0 && (seed >> 30) % 2 == 0 && !m.empty()) {
                auto from = m.lower_bound(address(int(seed >> 20) % c.children));
                if (from == m.end()) from = m.begin();
                int previous = 0;
                while (address(previous) != from->first) ++previous;
                apply({o, k, 1, previous});
            } else {
                apply({o, k, growing ? 1 : held ? -1 : 0});
            }
            if (i % 997 == 0 && !agree(owners[o], c.children, "walk " + std::to_string(i))) break;
        }
        for (Owner& o : owners) {
            EXPECT_TRUE(agree(o, c.children, "end"));
            for (const auto& [a, n] : Model(o.model)) {
                for (int64_t i = 0; i < n; ++i) o.set.remove(reinterpret_cast<gcObject*>(a));
            }
            o.model.clear();
            EXPECT_TRUE(o.set.empty());
            agree(o, c.children, "emptied");
        }
        EXPECT_EQ(gcObject::referenceNodesInUse(), 0u);
    }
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

// An object stored over another in a member: the owner's edge moves from
// the old child to the new one and the old child's count drops, freeing it
// when that was its last reference; storing the same object again changes
// nothing.  Each way a store comes (assign, a member's assignField, a
// shared slot, a borrowed source) against the counts a debugger reads.
TEST_F(GcObjectTest, AnObjectStoredOverAnotherMovesTheEdge) {
    struct Case {
        const char* name;
        bool field, shared, borrowedSource, oldHeldElsewhere, same;
    };
    const Case cases[] = {
        {"assign, the old child's last reference", false, false, false, false, false},
        {"assign, the old child held elsewhere too", false, false, false, true, false},
        {"assignField, the old child's last reference", true, false, false, false, false},
        {"assign into a shared slot", false, true, false, true, false},
        {"a borrowed source is counted as any copy", false, false, true, true, false},
        {"the same object stored again", false, false, false, true, true},
        {"the same object again into a shared member", true, true, false, false, true},
    };
    Class* owner = makeClass("Owner");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t base = liveClasses();
        Class* oldChild = makeClass("Old");
        Class* newChild = c.same ? oldChild : makeClass("New");
        ValueSlot member, other, source;
        member.setOwner(owner);
        other.setOwner(owner);
        if (c.shared) member.markShared();
        member.setObjectRef(oldChild);
        if (c.oldHeldElsewhere) other.setObjectRef(oldChild);
        oldChild->dropRootReference();  // the slots hold it now
        if (c.borrowedSource) {
            source.payload = uint64_t(reinterpret_cast<uintptr_t>(newChild));
            source.flags = uint8_t(VT_OBJECT | ValueSlot::BORROWED);
        } else {
            source.setObjectRef(newChild);
        }
        if (!c.same && !c.borrowedSource) newChild->dropRootReference();  // the source holds it
        const int64_t before = liveClasses();

        if (c.field) member.assignField(source);
        else member.assign(source);

        EXPECT_EQ(member.object(), newChild);
        EXPECT_EQ(member.kind(), VT_OBJECT);
        EXPECT_FALSE(member.isBorrowed());
        EXPECT_EQ(member.isShared(), c.shared);
        if (!c.same) {
            EXPECT_EQ(owner->edgeCount(newChild), 1);
            EXPECT_EQ(newChild->ownedCount, 1);
            EXPECT_EQ(newChild->rootCount, 1);  // the source's, or the test's behind a borrowed source
        }
        const int32_t oldEdges = int32_t(c.same) + int32_t(c.oldHeldElsewhere);
        if (oldEdges != 0) {
            EXPECT_EQ(owner->edgeCount(oldChild), oldEdges);
            EXPECT_EQ(oldChild->ownedCount, oldEdges);
            EXPECT_EQ(liveClasses(), before);
        } else {
            EXPECT_EQ(liveClasses(), before - 1);  // the old child went with the store
        }
        member.clear();
        other.clear();
        source.clear();
        if (c.borrowedSource) newChild->dropRootReference();
        EXPECT_TRUE(owner->references.empty());
        EXPECT_EQ(liveClasses(), base);
    }
    owner->dropRootReference();
}

// The thread running program code alone edits owner edges without the
// heap's gate (closed here, as a marking closes it, which a gated edit
// would wait at for ever) and without the owner's spin word: an edit marks
// an access of its own only for its length, one inside an access this
// thread marked leaves that mark standing, and the edges and counts come
// out as from any edit.
TEST_F(GcObjectTest, EdgeEditsOfTheThreadRunningAloneGoPastTheGate) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    ThreadRegistry::add(ctx);
    SoloAccess::grantIfAlone(ctx);
    ASSERT_EQ(SoloAccess::owner.load(), ctx);
    for (const bool enclosed : {false, true}) {
        SCOPED_TRACE(enclosed ? "inside a marked access" : "an access of its own");
        Class* owner = makeClass("Owner");
        Class* first = makeClass("First");
        Class* second = makeClass("Second");
        GCHeap& heap = runtime->gcHeap;
        heap.readers.fetch_or(GCHeap::MARKING);
        if (enclosed) ASSERT_TRUE(SoloAccess::begin(ctx));
        const uint8_t mark = enclosed ? 1 : 0;
        gcObject::addReference(first, owner, nullptr);
        EXPECT_EQ(ctx->unheldAccess.load(), mark);
        gcObject::addReference(second, owner, first);
        EXPECT_EQ(ctx->unheldAccess.load(), mark);
        EXPECT_EQ(owner->edgeCount(first), 0);
        EXPECT_EQ(owner->edgeCount(second), 1);
        EXPECT_EQ(first->ownedCount, 0);
        EXPECT_EQ(second->ownedCount, 1);
        gcObject::removeEdge(second, owner);
        EXPECT_EQ(ctx->unheldAccess.load(), mark);
        EXPECT_TRUE(owner->references.empty());
        if (enclosed) SoloAccess::end(ctx);
        heap.readers.fetch_and(~GCHeap::MARKING);
        EXPECT_EQ(heap.readers.load(), 0);
        gcObject::dropOwned(second);
        for (Class* c : {owner, first, second}) c->dropRootReference();
    }
    ThreadRegistry::remove(ctx);
    EXPECT_EQ(SoloAccess::owner.load(), nullptr);
}

// The thread running alone changes count words with plain instructions.
// Threads with no Context (a timer's last call, a module's own thread) take
// the right away before they change one, waiting for the owner's marked
// change in flight; with two of them, the second waits for the first
// taker too instead of reading the right as gone while the owner still
// writes.  Every count comes out exact.
TEST_F(GcObjectTest, ThreadsWithoutAContextTakeTheRightBeforeTheyCount) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    for (const int foreigners : {1, 2}) {
        SCOPED_TRACE(std::to_string(foreigners) + " threads without a Context");
        Class* shared = makeClass("Shared");
        ThreadRegistry::add(ctx);
        SoloAccess::grantIfAlone(ctx);
        ASSERT_EQ(SoloAccess::owner.load(), ctx);
        ASSERT_TRUE(SoloAccess::begin(ctx));
        std::atomic<int> counted{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < foreigners; ++i) {
            threads.emplace_back([&] {
                shared->addRootReference();
                gcObject::countOwnedHere(shared);
                counted.fetch_add(1);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(counted.load(), 0) << "counted while the owner's change was in flight";
        // Inside the owner's marked access: plain, and the mark stays.
        shared->addRootReference();
        gcObject::countOwnedHere(shared);
        EXPECT_EQ(ctx->unheldAccess.load(), 1);
        SoloAccess::end(ctx);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(counted.load(), foreigners);
        EXPECT_EQ(SoloAccess::owner.load(), nullptr);
        EXPECT_EQ(shared->rootCount, 2 + foreigners);
        EXPECT_EQ(shared->ownedCount, 1 + foreigners);
        ThreadRegistry::remove(ctx);
        shared->counts = gcObject::ONE_ROOT;
        shared->dropRootReference();
    }
}

// The owner counting in loops while a thread with no Context counts the
// same objects: the foreign thread takes the right away at its first change
// and no change of either is lost (a lost add frees an object early, a lost
// drop keeps it for ever).
TEST_F(GcObjectTest, CountsStayExactWhileAThreadWithoutAContextCounts) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    std::vector<Class*> objects;
    for (int i = 0; i < 4; ++i) objects.push_back(makeClass(("Counted" + std::to_string(i)).c_str()));
    ThreadRegistry::add(ctx);
    SoloAccess::grantIfAlone(ctx);
    ASSERT_EQ(SoloAccess::owner.load(), ctx);
    constexpr int ROUNDS = 200000;
    auto churn = [&](int rounds) {
        for (int r = 0; r < rounds; ++r) {
            Class* o = objects[size_t(r) % objects.size()];
            o->addRootReference();
            gcObject::countOwnedHere(o);
            o->addRootReferences(2);
            o->dropRootReference();
            gcObject::dropOwned(o);
            o->dropRootReference();
            o->dropRootReference();
        }
    };
    std::atomic<bool> go{false};
    std::thread foreign([&] {
        while (!go.load()) {
        }
        churn(ROUNDS);
    });
    go = true;
    churn(ROUNDS);
    foreign.join();
    EXPECT_EQ(SoloAccess::owner.load(), nullptr);
    for (Class* o : objects) {
        EXPECT_EQ(o->rootCount, 1);
        EXPECT_EQ(o->ownedCount, 0);
        EXPECT_EQ(o->state.load(), GC_LIVE);
    }
    ThreadRegistry::remove(ctx);
    for (Class* o : objects) o->dropRootReference();
}

// The last reference dropped by the owner's plain change is let go only
// once the change's mark is cleared: what the release runs (a finalizer,
// which may start a thread that waits for that mark) runs unmarked.
TEST_F(GcObjectTest, TheLastPlainDropReleasesOnlyOnceUnmarked) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    struct Watched : gcObject {
        Context* ctx = nullptr;
        int marked = -1;
        void clearReferences() override { marked = ctx->unheldAccess.load(); }
    };
    ThreadRegistry::add(ctx);
    SoloAccess::grantIfAlone(ctx);
    ASSERT_EQ(SoloAccess::owner.load(), ctx);
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "an owned reference" : "a root reference");
        auto* w = new Watched;
        w->ctx = ctx;
        w->counts = owned ? gcObject::ONE_OWNED : gcObject::ONE_ROOT;
        if (owned) gcObject::dropOwned(w);
        else w->dropRootReference();
        EXPECT_EQ(w->marked, 0);
        EXPECT_EQ(ctx->unheldAccess.load(), 0);
        delete w;
    }
    ThreadRegistry::remove(ctx);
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

// isExactly answers from the tag each final type's constructor sets: every
// object the runtime makes is exactly one of them or none, whichever pool
// block it came from (a class object in a member block, an instance made
// from a class, a block given back and made again), and a plain Object or
// an Instance is none of them.
TEST_F(GcObjectTest, EachObjectIsExactlyItsOwnTypeAndNoOther) {
    enum Is { NONE, CLASS, ARRAY, CONTEXT, CLOSURE };
    auto exactly = [](const gcObject* o) {
        const int matches = int(isExactly<Class>(o)) + int(isExactly<Array>(o)) + int(isExactly<Context>(o)) +
                            int(isExactly<Closesure>(o));
        EXPECT_LE(matches, 1);
        return isExactly<Class>(o)       ? CLASS
               : isExactly<Array>(o)     ? ARRAY
               : isExactly<Context>(o)   ? CONTEXT
               : isExactly<Closesure>(o) ? CLOSURE
                                         : NONE;
    };
    Class* cls = makeClass("Shape");
    Class* made = runtime->newClassObject(cls);
    Class* withMembers = runtime->newClassObjectWithMembers(3, cls);
    Array* array = runtime->newArray();
    Closesure* closure = runtime->newClosure();
    Context* other = runtime->newContext();
    Instance* instance = runtime->newInstance();
    Object plain;
    const struct {
        const char* what;
        const gcObject* object;
        Is is;
    } cases[] = {
        {"loaded class", cls, CLASS},          {"instance of a class", made, CLASS},
        {"class with its members", withMembers, CLASS}, {"array", array, ARRAY},
        {"closure frame", closure, CLOSURE},   {"main context", ctx, CONTEXT},
        {"another context", other, CONTEXT},   {"instance record", instance, NONE},
        {"plain object", &plain, NONE},        {"no object", nullptr, NONE},
    };
    for (const auto& c : cases) EXPECT_EQ(exactly(c.object), c.is) << c.what;

    // Blocks given back and made again carry their type's tag afresh.
    withMembers->dropRootReference();
    array->dropRootReference();
    closure->dropRootReference();
    Class* again = runtime->newClassObjectWithMembers(3, cls);
    Array* arrayAgain = runtime->newArray();
    Closesure* closureAgain = runtime->newClosure();
    EXPECT_EQ(exactly(again), CLASS);
    EXPECT_EQ(exactly(arrayAgain), ARRAY);
    EXPECT_EQ(exactly(closureAgain), CLOSURE);

    for (gcObject* o : std::initializer_list<gcObject*>{again, arrayAgain, closureAgain, instance, other, made, cls})
        o->dropRootReference();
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

// The slots a frame reserves over storage an earlier frame used are empty
// again, owned as the stack owns its slots (the closure, or no owner on a
// thread's own stack, whose slots hold root references) and marked shared
// on a shared stack, whatever the earlier frame left there.
TEST_F(GcObjectTest, ReservedSlotsAreEmptyAndOwnedAndMarkedAsTheirStack) {
    const struct {
        const char* what;
        bool rootSlots;
        int16_t shared;
    } cases[] = {
        {"a closure's slots", false, 0},
        {"a thread's frame stack", true, 0},
        {"a shared closure", false, 1},
    };
    for (const auto& c : cases) {
        Closesure* stack = runtime->newClosure();
        stack->rootSlots = c.rootSlots;
        stack->shared = c.shared;
        ValueSlot v;
        v.payload = 0x2a2a2a2a2a;
        v.flags = VT_LONG;
        for (int i = 0; i < 5; ++i) stack->capture(v);
        stack->slots[3].length = 9;
        stack->truncate(1);
        stack->ensure(5);
        ASSERT_EQ(stack->count, 5u) << c.what;
        for (uint32_t i = 1; i < 5; ++i) {
            const ValueSlot& s = stack->slots[i];
            EXPECT_EQ(s.kind(), VT_VOID) << c.what << " slot " << i;
            EXPECT_EQ(s.payload, 0u) << c.what << " slot " << i;
            EXPECT_EQ(s.length, 0u) << c.what << " slot " << i;
            EXPECT_EQ(s.isShared(), c.shared != 0) << c.what << " slot " << i;
            EXPECT_EQ(s.owner, c.rootSlots ? nullptr : stack) << c.what << " slot " << i;
            EXPECT_EQ(s.readers.load(), 0) << c.what << " slot " << i;
            EXPECT_EQ(s.spin.load(), 0) << c.what << " slot " << i;
        }
        // Reserving no more than the stack holds leaves its slots alone.
        stack->slots[4].payload = 7;
        stack->ensure(3);
        EXPECT_EQ(stack->count, 5u) << c.what;
        EXPECT_EQ(stack->slots[4].payload, 7u) << c.what;
        stack->truncate(0);
        stack->rootSlots = false;
        stack->shared = 0;
        stack->dropRootReference();
    }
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
