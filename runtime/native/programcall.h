// One call from library code into a method of a program object, as every
// adapter of runtime/native makes it: a Context for the calling thread (lent
// for the call when the thread has none), arguments built and pushed in
// declaration order, the method called by its index in the object's
// instance method table, the result converted to what the library
// interface returns, and everything released afterwards.
#pragma once
#include <cstdint>

#include "context.h"
#include "valueslot.h"

namespace quarnvm {

class Array;

// The result conversions.  A slot marked shared is read under its reader
// count.
//   to 32 bits: byte, bool and char zero-extended, short and int
//               sign-extended, long cut to its low 32 bits, double truncated
//               toward zero (NaN and out of range: the most negative int);
//               anything else 0.
//   to 64 bits: the same with long unchanged.
//   to bool:    true only for the bool kind with a nonzero value.
//   low byte:   the low byte of byte, char, short, int, long and bool
//               results; false for anything else (never a byte of a
//               pointer or of a double's bits).
int32_t resultAsInt32(const ValueSlot& result);
int64_t resultAsInt64(const ValueSlot& result);
bool resultAsBool(const ValueSlot& result);
bool resultLowByte(const ValueSlot& result);

class ProgramCall {
public:
    static constexpr int32_t MAX_ARGUMENTS = 6;

    explicit ProgramCall(VMRuntime* runtime);
    // Releases the arguments and the result, empties the byte views and
    // gives back a Context lent for the call.
    ~ProgramCall();
    ProgramCall(const ProgramCall&) = delete;
    ProgramCall& operator=(const ProgramCall&) = delete;

    // Null when no Context could be had: nothing can be called then.
    Context* context() const { return guard_.context(); }

    // The next argument slot, empty.
    ValueSlot& nextArgument();
    void addInt(int64_t v) { nextArgument().setInt(v); }
    void addLong(int64_t v) { nextArgument().setLong(v); }
    void addBool(bool v) { nextArgument().setBool(v ? 1 : 0); }
    // A new String of exactly strlen(text) bytes; null gives the empty String.
    void addText(const char* text);
    // A byte array over the caller's bytes, neither copied nor owned, held
    // by the argument slot alone; after the call it is emptied (length 0,
    // no storage), so that a program that kept it never reaches the bytes
    // again.  False when no array could be made (the argument stays empty).
    bool addByteView(const void* bytes, uint32_t length);

    // Pushes the arguments and calls the method.  Nothing is called (the
    // result stays empty) without a Context, or while the Context is
    // already unwinding an exception.  An exception the method lets escape
    // leaves the result empty: with a handler outside this call it stays
    // pending, without one it is reported as unhandled.
    void invoke(ValueSlot& target, int32_t methodIndex);

    ValueSlot result;

private:
    ThreadAttachGuard guard_;
    ValueSlot arguments_[MAX_ARGUMENTS];
    int32_t count_ = 0;
    Array* views_[2] = {nullptr, nullptr};
    int32_t viewCount_ = 0;
};

}  // namespace quarnvm
