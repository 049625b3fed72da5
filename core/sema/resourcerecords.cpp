// The resource table: texts, data and files that the program image carries
// in its resource section, and the icon resource.
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "compilecontext.h"
#include "nyhash.h"
#include "nystream.h"
#include "nysys.h"
#include "resourcetable.h"
#include "sourceprocessor.h"

namespace {

// Upper bound of one read in writeFile and the size of its stack buffer.
constexpr uint32_t kFileCopyChunk = 512;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A file resource must have a size and contents to copy: a directory (or a
// device, a pipe) has neither.
bool isRegularFile(const char* path) {
    // stat follows symbolic links, so a link to a regular file passes; a path that cannot be
    // queried answers false.
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// root and key with exactly one '/' between them, normalised.
nystl::nystring joinResourceRoot(const nystl::nystring& root, const nystl::nystring& key) {
    nystl::nystring joined(root);
    const char* tail = key.c_str();
    // The length test comes first because an empty root has no last character to look at.
    const bool rootEnds = root.length > 0 && isSeparator(root.data[root.length - 1]);
    const bool keyStarts = isSeparator(tail[0]);
    // Both sides bring a separator, so all leading ones of the key are dropped: "res/" and
    // "//a.png" give "res/a.png".
    if (rootEnds && keyStarts) {
        while (isSeparator(*tail)) ++tail;
    } else if (!rootEnds && !keyStarts) {
        joined.append_len("/", 1);
    }
    joined.append_cstr(tail);
    joined.normalize_path();
    return joined;
}

}  // namespace

nystl::nystring locateResourceFile(const nystl::nystring& key) {
    // An empty key is never tested by itself and goes on to the checks below.
    if (key.length && nystl::file_exists(key.c_str())) return key;
    // Without search roots the path stays as written; a file that does not
    // exist then fails when the image is written.
    if (searchRootList.empty()) return key;
    // A copy: nothing the search does may change the list under it.
    nystl::nyvector<nystl::nystring> roots(searchRootList);
    // The order of the list decides: the first root that has the file wins, even if later ones
    // have it too.
    for (const nystl::nystring& root : roots) {
        nystl::nystring candidate = joinResourceRoot(root, key);
        if (nystl::file_exists(candidate.c_str())) return candidate;
    }
    // The empty string is the "not found" answer, which findOrAdd recognises by its length.
    return nystl::nystring();
}

// ---- one record --------------------------------------------------------------------------------

ResourceItem::ResourceItem(int32_t kind, const nystl::nystring& key, const void* bytes, uint64_t byteCount)
    : name(key) {
    // The operand count must be set before operand(1) is touched. Indexes start at 0, so
    // operand(1) is the "operand 2" of the record layout.
    opcode = OP_RESOURCE;
    setOperandCount(2);
    operand(1).initValue(int64_t(byteCount), kind);
    // The bytes are copied, so the caller's buffer need not outlive the call. At least one byte is
    // allocated even for empty contents, and the copy is skipped then because bytes may be null.
    data = new char[byteCount ? byteCount : 1];
    if (byteCount) std::memcpy(data, bytes, byteCount);
}

ResourceItem::~ResourceItem() { delete[] data; }

// The length comes from operand 2, as data has no terminator. For a file this holds only until
// writeFile replaces that operand's value with the file's size.
nystl::nystring ResourceItem::filePath() const {
    nystl::nystring path;
    if (data) path.assign_bytes(data, contentLength());
    return path;
}

// Must agree byte for byte with what writeImage emits, since the positions of the following
// records are built on it. A text "abc" counts as the header plus 3 plus 1 for its zero byte.
uint64_t ResourceItem::imageSize() const {
    const uint64_t header = kOpcodeWordSize + kOperandRecordSize * operandCount;
    switch (resourceKind()) {
    case RESOURCE_TEXT: return header + contentLength() + 1;
    case RESOURCE_FILE:
        // Asked again while the file cannot be opened; such a record counts
        // as 27 bytes meanwhile.
        if (recordedSize < 0) recordedSize = nystl::file_size(filePath().c_str());
        // Added as signed numbers, so an unknown size of -1 takes one byte off the header instead
        // of wrapping to a huge value.
        return uint64_t(int64_t(header) + recordedSize);
    default: return header + contentLength();
    }
}

// A negative result of writeFile passes through the unsigned return type unchanged in its bits;
// ResourceTable::writeImage casts it back before testing the sign.
uint64_t ResourceItem::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    if (resourceKind() == RESOURCE_FILE) return uint64_t(writeFile(stream, position));
    // The opcode and operands as every record writes them (resolved against
    // this record's end), then the contents.
    uint64_t written = qvircode::writeImage(context, stream, position);
    const uint64_t n = contentLength();
    if (n) written += stream.write(data, uint32_t(n));
    if (resourceKind() == RESOURCE_TEXT) written += writeZeros(stream, 1);
    return written;
}

// The file is checked against the size laid out before anything is written,
// and copied up to exactly that size: a file that grows or shrinks meanwhile
// is refused rather than written with a length that disagrees with its bytes.
int64_t ResourceItem::writeFile(nystl::nyistream& stream, uint64_t position) {
    nystl::nyFileInputStream file(filePath());
    if (!file.open()) return -1;
    // recordedSize is the size fixed at layout. A negative one means the file could not be
    // measured then, and it is refused even if the file opens now.
    if (file.size() != recordedSize || recordedSize < 0) {
        file.close();
        return -2;
    }
    // Until here the operand held the length of the path; the record needs the length of the
    // contents. For the path "a.bin" and a file of 1300 bytes the value goes from 5 to 1300.
    OperandSlot& length = operand(1);
    length.value = recordedSize;
    // Operands are resolved against the record's end. imageSize does not go back to filePath here,
    // whose length was just overwritten, because recordedSize is known to be non-negative.
    const int64_t base = int64_t(position + imageSize());
    for (uint64_t i = 0; i < operandCount; ++i) operand(i).resolve(base);
    uint64_t written = writeU32(stream, uint32_t(opcode) & kOpcodeMask);
    for (uint64_t i = 0; i < operandCount; ++i) written += operand(i).write(stream);

    char buffer[kFileCopyChunk];
    uint64_t copied = 0;
    const uint64_t expected = uint64_t(recordedSize);
    // Never asks for more than is left: 1300 bytes are read as 512, 512 and 276.
    while (copied < expected) {
        const uint64_t want = expected - copied < kFileCopyChunk ? expected - copied : kFileCopyChunk;
        const uint32_t got = file.read(buffer, uint32_t(want));
        // End of file or a read that yields nothing; copied then stays below expected and the
        // record is refused below.
        if (got == 0) break;
        copied += stream.write(buffer, got);
    }
    // Shorter than laid out, or more bytes after the laid-out end.
    const bool changed = copied != expected || file.read(buffer, 1) != 0;
    file.close();
    // Unlike the earlier -2, this one comes after the header and some contents have already gone
    // to the stream.
    if (changed) return -2;
    return int64_t(written + copied);
}

// data is set to null so that the destructor's delete does nothing and filePath answers an empty
// path afterwards.
void ResourceItem::clearLinks() {
    delete[] data;
    data = nullptr;
    qvircode::clearLinks();
}

// ---- the table ---------------------------------------------------------------------------------

ResourceTable::~ResourceTable() {
    for (auto& keys : keyIndex) keys.clear();
    records.clear();
}

// Linear probing. The mask needs a size that is a power of two and not zero, and the loop ends
// only because an empty slot exists; findOrAdd ensures both by growing the table first.
ResourceTable::TextSlot& ResourceTable::textSlot(const nystl::nystring& key, uint64_t hash) {
    const uint64_t mask = textSlots.size() - 1;
    for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
        TextSlot& slot = textSlots[i];
        if (slot.record == 0) return slot;
        // Comparing the stored hashes first means the texts themselves are compared only when the
        // full hashes agree.
        if (slot.hash != hash) continue;
        const nystl::nystring& held = records.data[slot.record - 1]->name;
        if (held.length == key.length && (key.length == 0 || std::memcmp(held.data, key.data, key.length) == 0))
            return slot;
    }
}

