// The Blowfish block cipher in ECB mode over buffers.
//
// Blocks are read and written big-endian. A buffer whose length is not a
// multiple of 8 has its last block padded with zero bytes, so the output is the
// input length rounded up to a multiple of 8; the output may be the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr::crypto {

class Blowfish {
 public:
  static constexpr size_t kMinKey = 1;
  static constexpr size_t kMaxKey = 56;

  Blowfish() = default;
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;
  ~Blowfish();

  // The key schedule; false (and nothing set up) for a key outside 1 to 56 bytes.
  [[nodiscard]] bool SetKey(const void* key, size_t length);

  // ECB over `length` bytes of `in` into `out` (room for the rounded-up length;
  // may equal `in`). Returns the output length.
  size_t Encrypt(const void* in, void* out, size_t length) const;
  size_t Decrypt(const void* in, void* out, size_t length) const;

  static size_t OutputLength(size_t length) { return (length + 7) / 8 * 8; }

 private:
  uint32_t F(uint32_t x) const;
  void EncryptBlock(uint32_t& l, uint32_t& r) const;
  void DecryptBlock(uint32_t& l, uint32_t& r) const;
  size_t Run(const void* in, void* out, size_t length, bool encrypt) const;

  uint32_t p_[18] = {};
  uint32_t s_[4][256] = {};
};

}  // namespace vr::crypto
