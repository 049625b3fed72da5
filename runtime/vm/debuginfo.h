// Line tables: the debug information record of a loaded image (source file
// names, line entries by code position, symbols and scopes), and the source
// files read on demand and kept split into lines for stack reports and the
// debugger.
#pragma once
#include <cstdint>

#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"

namespace quarnvm {

class Context;

using LineList = nystl::nyvector<nystl::nystring>;

// Splits text[start, start + length) at the separator: "a" sep "b" gives two
// elements, a trailing separator adds no empty element.
void splitText(LineList& out, const char* text, uint64_t start, uint64_t length, char separator);

class DebugInfo {
public:
    struct ScopeRecord {
        const uint8_t* record;
        uint8_t* buffer;  // null when loaded from the image
    };

    const uint8_t* codeBase = nullptr;
    nystl::nyvector<const char*> sourceNames;
    nystl::nyvector<LineList*> sourceCache;
    nystl::nyrbtree<nystl::nymapitem<int64_t, const uint8_t*>> lineMap;
    nystl::nyrbtree<nystl::nymapitem<int64_t, const uint8_t*>> symbolMap;
    nystl::nyrbtree<nystl::nymapitem<int64_t, ScopeRecord>> scopeMap;

    DebugInfo() = default;
    ~DebugInfo() { clear(); }
    DebugInfo(const DebugInfo&) = delete;
    DebugInfo& operator=(const DebugInfo&) = delete;

    // Reads the record at `record` (u32 161 ...), of which `remaining` bytes
    // lie within the image.  Answers the bytes consumed, or -1 when the
    // record does not fit them (nothing is kept then).
    int64_t load(Context* ctx, const uint8_t* record, uint64_t remaining);

    const uint8_t* findByCodePointer(const void* address) const;
    const uint8_t* findByAddress(int64_t codePosition) const;
    const uint8_t* findEntry(int64_t key) const;
    const char* sourceName(uint64_t index) const;
    const LineList* sourceLines(uint64_t index);
    int64_t findSourceIndex(const char* name) const;
    void clear();
};

// The fields of a 24-byte line entry.
struct LineLocation {
    uint32_t sourceIndex;
    uint32_t line;
    uint32_t column;
};
LineLocation lineLocation(const uint8_t* lineEntry);

// Replaces the buffer with "file line:L row:C" and the source lines around
// the instruction at the address (count lines: count / 2 before it), the
// failing line marked at its column.  False when the address has no line
// record or its file no name; a file that cannot be read gives the header
// and a note.
bool appendSourceExcerpt(DebugInfo* info, nystl::nystring& buffer, const void* address, int count,
                         const char** name);

}  // namespace quarnvm
