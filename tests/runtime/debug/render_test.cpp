// Value cells as the debugger is shown them: plain values, strings in full
// and summarized, cells that cannot be read, and objects by their type.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../vm/vm_fixture.h"
#include "array.h"
#include "kdebuggeeclient.h"
#include "valueslot.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {
namespace {

// The outcome of one render: json is the compact text of the JSON object that was filled in, type
// is what renderValue left in its in/out type string, and readable is its return value.
struct Rendered {
    std::string json, type;
    bool readable = false;
};

// Runs renderValue on a fresh JSON object. The cell goes in by reference because its address
// becomes the object id of a summary; a copy would yield another id. Begin and end of -1 set no
// bounds on an array's elements.
Rendered render(KDebuggeeClient& agent, ValueSlot& cell, bool expand = false, bool noSummary = false,
                const char* typeIn = "", int64_t begin = -1, int64_t end = -1) {
    Rendered r;
    JsonItem* out = json_new_object();
    // Passed in and read back: a caller's text such as "T" comes out as the "type" of a summarized
    // string, while for an object the type found is read from here after the call.
    nystl::nystring type(typeIn);
    r.readable = agent.renderValue(&cell, type, out, expand, noSummary, begin, end);
    char* text = json_print_compact(out);
    // The printed text is copied before it is freed. It is an allocation apart from the tree, so
    // text and tree each need their own release.
    r.json = text;
    json_free(text);
    json_release(out);
    // An empty nystring may have a null data pointer, which std::string must not be given.
    r.type.assign(type.data ? type.data : "", type.length);
    return r;
}

// Each row gives a setter, the type text and the value text. Most values pair the decimal with a
// hexadecimal form: the byte 200 reads "0xC8 [200]". A long pads to nine digits, so 5 gives
// 0x000000005, while -2 needs all sixteen. A cell set with setWord is reported as an int.
TEST(RenderValue, PlainValues) {
    KDebuggeeClient agent;
    struct Case {
        void (*set)(ValueSlot&);
        const char* type;
        const char* value;
    };
    const Case cases[] = {
        {[](ValueSlot& s) { s.clear(); }, "/", "nilptr"},
        {[](ValueSlot& s) { s.setByte(200); }, "byte", "0xC8 [200]"},
        {[](ValueSlot& s) { s.setChar('A'); }, "char", "A [0041] [65]"},
        {[](ValueSlot& s) { s.setShort(-1); }, "short", "-1 [FFFF]"},
        {[](ValueSlot& s) { s.setInt(-1); }, "int", "-1 [0xFFFFFFFF]"},
        {[](ValueSlot& s) { s.setWord(10); }, "int", "10 [0xA]"},
        {[](ValueSlot& s) { s.setLong(5); }, "long", "5 [0x000000005]"},
        {[](ValueSlot& s) { s.setLong(-2); }, "long", "-2 [0xFFFFFFFFFFFFFFFE]"},
        {[](ValueSlot& s) { s.setDouble(1.5); }, "double", "1.500000000000000 "},
        {[](ValueSlot& s) { s.setBool(1); }, "bool", "true"},
        {[](ValueSlot& s) { s.setBool(0); }, "bool", "false"},
    };
    for (const Case& c : cases) {
        ValueSlot cell;
        c.set(cell);
        // Expanded or not, a plain value is shown whole.
        for (bool expand : {false, true}) {
            Rendered r = render(agent, cell, expand);
            EXPECT_TRUE(r.readable);
            EXPECT_EQ(r.type, c.type);
            // The type is not part of this JSON; it comes back only through the type argument. The
            // valuetype is 0 for plain values and strings, 1 for instances and classes, and 2 for
            // arrays.
            EXPECT_EQ(r.json, std::string(R"({"value":")") + c.value + R"(","valuetype":0})");
        }
    }
}

TEST(RenderValue, StringsInFullUpTo255BytesThenSummarized) {
    KDebuggeeClient agent;
    ValueSlot cell;
    std::string text(255, 'x');
    ASSERT_TRUE(cell.setString(text.data(), text.size()));
    Rendered r = render(agent, cell);
    EXPECT_EQ(r.type, "String");
    EXPECT_EQ(r.json, R"({"value":")" + text + R"(","valuetype":0})");
    // Only the type when the type is all that is asked for.
    EXPECT_EQ(render(agent, cell, true).json, "{}");

    // The 256th byte takes the string over the limit: instead of "value" the JSON now has a
    // "thumb" with the first 64 bytes and an object_id.
    text += "y";
    ASSERT_TRUE(cell.setString(text.data(), text.size()));
    r = render(agent, cell, false, false, "T");
    // An object id is the address of the rendered cell in decimal, so the cell must stay where it
    // is between the render and the comparison.
    std::string id = std::to_string((long long)uintptr_t(&cell));
    EXPECT_EQ(r.json, R"({"thumb":")" + std::string(64, 'x') + R"(","type":"T","object_id":")" + id + R"("})");
    // The object query asks for all of it.
    EXPECT_EQ(render(agent, cell, false, true).json, R"({"value":")" + text + R"(","valuetype":0})");
    cell.clear();
}

// Two states deny a read: a spin word held by someone else, and a reader count of -1. In both the
// type and the value become the denied text, although the cell still holds the int 3.
TEST(RenderValue, ACellThatCannotBeReadIsDenied) {
    KDebuggeeClient agent;
    ValueSlot cell;
    cell.setInt(3);
    const char denied[] = R"({"value":"*** Access Denied ***","valuetype":0})";
    // Nobody else will release this word, so the render has to give up by itself; one that waited
    // without limit would hang the test here.
    cell.spin.store(1);
    Rendered r = render(agent, cell);
    EXPECT_FALSE(r.readable);
    EXPECT_EQ(r.type, "*** Access Denied ***");
    EXPECT_EQ(r.json, denied);
    cell.spin.store(0);
    cell.readers.store(-1);
    r = render(agent, cell);
    EXPECT_FALSE(r.readable);
    EXPECT_EQ(r.json, denied);
    // A render refused because of the reader count must still give back the spin word, or the cell
    // would stay locked for everyone after it.
    EXPECT_EQ(cell.spin.load(), 0);
    cell.readers.store(0);
    EXPECT_TRUE(render(agent, cell).readable);
    // A successful render must leave the reader count balanced; a leftover reader would show here
    // as 1.
    EXPECT_EQ(cell.readers.load(), 0);
}

TEST(RenderValue, ObjectsByTheirType) {
    VMRuntime* runtime = new VMRuntime;
    runtime->init("/tmp/program");
    {
        // The agent lives in this inner block because the summary below makes it keep a value of
        // the runtime's heap. It must be destroyed, and the cell and root reference let go, before
        // the runtime shuts down.
        KDebuggeeClient agent;
        Class* c = runtime->newClassObject();
        c->name.assign_bytes("Widget", 6);
        ValueSlot cell;
        cell.setObjectRef(c);
        // A class adds nothing in type-only form.
        Rendered r = render(agent, cell, true);
        EXPECT_EQ(r.type, "Widget");
        EXPECT_EQ(r.json, "{}");
        // Summarized: the type and the cell's identity.
        r = render(agent, cell, false, false);
        std::string id = std::to_string((long long)uintptr_t(&cell));
        EXPECT_EQ(r.json, R"({"type":"Widget","object_id":")" + id + R"("})");
        cell.clear();
        c->dropRootReference();
    }
    runtime->shutdown();
    runtime->releaseAll();
    delete runtime;
}

TEST(RenderValue, AThumbNeverEndsInsideACharacter) {
    KDebuggeeClient agent;
    ValueSlot cell;
    // 100 characters of three bytes make 300 bytes, above the 255 shown in full, so a thumb is
    // made. 21 whole characters take 63 bytes and a 22nd would need 66, so the cut falls at 63
    // instead of 64.
    std::string text;
    // 100 three-byte characters: 64 bytes would cut the 22nd.
    for (int i = 0; i < 100; ++i) text += "\xE4\xB8\xAD";
    ASSERT_TRUE(cell.setString(text.data(), text.size()));
    Rendered r = render(agent, cell);
    JsonItem* parsed = json_parse(r.json.c_str());
    ASSERT_NE(parsed, nullptr) << r.json;
    // Copied into a std::string because the parsed text belongs to the tree released on the next
    // line.
    std::string thumb = json_member(parsed, "thumb")->valuestring;
    json_release(parsed);
    EXPECT_EQ(thumb, text.substr(0, 63));
    cell.clear();
}

// A leading 0 selects base 8, but the digits 8 and 9 still count at their face value: "019" is 1 *
// 8 + 9 = 17, where strtoll with base 0 would stop at the 9 and give 1. Reading ends at the first
// character that is no digit, leading spaces are not skipped, and text without digits, or a null
// pointer, gives 0. The last row is 2 to the power 47, which a 32-bit result could not hold.
TEST(DebugNumberText, SignBaseAndStop) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},        {"0", 0},          {"12", 12},       {"010", 8},        {"-7", -7},
        {"+9", 9},      {"019", 17},       {"08", 8},        {"12ab", 12},      {"x12", 0},
        {"-", 0},       {"  5", 0},        {"140737488355328", 140737488355328LL},
    };
    for (const auto& c : cases) EXPECT_EQ(debugNumberText(c.text), c.value) << c.text;
    EXPECT_EQ(debugNumberText(nullptr), 0);
}

