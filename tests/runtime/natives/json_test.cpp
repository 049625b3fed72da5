// JSON at run time: the counted hooks, the deleter's handling of shared
// items, and the JsonObject / JsonArray natives as a program reaches them.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jsonruntime.h"
#include "natives_fixture.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

// Checks reference-counted JSON storage at two levels. The JsonHooks tests call the counted
// allocator and cJSON directly and, apart from the containment test, check that jsonBytesInUse
// returns to its starting value. The JsonNatives tests make an instance, run a constructor native
// on it and then call natives by class and ordinal, comparing results as text. Result slots stay
// in a shared list until teardown, so references to them hold for the whole test. A raising native
// leaves a pending exception, which the tests read or clear before their next call.
int32_t headerWord(void* block, int offset) {
    int32_t v;
    // A counted block has an 8-byte header just before the pointer handed out: the count at offset
    // 0 and the requested size at offset 4. Copying the bytes avoids reading the block through a
    // pointer of another type.
    std::memcpy(&v, static_cast<char*>(block) - 8 + offset, 4);
    return v;
}

class JsonHooks : public ::testing::Test {
protected:
    // The hooks must be in place before a test creates an item, since headerWord and the byte
    // totals only make sense for blocks that came from the counted allocator.
    void SetUp() override { installJsonHooks(); }
};

TEST_F(JsonHooks, NewBlocksStartWithCountOneAndDebugSizes) {
    int32_t before = jsonBytesInUse.load();
    void* empty = jsonCountedAlloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(headerWord(empty, 0), 1);
    EXPECT_EQ(headerWord(empty, 4), 0);
    // A request for 0 bytes still gives a real block with a header, yet adds nothing to the total:
    // only requested sizes are counted, not the 8 header bytes.
    EXPECT_EQ(jsonBytesInUse.load(), before);
    void* a = jsonCountedAlloc(10);
    void* b = jsonCountedAlloc(20);
    EXPECT_EQ(headerWord(b, 0), 1);
    EXPECT_EQ(headerWord(b, 4), 20);
    jsonCountedFree(a);
    // 10 + 20 bytes were added and 10 given back, so 20 remain. The size must come from the
    // block's header, as the free call is given only the pointer.
    EXPECT_EQ(jsonBytesInUse.load(), before + 20);
    jsonCountedFree(b);
    jsonCountedFree(empty);
    jsonCountedFree(nullptr);
    EXPECT_EQ(jsonBytesInUse.load(), before);
}

TEST_F(JsonHooks, UnrefCountsDownAndTheDeleterFreesAtZero) {
    int32_t before = jsonBytesInUse.load();
    cJSON* item = cJSON_CreateString("kept");
    cJSON_Ref(item);
    EXPECT_EQ(cJSON_Unref(item), 1);
    cJSON_Ref(item);
    jsonDeleteItem(item);  // 2 -> 1: still readable
    EXPECT_STREQ(item->valuestring, "kept");
    // Unref only lowers the count and reports it; reaching 0 here does not free the item. That is
    // why the next line can raise it to 1 again, so that the deleter takes it from 1 to 0 and
    // frees it.
    EXPECT_EQ(cJSON_Unref(item), 0);
    cJSON_Ref(item);
    jsonDeleteItem(item);
    EXPECT_EQ(jsonBytesInUse.load(), before);
}

// A handle on a middle member outlives its document; the member no longer
// reaches its freed siblings (ASan shows any read of them).
TEST_F(JsonHooks, MemberHandleSurvivesTheDocumentAndLeavesItsSiblings) {
    int32_t before = jsonBytesInUse.load();
    cJSON* doc = cJSON_Parse("{\"a\":1,\"b\":{\"x\":[1,2]},\"c\":3}");
    ASSERT_NE(doc, nullptr);
    cJSON* b = cJSON_GetObjectItem(doc, "b");
    EXPECT_EQ(b->linked, 1) << "the parser marks the items it links";
    // The handle takes its own reference on b. Deleting the document then frees a and c but only
    // lowers b's count, and b's sibling links must be cleared because they would point at freed
    // items.
    qvjsonNode* handle = adoptJsonItem(b);
    jsonDeleteItem(doc);
    EXPECT_EQ(handle->node->next, nullptr);
    EXPECT_EQ(handle->node->prev, nullptr);
    EXPECT_EQ(handle->node->linked, 0);
    char* text = cJSON_PrintUnformatted(handle->node);
    EXPECT_STREQ(text, "{\"x\":[1,2]}");
    cJSON_free(text);
    // Dropping the handle gives up the last reference, so b goes together with the array below it.
    // The printed text was released separately, or the byte total would not match.
    delete handle;
    EXPECT_EQ(jsonBytesInUse.load(), before);
}

