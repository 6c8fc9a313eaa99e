// Servers that the settings tool started again after an export or import: not
// children of the scenario, so they are found by the pid the tool logged and
// stopped by it.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

#include "tests/e2e/harness/harness.h"

namespace vr::e2e {

class StartedServers {
 public:
  StartedServers() = default;
  StartedServers(const StartedServers&) = delete;
  StartedServers& operator=(const StartedServers&) = delete;
  ~StartedServers();

  void add(pid_t pid) { pids_.insert(pid); }
  static bool running(pid_t pid);
  // SIGTERM, then SIGKILL when it has not ended within 15 s.
  static void stop(pid_t pid);

 private:
  std::set<pid_t> pids_;
};

// The pid of the server the tool started in `home`, from its "impexp.log"; 0
// until then.
pid_t started_pid(const std::string& home);

}  // namespace vr::e2e
