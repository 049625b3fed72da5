/*
 * Computes MD5 and SHA-1 digests incrementally. For both, the caller runs init, then update any
 * number of times, then final; update gathers partial input in a 64-byte block and runs the
 * compression function on each full one, and final appends the padding and the message length in
 * bits. MD5 reads and writes words low byte first, SHA-1 high byte first. The MD5 context holds
 * its buffer inline, while the SHA-1 context allocates its block, so it has to end in a successful
 * final or in a discard.
 */
#include "nydigest.h"

#include <cstring>

namespace nystl {

// ---------------------------------------------------------------------------
// MD5

namespace {

// A bitwise choice: where a bit of x is set the result takes y, elsewhere z. G chooses in the same
// way with z as the selector, between x and y.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// A macro, so that each call can rotate the roles of the four variables through its argument order
// instead of moving values. The sums wrap modulo 2^32, which the algorithm relies on.
#define NY_MD5_STEP(f, a, b, c, d, x, s, ac) \
    do {                                     \
        (a) += f((b), (c), (d)) + (x) + (ac); \
        (a) = rotl32((a), (s));              \
        (a) += (b);                          \
    } while (0)

// The first byte is 0x80 and the rest are zero. 64 bytes are enough, because md5_final asks for
// between 1 and 64.
const uint8_t kMd5Padding[64] = {0x80};

}  // namespace

// length counts bytes and has to be a multiple of 4, since each pass writes a whole word. Shifting
// makes the result independent of the machine's byte order: 0x67452301 is written as 01 23 45 67.
void md5_encode(uint8_t* out, const uint32_t* in, uint32_t length) {
    for (uint32_t i = 0, j = 0; j < length; ++i, j += 4) {
        out[j] = static_cast<uint8_t>(in[i]);
        out[j + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[j + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[j + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

void md5_decode(uint32_t* out, const uint8_t* in, uint32_t length) {
    for (uint32_t i = 0, j = 0; j < length; ++i, j += 4) {
        out[i] = static_cast<uint32_t>(in[j]) | (static_cast<uint32_t>(in[j + 1]) << 8) |
                 (static_cast<uint32_t>(in[j + 2]) << 16) | (static_cast<uint32_t>(in[j + 3]) << 24);
    }
}

// Needed again before a context is reused, because md5_final leaves the state and bit count of the
// finished message in place.
void md5_init(md5_context* ctx) {
    ctx->bits[0] = ctx->bits[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    md5_decode(x, block, 64);

    // Four rounds of 16 steps follow. This one takes the message words in order, and after every
    // four steps the variables are back in their starting roles.
    NY_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    NY_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    NY_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    NY_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    NY_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    NY_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    NY_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    NY_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    NY_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    NY_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    NY_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    NY_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    NY_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    NY_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    NY_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    NY_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    // The second round takes word (5k + 1) mod 16 at step k: 1, 6, 11, 0 and so on.
    NY_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    NY_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    NY_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    NY_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    NY_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    NY_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    NY_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    NY_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    NY_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    NY_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    NY_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    NY_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    NY_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    NY_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    NY_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    NY_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // The third round takes word (3k + 5) mod 16: 5, 8, 11, 14, 1 and so on.
    NY_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    NY_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    NY_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    NY_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    NY_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    NY_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    NY_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    NY_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    NY_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    NY_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    NY_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    NY_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    NY_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    NY_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    NY_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    NY_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // The fourth round takes word 7k mod 16: 0, 7, 14, 5 and so on.
    NY_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    NY_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    NY_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    NY_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    NY_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    NY_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    NY_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    NY_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    NY_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    NY_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    NY_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    NY_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    NY_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    NY_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    NY_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    NY_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_update(md5_context* ctx, const uint8_t* input, uint32_t length) {
    // The low count is in bits, so dividing by 8 and keeping six bits gives the fill of the
    // buffer: after 70 bytes it is 560, and the index is 6.
    uint32_t index = (ctx->bits[0] >> 3) & 0x3F;
    ctx->bits[0] += length << 3;
    // A sum smaller than what was added means the low word wrapped, so one is carried. The next
    // line adds the top three bits of length that the shift by 3 pushed out: 0x20000000 bytes add
    // 0 to the low word and 1 to the high word.
    if (ctx->bits[0] < (length << 3)) ctx->bits[1]++;
    ctx->bits[1] += length >> 29;

    uint32_t partLen = 64 - index;
    uint32_t i = 0;
    // With 10 bytes buffered and 100 arriving, 54 complete the block, no further whole block
    // remains, and the last 46 are stored from index 0.
    if (length >= partLen) {
        std::memcpy(&ctx->buffer[index], input, partLen);
        md5_transform(ctx->state, ctx->buffer);
        for (i = partLen; i + 63 < length; i += 64) md5_transform(ctx->state, &input[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&ctx->buffer[index], &input[i], length - i);
}

void md5_final(md5_context* ctx, uint8_t digest[16]) {
    uint8_t bits[8];
    // The length has to be saved before padding, since md5_update counts the padding bytes as
    // well.
    md5_encode(bits, ctx->bits, 8);
    uint32_t index = (ctx->bits[0] >> 3) & 0x3F;
    // Pads until the fill is 56 modulo 64, leaving 8 bytes for the length. At least one byte is
    // always added: a fill of 55 takes 1, 56 takes 64, and 60 takes 60. The 8 length bytes then
    // complete the block, so nothing stays buffered.
    uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, kMd5Padding, padLen);
    md5_update(ctx, bits, 8);
    md5_encode(digest, ctx->state, 16);
}

// ---------------------------------------------------------------------------
// SHA-1

void sha1_init(sha1_context* ctx) {
    ctx->h[0] = 0x67452301;
    ctx->h[1] = 0xEFCDAB89;
    ctx->h[2] = 0x98BADCFE;
    ctx->h[3] = 0x10325476;
    ctx->h[4] = 0xC3D2E1F0;
    ctx->length_low = 0;
    ctx->length_high = 0;
    ctx->index = 0;
    ctx->corrupted = 0;
    // Owned by the context. Running init again on a context that still holds a block would lose
    // that block.
    ctx->block = new uint8_t[64];
}

namespace {

inline uint32_t load_be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The 80 steps, unrolled five at a time so the working variables rotate by
// renaming instead of moving; the message schedule lives in a 16-word ring.
#define NY_SHA1_W(t) \
    (w[(t) & 15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// Picks c where b is set and d elsewhere: c ^ d survives only under the set bits of b, and the
// final ^ d turns it back into c there.
#define NY_SHA1_F0(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define NY_SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: a result bit is set when at least two of the three inputs have it.
#define NY_SHA1_F2(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))
// wt must appear exactly once in the expansion, because NY_SHA1_W stores into the ring as it
// computes.
#define NY_SHA1_STEP(F, K, a, b, c, d, e, wt) \
    do {                                       \
        (e) += rotl32((a), 5) + F((b), (c), (d)) + (K) + (wt); \
        (b) = rotl32((b), 30);                 \
    } while (0)
// Each step shifts the roles by one name, so after five steps every variable is back in its place
// and the next group can start from a again.
#define NY_SHA1_FIVE(F, K, t, W)                       \
    NY_SHA1_STEP(F, K, a, b, c, d, e, W((t) + 0));     \
    NY_SHA1_STEP(F, K, e, a, b, c, d, W((t) + 1));     \
    NY_SHA1_STEP(F, K, d, e, a, b, c, W((t) + 2));     \
    NY_SHA1_STEP(F, K, c, d, e, a, b, W((t) + 3));     \
    NY_SHA1_STEP(F, K, b, c, d, e, a, W((t) + 4))
#define NY_SHA1_W0(t) w[t]

void sha1_compress(uint32_t h[5], const uint8_t* block) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    const uint32_t K0 = 0x5A827999, K1 = 0x6ED9EBA1, K2 = 0x8F1BBCDC, K3 = 0xCA62C1D6;
    NY_SHA1_FIVE(NY_SHA1_F0, K0, 0, NY_SHA1_W0);
    NY_SHA1_FIVE(NY_SHA1_F0, K0, 5, NY_SHA1_W0);
    NY_SHA1_FIVE(NY_SHA1_F0, K0, 10, NY_SHA1_W0);
    // This group is written out because it crosses from loaded words to computed ones: step 15
    // reads the last loaded word, and step 16 is the first to extend the schedule.
    NY_SHA1_STEP(NY_SHA1_F0, K0, a, b, c, d, e, w[15]);
    // Step 16 replaces w[0] with the rotated xor of w[13], w[8], w[2] and w[0]. Each word
    // overwrites the one 16 steps older, so the steps have to run in rising order.
    NY_SHA1_STEP(NY_SHA1_F0, K0, e, a, b, c, d, NY_SHA1_W(16));
    NY_SHA1_STEP(NY_SHA1_F0, K0, d, e, a, b, c, NY_SHA1_W(17));
    NY_SHA1_STEP(NY_SHA1_F0, K0, c, d, e, a, b, NY_SHA1_W(18));
    NY_SHA1_STEP(NY_SHA1_F0, K0, b, c, d, e, a, NY_SHA1_W(19));
    NY_SHA1_FIVE(NY_SHA1_F1, K1, 20, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F1, K1, 25, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F1, K1, 30, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F1, K1, 35, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F2, K2, 40, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F2, K2, 45, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F2, K2, 50, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F2, K2, 55, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F1, K3, 60, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F1, K3, 65, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F1, K3, 70, NY_SHA1_W);
    NY_SHA1_FIVE(NY_SHA1_F1, K3, 75, NY_SHA1_W);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void sha1_process_block(sha1_context* ctx) {
    sha1_compress(ctx->h, ctx->block);
    ctx->index = 0;
}

// Whole runs of input are copied into the block at once and each full block is
// compressed as soon as it fills; the length accounting matches feeding the
// bytes one at a time, including the point at which an over-long message is
// marked corrupted.
void sha1_update(sha1_context* ctx, const uint8_t* input, int32_t length) {
    // A negative length is ignored like zero, and once the message is marked corrupted further
    // input changes nothing.
    if (length <= 0 || ctx->corrupted) return;
    uint64_t bits = (static_cast<uint64_t>(ctx->length_high) << 32) | ctx->length_low;
    // Bytes accepted before the bit count would wrap past 2^64 - 1: the byte
    // that wraps it is still taken, then the message is corrupted.
    uint64_t room = (~bits) / 8 + 1;
    uint64_t take = static_cast<uint64_t>(length);
    bool overflow = false;
    // With the count at 2^64 - 16, ~bits is 15 and room is 2; the second byte would bring the
    // count to 2^64, so a take equal to room already overflows.
    if (take >= room) {
        take = room;
        overflow = true;
    }
    bits += take * 8;
    ctx->length_low = static_cast<uint32_t>(bits);
    ctx->length_high = static_cast<uint32_t>(bits >> 32);

    uint64_t done = 0;
    while (done < take) {
        // Whole blocks are compressed straight from the input.
        if (ctx->index == 0 && take - done >= 64) {
            sha1_compress(ctx->h, input + done);
            done += 64;
            continue;
        }
        // With 60 bytes held and 200 arriving, 4 fill the block, three blocks of 64 go straight
        // from the input, and the last 4 are copied in.
        uint64_t n = 64 - ctx->index;
        if (n > take - done) n = take - done;
        std::memcpy(ctx->block + ctx->index, input + done, static_cast<size_t>(n));
        ctx->index += static_cast<uint32_t>(n);
        done += n;
        if (ctx->index == 64) sha1_process_block(ctx);
    }
    if (overflow) ctx->corrupted = 1;
}

void sha1_pad(sha1_context* ctx) {
    // Always below 64 here, because update compresses a block as soon as it fills, so the 0x80
    // marker has room.
    uint32_t i = ctx->index;
    ctx->block[ctx->index++] = 0x80;
    // From 56 on, the marker leaves too little room for the 8 length bytes, so this block is
    // zero-filled and compressed and the length goes into a second one. At 55 the marker takes
    // byte 55 and the length still fits in 56 to 63.
    if (i >= 56) {
        std::memset(ctx->block + ctx->index, 0, 64 - ctx->index);
        sha1_process_block(ctx);
        std::memset(ctx->block, 0, 56);
    } else {
        std::memset(ctx->block + ctx->index, 0, 56 - ctx->index);
    }
    // Padding is written directly into the block and not through sha1_update, so these words still
    // hold the length of the message alone.
    const uint32_t hi = ctx->length_high, lo = ctx->length_low;
    ctx->block[56] = static_cast<uint8_t>(hi >> 24);
    ctx->block[57] = static_cast<uint8_t>(hi >> 16);
    ctx->block[58] = static_cast<uint8_t>(hi >> 8);
    ctx->block[59] = static_cast<uint8_t>(hi);
    ctx->block[60] = static_cast<uint8_t>(lo >> 24);
    ctx->block[61] = static_cast<uint8_t>(lo >> 16);
    ctx->block[62] = static_cast<uint8_t>(lo >> 8);
    ctx->block[63] = static_cast<uint8_t>(lo);
    sha1_process_block(ctx);
}

// On a corrupted message it returns false, leaves digest untouched and keeps the block, which the
// caller then frees with sha1_discard. On success the block is gone, so the context needs
// sha1_init before it takes more data.
bool sha1_final(sha1_context* ctx, uint8_t digest[20]) {
    if (ctx->corrupted) return false;
    sha1_pad(ctx);
    // Byte i comes from word i / 4, highest byte first: for i = 5 that is h[1] shifted right by
    // 16.
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(ctx->h[i >> 2] >> (8 * (3 - (i & 3))));
    delete[] ctx->block;
    ctx->block = nullptr;
    return true;
}

// Also harmless after a successful sha1_final, which leaves the pointer null.
void sha1_discard(sha1_context* ctx) {
    delete[] ctx->block;
    ctx->block = nullptr;
}

}  // namespace nystl