TEST_F(JsonHooks, ContainmentLooksAtTheValueAndBelowOnly) {
    cJSON* outer = cJSON_CreateObject();
    cJSON* inner = cJSON_CreateArray();
    cJSON* leaf = cJSON_CreateNumber(1);
    cJSON* sibling = cJSON_CreateNumber(2);
    cJSON_AddItemToArray(inner, leaf);
    cJSON_AddItemToObject(outer, "in", inner);
    cJSON_AddItemToObject(outer, "s", sibling);
    struct Case {
        const cJSON* target;
        const cJSON* value;
        bool contained;
    } cases[] = {
        {outer, outer, true}, {leaf, outer, true}, {leaf, inner, true},
        {outer, inner, false}, {sibling, inner, false},  // a sibling of the value is not below it
        {nullptr, outer, false},
    };
    // The answer is true when the target is the value itself or lies somewhere below it. This is
    // the question to ask before putting the value into the target, where true means a circle
    // would form.
    for (const Case& c : cases) EXPECT_EQ(jsonTreeContains(c.target, c.value), c.contained);
    // The other three items were attached below outer, so this one call releases them all;
    // deleting them separately would release them twice.
    jsonDeleteItem(outer);
}

// Deep trees built in code are printed, copied and freed without recursion.
TEST_F(JsonHooks, DeepDocumentPrintsCopiesAndReleases) {
    int32_t before = jsonBytesInUse.load();
    cJSON* root = cJSON_CreateObject();
    cJSON* at = root;
    for (int i = 0; i < 100000; ++i) {
        cJSON* next = cJSON_CreateObject();
        cJSON_AddItemToObject(at, "k", next);
        at = next;
    }
    char* text = cJSON_PrintUnformatted(root);
    ASSERT_NE(text, nullptr);
    // Each of the 100000 levels writes five characters to open, {"k":, and one closing brace, and
    // the innermost object writes {}. That makes 100000 * 6 + 2 = 600002.
    EXPECT_EQ(std::strlen(text), size_t(100000 * 6 + 2));
    cJSON_free(text);
    cJSON* copy = cJSON_Duplicate(root, 1);
    ASSERT_NE(copy, nullptr);
    jsonDeleteItem(root);
    jsonDeleteItem(copy);
    EXPECT_EQ(jsonBytesInUse.load(), before);
}

// Handles on members of one shared document, made and dropped on four
// threads at once: the counts are atomic, so nothing leaks or is freed early.
TEST_F(JsonHooks, HandlesOnSharedMembersFromFourThreads) {
    int32_t before = jsonBytesInUse.load();
    cJSON* doc = cJSON_Parse("[1,2,3,4,5,6,7,8]");
    ASSERT_NE(doc, nullptr);
    int32_t baseline = jsonBytesInUse.load();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. The document
        // and the counter are captured by reference and stay alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // Thread t starts at index t and goes round the eight items, so the threads keep
                // meeting on the same counts. With t = 3 and i = 9 the index is 12 % 8 = 4, whose
                // value is 5, or at + 1.
                int at = (i + t) % 8;
                qvjsonNode* h = adoptJsonItem(cJSON_GetArrayItem(doc, at));
                if (h->node->valueint != at + 1) wrong.fetch_add(1);
                delete h;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(jsonBytesInUse.load(), baseline);
    // Only the document's own reference may remain. A lost increment or decrement would show here
    // as another count, even if the byte total happened to match.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(headerWord(cJSON_GetArrayItem(doc, i), 0), 1);
    jsonDeleteItem(doc);
    EXPECT_EQ(jsonBytesInUse.load(), before);
}

// ---- the natives ---------------------------------------------------------------------------------------------

