// vrpeer as operators and tests use it: a listener and a sender on two simulated
// machines (127.31.210.x), their output lines and statuses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Runs the real vrpeer binary as child processes and checks their exit statuses and captured
// standard output. start spawns a child under a chosen machine address, PeerRun owns it until it
// is reaped, and send_status wraps a whole sender run. A listener has to be seen printing
// "listening" before a sender starts, or the send could come before the port is open. The cases
// share one temporary directory and run in sequence, reusing port 8100 once the previous listener
// has ended.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Owns one child process and the path of its output. A child not yet waited for, for instance when
// an ASSERT leaves the test early, is terminated and reaped by the destructor.
struct PeerRun {
  pid_t pid = -1;
  fs::path out;
  ~PeerRun() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
    }
  }
  int wait() {
    int st = -1;
    ::waitpid(pid, &st, 0);
    // Marks the child as reaped, so the destructor does not signal or wait for a pid that the
    // system may have reused.
    pid = -1;
    // A child ended by a signal gives -1, which no expected exit status matches.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Reads the file afresh on each call, so it can be polled while the child is still writing.
  std::string text() const {
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Starts vrpeer with the machine address in its environment, stdout to a file.
void start(PeerRun& run, const std::string& machine, std::vector<std::string> args, const fs::path& out) {
  const std::string exe = std::string(std::getenv("VR_BIN_DIR")) + "/vrpeer";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Drops inherited copies of both variables, so the child sees just the address added below and
    // no port offset from the test's own environment.
    if (v.rfind("VR_MACHINE_ADDR=", 0) != 0 && v.rfind("VR_QCOMM_PORT_OFFSET=", 0) != 0) env.push_back(v);
  }
  env.push_back("VR_MACHINE_ADDR=" + machine);
  std::vector<char*> envp, argv;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The program name goes in before any pointers are taken: inserting at the front moves the
  // strings and would leave earlier data() pointers stale.
  args.insert(args.begin(), "vrpeer");
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only descriptor 1 is redirected; error output stays on the test's own stderr. O_TRUNC lets
  // successive senders reuse send.out.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  run.out = out;
  ASSERT_EQ(posix_spawn(&run.pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
}

// Polls up to 500 times, 20 ms apart, so about ten seconds. It reports nothing on giving up; the
// checks that follow show the failure.
void wait_for(const PeerRun& run, const std::string& text) {
  for (int i = 0; i < 500 && run.text().find(text) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Expects exit status 0 whatever the send's result, because vrpeer prints the send status as text
// and does not exit with it.
std::string send_status(const fs::path& dir, const std::string& machine, std::vector<std::string> args) {
  PeerRun run;
  start(run, machine, std::move(args), dir / "send.out");
  EXPECT_EQ(run.wait(), 0);
  return run.text();
}

TEST(Vrpeer, ListenerAndSenderBetweenTwoMachines) {
  ASSERT_NE(std::getenv("VR_BIN_DIR"), nullptr);
  const fs::path dir = fs::temp_directory_path() / ("vrpeer_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // A released message gives -12 (-3 with --wait); the listener shows each.
    PeerRun listener;
    start(listener, "127.31.210.2", {"listen", "8100", "--release", "--count", "3", "--timeout", "60"},
          dir / "listen.out");
    wait_for(listener, "listening");
    EXPECT_EQ(send_status(dir, "127.31.210.3", {"send", "127.31.210.2", "8100", "16500"}), "-12\n");
    EXPECT_EQ(send_status(dir, "127.31.210.3",
                          {"send", "127.31.210.2", "8100", "8100", "u32:5", "str:ab", "hex:ff00", "--wait",
                           "--from-port", "8300"}),
              "-3\n");
    // 127.0.0.1 from the listener's own machine: reported as 127.0.0.1.
    EXPECT_EQ(send_status(dir, "127.31.210.2", {"send", "127.0.0.1", "8100", "7", "u8:1", "--from-port", "8300"}),
              "-12\n");
    EXPECT_EQ(listener.wait(), 0);
    std::istringstream lines(listener.text());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Must be fatal, since the lines below index got[0] to got[3].
    ASSERT_EQ(got.size(), 4u) << listener.text();
    EXPECT_EQ(got[0], "listening addr=127.31.210.2 port=8100");
    // This sender gave no --from-port, so only the address part of its origin is checked.
    EXPECT_EQ(got[1].rfind("msg from=127.31.210.3:", 0), 0u) << got[1];
    EXPECT_NE(got[1].find(" id=16500 len=0 data="), std::string::npos) << got[1];
    // u32:5 gives 05000000, str:ab gives 6162 and hex:ff00 gives ff00: 4 + 2 + 2 = 8 bytes.
    EXPECT_EQ(got[2], "msg from=127.31.210.3:8300 id=8100 len=8 data=050000006162ff00");
    EXPECT_EQ(got[3], "msg from=127.0.0.1:8300 id=7 len=1 data=01");
  }
  {
    // --answer N is the sender's status; nobody listening gives -8.
    PeerRun listener;
    start(listener, "127.31.210.2", {"listen", "8100", "--answer", "9095", "--count", "1"}, dir / "listen2.out");
    wait_for(listener, "listening");
    EXPECT_EQ(send_status(dir, "127.31.210.3", {"send", "127.31.210.2", "8100", "8100"}), "9095\n");
    EXPECT_EQ(listener.wait(), 0);
    // The listener has taken its one message and exited, so the port has no receiver now.
    EXPECT_EQ(send_status(dir, "127.31.210.3", {"send", "127.31.210.2", "8100", "8100", "--timeout", "2000"}),
              "-8\n");
  }
  {
    // A listener that got fewer messages than asked for within its time ends with 3.
    PeerRun listener;
    start(listener, "127.31.210.2", {"listen", "8100", "--count", "1", "--timeout", "1"}, dir / "listen3.out");
    EXPECT_EQ(listener.wait(), 3);
  }
  {
    PeerRun bad;
    // 300 exceeds the 8-bit limit of 255, so the command line is refused with status 2 before an
    // endpoint is opened.
    start(bad, "127.31.210.3", {"send", "127.31.210.2", "8100", "1", "u8:300"}, dir / "bad.out");
    EXPECT_EQ(bad.wait(), 2);
    PeerRun version;
    start(version, "127.31.210.3", {"--version"}, dir / "version.out");
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.text().rfind("vrpeer ", 0), 0u);
  }
  fs::remove_all(dir);
}

}  // namespace
