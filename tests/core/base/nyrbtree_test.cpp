/*
 * Tests a red-black tree used both as a set and as a map, with integer, pointer and string keys. A
 * structural checker walks the nodes after changes, and the randomised tests run a std::map beside
 * the tree to predict contents, node addresses and count. A counting allocator is passed to trees
 * whose node lifetime matters, and its figure has to return to zero once they are cleared or
 * destroyed. Node identity is checked throughout, because callers may hold node pointers across
 * inserts and erases of other keys.
 */
#include "nyrbtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nystring.h"

using nystl::nymapitem;
using nystl::nyrbtree;
using nystl::nystring;

namespace {

// Node allocator that counts live blocks, so leaks and double frees of
// nodes show up as a wrong figure (the address sanitizer catches the rest).
struct CountingAlloc {
    // Static because the tree takes plain function pointers, which carry no object. The figure is
    // shared by all tests using this allocator, so a node left behind in one also upsets the
    // checks of later ones.
    static inline int64_t live = 0;
    static inline uint64_t last_size = 0;
    static void* alloc(uint64_t n) {
        ++live;
        last_size = n;
        return new char[n];
    }
    static void free(void* p) {
        // Returns before the count changes, so freeing null does not look like a freed node.
        if (!p) return;
        --live;
        delete[] static_cast<char*>(p);
    }
};

// Checks the red-black rules, the parent links, the count and the order of
// the keys (with an order given by the test, not the tree's own).
template <typename Tree, typename Less>
::testing::AssertionResult ValidTree(const Tree& t, Less less) {
    using node = typename Tree::node;
    // An empty tree has nothing to walk, but its count must still be 0.
    if (!t.root) {
        if (t.count != 0) return ::testing::AssertionFailure() << "empty tree with count " << t.count;
        return ::testing::AssertionSuccess();
    }
    if (t.root->parent) return ::testing::AssertionFailure() << "root has a parent";
    if (t.root->colour != nystl::nyrb_black) return ::testing::AssertionFailure() << "red root";
    std::string err;
    uint64_t nodes = 0;
    const node* prev = nullptr;
    // returns the black height, or -1 on a broken rule
    auto walk = [&](auto&& self, const node* n) -> int {
        // A missing child counts as one black level, which leaves -1 free to mean a broken rule.
        if (!n) return 1;
        ++nodes;
        if (n->colour > 1) {
            err = "colour byte is neither red nor black";
            return -1;
        }
        for (const node* c : {n->left, n->right})
            if (c && c->parent != n) {
                err = "child's parent link is wrong";
                return -1;
            }
        if (n->colour == nystl::nyrb_red)
            for (const node* c : {n->left, n->right})
                if (c && c->colour == nystl::nyrb_red) {
                    err = "red node with a red child";
                    return -1;
                }
        int lh = self(self, n->left);
        if (lh < 0) return -1;
        // Sits between the two recursive calls, so nodes are met in key order. prev is shared by
        // all levels of the recursion and holds the node met just before, even when that is a
        // distant ancestor. Asking for strictly less also rejects two nodes with equal keys.
        if (prev && !less(prev->element, n->element)) {
            err = "in-order keys are not strictly ascending";
            return -1;
        }
        prev = n;
        int rh = self(self, n->right);
        if (rh < 0) return -1;
        // Both sides must hold equally many black nodes on the way down. A black node with one
        // black leaf on the left and nothing on the right gives 2 against 1 and fails.
        if (lh != rh) {
            err = "black heights differ";
            return -1;
        }
        // Only black nodes add a level: a red leaf returns 1 and a black leaf 2.
        return lh + (n->colour == nystl::nyrb_black ? 1 : 0);
    };
    if (walk(walk, t.root) < 0) return ::testing::AssertionFailure() << err;
    if (nodes != t.count) return ::testing::AssertionFailure() << nodes << " nodes but count " << t.count;
    // iteration agrees with the structure
    uint64_t seen = 0;
    // The walk above follows child links only, so first() and next() need their own pass. A step
    // that skips part of the tree makes the two totals differ.
    for (node* n = t.first(); n; n = Tree::next(n)) ++seen;
    if (seen != nodes) return ::testing::AssertionFailure() << "iteration visits " << seen << " of " << nodes;
    return ::testing::AssertionSuccess();
}

using IntMap = nyrbtree<nymapitem<int32_t, uint32_t>>;
const auto by_int_key = [](const nymapitem<int32_t, uint32_t>& a, const nymapitem<int32_t, uint32_t>& b) {
    return a.key < b.key;
};

// Strings order shorter first, then by unsigned bytes (char_traits compares
// like memcmp), worked out independently of the tree.
std::string bytes_of(const nystring& s) { return std::string(s.data, s.length); }
// Length decides before content, so "b" comes before "aa". Only keys of equal length are compared
// byte by byte.
bool string_before(const nystring& a, const nystring& b) {
    if (a.length != b.length) return a.length < b.length;
    return bytes_of(a).compare(bytes_of(b)) < 0;
}

// Walks two trees in step and compares colours, keys, values and links. The passed parents are the
// ones each node should point to. The parent test only asks that both trees agree on this, so
// ValidTree on the copy is what settles whether its links are right.
template <typename Tree>
bool SameShape(const typename Tree::node* a, const typename Tree::node* b, const typename Tree::node* pa,
               const typename Tree::node* pb) {
    // When at least one side is null, the pointers are equal only if both are, so a subtree
    // present in just one tree fails here.
    if (!a || !b) return a == b;
    if (a == b) return false;  // a copy must own its nodes
    if (a->colour != b->colour) return false;
    if ((a->parent == pa) != (b->parent == pb)) return false;
    if (a->element.key != b->element.key || a->element.value != b->element.value) return false;
    return SameShape<Tree>(a->left, b->left, a, b) && SameShape<Tree>(a->right, b->right, a, b);
}

}  // namespace

