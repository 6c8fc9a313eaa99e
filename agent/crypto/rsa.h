// RSA key-pair generation and private decryption with PKCS #1 v1.5 (block
// type 2) padding, on the agent's own multi-precision integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/crypto/random_pool.h"
#include "common/proto/rsa_key_records.h"

namespace vr::crypto {

inline constexpr int kRsaMinBits = 508;
inline constexpr int kRsaMaxBits = 1024;

enum class RsaExponent { k3, k65537 };

// Makes a key pair of `bits` modulus bits: 0, 0x407 for a length outside 508 to
// 1024, 0x408 while the pool needs seed bytes, 0x401 when a prime search ran
// past the top of its range. p > q.
[[nodiscard]] int GenerateRsaKeyPair(proto::RsaPublicKey& pub, proto::RsaPrivateKey& priv,
                                     int bits, RsaExponent exponent, RandomPool& pool);

// Decrypts a PKCS #1 v1.5 type-2 block with the private key's CRT values. `out`
// must hold the modulus's byte length. 0, 0x406 when the input is longer than
// the modulus, 0x401 when it is not below the modulus or the block is not a
// valid type-2 block (0, 2, at least 8 non-zero padding bytes, a 0 separator).
[[nodiscard]] int RsaPrivateDecrypt(uint8_t* out, size_t* out_len, const uint8_t* in,
                                    size_t in_len, const proto::RsaPrivateKey& key);

}  // namespace vr::crypto
