// _system_ natives: console, clock, sleep, exit, arrays, platform and program
// queries, crash handlers.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "natives_fixture.h"
#include "nysanitizer.h"

namespace quarnvm {
namespace {

// Calls the natives of the system class by position number and checks three things: the answer in
// the result slot, the exception left pending when a call returns false, and the effect on the
// process. Arguments travel as an array of ValueSlot through call, which fixes the class and hands
// over to the fixture's callStatic. After an expected failure a test reads the pending exception
// and then clears it, so that the next call starts without one. Several tests alter process-wide
// state such as standard output, standard input, the working directory or LANG, and redirect or
// restore it before they end. ArrayCopy adds argument slots that outlive a single call.
enum SystemOrdinal : uint32_t {
    CURRENT_TIME_MILLIS = 0, EXIT = 1, GC = 2, ARRAY_COPY = 3, SLEEP = 14, CREATE_CONSOLE = 15,
    CONSOLE_WRITE = 16, OUTPUT = 17, LOG = 18, CONSOLE_READ = 19, GET_APP_PATH = 20, GET_APP_DIRECTORY = 21,
    GET_WORK_DIRECTOR = 22, GET_PLATFORM_ID = 26, GET_ARCH_ID = 27, GET_OS_BIT = 28, GET_DEFAULT_ENCODING = 29,
    SETUP_LOG_SOURCE = 35, REGISTRY_CRASH_HANDLER = 37, GET_APP_VERSION = 38, GET_APP_TIMESTAMP = 39,
    GET_HOST_NAME = 41,
};

class SystemNatives : public NativesFixture {
protected:
    bool call(uint32_t ordinal, ValueSlot* args, int32_t argc, ValueSlot& result) {
        return callStatic(CLS_SYSTEM, ordinal, args, argc, result);
    }

