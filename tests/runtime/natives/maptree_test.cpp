// The tree behind Map: red-black invariants through long runs of random
// insertions and erasures against a reference map, walks, bound searches,
// the order of keys of each kind, cursors that outlive the erasure of a
// neighbour, and keys that equal nothing (NaN).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "maprecord.h"

namespace quarnvm {
namespace {

class MapTree : public ::testing::Test {
protected:
    MapRecord* r = nullptr;
    void SetUp() override { r = MapRecord::create(); }
    void TearDown() override { MapRecord::destroy(r); }

    static void intSlot(ValueSlot& s, int64_t v) { s.setInt(v); }
    // A key of an integer kind (int for any other kind asked for).
    static void kindSlot(ValueSlot& s, uint8_t kind, int64_t v) {
        switch (kind) {
            case VT_BYTE: s.setByte(v); break;
            case VT_CHAR: s.setChar(v); break;
            case VT_SHORT: s.setShort(v); break;
            case VT_LONG: s.setLong(v); break;
            default: s.setInt(v); break;
        }
    }

    MapNode* put(int64_t key, int64_t value) {
        ValueSlot k, v;
        k.setInt(key);
        v.setInt(value);
        MapNode* fresh = r->newNode(k, v);
        bool linked = false;
        MapNode* at = r->insert(nullptr, fresh, true, &linked);
        if (!linked) releaseMapNode(r->slab, fresh);
        return at;
    }
    MapNode* putSlot(const ValueSlot& k) {
        ValueSlot v;
        v.setInt(int64_t(r->count.load()));
        MapNode* fresh = r->newNode(k, v);
        bool linked = false;
        MapNode* at = r->insert(nullptr, fresh, true, &linked);
        if (!linked) releaseMapNode(r->slab, fresh);
        return at;
    }
    MapNode* find(int64_t key) {
        ValueSlot k;
        k.setInt(key);
        return r->lookup(nullptr, k);
    }
    bool erase(int64_t key) {
        MapNode* n = find(key);
        if (n == nullptr) return false;
        ValueSlot k, v;
        r->erase(n, k, v);
        k.clear();
        v.clear();
        return true;
    }
    std::vector<int64_t> walk() {
        std::vector<int64_t> keys;
        for (MapNode* n = r->leftmost(); n; n = mapSuccessor(n)) keys.push_back(n->key.integerValue());
        return keys;
    }

    // Black height of the subtree, or -1 where a rule is broken; the
    // failure says which.
    int blackHeight(const MapNode* n, const MapNode* parent, std::string& fault) {
        if (n == nullptr) return 1;
        if (n->parent != parent) fault = "parent link";
        if (!n->valid) fault = "invalid node linked";
        if (n->colour == MAP_RED && ((n->left && n->left->colour == MAP_RED) || (n->right && n->right->colour == MAP_RED)))
            fault = "red node with a red child";
        int left = blackHeight(n->left, n, fault), right = blackHeight(n->right, n, fault);
        if (left != right) fault = "unequal black heights";
        return left + (n->colour == MAP_BLACK ? 1 : 0);
    }
    // The red-black rules and the count, for keys that are texts.
    std::string invariantsOfTexts() {
        std::string fault;
        if (r->root && r->root->colour != MAP_BLACK) fault = "red root";
        blackHeight(r->root, nullptr, fault);
        uint64_t n = 0;
        for (MapNode* m = r->leftmost(); m; m = mapSuccessor(m)) ++n;
        if (n != r->count.load()) fault = "count";
        return fault;
    }
    // Every red-black rule, the order of the keys and the count.
    std::string invariants() {
        std::string fault;
        if (r->root && r->root->colour != MAP_BLACK) fault = "red root";
        blackHeight(r->root, nullptr, fault);
        std::vector<int64_t> keys = walk();
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i - 1] >= keys[i]) fault = "keys out of order";
        if (keys.size() != r->count.load()) fault = "count";
        return fault;
    }
};

TEST_F(MapTree, AscendingInsertsWalkInOrderAndStayBalanced) {
    for (int64_t k = 1; k <= 1000; ++k) put(k, k * 2);
    std::vector<int64_t> keys = walk();
    ASSERT_EQ(keys.size(), 1000u);
    for (int64_t k = 1; k <= 1000; ++k) EXPECT_EQ(keys[size_t(k - 1)], k);
    EXPECT_EQ(invariants(), "");
    EXPECT_EQ(r->root->colour, MAP_BLACK);
    // Balanced: no path longer than twice the shortest (2 log2(n+1) bound).
    int depth = 0;
    for (MapNode* n = find(1000); n; n = n->parent) ++depth;
    EXPECT_LE(depth, 20);
    EXPECT_EQ(find(777)->value.integerValue(), 1554);
}

