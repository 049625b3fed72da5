/*
 * Exercises a log that filters records by a level mask, formats them and hands them to registered
 * listeners, together with the replaceable hooks that carry text to the console. The listener
 * table, the mask and the hooks are process-wide, so the fixture puts the log back to its initial
 * state around each test. Listeners that record or count stand at the receiving end. The console
 * tests either install a recording hook or point descriptor 1 at a pipe and read back what
 * arrived.
 */
#include "nylog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every text it receives.
class Recorder : public nystl::nylogcat_stream {
public:
    // Copies by length rather than up to a zero byte, so the recorded text is exactly what was
    // passed and stays readable after the call returns.
    int write(uint32_t level, const char* text, uint32_t length) override {
        levels.push_back(level);
        texts.emplace_back(text, length);
        return 0;
    }
    std::vector<uint32_t> levels;
    std::vector<std::string> texts;
};

// Counts atomically, so the total stays right when several threads deliver at once. Recorder's
// plain vectors have no such protection, which is why the threaded test uses this class.
class Counter : public nystl::nylogcat_stream {
public:
    int write(uint32_t, const char*, uint32_t) override {
        calls.fetch_add(1);
        return 0;
    }
    std::atomic<int> calls{0};
};

// The write hook is a bare function pointer with no context argument, so the recording function
// finds its target through this global. It must point at a live vector before the hook is called.
std::vector<std::string>* console_calls = nullptr;

int record_console(const char* bytes, uint64_t count) {
    console_calls->emplace_back(bytes, count);
    return static_cast<int>(count);
}

class NyLog : public ::testing::Test {
protected:
    void SetUp() override { nystl::log_init(); }
    // Listeners and the vector behind console_calls are locals of the test body and are already
    // gone here. Resetting the log and the hook drops those stale pointers before the next test
    // logs anything.
    void TearDown() override {
        nystl::log_init();
        set_console_write_hook(nullptr);
        console_calls = nullptr;
    }
};

}  // namespace

// A level passes only if bits of both kinds survive the mask: 0x10000 alone and 0x0001 alone fail,
// while 0x80000001 has one of each and passes.
TEST_F(NyLog, LevelMustHitACategoryAndASeverity) {
    struct Case {
        uint32_t level;
        bool passes;
    } cases[] = {
        {0x10000, false}, {0x0001, false}, {0, false},          {MSG_ERROR, true},
        {MSG_WARNING, true}, {MSG_HINT, true}, {0x80000001u, true},
    };
    for (const auto& c : cases) EXPECT_EQ(nystl::log_enabled(c.level), c.passes) << std::hex << c.level;

    // The first argument adds mask bits and the second removes them. The result ~0x8 also shows
    // that initialisation leaves every bit set.
    nystl::log_change_mask(0, 0x8);
    EXPECT_FALSE(nystl::log_enabled(MSG_WARNING));
    EXPECT_TRUE(nystl::log_enabled(MSG_ERROR));
    EXPECT_TRUE(nystl::log_enabled(MSG_HINT));
    EXPECT_EQ(nystl::log_get_mask(), ~0x8u);

    // Hint keeps a bit of each kind under 0x10001. Error lacks its severity bit until 0x10 is
    // added, although its category already passes.
    nystl::log_set_mask(0x10001);
    EXPECT_TRUE(nystl::log_enabled(MSG_HINT));
    EXPECT_FALSE(nystl::log_enabled(MSG_ERROR));
    nystl::log_change_mask(0x10, 0);
    EXPECT_TRUE(nystl::log_enabled(MSG_ERROR));
}

