// Outside programs: exit codes, time-outs, no waiting, no zombies, no shell,
// and the command-line size limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/base/testing/wait_until.h"
#include "common/port/qsdk.h"
#include "common/port/tests/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using vr::test::TempDir;

// True while this process has a child at all (running, or ended and not reaped).
bool has_child() {
  siginfo_t info{};
  return !(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD);
}

// True when this process has a child that ended and was never reaped.
bool has_zombie_child() {
  siginfo_t info{};
  info.si_pid = 0;
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(ProcessRun, ExitCodesAndTimeOuts) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    int32_t timeout_ms;
    int32_t expected;
  } cases[] = {
      {"exit code, no limit", "/bin/sh", {"-c", "exit 3"}, -1, 3},
      {"exit code within limit", "/bin/sh", {"-c", "exit 7"}, 5000, 7},
      {"success", "/bin/true", {}, -1, 0},
      {"time-out", "/bin/sleep", {"5"}, 100, -1},
      {"no wait", "/bin/sleep", {"0.2"}, 0, 0},
      {"killed by a signal", "/bin/sh", {"-c", "kill -9 $$"}, -1, 128 + 9},
      {"searched on PATH", "sh", {"-c", "exit 5"}, -1, 5},
      {"missing program", "/no/such/program", {}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(q_process_run_argv(c.program, c.args, c.timeout_ms), c.expected);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.timeout_ms >= 0) {
      EXPECT_LT(took, 3s);  // the time-out is kept: never the sleeper's 5 s
    }
  }
}

TEST(ProcessRun, ArgumentTextIsSplitWithoutAShell) {
  TempDir dir;
  const std::string out = dir / "out.txt";
  // A shell would expand $HOME and act on ';'; here they are plain words.
  const std::string args = "-c \"printf '%s|' \\\"$0\\\" \\\"$1\\\" > " + out + "\" \"$HOME;x\" two";
  ASSERT_EQ(q_process_run("/bin/sh", args.c_str(), -1), 0);
  std::ifstream in(out);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "$HOME;x|two|");

  EXPECT_EQ(q_split_arguments("  a \"b c\"  \"\" d\\e \"x\\\"y\" "),
            (std::vector<std::string>{"a", "b c", "", "d\\e", "x\"y"}));
  EXPECT_TRUE(q_split_arguments(nullptr).empty());
}

TEST(ProcessRun, CommandLineOver1024BytesIsRefused) {
  // "/bin/echo" (9) + blank + arguments + terminator must fit 1024.
  const std::string fits(1024 - 9 - 1 - 1, 'a');
  const std::string too_long(fits.size() + 1, 'a');
  EXPECT_EQ(q_process_run("/bin/echo", fits.c_str(), -1), 0);
  q_set_last_error(0);
  EXPECT_EQ(q_process_run("/bin/echo", too_long.c_str(), -1), -1);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(q_process_start("/bin/echo", too_long.c_str()), -1);
  EXPECT_EQ(q_process_run_argv("/bin/echo", {fits}, -1), 0);
  EXPECT_EQ(q_process_run_argv("/bin/echo", {too_long}, -1), -1);
}

TEST(ProcessRun, NothingIsLeftAsAZombie) {
  EXPECT_EQ(q_process_run_argv("/bin/true", {}, 0), 0);
  EXPECT_EQ(q_process_start("/bin/true", nullptr), 0);
  EXPECT_EQ(q_process_run_argv("/bin/sleep", {"0.3"}, 50), -1);  // timed out
  EXPECT_EQ(q_process_run_argv("/no/such", {}, 0), -1);
  // Every child above ends (the timed-out sleeper within its 0.3 s) and is
  // reaped: then this process has no child left; a zombie would stay one.
  EXPECT_TRUE(vr::testing::wait_until([] { return !has_child(); }, 10s));
  EXPECT_FALSE(has_zombie_child());
}

TEST(ProcessStart, DetachedStartReportsTheProgramsOwnPid) {
  TempDir dir;
  const std::string out = dir.path() + "/pid.txt";
  uint32_t pid = 0;
  // The program writes its own pid: the one reported must be that one, not the
  // intermediate child's.
  ASSERT_EQ(q_process_start_argv_pid("/bin/sh", {"-c", "echo $$ > '" + out + "'; sleep 0.3"}, &pid), 0);
  ASSERT_NE(pid, 0u);
  std::string text;
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::ifstream f(out);
    std::getline(f, text);
    if (text.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(text, std::to_string(pid));
  EXPECT_EQ(q_process_is_running(pid), 1);
  uint32_t none = 7;
  EXPECT_EQ(q_process_start_argv_pid("/no/such", {}, &none), -1);
  EXPECT_EQ(none, 7u);
}

TEST(ProcessIsRunning, States) {
  EXPECT_EQ(q_process_is_running(static_cast<uint32_t>(::getpid())), 1);
  const pid_t child = ::fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);  // ended, left unreaped
  EXPECT_EQ(q_process_is_running(static_cast<uint32_t>(child)), 0);  // ended, not yet reaped
  int status;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(q_process_is_running(static_cast<uint32_t>(child)), 0);  // gone
  EXPECT_EQ(q_process_is_running(0), 0);
  EXPECT_EQ(q_process_is_running(1), 1);  // init: running, though not ours to signal
}

}  // namespace
