// Forwards to the portability layer's CRC-32 (see packed_crc.h).
#include "common/packed/packed_crc.h"

#include "common/port/qsdk.h"

namespace vr {

uint32_t packed_crc32(uint32_t crc, const void* data, size_t size) {
  return q_crc32(crc, data, size);
}

}  // namespace vr
