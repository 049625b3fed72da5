#include "nyvector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nystl::nyvector;

namespace {

// A handle that shares a counted referent, like the syntax-tree and object
// handles kept in vectors: copying adds a reference, destroying drops one.
struct Referent {
    int refs = 0;
};

struct Handle {
    Referent* r = nullptr;
    Handle() = default;
    explicit Handle(Referent* p) : r(p) {
        if (r) ++r->refs;
    }
    Handle(const Handle& o) : r(o.r) {
        if (r) ++r->refs;
    }
    Handle& operator=(const Handle& o) {
        if (o.r) ++o.r->refs;
        if (r) --r->refs;
        r = o.r;
        return *this;
    }
    ~Handle() {
        if (r) --r->refs;
        r = nullptr;
    }
};

template <typename T>
std::vector<T> contents(const nyvector<T>& v) {
    return std::vector<T>(v.begin(), v.end());
}

}  // namespace

TEST(NyVector, AppendGrowsToTwiceCountPlusOne) {
    // capacity after each append, starting from an empty vector
    const uint64_t expected[] = {1, 3, 3, 7, 7, 7, 7, 15, 15};
    nyvector<int> v;
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.capacity, 0u);
    for (int i = 0; i < 9; ++i) {
        v.push_back(i * 10);
        EXPECT_EQ(v.count, uint64_t(i + 1));
        EXPECT_EQ(v.capacity, expected[i]) << "after append " << i + 1;
    }
    EXPECT_EQ(contents(v), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
}

TEST(NyVector, InsertGrowthAndPlacement) {
    struct Case {
        const char* name;
        int start;          // elements 1..start appended first
        uint64_t pos;       // insert position
        int n;              // values 100, 101, ... inserted
        uint64_t capacity;  // expected afterwards
        std::vector<int> result;
    };
    const Case cases[] = {
        // count 3, capacity 3: full, so the block becomes n + 2 * count
        {"full, middle", 3, 1, 2, 8, {1, 100, 101, 2, 3}},
        {"full, front", 3, 0, 1, 7, {100, 1, 2, 3}},
        {"full, end", 3, 3, 1, 7, {1, 2, 3, 100}},
        // count 4, capacity 7: room for 3 more, elements shift in place
        {"room, front", 4, 0, 3, 7, {100, 101, 102, 1, 2, 3, 4}},
        {"room, middle", 4, 2, 1, 7, {1, 2, 100, 3, 4}},
        // count 4, capacity 7, 4 more do not fit: 4 + 8
        {"no room", 4, 2, 4, 12, {1, 2, 100, 101, 102, 103, 3, 4}},
        {"empty", 0, 0, 2, 2, {100, 101}},
        {"nothing", 3, 1, 0, 3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nyvector<int> v;
        for (int i = 1; i <= c.start; ++i) v.push_back(i);
        std::vector<int> src;
        for (int i = 0; i < c.n; ++i) src.push_back(100 + i);
        v.insert(c.pos, src.data(), c.n);
        EXPECT_EQ(v.capacity, c.capacity);
        EXPECT_EQ(contents(v), c.result);
    }
}

TEST(NyVector, PushFrontGrowsLikeAppendAndKeepsOrder) {
    nyvector<int> v;
    const uint64_t expected[] = {1, 3, 3, 7, 7};
    for (int i = 0; i < 5; ++i) {
        v.push_front(i);
        EXPECT_EQ(v.capacity, expected[i]);
    }
    EXPECT_EQ(contents(v), (std::vector<int>{4, 3, 2, 1, 0}));
}

TEST(NyVector, CopyIsAllocatedAtExactlyCount) {
    nyvector<int> v;
    for (int i = 0; i < 5; ++i) v.push_back(i);
    ASSERT_EQ(v.capacity, 7u);
    nyvector<int> c(v);
    EXPECT_EQ(c.count, 5u);
    EXPECT_EQ(c.capacity, 5u);
    EXPECT_NE(c.data, v.data);
    EXPECT_EQ(contents(c), contents(v));

    nyvector<int> empty, e2(empty);
    EXPECT_EQ(e2.data, nullptr);
    EXPECT_EQ(e2.capacity, 0u);

    nyvector<int> a;
    a.push_back(9);
    a = v;
    EXPECT_EQ(a.capacity, 5u);
    EXPECT_EQ(contents(a), contents(v));
    a = a;  // self-assignment keeps the contents
    EXPECT_EQ(contents(a), contents(v));
}

TEST(NyVector, HandleCountsSurviveGrowthCopyAndDestruction) {
    Referent r[4];
    {
        nyvector<Handle> v;
        for (int round = 0; round < 3; ++round)
            for (Referent& x : r) {
                int refs[4] = {r[0].refs, r[1].refs, r[2].refs, r[3].refs};
                v.push_back(Handle(&x));
                // growth copies and destroys the old handles: only x gains
                for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i].refs, refs[i] + (&r[i] == &x ? 1 : 0));
            }
        ASSERT_EQ(v.capacity, 15u);
        for (Referent& x : r) EXPECT_EQ(x.refs, 3);
        v.insert(5, &v.data[1], 3);   // room: shifts in place, source inside the vector
        EXPECT_EQ(v.capacity, 15u);
        v.push_front(Handle(&r[0]));  // full: regrows to 1 + 2 * 15
        EXPECT_EQ(v.capacity, 31u);
        for (Referent& x : r) EXPECT_EQ(x.refs, 4);
        {
            nyvector<Handle> copy(v);
            EXPECT_EQ(r[0].refs, 8);
        }
        EXPECT_EQ(r[0].refs, 4);
        v.pop_back();
        EXPECT_EQ(r[3].refs, 3);
    }
    for (Referent& x : r) EXPECT_EQ(x.refs, 0);
}

