// The readiness-event queue the socket engine is written against: filters
// per descriptor (read or write), edge-triggered registrations, a harvest of
// up to a batch of event records in one call, and the option this machine's
// TCP stack does not have. Registrations carry one user-data word, which the
// engine uses for the operation type of the descriptor.
#pragma once
#include <cstdint>

namespace nystl {
namespace platform {

// Filters of a registration.
inline constexpr int16_t KEV_FILTER_READ = -1;
inline constexpr int16_t KEV_FILTER_WRITE = -2;
// Both at once: one registration that wakes for input and for room to write.
inline constexpr int16_t KEV_FILTER_READWRITE = -3;

// Flags of a change and of a harvested event.
inline constexpr uint16_t KEV_ADD = 0x0001;
inline constexpr uint16_t KEV_DELETE = 0x0002;
inline constexpr uint16_t KEV_CLEAR = 0x0020;   // edge-triggered
inline constexpr uint16_t KEV_ERROR = 0x4000;   // the descriptor reported an error
inline constexpr uint16_t KEV_EOF = 0x8000;     // the peer hung up

// One harvested event.
struct kevent_rec {
    int64_t ident;    // the descriptor
    int16_t filter;   // KEV_FILTER_READ when input is ready, else KEV_FILTER_WRITE
    uint16_t flags;   // KEV_ERROR, KEV_EOF
    uint32_t fflags;  // 0
    int64_t data;     // 0
    uint64_t udata;   // the user-data word of the registration
};

// A new queue descriptor, -1 on failure (errno set).
int kq_create();
// Closes the queue; the platform result.
int kq_close(int kq);
// KEV_ADD (with KEV_CLEAR for edge-triggered) registers fd for the filter,
// or updates it when fd is already registered; KEV_DELETE removes it.
// 0, or -1 with errno.
int kq_change(int kq, int fd, int16_t filter, uint16_t flags, uint64_t udata);
// Replaces whatever fd is registered for by the filter and user data
// (edge-triggered), registering it when it was not. 0, or -1 with errno.
int kq_switch(int kq, int fd, int16_t filter, uint64_t udata);
// Waits for events (timeoutMs < 0: without limit) and fills at most max
// records. The count, 0 on time-out, -1 with errno on failure; an interrupted
// wait is resumed.
int kq_harvest(int kq, kevent_rec* out, int max, int timeoutMs);
// A non-blocking pipe for waking a harvest; false with errno on failure.
bool kq_wakeup_pipe(int fds[2]);

// TCP_NOOPT does not exist here: setting does nothing and reports false,
// reading reports false.
bool tcp_noopt_set(int fd, int value);
bool tcp_noopt_get(int fd);

}  // namespace platform
}  // namespace nystl
