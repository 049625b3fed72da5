#include "nystream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>

using nystl::nyByteStream;
using nystl::nyFileInputStream;
using nystl::nyFileOutputStream;
using nystl::nyistream;
using nystl::nystring;

namespace {

std::string read_all(nyistream& s, uint32_t chunk = 7) {
    std::string out;
    char buf[64];
    for (uint32_t got; (got = s.read(buf, chunk)) > 0;) out.append(buf, got);
    return out;
}

void write_str(nyistream& s, const std::string& text) {
    EXPECT_EQ(s.write(text.data(), uint32_t(text.size())), uint32_t(text.size()));
}

}  // namespace

TEST(NyByteStream, ReadsAndWritesAreIndependent) {
    nyByteStream s;
    EXPECT_TRUE(s.isOpen());
    EXPECT_TRUE(s.open());
    write_str(s, "abc");
    char buf[16] = {};
    EXPECT_EQ(s.read(buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(s.tell(), 2);
    write_str(s, "de");
    EXPECT_EQ(s.tell(), 2);
    EXPECT_EQ(s.available(), 3);
    EXPECT_EQ(s.read(buf, 10), 3u);
    EXPECT_EQ(std::string(buf, 3), "cde");
    EXPECT_EQ(s.read(buf, 10), 0u);
}

TEST(NyByteStream, WriteGrowsToTwiceSizePlusLength) {
    nyByteStream s;
    const struct {
        uint32_t n;
        uint64_t capacity;
    } steps[] = {{5, 5}, {3, 13}, {5, 13}, {1, 27}, {0, 27}};
    uint64_t total = 0;
    for (auto st : steps) {
        std::string bytes(st.n, char('a' + total % 26));
        EXPECT_EQ(s.write(bytes.data(), st.n), st.n);
        total += st.n;
        EXPECT_EQ(s.capacity, st.capacity) << "after " << total << " bytes";
        EXPECT_EQ(s.dataSize, total);
    }
    EXPECT_EQ(read_all(s), "aaaaafffiiiiin");
}

// A writer that knows its total reserves it: the buffer is made once and
// the writes up to that size neither move nor grow it; borrowed bytes are
// copied into a buffer of the stream's own first, and never freed.
TEST(NyByteStream, ReservedRoomIsFilledWithoutGrowth) {
    nyByteStream s;
    write_str(s, "head");
    s.reserve(20);
    EXPECT_EQ(s.capacity, 20u);
    const uint8_t* block = s.data;
    for (int i = 0; i < 4; ++i) write_str(s, "abcd");
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(s.capacity, 20u);
    s.reserve(8);  // less than held: nothing changes
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(s.capacity, 20u);
    write_str(s, "!");  // past the reservation: the usual growth
    EXPECT_EQ(s.capacity, 41u);
    EXPECT_EQ(read_all(s), "headabcdabcdabcdabcd!");

    char bytes[] = "view";
    nyByteStream v(bytes, 4);
    v.reserve(2);  // below the size: the view is still copied out
    EXPECT_EQ(v.borrowed, 0);
    EXPECT_EQ(v.capacity, 4u);
    EXPECT_NE(static_cast<void*>(v.data), static_cast<void*>(bytes));
    write_str(v, "!");
    EXPECT_EQ(read_all(v), "view!");
    EXPECT_STREQ(bytes, "view");

    nyByteStream empty;
    empty.reserve(0);
    EXPECT_EQ(empty.data, nullptr);
}

// Room to write in place is only the stream's own buffer where it already
// has the room; bytes put there count once they are said to be written, and
// a stream without the room leaves the writer to write.
TEST(NyByteStream, RoomToWriteInPlaceIsOnlyReservedRoomOfItsOwn) {
    nyByteStream s;
    EXPECT_EQ(s.roomToWrite(1), nullptr);  // no buffer yet
    write_str(s, "head");
    s.reserve(12);
    const uint8_t* block = s.data;
    EXPECT_EQ(s.roomToWrite(9), nullptr);  // more than is left
    uint8_t* room = s.roomToWrite(8);
    ASSERT_EQ(room, block + 4);
    std::memcpy(room, "abcdefgh", 8);
    s.wroteInPlace(3);  // only the first three count
    EXPECT_EQ(s.size(), 7);
    write_str(s, "!");
    EXPECT_EQ(s.data, block);
    room = s.roomToWrite(4);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, "wxyz", 4);
    s.wroteInPlace(4);
    EXPECT_EQ(s.roomToWrite(1), nullptr);  // full
    EXPECT_EQ(s.capacity, 12u);
    EXPECT_EQ(read_all(s), "headabc!wxyz");

    char bytes[] = "view";
    nyByteStream v(bytes, 4);
    EXPECT_EQ(v.roomToWrite(1), nullptr);  // a view is never written into
    nyByteStream marked;
    marked.data = reinterpret_cast<uint8_t*>(bytes);
    marked.capacity = nyByteStream::borrowed_capacity;
    EXPECT_EQ(marked.roomToWrite(1), nullptr);
    marked.data = nullptr;
    EXPECT_STREQ(bytes, "view");
}

TEST(NyByteStream, SeekRules) {
    struct Case {
        int32_t origin;
        int64_t offset;
        int64_t result;  // new position
        const char* then_reads;
    };
    // each case starts on "01234" with the position at 2
    const Case cases[] = {
        {2, 1, 4, "4"},        // from the end, counted backwards
        {2, 0, 5, ""},
        {0, 9, 9, ""},         // beyond the end: reads nothing
        {3, 0, 2, "234"},      // unknown origin: unchanged
        {-1, 7, 2, "234"},
        {1, 2, 4, "4"},
        {1, -2, 0, "01234"},
        {0, 0, 0, "01234"},
        {0, -1, -1, ""},       // below the start: far beyond the end as unsigned
        {2, 6, -1, ""},
        {1, -3, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek(" << c.origin << ", " << c.offset << ")");
        nyByteStream s;
        write_str(s, "01234");
        char buf[8];
        ASSERT_EQ(s.read(buf, 2), 2u);
        EXPECT_EQ(s.seek(c.origin, c.offset), c.result);
        EXPECT_EQ(s.tell(), c.result);
        EXPECT_EQ(read_all(s), c.then_reads);
    }
}

TEST(NyByteStream, CloseEmptiesButKeepsPosition) {
    nyByteStream s;
    write_str(s, "hello");
    char buf[4];
    s.read(buf, 3);
    EXPECT_TRUE(s.close());
    EXPECT_EQ(s.tell(), 3);
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.read(buf, 4), 0u);
    write_str(s, "xy");
    EXPECT_EQ(s.capacity, 2u);  // a new buffer
    s.seek(0, 0);
    EXPECT_EQ(read_all(s), "xy");
}

TEST(NyByteStream, BorrowedBytesAreNeverFreedNorOverwritten) {
    // Heap bytes: a free by the stream would make the final delete a double free.
    char* bytes = new char[6];
    std::memcpy(bytes, "view!", 6);
    {
        nyByteStream v(bytes + 1, 4);
        EXPECT_EQ(v.borrowed, 1);
        EXPECT_EQ(v.size(), 4);
        EXPECT_EQ(read_all(v), "iew!");
    }
    {
        nyByteStream v(bytes, 5);
        write_str(v, "++");  // moves the view into a buffer of its own first
        EXPECT_EQ(v.borrowed, 0);
        EXPECT_NE(static_cast<void*>(v.data), static_cast<void*>(bytes));
        EXPECT_EQ(read_all(v), "view!++");
    }
    {
        nyByteStream v(bytes, 5);
        EXPECT_TRUE(v.close());
        EXPECT_EQ(v.borrowed, 0);
        EXPECT_EQ(v.data, nullptr);
    }
    {
        // a buffer marked by an all-ones capacity is not the stream's either
        nyByteStream v;
        v.data = reinterpret_cast<uint8_t*>(bytes);
        v.dataSize = 5;
        v.capacity = nyByteStream::borrowed_capacity;
        write_str(v, "?");
        EXPECT_EQ(v.capacity, 11u);
    }
    EXPECT_STREQ(bytes, "view!");
    delete[] bytes;
}

TEST(NyByteStream, OpenDrainsItsSource) {
    std::string payload;
    for (int i = 0; i < 200; ++i) payload.push_back(char(i));
    nyByteStream src;
    write_str(src, payload);
    nyistream* s = new nyByteStream;
    static_cast<nyByteStream*>(s)->source = &src;
    EXPECT_FALSE(s->isOpen());
    EXPECT_TRUE(s->open());
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(s->size(), 200);
    EXPECT_EQ(read_all(*s, 64), payload);
    EXPECT_EQ(src.available(), 0);
    delete s;  // through the interface
}

class NyFileStream : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing::TempDir() + "nystream_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(dir.c_str());
    }
    std::string file(const std::string& name, const char* contents = nullptr) {
        std::string p = dir + "/" + name;
        files.push_back(p);
        if (contents) std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir;
    std::vector<std::string> files;
};

