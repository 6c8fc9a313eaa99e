// Tests of the service front end: the switch table, the unit file, the
// systemctl conversations of start / stop / uninstall (with a fake systemctl),
// the start hook's failure, the notify messages, and stop signals in a child
// process.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/service/service.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays systemctl: records every call and answers from a small script.
struct FakeSystemctl {
  std::vector<std::string> calls;             // "verb unit..." per call
  std::vector<std::string> is_active_answers; // successive answers; the last one repeats
  std::map<std::string, int> status_of_verb;  // exit status per verb (default 0)
  // Printed for "show", where the front end asks for ExecMainStatus; "0" means the service left no
  // error code of its own.
  std::string main_status = "0";
  size_t is_active_count = 0;

  // Stands in for ServiceHostOptions::run_systemctl: fills *out with what systemctl would print
  // and returns its exit status, or -1 for a systemctl that could not be run.
  int run(const std::vector<std::string>& args, std::string* out) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    // Recorded before the early returns below, so calls that fail are listed as well.
    calls.push_back(joined);
    const std::string& verb = args.at(0);
    out->clear();
    if (verb == "is-active") {
      // An empty script plays the failed run, with *out left empty. The check also protects the
      // next line, where size() - 1 would wrap around on an empty list.
      if (is_active_answers.empty()) return -1;
      // With three answers, calls 1 to 4 read the indexes 0, 1, 2 and 2.
      size_t i = std::min(is_active_count++, is_active_answers.size() - 1);
      *out = is_active_answers[i] + "\n";
      // 3 is the status systemctl gives for a unit that is not active, so the tests also show that
      // the front end goes by the text and does not take this status for a failure.
      return is_active_answers[i] == "active" ? 0 : 3;
    }
    if (verb == "show") *out = main_status + "\n";
    // A verb without an entry succeeds. is-active returned earlier, so an entry for it in
    // status_of_verb has no effect.
    auto it = status_of_verb.find(verb);
    return it == status_of_verb.end() ? 0 : it->second;
  }
  std::vector<std::string> verbs() const {
    std::vector<std::string> v;
    // For a call without a space, such as "daemon-reload", find gives npos and substr takes the
    // whole string.
    for (const auto& c : calls) v.push_back(c.substr(0, c.find(' ')));
    return v;
  }
  bool called(const std::string& verb) const {
    for (const auto& v : verbs()) {
      if (v == verb) return true;
    }
    return false;
  }
};

class ServiceTest : public ::testing::Test {
 protected:
  // Points the front end at the test's own folder and collects its trace in trace_. With a null
  // fake, run_systemctl stays unset.
  ServiceHostOptions options(FakeSystemctl* fake) {
    ServiceHostOptions o;
    o.exe_path = "/opt/vr/bin/vrtestsvc";
    o.unit_dir = dir_ + "/units";
    if (fake != nullptr) {
      // Holds the bare pointer, so the fake must outlive the front end; the tests declare the fake
      // first for that reason.
      o.run_systemctl = [fake](const std::vector<std::string>& a, std::string* out) { return fake->run(a, out); };
    }
    o.trace_sink = [this](std::string_view t) { trace_ += t; };
    // Keeps the case that uses up all its polls short. stop_polls is left at its default.
    o.stop_poll_interval = 1ms;
    return o;
  }

  // The wait hook returns at once, so RunService passes straight from the start hook to the stop
  // hook, and starts_ and stops_ count the runs.
  ServiceDescriptor descriptor() {
    ServiceDescriptor d;
    d.service_name = "VRTEST";
    d.display_name = "Vestrel test service";
    d.start_hook = [this] { ++starts_; return 0; };
    d.wait_hook = [] { return 0; };
    d.stop_hook = [this] { ++stops_; return 0; };
    return d;
  }

  std::string unit_file() const { return dir_ + "/units/VRTEST.service"; }
  // ServiceIsInstalled looks for a regular file and does not read it, so one line of content is
  // enough. A failed ASSERT here leaves this helper but not the test that called it.
  void put_unit() {
    fs::create_directories(dir_ + "/units");
    ASSERT_TRUE(write_file_atomic(unit_file(), std::string("[Unit]\n")));
  }

