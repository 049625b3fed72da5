#include "nysys.h"
#include "nysanitizer.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>

using namespace nystl;

namespace {

constexpr int64_t kDay = 86400000;

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

class NySysFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nysys_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  void write(const std::string& p, size_t bytes) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string data(bytes, 'x');
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
  }
  std::string dir_;
};

}  // namespace

TEST(NySysTime, MakeTimeMillisKnownValues) {
  const struct {
    int y, mo, d, h, mi, s, ms, zone;
    int64_t expect;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0, 0, 0},
      {2000, 3, 1, 0, 0, 0, 0, 0, 951868800000},
      {2000, 3, 1, 0, 0, 0, 0, 8, 951868800000 - 28800000},
      {2000, 3, 1, 0, 0, 0, 0, -5, 951868800000 + 18000000},
      {1970, 1, 1, 0, 0, 0, 999, 0, 999},
      {1969, 12, 31, 23, 59, 59, 0, 0, -1000},
      {2038, 1, 19, 3, 14, 8, 0, 0, 2147483648000},
      {2024, 3, 0, 0, 0, 0, 0, 0, 1709164800000},  // day 0: 29 February
      {2023, 13, 1, 0, 0, 0, 0, 0, 1704067200000},  // month 13: January of the next year
      {2024, 1, 1, 24, 0, 0, 0, 0, 1704153600000},  // hour 24: next day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_time_millis(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms, c.zone), c.expect)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s << "." << c.ms << " zone "
        << c.zone;
  }
}

