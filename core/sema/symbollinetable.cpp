// The debug information of a build: source file names, one line record per
// instruction with a position, the program's globals and one scope record
// per compiled method.
#include <algorithm>
#include <vector>

#include "compilecontext.h"
#include "resourcetable.h"
#include "sourceprocessor.h"

namespace {

uint64_t writeBytes(nystl::nyistream& stream, const void* bytes, uint64_t n) {
    return n ? stream.write(bytes, uint32_t(n)) : 0;
}

// Written out byte by byte, so that the compiler makes one store of it on a
// little-endian host (a loop is kept as eight).
void putU64(uint8_t* to, uint64_t v) {
    to[0] = uint8_t(v);
    to[1] = uint8_t(v >> 8);
    to[2] = uint8_t(v >> 16);
    to[3] = uint8_t(v >> 24);
    to[4] = uint8_t(v >> 32);
    to[5] = uint8_t(v >> 40);
    to[6] = uint8_t(v >> 48);
    to[7] = uint8_t(v >> 56);
}

// u32 length + 1, then the text and its NUL.
void writeCountedName(nystl::nyistream& stream, const nystl::nystring& text) {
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
    for (uint64_t i = 0; i < code.count; ++i) {
        const ObjectHandle<qvircode>& instruction = code.data[i];
        if (instruction.empty() || instruction->node.empty()) continue;
        LineEntry entry;
        if (!instruction->codeOwner.empty()) {
            uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(instruction->codeOwner.get()));
            if (auto* found = functionEntries.find(key))
                entry.scopeKey = found->element.value->entryInstruction->imageOffset();
        }
        entry.codePosition = instruction->imageOffset() - 176;
        const nyAbstractNode* n = instruction->node.node;
        entry.file = uint16_t(n->fileIndex);
        entry.line = n->line;
        entry.column = n->column;
        lineEntries.push_back(entry);
    }
}

void SymbolLineTable::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    uint64_t fileCount = context->sources ? context->sources->paths.count : 0;
    // The head is one record of four plain-number operands.
    qvircode head(4);
    head.opcode = OP_DEBUGINFO;
    const int64_t counts[4] = {int64_t(fileCount), int64_t(lineEntries.count), int64_t(symbolEntries.count),
                               int64_t(functionEntries.size())};
    for (int i = 0; i < 4; ++i) head.operand(uint64_t(i)).initValue(counts[i], OPK_INT);
    head.assignImageOffset(context, position);
    head.resolveOperands(context);
    head.writeImage(context, stream, position);

    for (uint64_t i = 0; i < fileCount; ++i) writeCountedName(stream, context->sources->paths.data[i]);
    // One line entry per instruction: they go to the stream a batch at a
    // time rather than one word per call.
    constexpr uint64_t kLineEntryBytes = 24, kBatchEntries = 170;
    uint8_t batch[kLineEntryBytes * kBatchEntries];
    uint64_t batched = 0;
    for (uint64_t i = 0; i < lineEntries.count; ++i) {
        LineEntry& e = lineEntries.data[i];
        e.packedPosition = (uint64_t(e.file) << 48) | (uint64_t(e.line & 0xFFFFFF) << 24) |
                           uint64_t(e.column & 0xFFFFFF);
        uint8_t* at = batch + batched * kLineEntryBytes;
        putU64(at, uint64_t(e.codePosition));
        putU64(at + 8, e.packedPosition);
        putU64(at + 16, uint64_t(e.scopeKey));
        if (++batched == kBatchEntries || i + 1 == lineEntries.count) {
            stream.write(batch, uint32_t(batched * kLineEntryBytes));
            batched = 0;
        }
    }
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
        e->name = e->function->name();
        uint32_t length = uint32_t(25 + e->name.length);
        for (uint64_t k = 0; k < e->localNames.count; ++k) length += uint32_t(5 + e->localNames.data[k].length);
        writeU64(stream, uint64_t(e->key));
        writeU32(stream, length);
        writeCountedName(stream, e->name);
        writeU32(stream, 0);
        writeU32(stream, uint32_t(e->localNames.count));
        for (uint64_t k = 0; k < e->localNames.count; ++k) writeCountedName(stream, e->localNames.data[k]);
    }
}

void SymbolLineTable::reset() {
    lineEntries.clear();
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