// Objects built directly: arrays, class instances, nested-class instances
// and classes, rendered as the object query and the summaries show them.
class RenderObjects : public VmFixture {
protected:
    // Held by pointer so that TearDown decides when it dies; a plain member would be destroyed
    // only after TearDown had already taken the heap down.
    KDebuggeeClient* agent = nullptr;
    Class* widget = nullptr;  // fields: count, label, child; static: total

    void SetUp() override {
        start(false);
        agent = new KDebuggeeClient;
        widget = makeClass("Widget");
        const char* names[] = {"count", "label", "child"};
        // The order of the names fixes the slots: the tests reach count, label and child as slots
        // 0, 1 and 2, and the renderer lists them in that order.
        widget->declareFieldNames(names, 3);
        const char* statics[] = {"total"};
        widget->declareStaticFieldNames(statics, 1);
        // Every test that lists Widget's statics expects this 7, shown as "7 [0x7]".
        widget->words->staticFields->slot(0)->setInt(7);
    }
    void TearDown() override {
        // Kept values are let go before the heap goes.
        delete agent;
        widget->dropRootReference();
        VmFixture::TearDown();
    }
    // Gives back an array that still has its root reference: the caller puts it into a cell first
    // and drops that reference afterwards. For VT_INT, element i holds i * 10, so index 3 holds
    // 30; elements of other types are not filled. The check is an EXPECT because gtest's ASSERT
    // macros work only in functions returning void.
    Array* intArray(uint32_t type, int64_t n) {
        Array* a = runtime->newArray();
        EXPECT_TRUE(a->allocate(ctx, type, n));
        if (type == VT_INT) {
            for (int64_t i = 0; i < n; ++i) static_cast<int32_t*>(a->data)[i] = int32_t(i * 10);
        }
        return a;
    }
    std::string id(const ValueSlot& cell) { return std::to_string((long long)uintptr_t(&cell)); }
};

