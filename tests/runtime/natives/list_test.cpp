// List and List.Iterator natives: walking, inserting and removing through
// iterators, iterators that outlive their element or their list, misuse,
// and the release of every value and node whichever goes first.
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "listrecord.h"
#include "nativerecord.h"
#include "natives_fixture.h"

namespace quarnvm {
namespace {

enum ListOrdinal : uint32_t { L_SIZE, L_CONSTRUCT, L_ADD, L_INSERT, L_REMOVE, L_CLEAR, L_ITERATOR, L_POLL_LAST, L_POLL_HEAD, L_FINALIZE };
enum IteratorOrdinal : uint32_t { I_HAS_NEXT, I_NEXT, I_HAS_PREVIOUS, I_SET, I_GET, I_FINALIZE };

class ListNatives : public NativesFixture {
protected:
    void makeList(ValueSlot& list) {
        auto* cls = static_cast<Class*>(globalSlot(CLS_LIST)->asObject());
        ASSERT_NE(cls, nullptr);
        ASSERT_TRUE(cls->newInstance(ctx, list));
        ValueSlot result;
        ASSERT_TRUE(callInstance(CLS_LIST, L_CONSTRUCT, list, nullptr, 0, result));
        EXPECT_EQ(result.object(), list.object());
        result.clear();
    }

    std::string list(ValueSlot& self, uint32_t ordinal, ValueSlot* args = nullptr, int32_t argc = 0) {
        return outcomeOf(CLS_LIST, ordinal, self, args, argc);
    }
    std::string iter(ValueSlot& self, uint32_t ordinal, ValueSlot* args = nullptr, int32_t argc = 0) {
        return outcomeOf(CLS_LIST_ITERATOR, ordinal, self, args, argc);
    }

