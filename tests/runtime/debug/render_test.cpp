// Value cells as the debugger is shown them: plain values, strings in full
// and summarized, cells that cannot be read, and objects by their type.
#include <gtest/gtest.h>

#include <string>

#include "kdebuggeeclient.h"
#include "valueslot.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {
namespace {

struct Rendered {
    std::string json, type;
    bool readable = false;
};

Rendered render(KDebuggeeClient& agent, ValueSlot& cell, bool expand = false, bool noSummary = false,
                const char* typeIn = "") {
    Rendered r;
    JsonItem* out = json_new_object();
    nystl::nystring type(typeIn);
    r.readable = agent.renderValue(&cell, type, out, expand, noSummary, -1, -1);
    char* text = json_print_compact(out);
    r.json = text;
    json_free(text);
    json_release(out);
    r.type.assign(type.data ? type.data : "", type.length);
    return r;
}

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

    text += "y";
    ASSERT_TRUE(cell.setString(text.data(), text.size()));
    r = render(agent, cell, false, false, "T");
    std::string id = std::to_string((long long)uintptr_t(&cell));
    EXPECT_EQ(r.json, R"({"thumb":")" + std::string(64, 'x') + R"(","type":"T","object_id":")" + id + R"("})");
    // The object query asks for all of it.
    EXPECT_EQ(render(agent, cell, false, true).json, R"({"value":")" + text + R"(","valuetype":0})");
    cell.clear();
}

TEST(RenderValue, ACellThatCannotBeReadIsDenied) {
    KDebuggeeClient agent;
    ValueSlot cell;
    cell.setInt(3);
    const char denied[] = R"({"value":"*** Access Denied ***","valuetype":0})";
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
    EXPECT_EQ(cell.spin.load(), 0);
    cell.readers.store(0);
    EXPECT_TRUE(render(agent, cell).readable);
    EXPECT_EQ(cell.readers.load(), 0);
}

TEST(RenderValue, ObjectsByTheirType) {
    VMRuntime* runtime = new VMRuntime;
    runtime->init("/tmp/program");
    {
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

}  // namespace
}  // namespace quarnvm
