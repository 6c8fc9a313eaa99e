/*
 * Encrypts and decrypts buffers in independent 8-byte blocks. SetKey has to succeed first, as it
 * fills the tables p_ and s_ that the block routines and F read. Encrypt and Decrypt both pass
 * through Run, which turns each block into two 32-bit halves, calls the block routine and writes
 * the halves back. The destructor clears the tables.
 */
#include "agent/crypto/blowfish.h"

#include <cstring>
#include <utility>

#include "agent/crypto/bignum.h"
#include "agent/crypto/blowfish_tables.h"

namespace vr::crypto {

Blowfish::~Blowfish() {
  secure_clear(p_, sizeof p_);
  secure_clear(s_, sizeof s_);
}

uint32_t Blowfish::F(uint32_t x) const {
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

void Blowfish::EncryptBlock(uint32_t& l, uint32_t& r) const {
  for (int i = 0; i < 16; ++i) {
    l ^= p_[i];
    r ^= F(l);
    std::swap(l, r);
  }
  // The loop swaps after its last round too; this undoes that swap before the final two subkeys.
  std::swap(l, r);
  r ^= p_[16];
  l ^= p_[17];
}

void Blowfish::DecryptBlock(uint32_t& l, uint32_t& r) const {
  // Same rounds as encryption with the subkeys in reverse order, so F needs no inverse.
  for (int i = 17; i > 1; --i) {
    l ^= p_[i];
    r ^= F(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p_[1];
  l ^= p_[0];
}

bool Blowfish::SetKey(const void* key, size_t length) {
  if (length < kMinKey || length > kMaxKey) return false;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  std::memcpy(s_, kBlowfishInitS, sizeof s_);
  size_t pos = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) {
      word = (word << 8) | k[pos];
      // A short key repeats: bytes A B C yield the words ABCA, BCAB, CABC.
      pos = (pos + 1) % length;
    }
    p_[i] = kBlowfishInitP[i] ^ word;
  }
  uint32_t l = 0, r = 0;
  // Each encryption uses entries already replaced and continues from the last l and r, so the
  // order of p_ before s_ matters.
  for (int i = 0; i < 18; i += 2) {
    EncryptBlock(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  return true;
}

size_t Blowfish::Run(const void* in, void* out, size_t length, bool encrypt) const {
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  const size_t total = OutputLength(length);
  for (size_t off = 0; off < total; off += 8) {
    uint8_t block[8] = {};
    // The block is copied before output is written, so in and out may be the same buffer; a short
    // tail keeps its zero bytes.
    std::memcpy(block, src + off, length - off < 8 ? length - off : 8);
    uint32_t l = (uint32_t{block[0]} << 24) | (uint32_t{block[1]} << 16) |
                 (uint32_t{block[2]} << 8) | block[3];
    uint32_t r = (uint32_t{block[4]} << 24) | (uint32_t{block[5]} << 16) |
                 (uint32_t{block[6]} << 8) | block[7];
    if (encrypt)
      EncryptBlock(l, r);
    else
      DecryptBlock(l, r);
    for (int i = 0; i < 4; ++i) {
      dst[off + i] = static_cast<uint8_t>(l >> (24 - 8 * i));
      dst[off + 4 + i] = static_cast<uint8_t>(r >> (24 - 8 * i));
    }
    secure_clear(block, sizeof block);
  }
  return total;
}

size_t Blowfish::Encrypt(const void* in, void* out, size_t length) const {
  return Run(in, out, length, true);
}

size_t Blowfish::Decrypt(const void* in, void* out, size_t length) const {
  return Run(in, out, length, false);
}

}  // namespace vr::crypto
