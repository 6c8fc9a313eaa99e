// The console's server link end to end with vrconsole-cli as the console, on
// 127.128.(10-59).x: a server whose machine's agent serves the server's folder
// (its registry Path planted with vrreg), three agents, and console machines
// with their own agents (which register nowhere, so the server's clients are
// the three agents alone).
//
// The console logs in through its connect sequence and lists the clients with
// their groups, the scheduled and the running tasks, the server's time and a
// client's antivirus status report (from the product planted on its machine);
// GuiServer in its machine agent's vragent.ini holds the server, so that agent
// serves the console's folder to the server: the server fetches the console's
// task files (9010) and a new task (8186) from the console's Temp. The
// password is changed; logoff puts GuiServer back to 0; the old password is
// then a wrong one and prints the server's refusal. A second
// console on another machine is refused while the first is logged in, takes
// over on its retry and the first is told.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"
#include "server/sched/scheduler.h"
#include "tests/e2e/harness/cli_scenario.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// Varied with the process id so runs from two build trees do not meet.
const LoopbackBlock kNet{128, static_cast<uint8_t>(10 + ::getpid() % 50)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kSecondConsole = kNet.host(3);
const uint32_t kAgents[] = {kNet.host(4), kNet.host(5), kNet.host(6)};

constexpr const char* kWrongPasswordText = "Incorrect Server Password. Please try again.";
constexpr const char* kAnotherConsoleText = "There is another console already connected to the same server.";

class ConnectE2E : public CliConsoleScenario {
 protected:
  ConnectE2E() : CliConsoleScenario("vr_e2e_connect", kServer, kConsole) {}

  std::string payload(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tmp_.sub(name);
    EXPECT_TRUE(write_file_atomic(path, bytes));
    return "@" + path;
  }
  // [ConnectInfo] GuiServer of the console machine's agent, "" when absent.
  std::string gui_server() const {
    const std::string ini = read_text(agent_home_of(tmp_, kConsole) + "/vragent.ini");
    const size_t at = ini.find("GuiServer");
    if (at == std::string::npos) return "";
    const size_t eq = ini.find('=', at);
    std::string v = ini.substr(eq + 1, ini.find('\n', eq) - eq - 1);
    v.erase(0, v.find_first_not_of(" \t"));
    return v;
  }
  static std::string signed_text(uint32_t addr) { return std::to_string(static_cast<int32_t>(addr)); }
  static bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }
};

// A 9010 payload: the event head and the path of the console's task file.
std::vector<uint8_t> sched_create(const proto::SchedEventRecord& event, const std::string& task_file) {
  ByteWriter w;
  proto::encode_head(w, event);
  w.cstring(task_file);
  return w.data();
}

// A run-once event at `when` (local calendar fields, as the wizard fills them).
proto::SchedEventRecord event_at(std::time_t when, const char* name, uint32_t flags) {
  proto::SchedEventRecord e;
  const auto date = sched::sched_date_of(when);
  EXPECT_TRUE(date.has_value());
  if (date) sched::set_event_date(e, *date);
  e.kind = sched::kSchedOnce;
  e.flags = flags;
  e.name = name;
  return e;
}

