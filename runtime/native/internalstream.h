// A program's Stream object as a library byte stream: library code that reads
// or writes an nystl::nyistream (the zip archive reader and writer) works on
// an object of a program class derived from Stream.  Every operation that
// needs the program becomes a call of the matching Stream method, run by the
// interpreter on the calling thread; nothing is buffered or copied.
#pragma once
#include <cstdint>

#include "nystream.h"
#include "valueslot.h"

namespace quarnvm {

class Context;
class VMRuntime;

// Stream's instance methods, by their index in the method table of any
// class derived from it.
enum StreamMethod : int32_t {
    STREAM_READ = 0,          // (byte[] buffer, int pos, int length) int
    STREAM_WRITE = 1,         // (byte[] buffer, int pos, int length) int
    STREAM_SEEK = 2,          // (int type, long pos) long
    STREAM_GET_POSITION = 3,  // () long
    STREAM_LENGTH = 4,        // () long
    STREAM_AVAILABLE = 5,     // (bool bwait) long
    STREAM_CLOSE = 6,         // () void
};

class InternalStream final : public nystl::nyistream {
public:
    InternalStream() = default;
    // Releases the stream object.
    ~InternalStream() override;
    InternalStream(const InternalStream&) = delete;
    InternalStream& operator=(const InternalStream&) = delete;

    // Takes a counted reference to the program object in the value and the
    // runtime of the Context.  The value is not checked: the owner refuses a
    // nil stream before.
    bool init(const ValueSlot& value, Context* ctx);

    // No program call: the first failure shows in the first read or write.
    bool open() override { return true; }
    bool isOpen() const override { return true; }
    // The program's read and write get a byte array over the buffer (valid
    // for the call only), position 0 and the length.
    uint32_t read(void* buffer, uint32_t length) override;
    uint32_t write(const void* bytes, uint32_t length) override;
    // The library's origins 0, 1, 2 equal Stream's SeekBegin, SeekCurrent
    // and SeekEnd, so the origin goes through unchanged.
    int64_t seek(int32_t origin, int64_t offset) override;
    int64_t tell() const override;
    int64_t size() const override;
    // The library has no waiting flag: the program's bwait is false.
    int64_t available() const override;
    // True only when the program's close returned the bool true (a close
    // declared void gives false).
    bool close() override;
    void release() override {}

    const ValueSlot& streamValue() const { return stream_; }

private:
    // The program object; calls on it from const operations change nothing
    // of the adapter.
    mutable ValueSlot stream_;
    VMRuntime* runtime_ = nullptr;

    uint32_t transfer(int32_t method, const void* bytes, uint32_t length) const;
    int64_t call64(int32_t method) const;
};

}  // namespace quarnvm
