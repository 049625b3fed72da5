/*
 * Maps the event queue onto Linux epoll: filters become event masks, and the descriptor and user
 * data travel inside epoll's own data word, from which a harvest rebuilds its records. An epoll
 * queue holds one registration per descriptor, so registering a second filter replaces the first,
 * and waiting for both directions takes KEV_FILTER_READWRITE.
 */
#include "platform/nykevent.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace nystl {
namespace platform {

namespace {

// The user-data word travels in the upper half of the epoll word, the
// descriptor in the lower half, so a harvest needs no table of its own.
uint64_t pack(int fd, uint64_t udata) { return (udata << 32) | static_cast<uint32_t>(fd); }

uint32_t events_of(int16_t filter, bool edge) {
    uint32_t ev = 0;
    // EPOLLRDHUP also reports a peer that has shut down just its sending side.
    if (filter == KEV_FILTER_READ || filter == KEV_FILTER_READWRITE) ev |= EPOLLIN | EPOLLRDHUP;
    if (filter == KEV_FILTER_WRITE || filter == KEV_FILTER_READWRITE) ev |= EPOLLOUT;
    if (edge) ev |= EPOLLET;
    return ev;
}

// Tries to add first, as kq_change mostly suits new descriptors; EEXIST turns the call into an
// update.
int ctl_add_or_modify(int kq, int fd, uint32_t events, uint64_t word) {
    struct epoll_event e = {};
    e.events = events;
    e.data.u64 = word;
    if (epoll_ctl(kq, EPOLL_CTL_ADD, fd, &e) == 0) return 0;
    if (errno != EEXIST) return -1;
    return epoll_ctl(kq, EPOLL_CTL_MOD, fd, &e);
}

}  // namespace

int kq_create() { return epoll_create1(EPOLL_CLOEXEC); }

int kq_close(int kq) { return close(kq); }

int kq_change(int kq, int fd, int16_t filter, uint16_t flags, uint64_t udata) {
    if (flags & KEV_DELETE) {
        struct epoll_event e = {};
        return epoll_ctl(kq, EPOLL_CTL_DEL, fd, &e);
    }
    if (!(flags & KEV_ADD)) {
        errno = EINVAL;
        return -1;
    }
    uint32_t ev = events_of(filter, (flags & KEV_CLEAR) != 0);
    // A mask that is empty or has just the edge bit comes from an unknown filter.
    if (ev == 0 || ev == EPOLLET) {
        errno = EINVAL;
        return -1;
    }
    return ctl_add_or_modify(kq, fd, ev, pack(fd, udata));
}

// The reverse order of ctl_add_or_modify: the descriptor is expected to be registered, so the
// usual case takes one system call.
int kq_switch(int kq, int fd, int16_t filter, uint64_t udata) {
    uint32_t ev = events_of(filter, true);
    if (ev == EPOLLET) {
        errno = EINVAL;
        return -1;
    }
    struct epoll_event e = {};
    e.events = ev;
    e.data.u64 = pack(fd, udata);
    if (epoll_ctl(kq, EPOLL_CTL_MOD, fd, &e) == 0) return 0;
    if (errno != ENOENT) return -1;
    return epoll_ctl(kq, EPOLL_CTL_ADD, fd, &e);
}

int kq_harvest(int kq, kevent_rec* out, int max, int timeoutMs) {
    if (max <= 0) {
        errno = EINVAL;
        return -1;
    }
    // Bounds the array on the stack; further ready events are left for the next harvest.
    if (max > 256) max = 256;
    struct epoll_event evs[256];
    int n;
    do {
        n = epoll_wait(kq, evs, max, timeoutMs < 0 ? -1 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    for (int i = 0; i < n; ++i) {
        kevent_rec& r = out[i];
        uint32_t ev = evs[i].events;
        // Undoes pack: 0x0000000200000007 is descriptor 7 with user data 2. User data must fit in
        // 32 bits to come back whole.
        r.ident = static_cast<int32_t>(evs[i].data.u64 & 0xFFFFFFFFu);
        r.udata = evs[i].data.u64 >> 32;
        // Each event gives one record. Input together with room to write is reported as READ, and
        // so is a hang-up, while an error alone comes as WRITE with KEV_ERROR.
        r.filter = (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) ? KEV_FILTER_READ : KEV_FILTER_WRITE;
        r.flags = 0;
        if (ev & EPOLLERR) r.flags |= KEV_ERROR;
        if (ev & (EPOLLHUP | EPOLLRDHUP)) r.flags |= KEV_EOF;
        r.fflags = 0;
        r.data = 0;
    }
    return n;
}

bool kq_wakeup_pipe(int fds[2]) { return pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0; }

bool tcp_noopt_set(int, int) { return false; }

bool tcp_noopt_get(int) { return false; }

}  // namespace platform
}  // namespace nystl
