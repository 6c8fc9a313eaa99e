// CRC-32 as the system's formats store it: the reflected polynomial 0xEDB88320
// with the usual 256-entry table, but with no inversion at the start or the
// end. The caller picks the start value (the system always starts from 0) and
// uses the result as it comes: "123456789" from 0 gives 0x2DFD2D88.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` over `length` bytes.
[[nodiscard]] uint32_t q_crc32(uint32_t crc, const void* buffer, size_t length);
// Continues over the word's four bytes, most significant first.
[[nodiscard]] uint32_t q_crc32_word(uint32_t crc, uint32_t word);
// Continues over the high byte, then the low byte.
[[nodiscard]] uint32_t q_crc32_short(uint32_t crc, uint16_t value);
