/*
 * Exercises a doubly linked list that grows at its front and a name-keyed table in which each name
 * owns such a list of values. The table tests insert pairs of name and number, then compare the
 * node order, the value lists and two counters: count for distinct names and total for all values.
 * Later tests copy whole tables, a subtree and a single item, and check that the source stays as
 * it was. The last test follows a per-table flag for operator names through insert, copy,
 * assignment, erase and clear.
 */
#include "membertable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nylist.h"

using nystl::nylist;
using nystl::nystring;

namespace {

// Values from the oldest to the newest: last entry back to the sentinel.
template <typename V>
std::vector<V> in_order(const nylist<V>& l) {
    std::vector<V> out;
    // The sentinel carries no value and ends this walk, so an empty list, whose last is the
    // sentinel, gives an empty vector.
    for (auto* e = l.last; !l.is_sentinel(e); e = e->previous) out.push_back(e->value);
    return out;
}

// Values from the newest to the oldest: first entry along the next links.
template <typename V>
std::vector<V> newest_first(const nylist<V>& l) {
    std::vector<V> out;
    // In this direction the walk ends at null, not at the sentinel, so the two helpers need
    // different stop conditions.
    for (auto* e = l.first(); e; e = e->next) out.push_back(e->value);
    return out;
}

std::vector<std::string> names(const MemberTable& t) {
    std::vector<std::string> out;
    for (auto* n = t.first(); n; n = MemberTable::next(n)) out.emplace_back(n->element.name.data, n->element.name.length);
    return out;
}

}  // namespace

