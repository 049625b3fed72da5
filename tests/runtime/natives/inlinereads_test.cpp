// The reads and writes the collection natives make in line (argument
// integers, member slots, records in hidden fields, scalar results, an
// element copied straight into the result) against the general ones they
// stand in for: each case is run both ways and must leave the same state.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "listrecord.h"
#include "maprecord.h"
#include "nativerecord.h"
#include "natives_fixture.h"

namespace quarnvm {
namespace {

// How a slot is prepared for a case: its value, and whether it is shared.
enum SlotValue { S_VOID, S_BYTE, S_CHAR, S_SHORT, S_INT, S_NEG_INT, S_WIDE_INT, S_LONG, S_DOUBLE, S_BOOL, S_TEXT, S_LITERAL };
const SlotValue kEveryValue[] = {S_VOID, S_BYTE, S_CHAR, S_SHORT, S_INT, S_NEG_INT, S_WIDE_INT,
                                 S_LONG, S_DOUBLE, S_BOOL, S_TEXT, S_LITERAL};

void prepare(ValueSlot& s, SlotValue v, bool shared) {
    switch (v) {
        case S_VOID: break;
        case S_BYTE: s.setByte(0xF3); break;
        case S_CHAR: s.setChar(0xBEEF); break;
        case S_SHORT: s.setShort(-300); break;
        case S_INT: s.setInt(123456); break;
        case S_NEG_INT: s.setInt(-7); break;
        case S_WIDE_INT:
            // An int whose payload carries bits above its width: only the
            // low 32 count.
            s.setKind(VT_INT);
            s.payload = 0xFFFFFFFF00000009ull;
            break;
        case S_LONG: s.setLong(int64_t(0x123456789ABCll)); break;
        case S_DOUBLE: s.setDouble(-2.75); break;
        case S_BOOL: s.setBool(1); break;
        case S_TEXT: s.setString("held", 4); break;
        case S_LITERAL: s.setStringLiteral("lit", 3); break;
    }
    if (shared) s.markShared();
}

struct State {
    uint8_t flags;
    uint64_t payload;
    uint32_t length;
    bool operator==(const State&) const = default;
};
State stateOf(const ValueSlot& s) { return {uint8_t(s.flags), s.payload, s.length}; }

using InlineReads = NativesFixture;

TEST_F(InlineReads, ArgLongAnswersWhatTheGeneralReadAnswers) {
    for (SlotValue v : kEveryValue) {
        for (bool shared : {false, true}) {
            ValueSlot s;
            prepare(s, v, shared);
            EXPECT_EQ(argLong(s), argLongGeneral(s)) << "value " << v << " shared " << shared;
            EXPECT_EQ(argInt(s), int32_t(uint32_t(uint64_t(argLongGeneral(s))))) << "value " << v;
            s.clear();
        }
    }
    // The two kinds read in line, by their width and sign.
    ValueSlot s;
    prepare(s, S_WIDE_INT, false);
    EXPECT_EQ(argLong(s), 9);
    prepare(s, S_NEG_INT, false);
    EXPECT_EQ(argLong(s), -7);
    s.setLong(-1);
    EXPECT_EQ(argLong(s), -1);
}

TEST_F(InlineReads, ScalarResultsLeaveWhatSetScalarLeaves) {
    struct Store {
        uint8_t kind;
        uint64_t bits;
    } stores[] = {{VT_INT, 0xFFFFFFFFu}, {VT_BOOL, 1}, {VT_BOOL, 0}, {VT_LONG, ~0ull}, {VT_BYTE, 0x80},
                  {VT_DOUBLE, 0x4000000000000000ull}, {VT_VOID, 0}, {VT_WORD, 17}};
    for (SlotValue before : kEveryValue) {
        for (bool shared : {false, true}) {
            for (const Store& st : stores) {
                ValueSlot general, inlined;
                prepare(general, before, shared);
                prepare(inlined, before, shared);
                general.setScalar(st.kind, st.bits);
                setScalarResult(&inlined, st.kind, st.bits);
                EXPECT_EQ(stateOf(inlined), stateOf(general))
                    << "before " << before << " shared " << shared << " kind " << int(st.kind);
                general.clear();
                inlined.clear();
            }
        }
    }
    // A text the result held is let go either way.
    ValueSlot keeper, result;
    keeper.setString("kept", 4);
    result.assign(keeper);
    ASSERT_EQ(StringBuffer::count(keeper.text()), 2);
    setScalarResult(&result, VT_BOOL, 1);
    EXPECT_EQ(StringBuffer::count(keeper.text()), 1);
    EXPECT_EQ(result.kind(), VT_BOOL);
    keeper.clear();
}

class InlineRecords : public NativesFixture {
protected:
    void makeList(ValueSlot& list) {
        auto* cls = static_cast<Class*>(globalSlot(CLS_LIST)->asObject());
        ASSERT_NE(cls, nullptr);
        ASSERT_TRUE(cls->newInstance(ctx, list));
        ValueSlot result;
        ASSERT_TRUE(callInstance(CLS_LIST, 1, list, nullptr, 0, result));
        result.clear();
    }
};

TEST_F(InlineRecords, MemberSlotsAndRecordsMatchTheGeneralLookups) {
    ValueSlot list, number, nothing;
    makeList(list);
    number.setInt(5);
    Array* array = makeArray(VT_INT, 3);
    ValueSlot arraySlot;
    arraySlot.setObjectRef(array);
    array->dropRootReference();
    // A class object, an array, a scalar, an empty slot, no slot at all;
    // indexes inside, past the end and negative.
    const ValueSlot* holders[] = {&list, &arraySlot, &number, &nothing, nullptr};
    for (const ValueSlot* h : holders)
        for (int32_t index : {0, 1, 2, 40, -1}) {
            EXPECT_EQ(memberSlot(h, index), memberSlotGeneral(h, index)) << "holder " << h << " index " << index;
            // The pair read with one look answers what the two single reads
            // answer, the second past the end included.
            ValueSlot *first = &nothing, *second = &nothing;
            memberSlotPair(h, index, first, second);
            EXPECT_EQ(first, memberSlot(h, index)) << "holder " << h << " index " << index;
            EXPECT_EQ(second, memberSlot(h, index + 1)) << "holder " << h << " index " << index;
        }
    // An iterator keeps its list and cursor side by side: the pair finds both.
    ValueSlot iterator;
    const uint32_t listIterator = 6;  // the List native that makes an iterator
    ASSERT_TRUE(callInstance(CLS_LIST, listIterator, list, nullptr, 0, iterator));
    for (int32_t index : {0, 1}) {
        ValueSlot *first = nullptr, *second = nullptr;
        memberSlotPair(&iterator, index, first, second);
        EXPECT_EQ(first, memberSlot(&iterator, index)) << "index " << index;
        EXPECT_EQ(second, memberSlot(&iterator, index + 1)) << "index " << index;
    }
    EXPECT_NE(memberSlot(&iterator, 1), nullptr);

    ASSERT_NE(memberSlot(&list, LIST_RECORD_FIELD), nullptr);
    EXPECT_NE(peerRecord<ListRecord>(&list, LIST_RECORD_FIELD), nullptr);

    // A field's record read in line and by the general read, for every
    // value the field may hold (the long a constructor writes, 0 after a
    // finalize, whatever else a damaged object might carry).
    for (SlotValue v : kEveryValue) {
        for (bool shared : {false, true}) {
            ValueSlot field;
            prepare(field, v, shared);
            EXPECT_EQ(recordInField(field), recordInFieldGeneral(field)) << "value " << v << " shared " << shared;
            field.clear();
        }
    }
    for (ValueSlot* s : {&iterator, &list, &number, &arraySlot}) s->clear();
}

// A reader that comes while a writer holds the field waits for it and reads
// what it wrote, never the value before nor a mix of the two.
TEST_F(InlineRecords, ARecordReadDuringAWriteWaitsForTheWriter) {
    ValueSlot field;
    field.setLong(0x1111);
    field.markShared();
    field.lockWrite();
    std::atomic<uint64_t> seen{0};
    std::thread reader([&] { seen = uint64_t(uintptr_t(recordInField(field))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.load(), 0u);
    field.payload = 0x2222;
    field.unlockWrite();
    reader.join();
    EXPECT_EQ(seen.load(), 0x2222u);
}

// An element copied out by next and get: a scalar into a result holding
// no text or object goes straight in; every other pairing through a copy
// handed over after the mutex.  Both end as an assignment would.
TEST_F(InlineRecords, IteratorResultsEndAsAnAssignmentWouldLeaveThem) {
    enum { I_HAS_NEXT, I_NEXT, I_HAS_PREVIOUS, I_SET, I_GET };
    const SlotValue elements[] = {S_INT, S_NEG_INT, S_BYTE, S_DOUBLE, S_BOOL, S_TEXT, S_LITERAL, S_VOID};
    for (uint32_t ordinal : {uint32_t(I_GET), uint32_t(I_NEXT)}) {
        for (SlotValue element : elements) {
            for (SlotValue before : kEveryValue) {
                for (bool shared : {false, true}) {
                    ValueSlot list, it, value, expected, result;
                    makeList(list);
                    prepare(value, element, false);
                    ASSERT_TRUE(callInstance(CLS_LIST, 2, list, &value, 1, result));
                    ASSERT_TRUE(callInstance(CLS_LIST, 6, list, nullptr, 0, it));
                    prepare(expected, before, shared);
                    prepare(result, before, shared);
                    expected.assign(value);
                    ASSERT_TRUE(callInstance(CLS_LIST_ITERATOR, ordinal, it, nullptr, 0, result));
                    EXPECT_EQ(stateOf(result), stateOf(expected))
                        << "ordinal " << ordinal << " element " << element << " before " << before << " shared "
                        << shared;
                    // The iterator moved past the element on next only.
                    ValueSlot more;
                    ASSERT_TRUE(callInstance(CLS_LIST_ITERATOR, I_HAS_NEXT, it, nullptr, 0, more));
                    EXPECT_EQ(more.asBool(), ordinal == I_GET);
                    for (ValueSlot* s : {&list, &it, &value, &expected, &result, &more}) s->clear();
                }
            }
        }
    }
    // A text the result held before the call is let go.
    ValueSlot list, it, value, keeper, result;
    makeList(list);
    value.setInt(4);
    ASSERT_TRUE(callInstance(CLS_LIST, 2, list, &value, 1, result));
    ASSERT_TRUE(callInstance(CLS_LIST, 6, list, nullptr, 0, it));
    keeper.setString("kept", 4);
    result.assign(keeper);
    ASSERT_TRUE(callInstance(CLS_LIST_ITERATOR, I_NEXT, it, nullptr, 0, result));
    EXPECT_EQ(StringBuffer::count(keeper.text()), 1);
    EXPECT_EQ(argLong(result), 4);
    for (ValueSlot* s : {&list, &it, &value, &keeper, &result}) s->clear();
}

// A map iterator's key and value: a scalar delivered by its kind and bits
// after the mutex, a text or object through a handed-over copy; both end as
// an assignment of the stored value would.
TEST_F(InlineRecords, MapIteratorKeysAndValuesEndAsAnAssignmentWouldLeaveThem) {
    enum { MAP_CONSTRUCT = 1, MAP_PUT = 2, MAP_ITERATOR = 10 };
    enum { MI_GET_KEY = 3, MI_GET_VALUE = 4 };
    const SlotValue stored[] = {S_INT, S_NEG_INT, S_LONG, S_DOUBLE, S_BOOL, S_TEXT, S_LITERAL};
    for (SlotValue v : stored) {
        for (SlotValue before : kEveryValue) {
            for (bool shared : {false, true}) {
                ValueSlot m, it, args[2], result;
                auto* cls = static_cast<Class*>(globalSlot(CLS_MAP)->asObject());
                ASSERT_TRUE(cls->newInstance(ctx, m));
                ctx->frameStack->pushFrame(0);
                ASSERT_TRUE(callInstance(CLS_MAP, MAP_CONSTRUCT, m, nullptr, 0, result));
                ctx->frameStack->pop();
                result.clear();
                prepare(args[0], v, false);  // the key
                prepare(args[1], v, false);  // and the value
                ASSERT_TRUE(callInstance(CLS_MAP, MAP_PUT, m, args, 2, result));
                ASSERT_TRUE(callInstance(CLS_MAP, MAP_ITERATOR, m, nullptr, 0, it));
                for (uint32_t ordinal : {uint32_t(MI_GET_KEY), uint32_t(MI_GET_VALUE)}) {
                    ValueSlot expected;
                    prepare(expected, before, shared);
                    prepare(result, before, shared);
                    expected.assign(args[ordinal == MI_GET_KEY ? 0 : 1]);
                    ASSERT_TRUE(callInstance(CLS_MAP_ITERATOR, ordinal, it, nullptr, 0, result));
                    EXPECT_EQ(stateOf(result), stateOf(expected))
                        << "ordinal " << ordinal << " stored " << v << " before " << before << " shared " << shared;
                    expected.clear();
                    result.clear();
                }
                for (ValueSlot* s : {&m, &it, &args[0], &args[1]}) s->clear();
            }
        }
    }
}

// Clearing or finalizing a list lets scalar elements go in the walk that
// takes them out and texts after the mutex; either way every value is let
// go once, a node a cursor holds stays (invalid) until that cursor goes,
// and the others go back at once.
TEST_F(InlineRecords, ElementsLeaveOnceWhetherScalarOrCountedAndHeldNodesStay) {
    enum { L_ADD = 2, L_CLEAR = 5, L_ITERATOR = 6, L_FINALIZE = 9 };
    enum { I_HAS_NEXT, I_NEXT, I_HAS_PREVIOUS, I_SET, I_GET, I_FINALIZE };
    for (uint32_t ending : {uint32_t(L_CLEAR), uint32_t(L_FINALIZE)}) {
        ValueSlot list, none, keepers[2];
        makeList(list);
        keepers[0].setString("first text", 10);
        keepers[1].setString("second text", 11);
        // 1, "first text", 2.5, "second text", 3
        ValueSlot values[5];
        values[0].setInt(1);
        values[1].assign(keepers[0]);
        values[2].setDouble(2.5);
        values[3].assign(keepers[1]);
        values[4].setLong(3);
        for (ValueSlot& v : values) ASSERT_TRUE(callInstance(CLS_LIST, L_ADD, list, &v, 1, none));
        for (ValueSlot& v : values) v.clear();
        ASSERT_EQ(StringBuffer::count(keepers[0].text()), 2);
        // Cursors on the first element, the first text and the last element.
        ValueSlot its[3];
        const int steps[3] = {0, 1, 4};
        ListNode* held[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(callInstance(CLS_LIST, L_ITERATOR, list, nullptr, 0, its[i]));
            for (int k = 0; k < steps[i]; ++k) ASSERT_TRUE(callInstance(CLS_LIST_ITERATOR, I_NEXT, its[i], nullptr, 0, none));
            none.clear();
            held[i] = peerRecord<ListCursor>(&its[i], ITERATOR_CURSOR_FIELD)->node;
            ASSERT_EQ(held[i]->refs.load(), 2);
        }
        ASSERT_TRUE(callInstance(CLS_LIST, ending, list, nullptr, 0, none));
        for (int i = 0; i < 2; ++i) EXPECT_EQ(StringBuffer::count(keepers[i].text()), 1) << "ending " << ending;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(held[i]->refs.load(), 1) << "cursor " << i;
            EXPECT_EQ(held[i]->valid, 0) << "cursor " << i;
            EXPECT_FALSE(callInstance(CLS_LIST_ITERATOR, I_GET, its[i], nullptr, 0, none));
            EXPECT_EQ(takeRaised(), ending == L_CLEAR ? "invalid" : "null") << "cursor " << i;
        }
        if (ending == L_CLEAR) {
            ValueSlot v;
            v.setInt(9);
            ASSERT_TRUE(callInstance(CLS_LIST, L_ADD, list, &v, 1, none));
            ValueSlot again, got;
            ASSERT_TRUE(callInstance(CLS_LIST, L_ITERATOR, list, nullptr, 0, again));
            ASSERT_TRUE(callInstance(CLS_LIST_ITERATOR, I_NEXT, again, nullptr, 0, got));
            EXPECT_EQ(argLong(got), 9);
            again.clear();
        }
        for (ValueSlot& it : its) it.clear();
        for (ValueSlot* s : {&list, &keepers[0], &keepers[1]}) s->clear();
    }
}

}  // namespace
}  // namespace quarnvm

namespace quarnvm {
namespace {

// The quiet twins of the collection natives (a call on a local or a member
// of this with scalar arguments runs one in place of the native): over
// every element kind, every prior result and each operation, a twin either
// leaves exactly what the native leaves on a twin collection, or declines
// with the result and the collection untouched, after which the native
// itself gives what it gives the first collection.  It must not decline
// where nothing stands in its way (a twin that always declined would be
// right but useless).
class QuietTwins : public InlineRecords {
protected:
    enum Op { V_SIZE, V_ADD, V_GET, L_SIZE, L_ADD, I_HAS_NEXT, I_NEXT, I_GET };
    struct Case {
        Op op;
        uint32_t classId, ordinal;
        bool writesResult, onIterator, onList;
    };