    // Runs fn with standard output going to a file; answers what was written.
    template <typename Fn>
    std::string captureStdout(Fn fn) {
        // Text still buffered from before the switch would otherwise be flushed into the file and
        // counted as fn's output.
        std::fflush(stdout);
        char path[] = "/tmp/quarn-console-XXXXXX";
        int file = mkstemp(path);
        int saved = dup(1);
        dup2(file, 1);
        fn();
        // Flushes while descriptor 1 still refers to the file. After the next line, anything left
        // in the stdio buffer would go to the real output and be missing from the answer.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::string out;
        char buffer[256];
        // dup2 made descriptor 1 share its file offset with file, so after fn the offset stands
        // behind the last byte written. Without the seek the first read would report end of file.
        lseek(file, 0, SEEK_SET);
        // Appends by the count read, so NUL bytes in the output survive.
        for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
        close(file);
        unlink(path);
        return out;
    }
};

TEST_F(SystemNatives, ConsoleWriteWritesTheBytesAndCountsThem) {
    struct Case {
        bool nil;
        std::string data;
        const char* printed;
        int64_t count;
    } cases[] = {
        {false, "Hello, world\n", "Hello, world\n", 13},
        {false, std::string("a\0b", 3), "a\0b", 3},  // the stored length, not up to a NUL
        {false, "", "", 0},
        {true, "", "nilptr", 6},
    };
    for (const Case& c : cases) {
        ValueSlot data, result;
        if (!c.nil) data.setString(c.data.data(), c.data.size());
        std::string out = captureStdout([&] { EXPECT_TRUE(call(CONSOLE_WRITE, &data, 1, result)); });
        // Built with an explicit length because the second case holds a NUL: a plain conversion of
        // "a\0b" would stop after one byte instead of three.
        EXPECT_EQ(out, std::string(c.printed, size_t(c.count)));
        EXPECT_EQ(result.kind(), VT_LONG);
        EXPECT_EQ(result.integerValue(), c.count);
        data.clear();
        result.clear();
    }
}

TEST_F(SystemNatives, ConsoleReadReadsOneLineIntoTheRange) {
    char path[] = "/tmp/quarn-stdin-XXXXXX";
    int file = mkstemp(path);
    const char input[] = "first line\nxy\n";
    // sizeof counts the literal's closing NUL, so one is taken off: 11 bytes of first line and 3
    // of second reach the file.
    ASSERT_EQ(write(file, input, sizeof input - 1), ssize_t(sizeof input - 1));
    close(file);
    ASSERT_NE(std::freopen(path, "r", stdin), nullptr);

    Array* buffer = makeArray(VT_BYTE, 16);
    ValueSlot args[3], result;
    args[0].setObjectRef(buffer);
    auto read = [&](int64_t offset, int64_t length) {
        args[1].setLong(offset);
        args[2].setLong(length);
        EXPECT_TRUE(call(CONSOLE_READ, args, 3, result));
        return result.integerValue();
    };
    auto* bytes = static_cast<char*>(buffer->arrayData());
    // length 1: nothing read, a NUL stored at the offset.
    bytes[4] = 'z';
    EXPECT_EQ(read(4, 1), 0);
    // The 'z' put there beforehand shows that the native stored the NUL, rather than the byte
    // having been zero all along.
    EXPECT_EQ(bytes[4], 0);
    // A line longer than length - 1 comes in pieces.
    EXPECT_EQ(read(2, 6), 5);
    EXPECT_EQ(std::string(bytes + 2), "first");
    // The call before took 5 bytes, its length of 6 less one for the NUL, so this one resumes at
    // the space and stops after the newline. That leaves "xy\n", 3 bytes, for the next read.
    EXPECT_EQ(read(0, 16), 6);
    EXPECT_EQ(std::string(bytes), " line\n");
    EXPECT_EQ(read(0, 16), 3);
    EXPECT_EQ(read(0, 16), -1) << "end of input";
    // Moves stdin off the temporary file; later reads in this process meet end of input.
    std::freopen("/dev/null", "r", stdin);
    unlink(path);
    for (ValueSlot& a : args) a.clear();
    buffer->dropRootReference();
}

TEST_F(SystemNatives, ConsoleReadRefusesBadBuffersAndRanges) {
    Array* buffer = makeArray(VT_BYTE, 8);
    // Against 8 bytes: -1 + 2 = 1 would pass a check of the end alone, 4 + 5 = 9 runs one byte
    // over, and offset 9 lies outside even with nothing to read. The low 32 bits of 2^62 are zero,
    // so a check that narrowed the length would accept the last case.
    struct Case {
        bool nil;
        int64_t offset, length;
    } cases[] = {
        {true, 0, 4},
        {false, -1, 2},
        {false, 0, -1},  // a negative length is refused, not read as a huge one
        {false, 4, 5},
        {false, 9, 0},
        {false, 1, int64_t(1) << 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.length));
        ValueSlot args[3], result;
        if (!c.nil) args[0].setObjectRef(buffer);
        args[1].setLong(c.offset);
        args[2].setLong(c.length);
        EXPECT_FALSE(call(CONSOLE_READ, args, 3, result));
        EXPECT_TRUE(pendingIs(c.nil ? KEPT_NULL_POINTER : KEPT_INDEX_OUT_OF_BOUNDS));
        // The nil case has no array to measure, so only the range errors are expected to report
        // the requested length.
        if (!c.nil) {
            EXPECT_NE(pendingMessage().find(", request len = "), std::string::npos) << pendingMessage();
        }
        clearPending();
        for (ValueSlot& a : args) a.clear();
    }
    buffer->dropRootReference();
}

TEST_F(SystemNatives, CurrentTimeMillisIsTheWallClock) {
    ValueSlot result;
    int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    ASSERT_TRUE(call(CURRENT_TIME_MILLIS, nullptr, 0, result));
    EXPECT_EQ(result.kind(), VT_LONG);
    // Both sides count whole milliseconds, so a call within the same millisecond gives an equal
    // value; a strict comparison would fail at times.
    EXPECT_GE(result.integerValue(), before);
    // Five seconds leave room for a slow machine, yet would expose an answer in another unit, such
    // as microseconds.
    EXPECT_LT(result.integerValue(), before + 5000);
}

TEST_F(SystemNatives, SleepTakesTheLow32BitsAndRefusesBelowMinusOne) {
    // The thread class has a sleep of its own at static position 0; both must behave alike, so the
    // same checks run on each.
    for (uint32_t cls : {uint32_t(CLS_SYSTEM), uint32_t(CLS_THREAD)}) {
        uint32_t ordinal = cls == CLS_SYSTEM ? uint32_t(SLEEP) : 0u;
        SCOPED_TRACE(cls);
        ValueSlot arg, result;
        arg.setLong(-2);
        EXPECT_FALSE(callStatic(cls, ordinal, &arg, 1, result));
        EXPECT_TRUE(pendingIs(KEPT_ILLEGAL_ARGUMENT));
        EXPECT_EQ(pendingMessage(), "time < 0");
        clearPending();

        // 2^32 + 20 sleeps 20 ms; 0 returns at once.
        for (int64_t value : {(int64_t(1) << 32) + 20, int64_t(0)}) {
            arg.setLong(value);
            auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(callStatic(cls, ordinal, &arg, 1, result));
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_GE(took, std::chrono::milliseconds(value ? 20 : 0));
            // Taken as a full 64-bit count, 2^32 + 20 ms would last over 49 days; ending within a
            // second shows that the upper half is dropped.
            EXPECT_LT(took, std::chrono::milliseconds(1000));
        }
    }
}

TEST_F(SystemNatives, ExitEndsTheProcessWithTheStatus) {
#if defined(NY_ADDRESS_CHECKED)
    // The leak checker runs at exit and would report the live runtime (which
    // exit deliberately leaves behind) with a status of its own.
    GTEST_SKIP() << "exit status is the leak checker's under the address checker";
#endif
    // In this style the child process starts the test binary afresh and runs this test up to the
    // exit call, instead of going on from a fork of a process that may have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ValueSlot arg, result;
    arg.setInt(3);
    // The call runs in the child, so the test process itself lives on and compares the child's
    // status with 3.
    EXPECT_EXIT(call(EXIT, &arg, 1, result), ::testing::ExitedWithCode(3), "");
}

// ---- arrayCopy ----------------------------------------------------------------------------------------

class ArrayCopy : public SystemNatives {
protected:
    // Kept as members so that the array references of the last copy last until TearDown, even when
    // an ASSERT leaves the test early.
    ValueSlot args[5], result;