TEST(NyVector, OwnElementAsSourceStaysReadable) {
    // Heap-backed strings: reading a destroyed source would be a use after free.
    const std::string a(40, 'a'), b(40, 'b');
    nyvector<std::string> v;
    v.push_back(a);
    v.push_back(b);
    v.push_back(v.data[0]);   // fits
    v.push_back(v.data[1]);   // full: the block grows while the source lives in it
    v.push_front(v.data[3]);  // shifts in place over the source
    v.insert(2, v.data, 3);   // grows, source in the old block
    ASSERT_EQ(v.capacity, 13u);
    v.insert(1, v.data + 2, 2);  // shifts in place, source inside the shifted range
    std::vector<std::string> want = {b, b, a, a, b, a, b, b, a, b};
    EXPECT_EQ(contents(v), want);
}

TEST(NyVector, CopyRangeIsSafeForOverlapInBothDirections) {
    int up[] = {1, 2, 3, 4, 5, 6};
    nyvector<int>::copy_range(up + 1, up, 4);
    EXPECT_EQ(std::vector<int>(up, up + 6), (std::vector<int>{1, 1, 2, 3, 4, 6}));
    int down[] = {1, 2, 3, 4, 5, 6};
    nyvector<int>::copy_range(down, down + 1, 4);
    EXPECT_EQ(std::vector<int>(down, down + 6), (std::vector<int>{2, 3, 4, 5, 5, 6}));
}