TEST_F(MapTree, RandomInsertsAndErasuresAgreeWithAReferenceMap) {
    std::mt19937 random(20261215);
    std::map<int64_t, int64_t> reference;
    for (int step = 0; step < 100000; ++step) {
        const int64_t key = int64_t(random() % 512);
        if (random() % 2) {
            put(key, step);
            reference[key] = step;
        } else {
            EXPECT_EQ(erase(key), reference.erase(key) == 1) << "step " << step;
        }
        const std::string fault = invariants();
        ASSERT_EQ(fault, "") << "after step " << step;
    }
    std::vector<int64_t> keys = walk();
    ASSERT_EQ(keys.size(), reference.size());
    size_t i = 0;
    for (const auto& [key, value] : reference) {
        EXPECT_EQ(keys[i++], key);
        EXPECT_EQ(find(key)->value.integerValue(), value);
    }
    // Erasing the last entries empties the tree.
    for (const auto& entry : reference) erase(entry.first);
    EXPECT_EQ(r->root, nullptr);
    EXPECT_EQ(r->count.load(), 0u);
}

// The node with two children trades places with its successor: the
// successor's node, held by a cursor, stays linked and keeps its entry.
TEST_F(MapTree, ErasingANodeWithTwoChildrenKeepsACursorOnItsSuccessor) {
    for (int64_t k = 1; k <= 15; ++k) put(k * 10, k);
    MapNode* victim = r->root;
    ASSERT_TRUE(victim->left && victim->right);
    const int64_t victimKey = victim->key.integerValue();
    MapNode* successor = mapSuccessor(victim);
    retainMapNode(successor);  // the cursor's reference
    retainMapNode(victim);
    ASSERT_TRUE(erase(victimKey));
    EXPECT_EQ(invariants(), "");
    EXPECT_FALSE(victim->valid);
    EXPECT_EQ(victim->left, nullptr);
    EXPECT_EQ(victim->right, nullptr);
    EXPECT_TRUE(successor->valid);
    EXPECT_EQ(successor->key.integerValue(), victimKey + 10);
    EXPECT_EQ(find(victimKey + 10), successor);
    EXPECT_EQ(find(victimKey), nullptr);
    // The walk goes on from the cursor's node.
    MapNode* after = mapSuccessor(successor);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->key.integerValue(), victimKey + 20);
    releaseMapNode(r->slab, victim);  // the last reference: freed here
    releaseMapNode(r->slab, successor);
}

// A node erased while a cursor holds it keeps its slot: later insertions
// take other slots, and only its last release gives the slot back for
// reuse (as a valid, linked node again).
TEST_F(MapTree, AnErasedNodeHeldByACursorIsNotReusedUntilReleased) {
    for (int64_t k = 1; k <= 100; ++k) put(k, k);
    MapNode* held = find(50);
    retainMapNode(held);
    ASSERT_TRUE(erase(50));
    EXPECT_FALSE(held->valid);
    EXPECT_EQ(held->key.kind(), VT_VOID) << "the key left with the erasure";
    for (int64_t k = 101; k <= 1100; ++k) EXPECT_NE(put(k, k), held) << k;
    EXPECT_EQ(held->refs.load(), 1u);
    EXPECT_EQ(invariants(), "");
    releaseMapNode(r->slab, held);
    // The freed slot is the next one taken.
    MapNode* again = put(50, 500);
    EXPECT_EQ(again, held);
    EXPECT_TRUE(again->valid);
    EXPECT_EQ(find(50), again);
    EXPECT_EQ(again->value.integerValue(), 500);
    EXPECT_EQ(invariants(), "");
}

