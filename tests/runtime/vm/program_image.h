// Program images laid out byte by byte the way the compiler's image writer
// lays them out: the 176-byte header, main and class code, the declarations
// (global heap, a native method record, a lock record, one class), the
// resources, an optional native import record, the string pool and the line
// table.  Positions of the interesting parts are kept so that tests can check
// what the loader patched, or damage exactly one field.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quarnvm {
namespace testimage {

struct Options {
    uint64_t staticTag = 0;         // tag of the first heap entry (a built-in static), 0 for none
    int64_t nativeKey = 0;          // key of the native method record
    int64_t staticMethodKey = 0;    // key of the class's static method (a native record)
    bool imports = false;
    std::string module = "qimport";
    std::vector<std::string> functions = {"qimport_add"};
    uint32_t importKind = 25;
    bool debugInfo = true;
    bool classImport = false;       // the class names the import module as its Library module
    uint8_t heapPad = 0;            // the heap record's pad count; 0 for the writer's own
    std::vector<std::string> sources = {"/tmp/quarn-image-test.brs"};
    std::vector<uint8_t> mainCode = {14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // exit
};

class ProgramImageBuilder {
public:
    std::vector<uint8_t> b;
    // Positions in the image.
    uint64_t heapRecord = 0, heapTable = 0, staticEntry = 0, classSlotEntry = 0, classRefEntry = 0,
             nativeFunctionEntry = 0, afterNativeEntry = 0, templateEntry = 0;
    uint64_t nativeRecord = 0, classRecord = 0, classEnd = 0, staticMethodValue = 0;
    uint64_t importRecord = 0, importModule = 0, importEntries = 0, stringPool = 0, debugRecord = 0;

    explicit ProgramImageBuilder(const Options& o = Options()) { build(o); }

    uint8_t* data() { return b.data(); }
    int64_t size() const { return int64_t(b.size()); }
    uint64_t sectionEnd(int i) const { return get64(136 + 8 * i); }

