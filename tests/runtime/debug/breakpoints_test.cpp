// Breakpoints over a line table made by hand: which instruction a requested
// line marks, the reply of command 6, and what is never marked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context.h"
#include "debughooks.h"
#include "debuginfo.h"
#include "kdebuggeeclient.h"

namespace quarnvm {
namespace {

// No debugger is connected here. The tests set attached by hand, call the agent directly and read
// its answers from sendQueue through reply().
class Breakpoints : public ::testing::Test {
protected:
    // 16 instructions of 16 bytes; line records point at some of them.
    std::vector<uint8_t> code = std::vector<uint8_t>(256, 0);
    // lineMap keeps pointers into this array, so the records must stay in place while info is in
    // use. There is room for 16, and record() does not check that.
    uint8_t records[16][24] = {};
    int used = 0;
    DebugInfo info;
    KDebuggeeClient agent;

    void SetUp() override {
        info.sourceNames.push_back("a.brs");
        info.sourceNames.push_back("b.brs");
        info.sourceNames.push_back("empty.brs");
        info.codeBase = code.data();
        // a.brs: lines 3, 4 (twice, the later record first in the file
        // order does not matter), 8; b.brs: lines 1 and 5.
        record(0, 0, 3);
        record(16, 0, 4);
        record(48, 0, 8);
        record(64, 0, 4);
        record(80, 1, 1);
        record(96, 1, 5);
        // Outside the code: never marked, never found.
        record(4096, 0, 20);
        record(-16, 0, 21);
        agent.setProgram(nullptr, &info, code.size());
        agent.codeBase = code.data();
    }
    // The map and codeBase point at memory owned by this fixture, so they are emptied before info
    // is destroyed.
    void TearDown() override {
        info.lineMap.clear();
        info.sourceNames.clear();
        info.codeBase = nullptr;
    }