TEST_F(ConnectE2E, LoginListsClientsGroupsTasksTakesANewTaskChangesThePasswordAndLogsOff) {
  // The script of the running task, in the server's templates.
  ASSERT_TRUE(write_file_atomic(server_home_ + "/Task Templates/connect.sh",
                                "#!/bin/sh\necho \"ran on $VR_MACHINE_ADDR\" > connect.out\nexit 0\n"));
  // The second agent's machine has the antivirus product and its status
  // program, which writes the client's status report when asked.
  fs::create_directories(agent_home_of(tmp_, kAgents[1]));
  const auto planted = run_tool(bin_path("vrproduct-sim"), {"plant", "--root", machines_.root(kAgents[1]), "--state",
                                                            "on", "--agent-home", agent_home_of(tmp_, kAgents[1])});
  ASSERT_EQ(planted.exit_code, 0) << planted.output;
  std::vector<std::unique_ptr<Process>> agents;
  for (uint32_t a : kAgents) {
    agents.push_back(start_agent_machine(tmp_, a, kServer, "CONN-"));
    ASSERT_TRUE(agents.back()) << addr_text(a);
  }
  const std::vector<uint32_t> ids = wait_for_agent_ids(tmp_, kAgents, Ms(30000));
  ASSERT_EQ(ids.size(), 3u);

  // The first login: GuiServer holds the server's address ("%d").
  auto r = cli({"login"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "login ok server=" + addr_text(kServer) + " address=" + addr_text(kServer))) << r.output;
  EXPECT_EQ(gui_server(), signed_text(kServer));

  // The logged-in console's orders (as its pages give them): a group Lab with
  // the first agent, an event next year, and a task run now on the three. The
  // server fetches the task files from the console's folder on its machine.
  proto::GroupRecord lab;
  lab.name = "Lab";
  lab.description = "bench row";
  const std::string lab_id = send(kConsole, 8081, {payload("group.bin", proto::encode_group(lab))});
  ASSERT_GT(std::atoi(lab_id.c_str()), 0) << lab_id;
  proto::MachineRecord member;
  member.machine_id = ids[0];
  member.group_id = static_cast<uint32_t>(std::atoi(lab_id.c_str()));
  ASSERT_EQ(send(kConsole, 8135, {payload("join.bin", proto::encode_machine(member))}), "1");

  const std::string later_file = console_home_ + "/later.tsk";
  const std::string now_file = console_home_ + "/now.tsk";
  ASSERT_TRUE(write_file_atomic(later_file, "[Task]\nName\t= later\nType\t= run\n[Data]\nRun\t= connect.sh\n"));
  std::string destination;
  for (size_t i = 0; i < 3; ++i) destination += "000" + std::to_string(i) + "\t= " + hex_id(ids[i]) + "\n";
  ASSERT_TRUE(write_file_atomic(
      now_file,
      "[Task]\nName\t= now\nType\t= run\nqCommID\t= 8100\nTimeout\t= 60\nTemplate\t= \"Run a script\"\n"
      "[Data]\nRun\t= connect.sh\nExecType\t= 0\n[LocalData]\nqCommID\t= 8100\n[Dependencies]\n0000\t= " +
          server_home_ + "/Task Templates/connect.sh\n[Destination]\n" + destination));
  const std::time_t now = std::time(nullptr);
  const std::time_t next_year = now + 365 * 24 * 3600;
  ASSERT_EQ(send(kConsole, 9010, {payload("later.bin", sched_create(event_at(next_year, "later", 0xC01), later_file))}),
            "1");
  ASSERT_EQ(send(kConsole, 9010, {payload("now.bin", sched_create(event_at(now, "now", 0xC10), now_file))}), "1");
  ASSERT_TRUE(wait_until(
      [&] {
        for (uint32_t a : kAgents) {
          bool ran = false;
          std::error_code ec;
          for (auto it = fs::recursive_directory_iterator(agent_home_of(tmp_, a) + "/Temp", ec);
               !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            ran = ran || it->path().filename() == "connect.out";
          }
          if (!ran) return false;
        }
        return true;
      },
      Ms(30000)))
      << read_text(server_home_ + "/vrserver.log");

  // The lists, the time and a new task from the console's Temp.
  const std::string task = tmp_.sub("e2e-new.tsi");
  std::ofstream(task) << "[Script]\nName\t= e2e\n";
  const std::time_t before = std::time(nullptr);
  r = cli({"clients", "groups", "sched", "tasks", "time", "avs", hex_id(ids[1]), "newtask", task});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "clients count=3")) << r.output;
  for (size_t i = 0; i < 3; ++i) {
    const std::string group = i == 0 ? "Lab" : "No group";
    EXPECT_TRUE(has(r.output, "client id=" + hex_id(ids[i]) + " name=\"CONN-" + addr_text(kAgents[i]) +
                                  "\" ip=" + addr_text(kAgents[i]) + " group=\"" + group + "\" state=online"))
        << group << "\n"
        << r.output;
  }
  EXPECT_TRUE(has(r.output, "groups count=1\n")) << r.output;
  EXPECT_TRUE(has(r.output, "group id=" + lab_id + " name=\"Lab\" clients=1 description=\"bench row\"")) << r.output;
  EXPECT_TRUE(has(r.output, "sched count=1\nsched task=10000001 name=\"later\"")) << r.output;
  EXPECT_TRUE(has(r.output, "tasks count=3 ")) << r.output;
  for (uint32_t id : ids) {
    EXPECT_TRUE(has(r.output, "task id=10000002 machine=" + hex_id(id))) << r.output;
  }
  const size_t at = r.output.find("\ntime ");
  ASSERT_NE(at, std::string::npos) << r.output;
  const long server_time = std::atol(r.output.c_str() + at + 6);
  EXPECT_GE(server_time, static_cast<long>(before) - 5);
  EXPECT_LE(server_time, static_cast<long>(std::time(nullptr)) + 5);
  // The client's status report, unpacked beside its pictures.
  const std::string avs_folder = console_home_ + "/Temp/" + hex_id(ids[1]) + "_avs/";
  EXPECT_TRUE(has(r.output, "avs machine=" + hex_id(ids[1]) + " result=0 path=\"" + avs_folder + "report.htm\"\n"))
      << r.output;
  EXPECT_TRUE(has(r.output, "avs report bytes=")) << r.output;
  EXPECT_TRUE(
      has(read_text(avs_folder + "report.htm"), "Antivirus status of machine " + hex_id(ids[1]) + ": protected"))
      << read_text(avs_folder + "report.htm");
  EXPECT_EQ(read_text(avs_folder + "shield.png"), "PNG shield\n");
  EXPECT_TRUE(has(r.output, "newtask result=1 path=\"" + console_home_ + "/Temp/e2e-new.tsi\"")) << r.output;
  EXPECT_TRUE(wait_until([&] { return fs::exists(server_home_ + "/Task Templates/e2e-new.tsi"); }, Ms(15000)))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(read_text(server_home_ + "/Task Templates/e2e-new.tsi"), read_text(task));
  EXPECT_TRUE(has(read_text(console_home_ + "/kvtgui.log"), "Connected to SERVER [" + addr_text(kServer) + "]."))
      << read_text(console_home_ + "/kvtgui.log");

  // A new password, then logoff: GuiServer back to 0.
  const std::string new_password = tmp_.sub("new-password.txt");
  std::ofstream(new_password) << "n3w pass\n";
  r = cli({"passwd", new_password});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "passwd ok\n")) << r.output;
  EXPECT_EQ(gui_server(), signed_text(kServer));
  r = cli({"logoff"}, new_password);  // ends the session the last run left open
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(has(r.output, "logoff ok")) << r.output;
  EXPECT_EQ(gui_server(), "0");
  EXPECT_TRUE(has(read_text(console_home_ + "/kvtgui.log"), "Disconnected from server [" + addr_text(kServer) + "]."));

  // The old password is now a wrong one: the server's refusal in words, no
  // session. The new one logs in.
  r = cli({"login", "clients"});
  EXPECT_EQ(r.exit_code, 10) << r.output;
  EXPECT_TRUE(has(r.output, kWrongPasswordText)) << r.output;
  EXPECT_TRUE(has(r.output, "login failed status=9092")) << r.output;
  EXPECT_FALSE(has(r.output, "clients count")) << r.output;
  EXPECT_EQ(gui_server(), "0");
  r = cli({"login"}, new_password);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(gui_server(), signed_text(kServer));
}

