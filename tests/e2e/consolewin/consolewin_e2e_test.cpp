// The console's window end to end: a server, an agent, and a console machine
// with its own agent, on their own loopback machines (127.131.x.y). The real
// vrconsole runs offscreen; its scripted user (--connect, --password-file,
// --screenshot) types into the connect dialog as a person would, answers the
// boxes and prints what it saw ("vrconsole: ..." lines).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// 127.131.10-59.x, varied with the process id so runs from two build trees do not meet.
const LoopbackBlock kNet{131, static_cast<uint8_t>(10 + ::getpid() % 50)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgent = kNet.host(3);

class ConsoleWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    fs::create_directories(tmp_.sub("server"));
    fs::create_directories(tmp_.sub("console"));
    server_ = machines_.start_server(kServer, tmp_.sub("server"));
    ASSERT_TRUE(server_);
    // The console's machine: its agent, a client of the server, where the
    // console looks for it (the common files folder of its registry store).
    console_agent_ = machines_.start_console_machine_agent(kConsole, kServer, "CON-");
    ASSERT_TRUE(console_agent_);
    agent_ = start_agent_machine(tmp_, kAgent, kServer, "WIN-");
    ASSERT_TRUE(agent_);
  }

  std::unique_ptr<Process> start_console(const std::string& password, std::vector<std::string> extra = {},
                                         const std::string& program = "vrconsole") {
    const std::string file = tmp_.sub("password.txt");
    std::ofstream(file) << password << "\n";
    std::vector<std::string> args = {"--connect", addr_text(kServer), "--password-file", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return start_on_machine(tmp_, program, args, kConsole,
                            {{"VR_HOME", tmp_.sub("console")}, {"QT_QPA_PLATFORM", "offscreen"}});
  }
  // [ConnectInfo] GuiServer of the console machine's agent.
  std::string gui_server() const {
    const std::string ini = read_text(agent_home_of(tmp_, kConsole) + "/vragent.ini");
    const size_t at = ini.find("GuiServer");
    if (at == std::string::npos) return "";
    const size_t eq = ini.find('=', at);
    const size_t end = ini.find('\n', eq);
    std::string v = ini.substr(eq + 1, end - eq - 1);
    v.erase(0, v.find_first_not_of(" \t"));
    return v;
  }
  static std::string signed_text(uint32_t addr) { return std::to_string(static_cast<int32_t>(addr)); }

  TempDir tmp_{"vr_e2e_consolewin"};
  Machines machines_{tmp_};
  std::unique_ptr<Process> server_, console_agent_, agent_;
};

TEST_F(ConsoleWindowE2E, LogsInThroughTheDialogAndACloseRequestLogsOffWithoutAQuestion) {
  auto console = start_console("");
  ASSERT_TRUE(console);
  const std::string title = "vrconsole: connected Vestrel Duridovada Console - [" + addr_text(kServer) + "]";
  ASSERT_TRUE(wait_for_text(console->output_path(), title, Ms(30000))) << console->output();
  EXPECT_TRUE(wait_for_text(console->output_path(), "vrconsole: button0 Disconnect", Ms(5000))) << console->output();
  EXPECT_TRUE(wait_until([&] { return gui_server() == signed_text(kServer); }, Ms(5000))) << gui_server();

  // Another program asks it to close: it logs off at once and ends.
  ASSERT_TRUE(console->signal(SIGTERM));
  const auto rc = console->wait_exit(Ms(15000));
  ASSERT_TRUE(rc.has_value()) << console->output();
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(gui_server(), "0");
  EXPECT_EQ(console->output().find("vrconsole: box"), std::string::npos) << console->output();
  const std::string log = read_text(tmp_.sub("console") + "/kvtgui.log");
  EXPECT_NE(log.find("Disconnected from server [" + addr_text(kServer) + "]."), std::string::npos) << log;
}

