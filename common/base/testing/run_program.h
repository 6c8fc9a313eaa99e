// Built programs run by unit tests, without a shell: run_program runs one to its
// end with its standard output collected (its error output too, left to the
// test's or dropped, as asked); spawn_program starts one with an environment of
// the test's choosing and its error output in a file, wait_program waits for its
// end with a time limit. Header-only, for the tests of the tools.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// The test's own environment ("NAME=value" strings) without the entries that
// begin with one of `dropped`, followed by `added`.
inline std::vector<std::string> environment_without(std::initializer_list<std::string_view> dropped,
                                                    const std::vector<std::string>& added = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    bool drop = false;
    for (const std::string_view d : dropped) drop = drop || v.starts_with(d);
    if (!drop) env.emplace_back(v);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// Starts `exe` with `args` and exactly the environment `env`, its error output
// written to the file `error_file` (made anew). -1 when it cannot be started.
inline pid_t spawn_program(const std::string& exe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& error_file) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> env_copy = env;
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for the end of the child `pid`, at most `limit`: its exit code, or minus
// the signal that ended it. Nullopt when it was not started, or still ran at the
// limit (it is then killed and reaped).
inline std::optional<int> wait_program(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace vr::testing
