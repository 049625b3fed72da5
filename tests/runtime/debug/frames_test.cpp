// The frame reader over a receive buffer: how much of it is consumed, which
// commands run, and which bytes end the connection.  The agent is marked
// attached without a connection, so its replies stay in the send queue.
#include <gtest/gtest.h>

#include "debug_client.h"
#include "kdebuggeeclient.h"

namespace quarnvm {
namespace {

using debugtest::frameBytes;

std::string header(uint16_t code, uint32_t length) {
    std::string h = frameBytes(code, 0, "");
    for (int i = 0; i < 4; ++i) h[size_t(8 + i)] = char(uint8_t(length >> (8 * i)));
    return h;
}

TEST(ParseFrames, ConsumesWholeFramesOnly) {
    const std::string count = frameBytes(15, 7, "");
    const std::string reply = frameBytes(15, 0, R"({"error":0,"count":0})");
    struct Case {
        const char* name;
        std::string bytes;
        int64_t consumed;
        int replies;  // thread-count replies queued
    };
    const Case cases[] = {
        {"nothing", "", 0, 0},
        {"the marker's first byte", "\xFF", 0, 0},
        {"a header cut short", count.substr(0, 11), 0, 0},
        {"one frame", count, 12, 1},
        {"two frames", count + count, 24, 2},
        {"a frame and the start of the next", count + count.substr(0, 3), 12, 1},
        {"a payload still coming", header(15, 10) + "{}", 0, 0},
        {"a payload of exactly the limit still coming", header(15, FRAME_PAYLOAD_LIMIT), 0, 0},
        {"a payload that is no JSON, then a frame", frameBytes(15, 0, "{nope") + count, 12 + 5 + 12, 1},
        {"an object payload", frameBytes(15, 0, R"({"a":1})"), 19, 1},
        {"an unknown command", frameBytes(77, 0, "{}"), 14, 0},
        {"go", frameBytes(24, 0, ""), 12, 0},
        {"garbage", "GET / HTTP/1.1\r\n", FRAMES_INVALID, 0},
        {"a wrong second marker byte", "\xFF\xFF", FRAMES_INVALID, 0},
        {"a payload over the limit", header(15, FRAME_PAYLOAD_LIMIT + 1), FRAMES_INVALID, 0},
        {"a payload length of all ones", header(15, 0xFFFFFFFFu), FRAMES_INVALID, 0},
        // The frame in front still runs; then the connection ends.
        {"garbage after a frame", count + "x", FRAMES_INVALID, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KDebuggeeClient agent;
        agent.attached = 1;
        int64_t used = agent.parseFrames(reinterpret_cast<const uint8_t*>(k.bytes.data()), int64_t(k.bytes.size()));
        EXPECT_EQ(used, k.consumed);
        std::string queued(agent.sendQueue.data ? agent.sendQueue.data : "", agent.sendQueue.count);
        std::string want;
        for (int i = 0; i < k.replies; ++i) want += reply;
        EXPECT_EQ(queued, want);
        agent.attached = 0;
    }
}

TEST(ParseFrames, RepliesAreDroppedWhileNoDebuggerIsAttached) {
    KDebuggeeClient agent;
    std::string count = frameBytes(15, 0, "");
    EXPECT_EQ(agent.parseFrames(reinterpret_cast<const uint8_t*>(count.data()), int64_t(count.size())), 12);
    EXPECT_EQ(agent.sendQueue.count, 0u);
    // The greeting's answer is queued all the same.
    agent.queueRaw(AGENT_ANSWER, 22);
    EXPECT_EQ(std::string(agent.sendQueue.data, agent.sendQueue.count), "KDEBUG_CLIENT_V1 RECV\n");
}

TEST(ParseFrames, EventsAreWholeLittleEndianFrames) {
    KDebuggeeClient agent;
    agent.attached = 1;
    agent.sendFrame(0x1234, -2, "{}", 2);
    std::string want("\xFF\xFE\x34\x12\xFE\xFF\xFF\xFF\x02\x00\x00\x00{}", 14);
    EXPECT_EQ(std::string(agent.sendQueue.data, agent.sendQueue.count), want);
    agent.attached = 0;
}

}  // namespace
}  // namespace quarnvm
