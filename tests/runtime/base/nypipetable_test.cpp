/*
 * Checks PipeTable, which hands out integer handles for named FIFOs under /tmp. The table is
 * static state shared by the whole process, so the fixture rebuilds it around each test and
 * unlinks the names used. A pipe goes through create, open, read or write, and close: create with
 * false makes the FIFO node, create with true only attaches to a name, and open takes true for the
 * read side and false for the write side. Opening one side waits for the other, so tests that
 * carry data open the reader on a second thread.
 */
#include "nypipetable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nystl;

namespace {

// Each test starts from a table as the runtime's start-up leaves it and uses
// pipe names of its own, removed afterwards.
class PipeTableTest : public ::testing::Test {
protected:
    std::vector<std::string> paths;

    void SetUp() override {
        // Teardown comes first so that no entry from an earlier test survives. Reserving the null
        // entry then takes index 0, which lets the first create return 1 and leaves 0 free to mean
        // failure.
        PipeTable::teardown();
        PipeTable::reserveNullEntry();
    }
    void TearDown() override {
        PipeTable::teardown();
        for (const auto& p : paths) ::unlink(p.c_str());
    }

    // A fresh name under /tmp that this test removes at the end.
    std::string name(const char* what) {
        // The counter is static, so it keeps rising across tests in one process, and the process
        // id keeps parallel runs apart. With pid 812, the third call for "a" gives
        // quarn_pipe_812_3_a.
        static int serial = 0;
        std::string n = "quarn_pipe_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + "_" + what;
        // Recorded before anything is created, so clean-up also covers a test that stops early.
        // Unlinking a name that never came to exist just fails, and that result is ignored.
        paths.push_back("/tmp/" + n);
        return n;
    }
};

bool is_fifo(const std::string& path, mode_t* mode = nullptr) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a FIFO is not counted as a FIFO.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (mode) *mode = st.st_mode & 0777;
    return S_ISFIFO(st.st_mode);
}

TEST_F(PipeTableTest, HandlesStartAtOneAndReuseTheLastReleased) {
    std::string a = name("a");
    int64_t h = PipeTable::create(a.c_str(), false);
    EXPECT_EQ(h, 1);
    PipeTable::close(h);
    EXPECT_EQ(PipeTable::create(a.c_str(), false), 1);
    EXPECT_EQ(PipeTable::create(name("b").c_str(), false), 2);
    EXPECT_EQ(PipeTable::create(name("c").c_str(), false), 3);
    EXPECT_TRUE(PipeTable::close(1));
    EXPECT_TRUE(PipeTable::close(2));
    EXPECT_TRUE(PipeTable::close(3));
    // If this second close released 3 again, the creates below would hand out 3 twice.
    EXPECT_FALSE(PipeTable::close(3));  // unknown now: ignored
    EXPECT_FALSE(PipeTable::close(0));
    EXPECT_FALSE(PipeTable::close(99));
    // Released handles come back last in, first out: 1, 2, 3 were closed in that order, so 3, 2, 1
    // return, and only then does the table grow to 4.
    EXPECT_EQ(PipeTable::create(name("d").c_str(), true), 3);
    EXPECT_EQ(PipeTable::create(name("e").c_str(), true), 2);
    EXPECT_EQ(PipeTable::create(name("f").c_str(), true), 1);
    EXPECT_EQ(PipeTable::create(name("g").c_str(), true), 4);
    ASSERT_NE(PipeTable::find(2), nullptr);
    EXPECT_EQ(PipeTable::find(2)->handle, 2);
    EXPECT_EQ(PipeTable::find(0), nullptr);
    EXPECT_EQ(PipeTable::find(5), nullptr);
    EXPECT_EQ(PipeTable::find(-1), nullptr);
}

