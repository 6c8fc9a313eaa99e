// Version formula and the build's own version (see agent_version.h).
#include "agent/core/agent_version.h"

#include <charconv>
#include <string>

#ifndef VR_AGENT_VERSION
#define VR_AGENT_VERSION ""
#endif

namespace vr::agent {

uint32_t agent_version_number(const FileVersion& v) {
  return (static_cast<uint32_t>(v.major & 0xFF) << 24) + (static_cast<uint32_t>(v.minor & 0xFF) << 16) +
         (static_cast<uint32_t>(v.build) << 8) + (static_cast<uint32_t>(v.revision) >> 8) +
         (static_cast<uint32_t>(v.revision) & 0xFF);
}

std::optional<FileVersion> parse_file_version(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint16_t parts[4] = {0, 0, 0, 0};
  size_t n = 0;
  size_t pos = 0;
  while (true) {
    // Stops a fifth part before it could be written past the end of the array.
    if (n == 4) return std::nullopt;
    const size_t dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit, so "7b" is caught by the end test, and 70000, which
    // fits an unsigned, by the range test.
    if (ec != std::errc() || end != part.data() + part.size() || value > 0xFFFF) return std::nullopt;
    parts[n++] = static_cast<uint16_t>(value);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return FileVersion{parts[0], parts[1], parts[2], parts[3]};
}

uint32_t build_agent_version() {
  // A version text that does not parse also gives 0, while build_version_text still returns it
  // unchanged.
  const auto v = parse_file_version(VR_AGENT_VERSION);
  return v ? agent_version_number(*v) : 0;
}

const char* build_version_text() {
  return VR_AGENT_VERSION[0] != '\0' ? VR_AGENT_VERSION : "0";
}

}  // namespace vr::agent
