// The resource section of the image and the icon resource.
#include <cstdio>

#include "compilecontext.h"
#include "nysys.h"
#include "resourcetable.h"

uint64_t ResourceItem::assignImageOffset(CompileContext*, uint64_t position) {
    if (resourceKind == RESOURCE_FILE) {
        int64_t length = nystl::file_size(key.c_str());
        recordedSize = length < 0 ? 0 : uint64_t(length);
    } else {
        recordedSize = bytes.length + (resourceKind == RESOURCE_TEXT ? 1 : 0);
    }
    imagePosition = int64_t(position);
    return position + imageSize();
}

uint64_t ResourceTable::assignImageOffsets(CompileContext* context, uint64_t position) {
    for (uint64_t i = 0; i < items.count; ++i) position = items.data[i]->assignImageOffset(context, position);
    return position;
}

bool ResourceTable::resolveItems(CompileContext* context) {
    bool settled = true;
    for (uint64_t i = 0; i < items.count; ++i) settled = items.data[i]->resolveOperands(context) && settled;
    return settled;
}

namespace {

// Copies a file into the stream; -1 when it cannot be opened, -2 when its
// size is no longer the one laid out.
int64_t copyFile(const nystl::nystring& path, uint64_t expected, nystl::nyistream& stream) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    char buffer[65536];
    uint64_t total = 0;
    size_t n;
    // Counting first keeps a grown file from spilling into the next record.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) total += n;
    if (total != expected) {
        std::fclose(f);
        return -2;
    }
    std::rewind(f);
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) stream.write(buffer, uint32_t(n));
    std::fclose(f);
    return int64_t(total);
}

}  // namespace

int64_t ResourceTable::writeSection(CompileContext*, nystl::nyistream& stream, uint64_t) {
    int64_t written = 0;
    for (uint64_t i = 0; i < items.count; ++i) {
        ResourceItem* item = items.data[i].get();
        writeU32(stream, OP_RESOURCE);
        // Operand 1 carries the resource kind in its kind field and the
        // length of the bytes (a text's terminator not counted).
        const bool text = item->resourceKind == RESOURCE_TEXT;
        writeU32(stream, OPK_INT);
        writeU64(stream, 0);
        writeU32(stream, uint32_t(item->resourceKind));
        writeU64(stream, item->recordedSize - (text ? 1 : 0));
        written += kOpcodeWordSize + 2 * kOperandRecordSize;
        if (item->resourceKind == RESOURCE_FILE) {
            int64_t copied = copyFile(item->key, item->recordedSize, stream);
            if (copied < 0) {
                failureCode = copied;
                failedPath = item->key;
                return copied;
            }
            written += copied;
        } else {
            if (item->bytes.length) stream.write(item->bytes.c_str(), uint32_t(item->bytes.length));
            if (item->resourceKind == RESOURCE_TEXT) writeZeros(stream, 1);
            written += int64_t(item->recordedSize);
        }
    }
    return written;
}

void CompileContext::addIconResource() {
    if (!options || options->iconPath.length == 0 || !resources) return;
    iconResource = resources->findOrAdd(this, options->iconPath, RESOURCE_FILE, nullptr, 0, AstNode());
}
