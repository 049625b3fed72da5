// Byte streams: the interface through which the compiler core reads sources,
// libraries and resources and writes images, plus its three implementations:
// an in-memory byte buffer and read-only / write-or-append files over the C
// library's buffered file functions.  Streams take no locks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "nystring.h"

namespace nystl {

class nyistream {
public:
    virtual ~nyistream() {}
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    // Bytes copied into the buffer; 0 at the end of the data or on failure.
    virtual uint32_t read(void* buffer, uint32_t length) = 0;
    // Bytes accepted.
    virtual uint32_t write(const void* bytes, uint32_t length) = 0;
    // Room for length bytes to be put together in place, or null where the
    // stream has none at hand (write is the way then).  The room holds until
    // the next call on the stream; wroteInPlace(n) then counts the first n
    // bytes of it as written, as write would have.
    virtual uint8_t* roomToWrite(uint32_t length) {
        (void)length;
        return nullptr;
    }
    virtual void wroteInPlace(uint32_t length) { (void)length; }
    // origin 0: from the start, 1: from the current position, 2: from the end;
    // any other origin moves nothing.  The result is each class's own.
    virtual int64_t seek(int32_t origin, int64_t offset) = 0;
    virtual int64_t tell() const = 0;
    virtual int64_t size() const = 0;
    virtual int64_t available() const { return size() - tell(); }
    virtual bool close() = 0;
    virtual void release() = 0;
};

// Growable in-memory bytes with an independent read position: writes append
// after the held bytes, reads consume from the position.
class nyByteStream : public nyistream {
public:
    static constexpr uint64_t borrowed_capacity = ~0ull;

    uint8_t* data;       // null when empty
    uint64_t dataSize;   // bytes held
    uint64_t capacity;   // all ones: a buffer the stream does not own
    uint64_t position;   // read position; may lie beyond the end
    nyistream* source;   // drained into the buffer by open; null when none
    uint8_t borrowed;    // 1: data is a read-only view into someone else's bytes

    nyByteStream() noexcept;
    // A read-only view of n bytes that belong to someone else.
    nyByteStream(const void* bytes, uint64_t n) noexcept;
    nyByteStream(const nyByteStream&) = delete;
    nyByteStream& operator=(const nyByteStream&) = delete;
    ~nyByteStream() override;

    bool owns_buffer() const noexcept { return borrowed == 0 && capacity != borrowed_capacity; }

    bool open() override;
    bool isOpen() const override;
    uint32_t read(void* buffer, uint32_t length) override;
    uint32_t write(const void* bytes, uint32_t length) override;
    // Room in a buffer of the stream's own that is large enough already.
    uint8_t* roomToWrite(uint32_t length) override;
    void wroteInPlace(uint32_t length) override;
    // Makes room for n bytes in all, in a buffer of the stream's own, so
    // that a writer who knows its total size grows the buffer once instead
    // of doubling it (and holding the old and the new copy) along the way.
    void reserve(uint64_t n);
    // 0: position := offset; 1: position += offset; 2: position := size - offset.
    // Returns the new position.
    int64_t seek(int32_t origin, int64_t offset) override;
    int64_t tell() const override;
    int64_t size() const override;
    bool close() override;
    void release() override;
};

// A file opened read-only ("rb").
class nyFileInputStream : public nyistream {
public:
    FILE* file;        // null while closed
    int64_t fileSize;  // measured by open
    nystring path;

    nyFileInputStream();
    explicit nyFileInputStream(const nystring& path);
    nyFileInputStream(const nyFileInputStream&) = delete;
    nyFileInputStream& operator=(const nyFileInputStream&) = delete;
    ~nyFileInputStream() override;

    // False (and nothing changes) while a file is open.
    bool setPath(const nystring& newPath);

    bool open() override;
    bool isOpen() const override;
    uint32_t read(void* buffer, uint32_t length) override;
    uint32_t write(const void* bytes, uint32_t length) override;  // writes nothing
    // Returns the position afterwards; 0 with no file.
    int64_t seek(int32_t origin, int64_t offset) override;
    int64_t tell() const override;
    int64_t size() const override;  // -1 with no file
    bool close() override;
    void release() override;
};

// A file opened for writing ("wb", truncating) or appending ("ab+", readable,
// every write goes to the end).
class nyFileOutputStream : public nyistream {
public:
    FILE* file;        // null while closed
    int64_t fileSize;  // measured by open
    uint8_t append;    // nonzero: open for appending
    nystring path;

    nyFileOutputStream();
    nyFileOutputStream(const nystring& path, int append);
    nyFileOutputStream(const nyFileOutputStream&) = delete;
    nyFileOutputStream& operator=(const nyFileOutputStream&) = delete;
    ~nyFileOutputStream() override;

    // The append flag is taken first; the path only while no file is open.
    bool setPath(const nystring& newPath, int appendFlag);

    bool open() override;
    bool isOpen() const override;
    uint32_t read(void* buffer, uint32_t length) override;
    uint32_t write(const void* bytes, uint32_t length) override;
    // Moves the file position; returns the offset argument (0 with no file).
    int64_t seek(int32_t origin, int64_t offset) override;
    int64_t tell() const override;
    int64_t size() const override;  // 0 with no file
    bool close() override;
    void release() override;
};

// An output file written over rather than emptied first: a file system that
// delays allocation flushes a file emptied and written again when it is
// closed (and frees and takes its blocks again), which costs a small
// build more than making its output.  open_over opens the path for
// writing without emptying it (a descriptor, -1 when it cannot be opened);
// cut_to_length then leaves a regular file exactly `length` bytes long (a
// device or a pipe has no length to cut), false when the cut fails.
int open_over(const char* path);
bool cut_to_length(int fd, uint64_t length);

}  // namespace nystl
