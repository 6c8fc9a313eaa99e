/*
 * Declares the starting subkey array and the four 256-entry Blowfish S-boxes.
 */
#pragma once

#include <cstdint>

namespace vr::crypto {

extern const uint32_t kBlowfishInitP[18];
extern const uint32_t kBlowfishInitS[4][256];

}  // namespace vr::crypto
