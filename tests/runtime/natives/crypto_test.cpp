// Crypto: handles that are closed, invented or of another family are
// refused without touching memory; keys larger than any fixed output area
// load and export whole; loading refuses moduli beyond the limit.
#include <cstdint>
#include <string>
#include <tuple>

#include "natives_fixture.h"
#include "vmcontract.h"

namespace quarnvm {
namespace {

enum : uint32_t {
    MD5_INIT = 0, MD5_UPDATE = 1, MD5_FINAL = 2, MD5_GET = 3, MD5_CLOSE = 4,
    SHA1_INIT = 5, SHA1_UPDATE = 6, SHA1_FINAL = 7, SHA1_GET = 8, SHA1_CLOSE = 9,
    RSA_INIT = 10, RSA_LOAD_PUBLIC = 11, RSA_LOAD_PRIVATE = 12, RSA_CREATE = 13,
    RSA_PUBLIC_ENCRYPT = 14, RSA_GET_PRIVATE = 18, RSA_GET_PUBLIC = 19,
    RSA_DECRYPT_MAX = 20, RSA_ENCRYPT_MAX = 21, RSA_CLOSE = 22,
};

// DER pieces: a length, an INTEGER of big-endian magnitude bytes, a SEQUENCE.
std::string derLength(size_t n) {
    if (n < 0x80) return std::string(1, char(n));
    std::string bytes;
    for (; n; n >>= 8) bytes.insert(bytes.begin(), char(n & 0xFF));
    return std::string(1, char(0x80 | bytes.size())) + bytes;
}

std::string derInteger(std::string magnitude) {
    if (!magnitude.empty() && (uint8_t(magnitude[0]) & 0x80)) magnitude.insert(magnitude.begin(), '\0');
    return "\x02" + derLength(magnitude.size()) + magnitude;
}

std::string derSequence(const std::string& body) { return "\x30" + derLength(body.size()) + body; }

// An odd number of the given bytes with its top bit set.
std::string bigNumber(size_t bytes, uint8_t seed) {
    std::string n(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) n[i] = char(uint8_t(seed + i * 131 + (i >> 8)));
    n[0] = char(uint8_t(n[0]) | 0x80);
    n[bytes - 1] = char(uint8_t(n[bytes - 1]) | 1);
    return n;
}

// A PKCS #1 RSAPrivateKey of the shape of a key with a modulus of `bits`;
// the numbers are not a real key, which decoding and encoding never check.
std::string privateKeyDer(size_t bits) {
    size_t bytes = bits / 8;
    std::string body = derInteger(std::string(1, '\0'));
    body += derInteger(bigNumber(bytes, 1));                // modulus
    body += derInteger(std::string("\x01\x00\x01", 3));     // public exponent
    body += derInteger(bigNumber(bytes, 2));                // private exponent
    for (uint8_t k = 3; k < 8; ++k) body += derInteger(bigNumber(bytes / 2, k));  // primes, exponents, coefficient
    return derSequence(body);
}

class CryptoNatives : public NativesWithSlots<5> {
protected:
    std::string call(uint32_t ordinal, int32_t argc) {
        return outcome(callStatic(CLS_CRYPTO, ordinal, args, argc, result), result, ValueSlot());
    }

    int64_t open(uint32_t ordinal) {
        EXPECT_TRUE(callStatic(CLS_CRYPTO, ordinal, args, 0, result));
        int64_t handle = result.integerValue();
        result.clear();
        return handle;
    }

    // The bytes of a byte-array result, cleared.
    std::string bytesOf(ValueSlot& slot) {
        Array* a = argArray(slot);
        std::string bytes = a ? std::string(static_cast<const char*>(a->arrayData()), size_t(arrayLength(a))) : "<nil>";
        slot.clear();
        return bytes;
    }