TEST_F(NyFileStream, ClosedStreamsTransferNothing) {
    nyFileInputStream in(nystring(file("none").c_str()));
    nyFileOutputStream out(nystring(file("none2").c_str()), 0);
    struct Expect {
        nyistream* s;
        int64_t size;
    };
    for (Expect e : {Expect{&in, -1}, Expect{&out, 0}}) {
        char buf[4];
        EXPECT_FALSE(e.s->isOpen());
        EXPECT_EQ(e.s->size(), e.size);
        EXPECT_EQ(e.s->available(), e.size);
        EXPECT_EQ(e.s->tell(), 0);
        EXPECT_EQ(e.s->read(buf, 4), 0u);
        EXPECT_EQ(e.s->write("ab", 2), 0u);
        EXPECT_EQ(e.s->seek(0, 3), 0);
        EXPECT_FALSE(e.s->close());
    }
    EXPECT_FALSE(in.open());  // missing file
    EXPECT_FALSE(in.isOpen());
    EXPECT_EQ(in.size(), -1);
}

TEST_F(NyFileStream, InputReadsMeasuresAndSeeks) {
    nyFileInputStream in(nystring(file("ten", "0123456789").c_str()));
    ASSERT_TRUE(in.open());
    EXPECT_EQ(in.size(), 10);
    EXPECT_EQ(in.available(), 10);
    char buf[16];
    EXPECT_EQ(in.read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(in.available(), 6);
    EXPECT_EQ(in.write("x", 1), 0u);

    struct Case {
        int32_t origin;
        int64_t offset;
        int64_t position;
        const char* then_reads;
    };
    // each case starts with the position at 4
    const Case cases[] = {
        {0, 2, 2, "23456789"},
        {1, 3, 7, "789"},
        {2, 0, 10, ""},
        {2, -3, 7, "789"},   // negative offsets move backwards
        {1, -4, 0, "0123456789"},
        {5, 1, 4, "456789"}, // unknown origin: reports where it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek(" << c.origin << ", " << c.offset << ")");
        in.seek(0, 4);
        EXPECT_EQ(in.seek(c.origin, c.offset), c.position);
        EXPECT_EQ(read_all(in), c.then_reads);
    }
    EXPECT_EQ(in.read(buf, 4), 0u);
    EXPECT_FALSE(in.setPath(nystring("other")));
    EXPECT_STREQ(in.path.c_str(), (dir + "/ten").c_str());
    in.release();
    EXPECT_FALSE(in.isOpen());
    EXPECT_TRUE(in.setPath(nystring("other")));
    EXPECT_STREQ(in.path.c_str(), "other");
}

TEST_F(NyFileStream, SecondOpenDoesNotLeakTheFirstHandle) {
    auto open_fds = [] {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1) ++n;
        return n;
    };
    const int before = open_fds();
    {
        nyFileInputStream in(nystring(file("twice", "abc").c_str()));
        ASSERT_TRUE(in.open());
        char b;
        in.read(&b, 1);
        ASSERT_TRUE(in.open());
        EXPECT_EQ(in.tell(), 0);
        EXPECT_EQ(in.size(), 3);
        EXPECT_EQ(open_fds(), before + 1);
    }
    EXPECT_EQ(open_fds(), before);
}