// Goes from nothing to 1024 slots, then doubles, which keeps the size a power of two. All slots
// move, so a TextSlot reference taken before this call must not be used after it.
void ResourceTable::growTextSlots() {
    std::vector<TextSlot> old;
    old.swap(textSlots);
    textSlots.assign(old.empty() ? 1024 : old.size() * 2, TextSlot{0, 0});
    const uint64_t mask = textSlots.size() - 1;
    for (const TextSlot& moved : old) {
        if (moved.record == 0) continue;
        // The stored hash is enough to place the slot again; keys are not compared because those
        // in the old table already differ.
        uint64_t i = moved.hash & mask;
        while (textSlots[i].record != 0) i = (i + 1) & mask;
        textSlots[i] = moved;
    }
}

// name is kept in the record for failure messages, while key is what the index is searched by; for
// data and files the two can differ.
OperandSlot ResourceTable::addRecord(int32_t kind, const nystl::nystring& name, const nystl::nystring& key,
                                     const void* bytes, uint64_t byteCount) {
    ResourceItem* item = new ResourceItem(kind, name, bytes, byteCount);
    registerLiveObject(item);
    ObjectHandle<ResourceItem> handle(item);
    // Taken before push_back, so it is the position the new record is about to get.
    const int64_t index = int64_t(records.count);
    records.push_back(handle);
    // One walk of the index: a key already there is pointed at the new record.
    bool made = false;
    auto* indexed = keyIndex[kind].find_or_make(
        key, [&] { return nystl::nymapitem<nystl::nystring, int64_t>{key, index}; }, made);
    if (!made) indexed->element.value = index;
    OperandSlot slot;
    slot.initFunctionRef(ObjectHandle<qvircode>(handle), 0);
    return slot;
}

