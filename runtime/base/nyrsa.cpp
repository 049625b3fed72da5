// The RSA object interface is what the Crypto natives hold on to; libcrypto
// 3 marks it deprecated in favour of its generic key objects.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "nyrsa.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <dlfcn.h>

namespace nystl {

namespace {

// libcrypto is opened by the first key made or read, not linked: relocating
// its thousands of symbols was a large part of every program's start-up.
// Without it no key can be had and every operation fails.
struct CryptoCalls {
    // The defaults fail the way libcrypto does: null for objects, 0 for sizes and status, -1 for
    // the operations. A default-constructed table can therefore be called without checking a
    // pointer, and callers need no separate path for a missing library.
    RSA* (*RSA_new)() = [] { return static_cast<RSA*>(nullptr); };
    void (*RSA_free)(RSA*) = [](RSA*) {};
    int (*RSA_generate_key_ex)(RSA*, int, BIGNUM*, BN_GENCB*) = [](RSA*, int, BIGNUM*, BN_GENCB*) { return 0; };
    int (*RSA_size)(const RSA*) = [](const RSA*) { return 0; };
    BIGNUM* (*BN_new)() = [] { return static_cast<BIGNUM*>(nullptr); };
    void (*BN_free)(BIGNUM*) = [](BIGNUM*) {};
    int (*BN_set_word)(BIGNUM*, BN_ULONG) = [](BIGNUM*, BN_ULONG) { return 0; };
    RSA* (*d2i_RSAPublicKey)(RSA**, const unsigned char**, long) = [](RSA**, const unsigned char**, long) {
        return static_cast<RSA*>(nullptr);
    };
    RSA* (*d2i_RSAPrivateKey)(RSA**, const unsigned char**, long) = [](RSA**, const unsigned char**, long) {
        return static_cast<RSA*>(nullptr);
    };
    int (*i2d_RSAPublicKey)(const RSA*, unsigned char**) = [](const RSA*, unsigned char**) { return 0; };
    int (*i2d_RSAPrivateKey)(const RSA*, unsigned char**) = [](const RSA*, unsigned char**) { return 0; };
    using Operation = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);
    Operation RSA_public_encrypt = [](int, const unsigned char*, unsigned char*, RSA*, int) { return -1; };
    Operation RSA_private_encrypt = [](int, const unsigned char*, unsigned char*, RSA*, int) { return -1; };
    Operation RSA_public_decrypt = [](int, const unsigned char*, unsigned char*, RSA*, int) { return -1; };
    Operation RSA_private_decrypt = [](int, const unsigned char*, unsigned char*, RSA*, int) { return -1; };
};

// F is deduced from the field, so the cast yields exactly the type declared there. The field keeps
// its default when the symbol is not found.
template <typename F>
bool bind(void* library, const char* name, F& to) {
    void* found = dlsym(library, name);
    if (found == nullptr) return false;
    to = reinterpret_cast<F>(found);
    return true;
}

CryptoCalls loadCrypto() {
    CryptoCalls none;
    // RTLD_NOW makes unresolved symbols fail here instead of at some later call, and RTLD_LOCAL
    // keeps the library's names out of the lookups of others. The handle is not closed, since the
    // table's pointers stay in use until the process ends.
    void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return none;
    CryptoCalls c;
#define BIND(name) bind(library, #name, c.name)
    // The chain stops at the first missing name and leaves c half filled. Such a mix could pair a
    // real RSA_new with the RSA_free that does nothing, so c is used only when complete.
    const bool all = BIND(RSA_new) && BIND(RSA_free) && BIND(RSA_generate_key_ex) && BIND(RSA_size) && BIND(BN_new) &&
                     BIND(BN_free) && BIND(BN_set_word) && BIND(d2i_RSAPublicKey) && BIND(d2i_RSAPrivateKey) &&
                     BIND(i2d_RSAPublicKey) && BIND(i2d_RSAPrivateKey) && BIND(RSA_public_encrypt) &&
                     BIND(RSA_private_encrypt) && BIND(RSA_public_decrypt) && BIND(RSA_private_decrypt);
#undef BIND
    // A library without every one of them is never called.
    return all ? c : none;
}

const CryptoCalls& crypto() {
    // Loaded once, on first use, with the language guarding against concurrent first calls. A
    // failed load is remembered too and not tried again.
    static const CryptoCalls calls = loadCrypto();
    return calls;
}

// libcrypto's padding for a padding code; 0 for codes with none.
int padding_of(int32_t code) {
    switch (code) {
    case RSA_CODE_NO_PADDING: return RSA_NO_PADDING;
    case RSA_CODE_PKCS1_PADDING: return RSA_PKCS1_PADDING;
    default: return 0;
    }
}

using rsa_operation = CryptoCalls::Operation;

// Returns the number of bytes written, or -1. Zero is a valid result, as when an empty message is
// decrypted. An output of rsa_size(key) bytes is large enough for each operation.
int32_t run(rsa_operation op, rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
            int32_t paddingCode) {
    int padding = padding_of(paddingCode);
    // Padding 0 can stand for an unknown code because neither libcrypto constant returned by
    // padding_of is 0.
    if (key == nullptr || padding == 0 || inputLength < 0 || output == nullptr) return -1;
    int n = op(inputLength, input, output, key, padding);
    return n < 0 ? -1 : n;
}

}  // namespace