enum ObjectOrdinal {
    // The values are the positions callInstance uses to find a native, so they must agree with the
    // class's native table. They mean nothing without the class: 7 parses a text for an object but
    // reads an int for an array.
    O_IS_ARRAY = 0, O_CHILD = 3, O_CLONE = 4, O_GET_NAME = 5, O_NEW = 6, O_PARSE = 7, O_GET_INT = 8,
    O_GET_STRING = 11, O_OWN_INT = 12, O_GET = 17, O_IS_NULL = 18, O_HAS = 19, O_REMOVE = 20, O_PUT_INT = 21,
    O_PUT_STRING = 24, O_PUT_OBJECT = 26, O_EQUALS = 27, O_TO_STRING = 28, O_FINALIZE = 29,
};
enum ArrayOrdinal {
    A_NEW = 6, A_GET_INT = 7, A_IS_NULL = 13, A_REMOVE = 14, A_PUT_AT_INT = 15, A_PUT_AT_SHARED = 20,
    A_ADD_INT = 21, A_ADD_SHARED = 26, A_TO_STRING = 28, A_LENGTH = 29, A_FINALIZE = 30,
};

class JsonNatives : public NativesFixture {
protected:
    // Holds pointers rather than slots, so that references returned by the helpers stay valid when
    // the vector grows.
    std::vector<ValueSlot*> made;

    void TearDown() override {
        for (ValueSlot* s : made) {
            s->clear();
            delete s;
        }
        NativesFixture::TearDown();
    }

    // Makes the instance without running a constructor, so a parse or new native must follow
    // before it holds JSON. An unknown path fails the test but still returns an empty slot.
    ValueSlot& fresh(const char* path) {
        nystl::nystring p;
        p.assign_bytes(path, std::strlen(path));
        Class* cls = runtime->findClass(p);
        p.free_storage();
        made.push_back(new ValueSlot);
        EXPECT_NE(cls, nullptr);
        if (cls) { EXPECT_TRUE(cls->newInstance(ctx, *made.back())); }
        return *made.back();
    }

    ValueSlot& object(const char* text = nullptr) {
        ValueSlot& self = fresh("/JsonObject");
        ValueSlot r;
        if (text) {
            ValueSlot arg;
            arg.setString(text, std::strlen(text));
            EXPECT_TRUE(callInstance(CLS_JSON_OBJECT, O_PARSE, self, &arg, 1, r));
            arg.clear();
        } else {
            EXPECT_TRUE(callInstance(CLS_JSON_OBJECT, O_NEW, self, nullptr, 0, r));
        }
        r.clear();
        return self;
    }

    ValueSlot& array() {
        ValueSlot& self = fresh("/JsonArray");
        ValueSlot r;
        EXPECT_TRUE(callInstance(CLS_JSON_ARRAY, A_NEW, self, nullptr, 0, r));
        r.clear();
        return self;
    }

    // An argument: a text (null for nil), an int, or another slot's value.
    struct Arg {
        // 0 is a text, or nil when t is null; 1 takes i; 2 takes the slot behind v.
        int kind;
        const char* t;
        int64_t i;
        const ValueSlot* v;
    };
    static Arg str(const char* t) { return {0, t, 0, nullptr}; }
    static Arg num(int64_t i) { return {1, nullptr, i, nullptr}; }
    static Arg ref(const ValueSlot& v) { return {2, nullptr, 0, &v}; }
    static Arg nil() { return {0, nullptr, 0, nullptr}; }

    // Calls the native with the arguments; keeps the result.
    ValueSlot& call(uint32_t cls, uint32_t ordinal, ValueSlot& self, std::vector<Arg> args, bool* ok = nullptr) {
        // There is room for four arguments, and callers must not pass more. A nil argument leaves
        // its slot as constructed.
        ValueSlot slots[4];
        for (size_t n = 0; n < args.size(); ++n) {
            const Arg& a = args[n];
            if (a.kind == 0 && a.t) slots[n].setString(a.t, std::strlen(a.t));
            if (a.kind == 1) slots[n].setInt(a.i);
            if (a.kind == 2) slots[n].assign(*a.v);
        }
        made.push_back(new ValueSlot);
        bool fine = callInstance(cls, ordinal, self, slots, int32_t(args.size()), *made.back());
        // Without ok, a raise goes unreported here and the exception stays pending, so calls
        // expected to fail pass ok.
        if (ok) *ok = fine;
        for (auto& slot : slots) slot.clear();
        return *made.back();
    }

