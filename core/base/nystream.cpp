/*
 * Moves bytes through one stream interface backed either by a memory buffer or by a C FILE handle.
 * The memory stream appends at dataSize and reads at position, so the two ends advance
 * independently, and it copies a borrowed view into its own buffer before changing anything. The
 * file streams need open before they transfer data: it closes an earlier handle, opens the stored
 * path and records the file's length at that moment. Two descriptor helpers at the end serve
 * callers that overwrite a file first and trim it afterwards.
 */
#include "nystream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>

namespace nystl {

// ---- nyByteStream ----------------------------------------------------------

nyByteStream::nyByteStream() noexcept
    : data(nullptr), dataSize(0), capacity(0), position(0), source(nullptr), borrowed(0) {}

// The const is cast away only to fit the data field. With borrowed set, write and reserve copy the
// bytes out first and roomToWrite returns null, so nothing here stores through this pointer. The
// bytes must outlive the view.
nyByteStream::nyByteStream(const void* bytes, uint64_t n) noexcept
    : data(static_cast<uint8_t*>(const_cast<void*>(bytes))),
      dataSize(n),
      capacity(n),
      position(0),
      source(nullptr),
      borrowed(1) {}

nyByteStream::~nyByteStream() {
    dataSize = 0;
    if (owns_buffer()) delete[] data;
}

// Drains source through write until a read returns 0, then forgets it, so a second call adds
// nothing. The source is neither opened nor closed here; the caller must do both.
bool nyByteStream::open() {
    if (!source) return true;
    uint8_t block[64];
    for (;;) {
        uint32_t got = source->read(block, sizeof block);
        if (got == 0) break;
        write(block, got);
    }
    source = nullptr;
    return true;
}

bool nyByteStream::isOpen() const { return source == nullptr; }

uint32_t nyByteStream::read(void* buffer, uint32_t length) {
    // Compared as unsigned numbers: a position moved below the start by a
    // negative seek lies far beyond the end and reads nothing.
    if (position >= dataSize) return 0;
    uint64_t left = dataSize - position;
    // The minimum is taken in 64 bits before narrowing: with 4294967297 bytes left, casting first
    // would give 1.
    uint32_t k = left < length ? static_cast<uint32_t>(left) : length;
    if (k) std::memcpy(buffer, data + position, k);
    position += k;
    return k;
}

uint32_t nyByteStream::write(const void* bytes, uint32_t length) {
    if (length == 0) return 0;
    // Bytes that are not ours are never written over or freed: the first
    // write moves them into a buffer of our own.
    if (dataSize + length > capacity || !owns_buffer()) {
        // Doubling keeps repeated small writes cheap: 100 bytes held in a full buffer plus 50 new
        // ones allocate 250.
        uint64_t grown = 2 * dataSize + length;
        uint8_t* fresh = new uint8_t[grown];
        if (dataSize) std::memcpy(fresh, data, dataSize);
        std::memcpy(fresh + dataSize, bytes, length);
        // Freed only after both copies, so bytes may point into the old buffer when it is
        // replaced.
        if (owns_buffer()) delete[] data;
        data = fresh;
        capacity = grown;
        borrowed = 0;
    } else {
        std::memcpy(data + dataSize, bytes, length);
    }
    dataSize += length;
    return length;
}

uint8_t* nyByteStream::roomToWrite(uint32_t length) {
    // An owned buffer keeps dataSize <= capacity, so the subtraction cannot wrap.
    if (!owns_buffer() || capacity - dataSize < length || !data) return nullptr;
    return data + dataSize;
}

// No bounds check: length must not exceed what roomToWrite was asked for.
void nyByteStream::wroteInPlace(uint32_t length) { dataSize += length; }

void nyByteStream::reserve(uint64_t n) {
    if (owns_buffer() && n <= capacity) return;
    // A view of 10 bytes with reserve(4) still gets a 10-byte copy, so held data is never cut.
    if (n < dataSize) n = dataSize;
    if (n == 0) return;
    uint8_t* fresh = new uint8_t[n];
    if (dataSize) std::memcpy(fresh, data, dataSize);
    if (owns_buffer()) delete[] data;
    data = fresh;
    capacity = n;
    borrowed = 0;
}

// Nothing is clamped. From the end the offset is subtracted: size 100 and offset 10 give 90, where
// the file streams add it and need -10.
int64_t nyByteStream::seek(int32_t origin, int64_t offset) {
    switch (origin) {
    case 0: position = static_cast<uint64_t>(offset); break;
    case 1: position += static_cast<uint64_t>(offset); break;
    case 2: position = dataSize - static_cast<uint64_t>(offset); break;
    default: break;
    }
    return static_cast<int64_t>(position);
}

int64_t nyByteStream::tell() const { return static_cast<int64_t>(position); }

int64_t nyByteStream::size() const { return static_cast<int64_t>(dataSize); }

// A borrowed buffer is just forgotten. Zero capacity makes the next non-empty write allocate
// afresh.
bool nyByteStream::close() {
    if (owns_buffer()) delete[] data;
    borrowed = 0;
    data = nullptr;
    dataSize = 0;
    capacity = 0;
    return true;
}

// Unlike the file streams, this keeps the bytes; close or the destructor lets them go.
void nyByteStream::release() {}

// ---- file helpers ------------------------------------------------------------

namespace {

// Size of a freshly opened file: seek to the end, tell, back to the start.
int64_t measure(FILE* f) {
    fseeko(f, 0, SEEK_END);
    int64_t n = ftello(f);
    fseeko(f, 0, SEEK_SET);
    return n;
}

// Moves a file's position for origins 0, 1 and 2; false for any other.
bool seek_file(FILE* f, int32_t origin, int64_t offset) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Must precede the table lookup, which origin indexes directly.
    if (origin < 0 || origin > 2) return false;
    fseeko(f, static_cast<off_t>(offset), whence[origin]);
    return true;
}

}  // namespace