TEST(NyRbTree, EmptyTreeAndFirstInsert) {
    IntMap t(CountingAlloc::alloc, CountingAlloc::free);
    EXPECT_EQ(t.find(1), nullptr);
    EXPECT_EQ(t.first(), nullptr);
    EXPECT_EQ(t.last(), nullptr);
    // A lone node is the root, so it must be black and have no parent.
    IntMap::node* n = t.insert({7, 70});
    EXPECT_EQ(t.root, n);
    EXPECT_EQ(n->colour, nystl::nyrb_black);
    EXPECT_EQ(n->parent, nullptr);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(CountingAlloc::last_size, sizeof(IntMap::node));
    // Cleared by hand because t is still in scope at the next check, and its destructor has not
    // run yet.
    t.clear();
    EXPECT_EQ(CountingAlloc::live, 0);
}

TEST(NyRbTree, InsertOfPresentKeyNeverAddsANode) {
    struct Case {
        bool replace;
        uint32_t value_after;
    };
    // Inserting {5, 2} over {5, 1} returns the existing node either way. By default the value
    // stays 1, and only with replace set does it become 2.
    for (Case c : {Case{false, 1}, Case{true, 2}}) {
        SCOPED_TRACE(c.replace);
        IntMap t;
        IntMap::node* a = t.insert({5, 1});
        IntMap::node* b = t.insert({5, 2}, c.replace);
        EXPECT_EQ(a, b);
        EXPECT_EQ(b->element.value, c.value_after);
        EXPECT_EQ(t.count, 1u);
    }
}

TEST(NyRbTree, EraseOfOnlyNodeEmptiesTree) {
    {
        // The inner scope ends the tree's life before the last check, so that check also covers
        // what the destructor frees.
        IntMap t(CountingAlloc::alloc, CountingAlloc::free);
        t.erase(t.insert({3, 0}));
        EXPECT_EQ(t.root, nullptr);
        EXPECT_EQ(t.count, 0u);
        EXPECT_EQ(CountingAlloc::live, 0);
        t.insert({4, 0});  // usable again
        EXPECT_TRUE(ValidTree(t, by_int_key));
    }
    EXPECT_EQ(CountingAlloc::live, 0);
}