TEST(NySysTime, LeapDaysAndAgreementWithTheCLibrary) {
  const struct {
    int year;
    bool leap;
  } years[] = {{2024, true}, {2023, false}, {2000, true}, {1900, false}, {2100, false}, {1600, true}};
  for (const auto& c : years) {
    const int64_t feb28 = make_time_millis(c.year, 2, 28, 0, 0, 0, 0, 0);
    const int64_t mar1 = make_time_millis(c.year, 3, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(mar1 - feb28, (c.leap ? 2 : 1) * kDay) << c.year;
    if (c.leap) {
      EXPECT_EQ(mar1 - make_time_millis(c.year, 2, 29, 0, 0, 0, 0, 0), kDay) << c.year;
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    struct tm t = {};
    t.tm_year = 1 + static_cast<int>(rng() % 230);  // 1901 to 2130
    t.tm_mon = static_cast<int>(rng() % 12);
    t.tm_mday = 1 + static_cast<int>(rng() % 28);
    t.tm_hour = static_cast<int>(rng() % 24);
    t.tm_min = static_cast<int>(rng() % 60);
    t.tm_sec = static_cast<int>(rng() % 60);
    const int y = t.tm_year + 1900, mo = t.tm_mon + 1, d = t.tm_mday, h = t.tm_hour, mi = t.tm_min, s = t.tm_sec;
    const int64_t expect = static_cast<int64_t>(timegm(&t)) * 1000 + 123;
    ASSERT_EQ(make_time_millis(y, mo, d, h, mi, s, 123, 0), expect) << y << "-" << mo << "-" << d;
  }
}

TEST(NySysTime, LocalZoneOffset) {
  // POSIX TZ strings name the offset west of UTC, so "XXX-8" is eight hours east.
  // A zone thirteen hours east compares hours only and so reads as eleven west.
  const struct {
    const char* tz;
    int hours;
  } cases[] = {{"UTC0", 0}, {"XXX-8", 8}, {"XXX+5", -5}, {"XXX-13", -11}};
  for (const auto& c : cases) {
    ScopedZone zone(c.tz);
    EXPECT_EQ(local_utc_offset_hours(), c.hours) << c.tz;
  }
  ScopedZone zone("XXX-8");
  EXPECT_EQ(make_time_millis(2000, 3, 1, 0, 0, 0, 0, LOCAL_TIME_ZONE), make_time_millis(2000, 3, 1, 0, 0, 0, 0, 8));
}

TEST(NySysTime, ClocksAndSleep) {
  const uint64_t wall = current_time_millis();
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  EXPECT_LE(wall / 1000, now + 1);
  EXPECT_GE(wall / 1000 + 1, now);

  EXPECT_EQ(sleep_millis(0), 0);
  // 1,050 ms: both the whole second and the remainder must be slept.
  const uint64_t start = monotonic_millis();
  EXPECT_EQ(sleep_millis(1050), 0);
  const uint64_t elapsed = monotonic_millis() - start;
  EXPECT_GE(elapsed, 1050u);
  EXPECT_LT(elapsed, 3000u);
  EXPECT_GE(current_time_millis() - wall, 1000u);
}

TEST(NySysProcess, IdsOfProcessAndThreads) {
  EXPECT_EQ(process_id(), static_cast<uint64_t>(getpid()));
  const uint64_t mine = current_thread_id();
  EXPECT_EQ(mine, static_cast<uint64_t>(syscall(SYS_gettid)));
  uint64_t other = 0;
  std::thread t([&] { other = current_thread_id(); });
  t.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(NySysProcess, StartProgramReportsTheChildByItsExitStatus) {
  const struct {
    const char* path;
    const char* arg;
    int status;
  } cases[] = {{"/bin/true", "true", 0}, {"/bin/false", "false", 1}, {"/nonexistent/program", "x", 255}};
  for (const auto& c : cases) {
    if (c.status != 255 && access(c.path, X_OK) != 0) continue;
    ASSERT_TRUE(start_program(c.path, c.arg)) << c.path;
    int status = 0;
    pid_t pid;
    do {
      pid = waitpid(-1, &status, 0);
    } while (pid == -1 && errno == EINTR);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.path;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.path;
  }
}

TEST_F(NySysFiles, ExistsAndSize) {
  write(path("empty"), 0);
  write(path("small"), 12345);
  EXPECT_TRUE(file_exists(path("empty").c_str()));
  EXPECT_TRUE(file_exists(dir_.c_str()));
  EXPECT_FALSE(file_exists(path("missing").c_str()));
  EXPECT_FALSE(file_exists(""));

  EXPECT_EQ(file_size(path("empty").c_str()), 0);
  EXPECT_EQ(file_size(path("small").c_str()), 12345);
  EXPECT_EQ(file_size(path("missing").c_str()), -1);
  EXPECT_EQ(file_size(path("missing/below").c_str()), -1);

  // Sizes beyond 32 bits come back whole (a sparse file takes no space).
  const std::string big = path("big");
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const off_t size = (off_t{5} << 30) + 7;
  const bool sized = ftruncate(fd, size) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "no sparse file support here";
  EXPECT_EQ(file_size(big.c_str()), static_cast<int64_t>(size));
}

// Only the no-answer path is exercised: the probe is never sent where a
// broadcast could reach a real network.
TEST(NySysNetwork, ProbeWithoutABroadcastRouteGivesNothing) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  to.sin_port = htons(9);
  // Connecting a datagram socket sends nothing; it only looks the route up.
  const bool routed = connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  if (routed) GTEST_SKIP() << "this host has a broadcast route; the probe would go out on the network";

  const uint64_t start = monotonic_millis();
  const nystring address = broadcast_probe_address();
  const uint64_t elapsed = monotonic_millis() - start;
  EXPECT_EQ(address.length, 0u);
  EXPECT_GE(elapsed, 90u);
  EXPECT_LT(elapsed, 2000u);
}

namespace {

// pthread_getattr_np's bounds of the calling thread's stack.
bool libraryStack(uintptr_t* low, size_t* size) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  size_t bytes = 0;
  pthread_attr_getstack(&attr, &base, &bytes);
  pthread_attr_destroy(&attr);
  *low = reinterpret_cast<uintptr_t>(base);
  *size = bytes;
  return base != nullptr;
}

// The bounds worked out for this thread equal the library's, and hold the
// caller's frame.
void expectLibraryStack() {
  uintptr_t low = 0, expectedLow = 0;
  size_t size = 0, expectedSize = 0;
  ASSERT_TRUE(current_thread_stack(&low, &size));
  ASSERT_TRUE(libraryStack(&expectedLow, &expectedSize));
  EXPECT_EQ(low, expectedLow);
  EXPECT_EQ(size, expectedSize);
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  EXPECT_GE(here, low);
  EXPECT_LT(here, low + size);
}

}  // namespace

// Run by StackOfTheFirstThreadUnderEachLimit in a process of its own.
TEST(NySysStack, StackOfTheFirstThreadMatchesTheLibrary) {
  expectLibraryStack();
}

TEST(NySysStack, StackOfAnotherThreadMatchesTheLibrary) {
  uintptr_t mainLow = 0;
  size_t mainSize = 0;
  ASSERT_TRUE(current_thread_stack(&mainLow, &mainSize));
  uintptr_t low = 0;
  size_t size = 0;
  std::thread other([&] {
    expectLibraryStack();
    current_thread_stack(&low, &size);
  });
  other.join();
  EXPECT_NE(low, mainLow);
}

// The first thread's stack depends on the stack limit and on what lies above
// it (arguments, environment, the program's file name): the bounds match the
// library's for limits below, at and above the largest worked out (64 MiB),
// unlimited, and with a large environment.
TEST(NySysStack, StackOfTheFirstThreadUnderEachLimit) {
  struct Case {
    rlim_t limit;
    size_t environmentBytes;
  } cases[] = {
      {rlim_t(1) << 20, 0},           {rlim_t(8) << 20, 0},  {(rlim_t(8) << 20) + 4095, 0},
      {rlim_t(64) << 20, 0},          {(rlim_t(64) << 20) + 4096, 0}, {RLIM_INFINITY, 0},
      {rlim_t(8) << 20, size_t(200) << 10}, {rlim_t(1) << 20, size_t(160) << 10},
  };
#ifdef NY_ADDRESS_CHECKED
  constexpr bool addressChecked = true;
#else
  constexpr bool addressChecked = false;
#endif
  for (const Case& c : cases) {
    // The address checker's own start-up fails on a stack whose end is not
    // page-aligned, before any of our code runs: that limit is left to the
    // plain build.
    if (addressChecked && c.limit != RLIM_INFINITY && c.limit % 4096 != 0) continue;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit limit;
      getrlimit(RLIMIT_STACK, &limit);
      limit.rlim_cur = c.limit;
      if (limit.rlim_max != RLIM_INFINITY && (c.limit == RLIM_INFINITY || c.limit > limit.rlim_max)) _exit(77);
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(77);
      // One string may not pass 128 KiB: the environment is made of several.
      for (size_t made = 0, n = 0; made < c.environmentBytes; made += 50000, ++n) {
        const std::string name = "QUARN_STACK_FILLER" + std::to_string(n);
        setenv(name.c_str(), std::string(50000, 'x').c_str(), 1);
      }
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 1);
      execl("/proc/self/exe", "nysys_test", "--gtest_filter=NySysStack.StackOfTheFirstThreadMatchesTheLibrary",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) continue;  // a hard limit below the case
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << c.limit << ", environment " << c.environmentBytes;
  }
}