// ---- nyFileInputStream -----------------------------------------------------

nyFileInputStream::nyFileInputStream() : file(nullptr), fileSize(0), path() {}

nyFileInputStream::nyFileInputStream(const nystring& p) : file(nullptr), fileSize(0), path(p) {}

nyFileInputStream::~nyFileInputStream() { close(); }

bool nyFileInputStream::setPath(const nystring& newPath) {
    if (file) return false;
    path = newPath;
    return true;
}

bool nyFileInputStream::open() {
    // A second open replaces the handle rather than leaking it.
    close();
    file = std::fopen(path.c_str(), "rb");
    if (file) fileSize = measure(file);
    return file != nullptr;
}

bool nyFileInputStream::isOpen() const { return file != nullptr; }

uint32_t nyFileInputStream::read(void* buffer, uint32_t length) {
    if (!file || length == 0) return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, length, file));
}

uint32_t nyFileInputStream::write(const void*, uint32_t) { return 0; }

int64_t nyFileInputStream::seek(int32_t origin, int64_t offset) {
    if (!file) return 0;
    seek_file(file, origin, offset);
    // Asking the file for its position means a failed seek reports where the file really stands.
    return ftello(file);
}

int64_t nyFileInputStream::tell() const { return file ? ftello(file) : 0; }

// The length is the one measured at open, not a live value.
int64_t nyFileInputStream::size() const { return file ? fileSize : -1; }

// False means there was nothing to close, which lets open and the destructor call this
// unconditionally.
bool nyFileInputStream::close() {
    if (!file) return false;
    std::fclose(file);
    file = nullptr;
    return true;
}

void nyFileInputStream::release() { close(); }

// ---- nyFileOutputStream ----------------------------------------------------

nyFileOutputStream::nyFileOutputStream() : file(nullptr), fileSize(0), append(0), path() {}

nyFileOutputStream::nyFileOutputStream(const nystring& p, int appendFlag)
    : file(nullptr), fileSize(0), append(appendFlag != 0 ? 1 : 0), path(p) {}

nyFileOutputStream::~nyFileOutputStream() { close(); }

bool nyFileOutputStream::setPath(const nystring& newPath, int appendFlag) {
    // Stored even when the call then returns false; an open file keeps its mode and the flag takes
    // effect at the next open.
    append = appendFlag != 0 ? 1 : 0;
    if (file) return false;
    path = newPath;
    return true;
}

bool nyFileOutputStream::open() {
    close();
    file = std::fopen(path.c_str(), append ? "ab+" : "wb");
    if (file) fileSize = measure(file);
    return file != nullptr;
}

bool nyFileOutputStream::isOpen() const { return file != nullptr; }

// Yields data only in append mode, since "wb" gives no read access. Switching between reading and
// writing on one handle needs a seek in between, as C requires for update streams.
uint32_t nyFileOutputStream::read(void* buffer, uint32_t length) {
    if (!file || length == 0) return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, length, file));
}

uint32_t nyFileOutputStream::write(const void* bytes, uint32_t length) {
    if (!file || length == 0) return 0;
    return static_cast<uint32_t>(std::fwrite(bytes, 1, length, file));
}

int64_t nyFileOutputStream::seek(int32_t origin, int64_t offset) {
    if (!file) return 0;
    seek_file(file, origin, offset);
    return offset;
}

int64_t nyFileOutputStream::tell() const { return file ? ftello(file) : 0; }

// Bytes written since open are not counted.
int64_t nyFileOutputStream::size() const { return file ? fileSize : 0; }

bool nyFileOutputStream::close() {
    if (!file) return false;
    std::fclose(file);
    file = nullptr;
    return true;
}

void nyFileOutputStream::release() { close(); }

// Without O_TRUNC the old contents stay: writing 600 bytes over a 1000-byte file leaves 400 stale
// ones until cut_to_length(fd, 600).
int open_over(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }

bool cut_to_length(int fd, uint64_t length) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    // A file already at the right length is left alone, saving the truncate call.
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) == length) return true;
    return ::ftruncate(fd, off_t(length)) == 0;
}

}  // namespace nystl
