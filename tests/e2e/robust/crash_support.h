// Helpers of the kill scenarios: the trials' seed, counting lines of a log, and
// what a killed save may leave behind in a folder.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vr::e2e {

// VR_CRASH_SEED when set (to repeat a run), else a fresh one.
inline uint32_t crash_seed() {
  if (const char* v = std::getenv("VR_CRASH_SEED"); v && *v) return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  return std::random_device{}();
}

inline uint32_t le32_at(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Where the n-th `needle` begins (0 for n = 0, the end when there are fewer).
inline size_t nth_position(const std::string& text, const std::string& needle, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = text.find(needle, i == 0 ? 0 : at + needle.size());
    if (at == std::string::npos) return text.size();
  }
  return at;
}

// Files below `dir` that a killed save or a damaged load leaves: temporary files
// of atomic saves ("<name>.tmpXXXXXX") and copies set aside as damaged.
inline std::vector<std::string> left_behind(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool temp = false;
    if (name.size() > 10 && name.compare(name.size() - 10, 4, ".tmp") == 0) {
      temp = true;
      for (size_t i = name.size() - 6; i < name.size(); ++i) temp = temp && std::isalnum(static_cast<unsigned char>(name[i]));
    }
    if (temp || name.find(".damaged-") != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

}  // namespace vr::e2e