    // Passes the five arguments in the native's order. The two object slots are cleared first
    // because a null src or dest sets nothing: without that, the slot would still hold the array
    // of the previous copy and the nil cases would not be nil.
    bool copy(Array* src, int64_t srcPos, Array* dest, int64_t destPos, int64_t length) {
        args[0].clear();
        args[2].clear();
        if (src) args[0].setObjectRef(src);
        args[1].setLong(srcPos);
        if (dest) args[2].setObjectRef(dest);
        args[3].setLong(destPos);
        args[4].setLong(length);
        return call(ARRAY_COPY, args, 5, result);
    }
    // Empties the slots before the base fixture's teardown, so that no array is still referenced
    // from here when that runs.
    void TearDown() override {
        for (ValueSlot& a : args) a.clear();
        result.clear();
        SystemNatives::TearDown();
    }
    // The cast is unchecked: use it only on arrays made with VT_INT.
    static int32_t* ints(Array* a) { return static_cast<int32_t*>(a->arrayData()); }
};

TEST_F(ArrayCopy, CopiesPrimitiveRangesAndOverlapsWithinOneArray) {
    Array* a = makeArray(VT_INT, 6);
    Array* b = makeArray(VT_INT, 4);
    for (int i = 0; i < 6; ++i) ints(a)[i] = i + 1;
    ASSERT_TRUE(copy(a, 1, b, 0, 3));
    // Three elements from index 1 fill b[0] to b[2]; b[3] lies outside the range and keeps its
    // initial 0.
    EXPECT_EQ(std::vector<int32_t>(ints(b), ints(b) + 4), (std::vector<int32_t>{2, 3, 4, 0}));
    // Up and down within one array.
    ASSERT_TRUE(copy(a, 0, a, 2, 4));
    // Source 0..3 and destination 2..5 overlap. Copying upwards one element at a time would read
    // the 1 and 2 just written and end in 1, 2, 1, 2, 1, 2.
    EXPECT_EQ(std::vector<int32_t>(ints(a), ints(a) + 6), (std::vector<int32_t>{1, 2, 1, 2, 3, 4}));
    ASSERT_TRUE(copy(a, 2, a, 0, 4));
    // The mirror case: here copying from the top down would go wrong, giving 3, 4, 3, 4, 3, 4.
    EXPECT_EQ(std::vector<int32_t>(ints(a), ints(a) + 6), (std::vector<int32_t>{1, 2, 3, 4, 3, 4}));
    // A zero-length copy at the very end is allowed.
    EXPECT_TRUE(copy(a, 6, b, 4, 0));
    a->dropRootReference();
    b->dropRootReference();
}

TEST_F(ArrayCopy, CopiesStringsAndKeepsTheirCounts) {
    Array* a = makeArray(VT_STRING, 3);
    Array* b = makeArray(VT_STRING, 3);
    // A string array stores its elements as ValueSlots, so they are set and read through the slot
    // interface and not as raw bytes.
    auto* from = static_cast<ValueSlot*>(a->arrayData());
    const char* words[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) from[i].setString(words[i], std::strlen(words[i]));
    ASSERT_TRUE(copy(a, 0, b, 0, 3));
    auto* to = static_cast<ValueSlot*>(b->arrayData());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text(to[i]), words[i]);
    // Moving up within one array must not copy an element it already overwrote.
    ASSERT_TRUE(copy(a, 0, a, 1, 2));
    // An ascending copy, slot by slot, would leave "one" in all three places.
    EXPECT_EQ(text(from[0]), "one");
    EXPECT_EQ(text(from[1]), "one");
    EXPECT_EQ(text(from[2]), "two");
    a->dropRootReference();
    b->dropRootReference();
}

