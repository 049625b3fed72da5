/*
 * Tests writing and reading ZIP archives, both against the library itself and against the zip and
 * unzip commands, which must be installed. Sample writes one archive with five entries of
 * different kinds, to a file or a memory stream, and most tests then reopen it. Reading goes from
 * the archive's central entry through openForRead, which fills a separate local entry, then
 * beginRead, repeated read calls and close. Other tests look at raw header bytes or damage them at
 * computed offsets, so those depend on Sample's entry names and order.
 */
#include "nyzip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace nystl;
namespace fs = std::filesystem;

namespace {

// ZIP fields are little-endian: the bytes 50 4B 03 04 read as 0x04034B50. The top byte is cast
// before the shift because a value of 0x80 or more would not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A scratch directory of its own per test, removed afterwards.
class ZipTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "quarn_zip_XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so dir can be set only after
        // the call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeFile(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    // The cd happens in the child shell and leaves the test's own working directory alone. The
    // result is 0 when the command succeeds.
    int run(const std::string& command) { return std::system(("cd '" + dir.string() + "' && " + command).c_str()); }
};

// Reads a whole entry through openForRead/beginRead/read in pieces of `piece`.
std::string readEntry(const nyZipEntry& central, int32_t piece = 4096, int32_t* status = nullptr) {
    nyZipEntry local;
    int32_t r = central.openForRead(local);
    if (r != 0) {
        if (status) *status = r;
        return {};
    }
    EXPECT_TRUE(local.beginRead());
    std::string out, buffer(static_cast<size_t>(piece), '\0');
    for (;;) {
        // A positive result is a byte count, 0 is the end of the entry and a negative value is an
        // error. The last result goes to status, so a caller can tell a full read from a broken
        // one; data read before the error is still returned.
        r = local.read(buffer.data(), piece);
        if (r <= 0) break;
        out.append(buffer.data(), static_cast<size_t>(r));
    }
    if (status) *status = r;
    local.close();
    return out;
}

// Each line is 23 bytes, so the digit steps by 2 modulo 7 and the text repeats after 7 lines, or
// 161 bytes. That compresses well, and the final resize cuts it to exactly n.
std::string compressible(size_t n) {
    std::string s;
    while (s.size() < n) s += "quarn zip entry line " + std::to_string(s.size() % 7) + "\n";
    s.resize(n);
    return s;
}

// A linear congruential generator with a fixed seed, so each run gets the same bytes. The top byte
// is used because the low bits of such a generator repeat after short periods.
std::string noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Writes an archive with a text file, a large compressible file, random
// bytes, an empty file and a directory.
struct Sample {
    std::string text = "hello, archive\n";
    std::string big = compressible(200000);
    std::string random = noise(40000);

    void write(nyistream& out, const char* comment = nullptr) {
        nyZipArchive a;
        ASSERT_TRUE(a.create(&out));
        nyByteStream t(text.data(), text.size()), b(big.data(), big.size()), r(random.data(), random.size()), e;
        struct {
            const char* name;
            nyistream* source;
            bool directory;
        } items[] = {{"hello.txt", &t, false}, {"dir/", nullptr, true}, {"dir/big.txt", &b, false},
                     {"random.bin", &r, false}, {"empty.txt", &e, false}};
        for (auto& it : items) {
            nyZipEntry entry;
            entry.setup(it.name, it.source, it.directory, 1700000000000LL);
            ASSERT_TRUE(a.addEntry(entry)) << it.name;
        }
        // The comment has to be set before close(), the last call on the archive that can still
        // write it.
        if (comment) a.record.comment.assign_bytes(comment, std::strlen(comment));
        a.close();
    }
};

