// Runs a program with an argument list (no shell) and collects its standard
// output and exit status, for tests that check what a tool prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vr::test {

struct RunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
};

// words[0] is the program (searched on PATH when it has no '/').
inline RunResult run_capture(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  RunResult r;
  int out[2];
  if (words.empty() || ::pipe(out) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

}  // namespace vr::test