// Random puts (texts as values, replaced in place on equal keys), erasures,
// cursors taken and dropped, clears, and the record destroyed under held
// cursors, against a reference map: every held node is valid exactly while
// its key is in the tree, and then carries the reference's value; every
// text is released in the end.
TEST_F(MapTree, RandomWorkWithHeldCursorsAgreesWithAReferenceMap) {
#ifdef QUARN_DEBUG_SUPPORT
    const int64_t buffers = StringBuffer::liveBuffers();
#endif
    std::mt19937 random(51);
    std::map<int64_t, std::string> reference;
    std::vector<std::pair<MapNode*, NodeSlab*>> held;
    auto putText = [&](int64_t key, const std::string& text) {
        ValueSlot k, v;
        k.setLong(key);
        v.setString(text.data(), text.size());
        MapNode* fresh = r->newNode(k, v);
        bool linked = false;
        r->insert(nullptr, fresh, true, &linked);
        if (!linked) releaseMapNode(r->slab, fresh);
        v.clear();
    };
    auto lookupLong = [&](int64_t key) {
        ValueSlot k;
        k.setLong(key);
        return r->lookup(nullptr, k);
    };
    for (int step = 0; step < 60000; ++step) {
        const int64_t key = int64_t(random() % 400) - 200;
        const unsigned what = random() % 100;
        if (what < 45) {
            const std::string text = "v" + std::to_string(step);
            putText(key, text);
            reference[key] = text;
        } else if (what < 75) {
            MapNode* n = lookupLong(key);
            ASSERT_EQ(n != nullptr, reference.count(key) == 1) << "step " << step;
            if (n) {
                ValueSlot k, v;
                r->erase(n, k, v);
                k.clear();
                v.clear();
                reference.erase(key);
            }
        } else if (what < 88) {
            if (MapNode* n = lookupLong(key)) {
                retainMapNode(n);
                held.emplace_back(n, r->slab);
            }
        } else if (what < 99) {
            if (!held.empty()) {
                const size_t i = random() % held.size();
                releaseMapNode(held[i].second, held[i].first);
                held.erase(held.begin() + long(i));
            }
        } else if (step % 2) {
            r->releaseSubtree(r->detachAll());
            reference.clear();
        } else {
            // The map goes while cursors hold nodes: they stay, invalid.
            MapRecord::destroy(r);
            r = MapRecord::create();
            reference.clear();
        }
        ASSERT_EQ(r->count.load(), reference.size()) << "step " << step;
        // Each node counts the tree's reference while valid and one per
        // hold; the slab has the tree's nodes out and the invalid held ones.
        std::map<MapNode*, uint32_t> holds;
        for (const auto& entry : held) ++holds[entry.first];
        for (const auto& [node, count] : holds)
            ASSERT_EQ(node->refs.load(), count + (node->valid ? 1 : 0)) << "step " << step;
        std::set<MapNode*> invalidHere;
        for (const auto& [node, slab] : held) {
            if (slab != r->slab || !node->valid) {
                ASSERT_FALSE(node->valid) << "step " << step;
                ASSERT_EQ(node->value.kind(), VT_VOID) << "step " << step;
                if (slab == r->slab) invalidHere.insert(node);
                continue;
            }
            ASSERT_NE(node->key.kind(), VT_VOID);
            const int64_t k = node->key.integerValue();
            ASSERT_EQ(lookupLong(k), node) << "step " << step;
            ASSERT_EQ(std::string(node->value.text(), node->value.length), reference.at(k)) << "step " << step;
        }
        ASSERT_EQ(r->slab->nodesOut(), reference.size() + invalidHere.size()) << "step " << step;
        if (step % 1000 == 0) { ASSERT_EQ(invariants(), "") << "step " << step; }
    }
    EXPECT_EQ(invariants(), "");
    for (const auto& [node, slab] : held) releaseMapNode(slab, node);
    MapRecord::destroy(r);
    r = MapRecord::create();
#ifdef QUARN_DEBUG_SUPPORT
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
#endif
}

TEST_F(MapTree, BoundSearches) {
    for (int64_t k : {20, 10, 30}) put(k, k);
    struct Case {
        bool ascending;
        int64_t probe;
        bool ignoreEqual;
        int64_t expected;  // 0: none
    } cases[] = {
        {true, 20, false, 20}, {true, 21, false, 30}, {true, 31, false, 0}, {true, 20, true, 30},
        {true, 30, true, 0},   {true, -1, false, 10}, {false, 20, true, 10}, {false, 5, false, 0},
        {false, 20, false, 20}, {false, 25, true, 20}, {false, 99, false, 30}, {false, 10, true, 0},
    };
    for (const Case& c : cases) {
        ValueSlot p;
        p.setInt(c.probe);
        MapNode* n = c.ascending ? r->findAscending(nullptr, p, c.ignoreEqual) : r->findDescending(nullptr, p, c.ignoreEqual);
        EXPECT_EQ(n ? n->key.integerValue() : 0, c.expected)
            << (c.ascending ? "findAsc(" : "findDesc(") << c.probe << ", " << c.ignoreEqual << ")";
    }
}

TEST_F(MapTree, TextsOrderByLengthThenBySignedBytes) {
    for (const char* t : {"ab", "c", "aa", "b", "\x80", ""}) {
        ValueSlot k;
        k.setString(t, std::strlen(t));
        putSlot(k);
        k.clear();
    }
    std::vector<std::string> order;
    for (MapNode* n = r->leftmost(); n; n = mapSuccessor(n)) order.emplace_back(n->key.text(), n->key.length);
    EXPECT_EQ(order, (std::vector<std::string>{"", "\x80", "b", "c", "aa", "ab"}));
    ValueSlot probe;
    probe.setString("aa", 2);
    MapNode* found = r->lookup(nullptr, probe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found->key.text(), 2), "aa");
    probe.clear();
}

