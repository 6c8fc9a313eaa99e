// The challenge check with a fresh key pair: challenges encrypted by OpenSSL
// under the agent's public key, the key file's presence, the ring.
#include "agent/auth/server_auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/auth/testing/rsa_challenge.h"
#include "agent/crypto/blowfish.h"
#include "common/base/testing/temp_dir.h"

namespace vr::agent {
namespace {

using testing::rsa_challenge;

class ServerAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(auth_.CreateAgentRsaKeys(), 0);
    // A key file as the installation writes it: Blowfish under the text key.
    crypto::Blowfish bf;
    ASSERT_TRUE(bf.SetKey(kAuthTextKey, kAuthTextKeyLength));
    std::string content = "server authentication key";
    std::vector<uint8_t> enc(crypto::Blowfish::OutputLength(content.size()));
    bf.Encrypt(content.data(), enc.data(), content.size());
    std::ofstream(key_file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(enc.data()), static_cast<std::streamsize>(enc.size()));
  }

  testing::TempDir tmp_;
  std::string key_file_ = tmp_.path() + "/vrauth.key";
  ServerAuth auth_{key_file_};
};

TEST_F(ServerAuthTest, TheTextKeyWithItsNulAuthenticatesAndIsRecorded) {
  const auto& pub = auth_.public_key();
  EXPECT_EQ(pub.bits, 512);
  const uint32_t sender = 0x7F7C0105;
  EXPECT_EQ(auth_.AuthenticateServer(sender, rsa_challenge(pub, kAuthTextKey, sizeof kAuthTextKey)), 1);
  EXPECT_TRUE(auth_.ring().contains(sender));
  EXPECT_EQ(auth_.ring().write_position(), 1u);

  // The text followed by more bytes: only the first 26 count.
  std::string longer = std::string(kAuthTextKey, sizeof kAuthTextKey) + "more";
  EXPECT_EQ(auth_.AuthenticateServer(sender + 1, rsa_challenge(pub, longer.data(), longer.size())), 1);
}

TEST_F(ServerAuthTest, WrongOrMalformedChallengesAreRefused) {
  const auto& pub = auth_.public_key();
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  std::string wrong = kAuthTextKey;
  wrong[0] = 'X';
  auto good = rsa_challenge(pub, kAuthTextKey, sizeof kAuthTextKey);
  std::vector<uint8_t> padded = good;
  padded.resize(300, 0);  // cut to 256 bytes, longer than the modulus
  std::vector<uint8_t> short_by_one(good.begin(), good.end() - 1);
  const Case kCases[] = {
      {"another text", rsa_challenge(pub, wrong.c_str(), wrong.size() + 1)},
      {"the text without its NUL", rsa_challenge(pub, kAuthTextKey, kAuthTextKeyLength)},
      {"300 bytes", padded},
      {"a byte missing", short_by_one},
      {"empty", {}},
  };
  for (const Case& c : kCases) EXPECT_EQ(auth_.AuthenticateServer(0x7F7C0106, c.data), 0) << c.what;
  EXPECT_FALSE(auth_.ring().contains(0x7F7C0106));

  // A key pair of an earlier start does not decrypt with the new one.
  ServerAuth later(key_file_);
  ASSERT_EQ(later.CreateAgentRsaKeys(), 0);
  EXPECT_EQ(later.AuthenticateServer(0x7F7C0107, good), 0);
}

TEST_F(ServerAuthTest, AMissingKeyFileFailsEvenAGoodChallenge) {
  std::filesystem::remove(key_file_);
  EXPECT_EQ(auth_.AuthenticateServer(1, rsa_challenge(auth_.public_key(), kAuthTextKey, sizeof kAuthTextKey)),
            -1);
  EXPECT_FALSE(auth_.ring().contains(1));
}

TEST(TrustedServerRing, WrapsAfter256Addresses) {
  TrustedServerRing ring;
  for (uint32_t a = 1; a <= 257; ++a) ring.add(a);
  EXPECT_EQ(ring.write_position(), 1u);
  EXPECT_EQ(ring.at(0), 257u);  // the oldest was overwritten
  EXPECT_FALSE(ring.contains(1));
  EXPECT_TRUE(ring.contains(2));
  EXPECT_TRUE(ring.contains(256));
}

}  // namespace
}  // namespace vr::agent