TEST(NyRbTree, EraseWithTwoChildrenKeepsSuccessorNodeAndElement) {
    IntMap t;
    // This tree only serves to find which keys have two children. The same inserts in the same
    // order build the same shape again, so the keys found here fit each fresh tree below.
    for (int i = 1; i <= 31; ++i) t.insert({i, uint32_t(i * 100)});
    // every node with two children, in turn, in a fresh tree
    std::vector<int32_t> inner;
    for (IntMap::node* n = t.first(); n; n = IntMap::next(n))
        if (n->left && n->right) inner.push_back(n->element.key);
    ASSERT_FALSE(inner.empty());
    for (int32_t k : inner) {
        SCOPED_TRACE(k);
        IntMap u;
        std::map<int32_t, IntMap::node*> where;
        for (int i = 1; i <= 31; ++i) where[i] = u.insert({i, uint32_t(i * 100)});
        IntMap::node* z = u.find(k);
        // Fetched before the erase, since z is gone afterwards. A node with two children has a
        // right subtree, so a successor must exist.
        IntMap::node* s = IntMap::next(z);
        ASSERT_NE(s, nullptr);
        u.erase(z);
        where.erase(k);
        EXPECT_EQ(u.count, 30u);
        // The successor has to be relinked into the erased node's place. Copying its element into
        // z and freeing the successor's own node would keep the keys right but leave s dangling.
        EXPECT_EQ(u.find(s->element.key), s);
        EXPECT_EQ(s->element.value, uint32_t(s->element.key * 100));
        // The same holds for every remaining key: rebalancing may change links and colours, but
        // not which node holds which key.
        for (auto& [key, node] : where) EXPECT_EQ(u.find(key), node) << key;
        EXPECT_TRUE(ValidTree(u, by_int_key));
    }
}

TEST(NyRbTree, RandomInsertsAndErasesKeepTheRules) {
    struct Case {
        uint32_t seed;
        int32_t key_range;  // keys in [-range, range]
        int ops;
        int insert_percent;
    };
    const Case cases[] = {
        {1, 40, 2000, 60},     // small and dense: many duplicate inserts, emptied often
        {2, 1000, 4000, 70},   // grows large
        {3, 200, 4000, 50},    // steady state
        {4, 5, 500, 50},       // tiny: the single-node and two-node cases
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        // Fixed seeds make a failing run repeatable; the trace and the operation number tell where
        // it broke.
        std::mt19937 rng(c.seed);
        std::uniform_int_distribution<int32_t> key(-c.key_range, c.key_range);
        std::uniform_int_distribution<int> pct(0, 99);
        {
            IntMap t(CountingAlloc::alloc, CountingAlloc::free);
            // Keeps the expected value and the node address first returned for each key, so a node
            // that is silently replaced is noticed.
            std::map<int32_t, std::pair<uint32_t, IntMap::node*>> model;
            for (int i = 0; i < c.ops; ++i) {
                int32_t k = key(rng);
                if (pct(rng) < c.insert_percent) {
                    uint32_t v = uint32_t(i);
                    // Odd operations replace the value and even ones leave it, and the model is
                    // updated by the same rule. Both kinds of duplicate insert thus meet in one
                    // run.
                    IntMap::node* n = t.insert({k, v}, (i & 1) != 0);
                    auto it = model.find(k);
                    if (it == model.end()) {
                        model[k] = {v, n};
                    } else {
                        ASSERT_EQ(n, it->second.second) << "present key got a new node";
                        if (i & 1) it->second.first = v;
                    }
                } else {
                    IntMap::node* n = t.find(k);
                    ASSERT_EQ(n != nullptr, model.count(k) == 1);
                    if (n) {
                        t.erase(n);
                        model.erase(k);
                    }
                }
                ASSERT_TRUE(ValidTree(t, by_int_key)) << "after op " << i;
                ASSERT_EQ(t.count, model.size());
                // Comparing after each operation catches a leaked or doubly freed node at the step
                // that caused it, not just at the end.
                ASSERT_EQ(CountingAlloc::live, int64_t(model.size()));
            }
            // nodes never moved, values are the latest ones, iteration is sorted
            auto it = model.begin();
            for (IntMap::node* n = t.first(); n; n = IntMap::next(n), ++it) {
                // Stops before the iterator is dereferenced if the tree yields more nodes than the
                // model has entries.
                ASSERT_NE(it, model.end());
                EXPECT_EQ(n->element.key, it->first);
                EXPECT_EQ(n->element.value, it->second.first);
                EXPECT_EQ(n, it->second.second);
            }
            EXPECT_EQ(it, model.end());
            if (t.root) {
                EXPECT_EQ(t.last()->element.key, model.rbegin()->first);
            }
        }
        // The tree has left its scope with whatever nodes remained, so zero here covers
        // destruction of a filled tree.
        EXPECT_EQ(CountingAlloc::live, 0) << "destruction frees every node";
    }
}

