// Blowfish against the published ECB test vectors and OpenSSL's implementation.
#include "agent/crypto/blowfish.h"

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vr::crypto {
namespace {

// Takes two hex digits per byte, so the 16-digit strings below give 8 bytes. A last unpaired digit
// would be dropped, and std::stoi throws on text that does not start with a hex digit.
std::vector<uint8_t> from_hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Blowfish, PublishedEcbVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  static const Case kCases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    auto key = from_hex(c.key), plain = from_hex(c.plain), cipher = from_hex(c.cipher);
    Blowfish bf;
    // A failed key setup ends the test here, since the comparisons after it would mean nothing.
    ASSERT_TRUE(bf.SetKey(key.data(), key.size()));
    std::vector<uint8_t> out(8);
    EXPECT_EQ(bf.Encrypt(plain.data(), out.data(), 8), 8u);
    EXPECT_EQ(out, cipher);
    // In place back to the plain text.
    EXPECT_EQ(bf.Decrypt(out.data(), out.data(), 8), 8u);
    EXPECT_EQ(out, plain);
  }
}

TEST(Blowfish, KeysOfEveryLengthAgreeWithOpenSslAndPartialBlocksArePadded) {
  // The fixed seed gives the same keys, lengths and data on every run, so a failure can be
  // repeated.
  std::mt19937 rng(56);
  for (size_t key_len = 1; key_len <= Blowfish::kMaxKey; ++key_len) {
    std::vector<uint8_t> key(key_len);
    for (auto& k : key) k = static_cast<uint8_t>(rng());
    const size_t len = 1 + rng() % 40;  // mostly not a multiple of 8
    std::vector<uint8_t> plain(len);
    for (auto& p : plain) p = static_cast<uint8_t>(rng());
    SCOPED_TRACE(::testing::Message() << "key " << key_len << " bytes, data " << len);

    Blowfish bf;
    ASSERT_TRUE(bf.SetKey(key.data(), key.size()));
    // The total has to be the length rounded up to whole blocks, such as 16 for 13 bytes, because
    // the reference loop below walks it in steps of 8.
    const size_t total = Blowfish::OutputLength(len);
    // The filler makes output bytes that Encrypt failed to write show up in the comparison.
    std::vector<uint8_t> out(total, 0xEE);
    ASSERT_EQ(bf.Encrypt(plain.data(), out.data(), len), total);

    // OpenSSL over the zero-padded input.
    BF_KEY ref;
    BF_set_key(&ref, static_cast<int>(key_len), key.data());
    std::vector<uint8_t> padded(plain);
    padded.resize(total, 0);
    std::vector<uint8_t> expect(total);
    for (size_t off = 0; off < total; off += 8)
      BF_ecb_encrypt(padded.data() + off, expect.data() + off, &ref, BF_ENCRYPT);
    EXPECT_EQ(out, expect);

    std::vector<uint8_t> back(total);
    ASSERT_EQ(bf.Decrypt(out.data(), back.data(), total), total);
    // Decryption returns the zero padding as well; the original length is not stored in the
    // output, so a caller has to keep it.
    EXPECT_EQ(back, padded);
  }
}

TEST(Blowfish, RefusesKeysOutsideOneTo56Bytes) {
  Blowfish bf;
  // The array has 57 bytes so that the one-too-long case still points at real memory, next to the
  // longest accepted length of 56.
  uint8_t key[57] = {};
  EXPECT_FALSE(bf.SetKey(key, 0));
  EXPECT_FALSE(bf.SetKey(key, 57));
  EXPECT_TRUE(bf.SetKey(key, 56));
}

}  // namespace
}  // namespace vr::crypto
