#include "nypipetable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "nyspin.h"
#include "nyvector.h"

namespace nystl {

namespace {

struct Table {
    nyvector<PipeRecord*> entries;   // indexed by handle; null = free slot
    nyvector<int64_t> freeHandles;   // released handles, most recent last
    spin_word lock;
    void (*shutdownHook)() = nullptr;

    // Storage left at exit goes with the process; records are freed so the
    // leak checkers of the test builds stay quiet.
    ~Table() {
        for (uint64_t i = 0; i < entries.count; ++i) delete entries[i];
    }
};

Table& table() {
    static Table t;
    return t;
}

// The record of a handle; the caller holds the spin word.
PipeRecord* lookup(Table& t, int64_t handle) {
    if (handle < 0 || static_cast<uint64_t>(handle) >= t.entries.count) return nullptr;
    return t.entries[static_cast<uint64_t>(handle)];
}

// Unlinks a live record from its slot and frees it; the caller holds the spin
// word.
bool close_locked(Table& t, int64_t handle) {
    PipeRecord* rec = lookup(t, handle);
    if (rec == nullptr) return false;
    if (rec->fd > 0) ::close(rec->fd);
    t.freeHandles.push_back(handle);
    t.entries[static_cast<uint64_t>(handle)] = nullptr;
    delete rec;
    return true;
}

// The descriptor of an opened pipe, or -1: a record that was never opened
// still holds 0, which must not turn into the process's standard input.
int descriptor_of(int64_t handle) {
    Table& t = table();
    spin_guard g(t.lock);
    PipeRecord* rec = lookup(t, handle);
    return rec != nullptr && rec->fd > 0 ? rec->fd : -1;
}

}  // namespace

bool PipeTable::validName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strcmp(name, ".") == 0) return false;
    if (std::strstr(name, "..") != nullptr) return false;
    return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr;
}

int64_t PipeTable::create(const char* name, bool attach) {
    if (!validName(name)) return 0;
    nystring path;
    path.format("/tmp/%s", name);
    if (!attach) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            // Only our own FIFO is replaced: anything else at the path may be
            // another user's file or a link aimed at one.
            if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) return 0;
            ::unlink(path.c_str());
        } else if (errno != ENOENT) {
            return 0;
        }
        if (::mkfifo(path.c_str(), 0600) != 0) return 0;
    }
    auto* rec = new (std::nothrow) PipeRecord{0, path, 0, 0};
    if (rec == nullptr) return -1;

    Table& t = table();
    spin_guard g(t.lock);
    if (t.freeHandles.count != 0) {
        rec->handle = t.freeHandles.back();
        t.freeHandles.pop_back();
        t.entries[static_cast<uint64_t>(rec->handle)] = rec;
    } else {
        rec->handle = static_cast<int64_t>(t.entries.count);
        t.entries.push_back(rec);
    }
    return rec->handle;
}

bool PipeTable::open(int64_t handle, bool forRead) {
    Table& t = table();
    nystring path;
    {
        spin_guard g(t.lock);
        PipeRecord* rec = lookup(t, handle);
        if (rec == nullptr) return false;
        path = rec->path;
    }
    // The wait for the other side happens outside the spin word. A link at
    // the path is not followed and only a FIFO is kept, so a file planted in
    // /tmp under the pipe's name is never read or written.
    int fd = ::open(path.c_str(), (forRead ? O_RDONLY : O_WRONLY) | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return false;
    }
    spin_guard g(t.lock);
    PipeRecord* rec = lookup(t, handle);
    if (rec == nullptr) {
        ::close(fd);
        return false;
    }
    rec->fd = fd;
    return true;
}

bool PipeTable::close(int64_t handle) {
    Table& t = table();
    spin_guard g(t.lock);
    return close_locked(t, handle);
}

int32_t PipeTable::read(int64_t handle, void* buffer, int32_t size) {
    int fd = descriptor_of(handle);
    if (fd < 0 || size < 0) return -1;
    return static_cast<int32_t>(::read(fd, buffer, static_cast<size_t>(size)));
}

int32_t PipeTable::write(int64_t handle, const void* data, int32_t length) {
    int fd = descriptor_of(handle);
    if (fd < 0 || length < 0) return -1;
    return static_cast<int32_t>(::write(fd, data, static_cast<size_t>(length)));
}

PipeRecord* PipeTable::find(int64_t handle) {
    Table& t = table();
    spin_guard g(t.lock);
    return lookup(t, handle);
}

void PipeTable::closeAll(int64_t keepRead, int64_t keepWrite) {
    Table& t = table();
    void (*hook)() = nullptr;
    {
        spin_guard g(t.lock);
        for (uint64_t i = 0; i < t.entries.count; ++i) {
            int64_t h = static_cast<int64_t>(i);
            if (h != 0 && (h == keepRead || h == keepWrite)) continue;
            close_locked(t, h);
        }
        t.freeHandles.clear();
        hook = t.shutdownHook;
    }
    if (hook != nullptr) hook();
}

void PipeTable::teardown() {
    Table& t = table();
    spin_guard g(t.lock);
    for (uint64_t i = 0; i < t.entries.count; ++i) close_locked(t, static_cast<int64_t>(i));
    t.entries.clear();
    t.freeHandles.clear();
}

void PipeTable::reserveNullEntry() {
    Table& t = table();
    spin_guard g(t.lock);
    t.entries.push_back(nullptr);
}

void PipeTable::setShutdownHook(void (*hook)()) {
    Table& t = table();
    spin_guard g(t.lock);
    t.shutdownHook = hook;
}

}  // namespace nystl
