// A fresh temporary folder for one test, removed with everything in it at the
// end. Header-only, for the unit tests of any library.
//
// The folder is made with mkdtemp below the system's temporary folder, named
// "<prefix>-XXXXXX". Without a folder every test would write into the current
// one (or worse), so a run that cannot make one ends at once. With VR_E2E_KEEP
// set in the environment the folder is left in place, to look at a failed run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vr::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vrtest") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    if (std::getenv("VR_E2E_KEEP") != nullptr) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder (sub() says the same).
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string sub(const std::string& name) const { return *this / name; }

 private:
  std::string path_;
};

}  // namespace vr::testing
