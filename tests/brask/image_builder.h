// Program images written by hand for the lister's tests: a 176-byte header,
// records appended one by one, names collected into a string pool at the end
// and their self-relative references patched in.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace brasktest {

struct Operand {
    uint32_t kind;
    int64_t value;
};

class ImageBuilder {
public:
    std::vector<uint8_t> bytes;
    std::vector<size_t> opcodeWords;  // offsets of the opcode words of instructions

    ImageBuilder() : bytes(176, 0) { std::memcpy(bytes.data(), "KB! ", 4); }

    // Listing position of the next byte.
    uint64_t position() const { return bytes.size() - 176; }

    void u8(uint8_t v) { bytes.push_back(v); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void raw(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void patchU64(size_t at, uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    }

    void operand(Operand o) {
        u32(o.kind);
        u64(uint64_t(o.value));
    }
    void insn(uint32_t opcode, std::initializer_list<Operand> operands = {}) {
        opcodeWords.push_back(bytes.size());
        u32(opcode);
        for (const Operand& o : operands) operand(o);
    }

    // A resource record: operand 1 zero, operand 2 {type, length}, the data,
    // and for a text its NUL.
    uint64_t resource(uint32_t type, const std::string& data) {
        uint64_t at = position();
        u32(154);
        operand({0, 0});
        operand({type, int64_t(data.size())});
        raw(data);
        if (type == 0) u8(0);
        return at;
    }

    // Entry tables: begin with the header, then add entries.
    void tableHeader(uint32_t kind, uint32_t count) {
        u32(kind);
        u32(count);
    }
    // An entry whose names go to the string pool; slot: the 32-byte value
    // slot (shorter input is zero-filled), extra: bytes after the slot.
    void entry(uint32_t type, const std::string& name, const std::string& path, const std::vector<uint8_t>& slot,
               size_t extra = 0) {
        u32(type);
        nameRef(name);
        u32(uint32_t(name.size()));
        nameRef(path);
        u32(uint32_t(path.size()));
        u32(0);
        std::vector<uint8_t> s = slot;
        s.resize(32, 0);
        bytes.insert(bytes.end(), s.begin(), s.end());
        zeros(extra);
    }

    static std::vector<uint8_t> slotWord(uint64_t w) {
        std::vector<uint8_t> s(8);
        for (int i = 0; i < 8; ++i) s[i] = uint8_t(w >> (8 * i));
        return s;
    }
    static std::vector<uint8_t> slotCode(uint32_t opcode, Operand o) {
        std::vector<uint8_t> s;
        for (int i = 0; i < 4; ++i) s.push_back(uint8_t(opcode >> (8 * i)));
        for (int i = 0; i < 4; ++i) s.push_back(uint8_t(o.kind >> (8 * i)));
        for (int i = 0; i < 8; ++i) s.push_back(uint8_t(uint64_t(o.value) >> (8 * i)));
        return s;
    }

    // The string pool (opcode 162, total length, NUL-terminated names) with
    // every pending reference patched.
    void stringPool() {
        size_t record = bytes.size();
        u32(162);
        u64(0);
        for (auto& [field, text] : pending) {
            size_t at = bytes.size();
            raw(text);
            u8(0);
            patchU64(field, uint64_t(int64_t(at) - int64_t(field)));
        }
        pending.clear();
        patchU64(record + 4, bytes.size() - record);
    }

private:
    std::vector<std::pair<size_t, std::string>> pending;
    void nameRef(const std::string& text) {
        pending.emplace_back(bytes.size(), text);
        u64(0);
    }
};

}  // namespace brasktest
