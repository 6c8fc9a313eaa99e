// A temporary folder per test, removed with everything in it at the end.
#pragma once

#include "common/base/testing/temp_dir.h"

#include <fstream>
#include <sstream>
#include <string>

namespace vr::testing_ini {

class TempDir : public vr::testing::TempDir {
 public:
  TempDir() : vr::testing::TempDir("vr_ini") {}
  std::string File(const std::string& name) const { return *this / name; }
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace vr::testing_ini
