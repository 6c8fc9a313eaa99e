// Load: 2,000 simulated machines, each on its own loopback address, send one
// message each to one receiving process (vrpeer listen). Every message must be
// answered, the receiver must hold all the connections at once, and its thread
// count must stay small (no thread per connection).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qcomm/qcomm.h"
#include "qcomm/tests/test_support.h"

// Runs the receiver as a child process and plays all the senders inside the test process. The test
// raises its descriptor limit, spawns the child with its output going to a file, and polls that
// file until the listener reports itself. Fifty threads then send from the simulated machines, and
// the child's threads and descriptors are counted through /proc while it is still running. One
// extra message lets the child reach its count and exit, and only then is the output file parsed,
// so that every sender can be matched to a logged message.
extern char** environ;

namespace vr::qcomm::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int kMachines = 2000;
constexpr uint32_t kReceiver = ip(127, 31, 200, 1);

uint32_t machine_addr(int i) {
  return ip(127, 31, 100 + static_cast<uint32_t>(i / 250), 1 + static_cast<uint32_t>(i % 250));
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives -1 when the status file cannot be read or has no such line, which the test's check for
// more than 0 threads turns into a failure.
int proc_threads(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// The error code keeps a vanished process from throwing: the loop ends and the count so far,
// possibly 0, is returned.
int proc_fds(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// The receiving process; stopped and reaped on every way out of the test.
struct Child {
  pid_t pid = -1;
  int status = -1;
  ~Child() {
    // The guard matters because kill with pid -1 would signal every process this user may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
    }
  }
  int wait() {
    ::waitpid(pid, &status, 0);
    // The child is reaped here, so the destructor must not signal or wait for that pid again.
    pid = -1;
    return status;
  }
};

TEST(QcommLoad, TwoThousandMachinesSendToOneReceiver) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max < 3 * kMachines + 200) GTEST_SKIP() << "descriptor limit " << rl.rlim_max << " too low";
  rl.rlim_cur = rl.rlim_max;
  // Must come before the spawn: the child inherits the raised limit, which it needs to hold a
  // connection per machine.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);

  const char* bin_dir = std::getenv("VR_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr);
  const std::string vrpeer = std::string(bin_dir) + "/vrpeer";
  const fs::path dir = fs::temp_directory_path() / ("qcomm_load_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "listen.out";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    // Inherited values of both variables are dropped, so the receiver gets just the address added
    // below and no port offset.
    if (std::string(*e).rfind("VR_MACHINE_ADDR=", 0) != 0 && std::string(*e).rfind("VR_QCOMM_PORT_OFFSET=", 0) != 0) {
      env_strings.emplace_back(*e);
    }
  }
  env_strings.push_back("VR_MACHINE_ADDR=127.31.200.1");
  std::vector<char*> envp;
  // These pointers reach into the strings of env_strings, so nothing may be added to it from here
  // until the spawn.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // One message more than the machines send: the listener stays up (holding the
  // connections) until the test has looked at it, then gets its last message.
  const std::string count = std::to_string(kMachines + 1);
  std::vector<std::string> args = {"vrpeer", "listen", "8100", "--answer", "1", "--count", count, "--timeout", "120"};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  Child child;
  ASSERT_EQ(posix_spawn(&child.pid, vrpeer.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Waits at most 500 times 20 ms, about 10 seconds; a missing file reads as empty text.
  for (int i = 0; i < 500 && read_all(out).find("listening") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_NE(read_all(out).find("listening addr=127.31.200.1 port=8100"), std::string::npos);

  std::vector<QcommHandle> machines(kMachines);
  for (int i = 0; i < kMachines; ++i) {
    machines[i] = QcommOpenOn(machine_addr(i), 8300, 0);
    ASSERT_NE(machines[i], nullptr) << "machine " << i;
  }
  std::atomic<int> answered{0};
  std::atomic<int> first_bad{0};
  std::vector<std::thread> threads;
  constexpr int kThreads = 50;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes machines t, t + 50, t + 100 and so on, 40 each, so no handle is used by two
      // threads.
      for (int i = t; i < kMachines; i += kThreads) {
        uint8_t data[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
        const int32_t r = QcommSend(machines[i], kReceiver, 8100, 16500, sizeof data, data);
        if (r == 1) {
          ++answered;
        } else if (first_bad == 0) {
          first_bad = r;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(answered.load(), kMachines) << "first other result " << first_bad.load();

  // Every sender keeps its connection in its pool: the receiver holds them all.
  const int threads_now = proc_threads(child.pid);
  const int fds_now = proc_fds(child.pid);
  std::printf("receiver: %d threads, %d open descriptors, %d messages answered\n", threads_now, fds_now,
              answered.load());
  EXPECT_GE(fds_now, kMachines);
  EXPECT_GT(threads_now, 0);
  EXPECT_LE(threads_now, 24);  // the event threads (at most 16), main and watcher

  EXPECT_EQ(QcommSend(machines[0], kReceiver, 8100, 16501, 0, nullptr), 1);
  for (auto m : machines) QcommClose(m);
  // No signal is sent here, so exit status 0 means the listener ended by itself.
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "vrpeer status " << status;

  std::istringstream lines(read_all(out));
  std::string line;
  std::set<std::string> senders;
  int messages = 0;
  while (std::getline(lines, line)) {
    // Leaves out the closing message with id 16501, which would otherwise make the count 2001.
    if (line.rfind("msg ", 0) != 0 || line.find(" id=16501 ") != std::string::npos) continue;
    ++messages;
    const auto from = line.find("from=");
    const auto colon = line.find(':', from);
    senders.insert(line.substr(from + 5, colon - from - 5));
    EXPECT_NE(line.find(":8300 id=16500 len=4 data="), std::string::npos) << line;
  }
  EXPECT_EQ(messages, kMachines);
  // With exactly 2000 messages, 2000 distinct addresses mean that each machine was logged once; a
  // duplicate would leave the set smaller.
  EXPECT_EQ(senders.size(), static_cast<size_t>(kMachines));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vr::qcomm::test