TEST_F(ArrayCopy, RefusesBadRangesOnEitherSide) {
    Array* src = makeArray(VT_BYTE, 4);
    Array* dest = makeArray(VT_BYTE, 2);
    // The source has 4 bytes and the destination 2, so the length quoted in the message tells
    // which side was refused. A length of -1 is bad for both and is blamed on the source. In the
    // last case 2 + 2 = 4 just fits the source, while 1 + 2 = 3 overruns the destination.
    struct Case {
        int64_t srcPos, destPos, length;
        bool blamesSource;
    } cases[] = {
        {-1, 0, 1, true},  {0, 0, -1, true},  {3, 0, 2, true},  {5, 0, 0, true},
        {0, -1, 1, false}, {0, 1, 2, false},  {0, 3, 0, false}, {2, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcPos) + " " + std::to_string(c.destPos) + " " + std::to_string(c.length));
        // Set again for each case, as a marker that a copy to index 0 would overwrite.
        static_cast<uint8_t*>(dest->arrayData())[0] = 7;
        EXPECT_FALSE(copy(src, c.srcPos, dest, c.destPos, c.length));
        EXPECT_TRUE(pendingIs(KEPT_INDEX_OUT_OF_BOUNDS));
        // The two spaces before the equals sign belong to the message text.
        std::string expected = "length of array  = " + std::string(c.blamesSource ? "4" : "2");
        EXPECT_NE(pendingMessage().find(expected), std::string::npos) << pendingMessage();
        EXPECT_EQ(static_cast<uint8_t*>(dest->arrayData())[0], 7) << "nothing moved";
        clearPending();
    }
    src->dropRootReference();
    dest->dropRootReference();
}

TEST_F(ArrayCopy, RefusesNilArraysAndMixedElementTypes) {
    Array* bytes = makeArray(VT_BYTE, 4);
    Array* longs = makeArray(VT_LONG, 4);
    EXPECT_FALSE(copy(nullptr, 0, bytes, 0, 1));
    EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER));
    clearPending();
    EXPECT_FALSE(copy(bytes, 0, nullptr, 0, 1));
    EXPECT_TRUE(pendingIs(KEPT_NULL_POINTER));
    clearPending();
    // Both arrays have 4 elements and the range fits either, so the element type is the only
    // ground for refusal.
    EXPECT_FALSE(copy(bytes, 0, longs, 0, 1));
    EXPECT_TRUE(pendingIs(KEPT_ARRAY_STORE));
    clearPending();
    bytes->dropRootReference();
    longs->dropRootReference();
}

