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
#include "common/base/testing/temp_dir.h"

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
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (v.starts_with("VR_") || v.starts_with("ASAN_OPTIONS=")) continue;
      env.emplace_back(v);
    }
    env.push_back("VR_HOME=" + dir_);
    env.push_back("VR_MACHINE_ROOT=" + dir_);
    env.push_back("VR_SYSTEMCTL=");
    env.push_back("VR_SYSTEMD_UNIT_DIR=" + dir_ + "/units");
    env.push_back("ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv_s{exe_};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::string err = dir_ + "/stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv, envp;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::dup2(fd, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(126);
    }
    return pid;
  }

  // Exit status, or -signal; kills the process after 30 s.
  int finish(pid_t pid) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1000;
      }
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  std::string log() const { return read_text_file(dir_ + "/demosvc.log").value_or(""); }

  vr::testing::TempDir tmp_{"vr_demosvc_test"};
  std::string dir_ = tmp_.path(), exe_;
};

TEST_F(DemoServiceTest, ForegroundRunEndsInOrderOnSigterm) {
  pid_t pid = start({"debug"});
  auto deadline = std::chrono::steady_clock::now() + 20s;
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
  EXPECT_EQ(text.find("stop requested", stopping + 24), std::string::npos) << text;  // once
  EXPECT_NE(read_text_file(dir_ + "/stderr").value_or("").find("VRDEMO: uninitialized\n"),
            std::string::npos);
}

TEST_F(DemoServiceTest, FailedStartEndsWithTheHookCode) {
  EXPECT_EQ(finish(start({"debug"}, {"VRDEMO_START_FAILS=5"})), 5);
  EXPECT_NE(read_text_file(dir_ + "/stderr").value_or("").find("VRDEMO: initialization failed ! (error code: 5)"),
            std::string::npos);
}

TEST_F(DemoServiceTest, CrashLeavesAReportAndStatus233) {
  EXPECT_EQ(finish(start({"crash"})), 1001 & 0xFF);
  ASSERT_TRUE(fs::exists(dir_ + "/temp"));
  std::vector<fs::path> dumps;
  for (const auto& e : fs::directory_iterator(dir_ + "/temp")) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u);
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