TEST_F(NyLog, RegistrationSlots) {
    // One recorder more than the eight slots, so that the ninth registration can be refused.
    Recorder r[9];
    EXPECT_EQ(nystl::log_add_listener(&r[0]), 1);
    EXPECT_EQ(nystl::log_add_listener(&r[0]), 1);  // already there: one registration
    EXPECT_EQ(nystl::log_listener_count.load(), 1u);
    // The result is the number of listeners reached. A duplicate registration would give 2 here
    // and record the text twice.
    EXPECT_EQ(nystl::log_dispatch(MSG_HINT, "x", 1), 1);
    EXPECT_EQ(r[0].texts.size(), 1u);

    for (int i = 1; i < 8; ++i) EXPECT_EQ(nystl::log_add_listener(&r[i]), 1);
    EXPECT_EQ(nystl::log_add_listener(&r[8]), 0);  // a ninth is refused
    EXPECT_EQ(nystl::log_listener_count.load(), 8u);

    EXPECT_EQ(nystl::log_remove_listener(&r[3]), 1);
    EXPECT_EQ(nystl::log_remove_listener(&r[3]), 0);
    EXPECT_EQ(nystl::log_add_listener(&r[8]), 1);  // takes the freed slot
    // Slot 3 is the one r[3] left, so a removal makes room without the other listeners having to
    // move.
    EXPECT_EQ(nystl::log_listeners[3], &r[8]);
    EXPECT_EQ(nystl::log_dispatch(MSG_HINT, "y", 1), 8);
    EXPECT_EQ(r[3].texts.size(), 0u);
    EXPECT_EQ(r[8].texts.size(), 1u);

    nystl::log_init();  // forgets every registration
    EXPECT_EQ(nystl::log_listener_count.load(), 0u);
    EXPECT_EQ(nystl::log_dispatch(MSG_HINT, "z", 1), 0);
}

TEST_F(NyLog, PrintfFiltersFormatsAndDelivers) {
    // No listener: nothing is delivered, the result is level & mask.
    nystl::log_change_mask(0, 0x8);
    EXPECT_EQ(nystl::log_printf(MSG_HINT, "none %d", 1), static_cast<int>(MSG_HINT));

    Recorder r;
    nystl::log_add_listener(&r);
    // With a listener present, a filtered record still returns level & mask. A nonzero result
    // therefore does not prove delivery; here the category bits remain although the severity bit
    // is masked.
    EXPECT_EQ(nystl::log_printf(MSG_WARNING, "dropped"), static_cast<int>(MSG_WARNING & ~0x8u));
    EXPECT_TRUE(r.texts.empty());

    // A record that passes returns the listener count instead, which is 1.
    EXPECT_EQ(nystl::log_printf(MSG_ERROR, "%s(%d): %s", "file.brs", 12, "bad"), 1);
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0], "file.brs(12): bad");
    EXPECT_EQ(r.levels[0], static_cast<uint32_t>(MSG_ERROR));
}

TEST_F(NyLog, LongRecordsArriveWhole) {
    Recorder r;
    nystl::log_add_listener(&r);
    // 4095 characters and their terminating zero take exactly 4096 bytes, and 4096 characters take
    // one more. The larger sizes go well past that boundary, and the distinct first and last
    // characters expose a cut at either end.
    for (size_t size : {4095u, 4096u, 5000u, 20000u}) {
        std::string text(size, 'm');
        text[0] = '<';
        text[size - 1] = '>';
        EXPECT_EQ(nystl::log_printf(MSG_HINT, "%s", text.c_str()), 1);
        ASSERT_FALSE(r.texts.empty());
        EXPECT_EQ(r.texts.back().size(), size);
        EXPECT_EQ(r.texts.back(), text);
    }
}

// Each record reaches the console in one write, its continuation lines
// indented: a record's lines cannot be split by another writer's, and a
// compile with many warnings makes one system call per warning.
TEST_F(NyLog, CompilerLogcatIndentsContinuationLines) {
    // Every newline in the text is followed by one space, and one newline is added at the end even
    // if the text already has one. So "ab\n" becomes "ab\n \n", its empty last line being indented
    // too.
    struct Case {
        std::string text;
        std::vector<std::string> writes;
    } cases[] = {
        {"a\nb", {"a\n b\n"}},
        {"ab\n", {"ab\n \n"}},
        {"", {"\n"}},
        {"\n\n", {"\n \n \n"}},
        {"one line", {"one line\n"}},
        // Longer than the listener's own buffer: still one write.
        {std::string(3000, 'x') + "\n" + std::string(10, 'y'), {std::string(3000, 'x') + "\n " + std::string(10, 'y') + "\n"}},
    };
    std::vector<std::string> calls;
    console_calls = &calls;
    set_console_write_hook(record_console);
    nyCompilerLogcat cat;
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(cat.write(MSG_ERROR, c.text.data(), static_cast<uint32_t>(c.text.size())), 0);
        EXPECT_EQ(calls, c.writes) << c.text;
    }

    // Only `length` bytes are the message.
    calls.clear();
    cat.write(MSG_ERROR, "a\nbXYZ", 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"a\n b\n"}));

    // Through the log.
    calls.clear();
    nystl::log_add_listener(&cat);
    nystl::log_printf(MSG_ERROR, "x(%d)\n%s", 3, "detail");
    // Joined before comparing, so this part checks the bytes that arrive and not how many writes
    // carried them.
    std::string joined;
    for (const auto& s : calls) joined += s;
    EXPECT_EQ(joined, "x(3)\n detail\n");
}

