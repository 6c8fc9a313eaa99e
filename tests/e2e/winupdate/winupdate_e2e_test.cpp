// Windows Update end to end on loopback machines 127.123.<pid>.x: two agents
// on simulated Windows machines, one whose update client checked today and one
// that never did, run "getwinupdate" for a server played by vrpeer and vrqft;
// their results carry the last check and the summaries, and a report merged
// from the two keeps the checked date of one machine and the never-checked
// date of the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/payloads.h"
#include "server/reports/report_template.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// Plants two simulated machines, starts an agent on each, and runs a player for messages and a
// file server at the server's address. For each machine the test builds a task package and sends
// the agent a message naming it; the agent's answer reaches the message player. The result files
// are then read from the agents' own folders and merged in this process by a ReportTemplate. Paths
// are derived from the machine address under one temporary folder, so the machines share no files.
// Process ids map to blocks 1 to 200: 4321 gives 122, hence 127.123.122.x.
const LoopbackBlock kNet{123, static_cast<uint8_t>(1 + ::getpid() % 200)};

// A file that doesn't load and a missing key both give an empty string, so a caller that needs the
// value has to check for that.
std::string ini_text(const std::string& path, const char* section, const char* key) {
  auto ini = IniTreeDb::Load(path);
  std::string v;
  if (!ini || ini->GetValue(section, key, v) != 1) return "";
  return v;
}