    static std::string describe(const ValueSlot& s) {
        const uint8_t f = s.flags;
        std::string text = s.kind() == VT_STRING && s.text() ? std::string(s.text(), s.length) : "";
        return std::to_string(f) + ":" + (s.kind() == VT_STRING ? text : std::to_string(s.payload)) + ":" +
               std::to_string(s.length);
    }
    static std::string describe(const NodeCell& c) {
        ValueSlot view;
        viewCell(c, view);
        return describe(view);
    }

    void makeVector(ValueSlot& v) {
        auto* cls = static_cast<Class*>(globalSlot(CLS_VECTOR)->asObject());
        ASSERT_NE(cls, nullptr);
        ASSERT_TRUE(cls->newInstance(ctx, v));
        ValueSlot result;
        ASSERT_TRUE(callInstance(CLS_VECTOR, 1, v, nullptr, 0, result));
        result.clear();
    }

    // A collection holding the element, then the int 5; for an iterator
    // case, an iterator standing on the first element (`skip` steps on).
    void build(const Case& c, SlotValue element, int skip, ValueSlot& owner, ValueSlot& self) {
        ValueSlot value, five, none;
        prepare(value, element, false);
        five.setInt(5);
        if (c.onList) {
            makeList(owner);
            ASSERT_TRUE(callInstance(CLS_LIST, 2, owner, &value, 1, none));
            ASSERT_TRUE(callInstance(CLS_LIST, 2, owner, &five, 1, none));
        } else {
            makeVector(owner);
            ASSERT_TRUE(callInstance(CLS_VECTOR, 3, owner, &value, 1, none));
            ASSERT_TRUE(callInstance(CLS_VECTOR, 3, owner, &five, 1, none));
        }
        if (c.onIterator) {
            ASSERT_TRUE(callInstance(CLS_LIST, 6, owner, nullptr, 0, self));
            for (int k = 0; k < skip; ++k) ASSERT_TRUE(callInstance(CLS_LIST_ITERATOR, 1, self, nullptr, 0, none));
            none.clear();
        } else {
            self.assign(owner);
        }
        value.clear();
    }