// An address with the top bit set is negative when read as signed and would then sort before 0x10.
// The expected order puts such addresses last.
TEST(NyRbTree, PointersOrderAsUnsignedAddresses) {
    nyrbtree<void*> set;
    const uintptr_t addrs[] = {uintptr_t(1) << 63 | 0x10, 0x10, 0x7fffffffffffffff, 0x20, ~uintptr_t(0)};
    for (uintptr_t a : addrs) set.insert(reinterpret_cast<void*>(a));
    // Inserting an address already present returns its existing node, which is why the count below
    // stays at 5.
    EXPECT_EQ(set.insert(reinterpret_cast<void*>(0x20)), set.find(reinterpret_cast<void*>(0x20)));
    std::vector<uintptr_t> order;
    for (auto* n = set.first(); n; n = set.next(n)) order.push_back(reinterpret_cast<uintptr_t>(n->element));
    EXPECT_EQ(order, (std::vector<uintptr_t>{0x10, 0x20, 0x7fffffffffffffff, uintptr_t(1) << 63 | 0x10,
                                             ~uintptr_t(0)}));
    EXPECT_EQ(set.count, 5u);
}

TEST(NyRbTree, CopyHasSameShapeColoursAndElements) {
    IntMap src(CountingAlloc::alloc, CountingAlloc::free);
    std::mt19937 rng(7);
    // Keys come from 0 to 499 and may repeat, so fewer than 200 nodes can result. The erases that
    // follow give the source a shape that inserts alone might not produce.
    for (int i = 0; i < 200; ++i) src.insert({int32_t(rng() % 500), uint32_t(i)});
    for (int i = 0; i < 60; ++i)
        if (IntMap::node* n = src.find(int32_t(rng() % 500))) src.erase(n);
    {
        IntMap copy(src);
        EXPECT_EQ(copy.count, src.count);
        EXPECT_EQ(copy.map_alloc, src.map_alloc);
        EXPECT_TRUE(SameShape<IntMap>(src.root, copy.root, nullptr, nullptr));
        EXPECT_TRUE(ValidTree(copy, by_int_key));

        IntMap assigned;
        // Gives the target a node of its own, which the assignment has to drop: the shape
        // comparison fails if key -1 survives.
        assigned.insert({-1, 0});
        assigned = src;
        EXPECT_TRUE(SameShape<IntMap>(src.root, assigned.root, nullptr, nullptr));
        assigned = IntMap();
        EXPECT_EQ(assigned.root, nullptr);
        EXPECT_EQ(assigned.count, 0u);

        // the copy stays walkable while the source loses every node
        uint64_t walked = 0;
        // Each step erases from the source the key the copy is standing on. If the two shared
        // nodes, n would be freed before next() reads it. The lookup finds a node because both
        // trees started with the same keys.
        for (IntMap::node* n = copy.first(); n; n = IntMap::next(n), ++walked) src.erase(src.find(n->element.key));
        EXPECT_EQ(walked, copy.count);
        EXPECT_EQ(src.count, 0u);
    }
    // The source is still in scope but was emptied by the loop, and both copies have been
    // destroyed, so no node may be left.
    EXPECT_EQ(CountingAlloc::live, 0);
}

namespace {
// While this is null, destructors record nothing, so temporaries made during the inserts stay out
// of the log.
std::vector<int>* destroy_log = nullptr;
struct Tracked {
    int id = -1;
    ~Tracked() {
        if (destroy_log) destroy_log->push_back(id);
    }
};
}  // namespace