TEST(NyList, PushFrontKeepsBothWalksConsistent) {
    nylist<int> l;
    EXPECT_EQ(l.last, &l.sentinel);
    EXPECT_EQ(l.first(), nullptr);
    // The first value pushed stays at last and each later one becomes first(), so 3 ends up at the
    // front and 1 at the back.
    for (int v : {1, 2, 3}) l.push_front(v);
    EXPECT_EQ(l.count, 3u);
    EXPECT_EQ(in_order(l), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(newest_first(l), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(l.first()->previous, &l.sentinel);
    EXPECT_EQ(l.last->next, nullptr);
    EXPECT_EQ(l.sentinel.previous, nullptr);
}

TEST(NyList, AssignCopyAndClear) {
    nylist<std::string> src;
    for (const char* v : {"a", "b", "c"}) src.push_front(v);
    const std::vector<std::string> abc = {"a", "b", "c"};

    nylist<std::string> dst;
    dst.push_front("old");
    // Assignment replaces the contents: "old" must not survive beside the three copied values, and
    // their order must not be reversed by the copying.
    dst.assign(src);
    EXPECT_EQ(in_order(dst), abc);
    EXPECT_EQ(dst.count, 3u);

    nylist<std::string> copy(src);
    EXPECT_EQ(in_order(copy), abc);
    EXPECT_EQ(newest_first(copy), (std::vector<std::string>{"c", "b", "a"}));

    dst.assign(dst);  // self-assignment keeps the values
    EXPECT_EQ(in_order(dst), abc);

    nylist<std::string> empty;
    dst.assign(empty);
    // Emptying has to point last back at the list's own sentinel, or a backward walk would start
    // from a removed entry.
    EXPECT_EQ(dst.count, 0u);
    EXPECT_EQ(dst.last, &dst.sentinel);
    EXPECT_EQ(dst.first(), nullptr);
    dst.push_front("x");  // usable after being emptied
    EXPECT_EQ(in_order(dst), std::vector<std::string>{"x"});
}

TEST(MemberTable, OneNameCollectsItsValuesInOrder) {
    MemberTable t;
    MemberTableCursor c1 = t.insert_key(nystring("f"), 3);
    // A known name gets no second node. The new value goes to the front of the existing item's
    // list, so count stays 1 while total reaches 2.
    MemberTableCursor c2 = t.insert_key(nystring("f"), 5);
    EXPECT_EQ(c1.item, c2.item);
    EXPECT_EQ(c2.entry->value, 5u);
    EXPECT_EQ(c2.item->element.values.first(), c2.entry);
    EXPECT_EQ(c2.one_name, 1);
    EXPECT_EQ(c2.at_end, 0);
    EXPECT_EQ(c2.finished, 0);
    EXPECT_EQ(t.count, 1u);
    EXPECT_EQ(t.total, 2u);
    EXPECT_EQ(in_order(c2.item->element.values), (std::vector<uint64_t>{3, 5}));
    EXPECT_EQ(t.find(nystring("f")), c1.item);
    EXPECT_EQ(t.find_cstr("f"), c1.item);

    // Erasing by name removes the node with both of its values, so total drops by 2, and losing
    // the only node must leave root null.
    EXPECT_TRUE(t.erase(nystring("f")));
    EXPECT_EQ(t.total, 0u);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_FALSE(t.erase(nystring("f")));
}

TEST(MemberTable, NamesOrderByLengthAndEraseAdjustsTotal) {
    MemberTable t;
    const struct {
        const char* name;
        uint64_t pos;
    } adds[] = {{"size", 0}, {"at", 1}, {"push", 2}, {"at", 3}, {"x", 4}, {"size", 5}, {"at", 6}, {"", 7}};
    // Shorter names sort first and equal lengths sort by content, so "push" precedes "size" but
    // follows "at". The eight inserts use five distinct names, giving count 5 and total 8.
    for (auto a : adds) t.insert_key(nystring(a.name), a.pos);
    EXPECT_EQ(names(t), (std::vector<std::string>{"", "x", "at", "push", "size"}));
    EXPECT_EQ(t.count, 5u);
    EXPECT_EQ(t.total, 8u);
    EXPECT_EQ(in_order(t.find_cstr("at")->element.values), (std::vector<uint64_t>{1, 3, 6}));

    // Erasing a node takes its whole list along: "at" holds 1, 3 and 6, so total goes from 8 to 5
    // while count drops by one.
    t.erase(t.find_cstr("at"));
    EXPECT_EQ(t.total, 5u);
    EXPECT_EQ(t.count, 4u);
    EXPECT_EQ(t.find_cstr("at"), nullptr);
    EXPECT_EQ(in_order(t.find_cstr("size")->element.values), (std::vector<uint64_t>{0, 5}));
    t.clear();
    EXPECT_EQ(t.total, 0u);
    EXPECT_EQ(t.count, 0u);
}

TEST(MemberTable, CopiesKeepNamesListsAndShape) {
    MemberTable src;
    // The remainder yields 13 distinct names, the multiples of 7 from "0" to "84", so 40 inserts
    // give most names three values and "0" four.
    for (uint64_t i = 0; i < 40; ++i) src.insert_key(nystring(std::to_string(i % 13 * 7).c_str()), i);

    MemberTable copy(src);
    EXPECT_EQ(copy.count, src.count);
    EXPECT_EQ(copy.total, src.total);
    EXPECT_EQ(names(copy), names(src));
    auto* a = src.first();
    auto* b = copy.first();
    // Both trees are walked in step. Equal colours and root positions show that the shape was
    // copied, while differing node and name pointers show that the storage is separate.
    for (; a && b; a = MemberTable::next(a), b = MemberTable::next(b)) {
        EXPECT_NE(a, b);
        EXPECT_EQ(a->colour, b->colour);
        EXPECT_EQ(a->parent == nullptr, b->parent == nullptr);
        EXPECT_NE(a->element.name.data, b->element.name.data);
        EXPECT_EQ(in_order(a->element.values), in_order(b->element.values));
    }
    // Since paired nodes must differ, equality here means both walks reached null together.
    EXPECT_EQ(a, b);

    // copy_subtree below a root allocated by the destination table
    MemberTable manual;
    // The node comes from the destination table's own allocator, as the table takes it over as
    // root. It starts red, so the black seen below must come from copy_subtree.
    MemberTable::node* root = new (manual.map_alloc(sizeof(MemberTable::node))) MemberTable::node(nystl::nyrb_red, nullptr);
    manual.root = root;
    MemberTable::copy_subtree(root, manual, src.root);
    // The test sets both counters itself, next to the root it linked by hand.
    manual.count = src.count;
    manual.total = src.total;
    EXPECT_EQ(names(manual), names(src));
    EXPECT_EQ(root->colour, nystl::nyrb_black);

    // changing the copy leaves the source alone
    copy.insert_key(nystring("0"), 99);
    // Name "0" was used whenever i was a multiple of 13, hence 0, 13, 26 and 39; the 99 went to
    // the copy alone.
    EXPECT_EQ(in_order(src.find_cstr("0")->element.values), (std::vector<uint64_t>{0, 13, 26, 39}));
}

TEST(MemberTable, ItemCopyAndAssign) {
    MemberTable t;
    t.insert_key(nystring("run"), 4);
    t.insert_key(nystring("run"), 9);
    const MemberTableItem& src = t.find_cstr("run")->element;

    alignas(MemberTableItem) unsigned char raw[sizeof(MemberTableItem)];
    auto* made = reinterpret_cast<MemberTableItem*>(raw);
    // The item is constructed in raw storage, so nothing destroys it automatically and the
    // explicit destructor call at the end is required.
    MemberTable::init_item_copy(made, src);
    EXPECT_STREQ(made->name.c_str(), "run");
    EXPECT_EQ(made->name.length, 3u);
    EXPECT_EQ(in_order(made->values), (std::vector<uint64_t>{4, 9}));

    MemberTableItem other{nystring("stop"), {}};
    other.values.push_front(1);
    // Both the name and the list are replaced; the item it was first copied from keeps its 4 and
    // 9.
    MemberTable::assign_item(*made, other);
    EXPECT_STREQ(made->name.c_str(), "stop");
    EXPECT_EQ(in_order(made->values), std::vector<uint64_t>{1});
    EXPECT_EQ(in_order(src.values), (std::vector<uint64_t>{4, 9}));
    made->~MemberTableItem();
}

TEST(MemberTable, OperatorNamesAreSummarisedUntilCleared) {
    struct Case {
        const char* name;
        bool isOperator;
    };
    // A name counts as an operator by its first character, so "+b" qualifies. Letters, digits,
    // underscore, dollar, a byte above 0x7f and the empty name do not.
    const Case cases[] = {
        {"+", true},     {"+b", true},   {"-f", true},     {"==", true},      {"<<", true},   {"[]", true},
        {"!=", true},    {"f", false},   {"Value", false}, {"_hidden", false}, {"$class0@X", false},
        {"9lives", false}, {"\xe5\x80\xbc", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MemberTable::isOperatorName(nystring(c.name)), c.isOperator) << c.name;
        MemberTable t;
        t.insert_key(nystring("plain"), 0);
        EXPECT_FALSE(t.may_hold_operators());
        t.insert_key(nystring(c.name), 1);
        EXPECT_EQ(t.may_hold_operators(), c.isOperator) << c.name;
    }

    // Copies carry the summary; removing the name keeps it (it may only
    // answer yes too often); a clear drops it.
    MemberTable t;
    t.insert_key(nystring("+b"), 0);
    MemberTable copied(t);
    MemberTable assigned;
    assigned.insert_key(nystring("f"), 0);
    assigned = t;
    EXPECT_TRUE(copied.may_hold_operators());
    EXPECT_TRUE(assigned.may_hold_operators());
    MemberTable plain;
    plain.insert_key(nystring("f"), 0);
    // Assignment takes over the source's flag instead of merging it: the yes received from t
    // disappears because plain has no operator name.
    assigned = plain;
    EXPECT_FALSE(assigned.may_hold_operators());
    EXPECT_TRUE(t.erase(nystring("+b")));
    EXPECT_TRUE(t.may_hold_operators());
    t.clear();
    EXPECT_FALSE(t.may_hold_operators());
}