// ---- the program and the platform ---------------------------------------------------------------------

TEST_F(SystemNatives, AppDirectoryIsThePathBeforeItsLastSeparator) {
    // Both kinds of slash separate. With no separator the whole path comes back, and a separator
    // in first place leaves an empty directory.
    struct Case {
        const char* path;
        const char* directory;
    } cases[] = {
        {"/usr/local/bin/prog", "/usr/local/bin"},
        {"prog", "prog"},
        {"", ""},
        {"C:\\apps\\prog", "C:\\apps"},
        {"/prog", ""},
    };
    for (const Case& c : cases) {
        // Sets the path in the runtime directly, so the answers don't depend on where the test
        // binary lies.
        runtime->programPath.assign_bytes(c.path, std::strlen(c.path));
        ValueSlot path, directory;
        ASSERT_TRUE(call(GET_APP_PATH, nullptr, 0, path));
        ASSERT_TRUE(call(GET_APP_DIRECTORY, nullptr, 0, directory));
        EXPECT_EQ(text(path), c.path);
        EXPECT_EQ(text(directory), c.directory) << c.path;
        path.clear();
        directory.clear();
    }
}

TEST_F(SystemNatives, WorkDirectoryStaysTheOneAtStartUp) {
    char start[1000];
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    ValueSlot result;
    // EXPECT rather than ASSERT: a failure here must not return before the working directory is
    // put back.
    EXPECT_TRUE(call(GET_WORK_DIRECTOR, nullptr, 0, result));
    ASSERT_EQ(chdir(start), 0);
    EXPECT_EQ(text(result), start);
    result.clear();
}

TEST_F(SystemNatives, DefaultEncodingIsWhatFollowsTheFirstDotOfLang) {
    const char* saved = std::getenv("LANG");
    // Copied because setenv and unsetenv may invalidate the pointer getenv gave.
    std::string keep = saved ? saved : "";
    // Without a dot the whole value is the answer; with several, the first one decides, so "a.b.c"
    // gives "b.c".
    struct Case {
        const char* lang;  // null: unset
        const char* expected;
    } cases[] = {{nullptr, ""}, {"C", "C"}, {"zh_CN.GBK", "GBK"}, {"a.b.c", "b.c"}, {"en_US.UTF-8", "UTF-8"}};
    for (const Case& c : cases) {
        if (c.lang) setenv("LANG", c.lang, 1);
        else unsetenv("LANG");
        ValueSlot result;
        EXPECT_TRUE(call(GET_DEFAULT_ENCODING, nullptr, 0, result));
        EXPECT_EQ(result.kind(), VT_STRING);
        EXPECT_EQ(text(result), c.expected);
        result.clear();
    }
    // Tests the pointer and not the copy, since keep is empty both for an unset LANG and for an
    // empty one.
    if (saved) setenv("LANG", keep.c_str(), 1);
    else unsetenv("LANG");
}

TEST_F(SystemNatives, PlatformAnswersFollowTheShell) {
    struct Case {
        uint32_t ordinal;
        int64_t expected;
    } cases[] = {
        {GET_PLATFORM_ID, 1},  // the fixture's configuration: a Linux shell
        {GET_ARCH_ID, sizeof(void*) == 8 ? 2 : 1},
        {GET_OS_BIT, int64_t(sizeof(void*) * 8)},
    };
    for (const Case& c : cases) {
        ValueSlot result;
        ASSERT_TRUE(call(c.ordinal, nullptr, 0, result));
        EXPECT_EQ(result.kind(), VT_INT);
        EXPECT_EQ(result.integerValue(), c.expected) << c.ordinal;
    }
    // The macOS shells answer PLATFORM_MACOSX.
    SystemLibraryConfig mac;
    mac.platformId = 2;
    // Installing again replaces the configuration the natives answer from, which the next call
    // shows.
    installSystemLibraryNatives(mac);
    ValueSlot result;
    ASSERT_TRUE(call(GET_PLATFORM_ID, nullptr, 0, result));
    EXPECT_EQ(result.integerValue(), 2);
}

