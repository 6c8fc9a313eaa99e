// Unguessable name parts (see the header).
#include "common/base/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace vr {

std::string random_hex_token() {
  uint64_t value = 0;
  size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  while (got < sizeof value) {
    const ssize_t r = ::getrandom(bytes + got, sizeof value - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got < sizeof value) {
    // No kernel source (very old kernel): the library's device, still not a clock.
    std::random_device device;
    value = (uint64_t(device()) << 32) ^ device();
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace vr