// Random texts (short, with bytes above 0x7F, which order as negative) put
// and erased against a reference ordered by length and then signed bytes;
// then keys of other kinds join the texts.  Lookups of every text probe
// agree with a walk asking compareKeys, in both trees.
TEST_F(MapTree, TextKeysAgreeWithAReferenceAndWithKeysOfOtherKindsAmongThem) {
    auto before = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return a.size() < b.size();
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return int8_t(a[i]) < int8_t(b[i]);
        return false;
    };
    auto walkAsking = [&](const ValueSlot& probe) -> MapNode* {
        for (MapNode* n = r->root; n;) {
            if (compareKeys(n->key, nullptr, 0, KEY_EQUAL, probe)) return n;
            n = compareKeys(n->key, nullptr, 0, KEY_GREATER, probe) ? n->left : n->right;
        }
        return nullptr;
    };
    std::mt19937 random(1213);
    const char alphabet[] = {'a', 'b', 'z', '\x7f', '\x80', '\xff', '0'};
    auto someText = [&] {
        std::string t(random() % 5, 'a');
        for (char& c : t) c = alphabet[random() % sizeof alphabet];
        return t;
    };
    std::map<std::string, int64_t, decltype(before)> reference(before);
    auto withText = [&](const std::string& t, auto use) {
        ValueSlot k;
        k.setString(t.data(), t.size());
        use(k);
        k.clear();
    };
    for (bool mixed : {false, true}) {
        for (int step = 0; step < 6000; ++step) {
            if (mixed && step % 50 == 0) {
                ValueSlot other;
                if (step % 100) other.setInt(int64_t(random() % 100));
                else other.setDouble(double(random() % 100) / 4);
                putSlot(other);
                continue;
            }
            const std::string t = someText();
            withText(t, [&](ValueSlot& k) {
                if (random() % 10 < 6) {
                    MapNode* at = putSlot(k);
                    reference[t] = at->value.integerValue();
                } else if (MapNode* n = r->lookup(nullptr, k)) {
                    ValueSlot key, value;
                    r->erase(n, key, value);
                    key.clear();
                    reference.erase(t);
                }
            });
        }
        for (int i = 0; i < 2000; ++i) {
            const std::string t = someText();
            withText(t, [&](ValueSlot& probe) {
                MapNode* found = r->lookup(nullptr, probe);
                ASSERT_EQ(found, walkAsking(probe)) << (mixed ? "mixed " : "") << "probe of length " << t.size();
                if (!mixed) {
                    ASSERT_EQ(found != nullptr, reference.count(t) == 1) << "probe of length " << t.size();
                }
            });
        }
        if (mixed) continue;
        ASSERT_EQ(invariantsOfTexts(), "");
        std::vector<std::string> order;
        for (MapNode* n = r->leftmost(); n; n = mapSuccessor(n)) order.emplace_back(n->key.text(), n->key.length);
        ASSERT_EQ(order.size(), reference.size());
        size_t i = 0;
        for (const auto& [text, value] : reference) {
            EXPECT_EQ(order[i], text) << i;
            ++i;
        }
    }
}

TEST_F(MapTree, KeysOfEachKindCompareByTheirOwnWidth) {
    struct Case {
        uint8_t kind;
        int64_t a, b;
        bool less;
    } cases[] = {
        {VT_BYTE, 0x80, 0x7F, false},    // unsigned
        {VT_CHAR, 0x8000, 0x7FFF, false},  // unsigned
        {VT_SHORT, -1, 1, true},           // signed
        {VT_INT, -1, 1, true},
        {VT_LONG, int64_t(1) << 40, 1, false},
    };
    for (const Case& c : cases) {
        ValueSlot a, b;
        kindSlot(a, c.kind, c.a);
        kindSlot(b, c.kind, c.b);
        EXPECT_EQ(compareKeys(a, nullptr, 0, KEY_LESS, b), c.less) << int(c.kind);
        EXPECT_EQ(compareKeys(a, nullptr, 0, KEY_GREATER, b), !c.less) << int(c.kind);
        EXPECT_FALSE(compareKeys(a, nullptr, 0, KEY_EQUAL, b));
        EXPECT_TRUE(compareKeys(a, nullptr, 0, KEY_NOT_EQUAL, b));
    }
    // Nil and bool keys never compare, nor a text with a nil.
    ValueSlot nil, yes, text;
    yes.setBool(1);
    text.setString("", 0);
    for (KeyCompareMode mode : {KEY_LESS, KEY_GREATER, KEY_EQUAL, KEY_NOT_EQUAL}) {
        EXPECT_FALSE(compareKeys(nil, nullptr, 0, mode, nil));
        EXPECT_FALSE(compareKeys(yes, nullptr, 0, mode, yes));
        EXPECT_FALSE(compareKeys(text, nullptr, 0, mode, nil));
    }
    text.clear();
}

// Integer probes walk the tree by one look at each key while the keys
// share the probe's kind, and hand over to compareKeys at the first key of
// another kind.  Both ways must find what a walk asking compareKeys at
// every node finds, in a tree whose keys are all of one kind and in one
// whose keys are of mixed kinds (which compare by the left key's width).
TEST_F(MapTree, LookupsAgreeWithAWalkAskingCompareKeys) {
    auto reference = [&](const ValueSlot& probe) -> MapNode* {
        for (MapNode* n = r->root; n;) {
            if (compareKeys(n->key, nullptr, 0, KEY_EQUAL, probe)) return n;
            n = compareKeys(n->key, nullptr, 0, KEY_GREATER, probe) ? n->left : n->right;
        }
        return nullptr;
    };
    const uint8_t kinds[] = {VT_BYTE, VT_CHAR, VT_SHORT, VT_INT, VT_LONG};
    std::mt19937 random(7919);
    for (bool mixed : {false, true}) {
        for (uint8_t treeKind : kinds) {
            MapRecord::destroy(r);
            r = MapRecord::create();
            for (int i = 0; i < 300; ++i) {
                ValueSlot k;
                const uint8_t kind = mixed && i % 7 == 0 ? kinds[random() % 5] : treeKind;
                kindSlot(k, kind, int64_t(random() % 600) - 300);
                putSlot(k);
            }
            // (Mixed keys are ordered by compareKeys, not by their values.)
            if (!mixed) { ASSERT_EQ(invariants(), ""); }
            for (uint8_t probeKind : kinds) {
                for (int64_t v = -320; v <= 320; v += 3) {
                    ValueSlot probe;
                    kindSlot(probe, probeKind, v);
                    EXPECT_EQ(r->lookup(nullptr, probe), reference(probe))
                        << "tree kind " << int(treeKind) << (mixed ? " mixed" : "") << ", probe kind "
                        << int(probeKind) << " value " << v;
                }
            }
        }
    }
}

