/*
 * Checks a binary debug record, indexes it and answers lookups from code positions to line and
 * scope entries, and from file indexes to names and source text. Loading copies no entries: the
 * maps and the name list point into the record's bytes, so those must stay in place until the
 * tables are cleared. Source files are read only when their lines are first asked for, then kept.
 * The debug hooks use the line lookup to tell whether a line starts at an instruction.
 */
#include "debuginfo.h"

#include <cstring>
#include <vector>

#include "imageread.h"
#include "context.h"
#include "nystream.h"

namespace quarnvm {

namespace {

constexpr uint64_t HEAD = 52;
constexpr uint64_t LINE_ENTRY = 24;

}  // namespace

// A separator at the very end adds no empty last piece, but two in a row give an empty one between
// them: "a\n\nb\n" yields "a", "" and "b".
void splitText(LineList& out, const char* text, uint64_t start, uint64_t length, char separator) {
    out.clear();
    uint64_t from = start, end = start + length;
    for (uint64_t i = start; i < end; ++i) {
        if (text[i] != separator) continue;
        nystl::nystring piece;
        piece.assign_bytes(text + from, i - from);
        out.push_back(piece);
        from = i + 1;
    }
    if (from < end) {
        nystl::nystring piece;
        piece.assign_bytes(text + from, end - from);
        out.push_back(piece);
    }
}

// Unpacks 16, 24 and 24 bits from the top down: 0x000200000A000005 gives 2, 10 and 5.
LineLocation lineLocation(const uint8_t* entry) {
    uint64_t packed = uint64_t(readI64(entry + 8));
    return {uint32_t(packed >> 48), uint32_t((packed >> 24) & 0xffffff), uint32_t(packed & 0xffffff)};
}

// Returns the number of bytes the record takes up, or -1 with the tables untouched if a part runs
// past `remaining`.
int64_t DebugInfo::load(Context* ctx, const uint8_t* record, uint64_t remaining) {
    if (remaining < HEAD) return -1;
    uint64_t files = readU32(record + 8), lines = readU32(record + 20), symbols = readU32(record + 32),
             scopes = readU32(record + 44);
    // Check the whole record before keeping any of it.
    uint64_t p = HEAD;
    for (uint64_t i = 0; i < files; ++i) {
        // `p` never passes `remaining`, so this unsigned subtraction cannot wrap.
        if (remaining - p < 4) return -1;
        uint64_t n = readU32(record + p);
        // Names are handed out as C texts: each must end with its NUL.
        if (n == 0 || remaining - p - 4 < n || record[p + 4 + n - 1] != 0) return -1;
        p += 4 + n;
    }
    // With 100 bytes left four entries fit, so a count of five is refused.
    if ((remaining - p) / LINE_ENTRY < lines) return -1;
    uint64_t linesAt = p;
    p += lines * LINE_ENTRY;
    uint64_t symbolsAt = p;
    for (uint64_t i = 0; i < symbols; ++i) {
        if (remaining - p < 12) return -1;
        uint64_t m = readU32(record + p + 8);
        if (remaining - p - 12 < m) return -1;
        p += 12 + m;
    }
    uint64_t scopesAt = p;
    for (uint64_t i = 0; i < scopes; ++i) {
        if (remaining - p < 12) return -1;
        uint64_t t = readU32(record + p + 8);
        // Unlike a symbol's length, this one includes the 12 bytes of its own header; a zero would
        // leave `p` standing still.
        if (t < 12 || remaining - p < t) return -1;
        p += t;
    }

    codeBase = ctx ? ctx->code : nullptr;
    p = HEAD;
    for (uint64_t i = 0; i < files; ++i) {
        uint64_t n = readU32(record + p);
        sourceNames.push_back(reinterpret_cast<const char*>(record + p + 4));
        // One slot per name: sourceLines checks its index against this list alone before it reads
        // the name.
        sourceCache.push_back(nullptr);
        p += 4 + n;
    }
    for (uint64_t i = 0; i < lines; ++i) {
        const uint8_t* e = record + linesAt + i * LINE_ENTRY;
        lineMap.insert({readI64(e), e}, true);
    }
    p = symbolsAt;
    for (uint64_t i = 0; i < symbols; ++i) {
        symbolMap.insert({readI64(record + p), record + p}, true);
        p += 12 + readU32(record + p + 8);
    }
    p = scopesAt;
    for (uint64_t i = 0; i < scopes; ++i) {
        auto* old = scopeMap.find(readI64(record + p));
        // A repeated key replaces the earlier scope, whose buffer would otherwise leak.
        if (old && old->element.value.buffer) delete[] old->element.value.buffer;
        scopeMap.insert({readI64(record + p), ScopeRecord{record + p, nullptr}}, true);
        p += readU32(record + p + 8);
    }
    return int64_t(p);
}

// Only the exact address where an entry begins is found; one inside a line's code gives null.
const uint8_t* DebugInfo::findByCodePointer(const void* address) const {
    if (codeBase == nullptr) return nullptr;
    return findByAddress(int64_t(uintptr_t(address) - uintptr_t(codeBase)));
}

const uint8_t* DebugInfo::findByAddress(int64_t codePosition) const {
    auto* n = lineMap.find(codePosition);
    return n ? n->element.value : nullptr;
}

const uint8_t* DebugInfo::findEntry(int64_t key) const {
    auto* n = scopeMap.find(key);
    return n ? n->element.value.record : nullptr;
}

const char* DebugInfo::sourceName(uint64_t index) const {
    return index < sourceNames.count ? sourceNames[index] : nullptr;
}

namespace {

// Stands in the source cache for a file that could not be opened: a report
// of a deep stack asks for the same file once per frame, and trying to open
// it again each time costs a system call per frame.
LineList unreadableSource;

}  // namespace

// An empty slot means not tried yet. The list returned belongs to the cache and lives until
// clear().
const LineList* DebugInfo::sourceLines(uint64_t index) {
    if (index >= sourceCache.count) return nullptr;
    if (sourceCache[index] == &unreadableSource) return nullptr;
    if (sourceCache[index]) return sourceCache[index];
    nystl::nyFileInputStream in{nystl::nystring(sourceNames[index])};
    if (!in.open()) {
        sourceCache[index] = &unreadableSource;
        return nullptr;
    }
    int64_t size = in.size();
    std::vector<char> text(size > 0 ? size_t(size) : 0);
    uint64_t got = 0;
    while (got < text.size()) {
        uint64_t want = text.size() - got;
        // The read takes a 32-bit count, so larger files go in pieces of at most 1 GiB.
        uint32_t n = in.read(text.data() + got, uint32_t(want > 0x40000000 ? 0x40000000 : want));
        if (n == 0) break;
        got += n;
    }
    in.close();
    auto* list = new LineList;
    // Splits only what was really read, should the file end early.
    splitText(*list, text.data(), 0, got, '\n');
    sourceCache[index] = list;
    return list;
}

int64_t DebugInfo::findSourceIndex(const char* name) const {
    for (uint64_t i = 0; i < sourceNames.count; ++i) {
        if (std::strcmp(sourceNames[i], name) == 0) return int64_t(i);
    }
    return -1;
}

void DebugInfo::clear() {
    for (LineList* list : sourceCache) {
        // The marker for unreadable files is a static object shared by slots, so it must not be
        // deleted.
        if (list != &unreadableSource) delete list;
    }
    sourceCache.clear();
    sourceNames.clear();
    lineMap.clear();
    symbolMap.clear();
    // The buffers go first, since they are reached through the map's nodes.
    for (auto* n = scopeMap.first(); n; n = scopeMap.next(n)) delete[] n->element.value.buffer;
    scopeMap.clear();
    codeBase = nullptr;
}

}  // namespace quarnvm