  // Must stay above dir_, which is initialized from it: members are built in the order of their
  // declaration.
  vr::testing::TempDir tmp_{"vr_service_test"};
  std::string dir_ = tmp_.path();
  std::string trace_;
  int starts_ = 0;
  int stops_ = 0;
};

// A fresh install asks for "stop" and "is-active" first because ServiceInstall writes the unit
// before it calls ServiceReconfigure, which then finds a service installed and stops it. With no
// switch, the "is-active" and "start" of StartInstalledService follow those four calls.
TEST_F(ServiceTest, SwitchTable) {
  struct Case {
    const char* command_line;
    bool installed_before;
    std::vector<std::string> verbs;  // systemctl calls in order
    bool installed_after;
    int hook_runs;
  } cases[] = {
      // "uninstall" holds "install" but never installs.
      {"uninstall", true, {"disable", "daemon-reload"}, false, 0},
      {"uninstall", false, {}, false, 0},
      {"install", false, {"stop", "is-active", "daemon-reload", "enable"}, true, 0},
      {"stop", true, {"stop", "is-active"}, true, 0},
      // No switch: install when missing, then start through systemd.
      {"", false, {"stop", "is-active", "daemon-reload", "enable", "is-active", "start"}, true, 0},
      {"", true, {"is-active", "start"}, true, 0},
      {"/service", true, {}, true, 1},
      // "debug" wins wherever it stands and touches nothing installed.
      {"install debug", false, {}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("command line \"") + c.command_line + "\"");
    // Each row starts without the unit that an earlier row may have left, so installed_after
    // speaks for this row alone.
    fs::remove_all(dir_ + "/units");
    if (c.installed_before) put_unit();
    FakeSystemctl fake;
    // "inactive" serves both directions: a stop ends at its first poll, and a start goes on to
    // "start".
    fake.is_active_answers = {"inactive"};
    starts_ = stops_ = 0;
    ServiceFrontEnd fe(descriptor(), options(&fake));
    EXPECT_EQ(fe.ServiceCommandLine(c.command_line), 0u) << trace_;
    EXPECT_EQ(fake.verbs(), c.verbs);
    EXPECT_EQ(fs::exists(unit_file()), c.installed_after);
    EXPECT_EQ(starts_, c.hook_runs);
    // The same count as for the start hook, since a run that started calls the stop hook once
    // after the wait.
    EXPECT_EQ(stops_, c.hook_runs);
  }
}

