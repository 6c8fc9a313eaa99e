// Outside programs: fork and exec with an argument list, never a shell.
//
// The child reports a failed exec through a close-on-exec pipe, so the caller
// learns at once whether the program started. A program that is not waited for
// is started through an intermediate child that exits at once (its child is
// then adopted by init), so it never becomes our zombie. A program whose wait
// timed out is reaped by a small thread that blocks in waitpid for it alone.
#include "common/port/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/base/file_util.h"
#include "common/port/last_error.h"

namespace {

// The command line of the original platform: program, blank, arguments, NUL.
constexpr size_t kCommandLineSize = 1024;

// Finds the program on PATH when it names no folder (done before fork, so the
// child only calls exec).
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// In the child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(const char* file, char* const* argv, int report_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  // No inherited descriptors beyond 0, 1 and 2.
  syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  ::execv(file, argv);
  const int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// Starts the program. Returns its pid (when !detach), 0 (when detached), or -1
// with the last error set. A detached program's own pid goes to `detached_pid`
// when given (the intermediate child reports it before it exits).
pid_t spawn(const char* program, const std::vector<std::string>& arguments, bool detach,
            pid_t* detached_pid = nullptr) {
  if (program == nullptr || program[0] == '\0') {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  size_t command_line = std::strlen(program) + 1;
  for (const auto& a : arguments) command_line += a.size() + 1;
  if (command_line > kCommandLineSize) {
    q_set_last_error(Q_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  const std::string file = resolve_program(program);
  if (file.empty()) {
    q_set_last_error(Q_ERROR_FILE_NOT_FOUND);
    return -1;
  }
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  words.emplace_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    q_set_last_error_from_errno();
    return -1;
  }
  // The detached program's pid, written by the intermediate child.
  int pid_pipe[2] = {-1, -1};
  if (detach && detached_pid != nullptr && ::pipe2(pid_pipe, O_CLOEXEC) != 0) {
    q_set_last_error_from_errno();
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  auto close_pid_pipe = [&] {
    for (int& fd : pid_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };
  const pid_t pid = ::fork();
  if (pid < 0) {
    q_set_last_error_from_errno();
    ::close(report[0]);
    ::close(report[1]);
    close_pid_pipe();
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (pid_pipe[0] >= 0) ::close(pid_pipe[0]);
    if (detach) {
      const pid_t grandchild = ::fork();
      if (grandchild < 0) {
        const int err = errno;
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(1);
      }
      if (grandchild > 0) {
        if (pid_pipe[1] >= 0) {
          ssize_t ignored = ::write(pid_pipe[1], &grandchild, sizeof grandchild);
          (void)ignored;
        }
        _exit(0);
      }
    }
    exec_child(file.c_str(), argv.data(), report[1]);
  }
  ::close(report[1]);
  if (pid_pipe[1] >= 0) {
    ::close(pid_pipe[1]);
    pid_pipe[1] = -1;
  }
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  if (detach || got > 0) {
    // Reaps the intermediate child, or the child whose exec failed.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pid_pipe[0] >= 0) {
    pid_t started = 0;
    if (got == 0 && vr::read_fd_exact(pid_pipe[0], &started, sizeof started)) *detached_pid = started;
    close_pid_pipe();
  }
  if (got > 0) {
    q_set_last_error(q_error_from_errno(err));
    return -1;
  }
  return detach ? 0 : pid;
}

int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends.
  }
}

int32_t wait_for(pid_t pid, int32_t timeout_ms) {
  int status = 0;
  if (timeout_ms < 0) {
    pid_t rc;
    while ((rc = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (rc != pid) {
      q_set_last_error_from_errno();
      return -1;
    }
    return exit_code_of(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return exit_code_of(status);
    }
    if (rc < 0 && errno != EINTR) {
      q_set_last_error_from_errno();
      if (pidfd >= 0) ::close(pidfd);
      return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  q_set_last_error(Q_ERROR_TIMEOUT);
  reap_later(pid);
  return -1;
}

}  // namespace

std::vector<std::string> q_split_arguments(const char* arguments) {
  std::vector<std::string> words;
  if (arguments == nullptr) return words;
  const char* p = arguments;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    std::string word;
    bool quoted = false;
    for (; *p != '\0'; ++p) {
      if (!quoted && (*p == ' ' || *p == '\t')) break;
      if (*p == '"') {
        quoted = !quoted;
      } else if (quoted && *p == '\\' && p[1] == '"') {
        word.push_back('"');
        ++p;
      } else {
        word.push_back(*p);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

int32_t q_process_run_argv(const char* program, const std::vector<std::string>& arguments, int32_t timeout_ms) {
  const pid_t pid = spawn(program, arguments, timeout_ms == 0);
  if (pid < 0) return -1;
  if (timeout_ms == 0) return 0;
  return wait_for(pid, timeout_ms);
}

int32_t q_process_run(const char* program, const char* arguments, int32_t timeout_ms) {
  // The original command line holds the argument text as given: check its size
  // on the text, not only on the words.
  if (program != nullptr && arguments != nullptr &&
      std::strlen(program) + 1 + std::strlen(arguments) + 1 > kCommandLineSize) {
    q_set_last_error(Q_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  return q_process_run_argv(program, q_split_arguments(arguments), timeout_ms);
}

int q_process_start_argv(const char* program, const std::vector<std::string>& arguments) {
  return spawn(program, arguments, true) < 0 ? -1 : 0;
}

int q_process_start_argv_pid(const char* program, const std::vector<std::string>& arguments,
                             uint32_t* process_id) {
  pid_t started = 0;
  if (spawn(program, arguments, true, &started) < 0) return -1;
  if (process_id != nullptr) *process_id = static_cast<uint32_t>(started);
  return 0;
}

int q_process_start(const char* program, const char* arguments) {
  if (program != nullptr && arguments != nullptr &&
      std::strlen(program) + 1 + std::strlen(arguments) + 1 > kCommandLineSize) {
    q_set_last_error(Q_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  return q_process_start_argv(program, q_split_arguments(arguments));
}

int q_process_is_running(uint32_t process_id) {
  if (process_id == 0 || process_id > static_cast<uint32_t>(INT_MAX)) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  const pid_t pid = static_cast<pid_t>(process_id);
  if (::kill(pid, 0) != 0) {
    if (errno == ESRCH) return 0;
    if (errno != EPERM) {
      q_set_last_error_from_errno();
      return -1;
    }
  }
  // A process that has ended but is not yet reaped (a zombie) has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return -1;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X' ? 0 : 1;
}
