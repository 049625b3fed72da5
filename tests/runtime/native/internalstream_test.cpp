// A program's Stream object driven as a library stream: every operation
// reaches its Stream method with the listed arguments, on the calling
// thread's Context or on one lent for the call, and the result comes back
// converted by the adapter's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "adapters_fixture.h"
#include "internalstream.h"
#include "programcall.h"

namespace quarnvm {
namespace {

// ---- result conversions, on slots of every kind ----------------------------------------------------------------

TEST(ProgramCallResult, ConversionsByKind) {
    struct Case {
        const char* name;
        void (*fill)(ValueSlot&);
        int32_t as32;
        int64_t as64;
        bool asBool;
        bool lowByte;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    static double nanValue;
    nanValue = nan;
    const Case cases[] = {
        {"empty", [](ValueSlot&) {}, 0, 0, false, false},
        {"byte 200", [](ValueSlot& s) { s.setByte(200); }, 200, 200, false, true},
        {"bool true", [](ValueSlot& s) { s.setBool(1); }, 1, 1, true, true},
        {"bool false", [](ValueSlot& s) { s.setBool(0); }, 0, 0, false, false},
        {"char 65535", [](ValueSlot& s) { s.setChar(65535); }, 65535, 65535, false, true},
        {"short -5", [](ValueSlot& s) { s.setShort(-5); }, -5, -5, false, true},
        {"int -1", [](ValueSlot& s) { s.setInt(-1); }, -1, -1, false, true},
        {"int 1", [](ValueSlot& s) { s.setInt(1); }, 1, 1, false, true},
        {"int 256", [](ValueSlot& s) { s.setInt(256); }, 256, 256, false, false},
        {"long 2^32+5", [](ValueSlot& s) { s.setLong((int64_t(1) << 32) + 5); }, 5, (int64_t(1) << 32) + 5, false,
         true},
        {"double 3.9", [](ValueSlot& s) { s.setDouble(3.9); }, 3, 3, false, false},
        {"double -3.9", [](ValueSlot& s) { s.setDouble(-3.9); }, -3, -3, false, false},
        {"double NaN", [](ValueSlot& s) { s.setDouble(nanValue); }, INT32_MIN, INT64_MIN, false, false},
        {"double 1e300", [](ValueSlot& s) { s.setDouble(1e300); }, INT32_MIN, INT64_MIN, false, false},
        {"double 5e9", [](ValueSlot& s) { s.setDouble(5e9); }, INT32_MIN, 5000000000, false, false},
        {"string", [](ValueSlot& s) { s.setString("12", 2); }, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        ValueSlot s;
        c.fill(s);
        EXPECT_EQ(resultAsInt32(s), c.as32) << c.name;
        EXPECT_EQ(resultAsInt64(s), c.as64) << c.name;
        EXPECT_EQ(resultAsBool(s), c.asBool) << c.name;
        EXPECT_EQ(resultLowByte(s), c.lowByte) << c.name;
        // The same through a shared slot, read under its reader count.
        ValueSlot shared;
        shared.markShared();
        c.fill(shared);
        EXPECT_EQ(resultAsInt64(shared), c.as64) << c.name << " (shared)";
        EXPECT_EQ(resultLowByte(shared), c.lowByte) << c.name << " (shared)";
        s.clear();
        shared.clear();
    }
}

// ---- the stream adapter ------------------------------------------------------------------------------------------

class InternalStreamTest : public AdapterFixture {
protected:
    ValueSlot probe;
    InternalStream stream;

    void SetUp() override {
        AdapterFixture::SetUp();
        make("/ProbeStream", probe);
        setInt(probe, "mode", 0);
        stream.init(probe, ctx);
    }
    void TearDown() override {
        stream.~InternalStream();
        new (&stream) InternalStream();
        probe.clear();
        AdapterFixture::TearDown();
    }

    std::string log() { return textOf(probe, "log"); }

    // Every operation once, with what the program saw and what the library
    // got, as lines; the caller's thread decides which Context runs them.
    std::string exercise() {
        std::string out;
        auto line = [&](const std::string& result) { out += log() + " -> " + result + "\n"; };
        uint8_t buffer[8] = {0};
        line(std::to_string(int32_t(stream.read(nullptr, 0))));
        line(std::to_string(int32_t(stream.read(buffer, 4))));
        out += "buffer " + std::string(reinterpret_cast<char*>(buffer), 4) + "\n";
        Array* kept = arrayOf(probe, "kept");
        out += "kept length " + std::to_string(kept ? kept->elementCount() : 99) +
               (kept && kept->data == nullptr ? " no storage" : " storage") + "\n";
        const uint8_t bytes[3] = {1, 2, 3};
        line(std::to_string(int32_t(stream.write(bytes, 3))));
        line(std::to_string(int32_t(stream.write(bytes, 0))));
        line(std::to_string(stream.seek(2, 10)));
        line(std::to_string(stream.seek(0, int64_t(1) << 40)));
        line(std::to_string(stream.tell()));
        line(std::to_string(stream.size()));
        line(std::to_string(stream.available()));
        line(stream.close() ? "true" : "false");
        out += std::string(stream.open() && stream.isOpen() ? "open" : "not open") + "\n";
        return out;
    }

    static constexpr const char* EXPECTED =
        "read len=0 pos=0 length=0 -> 0\n"
        "read len=4 pos=0 length=4 -> 4\n"
        "buffer ABCD\n"
        "kept length 0 no storage\n"
        "write len=3 pos=0 length=3 bytes=01,02,03, -> 3\n"
        "write len=0 pos=0 length=0 bytes= -> 0\n"
        "seek type=2 pos=10 -> 11\n"
        "seek type=0 pos=1099511627776 -> 1099511627777\n"
        "getPosition -> 4294967301\n"
        "length -> -2\n"
        "available bwait=false -> 7\n"
        "close -> false\n"
        "open\n";
};

TEST_F(InternalStreamTest, OperationsReachTheProgramOnTheThreadsOwnContext) {
    const uint64_t registered = ThreadRegistry::size();
    const uint64_t frameSlots = ctx->frameStack->count;
    EXPECT_EQ(exercise(), EXPECTED);
    EXPECT_EQ(ThreadRegistry::size(), registered);
    EXPECT_EQ(ctx->frameStack->count, frameSlots);
    EXPECT_FALSE(ctx->unwinding);
}

TEST_F(InternalStreamTest, AnotherThreadIsLentAContextForEachCall) {
    const uint64_t registered = ThreadRegistry::size();
    std::string seen;
    Context* during = nullptr;
    std::thread worker([&] {
        seen = exercise();
        during = ThreadAttachGuard::current();
    });
    worker.join();
    EXPECT_EQ(seen, EXPECTED);
    // Given back after every call: nothing stays attached or registered.
    EXPECT_EQ(during, nullptr);
    EXPECT_EQ(ThreadRegistry::size(), registered);
}

// Results of kinds other than the declared ones, and values the library
// reads at another width: by the rules of the conversion table.
TEST_F(InternalStreamTest, ResultsAreConvertedToTheLibrarysWidths) {
    struct Case {
        int mode;
        int32_t read;
    };
    const Case reads[] = {{0, 4}, {1, -1}, {2, 5}, {3, 3}};
    uint8_t buffer[4];
    for (const Case& c : reads) {
        setInt(probe, "mode", c.mode);
        EXPECT_EQ(int32_t(stream.read(buffer, 4)), c.read) << "mode " << c.mode;
    }

    // A class of another shape: a String from read, an object from write, a
    // double, a char, a short and a byte where longs are expected, and a
    // bool from close.
    ValueSlot odd;
    make("/OddStream", odd);
    InternalStream other;
    other.init(odd, ctx);
    EXPECT_EQ(other.read(buffer, 4), 0u);
    EXPECT_EQ(other.write(buffer, 4), 0u);
    EXPECT_EQ(other.seek(0, 0), -3);
    EXPECT_EQ(other.tell(), 65535);
    EXPECT_EQ(other.size(), -5);
    EXPECT_EQ(other.available(), 200);
    EXPECT_TRUE(other.close());
    odd.clear();
}

TEST_F(InternalStreamTest, AnExceptionWithAnOuterHandlerGivesZeroAndStaysPending) {
    setInt(probe, "mode", 4);
    Class* exception = runtime->findClass(nystl::nystring("/Exception"));
    ASSERT_NE(exception, nullptr);
    struct Case {
        const char* name;
        std::function<int64_t()> call;
        const char* log;
    };
    uint8_t buffer[4] = {9, 9, 9, 9};
    const Case cases[] = {
        {"read", [&] { return int64_t(int32_t(stream.read(buffer, 2))); }, "read len=2 pos=0 length=2"},
        {"seek", [&] { return stream.seek(1, 3); }, "seek type=1 pos=3"},
        {"close", [&] { return int64_t(stream.close()); }, "close"},
    };
    for (const Case& c : cases) {
        const uint64_t frameSlots = ctx->frameStack->count;
        {
            OuterHandler outer(ctx, exception);
            EXPECT_EQ(c.call(), 0) << c.name;
            EXPECT_EQ(log(), c.log) << c.name;
            EXPECT_TRUE(ctx->unwinding) << c.name;
            EXPECT_TRUE(pendingIs(KEPT_DIV_BY_ZERO)) << c.name;
            // While it unwinds, a further operation calls nothing.
            field(probe, "log")->clear();
            EXPECT_EQ(stream.tell(), 0) << c.name;
            EXPECT_EQ(log(), "<nil>") << c.name;
        }
        // Once the outer run has unwound to its handler, nothing of the
        // call is left on the frame stack.
        EXPECT_EQ(ctx->frameStack->count, frameSlots) << c.name;
    }
    // The view handed to the failed read is empty all the same.
    Array* kept = arrayOf(probe, "kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->elementCount(), 0u);
    EXPECT_EQ(kept->data, nullptr);
}

using InternalStreamDeathTest = InternalStreamTest;

TEST_F(InternalStreamDeathTest, AnExceptionWithoutAHandlerIsReportedAsUnhandled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setInt(probe, "mode", 4);
    uint8_t buffer[2];
    EXPECT_EXIT(stream.read(buffer, 2), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace quarnvm
