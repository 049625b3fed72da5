/*
 * Checks the string, byte vector, ordered set and maps of nyrtcontainers.h, including their exact
 * growth and node sizes. The trees get their nodes through a counting allocator, which logs each
 * requested size in g_sizes. That log is shared by the tests, so a test clears it before building
 * its tree and then reads the first entry as the node size.
 */
#include "nyrtcontainers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nystl;

namespace {

// Copies by length, so zero bytes inside the string survive into the comparison.
std::string text_of(const nystring& s) { return std::string(s.data, s.length); }

// Counts node allocations by size so the node layout can be checked.
std::vector<uint64_t> g_sizes;
void* counting_alloc(uint64_t n) {
    g_sizes.push_back(n);
    return new char[n];
}
void counting_free(void* p) { delete[] static_cast<char*>(p); }

}  // namespace

TEST(RuntimeContainers, StringFromTextAndLength) {
    nystring a, b, c;
    // A length of -1 means the text is measured up to its terminator; an explicit length is taken
    // as it is, even across a zero byte.
    string_init_text(a, "abc", -1);
    string_init_text(b, "abc", 3);
    EXPECT_EQ(text_of(a), "abc");
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(text_of(a), text_of(b));
    EXPECT_EQ(a.data[3], '\0');

    const char raw[5] = {'a', 'b', '\0', 'c', 'd'};
    string_init_text(c, raw, 5);
    EXPECT_EQ(c.length, 5u);
    EXPECT_EQ(text_of(c), std::string(raw, 5));
    EXPECT_EQ(c.data[5], '\0');

    string_init_text(c, "", -1);
    EXPECT_EQ(c.length, 0u);
    EXPECT_STREQ(c.c_str(), "");
}

TEST(RuntimeContainers, ByteVectorAppendGrowth) {
    nyvector<char> v;
    bytes_append(v, "", 0);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.capacity, 0u);

    bytes_append(v, "0123456789abcdef", 16);
    EXPECT_EQ(v.capacity, 16u);
    v.count = 10;  // size 10 of capacity 16 (chars need no destruction)
    bytes_append(v, "ABCDEFGHIJ", 10);
    EXPECT_EQ(v.count, 20u);
    // 10 + 10 = 20 elements do not fit in 16, so the buffer grows to 30, half as much again as
    // needed. The next append needs 21 and leaves the capacity alone.
    EXPECT_EQ(v.capacity, 30u);
    EXPECT_EQ(std::string(v.data, v.count), "0123456789ABCDEFGHIJ");
    bytes_append(v, "!", 1);
    EXPECT_EQ(v.capacity, 30u);
}

TEST(RuntimeContainers, StringSetOrdersByLengthThenBytes) {
    g_sizes.clear();
    nystring_set set(counting_alloc, counting_free);
    // The second "b" is a duplicate and adds no node, hence three elements from four inserts.
    for (const char* k : {"b", "aa", "a", "b"}) set.insert(nystring(k));
    EXPECT_EQ(set.count, 3u);
    std::vector<std::string> walk;
    for (auto* n = set.first(); n; n = nystring_set::next(n)) walk.push_back(text_of(n->element));
    EXPECT_EQ(walk, (std::vector<std::string>{"a", "b", "aa"}));
    ASSERT_FALSE(g_sizes.empty());
    EXPECT_EQ(g_sizes[0], 64u);

    EXPECT_TRUE(tree_remove_key(set, nystring("b")));
    EXPECT_FALSE(tree_remove_key(set, nystring("zz")));
    EXPECT_EQ(set.count, 2u);
    EXPECT_TRUE(tree_remove_key(set, nystring("a")));
    EXPECT_TRUE(tree_remove_key(set, nystring("aa")));
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.root, nullptr);
}

TEST(RuntimeContainers, StringMapInsertReplace) {
    g_sizes.clear();
    nystring_map map(counting_alloc, counting_free);
    nymapitem<nystring, nystring> item;
    mapitem_init_key(item, nystring("key"));
    EXPECT_EQ(item.value.length, 0u);
    item.value = "old";
    map.insert(item);
    // The value string adds 32 bytes to the 64 of a set node; the object map below adds just 8 for
    // its pointer.
    EXPECT_EQ(g_sizes.at(0), 96u);

    item.value = "new";
    auto* n = map.insert(item, false);
    // With false, a duplicate key returns the existing node with its old value; with true, the
    // value is replaced in place and the count stays 1.
    EXPECT_EQ(text_of(n->element.value), "old");
    n = map.insert(item, true);
    EXPECT_EQ(text_of(n->element.value), "new");
    EXPECT_EQ(map.count, 1u);

    // Erasing the only node leaves an empty tree.
    map.erase(map.find(nystring("key")));
    EXPECT_EQ(map.count, 0u);
    EXPECT_EQ(map.root, nullptr);
}

TEST(RuntimeContainers, StringObjectMapKeepsPointersOnly) {
    g_sizes.clear();
    nystring_object_map map(counting_alloc, counting_free);
    // No object lives at this address, so the map may store and return the pointer but must not
    // follow it.
    auto* fake = reinterpret_cast<nyDataObject*>(0x1000);
    map.insert({nystring("field"), fake});
    EXPECT_EQ(g_sizes.at(0), 72u);
    ASSERT_NE(map.find(nystring("field")), nullptr);
    EXPECT_EQ(map.find(nystring("field"))->element.value, fake);
    EXPECT_TRUE(tree_remove_key(map, nystring("field")));
}
