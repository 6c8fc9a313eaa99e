// What /proc tells of a running process, for scenarios and benchmarks that
// watch the programs they started (CPU used, threads, descriptors).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vr::e2e {

// User and system time the process used so far, in seconds (0 when unknown).
double process_cpu_seconds(pid_t pid);
// Its threads now (0 when unknown).
size_t process_threads(pid_t pid);
// Its open descriptors now (0 when unknown).
size_t process_open_descriptors(pid_t pid);
// Its soft open-file limit (0 when unknown).
size_t process_open_file_limit(pid_t pid);

}  // namespace vr::e2e