TEST_F(ServiceTest, InstallWritesTheUnitWithoutSystemctl) {
  ::setenv("VR_SYSTEMD_UNIT_DIR", (dir_ + "/units").c_str(), 1);
  ::setenv("VR_SYSTEMCTL", "", 1);  // this machine has none
  ::setenv("VR_MACHINE_ROOT", "/var/lib/vr test", 1);
  // The environment is read during this call, so the variables can be removed right after it and
  // do not reach later tests. The Environment line expected below shows that VR_MACHINE_ROOT was
  // kept in the options.
  ServiceHostOptions o = ServiceHostOptions::from_environment();
  ::unsetenv("VR_SYSTEMD_UNIT_DIR");
  ::unsetenv("VR_SYSTEMCTL");
  ::unsetenv("VR_MACHINE_ROOT");
  // A VR_SYSTEMCTL that is set but empty means no systemctl, and leads to the path that writes the
  // unit without enabling it.
  EXPECT_TRUE(o.systemctl.empty());
  EXPECT_FALSE(o.exe_path.empty());
  o.trace_sink = [this](std::string_view t) { trace_ += t; };
  ServiceDescriptor d = descriptor();
  d.bind_privileged_ports = true;
  d.open_files_limit = 262144;
  int install_hooks = 0;
  d.install_hook = [&install_hooks] { ++install_hooks; };
  ServiceFrontEnd fe(d, o);
  ASSERT_EQ(fe.ServiceInstall(), 0u) << trace_;
  EXPECT_EQ(install_hooks, 1);
  EXPECT_NE(trace_.find("VRTEST: systemctl not found; the unit " + unit_file() + " was written"),
            std::string::npos)
      << trace_;
  EXPECT_NE(trace_.find("VRTEST: the service was successfully installed.\n"), std::string::npos);
  std::string unit = read_text_file(unit_file()).value_or("");
  // Each text ends with its newline, so a value with something extra behind it does not match. The
  // machine root holds a space, which is why its whole assignment is expected in quotes.
  for (const std::string& line : {
           std::string("Description=Vestrel test service\n"),
           "ExecStart=" + o.exe_path + " /service\n",
           std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE\n"),
           std::string("LimitNOFILE=262144\n"),
           std::string("Type=notify\n"),
           std::string("Environment=\"VR_MACHINE_ROOT=/var/lib/vr test\"\n"),
           std::string("TimeoutStopSec=20\n"),
           std::string("WantedBy=multi-user.target\n"),
       }) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "in:\n" << unit;
  }
  // A second install finds the unit and rewrites it as a reconfiguration.
  trace_.clear();
  ASSERT_EQ(fe.ServiceInstall(), 0u);
  // 0x431 is kServiceExists. It appears in the trace although the call returned 0, because the
  // reconfiguration's code replaced it.
  EXPECT_NE(trace_.find("VRTEST: service install failed ! (error code: 0x431, which means:"),
            std::string::npos)
      << trace_;
  EXPECT_NE(trace_.find("VRTEST: attempting to reconfigure the service\n"), std::string::npos);
  EXPECT_EQ(install_hooks, 2);  // the program records what it needs again
}

