#include "imagewriter.h"

#include <cstring>
#include <typeinfo>

#include "cjson_names.h"
#include "nysys.h"
#include "qvheap.h"
#include "resourcetable.h"

namespace {

int64_t parseVersionPiece(const char* p, const char* end) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return 0;
    int32_t base = *p == '0' ? 8 : 10;
    int32_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = int32_t(uint32_t(value) * uint32_t(base) + uint32_t(*p - '0'));
    return negative ? -int64_t(value) : int64_t(value);
}

uint64_t layoutList(CompileContext* context, CodeVector* list, uint64_t position) {
    for (uint64_t i = 0; list && i < list->count; ++i) position = list->data[i]->assignImageOffset(context, position);
    return position;
}

bool resolveList(CompileContext* context, CodeVector* list) {
    bool settled = true;
    for (uint64_t i = 0; list && i < list->count; ++i) settled = list->data[i]->resolveOperands(context) && settled;
    return settled;
}

// Plain instructions are put together in a batch that goes to the stream
// at once, in the stream's own room where it has one at hand (the image
// file's buffer), else here and in one write; anything else writes its own
// record, after the batch. The image streams take every byte they are
// given, so a record's position is the one its own write would have found.
uint64_t writeList(CompileContext* context, CodeVector* list, nystl::nyistream& stream, uint64_t position) {
    if (!list) return position;
    constexpr uint64_t kBatchBytes = 16 * 1024;
    uint8_t batch[kBatchBytes];
    uint8_t* room = nullptr;  // where the batch is put together; null between batches
    uint64_t held = 0;
    auto flush = [&] {
        if (held) {
            if (room == batch) stream.write(batch, uint32_t(held));
            else stream.wroteInPlace(uint32_t(held));
        }
        room = nullptr;
        held = 0;
    };
    for (uint64_t i = 0; i < list->count; ++i) {
        qvircode* code = list->data[i].get();
        if (typeid(*code) == typeid(qvircode)) {
            if (held + qvircode::kMaxRecordBytes > kBatchBytes) flush();
            if (!room) {
                room = stream.roomToWrite(uint32_t(kBatchBytes));
                if (!room) room = batch;
            }
            const uint64_t size = kOpcodeWordSize + kOperandRecordSize * code->operandCount;
            const uint64_t n = code->encodeRecord(room + held, int64_t(position + size));
            held += n;
            position += n;
        } else {
            flush();
            position += code->writeImage(context, stream, position);
        }
    }
    flush();
    return position;
}

// An operand that still designates nothing once the image is laid out: a
// link to an operand that was never filled (the initialiser routine of a
// class whose body was never compiled), or a target that was never placed
// in the image.  Written as it stands it would be a 0 where a call target
// belongs.
bool unresolvedOperand(const OperandSlot& slot) {
    if (const OperandSlot* to = slot.link()) {
        // Still as it was made: no target, no link, no value of its own.
        const OperandSlot& linked = *to;
        return linked.target.empty() && !linked.link() && linked.kind == OPK_INT && linked.value == 0;
    }
    if (slot.target.empty()) return slot.kind == OPK_CODE_REF;
    const qvircode* t = slot.target.get();
    if (t->opcode == OP_CLASS && t->builtinClassId()) return false;
    return t->imageOffset() < 0;
}

// The first instruction of a code list with an unresolved operand.
const qvircode* findUnresolved(CodeVector* list) {
    for (uint64_t i = 0; list && i < list->count; ++i) {
        const qvircode* code = list->data[i].get();
        if (!code) continue;
        switch (code->opcode) {
        case OP_CLASS:
        case OP_HEAP:
        case OP_RESOURCE:
        case OP_NATIVE_IMPORT:
        case OP_DEBUGINFO:
        case OP_SYMBOLTABLE:
            continue;  // records lay out and check their own entries
        default:
            break;
        }
        for (uint64_t k = 0; k < code->operandCount; ++k)
            if (unresolvedOperand(code->operand(k))) return code;
    }
    return nullptr;
}

}  // namespace

uint64_t parseFileVersion(const char* text) {
    uint64_t result = 0;
    if (!text) return 0;
    const char* p = text;
    int pieces = 0;
    while (*p && pieces < 4) {
        const char* dot = std::strchr(p, '.');
        const char* end = dot ? dot : p + std::strlen(p);
        // The rest after the last dot counts only when it is not empty; the
        // loop condition already skips an empty rest.
        result = (result << 16) | uint64_t(parseVersionPiece(p, end));
        ++pieces;
        if (!dot) break;
        p = dot + 1;
    }
    return result;
}

void CompileContext::layoutImage() {
    uint64_t position = kImageHeaderSize;
    position = layoutList(this, mainCode, position);
    sectionEnds.mainCode = position;
    position = layoutList(this, classCode, position);
    sectionEnds.classCode = position;
    if (scopes.programHeap) position = scopes.programHeap->assignImageOffset(this, position);
    position = layoutList(this, declarationCode, position);
    sectionEnds.declarations = position;
    if (resources) position = resources->assignImageOffsets(this, position);
    sectionEnds.resources = position;
    if (imports) position = imports->assignImageOffset(this, position);
    sectionEnds.imports = position;
    stringPoolPosition = position;
}

