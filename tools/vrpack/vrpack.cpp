// vrpack: builds, lists and extracts packed files and task packages.
//
//   vrpack create PACKAGE FILE...      a packed file of the given files, in order
//   vrpack task DESCRIPTION PACKAGE    a task package from a task description
//   vrpack list PACKAGE                one line per member: sizes, CRC, name
//   vrpack extract PACKAGE [FOLDER]    every member into FOLDER (default: here)
//   vrpack --version
// Exit status 0 on success, 1 on failure, 2 on a usage error.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/packed/packed_file.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vrpack create PACKAGE FILE...\n"
               "       vrpack task DESCRIPTION PACKAGE\n"
               "       vrpack list PACKAGE\n"
               "       vrpack extract PACKAGE [FOLDER]\n"
               "       vrpack --version\n");
  return 2;
}

int create(const std::string& package, const std::vector<std::string>& files) {
  std::FILE* f = vr::PackageOpen(package, vr::kPackageNew);
  if (!f) {
    std::fprintf(stderr, "vrpack: cannot create %s\n", package.c_str());
    return 1;
  }
  for (const std::string& file : files) {
    int rc = vr::PackageAddFile(f, file);
    if (rc != 1) {
      std::fprintf(stderr, "vrpack: cannot add %s (%d)\n", file.c_str(), rc);
      (void)vr::PackageClose(f);
      std::remove(package.c_str());
      return 1;
    }
  }
  if (vr::PackageClose(f) != 1) {
    std::fprintf(stderr, "vrpack: cannot write %s\n", package.c_str());
    std::remove(package.c_str());
    return 1;
  }
  return 0;
}

int list(const std::string& package) {
  std::vector<vr::PackedMemberInfo> members;
  int rc = vr::PackageList(package, &members);
  for (const auto& m : members) {
    std::printf("%10" PRIu32 " %10" PRIu32 " %08" PRIX32 " %s\n", m.header.unpacked_size,
                m.header.packed_size, m.header.crc, m.header.name.c_str());
  }
  if (rc != 1) {
    std::fprintf(stderr, "vrpack: %s cannot be read in full\n", package.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "--version") {
    std::printf("vrpack %s\n", VR_VERSION);
    return 0;
  }
  if (cmd == "create" && argc >= 4) {
    return create(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  if (cmd == "task" && argc == 4) {
    int rc = vr::BuildTaskPackage(argv[2], argv[3]);
    if (rc != 1) std::fprintf(stderr, "vrpack: task package failed (%d)\n", rc);
    return rc == 1 ? 0 : 1;
  }
  if (cmd == "list" && argc == 3) return list(argv[2]);
  if (cmd == "extract" && (argc == 3 || argc == 4)) {
    int rc = vr::PackageExtract(argv[2], argc == 4 ? argv[3] : "");
    if (rc != 1) std::fprintf(stderr, "vrpack: extract failed (%d)\n", rc);
    return rc == 1 ? 0 : 1;
  }
  return usage();
}