TEST_F(SystemNatives, ImageFactsAndHostName) {
    // FileVersion 1.2.3.4 as the loader copies it from the image header.
    runtime->imageInfo.fileVersion = (uint64_t(1) << 48) | (uint64_t(2) << 32) | (3u << 16) | 4u;
    // Needs more than 32 bits, so a timestamp narrowed on its way to the result would not match.
    runtime->imageInfo.buildTime = 1700000000123ull;
    ValueSlot result;
    ASSERT_TRUE(call(GET_APP_VERSION, nullptr, 0, result));
    // Four 16-bit fields, the major number highest: 1, 2, 3 and 4 each fill four hex digits.
    EXPECT_EQ(result.integerValue(), int64_t(0x0001000200030004));
    ASSERT_TRUE(call(GET_APP_TIMESTAMP, nullptr, 0, result));
    EXPECT_EQ(result.integerValue(), 1700000000123);
    ASSERT_TRUE(call(SETUP_LOG_SOURCE, nullptr, 0, result));
    EXPECT_EQ(result.kind(), VT_BOOL);
    EXPECT_TRUE(result.asBool());
    ASSERT_TRUE(call(GET_HOST_NAME, nullptr, 0, result));
    // Zeroed, with one byte held back from gethostname, so the name ends in a NUL even if it is
    // cut short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(text(result), host);
    result.clear();
}

TEST_F(SystemNatives, QuietNativesLeaveTheResultAlone) {
    // createConsole does nothing; output and log without the system flag have
    // nowhere to go in a shell without a debugger.
    ValueSlot args[4], result;
    // A marker: a native that stored an answer would replace the 77. The slot is not reset between
    // the three calls, so the check at the end covers them all.
    result.setInt(77);
    args[0].setString("tag", 3);
    args[1].setInt(6);
    args[2].setString("line", 4);
    args[3].setBool(0);
    EXPECT_TRUE(call(CREATE_CONSOLE, nullptr, 0, result));
    EXPECT_TRUE(call(OUTPUT, args, 1, result));
    std::string out = captureStdout([&] { EXPECT_TRUE(call(LOG, args, 4, result)); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(result.integerValue(), 77);
    for (ValueSlot& a : args) a.clear();
}

TEST_F(SystemNatives, ACrashHandlerIsRegisteredOnce) {
    ValueSlot handler, result;
    EXPECT_FALSE(call(REGISTRY_CRASH_HANDLER, &handler, 1, result));
    EXPECT_TRUE(pendingIs(KEPT_ILLEGAL_ARGUMENT));
    EXPECT_EQ(pendingMessage(), "handle is nilptr");
    clearPending();

    Class* object = makeClass("Handler");
    // A class object serves as the handler, since registering only needs a reference that is not
    // nil.
    handler.setObjectRef(object);
    object->dropRootReference();
    ASSERT_TRUE(call(REGISTRY_CRASH_HANDLER, &handler, 1, result));
    EXPECT_TRUE(result.asBool());
    // A second registration is not an error: the call succeeds and raises nothing, and the refusal
    // shows only as false in the result.
    ASSERT_TRUE(call(REGISTRY_CRASH_HANDLER, &handler, 1, result));
    EXPECT_FALSE(result.asBool());
    handler.clear();
}

TEST_F(SystemNatives, EveryPositionHasItsNative) {
    uint32_t count = 0;
    // The table reports its own length, so positions that have no name in SystemOrdinal, such as 4
    // to 13, are checked as well.
    systemNatives(&count);
    for (uint32_t ordinal = 0; ordinal < count; ++ordinal)
        EXPECT_NE(native(CLS_SYSTEM, true, ordinal), nullptr) << ordinal;
}

}  // namespace
}  // namespace quarnvm
