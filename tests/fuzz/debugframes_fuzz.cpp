// Feeds arbitrary bytes to the debugger agent's frame reader the way its
// receive loop does: in reads of up to 1024 bytes, consumed bytes dropped
// from the front, the connection ended at the first bytes that cannot be a
// frame.  The buffer must stay within one frame plus one read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kdebuggeeclient.h"

using quarnvm::KDebuggeeClient;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KDebuggeeClient* agent = [] {
        auto* a = new KDebuggeeClient;
        a->attached = 1;  // replies are queued; no connection takes them
        return a;
    }();
    std::vector<uint8_t> buffer;
    size_t at = 0;
    while (at < size) {
        size_t piece = size - at < 1024 ? size - at : 1024;
        buffer.insert(buffer.end(), data + at, data + at + piece);
        at += piece;
        int64_t used = agent->parseFrames(buffer.data(), int64_t(buffer.size()));
        if (used == quarnvm::FRAMES_INVALID) break;
        if (used < 0 || uint64_t(used) > buffer.size()) std::abort();
        buffer.erase(buffer.begin(), buffer.begin() + used);
        if (buffer.size() > quarnvm::FRAME_HEADER_SIZE + quarnvm::FRAME_PAYLOAD_LIMIT + 1024) std::abort();
    }
    agent->sendQueue.clear();
    return 0;
}
