// Map and Map.Iterator natives: the four operator positions the
// constructor takes off the caller's frame, walks and bound searches,
// iterators that outlive their entry or their map, misuse, use after
// finalize, and maps shared by threads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "instance.h"
#include "maprecord.h"
#include "nativecallpath.h"
#include "nativerecord.h"
#include "natives_fixture.h"

namespace quarnvm {
namespace {

enum MapOrdinal : uint32_t {
    MAP_SIZE, MAP_CONSTRUCT, MAP_PUT, MAP_GET, MAP_FIND_ASC, MAP_FIND_DESC, MAP_CONTAINS, MAP_REMOVE_KEY, MAP_REMOVE_AT, MAP_CLEAR,
    MAP_ITERATOR, MAP_FIND, MAP_FINALIZE
};
enum MapIteratorOrdinal : uint32_t { MI_HAS_NEXT, MI_NEXT, MI_HAS_PREVIOUS, MI_GET_KEY, MI_GET_VALUE, MI_SET_VALUE, MI_FINALIZE };

// A value as the comparisons of two runs print it: an object by kind, a
// text by its bytes, a scalar by its flags and bits.
std::string describeSlot(const ValueSlot& v) {
    if (v.kind() == VT_OBJECT) return std::string("obj");
    if (v.kind() == VT_STRING) return "t:" + std::string(v.text(), v.length);
    return std::to_string(uint8_t(v.flags)) + ":" + std::to_string(v.payload);
}

// A quiet call's result as its table expects it: a text by its bytes, a
// bool, int or char by its value, anything else by its flags and bits.
std::string describeResult(const ValueSlot& v) {
    if (v.kind() == VT_STRING) return "text " + std::string(v.text(), v.length);
    if (v.kind() == VT_BOOL) return "bool " + std::to_string(v.payload);
    if (v.kind() == VT_INT) return "int " + std::to_string(int32_t(uint32_t(v.payload)));
    if (v.kind() == VT_CHAR) return "char " + std::to_string(v.payload);
    return std::to_string(uint8_t(v.flags)) + ":" + std::to_string(v.payload);
}

// A map's count, key kind and entries in order, each with its node's
// references: two maps that went through the same calls print the same.
std::string mapFingerprint(MapRecord* r) {
    std::string out = "n" + std::to_string(r->count.load()) + " k" + std::to_string(r->keyKind);
    for (MapNode* n = r->leftmost(); n; n = mapSuccessor(n)) {
        ValueSlot key, value;
        viewCell(n->key, key);
        viewCell(n->value, value);
        out += " " + describeSlot(key) + "=" + describeSlot(value) + "/" + std::to_string(n->refs.load());
    }
    return out;
}

class MapNatives : public NativesFixture {
protected:
    // A map made as compiled code makes it: without pushes, or after the
    // pushes of the key check, from inside a caller's frame.
    void makeMap(ValueSlot& map, const int32_t* pushed = nullptr) {
        auto* cls = static_cast<Class*>(globalSlot(CLS_MAP)->asObject());
        ASSERT_NE(cls, nullptr);
        ASSERT_TRUE(cls->newInstance(ctx, map));
        FrameStack* fs = ctx->frameStack;
        fs->pushFrame(0);  // the caller's frame
        if (pushed) {
            for (int i = 0; i < 4; ++i) {
                ValueSlot v;
                v.setInt(pushed[i]);
                fs->capture(v);
            }
        }
        fs->pushFrame(0);  // the constructor's own
        ValueSlot result;
        ASSERT_TRUE(callInstance(CLS_MAP, MAP_CONSTRUCT, map, nullptr, 0, result));
        EXPECT_EQ(result.object(), map.object());
        EXPECT_EQ(fs->count, fs->frameBase) << "the constructor's frame stays empty";
        fs->pop();
        leftInCallerFrame = fs->count - fs->frameBase;
        fs->pop();
        result.clear();
    }
    uint64_t leftInCallerFrame = 0;

    // A map of two text keys: "a" to the int 1, "b" to the text "bee".
    void makeMapOfTwo(ValueSlot& m) {
        makeMap(m);
        ValueSlot pair[2];
        pair[0].setString("a", 1);
        pair[1].setInt(1);
        ASSERT_EQ(map(m, MAP_PUT, pair, 2), "-");
        pair[0].setString("b", 1);
        pair[1].setString("bee", 3);
        ASSERT_EQ(map(m, MAP_PUT, pair, 2), "-");
        for (ValueSlot& p : pair) p.clear();
    }

