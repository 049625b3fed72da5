/*
 * Turns each byte-stream operation into one synchronous call on the program's stream object,
 * chosen by method index, and converts the answer to the library's type. init must bind the object
 * and runtime before the first operation.
 */
#include "internalstream.h"

#include "context.h"
#include "programcall.h"

namespace quarnvm {

InternalStream::~InternalStream() { stream_.clear(); }

bool InternalStream::init(const ValueSlot& value, Context* ctx) {
    stream_.assign(value);
    runtime_ = ctx ? ctx->runtime : nullptr;
    return true;
}

uint32_t InternalStream::transfer(int32_t method, const void* bytes, uint32_t length) const {
    // The view covers the caller's own buffer, so a read fills it in place and nothing is copied
    // back; position 0 and the length span the whole view.
    ProgramCall call(runtime_);
    call.addByteView(bytes, length);
    call.addInt(0);
    call.addInt(int64_t(length));
    call.invoke(stream_, method);
    return uint32_t(resultAsInt32(call.result));
}

int64_t InternalStream::call64(int32_t method) const {
    ProgramCall call(runtime_);
    // Of the three methods called through here only this one has a parameter; the length and
    // position calls must pass none.
    if (method == STREAM_AVAILABLE) call.addBool(false);
    call.invoke(stream_, method);
    return resultAsInt64(call.result);
}

uint32_t InternalStream::read(void* buffer, uint32_t length) { return transfer(STREAM_READ, buffer, length); }

uint32_t InternalStream::write(const void* bytes, uint32_t length) { return transfer(STREAM_WRITE, bytes, length); }

int64_t InternalStream::seek(int32_t origin, int64_t offset) {
    ProgramCall call(runtime_);
    call.addInt(origin);
    call.addLong(offset);
    call.invoke(stream_, STREAM_SEEK);
    return resultAsInt64(call.result);
}

int64_t InternalStream::tell() const { return call64(STREAM_GET_POSITION); }

int64_t InternalStream::size() const { return call64(STREAM_LENGTH); }

int64_t InternalStream::available() const { return call64(STREAM_AVAILABLE); }

bool InternalStream::close() {
    ProgramCall call(runtime_);
    call.invoke(stream_, STREAM_CLOSE);
    return resultAsBool(call.result);
}

}  // namespace quarnvm