    void record(int64_t offset, uint64_t file, uint64_t line) {
        uint8_t* e = records[used++];
        uint64_t packed = file << 48 | line << 24;
        std::memcpy(e, &offset, 8);
        std::memcpy(e + 8, &packed, 8);
        info.lineMap.insert({offset, e}, true);
    }
    uint32_t word(int64_t offset) {
        uint32_t w;
        std::memcpy(&w, code.data() + offset, 4);
        return w;
    }
    // Empties the queue, so each call sees only what was sent since the one before. The header is
    // cut off to leave the JSON, and an empty result means that nothing was sent. A second queued
    // frame would stay in the text and fail the comparison.
    std::string reply() {
        std::string q(agent.sendQueue.data ? agent.sendQueue.data : "", agent.sendQueue.count);
        agent.sendQueue.clear();
        return q.size() > FRAME_HEADER_SIZE ? q.substr(FRAME_HEADER_SIZE) : q;
    }
};

TEST_F(Breakpoints, BeforeTheTablesEveryRequestFails) {
    agent.attached = 1;
    agent.setBreakpoint("a.brs", 3, true);
    EXPECT_EQ(reply(), R"({"error":-1,"file":"a.brs","realine":-1,"reqline":3,"set":true})");
    EXPECT_EQ(word(0), 0u);
    agent.attached = 0;
}

TEST_F(Breakpoints, TheRequestedFileAloneIsSearched) {
    agent.buildTables();
    struct Case {
        const char* what;
        const char* file;
        int32_t line;
        int64_t realLine;  // -1: refused
        int64_t marked;    // the instruction that carries the mark
    };
    const Case cases[] = {
        {"a line with code", "a.brs", 3, 3, 0},
        {"a line with code in two places: the lowest offset", "a.brs", 4, 4, 16},
        {"a line without code: the nearest line before it", "a.brs", 6, 4, 16},
        {"past the last line: the last line", "a.brs", 500, 8, 48},
        {"before the first line: the first line of that file", "b.brs", 0, 1, 80},
        {"no line of the previous file is taken", "b.brs", 0, 1, 80},
        {"a file without line records", "empty.brs", 3, -1, -1},
        {"a file the program does not have", "nosuch.brs", 3, -1, -1},
        {"a negative line", "b.brs", -1, -1, -1},
        {"a record outside the code is not there", "a.brs", 21, 8, 48},
    };
    for (const Case& c : cases) {
        // Wipes the marks of the case before, as every instruction is checked below.
        std::fill(code.begin(), code.end(), 0);
        LineKey key = agent.setBreakpointQuiet(c.file, c.line, true);
        if (c.realLine < 0) {
            EXPECT_EQ(key, -1) << c.what;
        } else {
            EXPECT_EQ(key & 0xFFFFFFFF, c.realLine) << c.what;
        }
        // A refused case has marked = -1, which equals no offset, so the whole image must then be
        // unmarked.
        for (int64_t at = 0; at < int64_t(code.size()); at += 16) {
            EXPECT_EQ(word(at), at == c.marked ? MARK_BREAKPOINT : 0u) << c.what << " at " << at;
        }
    }
}

TEST_F(Breakpoints, RepliesAndClears) {
    agent.buildTables();
    agent.attached = 1;
    code[0] = 7;  // the opcode stays as it is
    agent.setBreakpoint("a.brs", 5, true);
    EXPECT_EQ(reply(), R"({"error":0,"file":"a.brs","realine":4,"reqline":5,"set":true})");
    agent.setBreakpoint("a.brs", 3, true);
    reply();
    EXPECT_EQ(word(16), MARK_BREAKPOINT);
    EXPECT_EQ(word(0), MARK_BREAKPOINT | 7u);
    agent.setBreakpoint("a.brs", 4, false);
    EXPECT_EQ(reply(), R"({"error":0,"file":"a.brs","realine":4,"reqline":4,"set":false})");
    EXPECT_EQ(word(16), 0u);
    EXPECT_EQ(word(0), MARK_BREAKPOINT | 7u);
    agent.setBreakpoint("nosuch.brs", 4, true);
    EXPECT_EQ(reply(), R"({"error":-1,"file":"nosuch.brs","realine":-1,"reqline":4,"set":true})");
    agent.attached = 0;
}

TEST_F(Breakpoints, CommandSixReadsItsArgumentsLeniently) {
    agent.buildTables();
    agent.attached = 1;
    struct Case {
        const char* payload;  // null: no payload
        const char* reply;    // empty: no reply
    };
    // Keys match in any case and 3.9 is cut to 3. A line given as text reads as 0, which resolves
    // to the first line with code, 3. 4294967299 is 2^32 + 3 and keeps its low 32 bits, 3. Without
    // a text for file there is no reply.
    const Case cases[] = {
        {R"({"file":"a.brs","line":3,"set":true})", R"({"error":0,"file":"a.brs","realine":3,"reqline":3,"set":true})"},
        {R"({"FILE":"a.brs","Line":3.9,"set":1})", R"({"error":0,"file":"a.brs","realine":3,"reqline":3,"set":true})"},
        {R"({"file":"a.brs","line":"3","set":"yes"})",
         R"({"error":0,"file":"a.brs","realine":3,"reqline":0,"set":false})"},
        {R"({"file":"a.brs","line":4294967299,"set":false})",
         R"({"error":0,"file":"a.brs","realine":3,"reqline":3,"set":false})"},
        {R"({"file":7,"line":3})", ""},
        {R"({"line":3})", ""},
        {R"(["a.brs"])", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        JsonItem* payload = c.payload ? json_parse(c.payload) : nullptr;
        agent.dispatchCommand(COMMAND_BREAKPOINT, 0, payload);
        if (payload) json_release(payload);
        EXPECT_EQ(reply(), c.reply) << (c.payload ? c.payload : "no payload");
    }
    agent.attached = 0;
}

// A symbol record is an 8-byte offset, a 4-byte length that counts the closing zero (4 for "abc"),
// and the text from byte 12. The far offset, 1048576, lies well beyond the 256 bytes of code.
TEST_F(Breakpoints, SymbolsOutsideTheImageAreSkipped) {
    uint8_t inside[12 + 4] = {}, outside[12 + 4] = {};
    int64_t at = 32, far = 1 << 20;
    uint32_t n = 4;
    std::memcpy(inside, &at, 8);
    std::memcpy(inside + 8, &n, 4);
    std::memcpy(inside + 12, "abc", 4);
    std::memcpy(outside, &far, 8);
    std::memcpy(outside + 8, &n, 4);
    std::memcpy(outside + 12, "xyz", 4);
    info.symbolMap.insert({at, inside}, true);
    info.symbolMap.insert({far, outside}, true);
    agent.buildTables();
    // The size is checked first because operator[] below would itself add a missing name.
    ASSERT_EQ(agent.symbolMap.size(), 1u);
    EXPECT_EQ(agent.symbolMap["abc"], std::vector<uint64_t>{uint64_t(uintptr_t(code.data())) + 32});
    EXPECT_EQ(agent.symbolAddressCount, 1u);
    // These records are locals of this test and TearDown clears only the line map, so the pointers
    // to them must go here.
    info.symbolMap.clear();
}

// The inspection commands read their payloads as leniently as command 6:
// missing keys, keys of the wrong type, and no payload at all still get an
// answer (about a thread that does not exist here), and only texts are
// watch names.
TEST_F(Breakpoints, InspectionCommandsReadTheirArgumentsLeniently) {
    agent.attached = 1;
    struct Case {
        uint16_t code;
        int32_t value;
        const char* payload;
        const char* reply;
    };
    // The order of the cases matters, because the agent keeps its watch names between them. The
    // first request stores bb, a and c, with the repeated bb once; deleting a leaves c and bb for
    // the next locals request, and "delete":1 then removes c. A "delete":0 is no deletion. A
    // queryid or id given as a number reads as empty.
    const Case cases[] = {
        {COMMAND_FRAME_LOCALS, 77, nullptr, R"({"error":-1,"watch":{"watch":[],"error":-1}})"},
        {COMMAND_FRAME_LOCALS, 77, R"({"frame":"x"})", R"({"error":-1,"watch":{"watch":[],"error":-1}})"},
        {COMMAND_WATCHES, 77, R"({"names":["bb",7,"a",null,"bb","c"],"frame":0})",
         R"({"watch":[{"name":"a","error":-2},{"name":"c","error":-2},{"name":"bb","error":-2}],"error":0})"},
        // Deleting answers nothing; names not in the set are ignored.
        {COMMAND_WATCHES, 77, R"({"names":["a","zz"],"delete":true})", ""},
        {COMMAND_FRAME_LOCALS, 77, R"({"frame":1})",
         R"({"error":-1,"watch":{"watch":[{"name":"c","error":-2},{"name":"bb","error":-2}],"error":-1}})"},
        {COMMAND_WATCHES, 77, R"({"names":["c"],"delete":1})", ""},
        {COMMAND_WATCHES, 77, R"({"names":["d"],"delete":0})",
         R"({"watch":[{"name":"d","error":-2}],"error":0})"},
        {COMMAND_WATCHES, 77, R"({"names":"d"})", R"({"watch":[],"error":0})"},
        {COMMAND_WATCHES, 77, nullptr, R"({"watch":[],"error":0})"},
        {COMMAND_EVALUATE, 0, nullptr, R"({"watch":[{"name":"","error":-2}],"queryid":"","param":""})"},
        {COMMAND_EVALUATE, 0, R"({"tid":77,"name":"eax","queryid":5,"param":"p"})",
         R"({"watch":[{"name":"eax","error":-2}],"queryid":"","param":"p"})"},
        {COMMAND_OBJECT_QUERY, 0, nullptr, R"({"error":0,"queryid":"","param":"","id":""})"},
        {COMMAND_OBJECT_QUERY, 0, R"({"id":"0","queryid":"q","param":"p"})",
         R"({"error":0,"queryid":"q","param":"p","id":"0"})"},
        // An id nobody handed out is not read through.
        {COMMAND_OBJECT_QUERY, 0, R"({"id":"4096","queryid":"q","param":"p","offset":"1"})",
         R"({"error":-1,"queryid":"q","param":"p","id":"4096"})"},
        {COMMAND_OBJECT_QUERY, 0, R"({"id":12,"queryid":"q","param":"p"})",
         R"({"error":0,"queryid":"q","param":"p","id":""})"},
    };
    for (const Case& c : cases) {
        JsonItem* payload = c.payload ? json_parse(c.payload) : nullptr;
        agent.dispatchCommand(c.code, c.value, payload);
        if (payload) json_release(payload);
        EXPECT_EQ(reply(), c.reply) << c.code << " " << (c.payload ? c.payload : "no payload");
    }
    agent.attached = 0;
}

}  // namespace
}  // namespace quarnvm
