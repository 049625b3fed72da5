// Process-wide integer handles for named pipes (FIFOs) under /tmp: the pipe
// natives of the system class and the debugger agent's named-pipe transport
// reach their pipes only through these handles.
//
// Handles index one table; a released handle is reused before the table
// grows (the most recently released first). The runtime's start-up reserves
// slot 0 (reserveNullEntry), so 0 is never a handle and every caller reads a
// result below 1 as failure.
//
// Pipe names are single path components under /tmp: a name that is empty,
// "." or holds '/', '\' or ".." is refused before any file is touched. A new
// FIFO is private to the user (mode 0600), and an existing file is replaced
// only when it is a FIFO of the same user, so another user's file or a link
// planted in /tmp is never removed or written through.
#pragma once
#include <cstdint>

#include "nystring.h"

namespace nystl {

struct PipeRecord {
    int64_t handle;  // its index in the table
    nystring path;   // "/tmp/" + name
    int fd;          // 0 until opened
    uint8_t flag;    // always false
};

class PipeTable {
public:
    // Handle of a new record for the pipe /tmp/<name>; 0 when the name is
    // refused or the FIFO cannot be made, -1 when no record can be had. With
    // attach the file system is left alone: the other side made the FIFO.
    static int64_t create(const char* name, bool attach);
    // Blocking open (a FIFO open waits for the other side); false for an
    // unknown handle, a failed open or a path that is not a FIFO.
    static bool open(int64_t handle, bool forRead);
    // Closes the descriptor and frees the handle; false (and nothing done)
    // for an unknown handle. The FIFO file stays.
    static bool close(int64_t handle);
    // One read / write of the system; -1 for an unknown handle or a negative
    // size, 0 from read when the writer has closed.
    static int32_t read(int64_t handle, void* buffer, int32_t size);
    static int32_t write(int64_t handle, const void* data, int32_t length);
    // The live record of a handle, or null. The record stays valid only while
    // nobody closes the handle.
    static PipeRecord* find(int64_t handle);

    // Runtime shutdown: closes every pipe in handle order except the two
    // handles of the debugger's named-pipe connection (0 when there is none),
    // frees the released-handle stack (the entries stay, as null slots), then
    // runs the shutdown hook.
    static void closeAll(int64_t keepRead, int64_t keepWrite);
    // Closes every pipe and leaves the table empty (no reserved slot).
    static void teardown();

    // Start-up: appends one null entry so that handle 0 is never issued.
    static void reserveNullEntry();

    // What closeAll runs last: the system library sets it to the destruction
    // of its Timer natives' timer service, which lives above this library.
    // Null: nothing to run.
    static void setShutdownHook(void (*hook)());

    // Whether a name is one plain path component (what create accepts).
    static bool validName(const char* name);
};

}  // namespace nystl