TEST_F(ConnectE2E, ASecondConsoleIsRefusedThenTakesOverOnItsRetryAndTheFirstIsTold) {
  auto second_agent = machines_.start_local_agent(kSecondConsole);
  ASSERT_TRUE(second_agent);
  const std::string second_home = tmp_.sub("console2");
  fs::create_directories(second_home);

  auto first = start_cli({"login", "wait", "60"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_for_text(first->output_path(), "login ok", Ms(20000))) << first->output();

  // Refused (266) while the first is logged in; the dialog answered again at
  // once, the retry within 10 s takes over.
  Env env = machines_.env(kSecondConsole);
  env["VR_HOME"] = second_home;
  const auto r =
      run_tool(bin_path("vrconsole-cli"), cli_args(password_file_, {"login"}, {"--retries", "1"}), env, Ms(30000));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const size_t refused = r.output.find(kAnotherConsoleText);
  ASSERT_NE(refused, std::string::npos) << r.output;
  const size_t ok = r.output.find("login ok server=" + addr_text(kServer));
  ASSERT_NE(ok, std::string::npos) << r.output;
  EXPECT_LT(refused, ok);

  // The first console is told who took over (text 425), then stopped.
  EXPECT_TRUE(wait_for_text(first->output_path(),
                            "Another console [" + addr_text(kSecondConsole) + "] has connected to the same server.",
                            Ms(10000)))
      << first->output();
  EXPECT_EQ(first->stop(Ms(15000)), 0) << first->output();
  EXPECT_TRUE(has(first->output(), "stopped")) << first->output();
}

}  // namespace
}  // namespace vr::e2e