TEST(NyRbTree, ClearSubtreeFreesPostOrderRightFirst) {
    nyrbtree<nymapitem<int32_t, Tracked>> t;
    for (int k : {4, 2, 6, 1, 3, 5, 7}) t.insert({k, Tracked{k}});
    // 4 at the root with 2 and 6 below, 1, 3, 5, 7 as leaves
    ASSERT_EQ(t.root->element.key, 4);
    // The expected log depends on this exact shape, so it is pinned down before anything is
    // cleared.
    ASSERT_EQ(t.root->left->element.key, 2);
    ASSERT_EQ(t.root->right->element.key, 6);
    std::vector<int> log;
    destroy_log = &log;
    // Frees everything below the given node but not the node itself. Each right subtree goes
    // first, then the left, then their parent: 7, 5, 6 and then 3, 1, 2.
    t.clear_subtree(t.root);
    EXPECT_EQ(log, (std::vector<int>{7, 5, 6, 3, 1, 2}));
    EXPECT_EQ(t.root->left, nullptr);
    EXPECT_EQ(t.root->right, nullptr);
    log.clear();
    t.clear();
    destroy_log = nullptr;
    // Only the root was left to free. A stale child link would add further ids or touch freed
    // nodes.
    EXPECT_EQ(log, std::vector<int>{4});
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.count, 0u);
}

TEST(NyRbTree, StringKeysOrderByLengthThenBytes) {
    nyrbtree<nystring> set;
    for (const char* s : {"aa", "b", "", "ac", "ab", "\x80", "a"}) set.insert(nystring(s));
    nystring nul_inside;
    // Set by length, because a plain C string would end at the embedded zero byte.
    nul_inside.assign_bytes("a\0b", 3);
    set.insert(nul_inside);
    std::vector<std::string> order;
    for (auto* n = set.first(); n; n = set.next(n)) order.push_back(bytes_of(n->element));
    // "\x80" follows "b" because bytes compare unsigned: 128 against 98. As a signed char it would
    // be negative and come before "a". The three-byte key is last by length alone, despite its
    // zero byte.
    EXPECT_EQ(order, (std::vector<std::string>{"", "a", "b", "\x80", "aa", "ab", "ac", std::string("a\0b", 3)}));

    struct Probe {
        const char* text;
        bool found;
    };
    // "ba" has the length of stored keys but not their bytes, and "abc" has the length of the key
    // with the zero inside. Neither may match on length alone.
    for (Probe p : {Probe{"aa", true}, Probe{"", true}, Probe{"\x80", true}, Probe{"ba", false},
                    Probe{"a", true}, Probe{"abc", false}}) {
        auto* n = set.find_cstr(p.text);
        EXPECT_EQ(n != nullptr, p.found) << p.text;
        if (n) {
            EXPECT_STREQ(n->element.c_str(), p.text);
        }
    }
    EXPECT_EQ(set.find_cstr(nullptr), set.find(nystring("")));
    EXPECT_EQ(set.find(nul_inside)->element.length, 3u);
}

TEST(NyRbTree, StringMapFindAndReplace) {
    nyrbtree<nymapitem<nystring, int64_t>> map;
    auto* a = map.insert({nystring("lib/a.q"), 1});
    map.insert({nystring("b.q"), 2});
    EXPECT_EQ(map.find_cstr("lib/a.q"), a);
    // A plain insert of a present key leaves the value at 1, and only the replacing insert writes
    // 9. Both return the original node.
    EXPECT_EQ(map.insert({nystring("lib/a.q"), 9}), a);
    EXPECT_EQ(a->element.value, 1);
    EXPECT_EQ(map.insert({nystring("lib/a.q"), 9}, true), a);
    EXPECT_EQ(a->element.value, 9);
    EXPECT_STREQ(a->element.key.c_str(), "lib/a.q");
    EXPECT_EQ(map.count, 2u);
    // As long as the stored "lib/a.q", so the bytes have to be compared to tell them apart.
    EXPECT_EQ(map.find_cstr("lib/b.q"), nullptr);
}

