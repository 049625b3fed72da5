/*
 * Exercises a NUL-ended string class in its narrow and wide forms, mostly by reading its fields
 * directly. The cases rest on one split: data, count and capacity describe an array of elements,
 * while length covers only the text at its front, so the closing NULs are in count but not in
 * length. push_back, insert and prepend change the array and leave length to the caller; the
 * append, set and assign calls keep both in step. Exact capacities are checked, so a change of
 * growth policy fails here even when the text stays right. The tests share no state, only the two
 * helpers.
 */
#include "nystring.h"

#include <gtest/gtest.h>

#include <string>

using nystl::nystring;
using nystl::nywstring;

namespace {

// Builds from length rather than from the first NUL, so text holding NUL bytes compares in full.
std::string text_of(const nystring& s) { return std::string(s.data, s.length); }

// The buffer of a string must end its text with NUL.
void expect_terminated(const nystring& s) {
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.data[s.length], '\0');
    // The closing NUL must be a counted element, not just a byte that happens to lie in spare
    // capacity.
    EXPECT_LT(s.length, s.count);
}

}  // namespace

// count is the text plus two NULs. Capacity follows from growing a one-element array: inserting n
// elements into count c makes n + 2 * c, so "abc" gets 3 + 2 * 1 = 5 and its second NUL fits. For
// "" the second NUL alone forces 2 * 1 + 1 = 3.
TEST(NyString, ConstructionLayout) {
    struct Case {
        const char* text;
        uint64_t count, capacity, length;
    } cases[] = {
        {"abc", 5, 5, 3},
        {"", 2, 3, 0},
        {"a", 3, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        nystring s(c.text);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(text_of(s), c.text);
        // Two NULs behind the text.
        EXPECT_EQ(s.data[s.length], '\0');
        EXPECT_EQ(s.data[s.length + 1], '\0');
    }

    nystring d;
    EXPECT_EQ(d.count, 1u);
    EXPECT_EQ(d.capacity, 1u);
    EXPECT_EQ(d.length, 0u);
    EXPECT_STREQ(d.c_str(), "");
}

TEST(NyString, CopyIsExactlyTheSourceCount) {
    nystring a("hello");
    a.push_back('x');  // an element behind the NULs belongs to the array too
    ASSERT_EQ(a.count, 8u);
    // "hello" fills 7 of 7, so the push grows the buffer to 15. That spare room is what lets the
    // checks below tell a copy sized by count from one sized by capacity.
    ASSERT_GT(a.capacity, a.count);

    nystring b(a);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(b.count, 8u);
    EXPECT_EQ(b.capacity, 8u);
    EXPECT_EQ(b.length, 5u);
    EXPECT_EQ(b.data[7], 'x');

    nystring c("something much longer than hello");
    c = a;
    // Assignment takes the size of the source too: the longer buffer c had before is not kept.
    EXPECT_EQ(c.capacity, 8u);
    EXPECT_EQ(text_of(c), "hello");

    c = c;  // self-assignment keeps the text
    EXPECT_EQ(text_of(c), "hello");
}

TEST(NyString, GrowthRules) {
    nystring s("ab");  // count 4, capacity 4
    s.push_back('z');  // 2 * 4 + 1
    EXPECT_EQ(s.capacity, 9u);
    EXPECT_EQ(s.count, 5u);
    // push_back adds an element behind the NULs, so the text and its length stay as they were.
    EXPECT_EQ(s.length, 2u);

    nystring t("ab");
    t.append_cstr("cdef");  // insert of 4 into count 4: 4 + 2 * 4
    EXPECT_EQ(t.capacity, 12u);
    EXPECT_EQ(t.count, 8u);
    EXPECT_EQ(text_of(t), "abcdef");
    expect_terminated(t);

    t.append_cstr("g");  // fits: no reallocation
    EXPECT_EQ(t.capacity, 12u);
    EXPECT_EQ(text_of(t), "abcdefg");

    // An empty append must be a complete no-op: same count, same buffer.
    uint64_t count = t.count;
    char* data = t.data;
    t.append_cstr("");
    EXPECT_EQ(t.count, count);
    EXPECT_EQ(t.data, data);
}

TEST(NyString, InsertAndPrepend) {
    nystring s("ace");
    s.insert(1, "b", 1);
    // insert moves the array elements but does not touch length. Without this step the next
    // text_of would cut off the last letter.
    s.length += 1;
    s.insert(3, "d", 1);
    s.length += 1;
    EXPECT_EQ(text_of(s), "abcde");
    expect_terminated(s);

    s.prepend(">>", 2);
    EXPECT_EQ(std::string(s.data, s.length), ">>abc");  // length is the caller's
    s.length += 2;
    EXPECT_EQ(text_of(s), ">>abcde");
    expect_terminated(s);

    // Inserting a piece of the string's own text.
    nystring t("xyz");
    // The source lies in the buffer being changed. Count 5 plus 2 exceeds the capacity of 5, so
    // the insert also reallocates, and the bytes must still be readable while the new buffer is
    // filled.
    t.insert(0, t.data + 1, 2);
    t.length += 2;
    EXPECT_EQ(text_of(t), "yzxyz");
}

TEST(NyString, SetCstrReusesAnOwnedBuffer) {
    nystring s("a fairly long text");
    char* data = s.data;
    uint64_t cap = s.capacity;
    s.set_cstr("short");
    // Seven elements fit the 20 already owned, so the same buffer serves and capacity does not
    // shrink.
    EXPECT_EQ(s.data, data);
    EXPECT_EQ(s.capacity, cap);
    EXPECT_EQ(s.count, 7u);
    EXPECT_EQ(text_of(s), "short");
    EXPECT_EQ(s.data[6], '\0');

    s = "a text that is longer than the buffer was";
    EXPECT_EQ(text_of(s), "a text that is longer than the buffer was");
    expect_terminated(s);

    // Source and destination overlap here, so the text has to be moved in a way that does not
    // overwrite bytes still to be read.
    s = s.data + 2;  // from inside its own buffer
    EXPECT_EQ(text_of(s), "text that is longer than the buffer was");
}

TEST(NyString, BorrowedBufferIsNeverFreed) {
    // ASan reports a free of this stack buffer if any operation tries one.
    char owner[32] = "borrowed";
    {
        nystring s;
        // The default string holds a one-element array of its own. It is released before data is
        // redirected, since the pointer to it is lost afterwards.
        s.free_storage();
        s.data = owner;
        // Eight letters and one NUL. The append below raises this to 11 and the length to 10, the
        // values the later blocks start from.
        s.count = 9;
        s.capacity = nystl::NYSTRING_BORROWED;
        s.length = 8;

        // Writes go into the borrowed buffer in place; its owner gives room.
        s.append_cstr("!!");
        EXPECT_EQ(s.data, owner);
        EXPECT_STREQ(owner, "borrowed!!");

        nystring copy(s);  // a copy owns exactly count elements
        EXPECT_NE(copy.data, owner);
        EXPECT_EQ(copy.capacity, copy.count);
        EXPECT_EQ(text_of(copy), "borrowed!!");

        // Resizing copies out into an owned buffer.
        s.resize(20);
        EXPECT_NE(s.data, owner);
        // resize allocates exactly what is asked for, without the doubling that push_back and
        // insert apply.
        EXPECT_EQ(s.capacity, 20u);
        EXPECT_EQ(text_of(s), "borrowed!!");
        EXPECT_EQ(s.data[19], '\0');
    }
    {
        nystring s;
        s.free_storage();
        s.data = owner;
        s.count = 11;
        s.capacity = nystl::NYSTRING_BORROWED;
        s.length = 10;
        s.set_cstr("fresh");  // dropped, not freed
        EXPECT_NE(s.data, owner);
        EXPECT_EQ(text_of(s), "fresh");
    }
    {
        nystring s;
        s.free_storage();
        s.data = owner;
        s.count = 11;
        s.capacity = nystl::NYSTRING_BORROWED;
        s.length = 10;
        nystring other("other");
        s = other;
        EXPECT_EQ(text_of(s), "other");
    }
    {
        nystring s;
        s.free_storage();
        s.data = owner;
        s.count = 11;
        s.capacity = nystl::NYSTRING_BORROWED;
        s.length = 10;
    }  // destruction leaves the buffer alone
    EXPECT_STREQ(owner, "borrowed!!");
}

TEST(NyString, ResizeAndPutAt) {
    nystring s("ab");
    s.resize(10);
    EXPECT_EQ(s.count, 10u);
    EXPECT_EQ(s.capacity, 10u);
    EXPECT_EQ(text_of(s), "ab");
    // The elements that resize adds are filled with NUL, so the text stays ended.
    for (uint64_t i = 2; i < 10; ++i) EXPECT_EQ(s.data[i], '\0') << i;

    s.resize(2);  // shrinking drops the elements behind
    EXPECT_EQ(s.count, 2u);

    nystring p;  // count 1
    // The target index is 3 + 4 = 7. Each step is 2 * n + 1, and 7 elements reach only index 6, so
    // one more step to 15 is needed; count takes that whole size and the gap is NUL.
    p.put_at(3, 4, 'q');  // 1 -> 3 -> 7 -> 15
    EXPECT_EQ(p.count, 15u);
    EXPECT_EQ(p.data[7], 'q');
    for (uint64_t i = 0; i < 15; ++i) {
        if (i != 7) {
            EXPECT_EQ(p.data[i], '\0') << i;
        }
    }
}

TEST(NyString, EqualsCstr) {
    struct Case {
        const char* text;
        const char* other;
        bool equal;
    } cases[] = {
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        {"abc", "abd", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        nystring s(c.text);
        EXPECT_EQ(s.equals_cstr(c.other), c.equal) << c.text << " vs " << c.other;
    }
    // The same bytes followed by more text are not equal.
    nystring t("abc");
    // The text is now five elements with a NUL at index 3. A comparison that stopped at the first
    // NUL would wrongly call it equal to "abc".
    t.append_len("\0x", 2);
    EXPECT_FALSE(t.equals_cstr("abc"));
}

TEST(NyString, AppendAndAssignBytesKeepNulInsideTheText) {
    nystring s;
    s.append_len("a\0b", 3);
    EXPECT_EQ(s.length, 3u);
    EXPECT_EQ(text_of(s), std::string("a\0b", 3));
    expect_terminated(s);

    nystring other("-tail");
    s.append_string(other);
    // Appending a string to itself: its length of 8 must be taken before it changes, and its bytes
    // must outlive any reallocation, to give 16.
    s.append_string(s);
    EXPECT_EQ(text_of(s), std::string("a\0b-taila\0b-tail", 16));

    s.assign_bytes("xy", 2);
    EXPECT_EQ(text_of(s), "xy");
    expect_terminated(s);

    // After this the string has no buffer, and appending must start a new one.
    s.free_storage();
    s.append_cstr("again");
    EXPECT_EQ(text_of(s), "again");
    expect_terminated(s);
}

TEST(NyString, NoStorageTextIsEmptyAndGrowsLikeAnyOther) {
    nystring s(nystring::no_storage);
    EXPECT_EQ(s.data, nullptr);
    // data is null here, so c_str has to supply an empty text of its own.
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_TRUE(s.equals_cstr(""));
    s.append_len("ab", 2);
    EXPECT_EQ(text_of(s), "ab");
    expect_terminated(s);
}

TEST(NyString, AssignBytesLeavesTheShapeOfNulThenInsert) {
    // count and capacity as a NUL followed by an insertion of the bytes would
    // leave them, from every starting buffer
    struct Case {
        const char* start;  // null: no storage
        const char* bytes;
        uint64_t count, capacity;
    } cases[] = {
        {nullptr, "abc", 4, 5}, {"", "abc", 4, 5}, {"a much longer text", "abc", 4, 20},
        {"x", "", 1, 3},        {nullptr, "", 1, 1},
    };
    for (const Case& c : cases) {
        nystring s = c.start ? nystring(c.start) : nystring(nystring::no_storage);
        s.assign_bytes(c.bytes, std::strlen(c.bytes));
        EXPECT_EQ(text_of(s), c.bytes);
        EXPECT_EQ(s.count, c.count) << (c.start ? c.start : "(none)") << " <- " << c.bytes;
        EXPECT_EQ(s.capacity, c.capacity) << (c.start ? c.start : "(none)") << " <- " << c.bytes;
        expect_terminated(s);
    }
}

TEST(NyString, MoveBytesOverlap) {
    char up[] = "abcdef";
    // The destination lies above the source, so copying must run from the back; front to back
    // would give "ababab". The second case needs the opposite direction.
    nystl::move_bytes(up + 2, up, 4);
    EXPECT_STREQ(up, "ababcd");
    char down[] = "abcdef";
    nystl::move_bytes(down, down + 2, 4);
    EXPECT_STREQ(down, "cdefef");
    nystl::move_bytes(nullptr, nullptr, 0);
}

TEST(NyString, Unescape) {
    struct Case {
        std::string in;
        bool strict;
        std::string out;  // text after decoding (only checked when ok)
        // The number of escapes decoded or, on a strict failure, the index in the input of the
        // character after the offending backslash: 2 for "a\qb", 5 for "ok\n\x4z".
        int64_t result;
        bool ok;
    } cases[] = {
        {"a\\x41b", false, "aAb", 1, true},
        {"\\x4g", false, "x4g", 1, true},
        {"\\x4", false, "x4", 1, true},
        {"\\q", false, "q", 1, true},
        {"ab\\", false, "ab", 0, true},
        {"\\0", false, std::string("\0", 1), 1, true},
        {"\\012", false, std::string("\0" "12", 3), 1, true},
        {"", false, "", 0, true},
        {"\\\"\\'\\?\\\\", false, "\"'?\\", 4, true},
        {"\\a\\b\\f\\n\\r\\t\\v", false, "\a\b\f\n\r\t\v", 7, true},
        {"\\xfF\\x00", true, std::string("\xff\0", 2), 2, true},
        {"plain", true, "plain", 0, true},
        {"a\\n", true, "a\n", 1, true},
        {"a\\qb", true, "", 2, false},
        {"ok\\n\\x4z", true, "", 5, false},
        {"\\", true, "", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        nystring s;
        s.assign_bytes(c.in.data(), c.in.size());
        // Starts as the opposite of the expected value, so a call that never sets the flag fails
        // the check.
        bool ok = !c.ok;
        int64_t r = s.unescape(c.strict, &ok);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(text_of(s), c.out);
            EXPECT_EQ(s.data[s.length], '\0');
        } else {
            EXPECT_EQ(s.length, c.in.size());  // a strict failure leaves length alone
        }
    }
    nystring s("no\\tflag");
    EXPECT_EQ(s.unescape(false), 1);
    EXPECT_EQ(text_of(s), "no\tflag");
}

TEST(NyString, NormalizePath) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\\b//c/./d/../e", "a/b/c/e"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/../a", "/a"},
        {"a/..", ""},
        {"./a", "./a"},
        {"../a", "../a"},
        {"/a/.", "/a/."},
        {"/a/..b", "/a/..b"},
        {"/a/...", "/a/..."},
        {"//a///b", "/a/b"},
        {"", ""},
        // A relative path stays relative.
        {"ab/../c", "c"},
        {"ab/..//c", "c"},
        {"a/b/../../c", "c"},
        {"a/../../b", "../b"},
        {"x/a/../b", "x/b"},
        // An absolute path keeps its root.
        {"/a/..", "/"},
        {"/a/../b", "/b"},
        {"\\a\\..\\b", "/b"},
        // ".." never removes a leading "." or "..".
        {"../..", "../.."},
        {"../../a", "../../a"},
        {"./..", "./.."},
    };
    for (const auto& c : cases) {
        nystring s(c.in);
        s.normalize_path();
        EXPECT_EQ(text_of(s), c.out) << "input: " << c.in;
        EXPECT_EQ(s.data[s.length], '\0');
    }
}

TEST(NyString, WideInstance) {
    nywstring w(L"wide");
    // Counted in elements, not bytes: four letters and two NULs, as in the narrow form.
    EXPECT_EQ(w.count, 6u);
    EXPECT_EQ(w.length, 4u);
    w.append_cstr(L" text");
    EXPECT_TRUE(w.equals_cstr(L"wide text"));
    EXPECT_FALSE(w.equals_cstr(L"wide"));
    nywstring p(L"a\\b/../c");
    p.normalize_path();
    EXPECT_TRUE(p.equals_cstr(L"a/c"));
}
