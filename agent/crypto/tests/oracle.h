// Conversions between the agent's numbers and OpenSSL's BIGNUM for the tests.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/crypto/bignum.h"

namespace vr::crypto::testing {

// Lets unique_ptr release the number even when an ASSERT leaves a test early.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

inline Bn new_bn() { return Bn(BN_new()); }

inline std::string hex(const Bn& b) {
  char* text = BN_bn2hex(b.get());
  // BN_bn2hex returns null on failure, which becomes an empty string. The text belongs to
  // OpenSSL's allocator and must go back through OPENSSL_free.
  std::string out = text ? text : "";
  OPENSSL_free(text);
  return out;
}

inline Bn to_bn(const Digit* a, int digits) {
  // The number is encoded right-aligned, so the spare byte is a leading zero and does not change
  // the value.
  std::vector<uint8_t> bytes(static_cast<size_t>(digits) * 4 + 1);
  mp_encode(bytes.data(), bytes.size(), a, digits);
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

inline Bn bytes_to_bn(const uint8_t* p, size_t n) {
  return Bn(BN_bin2bn(p, static_cast<int>(n), nullptr));
}

// The number as `digits` digits; empty when it does not fit.
inline std::vector<Digit> from_bn(const BIGNUM* b, int digits) {
  std::vector<uint8_t> bytes(static_cast<size_t>(digits) * 4);
  // BN_bn2binpad fills up with leading zeros and returns -1 when the number is too large, so
  // callers must size for a carry: a sum of n digits needs n + 1.
  if (BN_bn2binpad(b, bytes.data(), static_cast<int>(bytes.size())) < 0) return {};
  std::vector<Digit> out(static_cast<size_t>(digits));
  mp_decode(out.data(), digits, bytes.data(), bytes.size());
  return out;
}

}  // namespace vr::crypto::testing