    uint32_t get32(uint64_t at) const {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
    uint64_t get64(uint64_t at) const {
        uint64_t v;
        std::memcpy(&v, b.data() + at, 8);
        return v;
    }
    void put32(uint64_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
    void put64(uint64_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

private:
    std::vector<std::pair<uint64_t, std::string>> poolRefs;  // reference field, text
    std::vector<std::pair<uint64_t, std::string>> resourceRefs;  // operand value field, text; relative to recordEnd
    std::vector<uint64_t> resourceBases;

    uint64_t pos() const { return b.size(); }
    void u8(uint8_t v) { b.push_back(v); }
    void u32(uint32_t v) {
        uint64_t at = pos();
        b.resize(at + 4);
        put32(at, v);
    }
    void u64(uint64_t v) {
        uint64_t at = pos();
        b.resize(at + 8);
        put64(at, v);
    }
    void zeros(uint64_t n) { b.resize(pos() + n); }
    void operand(uint32_t kind, int64_t value) {
        u32(kind);
        u64(uint64_t(value));
    }
    // A 32-byte table entry head: type, name and path references (to the
    // string pool), lengths, 0.
    void entryHead(uint32_t type, const std::string& name, const std::string& path) {
        uint64_t e = pos();
        u32(type);
        poolRefs.push_back({e + 4, name});
        u64(0);
        u32(uint32_t(name.size()));
        poolRefs.push_back({e + 16, path});
        u64(0);
        u32(uint32_t(path.size()));
        u32(0);
    }
    // A heap entry whose 32-byte value starts with the word.
    uint64_t heapEntry(uint32_t type, const std::string& name, uint64_t word) {
        uint64_t e = pos();
        entryHead(type, name, name);
        u64(word);
        zeros(24);
        return e;
    }

    void build(const Options& o) {
        b.assign(176, 0);
        put32(0, 0x2021424B);
        put32(4, 1009);
        put32(16, 0x2000);
        put64(36, 1700000000000ull);

        // Section 1: main code (exit), section 2: a method body.
        b.insert(b.end(), o.mainCode.begin(), o.mainCode.end());
        put64(136, pos());
        u32(4);
        zeros(12);
        put64(144, pos());

        // Section 3: the global heap first.
        heapRecord = pos();
        u32(98);
        uint64_t operandsEnd = pos();
        uint8_t pad = o.heapPad ? o.heapPad : uint8_t(33 - ((operandsEnd + 9) % 32));
        u8(pad);
        zeros(pad - 1);
        heapTable = pos();
        u32(8);
        u32(6);
        staticEntry = heapEntry(18, "ARCH_X86", o.staticTag);
        classSlotEntry = heapEntry(85, "$class0@Point", 0);  // the hidden global holding the class
        classRefEntry = heapEntry(31, "Point", 0);  // offset patched below
        nativeFunctionEntry = pos();
        entryHead(23, "imported", "imported");
        u32(3);  // NATIVE_CALL: its entry is 96 bytes
        operand(17, 0);
        zeros(48);
        afterNativeEntry = heapEntry(18, "Point.count", 0);
        templateEntry = heapEntry(34, "List", 0);

        // A native method record and a lock record.
        nativeRecord = pos();
        u32(2);
        operand(17, o.nativeKey);
        resourceRefs.push_back({pos() + 4, "nativeName"});
        resourceBases.push_back(nativeRecord + 28);
        operand(27, 0);
        u32(20);
        operand(0, 0);

        // One class: five tables after its head.
        classRecord = pos();
        u32(153);
        for (int i = 0; i < 9; ++i) operand(0, 0);
        u32(0);
        // instance methods: one method body
        u32(14);
        u32(1);
        entryHead(23, "run", "Point.run");
        u32(4);
        zeros(28);
        // static methods: one native
        u32(23);
        u32(1);
        entryHead(23, "make", "Point.make");
        staticMethodValue = pos();
        u32(2);
        operand(17, o.staticMethodKey);
        operand(0, 0);
        zeros(4);
        // instance fields
        u32(12);
        u32(1);
        entryHead(18, "x", "Point.x");
        zeros(32);
        // static fields: the heap slot of Point.count
        u32(13);
        u32(1);
        uint64_t staticField = pos();
        entryHead(18, "count", "Point.count");
        u64(uint64_t(int64_t(afterNativeEntry + 32) - int64_t(staticField + 32)));
        zeros(24);
        // class pointers
        u32(11);
        u32(0);
        classEnd = pos();
        auto setOperand = [&](int n, uint32_t kind, int64_t value) {
            put32(classRecord + 4 + 12 * n, kind);
            put64(classRecord + 8 + 12 * n, uint64_t(value));
        };
        int64_t end = int64_t(classEnd);
        setOperand(0, 17, int64_t(classSlotEntry + 32) - end);
        setOperand(1, 0, int64_t(classEnd - classRecord));
        setOperand(2, 27, 0);
        resourceRefs.push_back({classRecord + 8 + 12 * 2, "Point"});
        resourceBases.push_back(classEnd);
        setOperand(3, 17, int64_t(176 + o.mainCode.size()) - end);  // the method body of section 2
        setOperand(5, 0, -1);
        setOperand(6, 27, 0);
        resourceRefs.push_back({classRecord + 8 + 12 * 6, "/Point"});
        resourceBases.push_back(classEnd);
        put64(classRefEntry + 32, uint64_t(int64_t(classRecord) - int64_t(classRefEntry + 32)));
        put64(152, pos());

        // Section 4: resources (u32 154, 16 bytes, i64 length at +20, text at +28).
        for (size_t i = 0; i < resourceRefs.size(); ++i) {
            uint64_t r = pos();
            u32(154);
            zeros(16);
            u64(resourceRefs[i].second.size());
            for (char c : resourceRefs[i].second) u8(uint8_t(c));
            u8(0);
            put64(resourceRefs[i].first, uint64_t(int64_t(r) - int64_t(resourceBases[i])));
        }
        put64(160, pos());

        // Section 5: native imports.
        if (o.imports) {
            importRecord = pos();
            u32(155);
            u32(1);
            uint64_t module = importModule = pos();
            u64(0);
            u32(uint32_t(o.module.size()));
            for (char c : o.module) u8(uint8_t(c));
            u32(o.importKind);
            u32(uint32_t(o.functions.size()));
            importEntries = pos();
            for (const std::string& f : o.functions) {
                entryHead(23, f, f);
                u32(3);
                operand(17, 0);
                zeros(48);
            }
            put64(module, pos() - module);
            if (o.classImport) {
                put32(classRecord + 4 + 12 * 7, 17);
                put64(classRecord + 8 + 12 * 7, uint64_t(int64_t(module) - int64_t(classEnd)));
            }
        }
        put64(168, pos());

        // The string pool.
        stringPool = pos();
        u32(162);
        u64(0);
        for (auto& [field, text] : poolRefs) {
            uint64_t at = pos();
            for (char c : text) u8(uint8_t(c));
            u8(0);
            put64(field, uint64_t(int64_t(at) - int64_t(field)));
        }
        put64(stringPool + 4, pos() - stringPool);

        // The line table: two lines of the main code, one symbol, one scope.
        if (o.debugInfo) {
            debugRecord = pos();
            u32(161);
            operand(0, int64_t(o.sources.size()));
            operand(0, 3);
            operand(0, 1);
            operand(0, 1);
            for (const std::string& s : o.sources) {
                u32(uint32_t(s.size() + 1));
                for (char c : s) u8(uint8_t(c));
                u8(0);
            }
            auto line = [&](int64_t code, uint64_t file, uint64_t ln, uint64_t col, int64_t scope) {
                u64(uint64_t(code));
                u64(file << 48 | (ln & 0xffffff) << 24 | (col & 0xffffff));
                u64(uint64_t(scope));
            };
            line(0, 0, 1, 4, -1);
            line(16, 0, 2, 0, 192);
            line(16, 0, 3, 0, 192);  // the later entry of a position wins
            u64(16);
            u32(4);
            b.insert(b.end(), {'r', 'u', 'n', 0});
            u64(192);
            u32(8 + 4 + 4 + 4 + 4 + 4);
            u32(4);
            b.insert(b.end(), {'r', 'u', 'n', 0});
            u32(0);
            u32(0);
        }
    }
};

}  // namespace testimage
}  // namespace quarnvm
