// Raising the open-file limit (see open_files.h).
#include "common/base/open_files.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>

namespace vr {
namespace {

// The kernel's ceiling for RLIMIT_NOFILE; 1 << 20 when it cannot be read.
uint64_t kernel_nr_open() {
  std::ifstream in("/proc/sys/fs/nr_open");
  uint64_t v = 0;
  // A file that cannot be opened or parsed makes the extraction fail, and a zero is refused too,
  // so each case ends in the fallback of 1048576.
  if (in >> v && v > 0) return v;
  return uint64_t{1} << 20;
}

}  // namespace

OpenFilesLimit raise_open_files_limit() {
  OpenFilesLimit out;
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return out;
  out.before = rl.rlim_cur;
  out.hard = rl.rlim_max;
  rlim_t target = rl.rlim_max;
  if (target == RLIM_INFINITY) target = static_cast<rlim_t>(kernel_nr_open());
  // Set before any attempt to raise, so that a failed setrlimit still reports the limit in force.
  out.after = rl.rlim_cur;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= target) {
    out.ok = true;
    return out;
  }
  // Only the soft value changes and the hard one goes back as read, so raising needs no privilege:
  // soft 1024 under hard 20000 becomes 20000.
  rl.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return out;
  out.after = target;
  out.ok = true;
  return out;
}

std::string describe(const OpenFilesLimit& limit) {
  // The longest text is the raised form: 48 fixed characters and three numbers of up to 20 digits,
  // 108 in all, so nothing is cut.
  char text[160];
  if (!limit.ok) {
    std::snprintf(text, sizeof(text), "open files: the soft limit %llu could not be raised (hard limit %llu)",
                  static_cast<unsigned long long>(limit.before), static_cast<unsigned long long>(limit.hard));
  } else if (limit.after != limit.before) {
    std::snprintf(text, sizeof(text), "open files: soft limit %llu raised to %llu (hard limit %llu)",
                  static_cast<unsigned long long>(limit.before), static_cast<unsigned long long>(limit.after),
                  static_cast<unsigned long long>(limit.hard));
  } else {
    std::snprintf(text, sizeof(text), "open files: soft limit %llu (hard limit %llu)",
                  static_cast<unsigned long long>(limit.after), static_cast<unsigned long long>(limit.hard));
  }
  return text;
}

}  // namespace vr