TEST_F(ZipTest, WrittenArchivePassesTheArchiverAndReadsBack) {
    Sample s;
    std::string path = (dir / "ours.zip").string();
    {
        nyFileOutputStream out(nystring(path.c_str()), 0);
        ASSERT_TRUE(out.open());
        s.write(out, "made by the test");
        out.close();
    }
    // The outside tool checks the format independently; a mistake made alike by the writer and the
    // reader would pass a plain round trip.
    EXPECT_EQ(run("unzip -tq ours.zip >/dev/null"), 0);
    ASSERT_EQ(run("unzip -q ours.zip -d out"), 0);
    std::ifstream extracted(dir / "out" / "dir" / "big.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(extracted), {}), s.big);

    nyFileInputStream in(nystring(path.c_str()));
    ASSERT_TRUE(in.open());
    nyZipArchive a;
    ASSERT_TRUE(a.open(&in));
    ASSERT_EQ(a.entryCount(), 5u);
    EXPECT_STREQ(a.record.comment.c_str(), "made by the test");
    EXPECT_STREQ(a.entryAt(1)->name.c_str(), "dir/");
    EXPECT_EQ(readEntry(*a.findEntry("hello.txt")), s.text);
    EXPECT_EQ(readEntry(*a.findEntry("dir/big.txt"), 1000), s.big);
    // The piece is larger than the 40000-byte entry, so read has to cope with a request beyond the
    // end.
    EXPECT_EQ(readEntry(*a.findEntry("random.bin"), 100000), s.random);
    EXPECT_EQ(readEntry(*a.findEntry("empty.txt")), "");
    EXPECT_EQ(a.findEntry("HELLO.TXT"), nullptr);

    // A directory has no data to read.
    nyZipEntry local;
    EXPECT_EQ(a.findEntry("dir/")->openForRead(local), ZIP_UNSUPPORTED);

    // The empty file holds the empty deflate stream.
    const nyZipEntry& empty = *a.findEntry("empty.txt");
    EXPECT_EQ(empty.crc32, 0u);
    EXPECT_EQ(empty.uncompressedSize, 0u);
    // An empty deflate stream is one final block with fixed codes: 3 header bits and a 7-bit end
    // mark, 10 bits in all, rounded up to 2 bytes.
    EXPECT_EQ(empty.compressedSize, 2u);
    EXPECT_EQ(empty.method, 8);
    // These are the MS-DOS attribute bits for a directory and, on the next line, for an ordinary
    // archived file.
    EXPECT_EQ(a.findEntry("dir/")->externalAttributes, 0x10u);
    EXPECT_EQ(a.findEntry("hello.txt")->externalAttributes, 0x20u);

    a.close();
    EXPECT_EQ(a.entryCount(), 0u);
    EXPECT_EQ(a.findEntry("hello.txt"), nullptr);
}

TEST_F(ZipTest, LocalHeadersDeferSizesToADataDescriptor) {
    Sample s;
    nyByteStream out;
    s.write(out);
    nyByteStream in(out.data, out.dataSize);
    nyZipArchive a;
    ASSERT_TRUE(a.open(&in));
    const nyZipEntry& c = *a.findEntry("hello.txt");
    // Flag bit 3 says that the CRC and sizes follow the data. The central entry still holds the
    // real values, which is why it can serve as the reference for the raw bytes below.
    EXPECT_EQ(c.flags, 0x0008);
    EXPECT_EQ(c.uncompressedSize, s.text.size());

    const uint8_t* h = out.data + c.localHeaderOffset;
    EXPECT_EQ(le32(h), nyZipEntry::LOCAL_HEADER);
    EXPECT_EQ(le16(h + 6), 0x0008);             // flags
    EXPECT_EQ(le32(h + 14), 0u);                // CRC-32
    EXPECT_EQ(le32(h + 18), 0u);                // compressed size
    EXPECT_EQ(le32(h + 22), 0u);                // uncompressed size
    // The descriptor comes after the 30-byte fixed header, the name and the compressed data. For
    // "hello.txt" the data starts at 30 + 9 = 39. The sum holds only while the writer adds no
    // extra field.
    const uint8_t* d = h + 30 + le16(h + 26) + c.compressedSize;
    EXPECT_EQ(le32(d), nyZipEntry::DATA_DESCRIPTOR);
    EXPECT_EQ(le32(d + 4), c.crc32);
    EXPECT_EQ(le32(d + 8), c.compressedSize);
    EXPECT_EQ(le32(d + 12), c.uncompressedSize);

    // Directories have neither data nor descriptor.
    const nyZipEntry& dirEntry = *a.findEntry("dir/");
    const uint8_t* dh = out.data + dirEntry.localHeaderOffset;
    EXPECT_EQ(le16(dh + 6), 0);
    EXPECT_EQ(le16(dh + 8), 0);
    // The name "dir/" has 4 bytes, so the next entry's header must start right at offset 34.
    EXPECT_EQ(le32(dh + 30 + 4), nyZipEntry::LOCAL_HEADER);
    a.close();
}

TEST_F(ZipTest, LargeReadsSpanManyInflateSteps) {
    Sample s;
    nyByteStream out;
    s.write(out);
    nyByteStream in(out.data, out.dataSize);
    nyZipArchive a;
    ASSERT_TRUE(a.open(&in));
    nyZipEntry local;
    ASSERT_EQ(a.findEntry("dir/big.txt")->openForRead(local), 0);
    // Opening an entry is not enough: until beginRead, read reports ZIP_NOT_OPEN, here without
    // needing a buffer.
    EXPECT_EQ(local.read(nullptr, 10), ZIP_NOT_OPEN);
    ASSERT_TRUE(local.beginRead());
    std::string got(200000, '\0');
    // One call asks for more than ten output buffers' worth.
    ASSERT_EQ(local.read(got.data(), 180000), 180000);
    EXPECT_FALSE(local.atEnd());
    // Only 200000 - 180000 = 20000 bytes are left, so the larger request is cut to that, and reads
    // after the end give 0.
    ASSERT_EQ(local.read(got.data() + 180000, 50000), 20000);
    EXPECT_TRUE(local.atEnd());
    EXPECT_EQ(got, s.big);
    EXPECT_EQ(local.read(got.data(), 100), 0);
    local.close();
    a.close();
}

TEST_F(ZipTest, ArchiveMadeByTheArchiverReadsBack) {
    std::string text = compressible(50000);
    // Stored bytes that look like an empty end record: only the last valid
    // record of the window is the archive's own.
    std::string stored = std::string("PK\x05\x06", 4) + std::string(18, '\0') + "stored tail";
    writeFile("a.txt", text);
    writeFile("s.bin", stored);
    // The -0 option stores the second file uncompressed, so its imitation end record stands in the
    // archive byte for byte.
    ASSERT_EQ(run("zip -q -X deflated.zip a.txt && zip -q -X -0 deflated.zip s.bin"), 0);

    nyFileInputStream in(nystring((dir / "deflated.zip").string().c_str()));
    ASSERT_TRUE(in.open());
    nyZipArchive a;
    ASSERT_TRUE(a.open(&in));
    ASSERT_EQ(a.entryCount(), 2u);
    EXPECT_EQ(a.findEntry("a.txt")->method, 8);
    EXPECT_EQ(readEntry(*a.findEntry("a.txt")), text);

    const nyZipEntry& s = *a.findEntry("s.bin");
    EXPECT_EQ(s.method, 0);
    nyZipEntry local;
    ASSERT_EQ(s.openForRead(local), 0);
    ASSERT_TRUE(local.beginRead());
    std::string got(100, '\0');
    // A stored entry ends at its size: a larger request gets the rest, then 0.
    ASSERT_EQ(local.read(got.data(), 10), 10);
    // The stored data is 4 + 18 + 11 = 33 bytes long, so 23 remain after the first 10.
    ASSERT_EQ(local.read(got.data() + 10, 90), static_cast<int32_t>(stored.size()) - 10);
    EXPECT_EQ(got.substr(0, stored.size()), stored);
    EXPECT_EQ(local.read(got.data(), 90), 0);
    local.close();
    a.close();
}

TEST_F(ZipTest, EndRecordIsFoundBehindALongComment) {
    Sample s;
    // 22 bytes of record + comment = 20,000 bytes: the record lies in the
    // second window of the backward scan.
    std::string comment(20000 - 22, 'c');
    nyByteStream out;
    s.write(out, comment.c_str());
    ASSERT_EQ(le32(out.data + out.dataSize - 20000), nyZipEntry::END_RECORD);
    nyByteStream in(out.data, out.dataSize);
    nyZipArchive a;
    ASSERT_TRUE(a.open(&in));
    EXPECT_EQ(a.entryCount(), 5u);
    EXPECT_EQ(a.record.comment.length, comment.size());
    EXPECT_EQ(readEntry(*a.findEntry("hello.txt")), s.text);
    a.close();
}

TEST_F(ZipTest, DamagedArchivesAreRefused) {
    Sample s;
    nyByteStream out;
    s.write(out);
    std::string good(reinterpret_cast<char*>(out.data), out.dataSize);
    // The end record is 22 bytes long and keeps the directory offset at byte 16. Without a comment
    // that is 6 bytes before the end of the archive.
    uint32_t directoryAt = le32(out.data + out.dataSize - 6);

    // Tells whether the bytes open as an archive. A failed open must leave no entries behind, and
    // close() is called in either case.
    auto opens = [](const std::string& bytes) {
        nyByteStream in(bytes.data(), bytes.size());
        nyZipArchive a;
        bool ok = a.open(&in);
        if (!ok) {
            EXPECT_EQ(a.entryCount(), 0u);
        }
        a.close();
        return ok;
    };
    EXPECT_TRUE(opens(good));
    EXPECT_FALSE(opens(""));
    EXPECT_FALSE(opens("no archive here"));
    EXPECT_FALSE(opens(good.substr(0, good.size() - 3)));  // end record cut short
    std::string badSignature = good;
    // Changes the third signature byte of the first directory entry, so the end record is still
    // found but the directory it points to is invalid.
    badSignature[directoryAt + 2] = 9;
    EXPECT_FALSE(opens(badSignature));
    // A record whose directory would overlap it is not the archive's.
    std::string overlapping = good;
    // Seven bytes before the end is the high byte of the directory size. With 0x7F there, the size
    // exceeds 2 billion bytes and cannot fit before the record.
    overlapping[overlapping.size() - 7] = '\x7F';
    EXPECT_FALSE(opens(overlapping));

    // A corrupt deflate stream reads as a short read.
    nyByteStream in(out.data, out.dataSize);
    nyZipArchive a;
    ASSERT_TRUE(a.open(&in));
    const nyZipEntry& c = *a.findEntry("random.bin");
    std::string broken = good;
    // Skips the 30-byte header and the 10-byte name "random.bin" to reach the data. A first byte
    // of 0xFF selects the reserved block type 3, which inflate rejects. The directory stays
    // intact, so the archive still opens and the error appears only on reading.
    for (uint32_t i = 0; i < 64; ++i) broken[c.localHeaderOffset + 30 + 10 + i] = '\xFF';
    nyByteStream brokenIn(broken.data(), broken.size());
    nyZipArchive b;
    ASSERT_TRUE(b.open(&brokenIn));
    int32_t status = 0;
    readEntry(*b.findEntry("random.bin"), 4096, &status);
    EXPECT_EQ(status, ZIP_SHORT_IO);
    b.close();
    a.close();
}

TEST_F(ZipTest, SetupStoresLocalMsDosTime) {
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 6;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 31;
    t.tm_isdst = -1;
    // mktime reads the fields as local time, and -1 lets it work out daylight saving itself. The
    // extra 999 ms must be dropped, not rounded up.
    int64_t millis = static_cast<int64_t>(mktime(&t)) * 1000 + 999;
    nyZipEntry e;
    e.setup("x", nullptr, false, millis);
    // MS-DOS time has a two-second step, so 31 seconds are stored as 15. The date counts years
    // from 1980 and months from 1, giving 44, 5 and 6.
    EXPECT_EQ(e.modTime, 13 << 11 | 45 << 5 | 15);
    EXPECT_EQ(e.modDate, (2024 - 1980) << 9 | 5 << 5 | 6);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.versionMadeBy, 10);
    EXPECT_EQ(e.signature, nyZipEntry::LOCAL_HEADER);
}

}  // namespace