TEST(NyVector, BorrowedBlockIsNeverFreed) {
    // A stack block: freeing it would be caught by the address sanitizer.
    int block[3] = {7, 8, 9};
    {
        nyvector<int> v;
        v.borrow(block, 3);
        EXPECT_EQ(v.capacity, ~0ull);
        EXPECT_EQ(v[1], 8);
    }
    EXPECT_EQ(block[2], 9);

    {
        nyvector<int> v;
        v.borrow(block, 3);
        v.clear();
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(v.capacity, 0u);
    }

    // Appending moves the elements into an owned block and leaves the lender's alone.
    Referent r;
    Handle lent[2] = {Handle(&r), Handle(&r)};
    {
        nyvector<Handle> v;
        v.borrow(lent, 1);
        v.push_back(lent[1]);
        EXPECT_NE(v.data, lent);
        EXPECT_EQ(v.capacity, 3u);
        EXPECT_EQ(v.count, 2u);
        EXPECT_EQ(v[0].r, &r);
        // lent[0] was taken over and destroyed by the move; lent[1] still holds one
        EXPECT_EQ(r.refs, 3);
    }
    // Only the reference count tells that lent[0] was destroyed: reading the
    // destroyed element itself would be undefined (optimised builds drop the
    // destructor's stores).
    EXPECT_EQ(r.refs, 1);
    new (&lent[0]) Handle();  // give the array a live element again for its destructor
}

TEST(NyVector, ReserveMakesRoomOnceAndKeepsElements) {
    Referent r;
    nyvector<Handle> v;
    v.reserve(0);
    EXPECT_EQ(v.data, nullptr);  // nothing asked, nothing allocated
    v.push_back(Handle(&r));
    v.reserve(4);
    EXPECT_EQ(v.capacity, 4u);
    Handle* block = v.data;
    for (int i = 0; i < 3; ++i) v.push_back(Handle(&r));
    EXPECT_EQ(v.data, block);  // appending up to the reserved room moves nothing
    EXPECT_EQ(r.refs, 4);
    v.reserve(2);  // less than held: unchanged
    EXPECT_EQ(v.capacity, 4u);
    EXPECT_EQ(v.count, 4u);

    // A borrowed block is copied out into an owned one.
    int lent[2] = {5, 6};
    nyvector<int> b;
    b.borrow(lent, 2);
    b.reserve(2);
    EXPECT_NE(b.data, lent);
    EXPECT_EQ(b.capacity, 2u);
    EXPECT_EQ(contents(b), (std::vector<int>{5, 6}));
}

// A handle that also counts the copies made of it: moving hands the
// reference over, as the program-object handles do.
struct MovableHandle : Handle {
    static int copies;
    MovableHandle() = default;
    explicit MovableHandle(Referent* p) : Handle(p) {}
    MovableHandle(const MovableHandle& o) : Handle(o) { ++copies; }
    MovableHandle(MovableHandle&& o) noexcept {
        r = o.r;
        o.r = nullptr;
    }
};
int MovableHandle::copies = 0;

TEST(NyVector, AppendMovedHandsElementsOverAndEmptiesTheSource) {
    Referent a, b;
    nyvector<MovableHandle> to;
    to.push_back(MovableHandle(&a));
    nyvector<MovableHandle> from;
    for (int i = 0; i < 3; ++i) from.push_back(MovableHandle(&b));

    MovableHandle::copies = 0;
    to.append_moved(from);
    EXPECT_EQ(MovableHandle::copies, 1);  // only the element already held, copied as the block grows
    EXPECT_EQ(to.count, 4u);
    EXPECT_EQ(to.capacity, 3u + 2u * 1u);  // grown as insert grows
    EXPECT_EQ(to[0].r, &a);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(to[uint64_t(i)].r, &b);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 3);
    EXPECT_EQ(from.count, 0u);
    EXPECT_EQ(from.data, nullptr);

    // With room to spare nothing is copied; an empty source changes nothing.
    from.push_back(MovableHandle(&b));
    MovableHandle::copies = 0;
    to.append_moved(from);
    to.append_moved(from);
    EXPECT_EQ(MovableHandle::copies, 0);
    EXPECT_EQ(to.count, 5u);
    EXPECT_EQ(b.refs, 4);

    // Appending a vector to itself leaves it unchanged.
    to.append_moved(to);
    EXPECT_EQ(to.count, 5u);
    to.clear();
    EXPECT_EQ(a.refs + b.refs, 0);
}

