// The main job as a newcomer runs it: scripts/demo.sh with a display (an Xvfb
// of the test's own), on an address block of its own (VR_DEMO_NET 127.141).
// The console's window, opened by the demo on the console's machine, takes its
// picture once its first client list came (VR_DEMO_CONSOLE_ARGS --screenshot)
// and prints the lists it shows: the Clients page lists the server's machine,
// the console's machine and the three agents, all of them reached through the
// agent of the server's machine, which serves the server's folder. A second
// console on the same machine, once the window has closed, opens the Tasks pane:
// the server's "Run a script" template is listed under its group.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// The demo's work folder ("vr-demo.XXXXXX" under the test's TMPDIR), empty
// until the demo made it.
std::string demo_work(const TempDir& tmp) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp.path(), ec)) {
    if (e.path().filename().string().rfind("vr-demo.", 0) == 0) return e.path().string();
  }
  return {};
}

// The "vrconsole: list ..." line that holds every one of `names`, empty when none does.
std::string list_with(const std::string& output, const std::vector<std::string>& names) {
  size_t at = 0;
  while ((at = output.find("vrconsole: list ", at)) != std::string::npos) {
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    bool all = true;
    for (const auto& n : names) all = all && line.find(n) != std::string::npos;
    if (all) return line;
    at = end == std::string::npos ? output.size() : end;
  }
  return {};
}

// True once no console holds the folder's lock (the window has ended).
bool console_folder_free(const std::string& folder) {
  const int fd = ::open((folder + "/vrconsole.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // releases the lock when it was taken
  return free;
}

TEST(ConsoleShellFixDemo, TheWindowOfTheMainJobListsTheServersMachineAndTheAgents) {
  ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
  if (!fs::exists(kXvfb)) GTEST_SKIP() << "no Xvfb on this machine";
  TempDir tmp("vr_e2e_demo");

  // A display of the test's own, numbered after the process so runs do not meet.
  const std::string display = ":" + std::to_string(300 + ::getpid() % 600);
  ProcessSpec x{kXvfb, {display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, {}, "", tmp.sub("xvfb.out")};
  auto xvfb = Process::start(x);
  ASSERT_TRUE(xvfb);
  ASSERT_TRUE(wait_until([&] { return fs::exists("/tmp/.X11-unix/X" + display.substr(1)); }, Ms(10000)))
      << xvfb->output();

  const std::string shot = tmp.sub("window.png");
  ProcessSpec demo{"/bin/bash",
                   {VR_DEMO_SCRIPT, bin_dir(), "--duration", "120"},
                   {{"DISPLAY", display},
                    {"TMPDIR", tmp.path()},
                    {"VR_DEMO_NET", "127.141"},
                    {"VR_DEMO_CONSOLE_ARGS", "--screenshot " + shot},
                    {"QT_QPA_PLATFORM", "xcb"}},
                   "",
                   tmp.sub("demo.out")};
  auto run = Process::start(demo);
  ASSERT_TRUE(run);

  // The window closes itself once its picture is taken: every line is printed by then.
  std::string console_out;
  const bool shot_taken = wait_until(
      [&] {
        const std::string work = demo_work(tmp);
        if (work.empty()) return false;
        console_out = read_text(work + "/console-window/console.out");
        return console_out.find("vrconsole: status ") != std::string::npos || !run->running();
      },
      Ms(90000));
  // The Tasks pane, from a console on the console's machine once the window
  // (which took its picture and closed) let go of the console's folder.
  const std::string work = demo_work(tmp);
  const std::string gui = work + "/console-window";
  std::string tasks_out;
  if (shot_taken && !work.empty() &&
      wait_until([&] { return console_folder_free(gui + "/console"); }, Ms(30000))) {
    ProcessSpec tasks{bin_path("vrconsole"),
                      {"--screenshot", tmp.sub("tasks.png"), "--connect", "127.141.0.1", "--password-file",
                       gui + "/password", "--pane", "4"},
                      {{"DISPLAY", display},
                       {"QT_QPA_PLATFORM", "xcb"},
                       {"VR_HOME", gui + "/console"},
                       {"VR_MACHINE_ADDR", "127.141.0.2"},
                       {"VR_MACHINE_ROOT", work + "/console-root"}},
                      "",
                      tmp.sub("tasks.out")};
    auto console = Process::start(tasks);
    if (console) {
      console->wait_exit(Ms(60000));
      tasks_out = console->output();
    }
  }

  run->signal(SIGINT);  // the demo stops what it started and removes its folder
  const auto rc = run->wait_exit(Ms(30000));
  xvfb->stop(Ms(5000));
  ASSERT_TRUE(shot_taken) << run->output();
  EXPECT_EQ(rc, std::optional<int>(0)) << run->output();

  EXPECT_NE(console_out.find("vrconsole: connected"), std::string::npos) << console_out;
  EXPECT_TRUE(fs::exists(shot)) << console_out;
  const std::string list =
      list_with(console_out, {"DEMO-SERVER", "DEMO-CONSOLE", "DEMO-PC2", "DEMO-PC3", "DEMO-PC4"});
  EXPECT_FALSE(list.empty()) << console_out << "\n--- demo\n" << run->output();
  EXPECT_NE(list.find("list 5 rows:"), std::string::npos) << list;
  EXPECT_NE(console_out.find("vrconsole: status 5 clients (5 online, 0 offline)."), std::string::npos)
      << console_out;
  // No failed request and no error box on the way (closing the window asks
  // about the logoff afterwards).
  const std::string until_shot = console_out.substr(0, console_out.find("vrconsole: screenshot"));
  EXPECT_EQ(until_shot.find("Could not"), std::string::npos) << console_out;
  EXPECT_EQ(until_shot.find("vrconsole: box"), std::string::npos) << console_out;

  const std::string templates = list_with(tasks_out, {"list 2 rows: Scripts | Run a script"});
  EXPECT_FALSE(templates.empty()) << tasks_out;
  EXPECT_NE(tasks_out.find("vrconsole: status 1 task template."), std::string::npos) << tasks_out;
}

}  // namespace
}  // namespace vr::e2e
