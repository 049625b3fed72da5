/*
 * Exercises RSA key generation, the four encrypt and decrypt directions, padding selection and DER
 * encoding through the functions of nyrsa.h. The tests share one static 1024-bit key that the
 * fixture makes before the first of them and frees after the last, so a test must neither free nor
 * change it. Its modulus is 128 bytes long, which fixes the size of each ciphertext and raw block
 * below.
 */
#include "nyrsa.h"

#include <gtest/gtest.h>

#include <vector>

using namespace nystl;

namespace {

// One 1024-bit key for the whole suite: generating keys is the slow part.
class Rsa : public ::testing::Test {
protected:
    static rsa_st* key;
    static void SetUpTestSuite() { key = rsa_generate(1024); }
    static void TearDownTestSuite() {
        rsa_free(key);
        key = nullptr;
    }
};
rsa_st* Rsa::key = nullptr;

// Makes a predictable pattern whose values step by 7 and wrap at 256: bytes(20, 1) starts 1, 8,
// 15. As 7 is odd, no value repeats within 256 bytes, so shifted or reordered output shows up in a
// comparison.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i * 7);
    return v;
}

TEST_F(Rsa, GenerationNeedsWholeBytes) {
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(rsa_size(key), 128);
    // 1023 bits is 127 bytes and 7 bits, so it is refused along with zero and negative sizes, each
    // by a null result.
    EXPECT_EQ(rsa_generate(1023), nullptr);
    EXPECT_EQ(rsa_generate(0), nullptr);
    EXPECT_EQ(rsa_generate(-1024), nullptr);
    EXPECT_EQ(rsa_size(nullptr), 0);
}

TEST_F(Rsa, Pkcs1RoundTripsBothWays) {
    std::vector<uint8_t> in = bytes(20, 1), enc(128), dec(128);
    // Signing direction: private encrypt, public decrypt.
    ASSERT_EQ(rsa_private_encrypt(key, in.data(), 20, enc.data(), RSA_CODE_PKCS1_PADDING), 128);
    // The result is the message length, not the block length; the comparison below therefore
    // covers 20 bytes and ignores the rest of dec.
    ASSERT_EQ(rsa_public_decrypt(key, enc.data(), 128, dec.data(), RSA_CODE_PKCS1_PADDING), 20);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), dec.begin()));

    // Encryption direction, up to the longest input PKCS #1 v1.5 allows.
    std::vector<uint8_t> longest = bytes(117, 3);
    ASSERT_EQ(rsa_public_encrypt(key, longest.data(), 117, enc.data(), RSA_CODE_PKCS1_PADDING), 128);
    ASSERT_EQ(rsa_private_decrypt(key, enc.data(), 128, dec.data(), RSA_CODE_PKCS1_PADDING), 117);
    EXPECT_TRUE(std::equal(longest.begin(), longest.end(), dec.begin()));
    std::vector<uint8_t> tooLong = bytes(118, 3);
    // PKCS #1 v1.5 needs at least 11 bytes of overhead, so a 128-byte block carries at most 128 -
    // 11 = 117 bytes.
    EXPECT_EQ(rsa_public_encrypt(key, tooLong.data(), 118, enc.data(), RSA_CODE_PKCS1_PADDING), -1);
    // Decrypting something that carries no padding fails.
    std::vector<uint8_t> junk = bytes(128, 0);
    EXPECT_EQ(rsa_private_decrypt(key, junk.data(), 128, dec.data(), RSA_CODE_PKCS1_PADDING), -1);
}

TEST_F(Rsa, PaddingCodes) {
    // The pattern starts with a zero byte, so the block read as a big-endian number is below a
    // modulus that fills all 128 bytes.
    std::vector<uint8_t> block = bytes(128, 0), enc(128), dec(128);
    // No padding: exactly one modulus-long block (below the modulus).
    ASSERT_EQ(rsa_public_encrypt(key, block.data(), 128, enc.data(), RSA_CODE_NO_PADDING), 128);
    ASSERT_EQ(rsa_private_decrypt(key, enc.data(), 128, dec.data(), RSA_CODE_NO_PADDING), 128);
    EXPECT_EQ(block, dec);
    EXPECT_EQ(rsa_public_encrypt(key, block.data(), 20, enc.data(), RSA_CODE_NO_PADDING), -1);
    // PKCS5, SSLv23, zeros and unknown codes have no RSA padding: refused,
    // never run as raw RSA.
    for (int32_t code : {2, 3, 4, 5, -1}) {
        SCOPED_TRACE(code);
        // The block has the length raw RSA accepts, so the refusal comes from the code and not
        // from the size.
        EXPECT_EQ(rsa_public_encrypt(key, block.data(), 128, enc.data(), code), -1);
        EXPECT_EQ(rsa_private_encrypt(key, block.data(), 128, enc.data(), code), -1);
        EXPECT_EQ(rsa_public_decrypt(key, block.data(), 128, dec.data(), code), -1);
        EXPECT_EQ(rsa_private_decrypt(key, block.data(), 128, dec.data(), code), -1);
    }
}

TEST_F(Rsa, DerRoundTrips) {
    // A null buffer only asks for the encoded length; the second call writes into a buffer of
    // exactly that size.
    int32_t publicLength = rsa_public_key_to_der(key, nullptr);
    int32_t privateLength = rsa_private_key_to_der(key, nullptr);
    ASSERT_GT(publicLength, 0);
    ASSERT_GT(privateLength, publicLength);
    std::vector<uint8_t> pub(publicLength), priv(privateLength);
    ASSERT_EQ(rsa_public_key_to_der(key, pub.data()), publicLength);
    ASSERT_EQ(rsa_private_key_to_der(key, priv.data()), privateLength);

    rsa_st* pubKey = rsa_public_key_from_der(pub.data(), publicLength);
    rsa_st* privKey = rsa_private_key_from_der(priv.data(), privateLength);
    ASSERT_NE(pubKey, nullptr);
    ASSERT_NE(privKey, nullptr);
    EXPECT_EQ(rsa_size(pubKey), 128);
    // A public encoding lacks the private numbers, so the private decoder must return null for it.
    EXPECT_EQ(rsa_private_key_from_der(pub.data(), publicLength), nullptr);

    // The decoded halves work with each other.
    std::vector<uint8_t> in = bytes(50, 9), enc(128), dec(128);
    ASSERT_EQ(rsa_public_encrypt(pubKey, in.data(), 50, enc.data(), RSA_CODE_PKCS1_PADDING), 128);
    ASSERT_EQ(rsa_private_decrypt(privKey, enc.data(), 128, dec.data(), RSA_CODE_PKCS1_PADDING), 50);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), dec.begin()));
    // The private key re-encodes to the same bytes.
    std::vector<uint8_t> again(privateLength);
    EXPECT_EQ(rsa_private_key_to_der(privKey, again.data()), privateLength);
    EXPECT_EQ(again, priv);

    // One byte short makes the outer DER length run past the input, so decoding has to fail.
    EXPECT_EQ(rsa_public_key_from_der(pub.data(), publicLength - 1), nullptr);
    EXPECT_EQ(rsa_public_key_from_der(nullptr, 10), nullptr);
    rsa_free(pubKey);
    rsa_free(privKey);
}

}  // namespace
