// The MD5-based random pool that feeds RSA key generation.
//
// The pool holds a 16-byte state read as one big-endian 128-bit number. Update
// adds the MD5 of a block to it; output blocks are the MD5 of the state, which
// is then incremented. Output is refused (0x408) until at least 512 bytes of
// seed have been mixed in. SeedRandomPool seeds from the clock in rounds of 44
// bytes (a pseudo-DES hash of the time, the broken-down UTC time, the processor
// ticks) and then from 32 bytes of the kernel's random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr::crypto {

inline constexpr int kErrRsaData = 0x401;
inline constexpr int kErrRsaLength = 0x406;
inline constexpr int kErrRsaModulusLength = 0x407;
inline constexpr int kErrRsaNeedRandom = 0x408;

class RandomPool {
 public:
  static constexpr uint32_t kSeedBytes = 512;

  RandomPool() = default;
  RandomPool(const RandomPool&) = delete;
  RandomPool& operator=(const RandomPool&) = delete;
  ~RandomPool() { Clear(); }

  // State all zero, no output bytes, 512 seed bytes needed.
  void Clear();
  // Mixes a block in and lowers the need by its length (not below 0).
  void Update(const void* block, size_t length);
  // 0, or 0x408 while the pool still needs seed bytes.
  [[nodiscard]] int GenerateBytes(uint8_t* out, size_t length);

  uint32_t bytes_needed() const { return needed_; }

 private:
  uint32_t needed_ = kSeedBytes;
  uint8_t state_[16] = {};
  uint32_t available_ = 0;  // unused bytes, the last ones of output_
  uint8_t output_[16] = {};
};

// The four-round pseudo-DES hash of a pair of 32-bit words. The left word is a
// kept word: 0 at first; a negative input sets it to the input's negation and
// hashes 1 instead.
class PsdesHash {
 public:
  uint32_t operator()(int32_t x);
  uint32_t kept_word() const { return kept_; }

 private:
  uint32_t kept_ = 0;
};

// Clears the pool and seeds it (12 clock rounds, then 32 bytes of getrandom).
void SeedRandomPool(RandomPool& pool);

}  // namespace vr::crypto