    std::string printed(uint32_t cls, ValueSlot& self) {
        uint32_t ordinal = cls == CLS_JSON_OBJECT ? uint32_t(O_TO_STRING) : uint32_t(A_TO_STRING);
        return text(call(cls, ordinal, self, {num(0)}));
    }

    std::string pendingMessage() {
        ValueSlot* m = ctx->pendingException.fieldRef(0, 0);
        // The text is copied out before the exception is cleared. Reading therefore consumes it,
        // and a second call would not find the same message.
        std::string s = m ? text(*m) : "<none>";
        clearPending();
        return s;
    }
};

TEST_F(JsonNatives, GetStringWritesEachKindOfMember) {
    ValueSlot& doc = object("{\"i\":3,\"d\":2.5,\"t\":true,\"f\":false,\"n\":null,\"s\":\"x\",\"a\":[1,{\"b\":2}],"
                            "\"big\":1e300}");
    struct Case {
        const char* key;
        std::string text;
    } cases[] = {
        {"i", "3"}, {"d", "2.500000000000000"}, {"t", "true"}, {"f", "false"}, {"n", "<NULL>"},
        {"s", "x"}, {"a", "[1,{\"b\":2}]"}, {"missing", "<nil>"}, {"I", "3"},
        {"big", "1.000000000000000e+300"},
    };
    // Keys match without regard to case, so "I" finds "i". A member holding JSON null gives the
    // text <NULL>, while a missing member gives nil.
    for (const Case& c : cases) EXPECT_EQ(text(call(CLS_JSON_OBJECT, O_GET_STRING, doc, {str(c.key)})), c.text) << c.key;
}

TEST_F(JsonNatives, ParseErrorCarriesTheRestOfTheText) {
    ValueSlot& self = fresh("/JsonObject");
    bool ok = true;
    call(CLS_JSON_OBJECT, O_PARSE, self, {str("{\"a\":1,}")}, &ok);
    EXPECT_FALSE(ok);
    // After the comma the parser expects another key and stops at the closing brace, so that brace
    // is all the message quotes.
    EXPECT_EQ(pendingMessage(), "Parse Error\n:}");
    call(CLS_JSON_OBJECT, O_PARSE, self, {nil()}, &ok);
    EXPECT_FALSE(ok) << "a nil text";
    clearPending();
}

TEST_F(JsonNatives, RemovedMemberKeepsItsValuesAndTwoGetsCompareEqual) {
    ValueSlot& doc = object("{\"a\":{\"v\":7},\"b\":1}");
    ValueSlot& a1 = call(CLS_JSON_OBJECT, O_GET, doc, {str("a")});
    ValueSlot& a2 = call(CLS_JSON_OBJECT, O_GET, doc, {str("A")});
    EXPECT_TRUE(argBool(call(CLS_JSON_OBJECT, O_EQUALS, a1, {ref(a2)})));
    ValueSlot& copy = call(CLS_JSON_OBJECT, O_CLONE, a1, {});
    // Equality is about being the same item, not about equal content: two gets of "a" agree, but a
    // clone with the same members does not.
    EXPECT_FALSE(argBool(call(CLS_JSON_OBJECT, O_EQUALS, a1, {ref(copy)})));
    EXPECT_TRUE(argBool(call(CLS_JSON_OBJECT, O_REMOVE, doc, {str("a")})));
    EXPECT_FALSE(argBool(call(CLS_JSON_OBJECT, O_REMOVE, doc, {str("a")})));
    EXPECT_EQ(printed(CLS_JSON_OBJECT, a1), "{\"v\":7}");
    EXPECT_EQ(printed(CLS_JSON_OBJECT, doc), "{\"b\":1}");
    ValueSlot r;
    callInstance(CLS_JSON_OBJECT, O_FINALIZE, doc, nullptr, 0, r);
    EXPECT_EQ(argLong(call(CLS_JSON_OBJECT, O_GET_INT, a1, {str("v")})), 7);
    EXPECT_EQ(text(call(CLS_JSON_OBJECT, O_TO_STRING, doc, {num(0)})), "<nil>") << "no handle after finalize";
    EXPECT_TRUE(argBool(call(CLS_JSON_OBJECT, O_IS_NULL, doc, {str("b")})));
}

