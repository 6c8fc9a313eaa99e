// Tests of the problem-report handler, each in a child process that really
// dies: the registry's three configurations, the tool's command line, the host
// text report, and faults from a second thread and from std::terminate.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/base/testing/run_program.h"
#include "common/base/testing/temp_dir.h"
#include "common/crash/crash_handler.h"
#include "common/crash/signal_safe_writer.h"
#include "common/registry/registry.h"

extern char** environ;

namespace vr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDyingStatus = 1001 & 0xFF;  // 233

struct ChildResult {
  bool exited = false;
  int status = -1;
  std::string err;
};

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    child_ = path_join(executable_dir(), "vr_crash_test_child");
    ASSERT_TRUE(fs::exists(child_)) << child_;
  }

  // Runs the child with this machine root and ASan's handlers for the fatal
  // signals off, so that the handler under test is the one that runs.
  ChildResult run_child(const std::vector<std::string>& args) {
    const auto env = testing::environment_without(
        {"VR_MACHINE_ROOT=", "ASAN_OPTIONS="},
        {"VR_MACHINE_ROOT=" + root_,
         "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:detect_leaks=0"});
    const std::string err_path = root_ + "/child.stderr";
    const auto status = testing::wait_program(testing::spawn_program(child_, args, env, err_path), 30s);
    ChildResult r;
    if (!status) {
      ADD_FAILURE() << "child did not start or did not end";
      return r;
    }
    r.exited = *status >= 0;
    r.status = *status;
    r.err = read_text_file(err_path).value_or("");
    return r;
  }

  std::vector<fs::path> reports(const std::string& ext) const {
    std::vector<fs::path> out;
    if (!fs::exists(root_ + "/temp")) return out;
    for (const auto& e : fs::directory_iterator(root_ + "/temp")) {
      if (e.path().extension() == ext) out.push_back(e.path());
    }
    return out;
  }

  // A stand-in tool that records its arguments, one a line.
  std::string make_tool() {
    std::string tool = root_ + "/report tool.sh";  // a space: no shell may split it
    fs::remove(tool + ".args");
    fs::remove(tool + ".starts");
    std::ofstream(tool) << "#!/bin/sh\necho started >> \"$0.starts\"\n"
                           "printf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
  }

  std::vector<std::string> wait_for_tool_args(const std::string& tool) {
    std::string args_file = tool + ".args";
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(args_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> lines;
    std::istringstream in(read_text_file(args_file).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // That the crash just run started no tool: a crash that does start it
  // comes after (the marker), and once the tool has written that crash's
  // arguments it has been started that one time only.
  void expect_no_tool_started(const std::string& tool) {
    EXPECT_FALSE(fs::exists(tool + ".args"));
    set_configuration(2);
    (void)run_child({"segv"});
    EXPECT_FALSE(wait_for_tool_args(tool).empty()) << "the marker crash did not start the tool";
    EXPECT_EQ(read_text_file(tool + ".starts").value_or(""), "started\n");
  }

  void set_configuration(uint32_t v) {
    ASSERT_EQ(RegistryStore(root_).set_dword(kProblemReportKey, "Configuration", v), RegStatus::kOk);
  }
  void set_app_path(const std::string& p) {
    ASSERT_EQ(RegistryStore(root_).set_string(kProblemReportKey, "AppPath", p), RegStatus::kOk);
  }

  vr::testing::TempDir tmp_{"vr_crash_test"};
  std::string root_ = tmp_.path();
  std::string child_;
};

TEST_F(CrashHandlerTest, ConfigurationZeroEndsSilentlyWithoutReport) {
  set_configuration(0);
  std::string tool = make_tool();
  set_app_path(tool);
  ChildResult r = run_child({"segv"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, kDyingStatus);
  EXPECT_TRUE(reports(".dmp").empty());
  EXPECT_EQ(r.err.find("A problem has occured"), std::string::npos) << r.err;
  expect_no_tool_started(tool);
}

// Without the value, and with values other than 0 and 2, the report is written
// and the message names the module and the report; no tool is started.
TEST_F(CrashHandlerTest, ReportOnlyModes) {
  struct Case {
    const char* comment;
    int configuration;  // -1: value missing
  } cases[] = {{"missing value", -1}, {"one", 1}, {"other value", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    fs::remove_all(root_ + "/temp");
    fs::remove_all(root_ + "/registry");
    if (c.configuration >= 0) set_configuration(static_cast<uint32_t>(c.configuration));
    std::string tool = make_tool();
    set_app_path(tool);
    ChildResult r = run_child({"segv"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, kDyingStatus);
    auto dumps = reports(".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(dumps[0].filename().string().starts_with("crashchild-")) << dumps[0];
    std::string text = read_text_file(dumps[0].string()).value_or("");
    EXPECT_NE(text.find("Signal: 11 (SIGSEGV)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Address: 0x10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Module: " + child_ + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nBacktrace:\n"), std::string::npos);
    EXPECT_NE(text.find("vr_crash_test_child"), std::string::npos);  // in the map and backtrace
    EXPECT_NE(text.find("[stack]"), std::string::npos);               // the memory map is there
    EXPECT_TRUE(text.ends_with("end of report\n"));
    EXPECT_NE(r.err.find("A problem has occured in [" + child_ + "].\nA file containing error "
                         "information has been created at [" + dumps[0].string() + "]."),
              std::string::npos)
        << r.err;
    expect_no_tool_started(tool);
  }
}

TEST_F(CrashHandlerTest, ConfigurationTwoStartsTheToolWithTheReport) {
  set_configuration(2);
  std::string tool = make_tool();
  set_app_path(tool);
  ChildResult r = run_child({"segv"});
  EXPECT_EQ(r.status, kDyingStatus);
  auto dumps = reports(".dmp");
  ASSERT_EQ(dumps.size(), 1u);
  auto args = wait_for_tool_args(tool);
  EXPECT_EQ(args, (std::vector<std::string>{"11", "16", child_, dumps[0].string()}));
  EXPECT_EQ(r.err.find("A problem has occured"), std::string::npos);  // the tool speaks instead
}

TEST_F(CrashHandlerTest, HostTextReportIsPassedToTheTool) {
  set_configuration(2);
  std::string tool = make_tool();
  set_app_path(tool);
  ChildResult r = run_child({"abort", "text"});
  EXPECT_EQ(r.status, kDyingStatus);
  auto dumps = reports(".dmp");
  auto texts = reports(".txt");
  ASSERT_EQ(dumps.size(), 1u);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(read_text_file(texts[0].string()), "host text report\n");
  auto args = wait_for_tool_args(tool);
  EXPECT_EQ(args, (std::vector<std::string>{"6", "0", child_, dumps[0].string(), texts[0].string()}));
}

TEST_F(CrashHandlerTest, ConfigurationTwoWithoutToolStillReports) {
  set_configuration(2);
  ChildResult r = run_child({"segv"});
  EXPECT_EQ(r.status, kDyingStatus);
  EXPECT_EQ(reports(".dmp").size(), 1u);
}

// Every kind of fatal end gives one report naming its cause, and the status.
TEST_F(CrashHandlerTest, EachFatalEndIsReported) {
  struct Case {
    const char* how;
    const char* expect;
  } cases[] = {
      {"abort", "Signal: 6 (SIGABRT)\n"},
      {"fpe", "Signal: 8 (SIGFPE)\n"},
      {"throw", "Reason: uncaught exception: boom\n"},
      {"thread-segv", "Signal: 11 (SIGSEGV)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove_all(root_ + "/temp");
    ChildResult r = run_child({c.how});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, kDyingStatus);
    auto dumps = reports(".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    std::string text = read_text_file(dumps[0].string()).value_or("");
    EXPECT_NE(text.find(c.expect), std::string::npos) << text;
  }
}

// The dying process's formatting helpers, without dying.
TEST(SignalSafeText, NumbersAndBoundedAppends) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    char buf[4];  // smaller than the text: every flush boundary is crossed
    crash_detail::SignalSafeWriter w(fds[1], buf, sizeof buf);
    w.put("n=").put_dec(0).put(' ').put_dec(18446744073709551615ull).put(' ').put_hex(0xBEEF).put('\n');
  }
  ::close(fds[1]);
  char got[128] = {};
  ASSERT_GT(::read(fds[0], got, sizeof got - 1), 0);
  ::close(fds[0]);
  EXPECT_STREQ(got, "n=0 18446744073709551615 0xbeef\n");

  struct Case {
    const char* start;  // copied into a 6-byte field (not terminated when 6 long)
    const char* add;
    bool whole;
    const char* result;
  } cases[] = {
      {"", "abc", true, "abc"},
      {"ab", "cde", true, "abcde"},
      {"ab", "cdef", false, "abcde"},
      {"abcdef", "x", false, "abcde"},  // no terminator in the field: cut, nothing past it
      {"abcdef", "", false, "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "+" + c.add);
    char field[7];
    std::memset(field, '#', sizeof field);
    std::memcpy(field, c.start, std::strlen(c.start) < 6 ? std::strlen(c.start) + 1 : 6);
    EXPECT_EQ(crash_detail::append(field, 6, c.add), c.whole);
    EXPECT_STREQ(field, c.result);
    EXPECT_EQ(field[6], '#');  // the byte after the field is never written
  }
}

}  // namespace
}  // namespace vr
