// The natives of _system_ that work on files, directories and named pipes.
// A file handle is the address of a C stream the program opened with
// openFile; a pipe handle is an index of the process-wide PipeTable.
//
// File handles are kept in a set from openFile until closeFile: any other
// value (0, a handle already closed, an invented number) is treated as no
// file at all, so a stale handle never reaches the C library.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "nativeargs.h"
#include "nypipetable.h"
#include "systemfiles.h"

namespace quarnvm {

namespace {

// Guards the set for the span of one lookup, insert or erase. fopen and fclose run outside it, so
// a slow file system does not hold up another thread's handle check.
std::mutex openFilesLock;
std::unordered_set<FILE*>& openFiles() {
    // Allocated on first use and never deleted, so a native that still runs while the process
    // destroys its static objects finds a valid set.
    static auto* files = new std::unordered_set<FILE*>;
    return *files;
}

// The open stream a handle names, or null.
FILE* liveFile(const ValueSlot& slot) {
    // The number becomes a pointer only to be compared with the set's members; nothing is read
    // through it before it is found there.
    auto* file = reinterpret_cast<FILE*>(uintptr_t(argLong(slot)));
    if (file == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(openFilesLock);
    return openFiles().count(file) ? file : nullptr;
}

// A path argument as C text; nil and empty both come back empty.
const char* pathArg(const ValueSlot& slot) {
    TextArg text = argCText(slot);
    // Turning nil into "" lets requiredPath refuse both with one test of the first byte.
    return text.nil() ? "" : text.data;
}

// A text argument that must not be empty; raises `message` when it is.
const char* requiredPath(Context* ctx, const ValueSlot& slot, const char* message) {
    const char* path = pathArg(slot);
    // A null return means the exception is already raised, so callers return at once and leave
    // their result unset.
    if (*path == 0) {
        ctx->raiseIllegalArgumentText(message);
        return nullptr;
    }
    return path;
}

// The bytes [offset, offset + length) of a byte array argument, or null after
// raising: NullPointerException for no array, the range form for a range
// outside it (a negative length included).
char* transferBuffer(Context* ctx, const ValueSlot& slot, int64_t offset, int64_t length) {
    Array* data = argArray(slot);
    // Only one-byte elements are accepted, which makes offset and length count bytes and elements
    // alike. An array of wider elements is refused just like a missing one.
    if (data == nullptr || Array::elementSize(data->type) != 1) {
        ctx->raiseNullPointer();
        return nullptr;
    }
    // Must come before the pointer arithmetic below. With 10 elements, offset 8 and length 4 would
    // end at 12, so the request is refused.
    if (!checkArrayRange(ctx, data, offset, length)) return nullptr;
    auto* bytes = static_cast<char*>(data->arrayData());
    // Callers read null as "exception raised", so an array without storage needs some other
    // address for an empty transfer. This byte supplies it and holds no data.
    static char empty = 0;
    return bytes ? bytes + offset : &empty;
}

}  // namespace

namespace systemfiles {

// ---- files ----------------------------------------------------------------------------------------------------

void openFile(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "file name is nilptr");
    if (path == nullptr) return;
    TextArg mode = argText(args[1]);
    // Stays null for a nil mode, an unknown letter or any text not exactly one character long, so
    // "rb" is refused although 'r' is accepted.
    const char* cmode = nullptr;
    if (!mode.nil() && mode.length == 1) {
        switch (mode.data[0]) {
            // 'r' needs an existing file, 'w' creates it or cuts it to zero length, and 'a'
            // creates it if missing and also allows reading, with each write going to the end
            // wherever the position was set.
            case 'r': case 'R': cmode = "rb"; break;
            case 'w': case 'W': cmode = "wb"; break;
            case 'a': case 'A': cmode = "ab+"; break;
            default: break;
        }
    }
    if (cmode == nullptr) {
        ctx->raiseIllegalArgumentText("open mode invalid");
        return;
    }
    FILE* file = std::fopen(path, cmode);
    if (file) {
        std::lock_guard<std::mutex> hold(openFilesLock);
        openFiles().insert(file);
    }
    // A failed fopen raises nothing: the program gets handle 0 and has to test for it.
    result->setLong(int64_t(uintptr_t(file)));
}

void closeFile(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    auto* file = reinterpret_cast<FILE*>(uintptr_t(argLong(args[0])));
    bool known = false;
    if (file) {
        std::lock_guard<std::mutex> hold(openFilesLock);
        // Test and removal are one locked step, so of two threads closing the same handle only one
        // goes on to fclose. Erasing has to come first: once fclose returns, another openFile may
        // receive the same address, and a later erase would drop that new stream's handle.
        known = openFiles().erase(file) != 0;
    }
    if (known) std::fclose(file);
    result->setBool(known ? 1 : 0);
}

void seekFile(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    FILE* file = liveFile(args[0]);
    // An unknown handle yields 0 here and in getFileSeek, whereas fileLength and the transfers
    // raise an exception for it.
    if (file == nullptr) {
        result->setLong(0);
        return;
    }
    // -1 marks an origin other than 0, 1 or 2. The seek is then skipped and the result is the
    // unchanged position.
    int origin = -1;
    switch (argInt(args[1])) {
        case 0: origin = SEEK_SET; break;
        case 1: origin = SEEK_CUR; break;
        case 2: origin = SEEK_END; break;
        default: break;
    }
    if (origin >= 0) std::fseek(file, long(argLong(args[2])), origin);
    // Reports the resulting position, not the status of the seek: origin 2 with offset -4 in a
    // 100-byte file gives 96.
    result->setLong(int64_t(std::ftell(file)));
}

void getFileSeek(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    FILE* file = liveFile(args[0]);
    result->setLong(file ? int64_t(std::ftell(file)) : 0);
}

void fileLength(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    FILE* file = liveFile(args[0]);
    if (file == nullptr) {
        ctx->raiseIllegalArgumentText("file is nilptr");
        return;
    }
    long position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    long end = std::ftell(file);
    // Measuring moved the stream to its end, so the old position is restored relative to that end:
    // from 30 in a 100-byte file, 30 - 100 = -70 leads back to 30.
    std::fseek(file, position - end, SEEK_CUR);
    result->setLong(int64_t(end));
}

void getFileSize(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "file name is null");
    if (path == nullptr) return;
    // Works on a private stream that is never entered in the handle set and is closed before
    // returning. The file must be readable, since a failed open raises an exception.
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        ctx->raiseIllegalArgumentText("can't access file");
        return;
    }
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fclose(file);
    result->setLong(int64_t(size));
}

