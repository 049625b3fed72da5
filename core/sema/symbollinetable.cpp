// The debug information of a build: source file names, one line record per
// instruction with a position, the program's globals and one scope record
// per compiled method.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "compilecontext.h"
#include "resourcetable.h"
#include "sourceprocessor.h"

namespace {

uint64_t writeBytes(nystl::nyistream& stream, const void* bytes, uint64_t n) {
    return n ? stream.write(bytes, uint32_t(n)) : 0;
}

// One store of the word on a little-endian host.
void putU64(uint8_t* to, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) to[i] = uint8_t(v >> (8 * i));
    }
}

// u32 length + 1, then the text and its NUL.
void writeCountedName(nystl::nyistream& stream, const nystl::nystring& text) {
    // The count, the name and its zero in one write where they fit a line.
    uint8_t line[128];
    if (text.length + 5 <= sizeof line) {
        const uint32_t count = uint32_t(text.length + 1);
        for (int i = 0; i < 4; ++i) line[i] = uint8_t(count >> (8 * i));
        if (text.length) std::memcpy(line + 4, text.data, size_t(text.length));
        line[4 + text.length] = 0;
        writeBytes(stream, line, text.length + 5);
        return;
    }
    writeU32(stream, uint32_t(text.length + 1));
    writeBytes(stream, text.c_str(), text.length);
    writeZeros(stream, 1);
}

}  // namespace

void SymbolLineTable::addFunctionEntry(const ObjectHandle<IRObject>& function,
                                       const ObjectHandle<qvircode>& entryInstruction, CompileContext* context) {
    auto* entry = new FunctionEntry();
    entry->function = function;
    entry->entryInstruction = entryInstruction;
    Container* scope = context->scopes.current;
    if (scope) {
        for (uint64_t i = 0; i < scope->members.count; ++i) {
            const ObjectHandle<IRObject>& member = scope->members.data[i];
            if (!member.empty()) entry->localNames.push_back(member->name());
        }
    }
    uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(function.get()));
    if (auto* found = functionEntries.find(key)) {
        FunctionEntry* old = found->element.value;
        found->element.value = entry;
        delete old;
        return;
    }
    functionEntries.insert({key, entry});
}

void SymbolLineTable::addGlobalSymbols(const qvHeap& heap) {
    for (uint64_t i = 0; i < heap.members.count; ++i) {
        const ObjectHandle<IRObject>& member = heap.members.data[i];
        if (member.empty()) continue;
        auto* entry = new SymbolEntry();
        entry->key = member->imageOffset() - 176;
        entry->name = member->name();
        symbolEntries.push_back(entry);
    }
}

void SymbolLineTable::addLineEntries(const CodeVector& code) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < code.count; ++i) {
        const qvircode* instruction = code.data[i].object;
        if (instruction && !instruction->node.empty()) ++n;
    }
    lineSources.push_back(&code);
    lineCount += n;
}

namespace {

// The head of the table: one record of four plain-number operands.
qvircode tableHead(CompileContext* context, int64_t files, int64_t lines, int64_t symbols, int64_t scopes) {
    qvircode head(4);
    head.opcode = OP_DEBUGINFO;
    const int64_t counts[4] = {files, lines, symbols, scopes};
    for (int i = 0; i < 4; ++i) head.operand(uint64_t(i)).initValue(counts[i], OPK_INT);
    (void)context;
    return head;
}

constexpr uint64_t kLineEntryBytes = 24;

// Bytes of a scope record, which are also the length it states.
uint64_t scopeRecordBytes(const FunctionEntry& e) {
    uint64_t length = 25 + e.name.length;
    for (uint64_t k = 0; k < e.localNames.count; ++k) length += 5 + e.localNames.data[k].length;
    return length;
}

}  // namespace

uint64_t SymbolLineTable::imageSize(CompileContext* context) {
    uint64_t fileCount = context->sources ? context->sources->paths.count : 0;
    uint64_t bytes = tableHead(context, 0, 0, 0, 0).imageSize();
    for (uint64_t i = 0; i < fileCount; ++i) bytes += 5 + context->sources->paths.data[i].length;
    bytes += kLineEntryBytes * lineCount;
    for (uint64_t i = 0; i < symbolEntries.count; ++i) bytes += 13 + symbolEntries.data[i]->name.length;
    for (auto* n = functionEntries.first(); n; n = decltype(functionEntries)::next(n)) {
        FunctionEntry* e = n->element.value;
        e->name = e->function->name();
        e->named = true;
        bytes += scopeRecordBytes(*e);
    }
    return bytes;
}

