// Builds interpreter code byte by byte, the way the compiler lays out
// instructions: a 32-bit opcode word, then 12-byte operands (32-bit kind,
// 64-bit value).  Relative targets are labels, patched to the distance from
// the end of the instruction (or case entry) that holds them; labels may also
// name 32-byte data slots placed after the code (static storage).
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace quarnasm {

struct Operand {
    uint32_t kind;
    int64_t value;
    int label = -1;  // when set, value becomes the offset to the label
};

inline Operand imm(int32_t v) { return {0, int64_t(v)}; }
inline Operand lng(int64_t v) { return {1, v}; }
inline Operand dbl(double d) {
    int64_t v;
    std::memcpy(&v, &d, sizeof v);
    return {2, v};
}
inline Operand boolean(int64_t v) { return {3, v}; }
inline Operand byte_(int64_t v) { return {4, v}; }
inline Operand char_(int64_t v) { return {5, v}; }
inline Operand short_(int64_t v) { return {6, v}; }
inline Operand stack(int32_t n) { return {7, int64_t(n)}; }
inline Operand thisObject(int64_t level = 0) { return {10, level}; }
inline Operand member(int32_t level, int32_t index) { return {12, int64_t((uint64_t(uint32_t(level)) << 32) | uint32_t(index))}; }
inline Operand method(int32_t level, int32_t index) { return {14, int64_t((uint64_t(uint32_t(level)) << 32) | uint32_t(index))}; }
inline Operand to(int label) { return {17, 0, label}; }
inline Operand exceptionReg() { return {18, 0}; }
inline Operand reg(int32_t n) { return {19, int64_t(n)}; }
inline Operand typeId(int64_t v) { return {20, v}; }
inline Operand sysClass(int32_t id) { return {28, int64_t(id)}; }
inline Operand cond(int64_t v) { return {29, v}; }
inline Operand nil() { return {255, 0}; }

class CodeAssembler {
public:
    std::vector<uint8_t> code;

    int label() {
        positions.push_back(-1);
        return int(positions.size() - 1);
    }
    void bind(int l) { positions[size_t(l)] = int64_t(code.size()); }
    int here() {
        int l = label();
        bind(l);
        return l;
    }

    // Appends an instruction; answers its offset.
    size_t emit(uint32_t opcode, std::initializer_list<Operand> operands = {}) {
        size_t at = code.size();
        put32(opcode);
        size_t end = at + 4 + 12 * operands.size();
        for (const Operand& o : operands) {
            size_t valueAt = code.size() + 4;
            put32(o.kind);
            put64(uint64_t(o.value));
            if (o.label >= 0) fixups.push_back({valueAt, end, o.label});
        }
        return at;
    }

    // A 32-byte value slot (empty) at the current position.
    int dataSlot() {
        // Slots hold atomics: keep them aligned to 16 in the buffer.
        code.resize((code.size() + 15) & ~size_t(15), 0);
        int l = here();
        code.resize(code.size() + 32, 0);
        return l;
    }

    // Resolves the labels; the code is then ready to run.
    std::vector<uint8_t>& finish() {
        for (const Fixup& f : fixups) {
            int64_t v = positions[size_t(f.label)] - int64_t(f.end);
            std::memcpy(code.data() + f.valueAt, &v, sizeof v);
        }
        fixups.clear();
        // Room behind the code so that a slot read never leaves the buffer.
        code.reserve(code.size() + 64);
        return code;
    }

    int64_t offsetOf(int l) const { return positions[size_t(l)]; }

private:
    struct Fixup {
        size_t valueAt, end;
        int label;
    };
    std::vector<int64_t> positions;
    std::vector<Fixup> fixups;

    void put32(uint32_t v) {
        size_t at = code.size();
        code.resize(at + 4);
        std::memcpy(code.data() + at, &v, 4);
    }
    void put64(uint64_t v) {
        size_t at = code.size();
        code.resize(at + 8);
        std::memcpy(code.data() + at, &v, 8);
    }
};

}  // namespace quarnasm
