// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) over byte sequences fed in pieces.
#pragma once
#include <cstdint>

namespace nystl {

struct md5_context {
    uint32_t bits[2];  // input length in bits, low word first
    uint32_t state[4];  // A, B, C, D
    uint8_t buffer[64];
};

void md5_init(md5_context* ctx);
void md5_update(md5_context* ctx, const uint8_t* input, uint32_t length);
// Writes the 16-byte digest. The context is not cleared; init starts anew.
void md5_final(md5_context* ctx, uint8_t digest[16]);
void md5_transform(uint32_t state[4], const uint8_t block[64]);
void md5_encode(uint8_t* out, const uint32_t* in, uint32_t length);
void md5_decode(uint32_t* out, const uint8_t* in, uint32_t length);

struct sha1_context {
    uint32_t h[5];
    uint32_t length_low;   // message length in bits
    uint32_t length_high;
    uint32_t index;        // bytes in the current block
    uint32_t corrupted;    // the message grew beyond 2^64 - 1 bits
    uint8_t* block;        // 64 bytes, owned from init until a successful final
};

void sha1_init(sha1_context* ctx);
// Input beyond 2^64 - 1 bits sets the corrupted flag; the rest is ignored.
void sha1_update(sha1_context* ctx, const uint8_t* input, int32_t length);
// False (nothing written) for a corrupted context; otherwise writes the
// 20-byte digest and frees the block. Update and final need a new init after.
bool sha1_final(sha1_context* ctx, uint8_t digest[20]);
void sha1_pad(sha1_context* ctx);
void sha1_process_block(sha1_context* ctx);
// Releases the block of a context that is abandoned without a final.
void sha1_discard(sha1_context* ctx);

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace nystl