rsa_st* rsa_generate(int32_t bits) {
    // Only whole bytes of modulus are accepted: 2048 passes, 2047 gives null.
    if (bits <= 0 || bits % 8 != 0) return nullptr;
    RSA* key = crypto().RSA_new();
    BIGNUM* e = crypto().BN_new();
    // Evaluated left to right, so each step runs only if those before it succeeded. The public
    // exponent RSA_F4 is 65537.
    if (key == nullptr || e == nullptr || !crypto().BN_set_word(e, RSA_F4) || crypto().RSA_generate_key_ex(key, bits, e, nullptr) != 1) {
        // Also reached when key is null, which RSA_free accepts, as BN_free does below.
        crypto().RSA_free(key);
        key = nullptr;
    }
    // Freed on success as well, because the key holds its own copy of the exponent. The caller
    // owns the returned key and gives it back through rsa_free.
    crypto().BN_free(e);
    return key;
}

void rsa_free(rsa_st* key) { crypto().RSA_free(key); }

// Expects the bare PKCS#1 RSAPublicKey structure, not the X.509 form that wraps it with an
// algorithm identifier.
rsa_st* rsa_public_key_from_der(const uint8_t* data, int64_t length) {
    if (data == nullptr || length <= 0 || length > INT32_MAX) return nullptr;
    // The decoder advances the pointer it is given, so it gets a local copy.
    const unsigned char* p = data;
    return crypto().d2i_RSAPublicKey(nullptr, &p, static_cast<long>(length));
}

rsa_st* rsa_private_key_from_der(const uint8_t* data, int64_t length) {
    if (data == nullptr || length <= 0 || length > INT32_MAX) return nullptr;
    const unsigned char* p = data;
    return crypto().d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(length));
}

// With a null out only the length is returned; the caller can allocate that much and call again.
// The encoder does not check the room at out.
int32_t rsa_public_key_to_der(rsa_st* key, uint8_t* out) {
    if (key == nullptr) return 0;
    // A null target would make the encoder allocate a buffer nobody frees.
    unsigned char* p = out;
    return crypto().i2d_RSAPublicKey(key, out != nullptr ? &p : nullptr);
}

int32_t rsa_private_key_to_der(rsa_st* key, uint8_t* out) {
    if (key == nullptr) return 0;
    unsigned char* p = out;
    return crypto().i2d_RSAPrivateKey(key, out != nullptr ? &p : nullptr);
}

// The padding limits the input: for a 2048-bit key PKCS#1 takes at most 245 bytes (256 - 11),
// while no padding takes exactly 256.
int32_t rsa_public_encrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                           int32_t paddingCode) {
    return run(crypto().RSA_public_encrypt, key, input, inputLength, output, paddingCode);
}

// The raw signing step: input is padded and transformed as it is, so any digest must already be in
// the form the verifier expects.
int32_t rsa_private_encrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                            int32_t paddingCode) {
    return run(crypto().RSA_private_encrypt, key, input, inputLength, output, paddingCode);
}

int32_t rsa_public_decrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                           int32_t paddingCode) {
    return run(crypto().RSA_public_decrypt, key, input, inputLength, output, paddingCode);
}

int32_t rsa_private_decrypt(rsa_st* key, const uint8_t* input, int32_t inputLength, uint8_t* output,
                            int32_t paddingCode) {
    return run(crypto().RSA_private_decrypt, key, input, inputLength, output, paddingCode);
}

// The modulus length in bytes, 256 for a 2048-bit key.
int32_t rsa_size(const rsa_st* key) { return key != nullptr ? crypto().RSA_size(key) : 0; }

}  // namespace nystl
