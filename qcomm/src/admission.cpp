// Admission of accepted connections (see admission.h).
#include "qcomm/src/admission.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace vr::qcomm {

Admission Admission::for_limit(size_t limit, size_t other) {
  const auto share = static_cast<size_t>(static_cast<double>(limit) * kReserveShare);
  const size_t reserve = std::clamp(limit / 4, kMinReserve, std::max(kMaxReserve, share));
  Admission a;
  a.reserve_from = limit > reserve ? limit - reserve : 0;
  a.budget = a.reserve_from > other ? a.reserve_from - other : 0;
  a.ceiling = a.budget + (limit - a.reserve_from) / 5;
  return a;
}

size_t read_open_file_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return size_t{1} << 20;
  return static_cast<size_t>(rl.rlim_cur);
}

size_t count_open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t n = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n > 0 ? n - 1 : 0;  // less the one reading the folder
}

}  // namespace vr::qcomm
