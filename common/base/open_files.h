// The process's open-file limit. A server holds one connection per agent (and
// a load tool one or more per simulated agent), so programs that serve many
// peers raise their soft limit to the hard one at start.
#pragma once

#include <cstdint>
#include <string>

namespace vr {

struct OpenFilesLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t after = 0;   // the soft limit now
  uint64_t hard = 0;
  bool ok = false;      // false: the limit could not be read or set
};

// Raises the soft RLIMIT_NOFILE to the hard limit (an unlimited hard limit is
// capped at the kernel's nr_open).
OpenFilesLimit raise_open_files_limit();

// "open files: soft limit 1024 raised to 20000 (hard limit 20000)", or the
// failure, for a program's log.
std::string describe(const OpenFilesLimit& limit);

}  // namespace vr