bool CompileContext::resolveImage() {
    for (;;) {
        bool settled = resolveList(this, mainCode);
        settled = resolveList(this, classCode) && settled;
        if (scopes.programHeap) settled = scopes.programHeap->checkMembers(this) && settled;
        settled = resolveList(this, declarationCode) && settled;
        if (resources) resources->resolveOperands(this);
        if (imports) imports->resolveOperands(this);
        if (settled) break;
    }
    // The analysis must have given every call and every reference a place;
    // one that has none is the compiler's own fault, never a 0 in the image.
    for (CodeVector* list : {mainCode, classCode}) {
        if (const qvircode* code = findUnresolved(list)) {
            reportError("编译器内部错误", code->node);
            return false;
        }
    }
    return true;
}

void CompileContext::fillImageInfo(ImageInfoBlock& block, int32_t reserved, const CompileOptions& options) {
    block.flags |= kImageFlags;
    block.reserved1 = 0;
    block.reserved2 = 0;
    block.reserved3 = int64_t(reserved);
    block.buildTime = nystl::current_time_millis();
    if (options.versionInfo.item) {
        JsonItem* item = cJSON_GetObjectItem(options.versionInfo.item, "FileVersion");
        if (item && (item->type & 0xFF) == JSON_STRING && item->valuestring)
            block.fileVersion = parseFileVersion(item->valuestring);
    }
    if (iconResource.kind == OPK_CODE_REF && !iconResource.target.empty())
        block.iconResource = uint64_t(iconResource.target->imageOffset());
}

bool CompileContext::writeImage(nystl::nyistream& stream, const CompileOptions& options) {
    // Every position is fixed by now, so the debug entries are gathered
    // first and an in-memory image gets its exact size at once.
    const bool debugInfo = !options.noDebugInfo && symbols;
    if (debugInfo) {
        if (scopes.programHeap) symbols->addGlobalSymbols(*scopes.programHeap);
        symbols->addLineEntries(*mainCode);
        symbols->addLineEntries(*classCode);
    }
    // The string pool still grows while the member tables are written: it
    // gets an allowance here, and its exact size before it is written.
    auto* bytes = dynamic_cast<nystl::nyByteStream*>(&stream);
    const uint64_t debugSize = debugInfo && bytes ? symbols->imageSize(this) : 0;
    if (bytes) {
        uint64_t size = stringPoolPosition + 12 + stringPool.size + debugSize;
        bytes->reserve(bytes->dataSize + size + size / 64 + 65536);
    }
    // The resources are the one part that can still fail (a file read now
    // may have changed since the build began): they are put together before
    // the first byte goes out, so that a stream that is a file is never
    // touched by a build that fails.
    nystl::nyByteStream resourceBytes;
    if (resources) resourceBytes.reserve(sectionEnds.resources - sectionEnds.declarations);
    if (resources && resources->writeImage(this, resourceBytes, sectionEnds.declarations) < 0) {
        nystl::nystring message(resources->lastError == -2 ? "资源文件在编译期发生改变,请重新编译:" : "无法读取资源:");
        message.append_string(resources->failedName);
        reportError(message.c_str(), AstNode());
        return false;
    }
    writeU32(stream, kImageMagic);
    writeU32(stream, kImageFormatVersion);
    ImageInfoBlock block;
    std::memset(&block, 0, sizeof block);
    fillImageInfo(block, 0, options);
    writeU64(stream, block.fileVersion);
    writeU32(stream, block.flags);
    writeU32(stream, block.reserved1);
    writeU32(stream, block.reserved2);
    writeU64(stream, uint64_t(block.reserved3));
    writeU64(stream, block.buildTime);
    writeZeros(stream, sizeof block.reserved4);
    writeU64(stream, block.iconResource);
    writeZeros(stream, sizeof block.padding);
    writeU64(stream, sectionEnds.mainCode);
    writeU64(stream, sectionEnds.classCode);
    writeU64(stream, sectionEnds.declarations);
    writeU64(stream, sectionEnds.resources);
    writeU64(stream, sectionEnds.imports);

    uint64_t position = kImageHeaderSize;
    position = writeList(this, mainCode, stream, position);
    position = writeList(this, classCode, stream, position);
    if (scopes.programHeap) position += scopes.programHeap->writeImage(this, stream, position);
    position = writeList(this, declarationCode, stream, position);
    for (uint64_t done = 0; done < resourceBytes.dataSize;) {
        const uint64_t rest = resourceBytes.dataSize - done;
        const uint32_t chunk = rest < (uint64_t(1) << 30) ? uint32_t(rest) : uint32_t(1) << 30;
        stream.write(resourceBytes.data + done, chunk);
        done += chunk;
    }
    position += resourceBytes.dataSize;
    if (imports) position += imports->writeImage(this, stream, position);

    if (bytes) bytes->reserve(bytes->dataSize + 12 + stringPool.size + debugSize);
    writeU32(stream, stringPoolOpcode);
    writeU64(stream, stringPool.size + 12);
    if (stringPool.size) stream.write(stringPool.data, uint32_t(stringPool.size));
    if (debugInfo) symbols->writeImage(this, stream, sectionEnds.imports);
    return true;
}
