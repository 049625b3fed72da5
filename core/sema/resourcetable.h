// The resources a program image carries (texts, data, files) and the table
// of debug symbols and lines, as far as the analysis fills them.  Laying
// them out and writing them belongs to the image writer.
#pragma once

#include <cstdint>
#include <vector>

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
//
// Record: u32 154; operand 1 empty (the runtime keeps the byte array it
// builds over a data or file record there); operand 2 of kind = the resource
// kind and value = n, the length of the contents; then the n bytes, and for
// a text one zero byte that n does not count.
class ResourceItem : public qvircode {
public:
    // The contents of a text or data resource; for a file the resolved path
    // (no terminator).  Operand 2's declared value is its length until a
    // file's record is written.
    char* data = nullptr;
    // A file's size, taken the first time the record's size is asked; -1
    // while unknown (and always for text and data).
    mutable int64_t recordedSize = -1;
    // The key the caller passed: the text, "" for data, a file's path as
    // the program wrote it.  Only the failure message uses it.
    nystl::nystring name;

    ResourceItem(int32_t kind, const nystl::nystring& key, const void* bytes, uint64_t byteCount);
    ~ResourceItem() override;
    ResourceItem(const ResourceItem&) = delete;
    ResourceItem& operator=(const ResourceItem&) = delete;

    int32_t resourceKind() const { return operand(1).kind; }
    uint64_t contentLength() const { return uint64_t(operand(1).value); }
    // The path of a file record, built from data.
    nystl::nystring filePath() const;

    uint64_t imageSize() const override;
    // Bytes written, or -1 (a file cannot be opened) / -2 (a file's size is
    // no longer the one laid out), in the unsigned result's two's complement.
    uint64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) override;
    void clearLinks() override;

private:
    int64_t writeFile(nystl::nyistream& stream, uint64_t position);
};

class ResourceTable {
public:
    // The name of the record whose writing failed, and its result (-1, -2).
    nystl::nystring failedName;
    int64_t lastError = 0;
    // In order of creation, which is the order of layout and writing.
    nystl::nyvector<ObjectHandle<ResourceItem>> records;
    // Key -> index into records, one map per kind: a text that reads like a
    // data key ("#3") or like a file path never meets a record of another
    // kind.  Data keys are "#" and the number of data keys so far.  Texts
    // are kept in textSlots instead, and their map stays empty.
    nystl::nyrbtree<nystl::nymapitem<nystl::nystring, int64_t>> keyIndex[3];

    ResourceTable() = default;
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;
    virtual ~ResourceTable();

    // A code reference (kind 23) to the resource of that kind and key; texts
    // and files are entered once, every data request makes a new record.  A
    // file is looked for as written, then under each search root; one that
    // is found nowhere, or is no regular file, is reported ("找不到资源" at
    // node) and answers an empty operand.
    OperandSlot findOrAdd(CompileContext* context, const nystl::nystring& key, int32_t kind, const void* bytes,
                          uint64_t byteCount, const AstNode& node);
    uint64_t size() const { return records.count; }

    // The resource section: layout from the position (answers its end),
    // resolution (true when every operand is settled) and writing (answers
    // the bytes written, or the negative result of the first record that
    // failed, whose name goes to failedName and result to lastError).
    uint64_t assignImageOffsets(CompileContext* context, uint64_t position);
    bool resolveOperands(CompileContext* context);
    virtual int64_t writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position);
    virtual uint64_t imageSize() const;
    // Clears every record's links and drops the records and keys;
    // failedName and lastError stay.
    void clear();

private:
    // The texts' keys, hashed with open addressing: every function's full
    // name is a text, hundreds of them before any program is read, and an
    // ordered walk compared long names sharing their first bytes.  A slot
    // holds the key's hash and the record's index + 1 (0: empty); the key
    // itself is the record's name.  The table is at most half full.
    struct TextSlot {
        uint64_t hash;
        uint64_t record;
    };
    std::vector<TextSlot> textSlots;
    uint64_t textCount = 0;
    // The slot of the text key: the one holding it, else the empty one
    // where it goes.
    TextSlot& textSlot(const nystl::nystring& key, uint64_t hash);
    void growTextSlots();
    OperandSlot addRecord(int32_t kind, const nystl::nystring& name, const nystl::nystring& key, const void* bytes,
                          uint64_t byteCount);
};

// The path under which a file resource is found: key itself when it exists,
// else the first search root under which it does (joined and normalised);
// empty when none (without search roots: key as written).
nystl::nystring locateResourceFile(const nystl::nystring& key);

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
    nystl::nystring name;                     // set when measured or written
    bool named = false;                       // name already set
    nystl::nyvector<nystl::nystring> localNames;
};

class qvHeap;

// The symbol and line table of the debug information (record 161).
// Method entries are gathered while bodies are compiled; line and symbol
// entries only when the image is written, once every position is fixed.
// Line entries, one per instruction with a source position, are not kept:
// the table remembers the code lists and reads each entry off its
// instruction as it is written, so a large program does not hold a second
// record per instruction beside the image.
class SymbolLineTable {
public:
    nystl::nyvector<const CodeVector*> lineSources;  // in the order of their entries
    uint64_t lineCount = 0;                           // instructions with a position in them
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
    // The list must stay as it is until the table is written.
    void addLineEntries(const CodeVector& code);
    // The bytes writeImage will write (it fills the scope names it needs).
    uint64_t imageSize(CompileContext* context);
    void writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position);
    // Frees every entry; the table can be filled again.
    void reset();
    void clearMaps() { functionEntries.clear(); }
};
