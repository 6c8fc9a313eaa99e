// CRC-32 without inversions (see crc32.h). The table is built at compile time.
#include "common/port/crc32.h"

#include <array>

namespace {

// Folds bytes into a running CRC through a table that holds the result of eight shifts for one
// byte. Passing one call's result to the next continues the same checksum.
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // For n = 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

inline uint32_t step(uint32_t crc, uint8_t byte) { return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

}  // namespace

uint32_t q_crc32(uint32_t crc, const void* buffer, size_t length) {
  // A null buffer leaves the CRC unchanged, whatever the length.
  if (buffer == nullptr) return crc;
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < length; ++i) crc = step(crc, p[i]);
  return crc;
}

// Shifting makes the byte order independent of the machine's.
uint32_t q_crc32_word(uint32_t crc, uint32_t word) {
  crc = step(crc, static_cast<uint8_t>(word >> 24));
  crc = step(crc, static_cast<uint8_t>(word >> 16));
  crc = step(crc, static_cast<uint8_t>(word >> 8));
  return step(crc, static_cast<uint8_t>(word));
}

uint32_t q_crc32_short(uint32_t crc, uint16_t value) {
  crc = step(crc, static_cast<uint8_t>(value >> 8));
  return step(crc, static_cast<uint8_t>(value));
}