TEST_F(JsonNatives, SharedPutsLinkOnceCopyAfterwardsAndRefuseCircles) {
    ValueSlot& first = object();
    ValueSlot& second = object();
    ValueSlot& inner = object();
    call(CLS_JSON_OBJECT, O_PUT_OBJECT, first, {str("in"), ref(inner)});
    call(CLS_JSON_OBJECT, O_PUT_INT, inner, {str("x"), num(1)});
    EXPECT_EQ(printed(CLS_JSON_OBJECT, first), "{\"in\":{\"x\":1}}") << "linked, not copied";
    // inner already belongs to first, so second receives a copy of its state at this moment,
    // {"x":1}. The later "y" goes to the original and shows only in first.
    call(CLS_JSON_OBJECT, O_PUT_OBJECT, second, {str("in"), ref(inner)});
    call(CLS_JSON_OBJECT, O_PUT_INT, inner, {str("y"), num(2)});
    EXPECT_EQ(printed(CLS_JSON_OBJECT, first), "{\"in\":{\"x\":1,\"y\":2}}");
    EXPECT_EQ(printed(CLS_JSON_OBJECT, second), "{\"in\":{\"x\":1}}") << "a copy: the first keeps its member";
    bool ok = true;
    // first already holds inner, so linking first below inner would close a loop that printing or
    // freeing could never finish.
    call(CLS_JSON_OBJECT, O_PUT_OBJECT, inner, {str("self"), ref(first)}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(pendingMessage(), "Circular Reference");
    call(CLS_JSON_OBJECT, O_PUT_OBJECT, first, {str("self"), ref(first)}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(pendingMessage(), "Circular Reference");
    EXPECT_EQ(printed(CLS_JSON_OBJECT, first), "{\"in\":{\"x\":1,\"y\":2}}");
    call(CLS_JSON_OBJECT, O_PUT_STRING, first, {str("nil"), nil()});
    EXPECT_EQ(printed(CLS_JSON_OBJECT, first), "{\"in\":{\"x\":1,\"y\":2},\"nil\":null}");
}

TEST_F(JsonNatives, ArrayIndexesAreCheckedAndPutAtLengthAppends) {
    ValueSlot& arr = array();
    call(CLS_JSON_ARRAY, A_ADD_INT, arr, {num(1)});
    call(CLS_JSON_ARRAY, A_ADD_INT, arr, {num(2)});
    for (int64_t bad : {2, -1}) {
        bool ok = true;
        call(CLS_JSON_ARRAY, A_GET_INT, arr, {num(bad)}, &ok);
        EXPECT_FALSE(ok) << bad;
        EXPECT_EQ(pendingMessage(), "index out of size");
    }
    // The length is 2, so index 2 appends and gives [1,2,5]; index 0 then replaces, giving
    // [9,2,5]. With length 3, index 4 would leave a gap and is refused.
    call(CLS_JSON_ARRAY, A_PUT_AT_INT, arr, {num(2), num(5)});
    call(CLS_JSON_ARRAY, A_PUT_AT_INT, arr, {num(0), num(9)});
    EXPECT_EQ(printed(CLS_JSON_ARRAY, arr), "[9,2,5]");
    bool ok = true;
    call(CLS_JSON_ARRAY, A_PUT_AT_INT, arr, {num(4), num(0)}, &ok);
    EXPECT_FALSE(ok);
    clearPending();
    // The containment test comes before the range check.
    call(CLS_JSON_ARRAY, A_PUT_AT_SHARED, arr, {num(99), ref(arr)}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(pendingMessage(), "Circular Reference");
    EXPECT_TRUE(argBool(call(CLS_JSON_ARRAY, A_REMOVE, arr, {num(1)})));
    EXPECT_EQ(argLong(call(CLS_JSON_ARRAY, A_LENGTH, arr, {})), 2);
    EXPECT_FALSE(argBool(call(CLS_JSON_ARRAY, A_IS_NULL, arr, {num(0)})));
}

}  // namespace
}  // namespace quarnvm