TEST(NyVector, ClearAndPopBackOnEmpty) {
    nyvector<int> v;
    v.pop_back();
    v.clear();
    EXPECT_EQ(v.count, 0u);
    v.push_back(1);
    v.clear();
    EXPECT_EQ(v.data, nullptr);
    v.push_back(2);
    EXPECT_EQ(v.capacity, 1u);
    EXPECT_EQ(v[0], 2);
}

// A counted handle that says it may be moved as bytes: it counts the copies
// and destructions made of it, which byte moves must not make.
struct BytesHandle {
    Referent* r = nullptr;
    static inline int copies = 0;
    static inline int destroyed = 0;
    BytesHandle() = default;
    explicit BytesHandle(Referent* p) : r(p) {
        if (r) ++r->refs;
    }
    BytesHandle(const BytesHandle& o) : r(o.r) {
        if (r) ++r->refs;
        ++copies;
    }
    BytesHandle(BytesHandle&& o) noexcept : r(o.r) { o.r = nullptr; }
    BytesHandle& operator=(const BytesHandle&) = delete;
    ~BytesHandle() {
        if (r) --r->refs;
        ++destroyed;
    }
};

template <>
inline constexpr bool nystl::relocatable<BytesHandle> = true;

TEST(NyVector, RelocatableElementsGrowAsBytesFromOwnedBlocksOnly) {
    Referent r, s;
    {
        nyvector<BytesHandle> v;
        for (int i = 0; i < 9; ++i) v.push_back(BytesHandle(&r));
        BytesHandle::copies = BytesHandle::destroyed = 0;
        for (int i = 0; i < 20; ++i) v.push_back(v[0]);  // grows once, its own element as the source
        EXPECT_EQ(v.capacity, 31u);
        EXPECT_EQ(BytesHandle::copies, 20);  // the appended elements only
        EXPECT_EQ(BytesHandle::destroyed, 0);
        BytesHandle extra[3] = {BytesHandle(&s), BytesHandle(&s), BytesHandle(&s)};
        v.insert(3, extra, 3);  // 29 + 3 > 31: grows, the elements on both sides as bytes
        EXPECT_EQ(v.capacity, 3u + 2u * 29u);
        v.reserve(100);
        EXPECT_EQ(BytesHandle::copies, 23);
        EXPECT_EQ(BytesHandle::destroyed, 0);
        EXPECT_EQ(r.refs, 29);
        EXPECT_EQ(s.refs, 6);
        EXPECT_EQ(v[2].r, &r);
        EXPECT_EQ(v[3].r, &s);
        EXPECT_EQ(v[5].r, &s);
        EXPECT_EQ(v[6].r, &r);
        EXPECT_EQ(v.count, 32u);

        // Taken over from an owned block: bytes again, the source left empty.
        nyvector<BytesHandle> from;
        from.push_back(BytesHandle(&s));
        BytesHandle::copies = BytesHandle::destroyed = 0;
        v.append_moved(from);
        EXPECT_EQ(BytesHandle::copies + BytesHandle::destroyed, 0);
        EXPECT_EQ(from.count, 0u);
        EXPECT_EQ(from.data, nullptr);
        EXPECT_EQ(v.count, 33u);
        EXPECT_EQ(v[32].r, &s);
        EXPECT_EQ(s.refs, 7);
    }
    EXPECT_EQ(r.refs, 0);
    EXPECT_EQ(s.refs, 0);

    // A borrowed block keeps its elements for its lender: they are copied
    // out and dropped one by one, as for any element type.
    BytesHandle lent[2] = {BytesHandle(&r), BytesHandle(&r)};
    {
        nyvector<BytesHandle> v;
        v.borrow(lent, 2);
        BytesHandle::copies = 0;
        v.push_back(BytesHandle(&r));
        EXPECT_NE(v.data, lent);
        EXPECT_EQ(BytesHandle::copies, 2);  // the lent two; the new one is moved in
        EXPECT_EQ(r.refs, 3);  // the lent two were copied out and dropped
    }
    EXPECT_EQ(r.refs, 0);  // the lent elements were the vector's to destroy
    new (&lent[0]) BytesHandle();
    new (&lent[1]) BytesHandle();
}

