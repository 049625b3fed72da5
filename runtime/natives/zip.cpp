// The natives of ZipArchive, ZipEntry and ZipFile over the zip library, with
// the program's Stream objects reached through InternalStream.
//
// An archive owns its entries, and close, finish and every new open or
// create free them.  A ZipEntry (and a ZipFile read from one) keeps the
// ZipArchive object and the archive's generation at the time it was made;
// every freeing of the entries starts a new generation, so an entry or file
// from an earlier one is found closed instead of reaching freed memory.
#include <atomic>
#include <cstring>
#include <new>

#include "context.h"
#include "internalstream.h"
#include "nativeargs.h"
#include "nativerecord.h"
#include "nyzip.h"
#include "stringtext.h"
#include "systemlibrary.h"
#include "vmclass.h"
#include "vmruntime.h"

namespace quarnvm {

namespace {

struct ZipArchiveRecord {
    // Declared before the archive so that it outlives it: the archive's
    // records point at it.
    InternalStream stream;
    nystl::nyZipArchive archive;
    uint64_t generation = 0;
};

struct ZipEntryRef {
    nystl::nyZipEntry* entry = nullptr;  // owned by the archive
    ValueSlot archive;                   // the ZipArchive object
    uint64_t generation = 0;
};

struct ZipFileRecord {
    InternalStream stream;  // the source of an entry to be written
    nystl::nyZipEntry entry;
    // Set for a file read from an archive: the ZipArchive object and its
    // generation, whose stream the entry reads.
    ValueSlot archive;
    uint64_t generation = 0;
    bool fromArchive = false;
};

ZipArchiveRecord* archiveOf(const ValueSlot* self) { return peerRecord<ZipArchiveRecord>(self, 0); }

// Whether the archive object still holds the entries of that generation.
bool archiveLive(const ValueSlot& archive, uint64_t generation) {
    ZipArchiveRecord* record = archiveOf(&archive);
    return record != nullptr && record->generation == generation;
}

// Starts a new generation before the archive frees its entries.
void dropEntries(ZipArchiveRecord* record) { ++record->generation; }

void raiseText(Context* ctx, const char* text) { ctx->raiseIllegalArgumentText(text); }

// The class of a wrapper object, looked up once per runtime.
Class* wrapperClass(Context* ctx, std::atomic<Class*>& cache, const char* path) {
    Class* cls = cache.load(std::memory_order_acquire);
    if (cls == nullptr && ctx->runtime != nullptr) {
        cls = ctx->runtime->findClass(nystl::nystring(path));
        if (cls != nullptr) cache.store(cls, std::memory_order_release);
    }
    return cls;
}

// A new object of the class with the record in its field 0, in the result.
// The record is freed by `drop` when no object can be made.
template <typename Record>
void wrapRecord(Context* ctx, std::atomic<Class*>& cache, const char* path, const char* name, Record* record,
                ValueSlot* result) {
    Class* cls = wrapperClass(ctx, cache, path);
    if (cls == nullptr) {
        delete record;
        char text[64] = "can not found class ";
        std::strncat(text, name, sizeof text - std::strlen(text) - 1);
        raiseText(ctx, text);
        return;
    }
    ValueSlot made;
    if (!cls->newInstance(ctx, made) || !setPeerRecord(&made, 0, record)) {
        made.clear();
        delete record;
        return;
    }
    if (result) result->assign(made);
    made.clear();
}

void newZipEntryObject(Context* ctx, ZipEntryRef* ref, ValueSlot* result) {
    wrapRecord(ctx, ctx->runtime->zipEntryClass, "/ZipEntry", "ZipEntry", ref, result);
}

void newZipFileObject(Context* ctx, ZipFileRecord* file, ValueSlot* result) {
    wrapRecord(ctx, ctx->runtime->zipFileClass, "/ZipFile", "ZipFile", file, result);
}

void storeString(Context* ctx, ValueSlot* result, const nystl::nystring& text) {
    if (result) storeText(ctx, result, text.data, text.length);
}

// ---- ZipArchive ------------------------------------------------------------------------------

void archiveConstruct(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (self == nullptr) return;
    auto* record = new (std::nothrow) ZipArchiveRecord;
    if (record == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    if (ZipArchiveRecord* old = takePeerRecordOf<ZipArchiveRecord>(self, 0)) delete old;
    if (!setPeerRecord(self, 0, record)) {
        delete record;
        return;
    }
    if (result) result->assign(*self);
}

// The record with its stream bound to the argument; null when the record or
// the stream is missing ("stream is nilptr" raised) or binding failed.
ZipArchiveRecord* bindArchiveStream(Context* ctx, ValueSlot* self, const ValueSlot& stream, bool& bound) {
    bound = false;
    ZipArchiveRecord* record = archiveOf(self);
    if (record == nullptr || instanceIn(&stream) == nullptr) {
        raiseText(ctx, "stream is nilptr");
        return nullptr;
    }
    dropEntries(record);
    bound = record->stream.init(stream, ctx);
    return record;
}

void archiveOpen(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    bool bound = false;
    ZipArchiveRecord* record = bindArchiveStream(ctx, self, args[0], bound);
    if (record == nullptr) return;
    if (!bound) {
        raiseText(ctx, "not zip file");
        return;
    }
    result->setBool(record->archive.open(&record->stream));
}

void archiveCreate(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    bool bound = false;
    ZipArchiveRecord* record = bindArchiveStream(ctx, self, args[0], bound);
    if (record == nullptr) return;
    result->setBool(bound && record->archive.create(&record->stream));
}

void archiveEntriesCount(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ZipArchiveRecord* record = archiveOf(self);
    result->setInt(record ? int64_t(record->archive.entryCount()) : 0);
}

void wrapEntry(Context* ctx, ValueSlot* self, ZipArchiveRecord* record, nystl::nyZipEntry* entry,
               ValueSlot* result) {
    auto* ref = new (std::nothrow) ZipEntryRef;
    if (ref == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    ref->entry = entry;
    ref->archive.assign(*self);
    ref->generation = record->generation;
    newZipEntryObject(ctx, ref, result);
}

void archiveGetEntry(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    ZipArchiveRecord* record = archiveOf(self);
    int64_t index = argInt(args[0]);
    result->clear();
    if (record == nullptr || index < 0 || uint64_t(index) >= record->archive.entryCount()) return;
    wrapEntry(ctx, self, record, record->archive.entryAt(uint64_t(index)), result);
}

void archiveFindEntry(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    TextArg name = argText(args[0]);
    if (name.nil()) {
        raiseText(ctx, "entry name is null");
        return;
    }
    result->clear();
    ZipArchiveRecord* record = archiveOf(self);
    // The library compares C texts: a name holding a NUL byte names no entry.
    if (record == nullptr || std::memchr(name.data, 0, name.length) != nullptr) return;
    nystl::nyZipEntry* entry = record->archive.findEntry(name.data);
    if (entry != nullptr) wrapEntry(ctx, self, record, entry, result);
}

void archiveClose(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    ZipArchiveRecord* record = archiveOf(self);
    if (record == nullptr) return;
    dropEntries(record);
    record->archive.close();
}

void archiveFinish(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* record = takePeerRecordOf<ZipArchiveRecord>(self, 0);
    if (record == nullptr) return;
    record->archive.close();
    delete record;
}

void archiveCreateEntry(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    ZipArchiveRecord* record = archiveOf(self);
    auto* file = peerRecord<ZipFileRecord>(&args[0], 0);
    if (record == nullptr || file == nullptr) {
        raiseText(ctx, "file is nilptr");
        return;
    }
    // A file read from an archive has no source of its own to write.
    result->setBool(!file->fromArchive && record->archive.addEntry(file->entry));
}

void archiveSetComment(Context*, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    ZipArchiveRecord* record = archiveOf(self);
    if (record == nullptr) return;
    TextArg text = argText(args[0]);
    // The end record keeps the comment's length in 16 bits.
    uint64_t length = text.length < 0xFFFF ? text.length : 0xFFFF;
    record->archive.record.comment.assign_bytes(text.nil() ? "" : text.data, length);
}

void archiveGetComment(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ZipArchiveRecord* record = archiveOf(self);
    if (record == nullptr) {
        if (result) storeText(ctx, result, "", 0);
        return;
    }
    storeString(ctx, result, record->archive.record.comment);
}

// An archive collected while being written gets no central directory.
void archiveFinalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    delete takePeerRecordOf<ZipArchiveRecord>(self, 0);
}

// ---- ZipEntry --------------------------------------------------------------------------------

void entryConstruct(Context* ctx, ValueSlot*, ValueSlot*, int32_t, ValueSlot*) {
    raiseText(ctx, "this class can not instance");
}

// The ref of an entry whose archive still holds it; otherwise null with
// "entry is closed" raised (or `missing` when the object has no ref).
ZipEntryRef* liveEntry(Context* ctx, ValueSlot* self, const char* missing = "entry is closed") {
    auto* ref = peerRecord<ZipEntryRef>(self, 0);
    if (ref == nullptr) {
        raiseText(ctx, missing);
        return nullptr;
    }
    if (!archiveLive(ref->archive, ref->generation)) {
        raiseText(ctx, "entry is closed");
        return nullptr;
    }
    return ref;
}

void entryGetFile(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ZipEntryRef* ref = liveEntry(ctx, self);
    if (ref == nullptr) return;
    auto* file = new (std::nothrow) ZipFileRecord;
    if (file == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    if (ref->entry->openForRead(file->entry) != 0) {
        delete file;
        raiseText(ctx, "FMT ERROR");
        return;
    }
    file->archive.assign(ref->archive);
    file->generation = ref->generation;
    file->fromArchive = true;
    newZipFileObject(ctx, file, result);
}

void entryIsDirectory(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ZipEntryRef* ref = liveEntry(ctx, self);
    if (ref == nullptr) return;
    result->setBool((ref->entry->externalAttributes & nystl::nyZipEntry::DIRECTORY_ATTRIBUTE) != 0);
}

// Sets the entry's name or comment; a nil text raises `nilText`.
void setEntryText(Context* ctx, ValueSlot* self, const ValueSlot& arg, const char* nilText,
                  nystl::nystring nystl::nyZipEntry::* member) {
    TextArg text = argText(arg);
    if (text.nil()) {
        raiseText(ctx, nilText);
        return;
    }
    ZipEntryRef* ref = liveEntry(ctx, self, nilText);
    if (ref == nullptr) return;
    (ref->entry->*member).assign_bytes(text.data, text.length);
}

void entrySetComment(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    setEntryText(ctx, self, args[0], "comment is nilptr", &nystl::nyZipEntry::comment);
}

void entrySetName(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot*) {
    setEntryText(ctx, self, args[0], "name is nilptr", &nystl::nyZipEntry::name);
}

void entryGetComment(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (ZipEntryRef* ref = liveEntry(ctx, self)) storeString(ctx, result, ref->entry->comment);
}

void entryGetName(Context* ctx, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    if (ZipEntryRef* ref = liveEntry(ctx, self)) storeString(ctx, result, ref->entry->name);
}

void entryFinalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* ref = takePeerRecordOf<ZipEntryRef>(self, 0);
    if (ref == nullptr) return;
    ref->archive.clear();
    delete ref;
}

// ---- ZipFile ---------------------------------------------------------------------------------

void fileConstruct(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    if (self == nullptr) return;
    TextArg name = argCText(args[0]);
    if (name.nil()) {
        raiseText(ctx, "name is null");
        return;
    }
    const bool isDir = argBool(args[2]);
    if (!isDir && instanceIn(&args[1]) == nullptr) {
        raiseText(ctx, "Stream is null");
        return;
    }
    auto* file = new (std::nothrow) ZipFileRecord;
    if (file == nullptr) {
        ctx->raiseOutOfMemory();
        return;
    }
    if (!isDir) file->stream.init(args[1], ctx);
    file->entry.setup(name.data, isDir ? nullptr : &file->stream, isDir, argLong(args[3]));
    if (ZipFileRecord* old = takePeerRecordOf<ZipFileRecord>(self, 0)) delete old;
    if (!setPeerRecord(self, 0, file)) {
        delete file;
        return;
    }
    if (result) result->assign(*self);
}

// The record of a file read from an archive that still holds its entries;
// the file's reading state is ended once the archive let them go.
ZipFileRecord* readableFile(ValueSlot* self) {
    auto* file = peerRecord<ZipFileRecord>(self, 0);
    if (file == nullptr || !file->fromArchive) return nullptr;
    if (!archiveLive(file->archive, file->generation)) {
        file->entry.close();
        return nullptr;
    }
    return file;
}

void fileOpen(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    ZipFileRecord* file = readableFile(self);
    result->setBool(file != nullptr && file->entry.beginRead());
}

void fileEof(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot* result) {
    auto* file = peerRecord<ZipFileRecord>(self, 0);
    result->setBool(file != nullptr && file->entry.atEnd());
}

void fileClose(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    if (auto* file = peerRecord<ZipFileRecord>(self, 0)) file->entry.close();
}

void fileRead(Context* ctx, ValueSlot* self, ValueSlot* args, int32_t, ValueSlot* result) {
    Array* array = argArray(args[0]);
    if (array == nullptr) {
        ctx->raiseNullPointer();
        return;
    }
    int64_t offset = argInt(args[1]);
    int64_t length = argInt(args[2]);
    if (!checkArrayRange(ctx, array, offset, length)) return;
    ZipFileRecord* file = readableFile(self);
    if (file == nullptr) {
        result->setInt(nystl::ZIP_NOT_OPEN);
        return;
    }
    auto* bytes = static_cast<uint8_t*>(array->arrayData());
    result->setInt(file->entry.read(bytes + offset, int32_t(length)));
}

void fileFinalize(Context*, ValueSlot* self, ValueSlot*, int32_t, ValueSlot*) {
    auto* file = takePeerRecordOf<ZipFileRecord>(self, 0);
    if (file == nullptr) return;
    file->entry.close();
    file->archive.clear();
    delete file;
}

// The natives that take a Stream or a ZipFile release it at once when they
// raise, so that a temporary one (`a.createEntry(new ZipFile(...))`) is
// finalized and its record freed.
const NativeFunction kZipArchiveNatives[] = {
    archiveConstruct,
    archiveOpen,
    archiveCreate,
    archiveEntriesCount,
    archiveGetEntry,
    archiveFindEntry,
    archiveClose,
    archiveFinish,
    archiveCreateEntry,
    archiveSetComment,
    archiveGetComment,
    archiveFinalize};
const NativeFunction kZipEntryNatives[] = {entryConstruct,  entryGetFile,    entryIsDirectory, entrySetComment,
                                           entrySetName,    entryGetComment, entryGetName,     entryFinalize};
const NativeFunction kZipFileNatives[] = {fileConstruct, fileOpen, fileEof, fileClose, fileRead, fileFinalize};

}  // namespace

const NativeFunction* zipArchiveNatives(uint32_t* count) {
    *count = uint32_t(sizeof kZipArchiveNatives / sizeof kZipArchiveNatives[0]);
    return kZipArchiveNatives;
}

const NativeFunction* zipEntryNatives(uint32_t* count) {
    *count = uint32_t(sizeof kZipEntryNatives / sizeof kZipEntryNatives[0]);
    return kZipEntryNatives;
}

const NativeFunction* zipFileNatives(uint32_t* count) {
    *count = uint32_t(sizeof kZipFileNatives / sizeof kZipFileNatives[0]);
    return kZipFileNatives;
}

}  // namespace quarnvm