// The text of one section of a saved report, up to the next section.
std::string section_of(const std::string& text, const std::string& name) {
  // The closing bracket and newline are part of the search, so a name that is only the start of a
  // longer section name doesn't match.
  const size_t at = text.find("[" + name + "]\n");
  if (at == std::string::npos) return "(no section " + name + ")";
  // The cut falls on the newline right before the next header. In "[a]\nx = 1\n\n[b]" the blank
  // line supplies that newline, so the text kept still ends with "x = 1\n", which searches ending
  // in a newline rely on.
  const size_t end = text.find("\n[", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class WinUpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  std::string root(uint32_t addr) const { return tmp_.sub("root-" + addr_text(addr)); }
  std::string agent_home(uint32_t addr) const { return agent_home_of(tmp_, addr); }
  Env machine(uint32_t addr) const { return machine_env(tmp_, addr); }

  // A simulated Windows machine with the update client; `log` is its update log
  // (empty: none). Its agent reports to `server` under `id`.
  void plant(uint32_t addr, uint32_t server, uint32_t id, const std::string& log) {
    fs::create_directories(agent_home(addr));
    std::vector<std::string> args = {"winupdate", "--root", root(addr)};
    if (!log.empty()) {
      const std::string log_file = tmp_.sub("log-" + addr_text(addr));
      ASSERT_TRUE(write_file_atomic(log_file, log));
      args.insert(args.end(), {"--log", log_file});
    }
    auto r = run_tool(bin_path("vrproduct-sim"), args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = run_tool(bin_path("vrproduct-sim"), {"identity", "--root", root(addr), "--hostname", "WU-" + addr_text(addr),
                                             "--machine-id", "wu-" + addr_text(addr)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    char id_text[16];
    // Eight upper-case digits here, while task and result file names use lower case: 0x0A11CE01 is
    // "0A11CE01" in the settings and "0a11ce01" in a file name.
    std::snprintf(id_text, sizeof id_text, "%08X", id);
    ASSERT_TRUE(write_file_atomic(agent_home(addr) + "/vragent.ini", "[LocalData]\nKVTServ\t= " + addr_text(server) +
                                                                         "\nID\t= " + id_text + "\nInformInterval\t= 2\n"));
  }

  std::unique_ptr<Process> start_agent(uint32_t addr) {
    auto p = start_on_machine(tmp_, "vragent", {"debug"}, addr, {{"VR_HOME", agent_home(addr)}, {"VR_SYSTEMCTL", ""}});
    EXPECT_TRUE(p);
    // The test sends its task to 8100 straight after the start, so the agent must already be
    // listening. These are EXPECT checks because a fatal gtest assertion can't be used in a
    // function that returns a value.
    EXPECT_TRUE(wait_for_port(addr, real_port(8100), Ms(15000))) << addr_text(addr);
    EXPECT_TRUE(wait_for_port(addr, real_port(700), Ms(15000))) << addr_text(addr);
    return p;
  }

  TempDir tmp_{"vr_e2e_winupdate"};
};

TEST_F(WinUpdateE2E, ReportTasksOnTwoMachinesMergeIntoOneReport) {
  const uint32_t server = kNet.host(1), checked = kNet.host(2), never = kNet.host(3);
  const std::map<uint32_t, uint32_t> ids = {{checked, 0x0A11CE01}, {never, 0x0A11CE02}};

  // The checked machine's update client looked for updates an hour ago.
  const std::time_t now = std::time(nullptr);
  // Both the log line and the expected day come from this one moment. In a run at 00:30 the check
  // falls on the previous day, and the two still agree.
  const std::time_t checked_at = now - 3600;
  std::tm t{};
  localtime_r(&checked_at, &t);
  char line[128], day[16];
  // For 5 March 2026, 14:07:09, the line begins "2026-03-05 14:07:09:000" and the expected day is
  // "03/05/2026", the form that results and reports use.
  std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S:000   988  1f4 Setup * Downloaded iuident.cab\r\n", &t);
  std::strftime(day, sizeof day, "%m/%d/%Y", &t);
  // An older entry from another component comes first, so taking the date of the first line would
  // not give the expected day.
  plant(checked, server, ids.at(checked), std::string("2026-01-01 00:00:00:000 1 2 Agent * start\r\n") + line);
  plant(never, server, ids.at(never), "");

  const std::string server_dir = tmp_.sub("server");
  fs::create_directories(server_dir);
  auto peer = start_on_machine(tmp_, "vrpeer", {"listen", "8200"}, server);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(wait_for_port(server, real_port(8200), Ms(10000)));
  auto files = start_on_machine(tmp_, "vrqft", {"serve", server_dir, "--accept", addr_text(checked), "--accept", addr_text(never)}, server);
  ASSERT_TRUE(files);
  ASSERT_TRUE(wait_for_port(server, real_port(700), Ms(10000)));
  auto agent_a = start_agent(checked);
  auto agent_b = start_agent(never);

  constexpr uint32_t kTaskId = 0x3000000A;
  // The file name is the task id followed by the machine id, eight hex digits each: "/Task
  // Results/3000000a0a11ce01.rsp" for the checked machine.
  auto result_of = [&](uint32_t addr) {
    char name[48];
    std::snprintf(name, sizeof name, "/Task Results/%08x%08x.rsp", kTaskId, ids.at(addr));
    return agent_home(addr) + name;
  };
  for (uint32_t addr : {checked, never}) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x", kTaskId, ids.at(addr));
    const std::string tsk = server_dir + "/" + name + ".tsk";
    // The Expire value of 7 set here is looked for again in the merged report, so the two must
    // change together.
    ASSERT_TRUE(write_file_atomic(tsk, "[Task]\nName\t= wu\nType\t= getwinupdate\nqCommID\t= 8100\n"
                                       "Template\t= \"WinUpdate\"\n[Settings]\nDisplaySettings\t= 1\nExpire\t= 7\n"
                                       "ListUpdates\t= 1\n"));
    // The package is built before the message goes out, because the message carries only its path
    // and the agent may act on it at once.
    ASSERT_EQ(BuildTaskPackage(tsk, server_dir + "/" + name + ".xip"), 1);
    const auto exec = proto::encode_task_exec(proto::TaskExec{kTaskId, addr, server_dir + "/" + name + ".xip"});
    const std::string bin = tmp_.sub(std::string(name) + ".8000");
    ASSERT_TRUE(write_file_atomic(bin, exec));
    EXPECT_EQ(vrpeer_send(addr, 8100, 8000, {"@" + bin}, machine(server)), "1");
  }
  // This counts messages from both agents together. The result files are read only after both have
  // answered.
  ASSERT_TRUE(wait_until([&] { return peer_messages(peer->output(), 8190).size() >= 2; }, Ms(30000)))
      << peer->output() << read_text(agent_home(checked) + "/vragent.log");

  const std::string a = read_text(result_of(checked)), b = read_text(result_of(never));
  EXPECT_NE(a.find("Description = \"Automatic Updates Report\"\n"), std::string::npos) << a;
  for (const std::string* r : {&a, &b}) {
    EXPECT_NE(r->find("\n[Last check]\n"), std::string::npos) << *r;
    EXPECT_NE(r->find("\n[SUMMARY_CHART_Windows_Update]\nChartName = "), std::string::npos) << *r;
    EXPECT_NE(r->find("[WUI_List]"), std::string::npos) << *r;
  }
  EXPECT_NE(a.find(std::string("ChartDate = ") + day + "\n"), std::string::npos) << a;
  // A machine that never checked shows this in two forms: "N/A" as the readable value, and day
  // zero of Unix time as the chart date.
  EXPECT_NE(b.find("\n[Last check]\nName = Last check\nValue = N/A\n"), std::string::npos) << b;
  EXPECT_NE(b.find("ChartDate = 01/01/1970\n"), std::string::npos) << b;

  // The report: both results merge; the checked machine keeps its date, the
  // other the never-checked one, each with the expiry the merge counts against.
  std::map<uint32_t, std::string> names;
  // The merged sections end in the machine's name, so the names are taken from the results
  // themselves. The lookup below holds the map by reference and answers from it during the merge.
  for (uint32_t addr : {checked, never}) names[ids.at(addr)] = ini_text(result_of(addr), "General", "Machine_name");
  reports::ReportTemplate report([&](uint32_t id) -> std::optional<reports::KnownMachine> {
    if (!names.count(id)) return std::nullopt;
    return reports::KnownMachine{names[id], 0};
  });
  std::tm from{}, to{};
  // The period runs from yesterday's date to tomorrow's, so a check made an hour ago lies inside
  // it even if midnight has passed since.
  const std::time_t day_before = now - 86400, day_after = now + 86400;
  localtime_r(&day_before, &from);
  localtime_r(&day_after, &to);
  // tm counts months from 0 and years from 1900, so 5 March 2026, held as month 2 and year 126,
  // becomes {3, 5, 2026}.
  auto moment = [](const std::tm& m) {
    return reports::ReportMoment{{static_cast<uint32_t>(m.tm_mon + 1), static_cast<uint32_t>(m.tm_mday),
                                  static_cast<uint32_t>(m.tm_year + 1900)},
                                 {0, 0, 0}};
  };
  report.period_start = moment(from);
  report.period_end = moment(to);
  report.template_name = "WinUpdate";
  report.description = "Windows Update";
  ASSERT_EQ(report.WriteReportHeader(), 0);
  for (uint32_t addr : {checked, never}) EXPECT_EQ(report.MergeResultIntoReport(result_of(addr)), 0) << addr_text(addr);
  const std::string merged = report.SaveText();
  const std::string name_a = names[ids.at(checked)], name_b = names[ids.at(never)];
  // An empty name would make the searches below look for a section ending in a bare dot, so the
  // test stops here instead.
  ASSERT_FALSE(name_a.empty());
  const std::string sa = section_of(merged, "SUMMARY_Checked_computers_number." + name_a);
  const std::string sb = section_of(merged, "SUMMARY_Checked_computers_number." + name_b);
  EXPECT_NE(sa.find("Expire = 7\n"), std::string::npos) << merged;
  EXPECT_NE(sa.find(std::string("= ") + day + "\n"), std::string::npos) << sa;
  EXPECT_NE(sb.find("= 01/01/1970\n"), std::string::npos) << sb;
  // For a missing section, section_of returns a placeholder without "Resolver = ", so this check
  // also proves that the section exists.
  EXPECT_NE(section_of(merged, "SUMMARY_Computers_not_checked." + name_b).find("Resolver = "), std::string::npos)
      << merged;

  // The agents must end with status 0 on request, while the two helper processes are merely
  // stopped, with their status ignored.
  EXPECT_EQ(agent_a->stop(Ms(20000)), 0);
  EXPECT_EQ(agent_b->stop(Ms(20000)), 0);
  files->stop(Ms(5000));
  peer->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
