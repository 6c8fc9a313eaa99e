// The console's start-up without windows: one console per folder, the probe of
// the local agent, vrconsole.ini, the clean-up of old results, and a shutdown
// that ends the dispatcher in time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "common/proto/messages.h"
#include "common/registry/registry.h"
#include "console/shell/core/console_app.h"
#include "console/shell/core/local_agent.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::RecordingConsoleUi;

// A stand-in for the local agent on the console's machine: releases every
// message, or answers it with `answer` when that is set.
class FakeAgent {
 public:
  FakeAgent(uint32_t addr, bool answers) : peer_(addr, vr::proto::kAgentPort, 0) {
    peer_.answer_all(answers ? std::optional<int32_t>(1) : std::nullopt);
  }
  bool ok() const { return peer_.ep() != nullptr; }
  int probes() { return static_cast<int>(peer_.count(vr::proto::kMsgConsoleAgentProbe)); }

 private:
  qcomm::testing::ScriptedPeer peer_;
};

class ConsoleStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    addr_ = ::vr::testing::test_case_base_addr(126) + 5;
    env_.home = dir_.path();
    env_.machine_root = dir_ / "machine";
    env_.machine_addr = addr_;
    env_.port_offset = 0;
  }
  std::string log_text() {
    std::ifstream in(dir_ / "kvtgui.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ::vr::testing::TempDir dir_{"console_start"};
  uint32_t addr_ = 0;
  vr::MachineEnv env_;
  RecordingConsoleUi ui_;
};

class ConsoleShellFixStartup : public ConsoleStartup {};

TEST_F(ConsoleShellFixStartup, AFolderThatCannotBeUsedIsNamedInWords) {
  env_.home = dir_ / "no such folder";
  ConsoleApp app(env_, ui_);
  EXPECT_EQ(app.InitInstance(), kExitNoLock);
  EXPECT_FALSE(app.running());
  const auto lines = ui_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("box|The console cannot use its folder \"" + env_.home + "\"", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("can be written. (No such file or directory)"), std::string::npos) << lines[0];
}

TEST_F(ConsoleShellFixStartup, EveryStartCodeHasItsWords) {
  struct Case {
    int code;
    const char* words;  // empty: no text
  } const cases[] = {
      {kExitOk, ""},
      {kExitAnotherConsole, "A console already runs with the folder \"/c\""},
      {kExitNoLock, "cannot use its folder \"/c\""},
      {kExitNoEndpoint, "port 8300"},
      {kExitNoLocalAgent, "start vragent on this machine"},
      {kExitNoDispatcher, "receives the server's messages"},
      {kExitNoIni, "vrconsole.ini in \"/c\""},
      {42, "code 42"},
  };
  for (const Case& c : cases) {
    const std::string text = StartCodeText(c.code, "/c");
    if (*c.words == '\0') {
      EXPECT_TRUE(text.empty()) << c.code;
    } else {
      EXPECT_NE(text.find(c.words), std::string::npos) << c.code << ": " << text;
    }
  }
}

TEST_F(ConsoleStartup, WithoutTheLocalAgentItEndsAfterText411) {
  for (bool agent_answers : {false, true}) {
    // No agent at all, then an endpoint on 8100 that answers the probe: both are
    // "not the local agent".
    std::unique_ptr<FakeAgent> agent;
    if (agent_answers) agent = std::make_unique<FakeAgent>(addr_, true);
    ui_.clear();
    ConsoleApp app(env_, ui_);
    EXPECT_EQ(app.InitInstance(), kExitNoLocalAgent) << agent_answers;
    EXPECT_FALSE(app.running());
    EXPECT_TRUE(ui_.has("box|The Vestrel Local Manager service on this computer cannot be reached."))
        << agent_answers;
    EXPECT_NE(log_text().find("CONSOLE: The Vestrel Local Manager service"), std::string::npos);
  }
  // The endpoint was closed again: port 8300 can be opened.
  QcommHandle again = QcommOpenOn(addr_, vr::proto::kConsolePort, 0);
  EXPECT_NE(again, nullptr);
  (void)QcommClose(again);
}

TEST_F(ConsoleStartup, StartsMakesItsFilesAndASecondStartShowsTheFirst) {
  FakeAgent agent(addr_, false);
  ASSERT_TRUE(agent.ok());
  ASSERT_FALSE(fs::exists(dir_ / "vrconsole.ini"));
  ConsoleApp app(env_, ui_);
  ASSERT_EQ(app.InitInstance(), kExitOk);
  EXPECT_EQ(agent.probes(), 1);
  for (const char* folder : {"Temp", "Task Results", "Task Templates", "Pending Tasks"}) {
    EXPECT_TRUE(fs::is_directory(dir_ / folder)) << folder;
  }
  EXPECT_TRUE(fs::exists(dir_ / "vrconsole.ini"));
  ASSERT_NE(app.context().ini, nullptr);
  EXPECT_NE(log_text().find("Vestrel Duridovada Console started."), std::string::npos);
  EXPECT_TRUE(ui_.lines().empty());  // no box
  // The folder is recorded for the local agent, which serves it to the server.
  std::string recorded;
  ASSERT_EQ(vr::RegistryStore(env_.machine_root).get_string(kConsoleProductKey, "Path", &recorded),
            vr::RegStatus::kOk);
  EXPECT_EQ(fs::path(recorded), fs::path(app.context().program_folder()).parent_path());

  // The second console of the folder opens nothing and makes the first show itself.
  RecordingConsoleUi second_ui;
  {
    ConsoleApp second(env_, second_ui);
    EXPECT_EQ(second.InitInstance(), kExitAnotherConsole);
  }
  EXPECT_TRUE(ui_.wait_for("show"));
  EXPECT_TRUE(second_ui.lines().empty());
  EXPECT_EQ(agent.probes(), 1);
  // Another program may ask it to close.
  std::string pid;
  EXPECT_TRUE(SingleInstance::send_request(dir_.path(), "close", &pid));
  EXPECT_EQ(pid, std::to_string(::getpid()));  // answered with the process id
  EXPECT_TRUE(ui_.wait_for("close"));

  // The shutdown ends the dispatcher within its 5 s and logs the end.
  const auto start = std::chrono::steady_clock::now();
  app.ExitInstance();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(log_text().find("Vestrel Duridovada Console closed."), std::string::npos);
  // The folder is free again.
  ConsoleApp third(env_, ui_);
  EXPECT_EQ(third.InitInstance(), kExitOk);
}

TEST_F(ConsoleStartup, ResultCleanUpFollowsItsSetting) {
  FakeAgent agent(addr_, false);
  ASSERT_TRUE(agent.ok());
  fs::create_directories(dir_ / "Task Results");
  std::ofstream(dir_ / "Task Results/old.rsp") << "[General]\nDate\t= 01/01/2020\n";
  struct Case {
    const char* setting;
    bool removed;
    const char* after;  // the setting as the start-up leaves it
  } cases[] = {
      {"[RSP]\nDelete\t= 0\n", false, "Delete\t= 0"},
      {"[RSP]\nDelete\t= 7\n", false, "Delete\t= 0"},
      {"[RSP]\nDelete\t= 1\n", true, "Delete\t= 1"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ / "vrconsole.ini") << c.setting;
    ConsoleApp app(env_, ui_);
    ASSERT_EQ(app.InitInstance(), kExitOk) << c.setting;
    ASSERT_TRUE(app.context().workers().wait_for_all(20s)) << c.setting;  // the clean-up's worker
    app.ExitInstance();
    EXPECT_EQ(!fs::exists(dir_ / "Task Results/old.rsp"), c.removed) << c.setting;
    std::ifstream in(dir_ / "vrconsole.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(c.after), std::string::npos) << c.setting << " -> " << text;
  }
}

// The clean-up reads every result file: the start-up leaves it to a worker and
// goes on, and the console's end stops it between two files.
TEST_F(ConsoleStartup, ConsoleStateResultCleanUpRunsOffTheStartUpThread) {
  FakeAgent agent(addr_, false);
  ASSERT_TRUE(agent.ok());
  fs::create_directories(dir_ / "Task Results/server");
  for (int i = 0; i < 3; ++i) {
    std::ofstream(dir_ / ("Task Results/server/old" + std::to_string(i) + ".rsp")) << "[General]\nDate\t= 01/01/2020\n";
  }
  std::ofstream(dir_ / "Task Results/new.rsp") << "[General]\nDate\t= 12/31/2099\n";
  std::ofstream(dir_ / "vrconsole.ini") << "[RSP]\nDelete\t= 1\n";
  ConsoleApp app(env_, ui_);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::optional<std::thread::id> clock_thread;
  app.now = [&] {
    std::unique_lock lock(mu);
    clock_thread = std::this_thread::get_id();
    cv.notify_all();
    // The clean-up waits here until the start-up is over (bounded: a clean-up
    // on the start-up's own thread fails below instead of hanging).
    (void)cv.wait_for(lock, 20s, [&] { return release; });
    return std::time(nullptr);
  };
  ASSERT_EQ(app.InitInstance(), kExitOk);  // over while the clean-up is held
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return clock_thread.has_value(); }));
    EXPECT_NE(*clock_thread, std::this_thread::get_id());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Task Results/server"), fs::directory_iterator()), 3);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(app.context().workers().wait_for_all(20s));
  app.ExitInstance();
  EXPECT_TRUE(fs::is_empty(dir_ / "Task Results/server"));
  EXPECT_TRUE(fs::exists(dir_ / "Task Results/new.rsp"));
}

}  // namespace