    std::string map(ValueSlot& self, uint32_t ordinal, ValueSlot* args = nullptr, int32_t argc = 0) {
        return outcomeOf(CLS_MAP, ordinal, self, args, argc);
    }
    std::string iter(ValueSlot& self, uint32_t ordinal, ValueSlot* args = nullptr, int32_t argc = 0) {
        return outcomeOf(CLS_MAP_ITERATOR, ordinal, self, args, argc);
    }
    std::string put(ValueSlot& self, int64_t key, const char* value) {
        ValueSlot args[2];
        args[0].setInt(key);
        args[1].setString(value, std::strlen(value));
        std::string what = map(self, MAP_PUT, args, 2);
        args[1].clear();
        return what;
    }
    std::string withKey(ValueSlot& self, uint32_t ordinal, int64_t key) {
        ValueSlot k;
        k.setInt(key);
        return map(self, ordinal, &k, 1);
    }
    std::string nearest(ValueSlot& self, uint32_t ordinal, int64_t key, bool ignoreEqual) {
        ValueSlot args[2];
        args[0].setInt(key);
        args[1].setBool(ignoreEqual);
        return map(self, ordinal, args, 2);
    }
    void iteratorOf(ValueSlot& self, ValueSlot& it) {
        ASSERT_TRUE(callInstance(CLS_MAP, MAP_ITERATOR, self, nullptr, 0, it));
        ASSERT_NE(it.object(), nullptr);
    }
    void findOf(ValueSlot& self, int64_t key, ValueSlot& it) {
        ValueSlot k;
        k.setInt(key);
        ASSERT_TRUE(callInstance(CLS_MAP, MAP_FIND, self, &k, 1, it));
    }
    std::string removeAt(ValueSlot& self, ValueSlot& it) { return outcomeWith(CLS_MAP, MAP_REMOVE_AT, self, it); }
    // "key=value ..." walked with an iterator of its own.
    std::string contents(ValueSlot& self) {
        ValueSlot it;
        iteratorOf(self, it);
        std::string out;
        while (iter(it, MI_HAS_NEXT) == "true") {
            out += (out.empty() ? "" : " ") + iter(it, MI_GET_KEY) + "=" + iter(it, MI_GET_VALUE);
            iter(it, MI_NEXT);
        }
        it.clear();
        return out;
    }
    std::vector<std::string> everyCall(ValueSlot& it) {
        ValueSlot value;
        value.setString("x", 1);
        std::vector<std::string> out = {iter(it, MI_HAS_NEXT),  iter(it, MI_NEXT),      iter(it, MI_HAS_PREVIOUS),
                                        iter(it, MI_GET_KEY),   iter(it, MI_GET_VALUE), iter(it, MI_SET_VALUE, &value, 1)};
        value.clear();
        return out;
    }
    MapRecord* recordOf(ValueSlot& m) { return peerRecord<MapRecord>(&m, MAP_RECORD_FIELD); }
};

TEST_F(MapNatives, TheConstructorTakesTheFourPushedPositionsOnly) {
    const int32_t pushed[] = {7, 6, 5, 4};  // ">", "<", "==", "!="
    ValueSlot given, plain;
    makeMap(given, pushed);
    EXPECT_EQ(leftInCallerFrame, 0u) << "all four taken off";
    MapRecord* r = recordOf(given);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->operatorsGiven);
    EXPECT_EQ(r->greaterOp, 7);
    EXPECT_EQ(r->lessOp, 6);
    EXPECT_EQ(r->equalOp, 5);
    EXPECT_EQ(r->notEqualOp, 4);
    // Nothing pushed: nothing taken, and object keys will never be compared.
    makeMap(plain);
    EXPECT_EQ(leftInCallerFrame, 0u);
    ASSERT_NE(recordOf(plain), nullptr);
    EXPECT_FALSE(recordOf(plain)->operatorsGiven);
    // Run again, a constructor keeps its record and still takes its pushes.
    MapRecord* before = recordOf(given);
    FrameStack* fs = ctx->frameStack;
    fs->pushFrame(0);
    for (int i = 0; i < 4; ++i) {
        ValueSlot v;
        v.setInt(1);
        fs->capture(v);
    }
    fs->pushFrame(0);
    ValueSlot result;
    ASSERT_TRUE(callInstance(CLS_MAP, MAP_CONSTRUCT, given, nullptr, 0, result));
    fs->pop();
    EXPECT_EQ(fs->count, fs->frameBase);
    fs->pop();
    EXPECT_EQ(recordOf(given), before);
    EXPECT_EQ(before->greaterOp, 7);
    for (ValueSlot* s : {&result, &given, &plain}) s->clear();
}

TEST_F(MapNatives, WalksLookupsAndBoundSearches) {
    ValueSlot m;
    makeMap(m);
    for (int64_t k : {30, 10, 20}) EXPECT_EQ(put(m, k, ("v" + std::to_string(k)).c_str()), "-");
    EXPECT_EQ(put(m, 20, "twenty"), "-");
    EXPECT_EQ(map(m, MAP_SIZE), "3");
    EXPECT_EQ(contents(m), "10=v10 20=twenty 30=v30");
    struct Case {
        std::string outcome;
        const char* expected;
    } cases[] = {
        {withKey(m, MAP_GET, 10), "v10"},
        {withKey(m, MAP_GET, 11), "illegal: not found key"},
        {withKey(m, MAP_CONTAINS, 30), "true"},
        {withKey(m, MAP_CONTAINS, 31), "false"},
        {withKey(m, MAP_FIND, 11), "-"},
        {nearest(m, MAP_FIND_ASC, 20, false), "twenty"},
        {nearest(m, MAP_FIND_ASC, 21, false), "v30"},
        {nearest(m, MAP_FIND_ASC, 31, false), "-"},
        {nearest(m, MAP_FIND_ASC, 20, true), "v30"},
        {nearest(m, MAP_FIND_DESC, 20, true), "v10"},
        {nearest(m, MAP_FIND_DESC, 5, false), "-"},
        {withKey(m, MAP_REMOVE_KEY, 99), "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected);
    EXPECT_EQ(map(m, MAP_SIZE), "3");
    m.clear();
}

TEST_F(MapNatives, IteratorsOnRemovedEntriesRaiseAndOthersWalkOn) {
    ValueSlot m, on10, on20, end, empty, emptyIt;
    makeMap(m);
    for (int64_t k : {10, 20, 30}) put(m, k, "v");
    findOf(m, 10, on10);
    findOf(m, 20, on20);
    iteratorOf(m, end);
    while (iter(end, MI_HAS_NEXT) == "true") iter(end, MI_NEXT);
    EXPECT_EQ(iter(end, MI_NEXT), "illegal: iterator already at end");
    EXPECT_EQ(iter(end, MI_GET_KEY), "invalid");
    ValueSlot v;
    v.setInt(1);
    EXPECT_EQ(iter(end, MI_SET_VALUE, &v, 1), "illegal: invalid iterator");
    EXPECT_EQ(iter(end, MI_HAS_PREVIOUS), "false");
    EXPECT_EQ(iter(on10, MI_HAS_PREVIOUS), "false");
    EXPECT_EQ(iter(on20, MI_HAS_PREVIOUS), "true");

    EXPECT_EQ(removeAt(m, on10), "-");
    EXPECT_EQ(everyCall(on10), std::vector<std::string>(6, "invalid"));
    EXPECT_EQ(removeAt(m, on10), "invalid");
    EXPECT_EQ(removeAt(m, end), "invalid");
    EXPECT_EQ(iter(on20, MI_HAS_PREVIOUS), "false") << "now the smallest key";
    EXPECT_EQ(iter(on20, MI_NEXT), "-");
    EXPECT_EQ(iter(on20, MI_GET_KEY), "30");
    // clear: an iterator on an entry goes invalid, one at the end stays there.
    EXPECT_EQ(map(m, MAP_CLEAR), "-");
    EXPECT_EQ(iter(on20, MI_HAS_NEXT), "invalid");
    EXPECT_EQ(iter(end, MI_HAS_NEXT), "false");
    EXPECT_EQ(map(m, MAP_SIZE), "0");
    // An empty map's iterator stands at the end.
    makeMap(empty);
    iteratorOf(empty, emptyIt);
    EXPECT_EQ(iter(emptyIt, MI_HAS_NEXT), "false");
    EXPECT_EQ(iter(emptyIt, MI_HAS_PREVIOUS), "false");
    EXPECT_EQ(iter(emptyIt, MI_NEXT), "illegal: iterator already at end");
    EXPECT_EQ(iter(emptyIt, MI_GET_KEY), "invalid");
    for (ValueSlot* s : {&on10, &on20, &end, &emptyIt, &m, &empty}) s->clear();
}

// clear with iterators standing on entries: they stay invalid while the
// map refills (reusing the slots clear freed), a fresh iterator walks the
// new entries, and the old ones are let go after the map.
TEST_F(MapNatives, ClearWithLiveIteratorsThenRefill) {
    ValueSlot m;
    makeMap(m);
    for (int64_t k = 0; k < 100; ++k) put(m, k, "old");
    std::vector<ValueSlot> its(10);
    for (int64_t i = 0; i < 10; ++i) findOf(m, i * 10, its[size_t(i)]);
    EXPECT_EQ(map(m, MAP_CLEAR), "-");
    for (int64_t k = 200; k > 0; --k) put(m, k, "new");
    EXPECT_EQ(map(m, MAP_SIZE), "200");
    for (ValueSlot& it : its) {
        EXPECT_EQ(everyCall(it), std::vector<std::string>(6, "invalid"));
        EXPECT_EQ(removeAt(m, it), "invalid");
    }
    EXPECT_EQ(withKey(m, MAP_GET, 10), "new");
    EXPECT_EQ(withKey(m, MAP_CONTAINS, 0), "false");
    ValueSlot walk;
    iteratorOf(m, walk);
    int64_t seen = 0;
    while (iter(walk, MI_HAS_NEXT) == "true") {
        EXPECT_EQ(iter(walk, MI_GET_KEY), std::to_string(++seen));
        iter(walk, MI_NEXT);
    }
    EXPECT_EQ(seen, 200);
    EXPECT_EQ(map(m, MAP_FINALIZE), "-");
    m.clear();
    walk.clear();
    for (ValueSlot& it : its) it.clear();
}

// A raising native's arguments are released with its exception set aside:
// with the exception pending, an object that loses its last reference is
// freed without its finalizer, and a temporary iterator
// (`m.remove(other.find(30))`) would keep its cursor and the node under it
// for ever.  Each case passes an iterator held by the argument alone,
// releases the argument as the native call does, and finds the node back
// to the tree's one reference.
TEST_F(MapNatives, ARaisingNativeReleasesATemporaryIteratorArgumentWithItsCursor) {
    ValueSlot m, other;
    makeMap(m);
    makeMap(other);
    put(other, 30, "c");
    put(other, 40, "d");
    ValueSlot key;
    key.setInt(30);
    MapNode* node = recordOf(other)->lookup(nullptr, key);
    ASSERT_NE(node, nullptr);
    // Another map's iterator; an iterator on an entry removed already.
    struct Case {
        ValueSlot* self;
        int64_t key;
    } cases[] = {{&m, 30}, {&other, 40}};
    for (const Case& c : cases) {
        ValueSlot temporary, result;
        findOf(other, c.key, temporary);
        if (c.self == &other) {
            // Removed first through another iterator: removing again raises.
            ValueSlot again;
            findOf(other, 40, again);
            ASSERT_EQ(removeAt(other, again), "-");
            again.clear();
        }
        const bool returned = callInstance(CLS_MAP, MAP_REMOVE_AT, *c.self, &temporary, 1, result);
        ASSERT_FALSE(returned);
        ctx->releaseArgumentsAfterRaise(&temporary, 1);  // as the native call does after a raise
        EXPECT_EQ(takeRaised(), "invalid");
        EXPECT_EQ(node->refs.load(), 1u);
        EXPECT_EQ(recordOf(other)->slab->nodesOut(), recordOf(other)->count.load()) << "no node held";
    }
    EXPECT_EQ(contents(other), "30=c");
    m.clear();
    other.clear();
}

TEST_F(MapNatives, MisuseAndUseAfterFinalize) {
    ValueSlot m, other, foreign, none, it;
    makeMap(m);
    makeMap(other);
    put(m, 1, "a");
    put(other, 1, "b");
    findOf(other, 1, foreign);
    EXPECT_EQ(removeAt(m, none), "illegal: args is nilptr");
    EXPECT_EQ(removeAt(m, foreign), "invalid");
    EXPECT_EQ(contents(m), "1=a");
    EXPECT_EQ(contents(other), "1=b");
    iteratorOf(m, it);
    EXPECT_EQ(map(m, MAP_FINALIZE), "-");
    EXPECT_EQ(map(m, MAP_FINALIZE), "-");
    EXPECT_EQ(map(m, MAP_SIZE), "0");
    struct Case {
        std::string outcome;
        const char* what;
    } cases[] = {
        {put(m, 2, "b"), "put"},
        {withKey(m, MAP_GET, 1), "get"},
        {map(m, MAP_ITERATOR), "iterator"},
        {map(m, MAP_CLEAR), "clear"},
        {removeAt(m, it), "remove(iter)"},
        {iter(it, MI_HAS_NEXT), "hasNext"},
        {iter(it, MI_GET_VALUE), "getValue"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome, "null") << c.what;
    EXPECT_EQ(iter(it, MI_FINALIZE), "-");
    EXPECT_EQ(iter(it, MI_FINALIZE), "-");
    for (ValueSlot* s : {&foreign, &it, &m, &other}) s->clear();
}

// Maps with iterators on entries, on removed entries and at the end,
// released map first (finalized by the program) or iterators first: every
// text goes.
TEST_F(MapNatives, MapsAndIteratorsGoInEitherOrder) {
#ifdef QUARN_DEBUG_SUPPORT
    const int64_t buffers = StringBuffer::liveBuffers();
#endif
    for (int round = 0; round < 20000; ++round) {
        ValueSlot m, first, removed, end;
        makeMap(m);
        for (int64_t k : {3, 1, 2}) put(m, k, "text");
        iteratorOf(m, first);
        findOf(m, 2, removed);
        ASSERT_EQ(removeAt(m, removed), "-");
        iteratorOf(m, end);
        while (iter(end, MI_HAS_NEXT) == "true") iter(end, MI_NEXT);
        if (round % 2 == 0) {
            ASSERT_EQ(map(m, MAP_FINALIZE), "-");
            for (ValueSlot* s : {&first, &removed, &end, &m}) s->clear();
        } else {
            for (ValueSlot* s : {&end, &first, &removed, &m}) s->clear();
        }
    }
#ifdef QUARN_DEBUG_SUPPORT
    EXPECT_EQ(StringBuffer::liveBuffers(), buffers);
#endif
}

// One mutex guards the tree: puts and removals from several threads at
// once leave exactly the keys no thread removed.
// The quiet twins of put, get and containsKey (a call on a local or a
// member with scalar arguments runs one in place of the native), over maps
// empty, of one integer key kind, of mixed kinds, with an object key, and
// with a text or an object value: each twin either leaves what its native
// leaves on a twin map (result, entries in order with their counts, the key
// kind the walks use) or declines with both untouched, and then the native
// gives what it gives the first map.  It must not decline where no key
// operator, exception or object's release stands in its way; nor go on for
// a thread that holds the map's mutex already (a key operator's callback).
TEST_F(MapNatives, EachQuietTwinLeavesWhatItsNativeLeavesOrDeclines) {
    enum Shape { EMPTY, INTS, LONGS, TEXT_AT_3, OBJECT_AT_3, MIXED, OBJECT_KEY };
    enum Op { PUT, GET, CONTAINS };
    struct Key {
        uint8_t kind;
        uint64_t bits;
    };
    const Key keys[] = {{VT_INT, 3}, {VT_INT, 4}, {VT_LONG, 3}, {VT_BYTE, 3}, {VT_DOUBLE, 0x4008000000000000ull}, {VT_BOOL, 1}};
    auto setKey = [](ValueSlot& s, const Key& k) {
        s.setKind(k.kind);
        s.payload = k.bits;
    };
    // `large` adds twenty keys of the shape's kind (ints where it has none
    // of its own), enough for a map of one kind of key to keep an index.
    auto build = [&](Shape shape, ValueSlot& m, ValueSlot& object, bool large) {
        makeMap(m);
        auto entry = [&](ValueSlot& key, ValueSlot& value) {
            ValueSlot args[2];
            args[0].assign(key);
            args[1].assign(value);
            ASSERT_EQ(map(m, MAP_PUT, args, 2), "-");
            for (ValueSlot& a : args) a.clear();
        };
        ValueSlot k, v;
        for (int64_t i : {1, 3, 5}) {
            if (shape == EMPTY || (i == 5 && shape != INTS && shape != LONGS)) continue;
            if (shape == LONGS || (shape == MIXED && i == 3)) {
                k.setLong(i);
                v.setLong(i * 10);
            } else {
                k.setInt(i);
                v.setInt(i * 10);
            }
            if (i == 3 && shape == TEXT_AT_3) v.setString("held", 4);
            if (i == 3 && shape == OBJECT_AT_3) v.assign(object);
            if (i == 1 && shape == OBJECT_KEY) k.assign(object);
            entry(k, v);
            k.clear();
            v.clear();
        }
        for (int64_t i = 100; large && shape != EMPTY && i < 120; ++i) {
            if (shape == LONGS) k.setLong(i);
            else k.setInt(i);
            v.setInt(i);
            entry(k, v);
        }
        if (large && shape != EMPTY) {
            // A lookup of the keys' kind gives a map of one kind its index.
            map(m, MAP_CONTAINS, &k, 1);
        }
    };
    auto fingerprint = [&](ValueSlot& m) { return mapFingerprint(recordOf(m)); };
    // What the result slot holds before the call.
    enum Before { S_VOID, S_INT, S_DOUBLE, S_TEXT };
    auto prepare = [](ValueSlot& s, Before b, bool shared) {
        if (b == S_INT) s.setInt(-7);
        if (b == S_DOUBLE) s.setDouble(2.5);
        if (b == S_TEXT) s.setString("old", 3);
        if (shared) s.markShared();
    };
    const Before befores[] = {S_VOID, S_INT, S_DOUBLE, S_TEXT};
    for (bool large : {false, true})
    for (Shape shape : {EMPTY, INTS, LONGS, TEXT_AT_3, OBJECT_AT_3, MIXED, OBJECT_KEY})
        for (Op op : {PUT, GET, CONTAINS})
            for (const Key& key : keys)
                for (Before before : befores)
                    for (bool shared : {false, true})
                        for (bool held : {false, true}) {
                            if (op == PUT && (before != S_VOID || shared)) continue;
                            const std::string where = "shape " + std::to_string(shape) + " op " + std::to_string(op) +
                                                      " key " + std::to_string(key.kind) + ":" +
                                                      std::to_string(key.bits) + " before " + std::to_string(before) +
                                                      " shared " + std::to_string(shared) + " held " + std::to_string(held) +
                                                      (large ? " large" : "");
                            ValueSlot objA, objB, mA, mB, argsA[2], argsB[2], resultA, resultB;
                            makeMap(objA);
                            makeMap(objB);
                            build(shape, mA, objA, large);
                            build(shape, mB, objB, large);
                            if (large) {
                                // Whether the index is there follows the kinds of the keys.
                                const bool oneKind = shape != MIXED && shape != OBJECT_KEY && shape != EMPTY;
                                ASSERT_EQ(recordOf(mB)->index != nullptr, oneKind) << where;
                            }
                            for (ValueSlot* args : {argsA, argsB}) {
                                setKey(args[0], key);
                                args[1].setInt(77);
                            }
                            prepare(resultA, before, shared);
                            prepare(resultB, before, shared);
                            const uint32_t ordinal = op == PUT ? MAP_PUT : op == GET ? MAP_GET : MAP_CONTAINS;
                            NativeFunction general = native(CLS_MAP, false, ordinal);
                            QuietNative quiet = quietNativeOf(general);
                            ASSERT_NE(quiet, nullptr) << where;
                            const uint8_t shapeKind = shape == LONGS ? VT_LONG
                                                      : shape == INTS || shape == TEXT_AT_3 || shape == OBJECT_AT_3 ? VT_INT
                                                                                                                 : 0;
                            const bool kindOk = shape == EMPTY || key.kind == shapeKind;
                            const bool present = kindOk && shape != EMPTY && key.bits == 3;
                            const bool free = !shared && before != S_TEXT;
                            bool expect = !held && kindOk;
                            if (op == GET) expect = expect && free && present && shape != TEXT_AT_3 && shape != OBJECT_AT_3;
                            if (op == CONTAINS) expect = expect && free;
                            if (op == PUT) expect = expect && !(present && shape == OBJECT_AT_3);

                            const int argc = op == PUT ? 2 : 1;
                            MapRecord* rA = recordOf(mA);
                            MapRecord* rB = recordOf(mB);
                            // As a key operator's callback finds it: this thread's mark on the map.
                            const uintptr_t mark = reinterpret_cast<uintptr_t>(&mapThreadMark);
                            if (held) rA->holder.store(mark), rB->holder.store(mark);
                            general(ctx, &mA, argsA, argc, &resultA);
                            const std::string raisedA = ctx->unwinding ? takeRaised() : "";
                            const std::string untouched = describeSlot(resultB), mapB = fingerprint(mB);
                            const bool done = quiet(&mB, argsB, &resultB);
                            EXPECT_EQ(done, expect) << where;
                            if (!done) {
                                EXPECT_EQ(describeSlot(resultB), untouched) << where;
                                EXPECT_EQ(fingerprint(mB), mapB) << where;
                                general(ctx, &mB, argsB, argc, &resultB);
                            }
                            const std::string raisedB = ctx->unwinding ? takeRaised() : "";
                            if (held) rA->holder.store(0), rB->holder.store(0);
                            EXPECT_EQ(raisedB, raisedA) << where;
                            EXPECT_EQ(describeSlot(resultB), describeSlot(resultA)) << where;
                            EXPECT_EQ(fingerprint(mB), fingerprint(mA)) << where;
                            for (ValueSlot* s : {&mA, &mB, &objA, &objB, &argsA[0], &argsA[1], &argsB[0], &argsB[1],
                                                 &resultA, &resultB})
                                s->clear();
                        }
}

// The same twins take a text key, and put a text value: over maps empty, of
// text keys only (small, and large enough to keep an index) and of text
// keys beside an int key, with a key present or absent, each twin leaves
// what its native leaves (result, entries, counts of nodes and of text
// buffers) or declines with both untouched.  It must not decline on a map
// of text keys where the result is free and the key is there to read; the
// caller lets go of the arguments afterwards, so a twin keeps its own
// copies.  The twins of other collections take no texts.
TEST_F(MapNatives, MapTwinsTakeTextKeysAndValues) {
    enum Shape { EMPTY, TEXTS, LARGE_TEXTS, TEXTS_AND_INT };
    enum Op { PUT_INT, PUT_TEXT, GET, CONTAINS };
    enum Before { R_VOID, R_INT, R_TEXT };
    auto put = [&](ValueSlot& m, ValueSlot& key, ValueSlot& value) {
        ValueSlot args[2];
        args[0].assign(key);
        args[1].assign(value);
        ASSERT_EQ(map(m, MAP_PUT, args, 2), "-");
        for (ValueSlot& a : args) a.clear();
    };
    auto build = [&](Shape shape, ValueSlot& m) {
        makeMap(m);
        ValueSlot k, v;
        const char* words[] = {"bb", "a", "ccc"};
        for (int i = 0; shape != EMPTY && i < 3; ++i) {
            k.setString(words[i], std::strlen(words[i]));
            if (i == 1) v.setString("one", 3);
            else v.setInt(i);
            put(m, k, v);
            k.clear();
            v.clear();
        }
        for (int i = 0; shape == LARGE_TEXTS && i < 20; ++i) {
            const std::string w = "key" + std::to_string(i);
            k.setString(w.data(), w.size());
            v.setInt(100 + i);
            put(m, k, v);
            k.clear();
        }
        if (shape == LARGE_TEXTS) {
            k.setString("a", 1);
            map(m, MAP_CONTAINS, &k, 1);  // a lookup of the keys' kind builds the index
            k.clear();
            ASSERT_NE(recordOf(m)->index, nullptr);
        }
        if (shape == TEXTS_AND_INT) {
            k.setInt(5);
            v.setInt(50);
            put(m, k, v);
        }
    };
    auto fingerprint = [&](ValueSlot& m) { return mapFingerprint(recordOf(m)); };
    for (Shape shape : {EMPTY, TEXTS, LARGE_TEXTS, TEXTS_AND_INT})
        for (Op op : {PUT_INT, PUT_TEXT, GET, CONTAINS})
            for (const char* key : {"a", "bb", "zz", ""})
                for (Before before : {R_VOID, R_INT, R_TEXT}) {
                    if ((op == PUT_INT || op == PUT_TEXT) && before != R_VOID) continue;
                    const std::string where = "shape " + std::to_string(shape) + " op " + std::to_string(op) +
                                              " key '" + key + "' before " + std::to_string(before);
#ifdef QUARN_DEBUG_SUPPORT
                    const int64_t buffers = StringBuffer::liveBuffers();
#endif
                    {
                        ValueSlot mA, mB, argsA[2], argsB[2], resultA, resultB;
                        build(shape, mA);
                        build(shape, mB);
                        for (ValueSlot* args : {argsA, argsB}) {
                            args[0].setString(key, std::strlen(key));
                            if (op == PUT_TEXT) args[1].setString("new", 3);
                            else args[1].setInt(77);
                        }
                        for (ValueSlot* r : {&resultA, &resultB}) {
                            if (before == R_INT) r->setInt(-7);
                            if (before == R_TEXT) r->setString("old", 3);
                        }
                        const uint32_t ordinal = op == GET ? MAP_GET : op == CONTAINS ? MAP_CONTAINS : MAP_PUT;
                        const int argc = op == GET || op == CONTAINS ? 1 : 2;
                        NativeFunction general = native(CLS_MAP, false, ordinal);
                        QuietNative quiet = quietNativeOf(general);
                        ASSERT_NE(quiet, nullptr) << where;
                        EXPECT_TRUE(quietTakesTexts(quiet)) << where;
                        // "a" holds a text value, which a get hands over the general way.
                        const bool present = shape != EMPTY && std::string(key) != "zz" && std::string(key) != "";
                        const bool free = before != R_TEXT;
                        const bool mustRun = shape != TEXTS_AND_INT &&
                                             (op == CONTAINS ? free
                                              : op == GET    ? free && present && std::string(key) != "a"
                                                             : true);
                        general(ctx, &mA, argsA, argc, &resultA);
                        const std::string raisedA = ctx->unwinding ? takeRaised() : "";
                        const std::string untouched = describeSlot(resultB), mapB = fingerprint(mB);
                        const bool done = quiet(&mB, argsB, &resultB);
                        if (mustRun) {
                            EXPECT_TRUE(done) << where;
                        }
                        if (!done) {
                            EXPECT_EQ(describeSlot(resultB), untouched) << where;
                            EXPECT_EQ(fingerprint(mB), mapB) << where;
                            general(ctx, &mB, argsB, argc, &resultB);
                        }
                        const std::string raisedB = ctx->unwinding ? takeRaised() : "";
                        EXPECT_EQ(raisedB, raisedA) << where;
                        EXPECT_EQ(describeSlot(resultB), describeSlot(resultA)) << where;
                        EXPECT_EQ(fingerprint(mB), fingerprint(mA)) << where;
                        for (ValueSlot* s : {&mA, &mB, &argsA[0], &argsA[1], &argsB[0], &argsB[1], &resultA, &resultB})
                            s->clear();
                    }
#ifdef QUARN_DEBUG_SUPPORT
                    EXPECT_EQ(StringBuffer::liveBuffers(), buffers) << where;
#endif
                }
    const uint32_t vectorAdd = 3, vectorGet = 5;  // Vector's add and get
    for (uint32_t ordinal : {vectorAdd, vectorGet}) {
        QuietNative quiet = quietNativeOf(native(CLS_VECTOR, false, ordinal));
        ASSERT_NE(quiet, nullptr);
        EXPECT_FALSE(quietTakesTexts(quiet));
    }
    const uint32_t listAdd = 2;  // List's add: a counted copy of a text, as the native makes
    EXPECT_TRUE(quietTakesTexts(quietNativeOf(native(CLS_LIST, false, listAdd))));
}

// A quiet call as the run loop makes it (runQuietTwin): the arguments on
// the frame, register 0 as the result.  A call that runs pops its
// arguments, a text among them let go; one declined leaves the frame, the
// map and the result as they were.  A query declines over a text in the
// result register (a counted one or a literal), which stays the same text;
// put, which writes no result, runs over one and leaves it.
TEST_F(MapNatives, QuietCallsPopTheirArgumentsOnlyWhenTheyRun) {
    enum Op { PUT, GET, CONTAINS, VECTOR_ADD };
    enum Before { R_INT, R_COUNTED, R_LITERAL };
    struct Case {
        Op op;
        const char* key;  // null: the int key 4
        Before before;
        bool done;
        const char* after;  // the result afterwards; null: the text it held
        const char* why;
    } cases[] = {
        {CONTAINS, "a", R_INT, true, "bool 1", "a bool over an int"},
        {CONTAINS, "zz", R_INT, true, "bool 0", "a missing key's bool"},
        {CONTAINS, "a", R_COUNTED, false, nullptr, "a query over a counted text"},
        {CONTAINS, "zz", R_LITERAL, false, nullptr, "a query over a literal"},
        {GET, "a", R_COUNTED, false, nullptr, "a get over a counted text"},
        {GET, "a", R_INT, true, "int 1", "an int value over an int"},
        {GET, "b", R_COUNTED, false, nullptr, "a text value goes the general way"},
        {GET, "zz", R_COUNTED, false, nullptr, "a missing key raises the general way"},
        {CONTAINS, nullptr, R_COUNTED, false, nullptr, "an int key among text keys"},
        {PUT, "c", R_COUNTED, true, nullptr, "put writes no result: the text stays"},
        {PUT, "a", R_LITERAL, true, nullptr, "a replaced value, the literal stays"},
        {VECTOR_ADD, "a", R_INT, false, "int -7", "a twin that takes no texts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
#ifdef QUARN_DEBUG_SUPPORT
        const int64_t buffers = StringBuffer::liveBuffers();
#endif
        {
            ValueSlot m, vec, result;
            makeMapOfTwo(m);
            const std::string before = map(m, MAP_SIZE);
            if (c.before == R_INT) result.setInt(-7);
            if (c.before == R_COUNTED) result.setString("held", 4);
            if (c.before == R_LITERAL) result.setStringLiteral("lit", 3);
            const uint64_t heldPayload = result.payload;
            const uint8_t heldFlags = result.flags;
            FrameStack* fs = ctx->frameStack;
            fs->pushFrame(0);
            const uint64_t base = fs->count;
            ValueSlot arg;
            if (c.key) arg.setString(c.key, std::strlen(c.key));
            else arg.setInt(4);
            fs->capture(arg);
            arg.clear();
            uint64_t argc = 1;
            if (c.op == PUT) {
                arg.setInt(9);
                fs->capture(arg);
                argc = 2;
            }
            const uint32_t ordinal = c.op == PUT ? MAP_PUT : c.op == GET ? MAP_GET : MAP_CONTAINS;
            ValueSlot* self = &m;
            NativeFunction general = native(CLS_MAP, false, ordinal);
            if (c.op == VECTOR_ADD) {
                auto* cls = static_cast<Class*>(globalSlot(CLS_VECTOR)->asObject());
                ASSERT_NE(cls, nullptr);
                ASSERT_TRUE(cls->newInstance(ctx, vec));
                ValueSlot made;
                ASSERT_TRUE(callInstance(CLS_VECTOR, 1, vec, nullptr, 0, made));  // Vector's constructor
                made.clear();
                general = native(CLS_VECTOR, false, 3);  // Vector's add
                self = &vec;
            }
            QuietNative quiet = quietNativeOf(general);
            ASSERT_NE(quiet, nullptr);
            const bool done = runQuietTwin(fs, quiet, self, argc, &result);
            EXPECT_EQ(done, c.done);
            EXPECT_EQ(fs->count, done ? base : base + argc) << "the arguments popped only by a call that ran";
            if (c.after) {
                EXPECT_EQ(describeResult(result), c.after);
            } else {
                EXPECT_EQ(result.payload, heldPayload) << "the very text it held";
                EXPECT_EQ(uint8_t(result.flags), heldFlags);
            }
            if (!done && c.op != VECTOR_ADD) {
                EXPECT_EQ(map(m, MAP_SIZE), before);
            }
            if (c.op == PUT) {
                ValueSlot probe, got;
                probe.setString(c.key, std::strlen(c.key));
                ASSERT_TRUE(callInstance(CLS_MAP, MAP_GET, m, &probe, 1, got));
                EXPECT_EQ(describeResult(got), "int 9");
                probe.clear();
            }
            fs->pop();
            for (ValueSlot* s : {&m, &vec, &result}) s->clear();
        }
#ifdef QUARN_DEBUG_SUPPORT
        EXPECT_EQ(StringBuffer::liveBuffers(), buffers) << "every text let go once";
#endif
    }
}

// The run loop's quiet call (runQuietCall) over a text in the result
// register, as a text load leaves it: where the twin runs over an empty
// result it runs, the text is let go once (a second holder's count drops
// to its own) and the arguments are popped; where it declines (the general
// way raises, makes an object or lets go of more, or the result slot is
// shared) the register keeps the very text with its count, and the frame
// stays as it was.  A literal in the register is left to itself.
TEST_F(MapNatives, QuietCallsOverAHeldTextLetItGoOnlyWhenTheyRun) {
    constexpr uint32_t STRING_LENGTH = 5, STRING_CHAR_AT = 69;
    enum Op { CONTAINS, GET, LENGTH, CHAR_AT };
    enum Held { COUNTED, LITERAL, SHARED_TEXT, INT };
    struct Case {
        Op op;
        const char* key;  // the map's key, or the text the String twin runs on; null: the int key 4
        int64_t at;       // charAt's position
        Held held;
        const char* after;  // the result once the call ran; null: the call declines
        const char* why;
    } cases[] = {
        {CONTAINS, "a", 0, COUNTED, "bool 1", "a present key over a counted text"},
        {CONTAINS, "zz", 0, COUNTED, "bool 0", "a missing key over a counted text"},
        {CONTAINS, "a", 0, LITERAL, "bool 1", "a present key over a literal"},
        {GET, "a", 0, COUNTED, "int 1", "an int value over a counted text"},
        {GET, "b", 0, COUNTED, nullptr, "a text value goes the general way"},
        {GET, "zz", 0, COUNTED, nullptr, "a missing key raises the general way"},
        {CONTAINS, nullptr, 0, COUNTED, nullptr, "an int key among text keys"},
        {CONTAINS, "a", 0, SHARED_TEXT, nullptr, "a shared result slot is never emptied"},
        {CONTAINS, "a", 0, INT, "bool 1", "over an int the twin runs at once"},
        {LENGTH, "hello", 0, COUNTED, "int 5", "length over a counted text"},
        {CHAR_AT, "hello", 1, COUNTED, "char 101", "charAt inside"},
        {CHAR_AT, "hello", 5, COUNTED, nullptr, "charAt at the end raises the general way"},
        {CHAR_AT, "hello", -1, LITERAL, nullptr, "charAt before the start raises the general way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
#ifdef QUARN_DEBUG_SUPPORT
        const int64_t buffers = StringBuffer::liveBuffers();
#endif
        {
            ValueSlot self, result, second;
            const bool onMap = c.op == CONTAINS || c.op == GET;
            if (onMap) {
                makeMapOfTwo(self);
            } else {
                self.setString(c.key, std::strlen(c.key));
            }
            if (c.held == COUNTED || c.held == SHARED_TEXT) result.setString("held", 4);
            if (c.held == LITERAL) result.setStringLiteral("lit", 3);
            if (c.held == INT) result.setInt(-7);
            if (c.held == SHARED_TEXT) result.markShared();
            const bool counted = c.held == COUNTED || c.held == SHARED_TEXT;
            if (counted) second.assign(result);
            const uint64_t heldPayload = result.payload;
            const uint8_t heldFlags = result.flags;
            const uint32_t heldLength = result.length;
            FrameStack* fs = ctx->frameStack;
            fs->pushFrame(0);
            const uint64_t base = fs->count;
            ValueSlot arg;
            if (onMap && c.key) arg.setString(c.key, std::strlen(c.key));
            else if (onMap) arg.setInt(4);
            else arg.setInt(c.at);
            const uint64_t argc = c.op == LENGTH ? 0 : 1;
            if (argc) fs->capture(arg);
            arg.clear();
            const uint32_t ordinal = c.op == GET ? MAP_GET : c.op == CONTAINS ? MAP_CONTAINS
                                     : c.op == LENGTH ? STRING_LENGTH : STRING_CHAR_AT;
            QuietNative quiet = quietNativeOf(native(onMap ? CLS_MAP : CLS_STRING, false, ordinal));
            ASSERT_NE(quiet, nullptr);
            const bool done = runQuietCall(fs, quiet, &self, argc, &result);
            EXPECT_EQ(done, c.after != nullptr);
            EXPECT_EQ(fs->count, done ? base : base + argc) << "the arguments popped only by a call that ran";
            if (done) {
                EXPECT_EQ(describeResult(result), c.after);
            } else {
                EXPECT_EQ(result.payload, heldPayload) << "the very text it held";
                EXPECT_EQ(uint8_t(result.flags), heldFlags);
                EXPECT_EQ(result.length, heldLength);
            }
            if (counted) {
                EXPECT_EQ(StringBuffer::count(second.text()), done ? 1 : 2) << "the held text let go once, if at all";
            }
            fs->pop();
            for (ValueSlot* s : {&self, &result, &second}) s->clear();
        }
#ifdef QUARN_DEBUG_SUPPORT
        EXPECT_EQ(StringBuffer::liveBuffers(), buffers) << "every text let go once";
#endif
    }
}

// The arguments of a quiet call that takes texts are popped with each
// counted text let go exactly once (a second holder's count drops to its
// own, a copy the map keeps stays counted) and a literal not at all: the
// word before a literal is none of its count.
TEST_F(MapNatives, AQuietCallLetsGoOfEachTextArgumentOnce) {
    enum Arg { COUNTED, LITERAL, INT };
    struct Case {
        uint32_t ordinal;
        const char* keyText;  // a counted key's bytes
        Arg key, value;       // value INT with a query: no second argument
        int64_t keyCountAfter, valueCountAfter;
        const char* why;
    } cases[] = {
        {MAP_CONTAINS, "key", COUNTED, INT, 1, 0, "a query's counted key"},
        {MAP_CONTAINS, "key", LITERAL, INT, 0, 0, "a query's literal key"},
        {MAP_GET, "a", COUNTED, INT, 1, 0, "a get's counted key"},
        {MAP_PUT, "key", COUNTED, COUNTED, 2, 2, "a new key and text value, each kept by the map"},
        {MAP_PUT, "key", LITERAL, COUNTED, 0, 2, "a literal key, a counted value"},
        {MAP_PUT, "key", COUNTED, LITERAL, 2, 0, "a counted key, a literal value"},
    };
    // A literal with a word before it that nothing may count down.
    alignas(8) static char literalStore[8 + 4] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08, 'l', 'i', 't', 0};
    uint64_t before;
    std::memcpy(&before, literalStore, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
#ifdef QUARN_DEBUG_SUPPORT
        const int64_t buffers = StringBuffer::liveBuffers();
#endif
        {
            ValueSlot m, result, keyHeld, valueHeld;
            makeMapOfTwo(m);
            FrameStack* fs = ctx->frameStack;
            fs->pushFrame(0);
            const uint64_t base = fs->count;
            auto push = [&](Arg a, const char* text, ValueSlot& held) {
                ValueSlot arg;
                if (a == COUNTED) {
                    arg.setString(text, std::strlen(text));
                    held.assign(arg);
                } else if (a == LITERAL) {
                    arg.setStringLiteral(literalStore + 8, 3);
                } else {
                    arg.setInt(9);
                }
                fs->capture(arg);
                arg.clear();
            };
            push(c.key, c.keyText, keyHeld);
            uint64_t argc = 1;
            if (c.ordinal == MAP_PUT) {
                push(c.value, "value", valueHeld);
                argc = 2;
            }
            QuietNative quiet = quietNativeOf(native(CLS_MAP, false, c.ordinal));
            ASSERT_NE(quiet, nullptr);
            EXPECT_TRUE(runQuietTwin(fs, quiet, &m, argc, &result));
            EXPECT_EQ(fs->count, base);
            if (c.key == COUNTED) {
                EXPECT_EQ(StringBuffer::count(keyHeld.text()), c.keyCountAfter);
            }
            if (c.value == COUNTED) {
                EXPECT_EQ(StringBuffer::count(valueHeld.text()), c.valueCountAfter);
            }
            uint64_t after;
            std::memcpy(&after, literalStore, 8);
            EXPECT_EQ(after, before) << "the word before a literal untouched";
            fs->pop();
            for (ValueSlot* s : {&m, &result, &keyHeld, &valueHeld}) s->clear();
        }
#ifdef QUARN_DEBUG_SUPPORT
        EXPECT_EQ(StringBuffer::liveBuffers(), buffers) << "every text let go once";
#endif
    }
}

// While the calling thread is the only one running program code, a quiet
// twin only marks its access and leaves the map's mutex alone: a holder of
// it (there can be none then; one is made up here to show it) does not hold
// the call up.  The mark is ended by every twin.  Once a second Context is
// registered the very next call takes the mutex again and waits for the
// holder to let go.
TEST_F(MapNatives, QuietTwinsSkipTheMutexOnlyWhileTheirThreadRunsAlone) {
    if (!SoloAccess::possible()) GTEST_SKIP() << "no process-wide barrier here: the right is never given";
    struct Case {
        uint32_t ordinal;
        const char* key;
        const char* after;  // the result; null for put, whose key then gets 9
        const char* why;
    } cases[] = {
        {MAP_PUT, "c", nullptr, "a new key linked"},
        {MAP_PUT, "a", nullptr, "an int value replaced"},
        {MAP_GET, "a", "int 1", "a value read"},
        {MAP_CONTAINS, "zz", "bool 0", "a missing key"},
    };
    Context* other = runtime->newContext();
    other->threadId = ctx->threadId + 1;
    for (const bool alone : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (alone ? ", alone" : ", beside another Context"));
            ValueSlot m;
            makeMapOfTwo(m);
            MapRecord* r = recordOf(m);
            ASSERT_NE(r, nullptr);
            ThreadRegistry::add(ctx);
            SoloAccess::grantIfAlone(ctx);
            ASSERT_EQ(SoloAccess::owner.load(), ctx);
            if (!alone) ThreadRegistry::add(other);  // takes the right away
            // The holder lets go once the call is over, or after a short
            // while when the call is to wait for it.
            std::atomic<bool> held{false}, callOver{false}, letGo{false};
            std::thread holder([&] {
                r->mutex.lock();
                held = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(alone ? 20000 : 100);
                while (!callOver && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                letGo = true;
                r->mutex.unlock();
            });
            while (!held) std::this_thread::yield();
            ValueSlot args[2], result;
            args[0].setString(c.key, std::strlen(c.key));
            args[1].setInt(9);
            QuietNative quiet = quietNativeOf(native(CLS_MAP, false, c.ordinal));
            ASSERT_NE(quiet, nullptr);
            const bool done = quiet(&m, args, &result);
            const bool waited = letGo.load();
            callOver = true;
            holder.join();
            EXPECT_TRUE(done);
            EXPECT_EQ(waited, !alone) << (alone ? "the mutex was waited for" : "the mutex was not taken");
            EXPECT_EQ(ctx->unheldAccess.load(), 0) << "the mark ended";
            EXPECT_EQ(r->holder.load(), 0u);
            if (c.after) {
                EXPECT_EQ(describeResult(result), c.after);
            } else {
                ValueSlot got;
                ASSERT_TRUE(callInstance(CLS_MAP, MAP_GET, m, &args[0], 1, got));
                EXPECT_EQ(describeResult(got), "int 9");
                got.clear();
            }
            if (!alone) ThreadRegistry::remove(other);
            ThreadRegistry::remove(ctx);
            EXPECT_EQ(SoloAccess::owner.load(), nullptr);
            for (ValueSlot* s : {&m, &args[0], &result}) s->clear();
        }
    }
    other->dropRootReference();
}

TEST_F(MapNatives, ThreadsShareOneMap) {
    ValueSlot m;
    makeMap(m);
    MapRecord* r = recordOf(m);
    ASSERT_NE(r, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([r, t] {
            for (int64_t i = 0; i < 5000; ++i) {
                ValueSlot k, v;
                k.setInt(t * 100000 + i);
                v.setInt(i);
                MapNode* fresh = r->newNode(k, v);
                bool linked = false;
                {
                    r->mutex.lock();
                    r->insert(nullptr, fresh, true, &linked);
                    if (i % 2) {
                        ValueSlot gone, value;
                        if (MapNode* n = r->lookup(nullptr, k)) r->erase(n, gone, value);
                    }
                    r->mutex.unlock();
                }
                if (!linked) releaseMapNode(r->slab, fresh);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(map(m, MAP_SIZE), "10000");
    m.clear();
}

}  // namespace
}  // namespace quarnvm
