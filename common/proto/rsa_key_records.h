// The agent's RSA keys in their fixed-width form.
//
// Every number is big-endian and right-aligned in its field with leading zero
// bytes; the leading bit count is a little-endian u16 like every other integer
// of the system's records.
// RsaPublicKey (258 bytes): 0 u16 modulus bits, 2 modulus[128], 130 exponent[128].
// It is the body of message 8160.
// RsaPrivateKey (706 bytes): 0 u16 modulus bits, 2 modulus[128],
// 130 public exponent[128], 258 private exponent[128], 386 prime p[64],
// 450 prime q[64], 514 d mod (p-1)[64], 578 d mod (q-1)[64], 642 q^-1 mod p[64].
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/base/bytes.h"

namespace vr::proto {

inline constexpr size_t kRsaMaxModulusLen = 128;
inline constexpr size_t kRsaMaxPrimeLen = 64;

struct RsaPublicKey {
  static constexpr size_t kSize = 2 + 2 * kRsaMaxModulusLen;
  uint16_t bits = 0;
  uint8_t modulus[kRsaMaxModulusLen] = {};
  uint8_t exponent[kRsaMaxModulusLen] = {};

  void encode(ByteWriter& w) const;
  // False when the data is not exactly kSize bytes.
  [[nodiscard]] bool decode(std::span<const uint8_t> data);
};

struct RsaPrivateKey {
  static constexpr size_t kSize = 2 + 3 * kRsaMaxModulusLen + 5 * kRsaMaxPrimeLen;
  uint16_t bits = 0;
  uint8_t modulus[kRsaMaxModulusLen] = {};
  uint8_t public_exponent[kRsaMaxModulusLen] = {};
  uint8_t exponent[kRsaMaxModulusLen] = {};
  uint8_t prime[2][kRsaMaxPrimeLen] = {};           // p, q
  uint8_t prime_exponent[2][kRsaMaxPrimeLen] = {};  // d mod (p-1), d mod (q-1)
  uint8_t coefficient[kRsaMaxPrimeLen] = {};        // q^-1 mod p

  ~RsaPrivateKey();
  void encode(ByteWriter& w) const;
  [[nodiscard]] bool decode(std::span<const uint8_t> data);
};

static_assert(RsaPublicKey::kSize == 258);
static_assert(RsaPrivateKey::kSize == 706);

}  // namespace vr::proto
