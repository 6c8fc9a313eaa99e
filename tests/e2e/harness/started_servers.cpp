/*
 * Ends servers known only by pid: the pids read from the tool's log are collected, and the
 * destructor stops those still running.
 */
#include "tests/e2e/harness/started_servers.h"

#include <signal.h>

#include <cstdlib>

namespace vr::e2e {

StartedServers::~StartedServers() {
  for (pid_t pid : pids_) stop(pid);
}

bool StartedServers::running(pid_t pid) { return ::kill(pid, 0) == 0; }

void StartedServers::stop(pid_t pid) {
  // For kill(), 0 and negative values address process groups, so they are turned away here.
  if (pid <= 0 || !running(pid)) return;
  ::kill(pid, SIGTERM);
  if (!wait_until([pid] { return !running(pid); }, Ms(15000))) ::kill(pid, SIGKILL);
}

pid_t started_pid(const std::string& home) {
  const std::string log = read_text(home + "/impexp.log");
  const std::string mark = " debug (pid ";
  // Searched from the end, so the latest start in the log counts.
  const size_t at = log.rfind(mark);
  if (at == std::string::npos) return 0;
  return static_cast<pid_t>(std::strtol(log.c_str() + at + mark.size(), nullptr, 10));
}

}  // namespace vr::e2e
