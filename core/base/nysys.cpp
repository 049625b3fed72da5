#include "nysys.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#if defined(__linux__) && defined(__GLIBC__)
#include <sys/auxv.h>
#endif

#include <cstdio>
#include <cstring>
#include <ctime>

namespace nystl {

int local_utc_offset_hours() {
  const time_t now = time(nullptr);
  struct tm local;
  struct tm utc;
  localtime_r(&now, &local);
  mktime(&local);
  gmtime_r(&now, &utc);
  int h = local.tm_hour - utc.tm_hour;
  if (h < -12) h += 24;
  if (h > 12) h -= 24;
  return h;
}

int64_t make_time_millis(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int zone) {
  if (zone == LOCAL_TIME_ZONE) zone = local_utc_offset_hours();
  // March is month 1 of the shifted year, so the leap day ends the year.
  int64_t y = year;
  int64_t m = static_cast<int64_t>(month) - 2;
  if (m <= 0) {
    m += 12;
    y -= 1;
  }
  const int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + 367 * m / 12 + day;
  // Absurd field values wrap instead of overflowing.
  uint64_t t = static_cast<uint64_t>(days) * 24 + static_cast<uint64_t>(static_cast<int64_t>(hour) - zone);
  t = t * 60 + static_cast<uint64_t>(static_cast<int64_t>(minute));
  t = t * 60 + static_cast<uint64_t>(static_cast<int64_t>(second));
  // 62,164,713,600,000: 1970-01-01 in the shifted calendar, in milliseconds.
  t = t * 1000 + static_cast<uint64_t>(static_cast<int64_t>(millisecond)) - 62164713600000ull;
  return static_cast<int64_t>(t);
}

uint64_t current_time_millis() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

uint64_t monotonic_millis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int sleep_millis(uint32_t ms) {
  sleep(ms / 1000);
  return usleep((ms % 1000) * 1000);
}

bool start_program(const char* path, const char* argument) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl(path, argument, static_cast<char*>(nullptr));
    _exit(-1);
  }
  return true;
}

uint64_t current_thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

uint64_t process_id() { return static_cast<uint64_t>(getpid()); }

#if defined(__linux__) && defined(__GLIBC__)
// The top of the first thread's stack as the program's start-up code found
// it (glibc's own record, which its thread attributes start from).
extern "C" void* __libc_stack_end;

namespace {

// The first thread's stack as glibc's pthread_getattr_np gives it, without
// the memory map: the top is the page above __libc_stack_end, and the size
// the stack limit less what lies between that page and the top of the
// stack's mapping (the program's arguments and environment), rounded down
// to a page.  The kernel copies the program's file name first, ending one
// pointer below the top of the mapping, so AT_EXECFN gives that top.  The
// library also cuts the size at the mapping below, which lies at least
// 128 MiB under the stack's top when the limit is finite (the kernel keeps
// that much room for the stack): only limits up to kMaxLimit are worked
// out here.  False when the numbers do not fit a stack laid out so, or the
// caller is not on it (another thread).
bool firstThreadStack(uintptr_t* low, size_t* size) {
    constexpr rlim_t kMaxLimit = rlim_t(64) << 20;
    const char* fileName = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    const uintptr_t page = uintptr_t(getauxval(AT_PAGESZ));
    const uintptr_t libcEnd = reinterpret_cast<uintptr_t>(__libc_stack_end);
    if (!fileName || page == 0 || (page & (page - 1)) != 0 || libcEnd == 0) return false;
    const uintptr_t mappingTop = reinterpret_cast<uintptr_t>(fileName) + std::strlen(fileName) + 1 + sizeof(void*);
    if (mappingTop % page != 0 || libcEnd >= mappingTop) return false;
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kMaxLimit)
        return false;
    const uintptr_t top = (libcEnd & ~(page - 1)) + page;
    const uintptr_t above = mappingTop - top;
    if (uintptr_t(limit.rlim_cur) <= above) return false;
    const uintptr_t bytes = (uintptr_t(limit.rlim_cur) - above) & ~(page - 1);
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (bytes == 0 || here >= top || here < top - bytes) return false;
    *low = top - bytes;
    *size = size_t(bytes);
    return true;
}

}  // namespace
#endif

bool current_thread_stack(uintptr_t* low, size_t* size) {
#if defined(__linux__) && defined(__GLIBC__)
    if (firstThreadStack(low, size)) return true;
#endif
    void* base = nullptr;
    size_t bytes = 0;
#if defined(__APPLE__)
    pthread_t self = pthread_self();
    bytes = pthread_get_stacksize_np(self);
    base = static_cast<char*>(pthread_get_stackaddr_np(self)) - bytes;
#else
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    pthread_attr_getstack(&attr, &base, &bytes);
    pthread_attr_destroy(&attr);
#endif
    if (!base || bytes == 0) return false;
    *low = reinterpret_cast<uintptr_t>(base);
    *size = bytes;
    return true;
}

bool file_exists(const char* path) { return access(path, F_OK) != -1; }

int64_t file_size(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  fseeko(f, 0, SEEK_END);
  const off_t size = ftello(f);
  std::fclose(f);
  return static_cast<int64_t>(size);
}

nystring broadcast_probe_address() {
  nystring result;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return result;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);

  struct sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  uint32_t port = 1;
  for (; port <= 65535; ++port) {
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) == 0) break;
  }
  if (port > 65535) {
    close(fd);
    return result;
  }

  // 20 bytes: two 64-bit identity words, left zero so that no address of this
  // process goes out on the network, then the bound port in host byte order.
  uint8_t probe[20];
  std::memset(probe, 0, sizeof probe);
  std::memcpy(probe + 16, &port, sizeof port);

  struct sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  target.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, probe, sizeof probe, 0, reinterpret_cast<struct sockaddr*>(&target), sizeof target);

  struct timeval timeout;
  timeout.tv_sec = 0;
  timeout.tv_usec = 100000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  for (;;) {
    uint8_t answer[20];
    struct sockaddr_in from;
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        recvfrom(fd, answer, sizeof answer, 0, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    if (n == -1) break;
    if (n == static_cast<ssize_t>(sizeof probe) && std::memcmp(answer, probe, sizeof probe) == 0) {
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) != nullptr) result = text;
      break;
    }
  }
  close(fd);
  return result;
}

}  // namespace nystl
