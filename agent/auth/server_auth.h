// Sender authentication: the agent's RSA key pair, made fresh at every start,
// and the check of a challenge encrypted with its public key.
//
// A management program asks for the public key (8150, answered by 8160) and
// sends the text key encrypted with it (8020). A challenge whose decryption
// starts with the text key and its NUL authenticates the sender, which is then
// recorded in the trusted-server ring. The ring is a record only: who may talk
// to the agent stays decided by the receiver's sender check, since the text key
// is a constant that anyone can know.
//
// The key file "vrauth.key" in the agent's folder must exist and be readable for
// a challenge to be accepted; it is decrypted with Blowfish under the text key,
// its content takes no part in the comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/proto/rsa_key_records.h"

namespace vr::agent {

// The text key: 25 characters, compared with its terminating NUL (26 bytes).
inline constexpr char kAuthTextKey[] = "3c7e0d92ab41-58f6e2c09d7b";
inline constexpr size_t kAuthTextKeyLength = sizeof kAuthTextKey - 1;
static_assert(kAuthTextKeyLength == 25);
inline constexpr char kAuthKeyFileName[] = "vrauth.key";
inline constexpr size_t kAuthKeyFileMax = 1024;
inline constexpr size_t kMaxChallenge = 256;
inline constexpr int kAgentRsaBits = 512;

// The last 256 authenticated senders; a new one overwrites the oldest.
class TrustedServerRing {
 public:
  static constexpr size_t kSize = 256;
  void add(uint32_t addr);
  bool contains(uint32_t addr) const;
  size_t write_position() const { return next_; }
  uint32_t at(size_t i) const { return addrs_[i]; }

 private:
  std::array<uint32_t, kSize> addrs_{};
  size_t next_ = 0;
};

class ServerAuth {
 public:
  // `key_file`: the full path of the key file.
  explicit ServerAuth(std::string key_file) : key_file_(std::move(key_file)) {}

  // Seeds a random pool and makes a 512-bit pair with exponent 65537. 0, or the
  // key generation's error code.
  [[nodiscard]] int CreateAgentRsaKeys();

  // 1 authenticated (the sender goes into the ring), 0 not, -1 the key file
  // cannot be opened. The challenge is at most 256 bytes of what arrived.
  [[nodiscard]] int AuthenticateServer(uint32_t sender, std::span<const uint8_t> challenge);

  const proto::RsaPublicKey& public_key() const { return public_; }
  const TrustedServerRing& ring() const { return ring_; }

 private:
  std::string key_file_;
  proto::RsaPublicKey public_;
  proto::RsaPrivateKey private_;
  TrustedServerRing ring_;
};

}  // namespace vr::agent