    // Everything the operations can change: the elements, and where an
    // iterator stands with the counts on its nodes.
    std::string fingerprint(const Case& c, ValueSlot& owner, ValueSlot& self) {
        std::string out;
        if (c.onList) {
            auto* r = peerRecord<ListRecord>(&owner, LIST_RECORD_FIELD);
            out += "n" + std::to_string(r->count.load());
            const ListNode* at = c.onIterator ? peerRecord<ListCursor>(&self, ITERATOR_CURSOR_FIELD)->node : nullptr;
            for (const ListNode* x = r->head;; x = x->next) {
                out += (x == at ? " @" : " ") + describe(x->value) + "/" + std::to_string(x->refs.load());
                if (x == r->end) break;
            }
        } else {
            auto* v = peerRecord<ValueArray>(&owner, 0);
            out += "n" + std::to_string(v->count);
            for (uint64_t i = 0; i < v->count; ++i) out += " " + describe(v->items[i]);
        }
        return out;
    }

    void runCase(const Case& c, SlotValue element, SlotValue before, bool shared, int64_t index, int skip,
                 bool expectQuiet) {
        const std::string where = "op " + std::to_string(c.op) + " element " + std::to_string(element) +
                                  " before " + std::to_string(before) + " shared " + std::to_string(shared) +
                                  " index " + std::to_string(index) + " skip " + std::to_string(skip);
        ValueSlot ownerA, selfA, ownerB, selfB, argA, argB, resultA, resultB;
        build(c, element, skip, ownerA, selfA);
        build(c, element, skip, ownerB, selfB);
        if (c.op == V_GET) {
            argA.setLong(index);
            argB.setLong(index);
        } else {
            prepare(argA, element, false);
            prepare(argB, element, false);
        }
        prepare(resultA, before, shared);
        prepare(resultB, before, shared);
        const std::string untouched = describe(resultB), collectionB = fingerprint(c, ownerB, selfB);

        NativeFunction general = native(c.classId, false, c.ordinal);
        QuietNative quiet = quietNativeOf(general);
        ASSERT_NE(quiet, nullptr) << where;
        general(ctx, &selfA, &argA, 1, &resultA);
        const std::string raisedA = ctx->unwinding ? takeRaised() : "";

        const bool done = quiet(&selfB, &argB, &resultB);
        EXPECT_EQ(done, expectQuiet) << where;
        if (!done) {
            EXPECT_EQ(describe(resultB), untouched) << where;
            EXPECT_EQ(fingerprint(c, ownerB, selfB), collectionB) << where;
            general(ctx, &selfB, &argB, 1, &resultB);
        }
        const std::string raisedB = ctx->unwinding ? takeRaised() : "";
        EXPECT_EQ(raisedB, raisedA) << where;
        EXPECT_EQ(describe(resultB), describe(resultA)) << where;
        EXPECT_EQ(fingerprint(c, ownerB, selfB), fingerprint(c, ownerA, selfA)) << where;
        for (ValueSlot* s : {&ownerA, &selfA, &ownerB, &selfB, &argA, &argB, &resultA, &resultB}) s->clear();
    }
};

TEST_F(QuietTwins, EachTwinLeavesWhatItsNativeLeavesOrDeclinesWithNothingChanged) {
    const Case cases[] = {
        {V_SIZE, CLS_VECTOR, 0, true, false, false}, {V_ADD, CLS_VECTOR, 3, false, false, false},
        {V_GET, CLS_VECTOR, 5, true, false, false},    {L_SIZE, CLS_LIST, 0, true, false, true},
        {L_ADD, CLS_LIST, 2, false, false, true},      {I_HAS_NEXT, CLS_LIST_ITERATOR, 0, true, true, true},
        {I_NEXT, CLS_LIST_ITERATOR, 1, true, true, true}, {I_GET, CLS_LIST_ITERATOR, 4, true, true, true},
    };
    auto scalar = [](SlotValue v) { return v != S_TEXT && v != S_LITERAL; };
    // A text element goes into a result holding none as a scalar does.
    for (const Case& c : cases)
        for (SlotValue element : kEveryValue)
            for (SlotValue before : kEveryValue)
                for (bool shared : {false, true}) {
                    // An add's argument is the element: the caller hands a
                    // twin scalar arguments only.
                    if (c.op == V_ADD || c.op == L_ADD) {
                        if (!scalar(element)) continue;
                    }
                    const bool resultFree = !shared && scalar(before);
                    const bool quiet = !c.writesResult || resultFree;
                    runCase(c, element, before, shared, 0, 0, quiet);
                }
    // What only the natives raise for: a position out of the vector, an
    // iterator at the end (next steps off it, get reads the end's own
    // value), and the same positions on a scalar element where the twins go on.
    const Case& get = cases[2];
    for (int64_t index : {int64_t(1), int64_t(2), int64_t(-1), int64_t(1) << 32})
        runCase(get, S_INT, S_INT, false, index, 0, index == 1);
    for (int skip : {1, 2}) {
        runCase(cases[5], S_INT, S_VOID, false, 0, skip, true);
        runCase(cases[6], S_INT, S_VOID, false, 0, skip, skip == 1);
        runCase(cases[7], S_INT, S_VOID, false, 0, skip, true);
    }
}

// Where the receiver's record is gone or the iterator's element was taken
// out, the twins decline and the natives raise as they always did.
TEST_F(QuietTwins, AGoneRecordOrARemovedElementIsLeftToTheNative) {
    ValueSlot list, it, value, none, result;
    makeList(list);
    value.setInt(3);
    ASSERT_TRUE(callInstance(CLS_LIST, 2, list, &value, 1, none));
    ASSERT_TRUE(callInstance(CLS_LIST, 6, list, nullptr, 0, it));
    ASSERT_TRUE(callInstance(CLS_LIST, 4, list, &it, 1, none));  // remove under the cursor
    for (uint32_t ordinal : {0u, 1u, 4u}) {
        NativeFunction f = native(CLS_LIST_ITERATOR, false, ordinal);
        result.setInt(9);
        EXPECT_FALSE(quietNativeOf(f)(&it, nullptr, &result)) << ordinal;
        EXPECT_EQ(argLong(result), 9);
        EXPECT_EQ(outcomeOf(CLS_LIST_ITERATOR, ordinal, it), "invalid") << ordinal;
    }
    // The list finalized: no record for the list's or the iterator's twins.
    ASSERT_TRUE(callInstance(CLS_LIST, 9, list, nullptr, 0, none));
    for (uint32_t ordinal : {0u, 2u}) {
        NativeFunction f = native(CLS_LIST, false, ordinal);
        if (ordinal == 2) {
            EXPECT_FALSE(quietNativeOf(f)(&list, &value, &result));
            EXPECT_EQ(outcomeWith(CLS_LIST, ordinal, list, value), "null");
        } else {
            result.setInt(9);
            EXPECT_TRUE(quietNativeOf(f)(&list, nullptr, &result));  // size answers 0, as the native does
            EXPECT_EQ(argLong(result), 0);
            EXPECT_EQ(outcomeOf(CLS_LIST, ordinal, list), "0");
        }
    }
    for (uint32_t ordinal : {0u, 1u}) {
        result.setInt(9);
        EXPECT_FALSE(quietNativeOf(native(CLS_LIST_ITERATOR, false, ordinal))(&it, nullptr, &result));
        EXPECT_EQ(outcomeOf(CLS_LIST_ITERATOR, ordinal, it), "null") << ordinal;
    }
    for (ValueSlot* s : {&list, &it, &value, &none, &result}) s->clear();
}

}  // namespace
}  // namespace quarnvm