    void add(ValueSlot& self, int64_t value) {
        ValueSlot v;
        v.setInt(value);
        EXPECT_EQ(list(self, L_ADD, &v, 1), "-");
    }
    void addText(ValueSlot& self, const char* value) {
        ValueSlot v;
        v.setString(value, std::strlen(value));
        EXPECT_EQ(list(self, L_ADD, &v, 1), "-");
        v.clear();
    }
    void iteratorOf(ValueSlot& self, ValueSlot& it) {
        ASSERT_TRUE(callInstance(CLS_LIST, L_ITERATOR, self, nullptr, 0, it));
        ASSERT_NE(it.object(), nullptr);
    }
    // `position` and the value as the call's two arguments.
    std::string insert(ValueSlot& self, ValueSlot& position, int64_t value) {
        ValueSlot args[2];
        args[0].assign(position);
        args[1].setInt(value);
        std::string what = list(self, L_INSERT, args, 2);
        args[0].clear();
        return what;
    }
    std::string remove(ValueSlot& self, ValueSlot& position) { return outcomeWith(CLS_LIST, L_REMOVE, self, position); }
    // The elements, walked with an iterator of their own.
    std::string contents(ValueSlot& self) {
        ValueSlot it;
        iteratorOf(self, it);
        std::string out;
        while (iter(it, I_HAS_NEXT) == "true") out += (out.empty() ? "" : " ") + iter(it, I_NEXT);
        it.clear();
        return out;
    }
    // Every iterator native but finalize on the iterator, in order.
    std::vector<std::string> everyCall(ValueSlot& it) {
        ValueSlot value;
        value.setInt(99);
        return {iter(it, I_HAS_NEXT), iter(it, I_NEXT), iter(it, I_HAS_PREVIOUS), iter(it, I_SET, &value, 1),
                iter(it, I_GET)};
    }
};

// As with Map: a temporary iterator passed to a raising native is released
// with the exception set aside, so that its finalizer lets go of its cursor
// and the node under it.
TEST_F(ListNatives, ARaisingNativeReleasesATemporaryIteratorArgumentWithItsCursor) {
    ValueSlot l, other, temporary, result;
    makeList(l);
    makeList(other);
    add(other, 1);
    ListNode* first = peerRecord<ListRecord>(&other, LIST_RECORD_FIELD)->head;
    iteratorOf(other, temporary);
    ASSERT_EQ(first->refs.load(), 2);
    ASSERT_FALSE(callInstance(CLS_LIST, L_REMOVE, l, &temporary, 1, result));
    ctx->releaseArgumentsAfterRaise(&temporary, 1);  // as the native call does after a raise
    EXPECT_EQ(takeRaised(), "invalid");
    EXPECT_EQ(first->refs.load(), 1);
    l.clear();
    other.clear();
}

TEST_F(ListNatives, WalkAndTheHasPreviousTable) {
    ValueSlot l, it;
    makeList(l);
    for (int v : {10, 20, 30}) add(l, v);
    EXPECT_EQ(list(l, L_SIZE), "3");
    iteratorOf(l, it);
    struct Step {
        uint32_t ordinal;
        const char* expected;
    } steps[] = {
        {I_HAS_PREVIOUS, "false"}, {I_HAS_NEXT, "true"},      {I_GET, "10"},          {I_NEXT, "10"},
        {I_HAS_PREVIOUS, "true"},  {I_NEXT, "20"},            {I_HAS_PREVIOUS, "true"}, {I_NEXT, "30"},
        {I_HAS_PREVIOUS, "true"},  {I_HAS_NEXT, "false"},
        // The end has no next position: the iterator raises and stays.
        {I_NEXT, "illegal: iterator already at end"}, {I_HAS_NEXT, "false"}, {I_HAS_PREVIOUS, "true"},
        // The end node's own value, empty until set.
        {I_GET, "-"},
    };
    for (const Step& s : steps) EXPECT_EQ(iter(it, s.ordinal), s.expected) << "ordinal " << s.ordinal;

    // A new list: nothing before, nothing after, an empty value.
    ValueSlot empty, at;
    makeList(empty);
    iteratorOf(empty, at);
    EXPECT_EQ(list(empty, L_SIZE), "0");
    EXPECT_EQ(iter(at, I_HAS_NEXT), "false");
    EXPECT_EQ(iter(at, I_HAS_PREVIOUS), "false");
    EXPECT_EQ(iter(at, I_GET), "-");
    for (ValueSlot* s : {&it, &l, &at, &empty}) s->clear();
}

TEST_F(ListNatives, InsertGoesBeforeThePositionAndTheIteratorStays) {
    ValueSlot l, head, end;
    makeList(l);
    add(l, 1);
    add(l, 2);
    iteratorOf(l, head);
    EXPECT_EQ(insert(l, head, 0), "-");
    EXPECT_EQ(contents(l), "0 1 2");
    EXPECT_EQ(iter(head, I_GET), "1") << "still on the old head";
    EXPECT_EQ(iter(head, I_HAS_PREVIOUS), "true");
    iteratorOf(l, end);
    while (iter(end, I_HAS_NEXT) == "true") iter(end, I_NEXT);
    EXPECT_EQ(insert(l, end, 3), "-") << "at the end: appends";
    EXPECT_EQ(contents(l), "0 1 2 3");
    EXPECT_EQ(iter(end, I_HAS_NEXT), "false");
    EXPECT_EQ(list(l, L_SIZE), "4");
    for (ValueSlot* s : {&head, &end, &l}) s->clear();
}

TEST_F(ListNatives, ARemovedElementInvalidatesEveryIteratorOnIt) {
    ValueSlot l, a, b;
    makeList(l);
    for (int v : {1, 2, 3}) add(l, v);
    iteratorOf(l, a);
    iteratorOf(l, b);
    iter(a, I_NEXT);
    iter(b, I_NEXT);
    EXPECT_EQ(remove(l, a), "-");
    EXPECT_EQ(contents(l), "1 3");
    const std::vector<std::string> invalid(5, "invalid");
    EXPECT_EQ(everyCall(a), invalid);
    EXPECT_EQ(everyCall(b), invalid);
    EXPECT_EQ(remove(l, a), "invalid");
    EXPECT_EQ(insert(l, b, 9), "invalid");
    EXPECT_EQ(contents(l), "1 3");
    EXPECT_EQ(list(l, L_SIZE), "2");
    // The node goes with the last iterator on it; after its own finalize an
    // iterator has no cursor.
    EXPECT_EQ(iter(a, I_FINALIZE), "-");
    EXPECT_EQ(iter(a, I_FINALIZE), "-");
    EXPECT_EQ(iter(a, I_HAS_NEXT), "null");
    EXPECT_EQ(remove(l, a), "null");
    EXPECT_EQ(iter(b, I_FINALIZE), "-");
    for (ValueSlot* s : {&a, &b, &l}) s->clear();
}

TEST_F(ListNatives, MisuseRaisesAndChangesNothing) {
    ValueSlot l, other, end, foreign, none;
    makeList(l);
    makeList(other);
    add(l, 1);
    add(other, 7);
    iteratorOf(l, end);
    iter(end, I_NEXT);
    iteratorOf(other, foreign);
    struct Case {
        const char* what;
        std::string outcome;
        const char* expected;
    } cases[] = {
        {"remove at the end", remove(l, end), "invalid"},
        {"remove with nil", remove(l, none), "illegal: args is nilptr"},
        {"insert with nil", insert(l, none, 5), "illegal: args is nilptr"},
        {"remove with another list's iterator", remove(l, foreign), "invalid"},
        {"insert with another list's iterator", insert(l, foreign, 5), "invalid"},
        {"poll an empty list", (list(l, L_CLEAR), list(l, L_POLL_HEAD)), "illegal: list size = 0"},
        {"poll the other end", list(l, L_POLL_LAST), "illegal: list size = 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
    EXPECT_EQ(contents(l), "");
    EXPECT_EQ(contents(other), "7");
    EXPECT_EQ(iter(foreign, I_GET), "7");
    for (ValueSlot* s : {&end, &foreign, &l, &other}) s->clear();
}

TEST_F(ListNatives, ClearKeepsAnIteratorAtTheEndAndInvalidatesTheOthers) {
    ValueSlot l, atEnd, onElement;
    makeList(l);
    add(l, 1);
    add(l, 2);
    iteratorOf(l, onElement);
    iteratorOf(l, atEnd);
    iter(atEnd, I_NEXT);
    iter(atEnd, I_NEXT);
    EXPECT_EQ(list(l, L_CLEAR), "-");
    EXPECT_EQ(list(l, L_SIZE), "0");
    EXPECT_EQ(iter(atEnd, I_HAS_NEXT), "false");
    EXPECT_EQ(iter(atEnd, I_HAS_PREVIOUS), "false");
    EXPECT_EQ(iter(onElement, I_HAS_NEXT), "invalid");
    // The list goes on from empty; the end iterator now has an element before it.
    add(l, 5);
    EXPECT_EQ(iter(atEnd, I_HAS_PREVIOUS), "true");
    EXPECT_EQ(insert(l, atEnd, 6), "-");
    EXPECT_EQ(contents(l), "5 6");
    for (ValueSlot* s : {&atEnd, &onElement, &l}) s->clear();
}

TEST_F(ListNatives, PollTakesFromEitherEnd) {
    ValueSlot l, it, fresh;
    makeList(l);
    add(l, 7);
    EXPECT_EQ(list(l, L_POLL_HEAD), "7");
    EXPECT_EQ(list(l, L_SIZE), "0");
    iteratorOf(l, fresh);
    EXPECT_EQ(iter(fresh, I_HAS_NEXT), "false") << "the head is the end again";
    EXPECT_EQ(iter(fresh, I_HAS_PREVIOUS), "false");
    for (int v : {1, 2, 3}) add(l, v);
    iteratorOf(l, it);
    EXPECT_EQ(list(l, L_POLL_LAST), "3");
    EXPECT_EQ(list(l, L_POLL_HEAD), "1");
    EXPECT_EQ(iter(it, I_GET), "invalid") << "it stood on the polled head";
    EXPECT_EQ(contents(l), "2");
    for (ValueSlot* s : {&it, &fresh, &l}) s->clear();
}

TEST_F(ListNatives, AfterFinalizeOnlySizeAnswers) {
    ValueSlot l, it, v;
    makeList(l);
    add(l, 1);
    iteratorOf(l, it);
    EXPECT_EQ(list(l, L_FINALIZE), "-");
    EXPECT_EQ(list(l, L_FINALIZE), "-");
    EXPECT_EQ(list(l, L_SIZE), "0");
    v.setInt(2);
    EXPECT_EQ(list(l, L_ADD, &v, 1), "null");
    EXPECT_EQ(list(l, L_ITERATOR), "null");
    EXPECT_EQ(list(l, L_CLEAR), "null");
    EXPECT_EQ(list(l, L_POLL_HEAD), "null");
    EXPECT_EQ(insert(l, it, 3), "null");
    EXPECT_EQ(iter(it, I_HAS_NEXT), "null");
    EXPECT_EQ(iter(it, I_GET), "null");
    for (ValueSlot* s : {&it, &l}) s->clear();
}

// Stored objects are held by root references, given back when the element
// leaves, however it leaves.
TEST_F(ListNatives, ObjectElementsAreHeldWhileStored) {
    ValueSlot element;
    ASSERT_TRUE(keptClass(KEPT_EXCEPTION)->newInstance(ctx, element));
    gcObject* object = element.object();
    const int32_t roots = object->rootCount;
    ValueSlot l, it;
    makeList(l);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list(l, L_ADD, &element, 1), "-");
    EXPECT_EQ(object->rootCount, roots + 4);
    iteratorOf(l, it);
    EXPECT_EQ(remove(l, it), "-");
    EXPECT_EQ(object->rootCount, roots + 3);
    ValueSlot polled;
    ASSERT_TRUE(callInstance(CLS_LIST, L_POLL_LAST, l, nullptr, 0, polled));
    EXPECT_EQ(polled.object(), object);
    polled.clear();
    EXPECT_EQ(object->rootCount, roots + 2);
    EXPECT_EQ(list(l, L_CLEAR), "-");
    EXPECT_EQ(object->rootCount, roots);
    EXPECT_EQ(list(l, L_ADD, &element, 1), "-");
    it.clear();
    l.clear();  // the finalizer gives back the last one
    EXPECT_EQ(object->rootCount, roots);
    element.clear();
}

// One mutex guards the chain: appends and polls from several threads at
// once lose nothing and count right.
TEST_F(ListNatives, ThreadsShareOneList) {
    ValueSlot l;
    makeList(l);
    constexpr int kThreads = 4, kEach = 20000;
    NativeFunction addNative = native(CLS_LIST, false, L_ADD);
    NativeFunction pollNative = native(CLS_LIST, false, L_POLL_HEAD);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ValueSlot value, result;
            for (int i = 0; i < kEach; ++i) {
                value.setInt(t * kEach + i);
                addNative(ctx, &l, &value, 1, &result);
                if (i % 2) pollNative(ctx, &l, nullptr, 0, &result);
            }
            result.clear();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(list(l, L_SIZE), std::to_string(kThreads * kEach / 2));
    ValueSlot it;
    iteratorOf(l, it);
    int walked = 0;
    while (iter(it, I_HAS_NEXT) == "true") {
        iter(it, I_NEXT);
        ++walked;
    }
    EXPECT_EQ(walked, kThreads * kEach / 2);
    it.clear();
    l.clear();
}

// Node counts move under the list's mutex only: iterators stepping over the
// same nodes on several threads, finalized there while another thread takes
// elements off the tail and appends, and a list finalized while its
// iterators are finalized on other threads.  A count move made outside the
// mutex would lose steps (a node not back to the list's one reference, or
// one freed under a cursor).
TEST_F(ListNatives, IteratorsOnSeveralThreadsLeaveEachNodeCountedByTheListAlone) {
    constexpr int kWalkers = 3, kEach = 3000, kElements = 400;
    QuietNative hasNext = quietNativeOf(native(CLS_LIST_ITERATOR, false, I_HAS_NEXT));
    QuietNative next = quietNativeOf(native(CLS_LIST_ITERATOR, false, I_NEXT));
    NativeFunction finalizeIterator = native(CLS_LIST_ITERATOR, false, I_FINALIZE);
    ASSERT_NE(hasNext, nullptr);
    ASSERT_NE(next, nullptr);
    for (int round = 0; round < 2; ++round) {
        ValueSlot l;
        makeList(l);
        for (int i = 0; i < kElements; ++i) add(l, i);
        auto its = std::make_unique<ValueSlot[]>(kWalkers * kEach);
        for (int i = 0; i < kWalkers * kEach; ++i) iteratorOf(l, its[i]);
        std::atomic<int> ready{0};
        auto together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < kWalkers + 1) std::this_thread::yield();
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kWalkers; ++t) {
            threads.emplace_back([&, t] {
                ValueSlot result;
                together();
                for (int k = 0; k < kEach; ++k) {
                    ValueSlot& it = its[t * kEach + k];
                    // A twin declines on an element taken out meanwhile:
                    // the walk ends there.
                    for (int step = 0; step < 1 + k % 7; ++step) {
                        if (!hasNext(&it, nullptr, &result) || !result.asBool()) break;
                        if (!next(&it, nullptr, &result)) break;
                    }
                    finalizeIterator(ctx, &it, nullptr, 0, &result);
                }
            });
        }
        if (round == 0) {
            // Elements leave at the tail, under the cursors that reach it,
            // and others arrive there.
            NativeFunction addNative = native(CLS_LIST, false, L_ADD);
            NativeFunction pollNative = native(CLS_LIST, false, L_POLL_LAST);
            // The two natives outlive this block only as copies: the
            // thread runs on after it.
            threads.emplace_back([&, addNative, pollNative] {
                ValueSlot value, result;
                together();
                for (int i = 0; i < 3000; ++i) {
                    pollNative(ctx, &l, nullptr, 0, &result);
                    value.setInt(kElements + i);
                    addNative(ctx, &l, &value, 1, &result);
                }
            });
        } else {
            threads.emplace_back([&] {
                together();
                native(CLS_LIST, false, L_FINALIZE)(ctx, &l, nullptr, 0, nullptr);
            });
        }
        for (std::thread& t : threads) t.join();
        if (round == 0) {
            auto* r = peerRecord<ListRecord>(&l, LIST_RECORD_FIELD);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->count.load(), uint64_t(kElements));
            int counted = 0;
            for (const ListNode* x = r->head;; x = x->next, ++counted) {
                EXPECT_EQ(x->refs.load(), 1) << "node " << counted;
                EXPECT_EQ(x->valid, 1) << "node " << counted;
                if (x == r->end) break;
            }
            EXPECT_EQ(counted, kElements);
            EXPECT_EQ(contents(l).substr(0, 8), "0 1 2 3 ");
        } else {
            EXPECT_EQ(list(l, L_SIZE), "0");
        }
        for (int i = 0; i < kWalkers * kEach; ++i) its[i].clear();
        l.clear();
    }
}