TEST_F(RenderObjects, ArrayElementRanges) {
    ValueSlot cell;
    cell.setObjectRef(intArray(VT_INT, 10));
    // From here on the cell alone keeps the array alive, so the root reference may go only after
    // setObjectRef.
    cell.object()->dropRootReference();
    // The end is exclusive and is clipped to the length: 8 to 20 over ten elements gives 8 and 9.
    // An end not above the begin counts as no end, so 3 to 3 runs from 3 to 9, seven elements. A
    // begin of -1 starts at 0, and a begin past the length gives an empty list, not an error.
    const struct {
        int64_t begin, end;
        int first, count;
    } cases[] = {{2, 5, 2, 3}, {8, 20, 8, 2}, {3, 3, 3, 7}, {-1, -1, 0, 10}, {-1, 4, 0, 10}, {12, -1, 0, 0}};
    for (const auto& c : cases) {
        Rendered r = render(*agent, cell, false, true, "", c.begin, c.end);
        SCOPED_TRACE(r.json);
        JsonItem* parsed = json_parse(r.json.c_str());
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(json_member(parsed, "valuetype")->valuedouble, 2);
        EXPECT_STREQ(json_member(parsed, "length")->valuestring, "10");
        const JsonItem* values = json_member(parsed, "value");
        ASSERT_EQ(json_array_size(values), c.count);
        for (int i = 0; i < c.count; ++i) {
            const JsonItem* e = json_array_at(values, i);
            int index = c.first + i;
            EXPECT_EQ(json_member(e, "index")->valuestring, std::to_string(index));
            EXPECT_STREQ(json_member(e, "type")->valuestring, "int");
            std::string value = std::to_string(index * 10) + " [0x";
            // Only the start of the text is compared, for index 3 "30 [0x"; the hexadecimal digits
            // are not checked here.
            EXPECT_EQ(std::string(json_member(e, "value")->valuestring).rfind(value, 0), 0u);
        }
        json_release(parsed);
        EXPECT_EQ(r.type.substr(r.type.size() - 2), "[]");
    }
    // Summarized: the type and the id only, no elements.
    Rendered s = render(*agent, cell);
    // The length still reports all ten elements although the list is empty, so a debugger can tell
    // what a query by id would bring.
    EXPECT_EQ(s.json, R"({"valuetype":2,"value":[],"length":"10","type":")" + s.type + R"(","object_id":")" +
                          id(cell) + R"("})");
    cell.clear();
}

