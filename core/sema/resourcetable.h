// The resources a program image carries (texts, data, files) and the table
// of debug symbols and lines, as far as the analysis fills them.  Laying
// them out and writing them belongs to the image writer.
#pragma once

#include <cstdint>

#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"
#include "irobject.h"
#include "qvircode.h"

class CompileContext;

enum ResourceKind : int32_t {
    RESOURCE_TEXT = 0,
    RESOURCE_DATA = 1,
    RESOURCE_FILE = 2,
};

// One resource: its record in the image is an instruction-like object, so
// code can refer to it with an ordinary code reference.
class ResourceItem : public qvircode {
public:
    int32_t resourceKind;
    nystl::nystring key;   // the text, the data's key, or the file path
    nystl::nystring bytes; // the text or data bytes (empty for a file)

    uint64_t recordedSize = 0;  // payload bytes fixed at layout

    ResourceItem(int32_t kind, const nystl::nystring& itemKey) : resourceKind(kind), key(itemKey) {
        opcode = OP_RESOURCE;
    }

    // Record: u32 154, operand 0 (0), operand 1 of kind = the resource kind
    // and value = the payload length, then the payload (a text carries one
    // terminating 0 byte beyond its length).
    uint64_t imageSize() const override { return kOpcodeWordSize + 2 * kOperandRecordSize + recordedSize; }
    uint64_t assignImageOffset(CompileContext* context, uint64_t position) override;
    bool resolveOperands(CompileContext*) override { return true; }
};

class ResourceTable {
public:
    // Each kind has its own key space: a text never answers for data.
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, uint64_t>> index[3];  // key -> position in items
    nystl::nyvector<ObjectHandle<ResourceItem>> items;

    ResourceTable() = default;
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;
    ~ResourceTable() { clear(); }

    // A code reference to the resource of that kind and key, added the
    // first time.
    OperandSlot findOrAdd(CompileContext* context, const nystl::nystring& key, int32_t kind, const void* data,
                          uint64_t length, const AstNode& node);
    uint64_t size() const { return items.count; }

    // The resource section: layout from the position (answers its end),
    // resolution, and writing.  writeSection answers the bytes written, or
    // -1 (a file cannot be opened) / -2 (a file's size changed since
    // layout); failedPath then names the file.
    uint64_t assignImageOffsets(CompileContext* context, uint64_t position);
    bool resolveItems(CompileContext* context);
    int64_t writeSection(CompileContext* context, nystl::nyistream& stream, uint64_t position);
    int64_t failureCode = 0;
    nystl::nystring failedPath;
    // Drops every item.
    void clear();
};

// One instruction with a source position.
struct LineEntry {
    int64_t codePosition = 0;  // image offset - 176
    uint16_t file = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    uint64_t packedPosition = 0;  // filled when written
    int64_t scopeKey = -1;        // image offset of the owning method's frame instruction
};

// One global object.
struct SymbolEntry {
    int64_t key = 0;  // image offset - 176
    nystl::nystring name;
};

// One compiled method body and the names of its scope.
struct FunctionEntry {
    ObjectHandle<IRObject> function;
    ObjectHandle<qvircode> entryInstruction;  // the frame instruction
    int64_t key = 0;                          // set when written
    nystl::nystring name;                     // set when written
    nystl::nyvector<nystl::nystring> localNames;
};

class qvHeap;

// The symbol and line table of the debug information (record 161).
// Method entries are gathered while bodies are compiled; line and symbol
// entries only when the image is written, once every position is fixed.
class SymbolLineTable {
public:
    nystl::nyvector<LineEntry*> lineEntries;
    nystl::nyvector<SymbolEntry*> symbolEntries;
    nystl::nyrbtree<nystl::nymapitem<uint64_t, FunctionEntry*>> functionEntries;  // key: the function's address

    SymbolLineTable() = default;
    SymbolLineTable(const SymbolLineTable&) = delete;
    SymbolLineTable& operator=(const SymbolLineTable&) = delete;
    ~SymbolLineTable() {
        reset();
        clearMaps();
    }

    // Right after a body is compiled, while its scope is still current.
    void addFunctionEntry(const ObjectHandle<IRObject>& function, const ObjectHandle<qvircode>& entryInstruction,
                          CompileContext* context);
    void addGlobalSymbols(const qvHeap& heap);
    void addLineEntries(const CodeVector& code);
    void writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position);
    // Frees every entry; the table can be filled again.
    void reset();
    void clearMaps() { functionEntries.clear(); }
};