// Lists across the size where their nodes stop coming from the shared pool
// and come from the list's own blocks: filled, emptied from either end by
// polls, refilled into the slots given back, changed in the middle through
// an iterator, cleared and filled again.  Contents and size follow a model
// throughout.
TEST_F(ListNatives, ListsOfEverySizeKeepTheirElementsAsTheirStorageChanges) {
    for (int size : {0, 1, 15, 16, 17, 40, 3000}) {
        const std::string where = "size " + std::to_string(size);
        ValueSlot l;
        makeList(l);
        std::deque<int64_t> model;
        int64_t next = 0;
        auto fill = [&](int n) {
            for (int i = 0; i < n; ++i) {
                add(l, next);
                model.push_back(next++);
            }
        };
        auto check = [&](const char* step) {
            std::string expected;
            for (int64_t v : model) expected += (expected.empty() ? "" : " ") + std::to_string(v);
            ASSERT_EQ(contents(l), expected) << where << " after " << step;
            ASSERT_EQ(list(l, L_SIZE), std::to_string(model.size())) << where << " after " << step;
        };
        fill(size);
        check("fill");
        for (int i = 0; i < size / 2; ++i) {
            ASSERT_EQ(list(l, L_POLL_HEAD), std::to_string(model.front())) << where;
            model.pop_front();
            if (model.empty()) break;
            ASSERT_EQ(list(l, L_POLL_LAST), std::to_string(model.back())) << where;
            model.pop_back();
        }
        check("polls");
        fill(size + 3);
        check("refill");
        {
            // Every third element gets a new one before it; every fifth goes.
            ValueSlot it;
            iteratorOf(l, it);
            std::deque<int64_t> edited;
            for (size_t i = 0; i < model.size(); ++i) {
                if (i % 3 == 0) {
                    ASSERT_EQ(insert(l, it, -int64_t(i)), "-");
                    edited.push_back(-int64_t(i));
                }
                if (i % 5 == 4) {
                    ASSERT_EQ(remove(l, it), "-");
                    ValueSlot again;
                    iteratorOf(l, again);
                    for (size_t k = 0; k < edited.size(); ++k) iter(again, I_NEXT);
                    it.clear();
                    it.assign(again);
                    again.clear();
                    continue;
                }
                edited.push_back(model[i]);
                iter(it, I_NEXT);
            }
            it.clear();
            model = edited;
        }
        check("edits");
        {
            ValueSlot it;
            iteratorOf(l, it);
            while (iter(it, I_HAS_NEXT) == "true") iter(it, I_NEXT);
            // At the end: hasPrevious tells whether any element lies behind.
            EXPECT_EQ(iter(it, I_HAS_PREVIOUS), model.empty() ? "false" : "true") << where;
            it.clear();
        }
        ASSERT_EQ(list(l, L_CLEAR), "-");
        model.clear();
        check("clear");
        fill(size + 1);
        check("fill after clear");
        l.clear();
    }
}