OperandSlot ResourceTable::findOrAdd(CompileContext* context, const nystl::nystring& key, int32_t kind,
                                     const void* bytes, uint64_t byteCount, const AstNode& node) {
    auto refer = [this](int64_t index) {
        OperandSlot slot;
        slot.initFunctionRef(ObjectHandle<qvircode>(records.data[index]), 0);
        return slot;
    };
    switch (kind) {
    case RESOURCE_TEXT: {
        // Grows before the table would be more than half full: 512 texts fit in 1024 slots, and
        // the 513th (2 * 513 = 1026) doubles it.
        if (2 * (textCount + 1) > textSlots.size()) growTextSlots();
        const uint64_t hash = nyHashBytes(key.data, key.length);
        TextSlot& slot = textSlot(key, hash);
        // A match is made on the key alone; the bytes passed with a repeated key are ignored and
        // the first record's contents stay.
        if (slot.record != 0) return refer(int64_t(slot.record - 1));
        ResourceItem* item = new ResourceItem(kind, key, bytes, byteCount);
        registerLiveObject(item);
        ObjectHandle<ResourceItem> handle(item);
        records.push_back(handle);
        // After push_back the count equals the new index + 1, which is the form a slot stores.
        slot = TextSlot{hash, records.count};
        ++textCount;
        OperandSlot added;
        added.initFunctionRef(ObjectHandle<qvircode>(handle), 0);
        return added;
    }
    case RESOURCE_DATA: {
        nystl::nystring dataKey;
        // The count is read before the key is entered, so the first data record is "#0" and the
        // next "#1".
        dataKey.format("#%d", int(keyIndex[kind].count));
        return addRecord(kind, key, dataKey, bytes, byteCount);
    }
    case RESOURCE_FILE: {
        nystl::nystring path = locateResourceFile(key);
        const bool found = path.length > 0;
        // Only an existing path that is not a regular file is refused here. A missing one,
        // possible without search roots, still gets a record, and opening it fails during writing.
        if (!found || (nystl::file_exists(path.c_str()) && !isRegularFile(path.c_str()))) {
            if (context) context->reportError("找不到资源", node);
            return OperandSlot();
        }
        // Looked up by the resolved path, so two spellings that resolve to the same path share one
        // record.
        if (auto* found = keyIndex[kind].find(path)) return refer(found->element.value);
        // A file record's contents are its path; the caller's bytes and byteCount are not used for
        // this kind.
        return addRecord(kind, key, path, path.c_str(), path.length);
    }
    default: return OperandSlot();
    }
}

// Each record's end is the next one's start, so this must walk the records in the same order as
// writeImage.
uint64_t ResourceTable::assignImageOffsets(CompileContext* context, uint64_t position) {
    for (uint64_t i = 0; i < records.count; ++i) position = records.data[i]->assignImageOffset(context, position);
    return position;
}

bool ResourceTable::resolveOperands(CompileContext* context) {
    bool settled = true;
    // The call stands left of the &&, so the remaining records are still resolved after one has
    // reported itself unsettled.
    for (uint64_t i = 0; i < records.count; ++i) settled = records.data[i]->resolveOperands(context) && settled;
    return settled;
}

int64_t ResourceTable::writeImage(CompileContext* context, nystl::nyistream& stream, uint64_t position) {
    int64_t sum = 0;
    for (uint64_t i = 0; i < records.count; ++i) {
        ResourceItem* record = records.data[i].get();
        // sum holds the bytes written so far, which places each record directly behind the one
        // before it.
        const int64_t r = int64_t(record->writeImage(context, stream, position + uint64_t(sum)));
        if (r < 0) {
            failedName = record->name;
            lastError = r;
            return r;
        }
        sum += r;
    }
    return sum;
}

uint64_t ResourceTable::imageSize() const {
    uint64_t total = 0;
    for (uint64_t i = 0; i < records.count; ++i) total += records.data[i]->imageSize();
    return total;
}

// The key maps and text slots hold indexes into records, so they must be emptied together with it,
// or a later lookup would refer to records that are gone. With textSlots empty, the next text
// allocates 1024 slots again.
void ResourceTable::clear() {
    for (uint64_t i = 0; i < records.count; ++i) {
        if (records.data[i].empty()) continue;
        clearLinksOf(records.data[i]);
        records.data[i].release();
    }
    records.forget_or_clear();
    for (auto& keys : keyIndex) keys.clear();
    textSlots.clear();
    textCount = 0;
}

// Does nothing when no icon is configured. A missing icon is reported by findOrAdd, and
// compileProgram checks for errors right after this call.
void CompileContext::addIconResource() {
    if (!options || options->iconPath.length == 0 || !resources) return;
    nystl::nystring path = resolveSourcePath(options->iconPath.c_str());
    iconResource = resources->findOrAdd(this, path, RESOURCE_FILE, nullptr, 0, AstNode());
}