void SymbolLineTable::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    uint64_t fileCount = context->sources ? context->sources->paths.count : 0;
    qvircode head = tableHead(context, int64_t(fileCount), int64_t(lineCount), int64_t(symbolEntries.count),
                              int64_t(functionEntries.size()));
    head.assignImageOffset(context, position);
    head.resolveOperands(context);
    head.writeImage(context, stream, position);

    for (uint64_t i = 0; i < fileCount; ++i) writeCountedName(stream, context->sources->paths.data[i]);
    // One line entry per instruction with a position, read off the
    // instruction here; they go to the stream a batch at a time rather than
    // one word per call, put together in the stream's own room where it has
    // one at hand.
    constexpr uint64_t kBatchEntries = 170;
    uint8_t batch[kLineEntryBytes * kBatchEntries];
    uint8_t* room = nullptr;  // where the batch is put together; null between batches
    uint64_t batched = 0;
    auto flush = [&] {
        if (batched) {
            if (room == batch) stream.write(batch, uint32_t(batched * kLineEntryBytes));
            else stream.wroteInPlace(uint32_t(batched * kLineEntryBytes));
        }
        room = nullptr;
        batched = 0;
    };
    // Instructions come in runs of one owner (or of none): its scope key is
    // looked up once per run.
    const IRObject* lastOwner = nullptr;
    int64_t lastScopeKey = -1;  // image offset of the owning method's frame instruction
    for (uint64_t s = 0; s < lineSources.count; ++s) {
        const CodeVector& code = *lineSources.data[s];
        for (uint64_t i = 0; i < code.count; ++i) {
            const qvircode* instruction = code.data[i].object;
            if (!instruction || instruction->node.empty()) continue;
            const IRObject* owner = instruction->codeOwner();
            if (owner != lastOwner) {
                lastOwner = owner;
                lastScopeKey = -1;
                if (owner) {
                    if (auto* found = functionEntries.find(uint64_t(reinterpret_cast<uintptr_t>(owner))))
                        lastScopeKey = found->element.value->entryInstruction->imageOffset();
                }
            }
            const int64_t scopeKey = lastScopeKey;
            const nyAbstractNode* n = instruction->node.node;
            uint64_t packedPosition = (uint64_t(uint16_t(n->fileIndex)) << 48) |
                                      (uint64_t(uint32_t(n->line) & 0xFFFFFF) << 24) |
                                      uint64_t(uint32_t(n->column) & 0xFFFFFF);
            if (!room) {
                room = stream.roomToWrite(uint32_t(sizeof batch));
                if (!room) room = batch;
            }
            uint8_t* at = room + batched * kLineEntryBytes;
            putU64(at, uint64_t(instruction->imageOffset() - 176));
            putU64(at + 8, packedPosition);
            putU64(at + 16, uint64_t(scopeKey));
            if (++batched == kBatchEntries) flush();
        }
    }
    flush();
    for (uint64_t i = 0; i < symbolEntries.count; ++i) {
        writeU64(stream, uint64_t(symbolEntries.data[i]->key));
        writeCountedName(stream, symbolEntries.data[i]->name);
    }
    // Scope records go out by their key (the entry instruction's image
    // offset), so that one source always gives the same bytes: the table
    // itself is ordered by object addresses, which follow the allocator.
    std::vector<FunctionEntry*> scopes;
    for (auto* n = functionEntries.first(); n; n = decltype(functionEntries)::next(n)) {
        FunctionEntry* e = n->element.value;
        e->key = e->entryInstruction->imageOffset();
        scopes.push_back(e);
    }
    std::stable_sort(scopes.begin(), scopes.end(),
                     [](const FunctionEntry* a, const FunctionEntry* b) { return a->key < b->key; });
    for (FunctionEntry* e : scopes) {
        if (!e->named) e->name = e->function->name();
        uint32_t length = uint32_t(scopeRecordBytes(*e));
        writeU64(stream, uint64_t(e->key));
        writeU32(stream, length);
        writeCountedName(stream, e->name);
        writeU32(stream, 0);
        writeU32(stream, uint32_t(e->localNames.count));
        for (uint64_t k = 0; k < e->localNames.count; ++k) writeCountedName(stream, e->localNames.data[k]);
    }
}

void SymbolLineTable::reset() {
    lineSources.clear();
    lineCount = 0;
    for (uint64_t i = 0; i < symbolEntries.count; ++i) delete symbolEntries.data[i];
    symbolEntries.clear();
    for (auto* n = functionEntries.first(); n; n = decltype(functionEntries)::next(n)) {
        FunctionEntry* e = n->element.value;
        n->element.value = nullptr;
        if (!e) continue;
        e->localNames.clear();
        e->entryInstruction.release();
        e->function.release();
        delete e;
    }
    functionEntries.clear();
}
