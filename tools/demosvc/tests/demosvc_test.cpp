// The demo service as a real process: a foreground run that SIGTERM ends in
// order, a failed start, and a fault that the problem-report handler turns
// into a report and status 233.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/base/testing/run_program.h"
#include "common/base/testing/temp_dir.h"

// Runs the demosvc program found beside the test program, with a fresh temporary folder as its
// home, machine root and place for unit files. Each test starts it with one command, waits for it
// to end, and judges it by its exit status and by what it leaves in that folder: log, stderr text,
// crash reports or a unit file.
extern char** environ;

namespace vr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DemoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = path_join(executable_dir(), "demosvc");
    ASSERT_TRUE(fs::exists(exe_));
  }

  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    // Inherited VR_ variables are dropped so the caller's settings can't change a run. The
    // sanitizer options leave SIGSEGV and SIGABRT to the program, since the sanitizer's own
    // handler would otherwise take the fault that the crash test needs.
    std::vector<std::string> added = {"VR_HOME=" + dir_, "VR_MACHINE_ROOT=" + dir_,
                                      "VR_SYSTEMCTL=", "VR_SYSTEMD_UNIT_DIR=" + dir_ + "/units",
                                      "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0"};
    added.insert(added.end(), extra_env.begin(), extra_env.end());
    return testing::spawn_program(exe_, args, testing::environment_without({"VR_", "ASAN_OPTIONS="}, added),
                                  dir_ + "/stderr");
  }

  // Exit status, or -signal; kills the process after 30 s.
  int finish(pid_t pid) { return testing::wait_program(pid, 30s).value_or(-1000); }

  // A missing log reads as empty, so a test can poll before the service has written its first
  // line.
  std::string log() const { return read_text_file(dir_ + "/demosvc.log").value_or(""); }

  vr::testing::TempDir tmp_{"vr_demosvc_test"};
  // Members are initialised in order of declaration, so tmp_ has to stay above dir_.
  std::string dir_ = tmp_.path(), exe_;
};

TEST_F(DemoServiceTest, ForegroundRunEndsInOrderOnSigterm) {
  pid_t pid = start({"debug"});
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // The service logs this line just before it blocks. A SIGTERM arriving in between still ends it,
  // because the wait tests a stop flag that the stop hook sets.
  while (log().find("waiting for a stop request") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(log().find("waiting for a stop request"), std::string::npos);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(pid), 0);
  std::string text = log();
  size_t started = text.find("demosvc: started");
  size_t stopping = text.find("demosvc: stop requested\n");
  ASSERT_NE(started, std::string::npos) << text;
  ASSERT_NE(stopping, std::string::npos) << text;
  EXPECT_LT(started, stopping);
  // "demosvc: stop requested\n" is 24 characters long, so the search begins right after the first
  // such line.
  EXPECT_EQ(text.find("stop requested", stopping + 24), std::string::npos) << text;  // once
  EXPECT_NE(read_text_file(dir_ + "/stderr").value_or("").find("VRDEMO: uninitialized\n"),
            std::string::npos);
}

TEST_F(DemoServiceTest, FailedStartEndsWithTheHookCode) {
  // The start hook reads 5 from the variable and returns it, and the process ends with that same
  // code.
  EXPECT_EQ(finish(start({"debug"}, {"VRDEMO_START_FAILS=5"})), 5);
  EXPECT_NE(read_text_file(dir_ + "/stderr").value_or("").find("VRDEMO: initialization failed ! (error code: 5)"),
            std::string::npos);
}

TEST_F(DemoServiceTest, CrashLeavesAReportAndStatus233) {
  // An exit status keeps only the low eight bits: 1001 is 3 * 256 + 233. A process killed by the
  // fault itself would give a negative number here.
  EXPECT_EQ(finish(start({"crash"})), 1001 & 0xFF);
  ASSERT_TRUE(fs::exists(dir_ + "/temp"));
  std::vector<fs::path> dumps;
  for (const auto& e : fs::directory_iterator(dir_ + "/temp")) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u);
  // The crash command passes the display name as the application name, and the report's file name
  // starts with it.
  EXPECT_TRUE(dumps[0].filename().string().starts_with("Vestrel demo service-"));
  EXPECT_EQ(dumps[0].extension(), ".dmp");
}

TEST_F(DemoServiceTest, InstallAndUninstallWithoutSystemctl) {
  EXPECT_EQ(finish(start({"install"})), 0);
  std::string unit = read_text_file(dir_ + "/units/VRDEMO.service").value_or("");
  EXPECT_NE(unit.find("ExecStart=" + exe_ + " /service\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=VR_HOME=" + dir_ + "\n"), std::string::npos) << unit;
  EXPECT_EQ(finish(start({"stop"})), ENOENT);  // no systemctl to ask
  EXPECT_EQ(finish(start({"uninstall"})), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/units/VRDEMO.service"));
}

}  // namespace
}  // namespace vr
