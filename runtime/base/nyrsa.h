// RSA for the Crypto natives over libcrypto: key generation (public exponent
// 65537), PKCS #1 DER encoding of public and private keys, the four RSA
// operations with the system's padding codes, and the key size. A key is
// libcrypto's RSA object, released with rsa_free. Nothing is logged and the
// library's error queue is left alone.
#pragma once
#include <cstdint>

struct rsa_st;

namespace nystl {

// Padding codes of the Crypto class. Only two of them name a padding RSA
// really has; every other code (PKCS5 and zero padding are not RSA paddings,
// SSLv23 is gone from the library) makes an operation fail instead of quietly
// running without padding.
enum : int32_t {
    RSA_CODE_NO_PADDING = 0,     // raw RSA: input exactly as long as the modulus
    RSA_CODE_PKCS1_PADDING = 1,  // PKCS #1 v1.5
};

// Null unless bits is a positive multiple of 8 the library can generate.
rsa_st* rsa_generate(int32_t bits);
void rsa_free(rsa_st* key);

// Decode RSAPublicKey / RSAPrivateKey DER; null when the bytes are not one.
rsa_st* rsa_public_key_from_der(const uint8_t* data, int64_t length);
rsa_st* rsa_private_key_from_der(const uint8_t* data, int64_t length);
// Encode into `out`, which must be large enough; the encoded length, 0 or
// negative on failure. With a null `out` only the length is computed.
int32_t rsa_public_key_to_der(rsa_st* key, uint8_t* out);
int32_t rsa_private_key_to_der(rsa_st* key, uint8_t* out);

// Bytes written into `output` (at most rsa_size), or -1.
int32_t rsa_public_encrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                           int32_t paddingCode);
int32_t rsa_private_encrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                            int32_t paddingCode);
int32_t rsa_public_decrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                           int32_t paddingCode);
int32_t rsa_private_decrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                            int32_t paddingCode);

// Modulus length in bytes; 0 for no key.
int32_t rsa_size(const rsa_st* key);

}  // namespace nystl