// A tree whose keys are all of one integer kind is walked by bits alone;
// the first key of another kind, and a key that replaces an equal one of
// another kind, make it a mixed tree walked by compareKeys, until the tree
// is empty again.  Each phase runs on the tree the last one left: after
// each, every probe of every integer kind finds what a walk asking
// compareKeys finds, and a tree of one kind walks in its kind's order with
// the reference's values.
TEST_F(MapTree, TreesOfOneKeyKindAndOfMixedKindsAcrossEmptying) {
    enum Ending { KEEP, ERASE_ALL, DETACH };
    struct Phase {
        const char* name;
        uint8_t kind;  // 0: a kind picked at random for each key
        int64_t lo, hi;
        int steps;
        Ending ending;
    } phases[] = {
        {"int keys", VT_INT, -500, 500, 4000, KEEP},
        {"long keys join", VT_LONG, -40, 40, 30, KEEP},
        {"mixed, then erased to empty", 0, -120, 120, 2000, ERASE_ALL},
        {"short keys", VT_SHORT, -300, 300, 3000, DETACH},
        {"byte keys after a clear", VT_BYTE, 0, 255, 2000, KEEP},
        {"byte keys erased to empty", VT_BYTE, 0, 255, 500, ERASE_ALL},
        {"char keys", VT_CHAR, 0, 65535, 3000, KEEP},
        {"long keys", VT_LONG, int64_t(-1) << 40, int64_t(1) << 40, 3000, KEEP},
    };
    const uint8_t kinds[] = {VT_BYTE, VT_CHAR, VT_SHORT, VT_INT, VT_LONG};
    auto reference = [&](const ValueSlot& probe) -> MapNode* {
        for (MapNode* n = r->root; n;) {
            if (compareKeys(n->key, nullptr, 0, KEY_EQUAL, probe)) return n;
            n = compareKeys(n->key, nullptr, 0, KEY_GREATER, probe) ? n->left : n->right;
        }
        return nullptr;
    };
    std::mt19937 random(4099);
    std::map<int64_t, int64_t> model;  // the keys and values while the tree holds one kind
    bool oneKind = true;
    for (const Phase& phase : phases) {
        const uint64_t span = uint64_t(phase.hi - phase.lo) + 1;
        for (int step = 0; step < phase.steps; ++step) {
            const uint8_t kind = phase.kind ? phase.kind : kinds[random() % 5];
            const int64_t v = phase.lo + int64_t(uint64_t(random()) % span);
            ValueSlot k;
            kindSlot(k, kind, v);
            if (random() % 10 < 6 || phase.kind == VT_LONG) {
                if (r->root && r->root->key.kind() != kind) oneKind = false;
                if (r->root == nullptr) oneKind = true;
                putSlot(k);
                if (oneKind) model[v] = int64_t(r->lookup(nullptr, k)->value.integerValue());
            } else if (MapNode* n = r->lookup(nullptr, k)) {
                ASSERT_EQ(n, reference(k)) << phase.name << " step " << step;
                ValueSlot key, value;
                r->erase(n, key, value);
                model.erase(v);
            }
        }
        std::string fault;
        blackHeight(r->root, nullptr, fault);
        ASSERT_EQ(fault, "") << phase.name;
        for (uint8_t probeKind : kinds) {
            for (int i = 0; i < 400; ++i) {
                ValueSlot probe;
                kindSlot(probe, probeKind, phase.lo + int64_t(uint64_t(random()) % span));
                ASSERT_EQ(r->lookup(nullptr, probe), reference(probe))
                    << phase.name << ": probe kind " << int(probeKind) << " value " << probe.integerValue();
            }
        }
        if (oneKind && r->root != nullptr) {
            ASSERT_EQ(invariants(), "") << phase.name;
            ASSERT_EQ(r->count.load(), model.size()) << phase.name;
            MapNode* n = r->leftmost();
            for (const auto& [key, value] : model) {
                ASSERT_NE(n, nullptr) << phase.name;
                EXPECT_EQ(n->key.kind(), phase.kind) << phase.name;
                EXPECT_EQ(n->key.integerValue(), key) << phase.name;
                EXPECT_EQ(n->value.integerValue(), value) << phase.name;
                n = mapSuccessor(n);
            }
            EXPECT_EQ(n, nullptr) << phase.name;
        }
        if (phase.ending == ERASE_ALL) {
            // Every other node by position, then the rest.
            for (int pass = 0; pass < 2; ++pass) {
                std::vector<MapNode*> nodes;
                int i = 0;
                for (MapNode* n = r->leftmost(); n; n = mapSuccessor(n))
                    if (pass == 1 || i++ % 2 == 0) nodes.push_back(n);
                for (MapNode* n : nodes) {
                    ValueSlot key, value;
                    r->erase(n, key, value);
                }
            }
            ASSERT_EQ(r->root, nullptr) << phase.name;
            model.clear();
        } else if (phase.ending == DETACH) {
            r->releaseSubtree(r->detachAll());
            model.clear();
        }
    }
}