TEST(NyRbTree, RandomStringKeysKeepTheRules) {
    using StrSet = nyrbtree<nystring>;
    std::mt19937 rng(11);
    // Includes a byte above 127 and a zero byte, so signed comparison or stopping at a zero would
    // break the order or merge distinct keys.
    const char alphabet[] = {'a', 'b', '\x80', '\0'};
    auto random_key = [&] {
        nystring s;
        std::string b;
        // Lengths run from 0 to 3 over four bytes, giving 1 + 4 + 16 + 64 = 85 possible keys. In
        // 3000 operations, repeats and successful erases are therefore frequent.
        for (uint32_t n = rng() % 4; n > 0; --n) b.push_back(alphabet[rng() % 4]);
        s.assign_bytes(b.data(), b.size());
        return s;
    };
    StrSet set(CountingAlloc::alloc, CountingAlloc::free);
    std::map<std::string, StrSet::node*> model;
    for (int i = 0; i < 3000; ++i) {
        nystring k = random_key();
        std::string kb = bytes_of(k);
        if (rng() % 100 < 55) {
            StrSet::node* n = set.insert(k, true);
            // emplace leaves an existing entry alone, so for a present key this compares n with
            // the node first returned. Replacing must not change the node.
            auto [it, added] = model.emplace(kb, n);
            ASSERT_EQ(it->second, n);
        } else if (StrSet::node* n = set.find(k)) {
            ASSERT_EQ(model.count(kb), 1u);
            set.erase(n);
            model.erase(kb);
        } else {
            // A key the tree cannot find must be missing from the model too, or a lookup has lost
            // a node.
            ASSERT_EQ(model.count(kb), 0u);
        }
        ASSERT_TRUE(ValidTree(set, string_before)) << "after op " << i;
    }
    for (auto& [kb, n] : model) {
        nystring k;
        k.assign_bytes(kb.data(), kb.size());
        EXPECT_EQ(set.find(k), n);
    }
    set.clear();
    EXPECT_EQ(CountingAlloc::live, 0);
}

// The builder passed to find_or_make may run only when the key is absent, and made reports which
// case occurred.
TEST(NyRbTree, FindOrMakeBuildsOnlyAbsentKeysAndKeepsTheRules) {
    {
        IntMap t(CountingAlloc::alloc, CountingAlloc::free);
        std::map<int32_t, uint32_t> model;
        std::mt19937 rng(11);
        int madeCount = 0;
        for (int i = 0; i < 2000; ++i) {
            const int32_t key = int32_t(rng() % 500);
            // Preset to true, so for a present key the call itself has to write false.
            bool made = true;
            int calls = 0;
            auto* n = t.find_or_make(
                key,
                [&] {
                    ++calls;
                    return nymapitem<int32_t, uint32_t>{key, uint32_t(i)};
                },
                made);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->element.key, key);
            // emplace succeeds only for a new key, so the model decides independently whether the
            // builder should have run. It also keeps the first value, as the tree must.
            const bool absent = model.emplace(key, uint32_t(i)).second;
            EXPECT_EQ(made, absent);
            EXPECT_EQ(calls, absent ? 1 : 0);  // an existing key is never built again
            EXPECT_EQ(n->element.value, model[key]);
            EXPECT_EQ(t.find(key), n);
            if (made) ++madeCount;
        }
        EXPECT_EQ(t.count, model.size());
        // Nothing is erased in this loop, so each node reported as made must still be alive.
        EXPECT_EQ(int64_t(madeCount), CountingAlloc::live);
        EXPECT_TRUE(ValidTree(t, by_int_key));
    }
    EXPECT_EQ(CountingAlloc::live, 0);

    // String keys: the one node of an absent name holds the name's text.
    nyrbtree<nymapitem<nystring, int64_t>> map;
    bool made = false;
    const nystring key("lib/a.q");
    auto* a = map.find_or_make(key, [&] { return nymapitem<nystring, int64_t>{key, 4}; }, made);
    EXPECT_TRUE(made);
    EXPECT_EQ(map.root, a);
    EXPECT_EQ(a->colour, nystl::nyrb_black);
    // This builder would produce a different key and value. Getting the old node back with its
    // text and the value 4 shows that it was not used.
    EXPECT_EQ(map.find_or_make(nystring("lib/a.q"), [] { return nymapitem<nystring, int64_t>{nystring("x"), 0}; }, made),
              a);
    EXPECT_FALSE(made);
    EXPECT_STREQ(a->element.key.c_str(), "lib/a.q");
    EXPECT_EQ(a->element.value, 4);
}