TEST_F(NyLog, ConsoleWriterWithoutHookWritesNothing) {
    set_console_write_hook(nullptr);
    EXPECT_EQ(compilerConsoleWrite("abc", 3), 0);
}

TEST_F(NyLog, StdoutWriterWritesToDescriptorOne) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Empties stdio's buffer while descriptor 1 is still the real output. Text left in it could
    // otherwise be flushed into the pipe and spoil the comparison.
    fflush(stdout);
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[1], 1), 1);
    set_console_write_hook(consoleStdoutWrite);
    int written = compilerConsoleWrite("hello\n", 6);
    // Restores the real output before the checks, so failure messages do not vanish into the pipe.
    // With fds[1] closed as well, no write end remains, and the read reports end of file instead
    // of blocking if nothing was written.
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    char buf[16] = {};
    ssize_t got = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(written, 6);
    EXPECT_EQ(std::string(buf, got > 0 ? got : 0), "hello\n");
}

// The printer goes through stdout's buffer, the writer straight to the
// descriptor: after a flush the two arrive in the order they were made.
TEST_F(NyLog, PrinterAndWriterShareTheConsole) {
    set_console_print_hook(nullptr);
    EXPECT_EQ(compilerConsolePrint("lost"), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[1], 1), 1);
    set_console_print_hook(consoleStdoutPrint);
    set_console_write_hook(consoleStdoutWrite);
    EXPECT_GE(compilerConsolePrint("progress "), 0);
    // Pushes the buffered text out before the next call bypasses the buffer. Without this,
    // "diagnostic " could reach the pipe ahead of "progress ".
    fflush(stdout);
    compilerConsoleWrite("diagnostic ", 11);
    compilerConsolePrint("done\n");
    // Must run while descriptor 1 is still the pipe, or "done" would go to the restored output.
    fflush(stdout);
    // TearDown resets only the write hook, so the print hook has to be cleared here.
    set_console_print_hook(nullptr);
    dup2(saved, 1);
    close(saved);
    close(fds[1]);
    char buf[64] = {};
    ssize_t got = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, got > 0 ? got : 0), "progress diagnostic done\n");
    // Neither writer leaves the console lock taken.
    ASSERT_EQ(pthread_mutex_trylock(&consoleOutputMutex), 0);
    // The successful trylock took the mutex, so it must be given back for later console users.
    pthread_mutex_unlock(&consoleOutputMutex);
}

// A listener that stays registered receives every record while other threads
// register and remove listeners.
TEST_F(NyLog, DispatchesRunAlongsideRegistration) {
    Counter steady, churn;
    nystl::log_add_listener(&steady);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop.load()) {
            nystl::log_add_listener(&churn);
            nystl::log_remove_listener(&churn);
        }
    });
    const int threads = 3, per_thread = 2000;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back([] {
            for (int i = 0; i < per_thread; ++i) nystl::log_printf(MSG_HINT, "record %d", i);
        });
    }
    // The loggers finish before the changer is told to stop, so registration keeps changing
    // throughout the logging.
    for (auto& t : loggers) t.join();
    stop.store(true);
    changer.join();
    // Exactly 3 * 2000 = 6000 calls: a lost or doubled delivery changes the figure. The count for
    // churn depends on timing, so it only has an upper limit.
    EXPECT_EQ(steady.calls.load(), threads * per_thread);
    EXPECT_LE(churn.calls.load(), threads * per_thread);
    // Each pass of the changer ends with a removal, so only steady can remain once that thread has
    // been joined.
    EXPECT_EQ(nystl::log_listener_count.load(), 1u);
}