// The index beside a tree of one kind of key: through random puts,
// overwrites and erasures of keys whose tags crowd the same slots (wide
// strides, negatives, every byte), it holds every node of the tree once,
// lookups agree with a reference map, and the walk keeps the key order.  It
// appears at the least size, goes with a key of another kind, with a clear,
// and past the most keys, and the tree alone answers the same meanwhile.
TEST_F(MapTree, TheIndexHoldsEveryNodeThroughGrowthOverwritesAndErasures) {
    struct Case {
        const char* name;
        uint8_t kind;
        int64_t stride;  // keys are multiples of it within +-range
        int64_t range;
    } cases[] = {
        {"int", VT_INT, 1, 300},
        {"int, strides of 2^16 (same low bits)", VT_INT, 65536, 3000},
        {"long, strides of 2^40", VT_LONG, int64_t(1) << 40, 2000},
        {"long, negatives and odd strides", VT_LONG, 7919, 500},
        {"byte, every value", VT_BYTE, 1, 255},
        {"short", VT_SHORT, 3, 1000},
        {"char", VT_CHAR, 257, 200},
    };
    std::mt19937 random(77);
    for (const Case& c : cases) {
        std::map<int64_t, int64_t> model;
        // The value a key of the kind reads back as.
        auto canonical = [&](int64_t v) {
            ValueSlot k;
            kindSlot(k, c.kind, v);
            return k.integerValue();
        };
        auto check = [&](const std::string& when) {
            ASSERT_EQ(invariants(), "") << c.name << when;
            ASSERT_TRUE(r->indexAgrees()) << c.name << when;
            for (int64_t v = -c.range - 2; v <= c.range + 2; ++v) {
                ValueSlot k;
                kindSlot(k, c.kind, v * c.stride);
                MapNode* n = r->lookup(nullptr, k);
                auto it = model.find(k.integerValue());
                ASSERT_EQ(n != nullptr, it != model.end()) << c.name << when << " key " << v * c.stride;
                if (n) { ASSERT_EQ(n->value.integerValue(), it->second) << c.name << when; }
            }
            MapNode* n = r->leftmost();
            for (const auto& [key, value] : model) {
                ASSERT_EQ(n->key.integerValue(), key) << c.name << when;
                n = mapSuccessor(n);
            }
            // Looked up at this size, the map has its index (which stays
            // while keys are erased below the least size).
            if (model.size() >= MapRecord::INDEX_LEAST) { EXPECT_NE(r->index, nullptr) << c.name << when; }
            ASSERT_TRUE(r->indexAgrees()) << c.name << when;
        };
        for (int step = 0; step < 6000; ++step) {
            const int64_t v = (int64_t(random() % uint32_t(2 * c.range + 1)) - c.range) * c.stride;
            ValueSlot k;
            kindSlot(k, c.kind, v);
            const int64_t value = int64_t(random() % 1000);
            if (random() % 10 < 6) {
                ValueSlot val;
                val.setInt(value);
                MapNode* fresh = r->newNode(k, val);
                bool linked = false;
                r->insert(nullptr, fresh, true, &linked);
                if (!linked) releaseMapNode(r->slab, fresh);
                model[canonical(v)] = value;
            } else if (MapNode* n = r->lookup(nullptr, k)) {
                ValueSlot key, old;
                r->erase(n, key, old);
                ASSERT_EQ(model.erase(canonical(v)), 1u) << c.name;
            } else {
                ASSERT_EQ(model.count(canonical(v)), 0u) << c.name;
            }
            if (step % 499 == 0) check(" step " + std::to_string(step));
        }
        check(" after the run");
        // Cleared: no index until looked up at the least size again.
        r->releaseSubtree(r->detachAll());
        model.clear();
        EXPECT_EQ(r->index, nullptr) << c.name;
        for (int64_t v = 0; v < int64_t(MapRecord::INDEX_LEAST); ++v) {
            EXPECT_EQ(r->index, nullptr) << c.name;
            ValueSlot k;
            kindSlot(k, c.kind, v * c.stride);
            putSlot(k);
            model[canonical(v * c.stride)] = int64_t(model.size());
        }
        check(" refilled");
        // A key of another kind: the index goes, the tree answers alone.
        ValueSlot other;
        other.setDouble(0.5);
        putSlot(other);
        EXPECT_EQ(r->index, nullptr) << c.name;
        for (const auto& [key, value] : model) {
            ValueSlot k;
            kindSlot(k, c.kind, key);
            ASSERT_NE(r->lookup(nullptr, k), nullptr) << c.name << " mixed " << key;
        }
        r->releaseSubtree(r->detachAll());
    }
    // Past the most keys the index goes; the tree still finds each.  Put
    // alone, a map gets none.
    const int64_t most = int64_t(MapRecord::INDEX_MOST);
    for (int64_t k = 0; k < 100; ++k) put(k * 3, k);
    EXPECT_EQ(r->index, nullptr);
    EXPECT_NE(find(99 * 3), nullptr);
    for (int64_t k = 100; k <= most; ++k) {
        put(k * 3, k);
        if (k == most - 1) { ASSERT_TRUE(r->index != nullptr && r->indexAgrees()); }
    }
    EXPECT_EQ(r->index, nullptr);
    for (int64_t k = 0; k <= most; k += 97) ASSERT_NE(find(k * 3), nullptr) << k;
    EXPECT_EQ(find(1), nullptr);
    EXPECT_EQ(invariants(), "");
}