TEST_F(RenderObjects, WordArraysListOnlyTheirIndices) {
    // No storage to read: only the indices exist.
    Array* words = runtime->newArray();
    words->setType(VT_WORD);
    // The length is set by hand and allocate is not called, so the renderer has to take its count
    // from here and must not read elements.
    words->length.setLong(3);
    ValueSlot cell;
    cell.setObjectRef(words);
    words->dropRootReference();
    Rendered r = render(*agent, cell, false, true);
    EXPECT_NE(r.json.find(R"("value":[{"index":"0"},{"index":"1"},{"index":"2"}])"), std::string::npos) << r.json;
    cell.clear();
}

TEST_F(RenderObjects, InstancesListTheirMembersAndClassesTheirStatics) {
    ValueSlot object;
    ASSERT_TRUE(widget->newInstance(ctx, object));
    auto* instance = static_cast<Class*>(object.asObject());
    instance->fields()->slot(0)->setLong(5);
    instance->fields()->slot(1)->setString("hi", 2);
    // Kept as a reference to the slot inside the instance: the id expected for this member below
    // is the address of that slot, not of the array it refers to.
    ValueSlot& child = *instance->fields()->slot(2);
    child.setObjectRef(intArray(VT_INT, 2));
    child.object()->dropRootReference();

    // Type only: the class's name, no members.
    Rendered t = render(*agent, object, true);
    EXPECT_EQ(t.type, "Widget");
    EXPECT_EQ(t.json, R"({"value":[],"valuetype":1})");
    // In full: fields in table order, then statics; an object member summarized.
    Rendered r = render(*agent, object, false, true);
    EXPECT_EQ(r.type, "Widget");
    // The comparison covers the key order too. The child is one level down and therefore comes as
    // a summary, with its length of 2 and an id but no elements, and total, which lives in the
    // class, follows the instance's own fields.
    EXPECT_EQ(r.json, R"({"value":[{"name":"count","value":"5 [0x000000005]","valuetype":0,"type":"long"},)"
                      R"({"name":"label","value":"hi","valuetype":0,"type":"String"},)"
                      R"({"name":"child","valuetype":2,"value":[],"length":"2","type":"/[]","object_id":")" +
                          id(child) + R"("},)"
                      R"({"name":"total","value":"7 [0x7]","valuetype":0,"type":"int"}],"valuetype":1})");

    // A class: its statics; in type-only form nothing at all.
    ValueSlot cls;
    cls.setObjectRef(widget);
    EXPECT_EQ(render(*agent, cls, true).json, "{}");
    EXPECT_EQ(render(*agent, cls, false, true).json,
              R"({"value":[{"name":"total","value":"7 [0x7]","valuetype":0,"type":"int"}],"valuetype":1})");
    cls.clear();
    object.clear();
}

