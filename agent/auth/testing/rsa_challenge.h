// The management program's side of server authentication, for tests: a
// challenge encrypted under the agent's public key (an 8160 body) with PKCS #1
// v1.5, done by OpenSSL so that the agent's own RSA code is checked against an
// independent implementation. Tests that include this link OpenSSL::Crypto and
// define OPENSSL_SUPPRESS_DEPRECATED (the low-level RSA calls).
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/proto/rsa_key_records.h"

namespace vr::testing {

// `plain` encrypted under `key`; a failure of OpenSSL fails the calling test.
inline std::vector<uint8_t> rsa_challenge(const proto::RsaPublicKey& key, const void* plain, size_t length) {
  struct RsaFree {
    void operator()(RSA* r) const { RSA_free(r); }
  };
  std::unique_ptr<RSA, RsaFree> rsa(RSA_new());
  RSA_set0_key(rsa.get(), BN_bin2bn(key.modulus, sizeof key.modulus, nullptr),
               BN_bin2bn(key.exponent, sizeof key.exponent, nullptr), nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(RSA_size(rsa.get())));
  const int n = RSA_public_encrypt(static_cast<int>(length), static_cast<const uint8_t*>(plain), out.data(),
                                   rsa.get(), RSA_PKCS1_PADDING);
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return out;
}

}  // namespace vr::testing
