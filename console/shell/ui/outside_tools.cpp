/*
 * Starts outside programs in two ways: SystemLauncher starts one and leaves it running, while
 * SystemRunner waits for one and collects what it writes. COutsideTools works through the launcher
 * it was given and turns each outcome into a ToolResult, so a failure carries the text ids of a
 * box instead of an error code. The two installed tools are looked up in the registry store at
 * each call, so a changed path counts at the next start. The help page takes one more step: it is
 * put on disk if needed, then goes through Open like any other target.
 */
#include "console/shell/ui/outside_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/base/file_util.h"
#include "common/port/files.h"
#include "common/port/process.h"
#include "console/res/text_ids.h"

namespace vr::console {

namespace {

// The console's help: what each part of the window is for.
constexpr std::string_view kHelpText =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Console help</title></head><body>\n"
    "<h1>Vestrel Duridovada Console</h1>\n"
    "<p>Connect to a server with <b>Connect</b> on the toolbar; the window's title then names it.</p>\n"
    "<h2>Sections</h2><ul>\n"
    "<li><b>Clients</b>: the managed machines, their groups and antivirus status.</li>\n"
    "<li><b>Tasks</b>: task templates, active and scheduled tasks.</li>\n"
    "<li><b>Alerts</b>: alerts raised on the machines and the e-mail settings.</li>\n"
    "<li><b>Reports</b>: reports built from task results, and the console's activity log.</li>\n"
    "</ul>\n<h2>Keys</h2><ul>\n"
    "<li>Ctrl+1 ... Ctrl+0: go to a pane; F6 / Shift+F6: next or previous pane.</li>\n"
    "<li>F5: refresh the page shown; Ctrl+N: new task; Alt+X: exit.</li>\n"
    "</ul></body></html>\n";

}  // namespace

bool SystemLauncher::Start(const std::string& program, const std::vector<std::string>& arguments) {
  return q_process_start_argv(program.c_str(), arguments) == 0;
}

// Reads the pipe until the program closes its output, the limit passes or a stop is requested,
// then collects the exit status with waitpid so that no zombie process stays behind. A limit of 0
// or less ends the loop before the first read.
int SystemRunner::Run(const std::string& program, const std::vector<std::string>& arguments, std::string* output,
                      int limit_ms, std::stop_token stop) {
  if (output) output->clear();
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copies that dup2 makes for
  // its output stay open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return kNotStarted;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // The pointers borrow the strings of the caller, which outlive the spawn call.
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return kNotStarted;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop notice a stop request or the deadline while the
    // program is silent.
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the program closed its output
    // Output beyond kMaxOutput is still read but dropped, so the program does not block on a full
    // pipe.
    if (output && output->size() < kMaxOutput) {
      output->append(buffer, std::min(static_cast<size_t>(n), kMaxOutput - output->size()));
    }
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return kTimedOut;
  // Status 127 becomes kNotStarted only when output was collected and is empty; otherwise it is
  // returned as it is.
  if (WIFEXITED(status)) {
    // posix_spawnp reports a program it cannot run as exit status 127.
    return WEXITSTATUS(status) == 127 && output && output->empty() ? kNotStarted : WEXITSTATUS(status);
  }
  return kTimedOut;
}

// Empty entries are skipped: "a;;b" gives "/targets:", "a", "b". For the last entry find returns
// npos, which min cuts to the length, and start then passes the end and stops the loop.
std::vector<std::string> COutsideTools::DeploymentArguments(std::string_view targets) {
  std::vector<std::string> args{"/targets:"};
  size_t start = 0;
  while (start <= targets.size()) {
    const size_t end = std::min(targets.find(';', start), targets.size());
    if (end > start) args.emplace_back(targets.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

ToolResult COutsideTools::LaunchDeploymentTool(std::string_view targets) {
  std::string path;
  if (m_registry.get_string(kDeploymentToolKey, "Path", &path) != RegStatus::kOk || path.empty()) {
    return {false, kTextVestrelDeploymentToolNotInstalled, kTextErrorFindingProgram};
  }
  if (!m_launcher.Start(path, DeploymentArguments(targets)))
    return {false, kTextCannotExecuteProgram, kTextCommandError};
  return {true, 0, 0};
}

ToolResult COutsideTools::LaunchUpdateServerConfig() {
  std::string path;
  if (m_registry.get_string(kUpdateServerKey, "Path", &path) != RegStatus::kOk || path.empty()) {
    return {false, kTextVestrelUpdateServerNotInstalled, kTextErrorFindingProgram};
  }
  // The separator is kept: "/opt/upd/server" gives the folder "/opt/upd/". A path without one
  // gives an empty folder, and the bare program name is started.
  const size_t cut = path.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  if (!m_launcher.Start(folder + std::string(kUpdateConfigProgram), {})) {
    return {false, kTextCannotExecuteProgram, kTextCommandError};
  }
  return {true, 0, 0};
}

ToolResult COutsideTools::Open(const std::string& target) {
  if (!m_launcher.Start(std::string(kDesktopOpener), {target}))
    return {false, kTextCannotExecuteProgram, kTextCommandError};
  return {true, 0, 0};
}

ToolResult COutsideTools::OpenHelp(const std::string& program_folder) {
  std::string folder = program_folder;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  const std::string path = folder + std::string(kHelpPage);
  // A help page already there is opened unchanged, so a new kHelpText does not replace it.
  if (!q_fs_is_file(path.c_str()) && !write_file_atomic(path, kHelpText)) {
    return {false, kTextCannotExecuteProgram, kTextCommandError};
  }
  return Open(path);
}

}  // namespace vr::console
