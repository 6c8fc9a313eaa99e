/*
 * Makes the agent's RSA key pair and checks challenges with it: the private key decrypts a
 * challenge, and when the plain text begins with kAuthTextKey the sender's address enters a
 * fixed-size ring. CreateAgentRsaKeys has to succeed first, since it fills the key used for
 * decryption.
 */
#include "agent/auth/server_auth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "agent/crypto/bignum.h"
#include "agent/crypto/blowfish.h"
#include "agent/crypto/random_pool.h"
#include "agent/crypto/rsa.h"

namespace vr::agent {

void TrustedServerRing::add(uint32_t addr) {
  // Once the ring is full, the newest address replaces the oldest.
  addrs_[next_] = addr;
  next_ = (next_ + 1) % kSize;
}

bool TrustedServerRing::contains(uint32_t addr) const {
  // Address 0 is never reported as present, whatever the slots hold.
  return addr != 0 && std::find(addrs_.begin(), addrs_.end(), addr) != addrs_.end();
}

int ServerAuth::CreateAgentRsaKeys() {
  crypto::RandomPool pool;
  crypto::SeedRandomPool(pool);
  return crypto::GenerateRsaKeyPair(public_, private_, kAgentRsaBits,
                                    crypto::RsaExponent::k65537, pool);
}

int ServerAuth::AuthenticateServer(uint32_t sender, std::span<const uint8_t> challenge) {
  // A longer challenge is cut to the limit, not refused.
  const size_t length = std::min(challenge.size(), kMaxChallenge);

  std::FILE* f = std::fopen(key_file_.c_str(), "rb");
  if (f == nullptr) return -1;
  uint8_t file_key[kAuthKeyFileMax] = {};
  (void)std::fread(file_key, 1, sizeof file_key, f);
  std::fclose(f);
  crypto::Blowfish bf;
  if (bf.SetKey(kAuthTextKey, kAuthTextKeyLength)) {
    (void)bf.Decrypt(file_key, file_key, sizeof file_key);
  }
  crypto::secure_clear(file_key, sizeof file_key);

  uint8_t plain[proto::kRsaMaxModulusLen] = {};
  size_t plain_length = 0;
  const int rc = crypto::RsaPrivateDecrypt(plain, &plain_length, challenge.data(), length, private_);
  const bool match = rc == 0 && plain_length >= sizeof kAuthTextKey &&
                     std::memcmp(plain, kAuthTextKey, sizeof kAuthTextKey) == 0;
  // The comparison is done by now, so the plain text can be wiped on both outcomes.
  crypto::secure_clear(plain, sizeof plain);
  if (!match) return 0;
  ring_.add(sender);
  return 1;
}

}  // namespace vr::agent
