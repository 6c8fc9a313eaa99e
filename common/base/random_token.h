// Unguessable name parts: files left for one peer carry one, so a stranger
// cannot find them by trying names.
#pragma once

#include <string>

namespace vr {

// 16 lowercase hexadecimal digits from the kernel's random source (64 bits).
std::string random_hex_token();

}  // namespace vr
