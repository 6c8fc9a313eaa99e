// The member checksum of packed files: the portability layer's CRC-32 (reflected
// polynomial 0xEDB88320, no inversions), continued across chunks from `crc`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr {

uint32_t packed_crc32(uint32_t crc, const void* data, size_t size);

}  // namespace vr
