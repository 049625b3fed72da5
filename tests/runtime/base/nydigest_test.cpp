/*
 * Compares MD5 and SHA-1 digests with fixed hexadecimal values and looks into the contexts at the
 * edges of their bit counters. The helpers md5_of and sha1_of run the whole init, update, final
 * sequence, optionally feeding the input in pieces, and return the digest as text. The counter
 * tests work on a context directly, setting its length fields just below a wrap so that a few
 * bytes reach a case that would otherwise need an enormous message.
 */
#include "nydigest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace nystl;

namespace {

std::string hex(const uint8_t* d, int n) {
    std::string s;
    // Room for two digits and the terminating null that snprintf writes.
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// Feeds the input in pieces whose sizes cycle through `pieces` (0 = at once).
std::string md5_of(const std::string& in, std::vector<size_t> pieces = {0}) {
    md5_context c;
    md5_init(&c);
    size_t pos = 0, k = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    // Empty input skips the loop, so its digest comes from init and final alone.
    while (pos < in.size()) {
        size_t n = pieces[k++ % pieces.size()];
        // The last piece is cut to what is left: 300 bytes fed as {65, 1} take four rounds of 66,
        // which makes 264, and then 36 instead of 65.
        if (n == 0 || n > in.size() - pos) n = in.size() - pos;
        md5_update(&c, p + pos, static_cast<uint32_t>(n));
        pos += n;
    }
    uint8_t d[16];
    md5_final(&c, d);
    return hex(d, 16);
}

std::string sha1_of(const std::string& in, std::vector<size_t> pieces = {0}) {
    sha1_context c;
    sha1_init(&c);
    size_t pos = 0, k = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    while (pos < in.size()) {
        size_t n = pieces[k++ % pieces.size()];
        if (n == 0 || n > in.size() - pos) n = in.size() - pos;
        sha1_update(&c, p + pos, static_cast<int32_t>(n));
        pos += n;
    }
    uint8_t d[20];
    EXPECT_TRUE(sha1_final(&c, d));
    // A successful final must also leave the context without its block.
    EXPECT_EQ(c.block, nullptr);
    return hex(d, 20);
}

std::string patterned(size_t n) {
    std::string s(n, '\0');
    // As 131 is odd, the bytes pass through all 256 values before they repeat: 7, 138, 13 and so
    // on. A block that is skipped or taken twice therefore changes the digest.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 256);
    return s;
}

// One input with its expected digests; a null digest leaves that algorithm out for the row.
struct Vector {
    std::string input;
    const char* md5;
    const char* sha1;  // null: no published value used
};

}  // namespace

// The RFC 1321 suite, the FIPS 180-1 examples, and lengths around the padding
// boundary (55 bytes pad in one block, 56 need a second; 119/120 likewise).
TEST(Digest, KnownVectors) {
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
         nullptr},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", nullptr},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435", "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613", "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537", "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {patterned(300), "857289c9e9c8c9d2a0c9760aa4e95c07", "2c8cdb4afad42a229e3e2757855c2dcf628a9967"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.input.size());
        if (v.md5) {
            EXPECT_EQ(md5_of(v.input), v.md5);
        }
        if (v.sha1) {
            EXPECT_EQ(sha1_of(v.input), v.sha1);
        }
    }
}

// Feeding in pieces gives the digest of the whole, whatever the split.
TEST(Digest, SplitFeedsMatchTheWhole) {
    const std::string input = patterned(300);
    // The sizes lie around the 64-byte block. In {1, 63, 64, 65} the first two fill a block
    // exactly, the third is a whole block, and the fourth leaves one byte over for the next call.
    const std::vector<std::vector<size_t>> splits = {{1}, {63}, {64}, {65}, {1, 63, 64, 65}, {65, 1}, {0}};
    for (const auto& split : splits) {
        SCOPED_TRACE(split[0]);
        EXPECT_EQ(md5_of(input, split), "857289c9e9c8c9d2a0c9760aa4e95c07");
        EXPECT_EQ(sha1_of(input, split), "2c8cdb4afad42a229e3e2757855c2dcf628a9967");
    }
}

TEST(Digest, Sha1EmptyUpdateChangesNothing) {
    sha1_context c;
    sha1_init(&c);
    const uint8_t x = 'a';
    sha1_update(&c, &x, 0);
    // The length is signed, and a negative one has to count as empty.
    sha1_update(&c, &x, -3);
    EXPECT_EQ(c.length_low, 0u);
    EXPECT_EQ(c.index, 0u);
    sha1_update(&c, &x, 1);
    // The length is kept in bits and the index in bytes of the current block, so one byte gives 8
    // and 1.
    EXPECT_EQ(c.length_low, 8u);
    EXPECT_EQ(c.index, 1u);
    uint8_t d[20];
    ASSERT_TRUE(sha1_final(&c, d));
    // This is the digest of "a" alone, so the two empty updates left no trace.
    EXPECT_EQ(hex(d, 20), "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8");
}

// A message longer than 2^64 - 1 bits marks the context corrupted: the rest
// of the input is ignored and final refuses to write a digest.
TEST(Digest, Sha1OverlongMessageIsCorrupted) {
    sha1_context c;
    sha1_init(&c);
    c.length_low = 0xFFFFFFF0u;  // two bytes short of wrapping
    c.length_high = 0xFFFFFFFFu;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Adds 8 bits, from 0xFFFFFFF0 to 0xFFFFFFF8, which still fits.
    sha1_update(&c, bytes, 1);
    EXPECT_EQ(c.corrupted, 0u);
    EXPECT_EQ(c.length_low, 0xFFFFFFF8u);
    // The first of these three bytes wraps both words and sets the mark; the other two must not be
    // stored.
    sha1_update(&c, bytes, 3);
    EXPECT_NE(c.corrupted, 0u);
    EXPECT_EQ(c.index, 2u);  // the wrapping byte is the last one taken
    uint8_t d[20] = {0};
    EXPECT_FALSE(sha1_final(&c, d));
    // The buffer keeps its zeros, which shows that the refused final wrote nothing into it.
    EXPECT_EQ(hex(d, 20), std::string(40, '0'));
    sha1_discard(&c);
}

// MD5's bit count carries into the high word.
TEST(Digest, Md5BitCountCarries) {
    md5_context c;
    md5_init(&c);
    // Eight bits below 2^32, so a single byte brings the low word to 0 and carries 1 into the high
    // word.
    c.bits[0] = 0xFFFFFFF8u;
    const uint8_t x = 0;
    md5_update(&c, &x, 1);
    EXPECT_EQ(c.bits[0], 0u);
    EXPECT_EQ(c.bits[1], 1u);
}
