// Where the loaded program's instructions begin, and which addresses are
// method entries: what the loader learnt while it checked the code, kept for
// the few transfers whose target only running the code can tell (a call
// through a register, an indirect jump).
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarnvm {

struct CodeMap {
    const uint8_t* code = nullptr;  // the first instruction (image + 176)
    uint64_t size = 0;              // bytes of the two code sections
    std::vector<uint64_t> starts;   // one bit per code byte: an instruction begins there
    std::vector<uintptr_t> entries;  // sorted: function slots, native records, method entries
    // The form the run loop dispatches on at each code offset (see
    // instructionforms.h); empty until decoded.
    std::vector<uint16_t> forms;

    // Whether anything was recorded: code built without the loader (tests)
    // has no map, and nothing is checked against it then.
    bool known() const { return code != nullptr; }

    void reset(const uint8_t* base, uint64_t bytes) {
        code = base;
        size = bytes;
        starts.assign((bytes + 63) / 64, 0);
        entries.clear();
        forms.clear();
    }
    void markInstruction(uint64_t offset) { starts[offset / 64] |= uint64_t(1) << (offset % 64); }
    bool isInstructionOffset(uint64_t offset) const {
        return offset < size && (starts[offset / 64] >> (offset % 64) & 1) != 0;
    }
    bool isInstruction(const uint8_t* at) const {
        return at >= code && isInstructionOffset(uint64_t(at - code));
    }
    void addEntry(const void* at) { entries.push_back(uintptr_t(at)); }
    void sortEntries() { std::sort(entries.begin(), entries.end()); }
    bool isEntry(const void* at) const { return std::binary_search(entries.begin(), entries.end(), uintptr_t(at)); }
    // A call may land on an instruction or on a method entry.
    bool isCallTarget(const uint8_t* at) const { return isInstruction(at) || isEntry(at); }
};

}  // namespace quarnvm