    // Loads the bytes into the RSA holder with the given loader.
    std::string load(uint32_t ordinal, int64_t holder, const std::string& der) {
        Array* a = byteArray(der);
        args[0].setLong(holder);
        args[1].setObjectRef(a);
        a->dropRootReference();
        args[2].setInt(0);
        args[3].setInt(int32_t(der.size()));
        std::string what = call(ordinal, 4);
        args[1].clear();
        return what;
    }
};

TEST_F(CryptoNatives, HandlesOutsideTheirFamilyOrLifeAreNil) {
    int64_t md5 = open(MD5_INIT), sha1 = open(SHA1_INIT), rsa = open(RSA_INIT);
    EXPECT_NE(md5, 0);
    EXPECT_NE(sha1, md5);
    struct Case {
        int64_t handle;
        uint32_t ordinal;
        const char* what;
    } cases[] = {
        {0, MD5_FINAL, "null"},         {0, RSA_CLOSE, "null"},       {123456789, SHA1_GET, "null"},
        {-1, RSA_DECRYPT_MAX, "null"},  {sha1, MD5_GET, "null"},      {rsa, MD5_CLOSE, "null"},
        {md5, SHA1_CLOSE, "null"},      {rsa, SHA1_FINAL, "null"},    {md5, RSA_GET_PUBLIC, "null"},
        {sha1, RSA_CLOSE, "null"},      {md5, MD5_FINAL, "-"},        {sha1, SHA1_FINAL, "-"},
        {rsa, RSA_DECRYPT_MAX, "0"},    {rsa, RSA_ENCRYPT_MAX, "0"},  {rsa, RSA_GET_PRIVATE, "illegal: args error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.handle) + " to ordinal " + std::to_string(c.ordinal));
        args[0].setLong(c.handle);
        EXPECT_EQ(call(c.ordinal, 1), c.what);
    }
    // Each close once; a second close, or any use after it, finds nothing
    // (ASan would report a double free or a read of freed memory).
    for (auto [handle, close, get] : {std::tuple{md5, MD5_CLOSE, MD5_GET}, std::tuple{sha1, SHA1_CLOSE, SHA1_GET},
                                      std::tuple{rsa, RSA_CLOSE, RSA_DECRYPT_MAX}}) {
        args[0].setLong(handle);
        EXPECT_EQ(call(close, 1), "-");
        EXPECT_EQ(call(close, 1), "null");
        EXPECT_EQ(call(get, 1), "null");
    }
    // A new context never revives the number of a closed one.
    int64_t again = open(MD5_INIT);
    EXPECT_NE(again, md5);
    args[0].setLong(md5);
    EXPECT_EQ(call(MD5_GET, 1), "null");
    args[0].setLong(again);
    EXPECT_EQ(call(MD5_CLOSE, 1), "-");
}

TEST_F(CryptoNatives, SHA1FinalTwiceAndUpdateAfterItLeaveTheDigest) {
    int64_t h = open(SHA1_INIT);
    Array* abc = byteArray("abc");
    args[0].setLong(h);
    args[1].setObjectRef(abc);
    abc->dropRootReference();
    args[2].setLong(0);
    args[3].setLong(3);
    EXPECT_EQ(call(SHA1_UPDATE, 4), "-");
    EXPECT_EQ(call(SHA1_FINAL, 1), "-");
    // The context has given its block up: neither may reach it again.
    EXPECT_EQ(call(SHA1_FINAL, 1), "-");
    EXPECT_EQ(call(SHA1_UPDATE, 4), "-");
    ASSERT_TRUE(callStatic(CLS_CRYPTO, SHA1_GET, args, 1, result));
    const std::string abcDigest("\xa9\x99\x3e\x36\x47\x06\x81\x6a\xba\x3e\x25\x71\x78\x50\xc2\x6c\x9c\xd0\xd8\x9d", 20);
    EXPECT_EQ(bytesOf(result), abcDigest);
    args[1].clear();
    EXPECT_EQ(call(SHA1_CLOSE, 1), "-");
}

TEST_F(CryptoNatives, LargeKeysExportWholeAndOversizedModuliAreRefused) {
    int64_t h = open(RSA_INIT);
    // 8192 bits: the private key's DER is larger than 4096 bytes.
    std::string der8192 = privateKeyDer(8192);
    ASSERT_GT(der8192.size(), 4096u);
    EXPECT_EQ(load(RSA_LOAD_PRIVATE, h, der8192), "true");
    args[0].setLong(h);
    EXPECT_EQ(call(RSA_DECRYPT_MAX, 1), "1024");
    ASSERT_TRUE(callStatic(CLS_CRYPTO, RSA_GET_PRIVATE, args, 1, result));
    EXPECT_EQ(bytesOf(result), der8192);
    ASSERT_TRUE(callStatic(CLS_CRYPTO, RSA_GET_PUBLIC, args, 1, result));
    std::string pub = bytesOf(result);
    EXPECT_GT(pub.size(), 1024u);

    // 16384 bits is the largest modulus loaded; a byte more is refused and
    // the holder keeps its key.
    EXPECT_EQ(load(RSA_LOAD_PRIVATE, h, privateKeyDer(16384)), "true");
    args[0].setLong(h);
    EXPECT_EQ(call(RSA_DECRYPT_MAX, 1), "2048");
    EXPECT_EQ(load(RSA_LOAD_PRIVATE, h, privateKeyDer(16392)), "false");
    std::string exponent("\x01\x00\x01", 3);
    std::string bigPublic = derSequence(derInteger(bigNumber(16392 / 8, 9)) + derInteger(exponent));
    EXPECT_EQ(load(RSA_LOAD_PUBLIC, h, bigPublic), "false");
    args[0].setLong(h);
    EXPECT_EQ(call(RSA_DECRYPT_MAX, 1), "2048");
    EXPECT_EQ(load(RSA_LOAD_PUBLIC, h, pub), "true");
    args[0].setLong(h);
    EXPECT_EQ(call(RSA_ENCRYPT_MAX, 1), "1013");
    EXPECT_EQ(call(RSA_CLOSE, 1), "-");
}

TEST_F(CryptoNatives, CreateRefusesLargeSizesAndKeepsTheKeyOnFailure) {
    int64_t h = open(RSA_INIT);
    struct Case {
        int32_t bits;
        const char* what;
    } cases[] = {{4097, "illegal: size too long"}, {1 << 30, "illegal: size too long"}, {1020, "false"},
                 {0, "false"}, {-1024, "false"}, {512, "true"}, {1020, "false"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        args[0].setLong(h);
        args[1].setInt(c.bits);
        EXPECT_EQ(call(RSA_CREATE, 2), c.what);
    }
    args[0].setLong(h);
    EXPECT_EQ(call(RSA_DECRYPT_MAX, 1), "64");
    EXPECT_EQ(call(RSA_ENCRYPT_MAX, 1), "53");
    EXPECT_EQ(call(RSA_CLOSE, 1), "-");
}

}  // namespace
}  // namespace quarnvm