// Text keys through the index: a table of texts (empty, one byte, each
// length around the eight-byte steps, long, UTF-8, bytes above 0x7F, texts
// one byte apart and prefixes of each other) is found by probes whose bytes
// lie elsewhere: copies at every offset of a larger buffer and texts built
// from two halves; probes one byte off are not found.  Erasing half keeps
// the rest found.
TEST_F(MapTree, TextProbesFindTheirKeysWhereverTheirBytesLie) {
    std::vector<std::string> texts = {"", "a", "b", "ab", "abcdefg", "abcdefgh", "abcdefgi", "abcdefghi",
                                      "bbcdefghi", std::string(15, 'x'), std::string(16, 'x'), std::string(17, 'x'),
                                      "h\xc3\xa9llo w\xc3\xb6rld", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                                      "\xf0\x9f\x98\x80\xf0\x9f\x98\x81", "\x80\xff\x7f", std::string(1000, 'q'),
                                      std::string(999, 'q') + "r", std::string("nul\0in", 6)};
    for (int i = 0; i < 40; ++i) texts.push_back("word" + std::to_string(i * 7919));
    auto withText = [&](const std::string& t, auto use) {
        ValueSlot k;
        k.setString(t.data(), t.size());
        use(k);
        k.clear();
    };
    for (const std::string& t : texts) withText(t, [&](ValueSlot& k) { putSlot(k); });
    ASSERT_EQ(r->count.load(), texts.size());
    withText("absent", [&](ValueSlot& probe) { ASSERT_EQ(r->lookup(nullptr, probe), nullptr); });
    ASSERT_NE(r->index, nullptr);
    ASSERT_TRUE(r->indexAgrees());
    auto probeAll = [&](const std::vector<bool>& present) {
        std::string big(2100, '#');
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string& t = texts[i];
            for (size_t offset : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(1000)}) {
                big.replace(offset, t.size(), t);
                ValueSlot probe;
                probe.setStringLiteral(big.data() + offset, uint32_t(t.size()));
                MapNode* n = r->lookup(nullptr, probe);
                ASSERT_EQ(n != nullptr, bool(present[i])) << i << " at " << offset;
                if (n) { ASSERT_EQ(std::string(n->key.text(), n->key.length), t) << i; }
            }
            const std::string joined = t.substr(0, t.size() / 2) + t.substr(t.size() / 2);
            withText(joined, [&](ValueSlot& probe) {
                ASSERT_EQ(r->lookup(nullptr, probe) != nullptr, bool(present[i])) << i << " joined";
            });
            if (!t.empty()) {
                std::string off = t;
                off.back() = char(off.back() ^ 0x40);
                if (std::find(texts.begin(), texts.end(), off) == texts.end())
                    withText(off, [&](ValueSlot& probe) { ASSERT_EQ(r->lookup(nullptr, probe), nullptr) << i; });
            }
        }
    };
    std::vector<bool> present(texts.size(), true);
    probeAll(present);
    for (size_t i = 0; i < texts.size(); i += 2) {
        withText(texts[i], [&](ValueSlot& k) {
            MapNode* n = r->lookup(nullptr, k);
            ASSERT_NE(n, nullptr) << i;
            ValueSlot key, value;
            r->erase(n, key, value);
            key.clear();
        });
        present[i] = false;
    }
    ASSERT_TRUE(r->indexAgrees());
    ASSERT_EQ(invariantsOfTexts(), "");
    probeAll(present);
}

// Keys of every length up to past four words, and for each the variants
// that differ from it in one byte at each position: the short texts are
// hashed and compared by overlapping word loads, so a byte missed at any
// position would make two of them one key.
TEST_F(MapTree, TextsDifferingInAnyOneByteAreDistinctKeys) {
    std::vector<std::string> texts;
    for (size_t n = 1; n <= 40; ++n) {
        std::string base;
        for (size_t i = 0; i < n; ++i) base.push_back(char('a' + i % 26));
        texts.push_back(base);
        for (size_t i = 0; i < n; ++i) {
            std::string v = base;
            v[i] = char(v[i] ^ 0x20);
            texts.push_back(v);
        }
    }
    for (const std::string& t : texts) {
        ValueSlot k;
        k.setString(t.data(), t.size());
        putSlot(k);
        k.clear();
    }
    ASSERT_EQ(r->count.load(), texts.size());
    for (const std::string& t : texts) {
        // Each probe in a buffer of its own, found by the index.
        ValueSlot k;
        k.setString(t.data(), t.size());
        MapNode* n = r->lookup(nullptr, k);
        ASSERT_NE(n, nullptr) << t;
        EXPECT_EQ(std::string(n->key.text(), n->key.length), t);
        k.clear();
    }
    EXPECT_TRUE(r->indexAgrees());
}