// Shared body of readFile and writeFile, with the direction fixed at compile time. The arguments
// are handle, byte array, offset and length; the handle is checked before the array.
template <bool Write>
void transferFile(Context* ctx, ValueSlot* args, ValueSlot* result) {
    FILE* file = liveFile(args[0]);
    if (file == nullptr) {
        ctx->raiseIllegalArgumentText("file handle is 0");
        return;
    }
    int64_t length = argLong(args[3]);
    char* bytes = transferBuffer(ctx, args[1], argLong(args[2]), length);
    if (bytes == nullptr) return;
    size_t done = 0;
    // A zero length makes no C library call and gives 0. Otherwise the item size of 1 makes the
    // result a byte count: asking for 100 bytes with 40 left reads 40.
    if (length > 0) {
        if constexpr (Write) done = std::fwrite(bytes, 1, size_t(length), file);
        else done = std::fread(bytes, 1, size_t(length), file);
    }
    result->setLong(int64_t(uint32_t(done)));
}

void readFile(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    transferFile<false>(ctx, args, result);
}

void writeFile(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    transferFile<true>(ctx, args, result);
}

// ---- names in the file system -----------------------------------------------------------------------

void deleteFile(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "file name is null");
    // On POSIX systems remove also deletes an empty directory, not just files.
    if (path) result->setBool(std::remove(path) == 0 ? 1 : 0);
}

