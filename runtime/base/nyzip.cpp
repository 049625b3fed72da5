/*
 * Reads and writes zip archives over a byte stream, with zlib doing the raw deflate work. Reading
 * starts at the back: the end record gives the central directory, a central record gives the local
 * header, and the entry's data is inflated from behind that header. Writing goes through a
 * counting writer, whose count supplies the offsets that close puts into the central directory and
 * the end record. Each step relies on the stream position or the fields left by the one before, so
 * the order of calls matters.
 */
#include "nyzip.h"

#include <cstring>
#include <ctime>

namespace nystl {

namespace {

// Zip numbers are little-endian and may stand at any address, so they are joined byte by byte: 50
// 4B gives 0x4B50 on any host.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed int
// when shifted by 24.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Little-endian record writer over a fixed buffer.
struct Packer {
    // The largest record packed here is the central header with 46 bytes. Names and comments are
    // written separately and need no room in this buffer.
    uint8_t bytes[64];
    uint32_t n = 0;

    // Takes 32 bits so that callers need no cast, but stores just the low 16.
    void u16(uint32_t v) {
        bytes[n++] = static_cast<uint8_t>(v);
        bytes[n++] = static_cast<uint8_t>(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
};

// An empty name or comment succeeds without reaching the stream. The result is compared with the
// uncut 64-bit length, so a length that does not fit the cast counts as a failure.
bool write_all(nyistream* to, const void* bytes, uint64_t length) {
    return length == 0 || to->write(bytes, static_cast<uint32_t>(length)) == length;
}

bool read_all(nyistream* from, void* bytes, uint32_t length) {
    return length == 0 || from->read(bytes, length) == length;
}

// Fills a string with `length` bytes read from the stream.
bool read_text(nyistream* from, nystring& text, uint32_t length) {
    // The additional element holds the terminating 0. The length stays 0 until the whole read has
    // succeeded, so a failed read leaves an empty string.
    text.resize(static_cast<uint64_t>(length) + 1);
    text.length = 0;
    if (!read_all(from, text.data, length)) {
        text.data[0] = '\0';
        return false;
    }
    text.data[length] = '\0';
    text.length = length;
    return true;
}

constexpr uint16_t ZIP_VERSION = 20;
// Tells readers that the CRC and sizes follow the data instead of standing in the local header.
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;

}  // namespace

// ---- nyZStream ---------------------------------------------------------------

uint32_t nyZStream::write(const void* bytes, uint32_t length) {
    if (inner == nullptr) return 0;
    uint32_t n = inner->write(bytes, length);
    // Adds what the inner stream accepted, not what was asked for, so the offsets stay right after
    // a short write.
    count += n;
    return n;
}

// ---- nyZipEntry --------------------------------------------------------------

void nyZipEntry::init() {
    stream = nullptr;
    signature = 0;
    versionMadeBy = versionNeeded = ZIP_VERSION;
    flags = method = modTime = modDate = 0;
    crc32 = compressedSize = uncompressedSize = 0;
    extraLength = diskStart = 0;
    headerOffset = 0;
    name.assign_bytes("", 0);
    comment.assign_bytes("", 0);
    internalAttributes = 0;
    externalAttributes = localHeaderOffset = 0;
    diskNumber = centralDirectoryDisk = entriesOnDisk = totalEntries = 0;
    centralDirectorySize = centralDirectoryOffset = 0;
    std::memset(&zs, 0, sizeof zs);
    consumed = 0;
    zresult = 0;
    // The pointers are overwritten without freeing, so init must not run on an entry whose read is
    // still open.
    inBuffer = outBuffer = nullptr;
    open = false;
}

void nyZipEntry::setup(const char* entryName, nyistream* source, bool isDirectory, int64_t timeMillis) {
    signature = LOCAL_HEADER;
    name.assign_bytes(entryName, std::strlen(entryName));
    externalAttributes = isDirectory ? DIRECTORY_ATTRIBUTE : 0x20;
    method = isDirectory ? 0 : Z_DEFLATED;
    versionMadeBy = 10;
    time_t seconds = static_cast<time_t>(timeMillis / 1000);
    struct tm t;
    std::memset(&t, 0, sizeof t);
    localtime_r(&seconds, &t);
    // The date has 7 bits of years since 1980, 4 of month and 5 of day; tm_year counts from 1900
    // and tm_mon from 0. 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
    modDate = static_cast<uint16_t>(((t.tm_year + 1900 - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    // Seconds have 5 bits and are kept in steps of two: 13:45:31 gives 13 << 11 | 45 << 5 | 15 =
    // 0x6DAF and reads back as 13:45:30.
    modTime = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    stream = source;
}

// The position is taken before the signature is read, because headerOffset must point at the
// signature: beginRead counts from there.
int32_t nyZipEntry::readRecord(nyistream* from) {
    int64_t position = from->tell();
    uint8_t sig[4];
    if (!read_all(from, sig, 4)) return ZIP_SHORT_IO;
    return readBody(from, get32(sig), position);
}

// The signature selects the layout. Descriptors and end records return early; local and central
// headers share a 26-byte block, which a central header surrounds with fields of its own. The
// record is not changed until the signature has been accepted.
int32_t nyZipEntry::readBody(nyistream* from, uint32_t sig, int64_t position) {
    if ((sig & 0xFFFF) != 0x4B50) return ZIP_BAD_SIGNATURE;
    if (sig != LOCAL_HEADER && sig != CENTRAL_HEADER && sig != END_RECORD && sig != DATA_DESCRIPTOR) {
        return ZIP_BAD_SIGNATURE;
    }
    signature = sig;
    headerOffset = position;
    stream = from;
    uint8_t b[26];
    if (sig == DATA_DESCRIPTOR) {
        if (!read_all(from, b, 12)) return ZIP_SHORT_IO;
        crc32 = get32(b);
        compressedSize = get32(b + 4);
        uncompressedSize = get32(b + 8);
        return 0;
    }
    if (sig == END_RECORD) {
        if (!read_all(from, b, 18)) return ZIP_SHORT_IO;
        diskNumber = get16(b);
        centralDirectoryDisk = get16(b + 2);
        entriesOnDisk = get16(b + 4);
        totalEntries = get16(b + 6);
        centralDirectorySize = get32(b + 8);
        centralDirectoryOffset = get32(b + 12);
        return read_text(from, comment, get16(b + 16)) ? 0 : ZIP_SHORT_IO;
    }
    if (sig == CENTRAL_HEADER) {
        // A central header has this one field ahead of the block it shares with local headers.
        if (!read_all(from, b, 2)) return ZIP_SHORT_IO;
        versionMadeBy = get16(b);
    }
    if (!read_all(from, b, 26)) return ZIP_SHORT_IO;
    versionNeeded = get16(b);
    flags = get16(b + 2);
    method = get16(b + 4);
    modTime = get16(b + 6);
    modDate = get16(b + 8);
    crc32 = get32(b + 10);
    compressedSize = get32(b + 14);
    uncompressedSize = get32(b + 18);
    // Both lengths are taken out now because the central header's tail is read into the same
    // buffer.
    uint16_t nameLength = get16(b + 22);
    extraLength = get16(b + 24);
    uint16_t commentLength = 0;
    if (sig == CENTRAL_HEADER) {
        if (!read_all(from, b, 14)) return ZIP_SHORT_IO;
        commentLength = get16(b);
        diskStart = get16(b + 2);
        internalAttributes = get16(b + 4);
        externalAttributes = get32(b + 6);
        localHeaderOffset = get32(b + 10);
    }
    if (!read_text(from, name, nameLength)) return ZIP_SHORT_IO;
    if (sig == LOCAL_HEADER) {
        // Moves past the extra field and the data, relative to the current position. With a
        // compressed size of 0 in the header, the stream ends up at the start of the data.
        from->seek(1, static_cast<int64_t>(extraLength) + compressedSize);
        return 0;
    }
    from->seek(1, extraLength);
    return read_text(from, comment, commentLength) ? 0 : ZIP_SHORT_IO;
}

// The central record's offset leads to the local header, and readRecord also hands the stream to
// `local`. The name and extra lengths stay those of the local header: they may differ from the
// central ones, and beginRead needs them to find the data.
int32_t nyZipEntry::openForRead(nyZipEntry& local) const {
    if (externalAttributes & DIRECTORY_ATTRIBUTE) return ZIP_UNSUPPORTED;
    if (stream == nullptr) return ZIP_SHORT_IO;
    // Frees the buffers of an earlier read before the fields that belong to it are replaced.
    local.close();
    stream->seek(0, localHeaderOffset);
    if (local.readRecord(stream) != 0 || local.signature != LOCAL_HEADER) return ZIP_SHORT_IO;
    local.compressedSize = compressedSize;
    local.uncompressedSize = uncompressedSize;
    local.method = method;
    return 0;
}

bool nyZipEntry::beginRead() {
    close();
    if (stream == nullptr) return false;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select raw deflate, as zip data has no zlib header or checksum.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    // The fixed part of a local header is 30 bytes, signature included. A header at 100 with a
    // 5-byte name and no extra field puts the data at 135.
    int64_t position = headerOffset + 30 + static_cast<int64_t>(name.length) + extraLength;
    if (position <= 0 || stream->seek(0, position) != position) {
        // close does nothing while `open` is false, so the inflate state has to be released here.
        inflateEnd(&zs);
        return false;
    }
    inBuffer = new uint8_t[BUFFER_SIZE];
    outBuffer = new uint8_t[BUFFER_SIZE];
    consumed = 0;
    zresult = Z_OK;
    open = true;
    return true;
}

int32_t nyZipEntry::read(void* buffer, int32_t length) {
    if (!open) return ZIP_NOT_OPEN;
    if (length <= 0) return 0;
    if (method == Z_DEFLATED) return readInflated(static_cast<uint8_t*>(buffer), length);
    if (method != 0) return ZIP_UNSUPPORTED;
    // Stored data goes straight into the caller's buffer. `consumed` keeps the read from running
    // into the record behind the entry.
    uint32_t left = compressedSize - consumed;
    uint32_t n = static_cast<uint32_t>(length) < left ? static_cast<uint32_t>(length) : left;
    if (n == 0) return 0;
    if (stream->read(buffer, n) != n) return ZIP_SHORT_IO;
    consumed += n;
    return static_cast<int32_t>(n);
}

// Alternates between refilling the input buffer and inflating into the output buffer until the
// request is met or the data ends. Unused input stays in zs for the next call, so an entry can be
// read in pieces of any size.
int32_t nyZipEntry::readInflated(uint8_t* buffer, int32_t length) {
    int32_t delivered = 0;
    while (delivered < length) {
        // Once all input is taken, inflate may still hold output that did
        // not fit the caller's earlier, smaller reads: keep asking for it.
        if (zs.avail_in == 0 && consumed < compressedSize) {
            uint32_t left = compressedSize - consumed;
            uint32_t n = left < BUFFER_SIZE ? left : BUFFER_SIZE;
            if (stream->read(inBuffer, n) != n) return ZIP_SHORT_IO;
            consumed += n;
            zs.next_in = inBuffer;
            zs.avail_in = n;
        }
        uint32_t wanted = static_cast<uint32_t>(length - delivered);
        // A request for 40000 bytes takes at least three passes, of up to 16384, 16384 and 7232
        // bytes.
        if (wanted > BUFFER_SIZE) wanted = BUFFER_SIZE;
        zs.next_out = outBuffer;
        zs.avail_out = wanted;
        zresult = inflate(&zs, Z_NO_FLUSH);
        // No progress possible: the input has ended before the stream did.
        if (zresult == Z_BUF_ERROR) return delivered;
        // Z_BUF_ERROR is negative as well, so it has to be tested before this line.
        if (zresult < 0) return ZIP_SHORT_IO;
        uint32_t produced = wanted - zs.avail_out;
        std::memcpy(buffer + delivered, outBuffer, produced);
        delivered += static_cast<int32_t>(produced);
        if (zresult == Z_STREAM_END) return delivered;
        if (produced == 0 && zs.avail_in == 0 && consumed >= compressedSize) return delivered;
    }
    return delivered;
}

void nyZipEntry::close() {
    // Makes repeated calls harmless; beginRead and the destructor rely on that. zresult is kept,
    // so atEnd still answers after closing.
    if (!open) return;
    inflateEnd(&zs);
    delete[] inBuffer;
    delete[] outBuffer;
    inBuffer = outBuffer = nullptr;
    open = false;
}

// ---- nyZipArchive ------------------------------------------------------------

nyZipArchive::~nyZipArchive() { clearEntries(); }

void nyZipArchive::clearEntries() {
    // The index holds the same pointers, so entries are deleted through the vector alone.
    for (uint64_t i = 0; i < entries.count; ++i) delete entries[i];
    entries.clear();
    index.clear();
}

// Searches backwards in overlapping windows and leaves the accepted record in `record`. Rejected
// candidates are read into it too, so the caller resets it after a failure.
bool nyZipArchive::findEndRecord(nyistream* stream, int64_t size) {
    constexpr int64_t WINDOW = nyZipEntry::BUFFER_SIZE;
    constexpr int64_t STEP = WINDOW - 4;  // windows overlap by a signature's length
    uint8_t* window = new uint8_t[WINDOW];
    bool found = false;
    for (int64_t start = size; start > 0 && !found;) {
        // For a size of 40000 the windows start at 23620, 7240 and 0. The second one reads up to
        // 23624, so a signature lying across 23620 is seen whole.
        start = start > STEP ? start - STEP : 0;
        stream->seek(0, start);
        int64_t n = stream->read(window, static_cast<uint32_t>(WINDOW));
        // The last valid record of the window wins: bytes that only look like
        // one (inside a stored entry or an archive comment) come before it.
        for (int64_t at = n - 4; at >= 0 && !found; --at) {
            if (get32(window + at) != nyZipEntry::END_RECORD) continue;
            int64_t position = start + at;
            stream->seek(0, position);
            if (record.readRecord(stream) != 0) continue;
            // The directory has to end at or before its end record. The sum is made in 64 bits so
            // that two large 32-bit fields cannot wrap around and pass.
            uint64_t directoryEnd =
                static_cast<uint64_t>(record.centralDirectoryOffset) + record.centralDirectorySize;
            found = directoryEnd <= static_cast<uint64_t>(position);
        }
    }
    delete[] window;
    return found;
}

bool nyZipArchive::open(nyistream* stream) {
    clearEntries();
    writing = false;
    record.init();
    if (stream == nullptr) return false;
    int64_t size = stream->seek(2, 0);
    if (!findEndRecord(stream, size)) {
        record.init();
        return false;
    }
    stream->seek(0, record.centralDirectoryOffset);
    for (;;) {
        int64_t position = stream->tell();
        uint8_t sig[4];
        bool ok = read_all(stream, sig, 4);
        // The end record's signature stops the loop; the entry count stored in that record is not
        // consulted.
        if (ok && get32(sig) == nyZipEntry::END_RECORD) break;
        auto* entry = new nyZipEntry();
        // Only central headers belong between the directory offset and the
        // end record.
        if (!ok || get32(sig) != nyZipEntry::CENTRAL_HEADER || entry->readBody(stream, get32(sig), position) != 0) {
            // This entry is not in the vector yet, so clearEntries would not free it.
            delete entry;
            clearEntries();
            record.init();
            return false;
        }
        entries.push_back(entry);
        index.insert(nymapitem<nystring, nyZipEntry*>{entry->name, entry}, true);
    }
    record.stream = stream;
    return true;
}

// Drops the entries of an archive still being written without writing its directory, so close that
// one first. The archive comment is cleared too: set it between create and close.
bool nyZipArchive::create(nyistream* stream) {
    clearEntries();
    record.init();
    writer.inner = stream;
    writer.count = 0;
    record.stream = &writer;
    writing = true;
    return true;
}

// Writes local header, name, data and descriptor in one forward pass, then keeps a central record
// for close. After a failure the bytes already written remain in the stream and in the count.
bool nyZipArchive::addEntry(nyZipEntry& entry) {
    // The headers keep these lengths in 16 bits: a longer one would damage
    // the archive.
    if (!writing || entry.name.length > 0xFFFF || entry.comment.length > 0xFFFF) return false;
    bool directory = (entry.externalAttributes & nyZipEntry::DIRECTORY_ATTRIBUTE) != 0;
    // Taken before anything is written, since the central record must point at the local header's
    // signature.
    uint32_t headerAt = static_cast<uint32_t>(writer.count);
    // Files are always deflated here, whatever the entry was set up with, so
    // the header never announces a method the data does not have.
    entry.flags = directory ? 0 : FLAG_DATA_DESCRIPTOR;
    entry.method = directory ? 0 : Z_DEFLATED;

    Packer h;
    h.u32(nyZipEntry::LOCAL_HEADER);
    h.u16(ZIP_VERSION);
    h.u16(entry.flags);
    h.u16(entry.method);
    h.u16(entry.modTime);
    h.u16(entry.modDate);
    // CRC and sizes are not known before the data is deflated, and the writer cannot seek back to
    // fill them in. For files the descriptor carries them; for a directory they really are 0.
    h.u32(0);
    h.u32(0);
    h.u32(0);
    h.u16(static_cast<uint16_t>(entry.name.length));
    h.u16(0);
    if (!write_all(&writer, h.bytes, h.n) || !write_all(&writer, entry.name.data, entry.name.length)) return false;

    entry.crc32 = 0;
    entry.compressedSize = 0;
    entry.uncompressedSize = 0;
    if (!directory) {
        z_stream zs;
        // The zeroed allocator fields make zlib use its own allocation functions.
        std::memset(&zs, 0, sizeof zs);
        if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        auto* in = new uint8_t[nyZipEntry::BUFFER_SIZE];
        auto* out = new uint8_t[nyZipEntry::BUFFER_SIZE];
        nyistream* source = entry.stream;
        if (source != nullptr) source->seek(0, 0);
        bool ok = true;
        int r = Z_OK;
        while (ok && r != Z_STREAM_END) {
            // A null source acts like an empty file: the first pass already finishes the deflate
            // stream.
            uint32_t n = source != nullptr ? source->read(in, nyZipEntry::BUFFER_SIZE) : 0;
            entry.uncompressedSize += n;
            entry.crc32 = static_cast<uint32_t>(::crc32(entry.crc32, in, n));
            zs.next_in = in;
            zs.avail_in = n;
            // A read of 0 bytes means the end of the source; Z_FINISH then makes deflate flush
            // what it still holds and end the stream.
            int flush = n != 0 ? Z_NO_FLUSH : Z_FINISH;
            // A completely filled output buffer may mean that more output is waiting, so deflate
            // is called again with the same flush. Room left over shows that this input has been
            // used up.
            do {
                zs.next_out = out;
                zs.avail_out = nyZipEntry::BUFFER_SIZE;
                r = deflate(&zs, flush);
                // Z_BUF_ERROR is let through: it just means that a repeated call found nothing
                // left to do.
                if (r == Z_STREAM_ERROR) {
                    ok = false;
                    break;
                }
                uint32_t piece = nyZipEntry::BUFFER_SIZE - zs.avail_out;
                if (!write_all(&writer, out, piece)) {
                    ok = false;
                    break;
                }
                entry.compressedSize += piece;
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
        delete[] in;
        delete[] out;
        if (!ok) return false;
        Packer d;
        d.u32(nyZipEntry::DATA_DESCRIPTOR);
        d.u32(entry.crc32);
        d.u32(entry.compressedSize);
        d.u32(entry.uncompressedSize);
        if (!write_all(&writer, d.bytes, d.n)) return false;
    }

    // A separate record is needed because `entry` stays the caller's, while the directory is not
    // written until close.
    auto* central = new nyZipEntry();
    central->signature = nyZipEntry::CENTRAL_HEADER;
    central->externalAttributes = entry.externalAttributes;
    central->localHeaderOffset = headerAt;
    central->flags = entry.flags;
    central->method = entry.method;
    central->modTime = entry.modTime;
    central->modDate = entry.modDate;
    central->crc32 = entry.crc32;
    central->compressedSize = entry.compressedSize;
    central->uncompressedSize = entry.uncompressedSize;
    central->name.assign(entry.name);
    entries.push_back(central);
    return true;
}

// For an archive opened for reading this just frees the entries. The underlying stream is not
// closed here and stays the caller's.
void nyZipArchive::close() {
    if (writing) {
        // The directory begins right behind the last entry, where the writer stands now.
        uint32_t directoryAt = static_cast<uint32_t>(writer.count);
        for (uint64_t i = 0; i < entries.count; ++i) {
            const nyZipEntry& e = *entries[i];
            Packer h;
            h.u32(nyZipEntry::CENTRAL_HEADER);
            h.u16(e.versionMadeBy);
            h.u16(e.versionNeeded);
            h.u16(e.flags);
            h.u16(e.method);
            h.u16(e.modTime);
            h.u16(e.modDate);
            h.u32(e.crc32);
            h.u32(e.compressedSize);
            h.u32(e.uncompressedSize);
            h.u16(static_cast<uint16_t>(e.name.length));
            h.u16(0);
            h.u16(static_cast<uint16_t>(e.comment.length));
            h.u16(0);
            h.u16(0);
            h.u32(e.externalAttributes);
            h.u32(e.localHeaderOffset);
            write_all(&writer, h.bytes, h.n);
            write_all(&writer, e.name.data, e.name.length);
            write_all(&writer, e.comment.data, e.comment.length);
        }
        uint16_t n = static_cast<uint16_t>(entries.count);
        record.entriesOnDisk = record.totalEntries = n;
        record.centralDirectoryOffset = directoryAt;
        // Measured after the last central record: three entries with 5-byte names and no comments
        // give 3 * (46 + 5) = 153 bytes.
        record.centralDirectorySize = static_cast<uint32_t>(writer.count - directoryAt);
        Packer e;
        e.u32(nyZipEntry::END_RECORD);
        e.u16(0);
        e.u16(0);
        e.u16(n);
        e.u16(n);
        e.u32(record.centralDirectorySize);
        e.u32(record.centralDirectoryOffset);
        e.u16(static_cast<uint16_t>(record.comment.length));
        write_all(&writer, e.bytes, e.n);
        write_all(&writer, record.comment.data, record.comment.length);
        // A second close then writes nothing.
        writing = false;
    }
    clearEntries();
}

// The entry belongs to the archive, and the pointer is valid until the next open, create or close.
nyZipEntry* nyZipArchive::findEntry(const char* name) const {
    auto* node = index.find_cstr(name);
    return node != nullptr ? node->element.value : nullptr;
}

}  // namespace nystl