// Phase 1 means that the holder has the spin word, phase 2 that the render is over. The denial of
// one member must not spread: the object itself stays readable and the members on both sides keep
// their values.
TEST_F(RenderObjects, ADeniedMemberLeavesItsNeighboursReadable) {
    ValueSlot object;
    ASSERT_TRUE(widget->newInstance(ctx, object));
    auto* instance = static_cast<Class*>(object.asObject());
    instance->fields()->slot(0)->setLong(1);
    instance->fields()->slot(2)->setInt(3);
    // Another thread holds the spin word of the middle member.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        // The value compare_exchange expects to find: the word is taken only if it is 0. The call
        // needs a variable because it writes the value found back on failure.
        uint16_t free = 0;
        instance->fields()->slot(1)->spin.compare_exchange_strong(free, 1);
        phase = 1;
        while (phase.load() != 2) std::this_thread::yield();
        instance->fields()->slot(1)->spin.store(0);
    });
    while (phase.load() != 1) std::this_thread::yield();
    Rendered r = render(*agent, object, false, true);
    // Must come before the join: the holder spins until it sees 2, so joining first would never
    // return.
    phase = 2;
    holder.join();
    EXPECT_TRUE(r.readable);
    EXPECT_NE(r.json.find(R"({"name":"count","value":"1 [0x000000001]","valuetype":0,"type":"long"})"),
              std::string::npos) << r.json;
    // A denied member keeps its name and its place in the list; both its value and its type carry
    // the denied text.
    EXPECT_NE(r.json.find(R"({"name":"label","value":"*** Access Denied ***","valuetype":0,)"
                          R"("type":"*** Access Denied ***"})"),
              std::string::npos) << r.json;
    EXPECT_NE(r.json.find(R"({"name":"child","value":"3 [0x3]","valuetype":0,"type":"int"})"), std::string::npos)
        << r.json;
    object.clear();
}

