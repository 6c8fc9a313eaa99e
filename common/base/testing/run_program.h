// Runs a built program to its end for a unit test: no shell, its standard
// output collected (its error output too, left to the test's or dropped, as
// asked), its exit status. Header-only, for the tests of the tools.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vr::testing {

struct ProgramRun {
  int status = -1;  // the exit code; -1 when it did not start or was killed
  std::string out;
};

enum class ErrorOutput { kInherited, kCollected, kDropped };

// The built program `name` in the folder of the built programs (VR_BIN_DIR,
// "." when unset).
inline std::string built_program(const std::string& name) {
  const char* dir = std::getenv("VR_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

inline ProgramRun run_program(const std::string& exe, const std::vector<std::string>& args,
                              ErrorOutput err = ErrorOutput::kInherited) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (err == ErrorOutput::kCollected) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (err == ErrorOutput::kDropped) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  if (rc != 0) return r;
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

}  // namespace vr::testing