void fileExists(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "file name is null");
    // F_OK asks only whether the path exists, so directories count and read permission on the file
    // is not needed.
    if (path) result->setBool(::access(path, F_OK) == 0 ? 1 : 0);
}

void makeDirectory(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "mkdir path is null");
    // Mode 0700 gives access to the owner alone. Only the last path component is created; a
    // missing parent or an existing path gives false.
    if (path) result->setBool(::mkdir(path, 0700) == 0 ? 1 : 0);
}

void removeDirectory(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "path is null");
    // Succeeds only for an empty directory; the contents are not removed first.
    if (path) result->setBool(::rmdir(path) == 0 ? 1 : 0);
}

void renamePath(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* from = requiredPath(ctx, args[0], "mkdir path is null");
    if (from == nullptr) return;
    const char* to = requiredPath(ctx, args[1], "mkdir path is null");
    // On POSIX systems an existing file at the target is replaced.
    if (to) result->setBool(std::rename(from, to) == 0 ? 1 : 0);
}

void changeMode(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "path is null");
    // Only the low 16 bits of the integer reach chmod, so permissions are passed as a number, such
    // as 493 for octal 0755.
    if (path) result->setBool(::chmod(path, mode_t(uint32_t(argInt(args[1])) & 0xffff)) == 0 ? 1 : 0);
}

void changeDirectory(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* path = requiredPath(ctx, args[0], "handle is nilptr");
    // The working directory belongs to the whole process, so relative paths used by other threads
    // are affected too.
    if (path) result->setBool(::chdir(path) == 0 ? 1 : 0);
}

// ---- named pipes ----------------------------------------------------------------------------------------------

void createPipe(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    const char* name = requiredPath(ctx, args[0], "pipe named is null");
    if (name == nullptr) return;
    int64_t handle = nystl::PipeTable::create(name, argBool(args[1]));
    // The table reports failure as -1, which becomes an exception here and is never handed out as
    // a handle.
    if (handle == -1) {
        ctx->raiseOutOfMemory();
        return;
    }
    result->setLong(handle);
}

void openPipe(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    int64_t handle = argLong(args[0]);
    // 0 is the reserved failure handle, so it is refused before the table is asked.
    if (handle == 0) {
        ctx->raiseIllegalArgumentText("pipe handle null");
        return;
    }
    result->setBool(nystl::PipeTable::open(handle, argBool(args[1])) ? 1 : 0);
}

void closePipe(Context*, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    result->setBool(nystl::PipeTable::close(argLong(args[0])) ? 1 : 0);
}

// The pipe counterpart of transferFile, with the same argument order and the same range check on
// the array.
template <bool Write>
void transferPipe(Context* ctx, ValueSlot* args, ValueSlot* result) {
    int64_t handle = argLong(args[0]);
    if (handle == 0) {
        ctx->raiseIllegalArgumentText("pipe handle is nilptr");
        return;
    }
    int64_t length = argLong(args[3]);
    char* bytes = transferBuffer(ctx, args[1], argLong(args[2]), length);
    if (bytes == nullptr) return;
    // The table takes a 32-bit size, so a longer request is cut to 2147483647 bytes. The program
    // has to go by the returned count, not by the length it asked for.
    int32_t size = length > INT32_MAX ? INT32_MAX : int32_t(length);
    int32_t done;
    if constexpr (Write) done = nystl::PipeTable::write(handle, bytes, size);
    else done = nystl::PipeTable::read(handle, bytes, size);
    // Widened with its sign, so a negative value from the table stays negative for the program.
    result->setLong(int64_t(done));
}

void readPipe(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    transferPipe<false>(ctx, args, result);
}

void writePipe(Context* ctx, ValueSlot*, ValueSlot* args, int32_t, ValueSlot* result) {
    transferPipe<true>(ctx, args, result);
}

}  // namespace systemfiles

}  // namespace quarnvm