TEST_F(RenderObjects, ANestedClassInstanceListsItsOwnerFirst) {
    Class* inner = makeClass("Inner");
    const char* names[] = {"y"};
    inner->declareFieldNames(names, 1);
    ValueSlot outer, innerSlot, bindingSlot, made;
    ASSERT_TRUE(widget->newInstance(ctx, outer));
    innerSlot.setObjectRef(inner);
    inner->dropRootReference();
    Instance* binding = runtime->newInstance();
    // The binding ties the outer Widget instance to the class Inner, so the object made through it
    // has an owner to show.
    binding->bindTo(outer.asObject(), innerSlot);
    bindingSlot.setObjectRef(binding);
    binding->dropRootReference();
    ASSERT_TRUE(binding->newInstance(ctx, made));
    static_cast<Class*>(made.asObject())->fields()->slot(0)->setInt(4);

    Rendered r = render(*agent, made, false, true);
    EXPECT_EQ(r.type, "Inner");
    // The owner must be the first entry, in summarized form. Its id is the address of a cell the
    // test has no hold of, so the two patterns stop before and start after the digits.
    EXPECT_EQ(r.json.rfind(R"({"value":[{"value":[],"valuetype":1,"type":"Widget","object_id":")", 0), 0u) << r.json;
    // "ownner" is the key text as the debugger receives it; the match depends on this exact
    // spelling. The instance's own field y follows directly.
    EXPECT_NE(r.json.find(R"(","name":"ownner"},{"name":"y","value":"4 [0x4]")"), std::string::npos)
        << r.json;
    // The binding itself is shown as the class it binds.
    Rendered b = render(*agent, bindingSlot, true);
    EXPECT_EQ(b.type, "Inner");
    EXPECT_EQ(b.json, "{}");
    made.clear();
    bindingSlot.clear();
    innerSlot.clear();
    outer.clear();
}

// The array and the long string are summarized and enter the agent's id table. A query must look
// its number up there and never treat it as an address to read, since a debugger can send any
// number, such as 12345.
TEST_F(RenderObjects, ObjectIdsNameOnlyWhatWasHandedOut) {
    ValueSlot cells[3];
    Array* a = intArray(VT_INT, 10);
    cells[0].setObjectRef(a);
    a->dropRootReference();
    std::string longText(300, 'z');
    ASSERT_TRUE(cells[1].setString(longText.data(), longText.size()));
    cells[2].setInt(9);
    for (ValueSlot& c : cells) render(*agent, c);
    // Plain values are not summarized and hand out no id.
    EXPECT_EQ(agent->objectIdCount(), 2u);

    // Answers the rendered JSON, or "unknown" when renderObjectId does not find the number. The
    // type is copied out only for a caller that passes a string for it.
    auto query = [&](uint64_t number, int64_t begin, int64_t end, std::string* type = nullptr) {
        JsonItem* out = json_new_object();
        nystl::nystring t;
        bool known = agent->renderObjectId(number, t, out, begin, end);
        char* text = json_print_compact(out);
        std::string json = known ? text : "unknown";
        json_free(text);
        json_release(out);
        if (type) type->assign(t.c_str());
        return json;
    };
    // The kept value answers, even once the cell holds something else.
    cells[0].setInt(1);
    // The range 1 to 3 has an exclusive end: indices 1 and 2 must appear and 3 must not. The array
    // answers although its cell was just overwritten with an int.
    std::string json = query(uintptr_t(&cells[0]), 1, 3);
    EXPECT_NE(json.find(R"("value":[{"index":"1",)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"({"index":"2",)"), std::string::npos) << json;
    EXPECT_EQ(json.find(R"({"index":"3",)"), std::string::npos) << json;
    EXPECT_EQ(query(uintptr_t(&cells[1]), -1, -1), R"({"value":")" + longText + R"(","valuetype":0})");
    // A neighbour's address, a plain value's cell, a made-up number: nothing.
    EXPECT_EQ(query(uintptr_t(&cells[0]) + 8, -1, -1), "unknown");
    EXPECT_EQ(query(uintptr_t(&cells[2]), -1, -1), "unknown");
    EXPECT_EQ(query(12345, -1, -1), "unknown");
    // Empties the whole table. The string's id then names nothing, even though its cell still
    // holds the string.
    agent->forgetObjectIds();
    EXPECT_EQ(agent->objectIdCount(), 0u);
    EXPECT_EQ(query(uintptr_t(&cells[1]), -1, -1), "unknown");
    for (ValueSlot& c : cells) c.clear();
}

TEST_F(RenderObjects, TheIdTableDropsItsOldestIds) {
    ValueSlot target;
    target.setObjectRef(widget);
    // Sized once and not grown afterwards: the ids are the addresses of these elements, and a
    // reallocation would move them. One cell more than the table holds forces exactly one id out.
    std::vector<ValueSlot> cells(OBJECT_ID_LIMIT + 1);
    for (ValueSlot& c : cells) {
        // All cells refer to the same class, yet each render adds an entry, because ids go by cell
        // and not by object.
        c.assign(target);
        render(*agent, c);
    }
    EXPECT_EQ(agent->objectIdCount(), uint64_t(OBJECT_ID_LIMIT));
    JsonItem* out = json_new_object();
    nystl::nystring type;
    // The first id issued is gone and the second still answers, which shows that the overflow
    // dropped one id, the oldest, and not the whole table.
    EXPECT_FALSE(agent->renderObjectId(uintptr_t(&cells[0]), type, out, -1, -1));
    EXPECT_TRUE(agent->renderObjectId(uintptr_t(&cells[1]), type, out, -1, -1));
    EXPECT_EQ(std::string(type.c_str()), "Widget");
    json_release(out);
    agent->forgetObjectIds();
    for (ValueSlot& c : cells) c.clear();
    target.clear();
}

}  // namespace
}  // namespace quarnvm