// A space puts the path in quotes, and quotes and backslashes inside are escaped: /opt/a"b\c
// becomes "/opt/a\"b\\c". Percent and dollar signs are doubled without needing quotes. A line
// break would end the ExecStart line early, so such a path is refused.
TEST_F(ServiceTest, UnitTextQuotesWhatSystemdWouldReadOtherwise) {
  struct Case {
    const char* exe;
    bool privileged;
    const char* exec_line;  // nullptr: the unit is refused
  } cases[] = {
      {"/opt/vr/bin/vragent", true, "ExecStart=/opt/vr/bin/vragent /service\n"},
      {"/opt/my dir/vrserver", false, "ExecStart=\"/opt/my dir/vrserver\" /service\n"},
      {"/opt/100%/vr$x", false, "ExecStart=/opt/100%%/vr$$x /service\n"},  // specifier, variable
      {"/opt/a\"b\\c", false, "ExecStart=\"/opt/a\\\"b\\\\c\" /service\n"},
      {"/opt/line\nbreak", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    ServiceHostOptions o = options(nullptr);
    o.exe_path = c.exe;
    ServiceDescriptor d = descriptor();
    d.bind_privileged_ports = c.privileged;
    bool install_hook_ran = false;
    d.install_hook = [&install_hook_ran] { install_hook_ran = true; };
    std::string text;
    ServiceFrontEnd fe(d, o);
    if (c.exec_line == nullptr) {
      EXPECT_FALSE(fe.unit_text(&text));
      // unit_text fails in the first write and again in the one ServiceReconfigure makes; the
      // second EINVAL is what comes back.
      EXPECT_EQ(fe.ServiceInstall(), static_cast<uint32_t>(EINVAL));
      EXPECT_FALSE(install_hook_ran);  // a failed install records nothing
      EXPECT_FALSE(fs::exists(unit_file()));
      continue;
    }
    ASSERT_TRUE(fe.unit_text(&text));
    EXPECT_NE(text.find(c.exec_line), std::string::npos) << text;
    // Compares presence with the flag, so a missing line and an unwanted one both fail.
    EXPECT_EQ(text.find("AmbientCapabilities=") != std::string::npos, c.privileged) << text;
    EXPECT_EQ(text.find("LimitNOFILE="), std::string::npos) << text;  // only when the program asks
  }
}

// A lone "active" repeats until the default of 40 polls is used up, which gives the timeout. A
// "stop" that ends with status 1 is bypassed before the first query, and an empty script makes the
// first query fail, which is tolerated as well.
TEST_F(ServiceTest, StopPollsUntilStoppedOrGivesUp) {
  struct Case {
    const char* comment;
    std::vector<std::string> answers;
    std::map<std::string, int> statuses;
    uint32_t result;
    size_t queries;
    const char* text;
  } cases[] = {
      {"stops at the third query", {"active", "deactivating", "inactive"}, {}, 0, 3,
       "VRTEST: service stopped.\n"},
      {"ignores the stop", {"active"}, {}, kServiceStopTimeout, 40,
       "VRTEST: timeout occured while stopping !\n"},
      {"stop request refused", {"active"}, {{"stop", 1}}, 0, 0, "VRTEST: Bypassing the error.\n"},
      {"status cannot be queried", {}, {}, 0, 1,
       "VRTEST: trying to bypass the error, but it may not work if the service doesn't stop quickly\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // Without a unit file StopInstalledService would return before it reached systemctl.
    put_unit();
    trace_.clear();
    FakeSystemctl fake;
    fake.is_active_answers = c.answers;
    fake.status_of_verb = c.statuses;
    ServiceFrontEnd fe(descriptor(), options(&fake));
    EXPECT_EQ(fe.StopInstalledService(), c.result);
    size_t queries = 0;
    for (const auto& v : fake.verbs()) queries += v == "is-active";
    EXPECT_EQ(queries, c.queries);
    EXPECT_NE(trace_.find(c.text), std::string::npos) << trace_;
  }
  // Nothing installed: 1060, and systemctl is not asked to stop anything.
  fs::remove_all(dir_ + "/units");
  trace_.clear();
  FakeSystemctl fake;
  ServiceFrontEnd fe(descriptor(), options(&fake));
  // The code 1060 is the 0x424 looked for in the trace below.
  EXPECT_EQ(fe.StopInstalledService(), kServiceDoesNotExist);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_NE(trace_.find("VRTEST: service stop failed ! (Error code: 0x424, which means:"), std::string::npos)
      << trace_;
}

// Three outcomes of a start: the unit is already active, the service ended with its own code, and
// systemctl itself refused.
TEST_F(ServiceTest, StartReportsRunningAndFailedStarts) {
  put_unit();
  {
    FakeSystemctl fake;
    fake.is_active_answers = {"active"};
    ServiceFrontEnd fe(descriptor(), options(&fake));
    EXPECT_EQ(fe.StartInstalledService(), 0u);  // already running counts as started
    // The "active" answer ends the call before "start" is sent.
    EXPECT_FALSE(fake.called("start"));
    EXPECT_NE(trace_.find("VRTEST: service start failed !\n (Error code: 0x420, which means:"),
              std::string::npos)
        << trace_;
  }
  {
    trace_.clear();
    FakeSystemctl fake;
    fake.is_active_answers = {"inactive"};
    fake.status_of_verb = {{"start", 1}};
    fake.main_status = "5";  // the start hook's code, as the process's exit status
    ServiceFrontEnd fe(descriptor(), options(&fake));
    // "start" ended with status 1, but the 5 printed by "show" takes precedence, so the result is
    // not kSystemctlStatusBase + 1.
    EXPECT_EQ(fe.StartInstalledService(), kServiceSpecificError);
    EXPECT_NE(trace_.find("VRTEST: the service's own error code: 5\n"), std::string::npos) << trace_;
  }
  {
    trace_.clear();
    FakeSystemctl fake;
    fake.is_active_answers = {"inactive"};
    // main_status is still "0" here, so the service has no code of its own to report and status 4
    // is translated to EACCES.
    fake.status_of_verb = {{"start", 4}};
    ServiceFrontEnd fe(descriptor(), options(&fake));
    EXPECT_EQ(fe.StartInstalledService(), static_cast<uint32_t>(EACCES));
  }
}

// A nonzero start hook makes RunService return before the signal thread, the wait hook and the
// stop hook, hence the zero counts for waits and stops_.
TEST_F(ServiceTest, StartHookFailureStopsWithItsCode) {
  ServiceDescriptor d = descriptor();
  int waits = 0;
  d.start_hook = [] { return 5; };
  d.wait_hook = [&waits] { ++waits; return 0; };
  ServiceFrontEnd fe(d, options(nullptr));
  EXPECT_EQ(fe.RunService(), 5);
  ServiceStatus st = fe.status();
  EXPECT_EQ(st.state, ServiceState::kStopped);
  // The two codes have separate places: exit_code says that the error is the service's own, and
  // service_exit_code holds the hook's 5.
  EXPECT_EQ(st.exit_code, kServiceSpecificError);
  EXPECT_EQ(st.service_exit_code, 5u);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(stops_, 0);
  EXPECT_NE(trace_.find("VRTEST: initialization failed ! (error code: 5)\n"), std::string::npos) << trace_;
  // Through the program entry the code is the exit status.
  ServiceFrontEnd again(d, options(nullptr));
  char arg0[] = "vrtestsvc", arg1[] = "debug";
  char* argv[] = {arg0, arg1, nullptr};
  // "debug" leads to RunService, and Main passes codes up to 255 through unchanged; larger ones
  // would become 1.
  EXPECT_EQ(again.Main(2, argv), 5);
}

TEST_F(ServiceTest, UninstallToleratesAMissingUnitAndReportsOthers) {
  FakeSystemctl fake;
  ServiceFrontEnd fe(descriptor(), options(&fake));
  EXPECT_EQ(fe.ServiceUninstall(), 0u);
  EXPECT_NE(trace_.find("VRTEST: service uninstall failed ! (error code: 0x424, which means:"),
            std::string::npos)
      << trace_;
  put_unit();
  // A failed "disable" is traced and bypassed, so the unit is still removed and both messages
  // appear in the same trace.
  fake.status_of_verb = {{"disable", 1}};
  trace_.clear();
  EXPECT_EQ(fe.ServiceUninstall(), 0u);
  EXPECT_NE(trace_.find("VRTEST: Bypassing the error.\n"), std::string::npos) << trace_;
  EXPECT_NE(trace_.find("VRTEST: the service was successfully uninstalled.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(unit_file()));
}

// Covers the service codes with their own texts, errno values through strerror, systemctl statuses
// above their base, and a value outside these, which is printed in decimal: 0x7FFF0000 is
// 2147418112.
TEST(ServiceErrorTextTest, NamesEachKindOfCode) {
  EXPECT_EQ(ServiceErrorText(kServiceDoesNotExist), "no service of this name is installed");
  EXPECT_EQ(ServiceErrorText(EACCES), std::strerror(EACCES));
  EXPECT_EQ(ServiceErrorText(kSystemctlStatusBase + 3), "systemctl ended with status 3");
  EXPECT_EQ(ServiceErrorText(0x7FFF0000u), "unknown error 2147418112");
}

// Under systemd the front end says READY=1 only once the start hook succeeded,
// and a failed start names the hook's code.
TEST_F(ServiceTest, NotifiesSystemdOfItsStates) {
  // A datagram socket keeps each notify call as one message, so the lists below compare whole
  // messages.
  int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir_ + "/notify";
  // addr is zeroed and one byte is held back, so the path stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Must be bound before RunService, because notify drops a message it cannot deliver.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  auto receive_all = [sock] {
    std::vector<std::string> got;
    char buf[512];
    for (;;) {
      // RunService sends its messages before it returns, so they are already queued here;
      // MSG_DONTWAIT ends the loop once the queue is empty.
      ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got.emplace_back(buf, static_cast<size_t>(n));
    }
    return got;
  };
  ServiceDescriptor d = descriptor();
  d.wait_hook = [] { return 0; };
  {
    ServiceFrontEnd fe(d, options(nullptr));
    EXPECT_EQ(fe.RunService(), 0);
    // There is no STOPPING=1, since the wait hook returned by itself and RequestStop was not
    // called.
    EXPECT_EQ(receive_all(), std::vector<std::string>{"READY=1"});
  }
  d.start_hook = [] { return 5; };
  {
    ServiceFrontEnd fe(d, options(nullptr));
    EXPECT_EQ(fe.RunService(), 5);
    EXPECT_EQ(receive_all(), std::vector<std::string>{"STATUS=initialization failed (error code: 5)"});
  }
  ::unsetenv("NOTIFY_SOCKET");
  ::close(sock);
}

// In a child process: stop signals call the stop hook exactly once however many
// arrive, and the run ends in order. The signal thread woke for the signals it
// took and the end of the run, not on a timer meanwhile.
TEST_F(ServiceTest, StopSignalsCallTheStopHookOnce) {
  struct Case {
    const char* comment;
    bool with_request_hook;
    // Without a request hook the first signal runs the stop hook on the signal thread, so X comes
    // straight after S. With one, RequestStop calls that hook, and X waits until the wait hook has
    // returned.
    std::string expect;  // S start, R stop request, X stop hook, E end of run
  } cases[] = {
      {"stop hook called by the signal", false, "SXE"},
      {"request hook, then the stop hook after the wait", true, "SRXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The run needs a process of its own, because real signals are sent to it and its exit status
    // is checked.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      int out = fds[1];
      auto put = [out](char ch) { (void)!::write(out, &ch, 1); };
      ServiceDescriptor d;
      d.service_name = "VRTEST";
      // The wait hook needs the front end, which is built from the descriptor that holds the hook.
      // The pointer is captured by reference and set before RunService, so it is valid when the
      // hook runs.
      ServiceFrontEnd* self = nullptr;
      d.start_hook = [&] { put('S'); return 0; };
      d.wait_hook = [&] {
        // WaitForStop returns false when its 10 seconds pass without a stop, so the hook asks
        // again.
        while (!self->WaitForStop(10s)) {
        }
        ::usleep(300 * 1000);  // more signals may arrive while the service winds down
        return 0;
      };
      d.stop_hook = [&] { put('X'); return 0; };
      if (c.with_request_hook) d.stop_request_hook = [&] { put('R'); };
      ServiceHostOptions o;
      o.trace_sink = [](std::string_view) {};
      ServiceFrontEnd fe(d, o);
      self = &fe;
      int rc = fe.RunService();
      put('E');
      // The two counters follow the letters as raw bytes, wakeups first; the parent reads them
      // back in that order.
      put(static_cast<char>(fe.signal_thread_wakeups()));
      put(static_cast<char>(fe.stop_signals_taken()));
      ::_exit(rc);
    }
    ::close(fds[1]);
    char ch = 0;
    // RunService blocks the signals before it calls the start hook, so once S has arrived a signal
    // stays pending and can no longer end the child by its default action.
    ASSERT_EQ(::read(fds[0], &ch, 1), 1);
    ASSERT_EQ(ch, 'S');
    // The signals go out 50 ms apart; the 300 ms pause in the wait hook leaves the run open for
    // those after the first.
    for (int sig : {SIGTERM, SIGINT, SIGTERM}) {
      ASSERT_EQ(::kill(pid, sig), 0);
      ::usleep(50 * 1000);
    }
    // Reading stops at end of file, which needs the parent's own write end closed as above and the
    // child ended.
    std::string seen = "S";
    while (::read(fds[0], &ch, 1) == 1) seen += ch;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The two extra bytes are the counters, which are taken off before the letters are compared.
    ASSERT_EQ(seen.size(), c.expect.size() + 2);
    const int wakeups = static_cast<unsigned char>(seen[seen.size() - 2]);
    const int taken = static_cast<unsigned char>(seen.back());
    seen.resize(c.expect.size());
    EXPECT_EQ(seen, c.expect);
    // Signals of the same kind pending together are taken once.
    EXPECT_GE(taken, 2);
    EXPECT_LE(taken, 3);
    // Each signal taken costs one wakeup and the end event adds at most one, so 3 signals allow 3
    // or 4 wakeups. A thread that woke every 100 ms would exceed that during the pause.
    EXPECT_GE(wakeups, taken);
    EXPECT_LE(wakeups, taken + 1);
  }
}

}  // namespace
}  // namespace vr