TEST_F(PipeTableTest, CreateMakesAPrivateFifoAndReplacesOnlyItsOwn) {
    std::string n = name("fifo"), path = "/tmp/" + n;
    int64_t h = PipeTable::create(n.c_str(), false);
    ASSERT_GT(h, 0);
    EXPECT_STREQ(PipeTable::find(h)->path.c_str(), path.c_str());
    // An fd of 0 marks an entry that was never opened; create does not open the FIFO.
    EXPECT_EQ(PipeTable::find(h)->fd, 0);
    mode_t mode = 0;
    ASSERT_TRUE(is_fifo(path, &mode));
    EXPECT_EQ(mode & 077, 0u) << "no access for group or others";
    // Our own FIFO is replaced by a new one.
    EXPECT_GT(PipeTable::create(n.c_str(), false), 0);
    EXPECT_TRUE(is_fifo(path));

    // A regular file or a link is left as it is.
    std::string file = name("file"), link = name("link");
    FILE* f = std::fopen(("/tmp/" + file).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
    // The link points at a live FIFO, so a check that followed links would mistake it for a pipe
    // and replace it.
    ASSERT_EQ(::symlink(path.c_str(), ("/tmp/" + link).c_str()), 0);
    EXPECT_EQ(PipeTable::create(file.c_str(), false), 0);
    EXPECT_EQ(PipeTable::create(link.c_str(), false), 0);
    struct stat st;
    ASSERT_EQ(::lstat(("/tmp/" + file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Seven bytes is the length of "keep me", so the file was neither truncated nor rewritten.
    EXPECT_EQ(st.st_size, 7);
    ASSERT_EQ(::lstat(("/tmp/" + link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Attached to a path that is not a FIFO, opening fails instead of reading
    // or writing the file (or following the link).
    int64_t toFile = PipeTable::create(file.c_str(), true);
    int64_t toLink = PipeTable::create(link.c_str(), true);
    EXPECT_FALSE(PipeTable::open(toFile, false));
    EXPECT_FALSE(PipeTable::open(toLink, false));
    EXPECT_EQ(PipeTable::write(toFile, "x", 1), -1);
}

TEST_F(PipeTableTest, BadNamesAreRefusedWithoutTouchingFiles) {
    std::string victim = name("victim");
    std::string inner = victim + "/x";
    // "x..y" shows that two dots are refused anywhere in a name, not only as a whole component.
    const char* bad[] = {"", ".", "..", "../etc", "a/b", "a\\b", "x..y", inner.c_str(), nullptr};
    for (const char* n : bad) {
        SCOPED_TRACE(n ? n : "(null)");
        EXPECT_EQ(PipeTable::create(n, false), 0);
        EXPECT_EQ(PipeTable::create(n, true), 0);
    }
    EXPECT_NE(::access(("/tmp/" + victim).c_str(), F_OK), 0);
    // Nothing was recorded either: the next good name gets handle 1.
    EXPECT_EQ(PipeTable::create(name("ok").c_str(), true), 1);
}

TEST_F(PipeTableTest, AttachToAMissingFifoFailsAtOpen) {
    std::string n = name("missing");
    int64_t h = PipeTable::create(n.c_str(), true);
    EXPECT_EQ(h, 1);
    EXPECT_NE(::access(("/tmp/" + n).c_str(), F_OK), 0) << "attach creates nothing";
    EXPECT_FALSE(PipeTable::open(h, true));
    // Never opened: no descriptor to use (in particular not standard input).
    char c;
    EXPECT_EQ(PipeTable::read(h, &c, 1), -1);
    EXPECT_EQ(PipeTable::write(h, "x", 1), -1);
    EXPECT_FALSE(PipeTable::open(42, true));
}

TEST_F(PipeTableTest, OpenWaitsForTheOtherSideThenCarriesData) {
    std::string n = name("pair");
    int64_t reader = PipeTable::create(n.c_str(), false);
    int64_t writer = PipeTable::create(n.c_str(), true);
    ASSERT_GT(reader, 0);
    ASSERT_GT(writer, 0);

    std::atomic<bool> opened{false};
    std::atomic<bool> result{false};
    // Needs its own thread: opening both ends in turn on one thread would block forever on the
    // first.
    std::thread t([&] {
        result = PipeTable::open(reader, true);
        opened = true;
    });
    // The pause cannot cause a false failure: if the thread has not run yet, the flag is still
    // false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened.load()) << "the read side waits for a writer";
    // Other handles stay usable while one open blocks.
    EXPECT_NE(PipeTable::find(writer), nullptr);
    ASSERT_TRUE(PipeTable::open(writer, false));
    t.join();
    ASSERT_TRUE(result.load());

    EXPECT_EQ(PipeTable::write(writer, "hello", 5), 5);
    char buffer[16] = {};
    // Asks for 16 bytes and gets the 5 available; the zeroed buffer supplies the terminator for
    // the string comparison.
    EXPECT_EQ(PipeTable::read(reader, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(PipeTable::read(reader, buffer, -1), -1);
    PipeTable::close(writer);
    // Zero means end of data on a handle still open, whereas -1 below means the handle itself is
    // gone.
    EXPECT_EQ(PipeTable::read(reader, buffer, sizeof buffer), 0) << "end of data once the writer closed";
    PipeTable::close(reader);
    EXPECT_EQ(PipeTable::read(reader, buffer, sizeof buffer), -1);
    EXPECT_TRUE(is_fifo("/tmp/" + n)) << "closing leaves the FIFO";
}

// Kept at namespace scope because the hook lambda captures nothing.
int hookRuns = 0;

TEST_F(PipeTableTest, CloseAllKeepsTheDebuggerPair) {
    std::string other = name("other"), debug = name("debug");
    int64_t a = PipeTable::create(other.c_str(), false);
    int64_t r = PipeTable::create(debug.c_str(), false);
    int64_t w = PipeTable::create(debug.c_str(), true);
    // The handles are now 1 to 4, with the pair to keep, 2 and 3, between the two to be released.
    int64_t b = PipeTable::create(other.c_str(), true);
    hookRuns = 0;
    PipeTable::setShutdownHook([] { ++hookRuns; });
    PipeTable::closeAll(r, w);
    PipeTable::setShutdownHook(nullptr);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_EQ(PipeTable::find(a), nullptr);
    EXPECT_EQ(PipeTable::find(b), nullptr);
    ASSERT_NE(PipeTable::find(r), nullptr);
    ASSERT_NE(PipeTable::find(w), nullptr);

    // Opening and passing a byte shows that the kept entries still work under their old handles,
    // not merely that they can be found.
    std::thread t([&] { EXPECT_TRUE(PipeTable::open(r, true)); });
    ASSERT_TRUE(PipeTable::open(w, false));
    t.join();
    EXPECT_EQ(PipeTable::write(w, "k", 1), 1);
    char c = 0;
    EXPECT_EQ(PipeTable::read(r, &c, 1), 1);
    EXPECT_EQ(c, 'k');
    // The released handles were dropped with their stack: new pipes go to
    // the end of the table.
    EXPECT_EQ(PipeTable::create(name("later").c_str(), true), 5);
}

}  // namespace
