#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modelcontext.h"

namespace {

// The bytes the pool holds at an offset: the text and its terminator.
void expectStoredAt(const StringPool& pool, uint64_t offset, const std::string& text) {
    ASSERT_LE(offset + text.size() + 1, pool.size);
    EXPECT_EQ(std::memcmp(pool.data + offset, text.data(), text.size()), 0) << text;
    EXPECT_EQ(pool.data[offset + text.size()], 0) << text;
}

// Texts that differ only in their length, past a NUL, in their last byte, or
// not at all are each stored once, at offsets in the order first added.
TEST(StringPool, EachTextOnceInTheOrderFirstAdded) {
    StringPool pool;
    const std::vector<std::string> texts = {
        std::string(""),          std::string("name"),          std::string("name\0", 5),
        std::string("nam"),       std::string("namf"),          std::string("$String@MAX\0", 12),
        std::string("$String@MAX"), std::string("a longer text of more than eight bytes"),
        std::string("a longer text of more than eight byteS"),
    };
    std::vector<uint64_t> offsets;
    uint64_t expected = 0;
    for (const std::string& text : texts) {
        offsets.push_back(pool.add(text.data(), text.size()));
        EXPECT_EQ(offsets.back(), expected) << "offset of the text added " << offsets.size() << "th";
        expected += text.size() + 1;
    }
    EXPECT_EQ(pool.size, expected);
    // Added again, in another order: the first offsets, nothing appended.
    for (size_t i = texts.size(); i > 0; --i)
        EXPECT_EQ(pool.add(texts[i - 1].data(), texts[i - 1].size()), offsets[i - 1]);
    EXPECT_EQ(pool.size, expected);
    for (size_t i = 0; i < texts.size(); ++i) expectStoredAt(pool, offsets[i], texts[i]);
    // The nystring form finds the same text.
    EXPECT_EQ(pool.add(nystl::nystring("name")), offsets[1]);
}

// Many texts, some sharing long prefixes or suffixes, stay found across the
// growth of the table and of the buffer; clear starts the pool afresh.
TEST(StringPool, TextsStayFoundAsThePoolGrowsAndAfterClear) {
    StringPool pool;
    std::vector<std::string> texts;
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 5000; ++i) {
        std::string text = (i % 3 == 0)   ? "Int@System/consoleWrite(String," + std::to_string(i) + ")"
                           : (i % 3 == 1) ? std::to_string(i) + "/a suffix shared by every third text"
                                          : std::string(size_t(i % 17), char('a' + i % 26));
        // (Short texts come back now and then: found, not stored again.)
        offsets.push_back(pool.add(text.data(), text.size()));
        texts.push_back(text);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(pool.add(texts[i].data(), texts[i].size()), offsets[i]) << texts[i];
        expectStoredAt(pool, offsets[i], texts[i]);
    }
    const uint64_t size = pool.size;
    for (size_t i = 0; i < texts.size(); ++i) pool.add(texts[i].data(), texts[i].size());
    EXPECT_EQ(pool.size, size);

    pool.clear();
    EXPECT_EQ(pool.size, 0u);
    EXPECT_EQ(pool.add("x", 1), 0u);
    EXPECT_EQ(pool.add(texts[0].data(), texts[0].size()), 2u);
    EXPECT_EQ(pool.add("x", 1), 0u);
}

}  // namespace