// Finalizing a list lets every text it holds go exactly once, whichever way
// the texts came in (add, insert through an iterator, set at the end) and
// whether an iterator still holds the list then (its calls raise
// NullPointerException afterwards), was finalized before, or never was.
// Texts taken out before, by remove or poll, were let go then and are not
// let go again.
TEST_F(ListNatives, FinalizingAListLetsEachTextItHoldsGoOnce) {
    enum Iterator { NONE, FINALIZED_BEFORE, HELD_AFTER };
    for (Iterator iterator : {NONE, FINALIZED_BEFORE, HELD_AFTER})
        for (bool texts : {false, true})
            for (int removals : {0, 2}) {
                const std::string where = "iterator " + std::to_string(iterator) + " texts " + std::to_string(texts) +
                                          " removals " + std::to_string(removals);
                ValueSlot l, it, keeper, value;
                makeList(l);
                keeper.setString("kept text", 9);
                for (int i = 0; i < 40; ++i) {
                    if (texts && i % 3 == 0) {
                        value.assign(keeper);
                        ASSERT_EQ(list(l, L_ADD, &value, 1), "-");
                        value.clear();
                    } else {
                        add(l, i);
                    }
                }
                if (iterator != NONE) {
                    iteratorOf(l, it);
                    iter(it, I_NEXT);
                    if (texts) {
                        value.assign(keeper);
                        ValueSlot args[2];
                        args[0].assign(it);
                        args[1].assign(keeper);
                        EXPECT_EQ(list(l, L_INSERT, args, 2), "-") << where;
                        for (ValueSlot& a : args) a.clear();
                        while (iter(it, I_HAS_NEXT) == "true") iter(it, I_NEXT);
                        EXPECT_EQ(iter(it, I_SET, &value, 1), "-") << where;  // the end's own value
                        value.clear();
                    }
                }
                for (int i = 0; i < removals; ++i) {
                    EXPECT_NE(list(l, L_POLL_HEAD), "") << where;
                    EXPECT_NE(list(l, L_POLL_LAST), "") << where;
                }
                if (iterator == FINALIZED_BEFORE) it.clear();
                EXPECT_EQ(list(l, L_FINALIZE), "-") << where;
                EXPECT_EQ(StringBuffer::count(keeper.text()), 1) << where;
                if (iterator == HELD_AFTER) {
                    EXPECT_EQ(everyCall(it), std::vector<std::string>(5, "null")) << where;
                    it.clear();
                }
                EXPECT_EQ(StringBuffer::count(keeper.text()), 1) << where;
                l.clear();
                keeper.clear();
            }
}

