// Symmetric primitives against published values, and the token format.
#include "reticulum/crypto.h"

#include <gtest/gtest.h>

#include "reticulum/token.h"

namespace reticulum {
namespace {

TEST(CryptoTest, MatchesPublishedValues) {
  EXPECT_EQ(to_hex(sha256(to_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Only the first 16 of the 64 digest bytes are compared, which is 32 hex characters.
  EXPECT_EQ(to_hex(sha512(to_bytes("abc"))).substr(0, 32), "ddaf35a193617abacc417349ae204131");
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(hmac_sha256(to_bytes("Jefe"), to_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 5869 test case 1.
  Bytes okm = hkdf_sha256(Bytes(22, 0x0b), from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  // 42 bytes is more than one 32-byte HMAC-SHA256 output, so the expand step must chain a second
  // block and cut it to 10 bytes.
  EXPECT_EQ(to_hex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // RFC 5869 test case 3: empty salt and info.
  EXPECT_EQ(to_hex(hkdf_sha256(Bytes(22, 0x0b), {}, {}, 42)).substr(0, 32), "8da4e775a563c18f715f802a063c5a31");
}

TEST(CryptoTest, AesCbcPadsOnceAndRejectsBadCiphertext) {
  Bytes key(32, 7);
  Bytes iv(16, 9);
  for (size_t size : {0, 1, 15, 16, 17, 100}) {
    Bytes plain(size, 0x5a);
    Bytes cipher = aes256_cbc_encrypt(key, iv, plain);
    // Padding adds at least one byte, so a full block gains another: 15 bytes encrypt to 16, but
    // 16 bytes encrypt to 32 and even empty input gives 16.
    EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16) << size;
    EXPECT_EQ(aes256_cbc_decrypt(key, iv, cipher.data(), cipher.size()), plain) << size;
  }
  Bytes cipher = aes256_cbc_encrypt(key, iv, Bytes(20, 1));
  EXPECT_FALSE(aes256_cbc_decrypt(key, iv, cipher.data(), cipher.size() - 1).has_value());
  EXPECT_FALSE(aes256_cbc_decrypt(key, iv, cipher.data(), 0).has_value());
  // CBC carries no integrity check, so a wrong key is noticed only through bad padding. Key, IV
  // and text are fixed to keep the result repeatable; random ones would now and then decrypt to
  // padding that looks valid.
  EXPECT_FALSE(aes256_cbc_decrypt(Bytes(32, 8), iv, cipher.data(), cipher.size()).has_value());
}

TEST(CryptoTest, ConstantTimeEqualComparesLengthAndContent) {
  EXPECT_TRUE(constant_time_equal(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(constant_time_equal(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_FALSE(constant_time_equal(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_TRUE(constant_time_equal(Bytes{}, Bytes{}));
}

TEST(TokenTest, RoundTripsAndRefusesAnythingAltered) {
  Token token(derive_token_key(Bytes(32, 1), Bytes(16, 2)));
  Bytes message = to_bytes("link traffic");
  Bytes sealed = token.encrypt(message);
  EXPECT_EQ(sealed.size(), Token::token_size(message.size()));
  EXPECT_EQ(token.decrypt(sealed), message);
  EXPECT_NE(token.encrypt(message), sealed) << "the IV must be fresh each time";

  // The token is 64 bytes: a 16-byte IV, one 16-byte cipher block and a 32-byte MAC. Steps of 7
  // hit all three parts, for example at 0, 21 and 35.
  for (size_t i = 0; i < sealed.size(); i += 7) {
    Bytes tampered = sealed;
    tampered[i] ^= 0x80;
    EXPECT_FALSE(token.decrypt(tampered).has_value()) << i;
  }
  EXPECT_FALSE(token.decrypt(Bytes(sealed.begin(), sealed.end() - 1)).has_value());
  // One byte less than the smallest token, 16 + 16 + 32.
  EXPECT_FALSE(token.decrypt(Bytes(63)).has_value());
  // Only the salt differs from the first key, and that alone must make the token unreadable.
  Token other(derive_token_key(Bytes(32, 1), Bytes(16, 3)));
  EXPECT_FALSE(other.decrypt(sealed).has_value());
  EXPECT_THROW(Token(Bytes(32)), std::invalid_argument);
}

TEST(TokenTest, ValidMacOverBadPaddingIsRefused) {
  // A sender with the right key but broken padding must not crash us.
  Bytes key = derive_token_key(Bytes(32, 1), Bytes(16, 2));
  Bytes iv(16, 0);
  // The first 32 bytes of the key are for the MAC and the rest for AES. Sixteen zero bytes encrypt
  // to two blocks, the second being pure padding.
  Bytes cipher = aes256_cbc_encrypt(Bytes(key.begin() + 32, key.end()), iv, Bytes(16, 0));
  cipher.resize(16);  // drop the padding block: the last byte is now garbage padding
  Bytes sealed = iv;
  sealed.insert(sealed.end(), cipher.begin(), cipher.end());
  // The MAC covers the IV and the shortened ciphertext, so it verifies and the padding check alone
  // is left to refuse. The remaining block decrypts to zeros, and 0 is not a valid padding length.
  Bytes mac = hmac_sha256(Bytes(key.begin(), key.begin() + 32), sealed);
  sealed.insert(sealed.end(), mac.begin(), mac.end());
  EXPECT_FALSE(Token(key).decrypt(sealed).has_value());
}

}  // namespace
}  // namespace reticulum
