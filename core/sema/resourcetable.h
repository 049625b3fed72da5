// The resources a program image carries (texts, data, files) and the table
// of debug symbols and lines, as far as the analysis fills them.  Laying
// them out and writing them belongs to the image writer.
#pragma once

#include <cstdint>

#include "nyrbtree.h"
#include "nystring.h"
#include "nyvector.h"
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

    ResourceItem(int32_t kind, const nystl::nystring& itemKey) : resourceKind(kind), key(itemKey) {
        opcode = OP_RESOURCE;
    }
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
    // Drops every item.
    void clear();
};

// The symbol and line table of the debug information.
class SymbolLineTable {
public:
    SymbolLineTable() = default;
    SymbolLineTable(const SymbolLineTable&) = delete;
    SymbolLineTable& operator=(const SymbolLineTable&) = delete;
    virtual ~SymbolLineTable() = default;
    virtual void reset() {}
};
