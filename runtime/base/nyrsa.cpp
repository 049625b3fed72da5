// The RSA object interface is what the Crypto natives hold on to; libcrypto
// 3 marks it deprecated in favour of its generic key objects.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "nyrsa.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace nystl {

namespace {

// libcrypto's padding for a padding code; 0 for codes with none.
int padding_of(int32_t code) {
    switch (code) {
    case RSA_CODE_NO_PADDING: return RSA_NO_PADDING;
    case RSA_CODE_PKCS1_PADDING: return RSA_PKCS1_PADDING;
    default: return 0;
    }
}

using rsa_operation = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);

int32_t run(rsa_operation op, rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
            int32_t paddingCode) {
    int padding = padding_of(paddingCode);
    if (key == nullptr || padding == 0 || inputLength < 0 || output == nullptr) return -1;
    int n = op(inputLength, input, output, key, padding);
    return n < 0 ? -1 : n;
}

}  // namespace

rsa_st* rsa_generate(int32_t bits) {
    if (bits <= 0 || bits % 8 != 0) return nullptr;
    RSA* key = RSA_new();
    BIGNUM* e = BN_new();
    if (key == nullptr || e == nullptr || !BN_set_word(e, RSA_F4) || RSA_generate_key_ex(key, bits, e, nullptr) != 1) {
        RSA_free(key);
        key = nullptr;
    }
    BN_free(e);
    return key;
}

void rsa_free(rsa_st* key) { RSA_free(key); }

rsa_st* rsa_public_key_from_der(const uint8_t* data, int64_t length) {
    if (data == nullptr || length <= 0 || length > INT32_MAX) return nullptr;
    const unsigned char* p = data;
    return d2i_RSAPublicKey(nullptr, &p, static_cast<long>(length));
}

rsa_st* rsa_private_key_from_der(const uint8_t* data, int64_t length) {
    if (data == nullptr || length <= 0 || length > INT32_MAX) return nullptr;
    const unsigned char* p = data;
    return d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(length));
}

int32_t rsa_public_key_to_der(rsa_st* key, uint8_t* out) {
    if (key == nullptr) return 0;
    // A null target would make the encoder allocate a buffer nobody frees.
    unsigned char* p = out;
    return i2d_RSAPublicKey(key, out != nullptr ? &p : nullptr);
}

int32_t rsa_private_key_to_der(rsa_st* key, uint8_t* out) {
    if (key == nullptr) return 0;
    unsigned char* p = out;
    return i2d_RSAPrivateKey(key, out != nullptr ? &p : nullptr);
}

int32_t rsa_public_encrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                           int32_t paddingCode) {
    return run(RSA_public_encrypt, key, input, inputLength, output, paddingCode);
}

int32_t rsa_private_encrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                            int32_t paddingCode) {
    return run(RSA_private_encrypt, key, input, inputLength, output, paddingCode);
}

int32_t rsa_public_decrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                           int32_t paddingCode) {
    return run(RSA_public_decrypt, key, input, inputLength, output, paddingCode);
}

int32_t rsa_private_decrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                            int32_t paddingCode) {
    return run(RSA_private_decrypt, key, input, inputLength, output, paddingCode);
}

int32_t rsa_size(const rsa_st* key) { return key != nullptr ? RSA_size(key) : 0; }

}  // namespace nystl
