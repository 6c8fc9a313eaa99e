/*
 * Parses dotted text strictly, formats it back and asks the system resolver for names, with no
 * shared state and the first dotted part in the top byte throughout.
 */
#include "common/base/ipv4.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>

namespace vr {

std::optional<uint32_t> parse_ipv4(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    uint32_t part = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      // Checking after each digit keeps part at 2559 or less, so it cannot overflow; "001" is read
      // as 1, while "0001" and "256" are refused.
      if (++digits > 3 || part > 255) return std::nullopt;
      ++i;
    }
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

std::string format_ipv4(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

std::optional<uint32_t> lookup_ipv4(const std::string& name) {
  if (name.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  // The address is copied out before the list that holds it is freed.
  const uint32_t addr = ntohl(sin->sin_addr.s_addr);
  freeaddrinfo(res);
  return addr;
}

}  // namespace vr