TEST_F(NyFileStream, OutputTruncatesOrAppends) {
    const std::string p = file("out", "existing");
    {
        nyFileOutputStream out(nystring(p.c_str()), 1);
        ASSERT_TRUE(out.open());
        EXPECT_EQ(out.size(), 8);
        EXPECT_EQ(out.seek(0, 0), 0);
        write_str(out, "+more");  // goes to the end whatever the position
        EXPECT_EQ(out.seek(1, 4), 4);  // the offset, not the position
        out.seek(0, 0);
        EXPECT_EQ(read_all(out), "existing+more");
    }
    EXPECT_EQ(slurp(p), "existing+more");
    {
        nyFileOutputStream out(nystring(p.c_str()), 0);
        ASSERT_TRUE(out.open());
        EXPECT_EQ(out.size(), 0);
        EXPECT_EQ(slurp(p), "");
        write_str(out, "new");
        char buf[4];
        EXPECT_EQ(out.read(buf, 4), 0u);  // "wb" cannot be read
        EXPECT_EQ(out.seek(7, 2), 2);     // unknown origin: still the offset
        EXPECT_EQ(out.tell(), 3);
        EXPECT_TRUE(out.close());
        EXPECT_FALSE(out.close());
    }
    EXPECT_EQ(slurp(p), "new");
}

TEST_F(NyFileStream, OutputSetPathTakesTheFlagFirst) {
    const std::string p = file("flag", "xy");
    nyFileOutputStream out;
    EXPECT_EQ(out.append, 0);
    EXPECT_TRUE(out.setPath(nystring(p.c_str()), 5));
    EXPECT_EQ(out.append, 1);
    ASSERT_TRUE(out.open());
    EXPECT_FALSE(out.setPath(nystring("elsewhere"), 0));
    EXPECT_EQ(out.append, 0);  // the flag changed even though the path did not
    EXPECT_STREQ(out.path.c_str(), p.c_str());
    out.release();
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(slurp(p), "xy");
}

TEST_F(NyFileStream, FileAsByteStreamSource) {
    std::string big;
    for (int i = 0; i < 1000; ++i) big.push_back(char('a' + i % 26));
    nyFileInputStream in(nystring(file("big", big.c_str()).c_str()));
    ASSERT_TRUE(in.open());
    nyByteStream s;
    s.source = &in;
    EXPECT_TRUE(s.open());
    EXPECT_EQ(s.size(), 1000);
    EXPECT_EQ(read_all(s, 50), big);
}