// A text probed again in the same buffer finds its node without hashing:
// the buffer's address is only a hint, so the same address holding other
// bytes of the same length finds their key (or nothing), and a node that
// left the tree (erased, or all cleared) is never answered again.
TEST_F(MapTree, ARepeatedTextProbeFollowsTheBytesAndTheTree) {
    for (const char* t : {"alpha", "bravo", "gamma", "delta", "omega", "sigma", "kappa", "theta", "zetas"}) {
        ValueSlot k;
        k.setString(t, std::strlen(t));
        putSlot(k);
        k.clear();
    }
    char buffer[8] = "alpha";
    ValueSlot probe;
    probe.setStringLiteral(buffer, 5);
    auto found = [&]() -> std::string {
        MapNode* n = r->lookup(nullptr, probe);
        return n ? std::string(n->key.text(), n->key.length) : "(none)";
    };
    EXPECT_EQ(found(), "alpha");
    EXPECT_EQ(found(), "alpha");
    std::memcpy(buffer, "gamma", 5);
    EXPECT_EQ(found(), "gamma");
    std::memcpy(buffer, "gamme", 5);
    EXPECT_EQ(found(), "(none)");
    std::memcpy(buffer, "delta", 5);
    EXPECT_EQ(found(), "delta");
    // Erased right after it was found: the same probe meets nothing.
    {
        MapNode* n = r->lookup(nullptr, probe);
        ASSERT_NE(n, nullptr);
        ValueSlot key, value;
        r->erase(n, key, value);
        key.clear();
    }
    EXPECT_EQ(found(), "(none)");
    std::memcpy(buffer, "sigma", 5);
    EXPECT_EQ(found(), "sigma");
    EXPECT_TRUE(r->indexAgrees());
    // Everything detached: nothing is found, and a key put again is.
    r->releaseSubtree(r->detachAll());
    EXPECT_EQ(found(), "(none)");
    ValueSlot k;
    k.setString("sigma", 5);
    putSlot(k);
    k.clear();
    EXPECT_EQ(found(), "sigma");
}

// A key equal to a stored one of another kind replaces it (kind and all);
// from then on the tree is mixed and still finds the entry by either kind.
TEST_F(MapTree, AnEqualKeyOfAnotherKindReplacesTheStoredOne) {
    for (int64_t k = 0; k < 64; ++k) put(k, k);
    ValueSlot wide;
    wide.setLong(20);
    MapNode* at = putSlot(wide);
    EXPECT_EQ(r->count.load(), 64u);
    EXPECT_EQ(at->key.kind(), VT_LONG);
    EXPECT_EQ(find(20), at);
    EXPECT_EQ(r->lookup(nullptr, wide), at);
    for (int64_t k = 0; k < 64; ++k) ASSERT_NE(find(k), nullptr) << k;
    EXPECT_EQ(find(64), nullptr);
    EXPECT_EQ(invariants(), "");
}

TEST_F(MapTree, NaNKeysEqualNothing) {
    ValueSlot nan, one;
    nan.setDouble(std::numeric_limits<double>::quiet_NaN());
    one.setDouble(1.0);
    putSlot(one);
    putSlot(nan);
    putSlot(nan);
    EXPECT_EQ(r->count.load(), 3u) << "each NaN is a new entry";
    EXPECT_EQ(r->lookup(nullptr, nan), nullptr);
    EXPECT_TRUE(compareKeys(nan, nullptr, 0, KEY_NOT_EQUAL, nan));
    for (KeyCompareMode mode : {KEY_LESS, KEY_GREATER, KEY_EQUAL})
        EXPECT_FALSE(compareKeys(nan, nullptr, 0, mode, one)) << int(mode);
    // The tree stays a red-black tree, though a NaN orders nothing.
    std::string fault;
    blackHeight(r->root, nullptr, fault);
    EXPECT_EQ(fault, "");
}

// Nodes detached by clear survive while a cursor holds them, invalid and
// without children; the rest are freed with their values.
TEST_F(MapTree, DetachedNodesHeldByCursorsSurviveInvalid) {
    for (int64_t k = 1; k <= 100; ++k) put(k, k);
    MapNode* held = find(50);
    retainMapNode(held);
    MapNode* old = r->detachAll();
    EXPECT_EQ(r->count.load(), 0u);
    EXPECT_EQ(r->leftmost(), nullptr);
    r->releaseSubtree(old);
    EXPECT_FALSE(held->valid);
    EXPECT_EQ(held->left, nullptr);
    EXPECT_EQ(held->right, nullptr);
    EXPECT_EQ(held->refs.load(), 1);
    releaseMapNode(r->slab, held);
}

}  // namespace
}  // namespace quarnvm
