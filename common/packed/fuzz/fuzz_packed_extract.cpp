// Fuzz target of packed files and task packages: the input is written as a
// package and listed and extracted into an output folder. Nothing may ever appear
// beside that folder, whatever the member names say; an extraction that reports
// success wrote exactly the listed members.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/packed/packed_file.h"

namespace fs = std::filesystem;

namespace {

// One work folder for the whole run: "pkg" and "out" inside it, nothing else.
const fs::path& work() {
  static const fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "vr_fuzz_packed_XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    return fs::path(t);
  }();
  return dir;
}

size_t count_entries(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path pkg = work() / "pkg", out = work() / "out";
  fs::remove_all(out);
  fs::create_directory(out);
  {
    std::ofstream f(pkg, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<vr::PackedMemberInfo> members;
  const int listed = vr::PackageList(pkg.string(), &members);
  vr::ExtractLimits limits;
  limits.max_total = 1u << 20;  // small: a fuzzer's package never fills the disk
  limits.free_reserve = 0;
  const int extracted = vr::UnpackTaskPackage(pkg.string(), out.string(), limits);
  // Nothing beside the two names, and no stray file in the output folder.
  if (count_entries(work()) != 2) std::abort();
  if (extracted == 1) {
    if (listed != 1) std::abort();
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.header.name);
    for (const auto& e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      bool known = false;
      for (const auto& n : names) known = known || n == name;
      if (!known || !e.is_regular_file() || e.is_symlink()) std::abort();
    }
  }
  return 0;
}