// Appending an element the caller gives up moves it: no copy, no count
// change. An element of the vector itself, moved while the block grows,
// is emptied in place before the old elements travel, so it is owned once.
TEST(NyVector, MovedAppendsHandOverEvenFromTheVectorItself) {
    Referent a, b;
    {
        nyvector<MovableHandle> v;
        for (int i = 0; i < 3; ++i) v.push_back(MovableHandle(&a));
        MovableHandle::copies = 0;
        MovableHandle held(&b);
        v.push_back(std::move(held));  // 3 + 1 > 3: grows
        EXPECT_EQ(v.capacity, 7u);
        EXPECT_EQ(held.r, nullptr);
        EXPECT_EQ(b.refs, 1);
        EXPECT_EQ(MovableHandle::copies, 3);  // the three already held, copied as the block grew
        MovableHandle::copies = 0;
        v.push_back(std::move(v[3]));  // room to spare
        v.push_back(std::move(v[0]));
        v.push_back(std::move(v[1]));
        v.push_back(std::move(v[2]));  // 7 + 1 > 7: grows with its own element as the source
        EXPECT_EQ(v.count, 8u);
        EXPECT_EQ(MovableHandle::copies, 7);  // growth only
        EXPECT_EQ(a.refs, 3);
        EXPECT_EQ(b.refs, 1);
        EXPECT_EQ(v[4].r, &b);
        EXPECT_EQ(v[7].r, &a);
        for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(v[i].r, nullptr);
    }
    EXPECT_EQ(a.refs + b.refs, 0);
    {
        nyvector<BytesHandle> v;
        for (int i = 0; i < 3; ++i) v.push_back(BytesHandle(&a));
        BytesHandle::copies = BytesHandle::destroyed = 0;
        v.push_back(std::move(v[1]));  // grows as bytes
        EXPECT_EQ(v.capacity, 7u);
        EXPECT_EQ(BytesHandle::copies, 0);
        EXPECT_EQ(a.refs, 3);
        EXPECT_EQ(v[1].r, nullptr);
        EXPECT_EQ(v[3].r, &a);
    }
    EXPECT_EQ(a.refs, 0);
}

TEST(NyVector, EmplaceBackGrowsLikeAppendAndAnswersTheNewElement) {
    // Filled through the answer, as a lookup fills its result in place:
    // growth carries the earlier elements with their counts.
    Referent r;
    {
        const uint64_t expected[] = {1, 3, 3, 7, 7};
        nyvector<Handle> v;
        for (int i = 0; i < 5; ++i) {
            Handle& made = v.emplace_back();
            EXPECT_EQ(made.r, nullptr);
            EXPECT_EQ(&made, &v.back());
            made = Handle(&r);
            EXPECT_EQ(v.capacity, expected[i]) << "after emplace " << i + 1;
            EXPECT_EQ(r.refs, i + 1);
        }
        for (const Handle& h : v) EXPECT_EQ(h.r, &r);
    }
    EXPECT_EQ(r.refs, 0);

    // A borrowed block is left to its lender: the elements move to an owned one.
    Referent s;
    Handle lent[1] = {Handle(&s)};
    {
        nyvector<Handle> v;
        v.borrow(lent, 1);
        v.emplace_back() = Handle(&s);
        EXPECT_NE(v.data, lent);
        EXPECT_EQ(v.count, 2u);
        EXPECT_EQ(v[0].r, &s);
        EXPECT_EQ(s.refs, 2);
    }
    EXPECT_EQ(s.refs, 0);
    new (&lent[0]) Handle();
}