// Many lists with iterators on elements, on removed elements and at an end
// whose value was set, released list first (finalized by the program) or
// iterators first (the order the collector may choose): every text goes.
TEST_F(ListNatives, ListsAndIteratorsGoInEitherOrder) {
#ifdef QUARN_DEBUG_SUPPORT
    const int64_t buffers = StringBuffer::liveBuffers();
#endif
    for (int round = 0; round < 100000; ++round) {
        ValueSlot l, first, removed, end, value;
        makeList(l);
        addText(l, "alpha");
        addText(l, "beta");
        addText(l, "gamma");
        iteratorOf(l, first);
        iteratorOf(l, removed);
        iteratorOf(l, end);
        iter(removed, I_NEXT);
        ASSERT_EQ(remove(l, removed), "-");
        while (iter(end, I_HAS_NEXT) == "true") iter(end, I_NEXT);
        value.setString("end value", 9);
        ASSERT_EQ(iter(end, I_SET, &value, 1), "-");
        value.clear();
        if (round % 2 == 0) {
            ASSERT_EQ(list(l, L_FINALIZE), "-");
            for (ValueSlot* s : {&first, &removed, &end, &l}) s->clear();
        } else {
            for (ValueSlot* s : {&end, &first, &removed, &l}) s->clear();
        }
    }
#ifdef QUARN_DEBUG_SUPPORT
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
#endif
}

}  // namespace
}  // namespace quarnvm