TEST_F(ConsoleWindowE2E, AWrongPasswordShowsItsBoxAndTheDialogAgain) {
  auto console = start_console("not-the-password");
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_for_text(console->output_path(), "Incorrect Server Password. Please try again.", Ms(30000)))
      << console->output();
  // The dialog comes again; the scripted user cancels it, which ends the console.
  ASSERT_TRUE(wait_for_text(console->output_path(), "vrconsole: dialog connect 2", Ms(10000))) << console->output();
  const auto rc = console->wait_exit(Ms(15000));
  ASSERT_TRUE(rc.has_value()) << console->output();
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(console->output().find("vrconsole: connected"), std::string::npos);
}

TEST_F(ConsoleWindowE2E, AStoppedServerIsReportedAndTheConsoleLogsOffBackToTheDialog) {
  // The scripted user stays for the session: it reads the box and cancels the dialog.
  auto console = start_console("", {"--stay"});
  ASSERT_TRUE(console);
  ASSERT_TRUE(wait_for_text(console->output_path(), "vrconsole: connected", Ms(30000))) << console->output();
  ASSERT_EQ(server_->stop(Ms(15000)), 0);
  EXPECT_TRUE(wait_for_text(console->output_path(), "is shutting down. The console will be disconected.", Ms(20000)))
      << console->output();
  EXPECT_TRUE(wait_for_text(console->output_path(), "vrconsole: disconnected", Ms(20000))) << console->output();
  EXPECT_TRUE(wait_for_text(console->output_path(), "vrconsole: dialog connect 2", Ms(20000))) << console->output();
  const auto rc = console->wait_exit(Ms(15000));
  ASSERT_TRUE(rc.has_value()) << console->output();
  EXPECT_EQ(gui_server(), "0");
}

TEST_F(ConsoleWindowE2E, ScreenshotsOfTheConnectedWindowOffscreenAndUnderAVirtualDisplay) {
  const std::string shots = bin_dir() + "/../screenshots";
  fs::create_directories(shots);
  const std::string offscreen = shots + "/vrconsole_connected.png";
  fs::remove(offscreen);
  auto console = start_console("", {"--screenshot", offscreen});
  ASSERT_TRUE(console);
  const auto rc = console->wait_exit(Ms(40000));
  ASSERT_TRUE(rc.has_value()) << console->output();
  EXPECT_EQ(*rc, 0) << console->output();
  EXPECT_NE(console->output().find("vrconsole: screenshot " + offscreen), std::string::npos) << console->output();
  ASSERT_TRUE(fs::is_regular_file(offscreen));
  EXPECT_GT(fs::file_size(offscreen), 1000u);
  EXPECT_EQ(gui_server(), "0");  // the close logged off

  // The same under Xvfb, where it is installed.
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  const std::string xvfb = shots + "/vrconsole_connected_xvfb.png";
  fs::remove(xvfb);
  const std::string file = tmp_.sub("password.txt");
  Env env = machine_env(tmp_, kConsole);
  env["VR_HOME"] = tmp_.sub("console");
  env["QT_QPA_PLATFORM"] = "xcb";
  // The X platform's session bus library keeps a buffer to the end (not ours).
  const std::string supp = tmp_.sub("lsan.supp");
  std::ofstream(supp) << "leak:libdbus-1.so\n";
  env["LSAN_OPTIONS"] = "suppressions=" + supp;
  auto x = Process::start({"/usr/bin/xvfb-run",
                           {"-a", "-s", "-screen 0 1280x1024x24", bin_path("vrconsole"), "--connect",
                            addr_text(kServer), "--password-file", file, "--screenshot", xvfb},
                           env, tmp_.path(), tmp_.sub("vrconsole_xvfb.out")});
  ASSERT_TRUE(x);
  const auto xrc = x->wait_exit(Ms(40000));
  ASSERT_TRUE(xrc.has_value()) << x->output();
  EXPECT_EQ(*xrc, 0) << x->output();
  EXPECT_TRUE(fs::is_regular_file(xvfb)) << x->output();
}

}  // namespace
}  // namespace vr::e2e
