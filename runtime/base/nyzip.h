// Zip archives over any byte stream: reading an archive's central directory
// and inflating its entries piece by piece, and writing an archive whose
// entries are deflated as they are added, each followed by a data
// descriptor, with the central directory and end record written on close.
// Raw deflate and CRC-32 come from zlib. No zip64, encryption, multi-disk or
// extra-field support (extra fields that are read are skipped).
//
// Nothing here locks. The entries of one archive share its stream: read one
// entry at a time, calling openForRead and beginRead (in that order) again
// before reading another.
#pragma once
#include <cstdint>
#include <zlib.h>

#include "nyrbtree.h"
#include "nystream.h"
#include "nystring.h"
#include "nyvector.h"

namespace nystl {

// Result codes of the zip operations.
enum : int32_t {
    ZIP_BAD_SIGNATURE = -1,  // unknown record signature
    ZIP_SHORT_IO = -3,       // short read or write, or a corrupt deflate stream
    ZIP_UNSUPPORTED = -4,    // a directory, an unknown method, or zlib refused to start
    ZIP_NOT_OPEN = -6,       // read before beginRead
};

// Passes everything to an inner stream and counts the bytes written through
// it: the offsets of an archive being written count from where writing began.
class nyZStream : public nyistream {
public:
    nyistream* inner = nullptr;
    int64_t count = 0;

    bool open() override { return false; }
    bool isOpen() const override { return inner != nullptr && inner->isOpen(); }
    uint32_t read(void* buffer, uint32_t length) override { return inner ? inner->read(buffer, length) : 0; }
    uint32_t write(const void* bytes, uint32_t length) override;
    int64_t seek(int32_t, int64_t) override { return 0; }
    int64_t tell() const override { return count; }
    int64_t size() const override { return count; }
    int64_t available() const override { return 0; }
    bool close() override { return inner != nullptr && inner->close(); }
    void release() override {}
};

// One record type for the four zip records the system handles; `signature`
// says which one it holds.
class nyZipEntry {
public:
    static constexpr uint32_t LOCAL_HEADER = 0x04034b50;
    static constexpr uint32_t CENTRAL_HEADER = 0x02014b50;
    static constexpr uint32_t END_RECORD = 0x06054b50;
    static constexpr uint32_t DATA_DESCRIPTOR = 0x08074b50;
    static constexpr uint32_t BUFFER_SIZE = 16384;
    static constexpr uint32_t DIRECTORY_ATTRIBUTE = 0x10;

    nyistream* stream;  // read from or written to; for an entry being written, its source
    uint32_t signature;
    uint16_t versionMadeBy, versionNeeded, flags, method, modTime, modDate;
    uint32_t crc32, compressedSize, uncompressedSize;
    uint16_t extraLength;
    uint16_t diskStart;
    int64_t headerOffset;  // stream position of the signature when read
    nystring name;
    nystring comment;  // entry or archive comment
    uint16_t internalAttributes;
    uint32_t externalAttributes;  // 0x10: directory
    uint32_t localHeaderOffset;
    // End record.
    uint16_t diskNumber, centralDirectoryDisk, entriesOnDisk, totalEntries;
    uint32_t centralDirectorySize, centralDirectoryOffset;
    // Inflate state of an entry being read (buffers exist while `open`).
    z_stream zs;
    uint32_t consumed;  // compressed bytes taken from the stream
    int zresult;        // the last inflate result
    uint8_t* inBuffer;
    uint8_t* outBuffer;
    bool open;

    nyZipEntry() { init(); }
    ~nyZipEntry() { close(); }
    nyZipEntry(const nyZipEntry&) = delete;
    nyZipEntry& operator=(const nyZipEntry&) = delete;

    // Every field 0, versions 20, no name, comment or buffers.
    void init();
    // Prepares an entry for nyZipArchive::addEntry: a directory has no data;
    // a file is deflated from `source`, read from its start. The time is
    // milliseconds since 1970, stored as local MS-DOS time and date.
    void setup(const char* entryName, nyistream* source, bool isDirectory, int64_t timeMillis);

    // Reads the record at the stream's position (signature first) into this
    // one: 0, ZIP_BAD_SIGNATURE or ZIP_SHORT_IO.
    int32_t readRecord(nyistream* from);
    // The same after the signature was read.
    int32_t readBody(nyistream* from, uint32_t sig, int64_t position);

    // On a central entry: reads its local header into `local` and gives it
    // the sizes and method of the central directory (local headers written
    // with data descriptors carry zero sizes). 0, ZIP_UNSUPPORTED for a
    // directory, ZIP_SHORT_IO when no local header can be read there.
    int32_t openForRead(nyZipEntry& local) const;
    // On a local record: starts inflating at its data. False when the data
    // position cannot be reached.
    bool beginRead();
    // Up to `length` bytes of entry data; 0 at the end, or a negative code.
    int32_t read(void* buffer, int32_t length);
    // The compressed stream has ended.
    bool atEnd() const { return zresult == Z_STREAM_END; }
    // Ends reading and frees the buffers.
    void close();

private:
    int32_t readInflated(uint8_t* buffer, int32_t length);
};

// An archive opened for reading or created for writing. The archive owns its
// entries; close frees them (and, when writing, first writes the central
// directory and end record), so callers close before destroying.
class nyZipArchive {
public:
    nyZipEntry record;  // the end record; holds the archive stream and comment
    nyZStream writer;   // counts the bytes of an archive being written
    nyvector<nyZipEntry*> entries;  // central records in directory order
    nyrbtree<nymapitem<nystring, nyZipEntry*>> index;  // name -> entry
    bool writing = false;

    nyZipArchive() = default;
    ~nyZipArchive();
    nyZipArchive(const nyZipArchive&) = delete;
    nyZipArchive& operator=(const nyZipArchive&) = delete;

    // Loads the central directory of the archive in `stream`; false (and the
    // archive empty) when no end record is found or a record is unreadable.
    bool open(nyistream* stream);
    // Starts writing an archive at the stream's current position.
    bool create(nyistream* stream);
    // Writes an entry prepared with nyZipEntry::setup; false when its header
    // or data could not be written (the entry is then not listed).
    bool addEntry(nyZipEntry& entry);
    void close();

    uint64_t entryCount() const { return entries.count; }
    nyZipEntry* entryAt(uint64_t i) const { return entries.data[i]; }
    // Exact, case-sensitive name; null when absent.
    nyZipEntry* findEntry(const char* name) const;

private:
    bool findEndRecord(nyistream* stream, int64_t size);
    void clearEntries();
};

}  // namespace nystl
