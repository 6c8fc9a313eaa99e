/*
 * Encodes and decodes the public and private RSA keys as fixed-width records, in one field order
 * that both directions share. Key numbers are copied as raw bytes, with no check of their values,
 * and the private key clears its secret arrays on destruction.
 */
#include "common/proto/rsa_key_records.h"

namespace vr::proto {

void RsaPublicKey::encode(ByteWriter& w) const {
  w.u16(bits);
  w.bytes(modulus, sizeof modulus);
  w.bytes(exponent, sizeof exponent);
}

bool RsaPublicKey::decode(std::span<const uint8_t> data) {
  // Tested before any member is written, so data of the wrong length leaves the key as it was.
  if (data.size() != kSize) return false;
  ByteReader r(data);
  bits = r.u16();
  r.bytes(modulus, sizeof modulus);
  r.bytes(exponent, sizeof exponent);
  return r.done();
}

namespace {

// Writing through volatile keeps the compiler from dropping these stores as useless just before
// the object dies.
void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

RsaPrivateKey::~RsaPrivateKey() {
  wipe(exponent, sizeof exponent);
  wipe(prime, sizeof prime);
  wipe(prime_exponent, sizeof prime_exponent);
  wipe(coefficient, sizeof coefficient);
}

void RsaPrivateKey::encode(ByteWriter& w) const {
  w.u16(bits);
  w.bytes(modulus, sizeof modulus);
  w.bytes(public_exponent, sizeof public_exponent);
  w.bytes(exponent, sizeof exponent);
  for (const auto& p : prime) w.bytes(p, kRsaMaxPrimeLen);
  for (const auto& p : prime_exponent) w.bytes(p, kRsaMaxPrimeLen);
  w.bytes(coefficient, sizeof coefficient);
}

bool RsaPrivateKey::decode(std::span<const uint8_t> data) {
  if (data.size() != kSize) return false;
  ByteReader r(data);
  bits = r.u16();
  r.bytes(modulus, sizeof modulus);
  r.bytes(public_exponent, sizeof public_exponent);
  r.bytes(exponent, sizeof exponent);
  for (auto& p : prime) r.bytes(p, kRsaMaxPrimeLen);
  for (auto& p : prime_exponent) r.bytes(p, kRsaMaxPrimeLen);
  r.bytes(coefficient, sizeof coefficient);
  return r.done();
}

}  // namespace vr::proto
