// A stranger on a network with a real server, its machine's agent (which serves
// the server's folder), a registered agent and a console (vrconsole-cli), on
// 127.141.(1-200).x. The stranger has its own file service and tries, in
// seconds: the files made for the console (under the names it can guess and
// under their real names), a template package (8184) it was not asked for, an
// alert under the registered machine's name (16007), a products file (8062)
// it was not asked for, far past the size cap, a file to fetch into "Temp"
// (8092, the registered agent's fetched into its own folder there), and every transfer slot of the
// server's machine. Each is refused and logged once; the console keeps its session, its
// files and its password. The registered agent too may not file an alert under
// another machine's name, nor flood the alert intake; a registered machine
// whose file service never answers holds up no other agent's alert, and the
// registered agent may not stop that machine or answer for a task in its name. At the
// end, while the console is logged in, the stranger sends it a stop notice, a
// takeover and an alert box: released, and the console stays connected.
// A console's report name with a line break is refused (10091); one that an
// older server left behind is left out of a settings backup with a log line,
// and the rest is backed up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/ini/agent_ini.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/report_records.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"
#include "tests/e2e/harness/cli_scenario.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/harness/silent_file_service.h"
#include "tests/e2e/harness/started_servers.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// Varied with the process id so runs from two build trees do not meet.
const LoopbackBlock kNet{141, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgent = kNet.host(4);
const uint32_t kSilent = kNet.host(5);
const uint32_t kStranger = kNet.host(9);
constexpr uint32_t kSidePort = 9400;  // a test endpoint's port on a machine

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class SecurityE2E : public CliConsoleScenario {
 protected:
  SecurityE2E() : CliConsoleScenario("vr_e2e_security", kServer, kConsole) {}
  void SetUp() override {
    fs::create_directories(server_home_ + "/Pending Tasks");
    CliConsoleScenario::SetUp();
  }

  // vrqft get from `from`: true when the file came.
  bool fetch(uint32_t from, const std::string& remote, const std::string& local) {
    const ToolResult r = run_tool(bin_path("vrqft"), {"get", addr_text(kServer), remote, local, "--local-port", "7301"},
                                  machines_.env(from), Ms(20000));
    return r.exit_code == 0 && fs::exists(local);
  }
  std::string server_log() const { return read_text(server_home_ + "/vrserver.log"); }
  std::string server_agent_log() const { return read_text(agent_home_of(tmp_, kServer) + "/vragent.log"); }
  std::string password_line() const {
    const std::string ini = read_text(server_home_ + "/vrserver.ini");
    const size_t at = ini.find("EncryptedPassword");
    return at == std::string::npos ? "" : ini.substr(at, ini.find('\n', at) - at);
  }
  std::vector<std::string> files_in(const std::string& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) out.push_back(e.path().string());
    return out;
  }
  // A 16007 notice {machine id, path} from a test endpoint on `from`; the answer.
  int32_t alert_notice(QcommHandle ep, uint32_t machine_id, const std::string& path) {
    ByteWriter w;
    w.u32(machine_id);
    w.cstring(path);
    return QcommSendWait(ep, kServer, proto::kServerPort, proto::kMsgAlertReady, static_cast<uint32_t>(w.data().size()),
                         w.data().data());
  }
};

TEST_F(SecurityE2E, AStrangerIsRefusedEverywhereAndTheConsoleKeepsItsSessionFilesAndPassword) {
  // The registered agent and a registered machine whose file service will go silent.
  auto agent = start_agent_machine(tmp_, kAgent, kServer, "SEC-");
  ASSERT_TRUE(agent);
  auto silent_agent = start_agent_machine(tmp_, kSilent, kServer, "SEC-");
  ASSERT_TRUE(silent_agent);
  const uint32_t both[] = {kAgent, kSilent};
  const std::vector<uint32_t> ids = wait_for_agent_ids(tmp_, both, Ms(30000));
  ASSERT_EQ(ids.size(), 2u);
  const uint32_t agent_id = ids[0], silent_id = ids[1];

  // The administrator logs in and lists the clients.
  auto r = cli({"clients"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("name=\"SEC-" + addr_text(kAgent) + "\""), std::string::npos) << r.output;
  const std::string password = password_line();
  ASSERT_FALSE(password.empty());

  // The console's message port, held by a listener from here on: the server's
  // file replies to the console wait there, fetched when the test says.
  auto console_port = machines_.listen(kConsole, proto::kConsolePort);
  ASSERT_TRUE(console_port);
  ASSERT_EQ(send(kConsole, proto::kMsgGetClients), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_port->output(), proto::kMsgGetClients).empty(); },
                         Ms(10000)));
  const std::string reply = peer_message_text(console_port->output(), proto::kMsgGetClients);
  ASSERT_TRUE(is_console_file(reply, server_home_, "machines.dat.xtmp")) << reply;

  // Files a stranger must never have, and the names it would guess.
  ASSERT_TRUE(write_file_atomic(server_home_ + "/Temp/export-20261212-101010.vrk", "[Security]\nEncryptedPassword=x\n"));
  fs::create_directories(server_home_ + "/Temp/Update Settings");
  ASSERT_TRUE(write_file_atomic(server_home_ + "/Temp/Update Settings/update.ini", "[Proxy]\nPassword=x\n"));
  ASSERT_TRUE(write_file_atomic(server_home_ + "/Pending Tasks/0000000100000002.xip", std::string(1000, 'p')));
  struct Try {
    const char* what;
    std::string remote;
  };
  const std::vector<Try> tries = {
      {"the console's copy under its real name", reply},
      {"the copy's old name", server_home_ + "/machines.dat.xtmp"},
      {"the data file", server_home_ + "/machines.dat"},
      {"the settings", server_home_ + "/vrserver.ini"},
      {"a settings backup", server_home_ + "/Temp/export-20261212-101010.vrk"},
      {"update settings", server_home_ + "/Temp/Update Settings/update.ini"},
      {"the grant list", server_home_ + "/Temp/served-files.lst"},
  };
  for (const Try& t : tries) {
    EXPECT_FALSE(fetch(kStranger, t.remote, tmp_.sub("stolen"))) << t.what;
    fs::remove(tmp_.sub("stolen"));
  }
  // Refused and logged once in the minute, not once per try.
  ASSERT_TRUE(wait_until([&] { return count_of(server_agent_log(), "from " + addr_text(kStranger) + " refused") > 0; },
                         Ms(5000)));
  EXPECT_EQ(count_of(server_agent_log(), "from " + addr_text(kStranger) + " refused"), 1u) << server_agent_log();
  // The console fetches its copy, once.
  ASSERT_TRUE(fetch(kConsole, reply, tmp_.sub("machines.xtmp")));
  EXPECT_FALSE(fs::exists(reply));
  EXPECT_FALSE(fetch(kConsole, reply, tmp_.sub("again.xtmp")));

  // The task package, again and again: a stranger opens none of the server's
  // files, and holds none of its transfer slots.
  QcommHandle stranger = QcommOpenOn(kStranger, kSidePort, port_offset());
  ASSERT_NE(stranger, nullptr);
  const std::string open_path = server_home_ + "/Pending Tasks/0000000100000002.xip";
  std::vector<uint8_t> open(open_path.begin(), open_path.end());
  open.push_back(0);
  int opened = 0;
  for (int i = 0; i < 40; ++i) {
    const int32_t id = QcommSendWait(stranger, kServer, kQftPort, kQftMsgOpen, static_cast<uint32_t>(open.size()),
                                     open.data());
    if (id > 0) ++opened;
  }
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(fetch(kConsole, open_path, tmp_.sub("task.xip"))) << "the console is not starved";
  EXPECT_TRUE(fetch(kAgent, open_path, tmp_.sub("task2.xip"))) << "nor an agent";

  // A template package it was not asked for, from its own file service.
  fs::create_directories(tmp_.sub("stranger-files"));
  ASSERT_TRUE(write_file_atomic(tmp_.sub("stranger-files/scan.tsi"), "[Task]\nRun\t= evil.sh\n"));
  const uint32_t server_only[] = {kServer};
  auto stranger_files = machines_.serve_files(kStranger, tmp_.sub("stranger-files"), server_only);
  ASSERT_TRUE(stranger_files);
  EXPECT_EQ(send(kStranger, proto::kMsgImportTaskTemplates, {"strz:" + tmp_.sub("stranger-files/scan.tsi")}), "-1");
  EXPECT_FALSE(fs::exists(server_home_ + "/Task Templates/scan.tsi"));

  // An alert under the registered agent's name.
  EXPECT_EQ(alert_notice(stranger, agent_id, tmp_.sub("stranger-files/a.alert")), 0);

  // A products file (8062) it was not asked for, far past the cap of such a
  // file: refused before any fetch, logged once for both tries.
  {
    std::ofstream big(tmp_.sub("stranger-files/products.txt"), std::ios::binary);
    big.seekp((80ll << 20) - 1);
    big.put('x');
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(send(kStranger, proto::kMsgClientProductsReady, {"strz:" + tmp_.sub("stranger-files/products.txt")}),
              "-1");
  }
  ASSERT_TRUE(wait_until([&] { return server_log().find("products file from " + addr_text(kStranger) +
                                                         " refused: not asked for it") != std::string::npos; },
                         Ms(10000)))
      << server_log();
  EXPECT_EQ(count_of(server_log(), "products file from " + addr_text(kStranger) + " refused"), 1u) << server_log();
  for (const auto& f : files_in(server_home_ + "/Temp")) EXPECT_EQ(f.find("products.txt"), std::string::npos) << f;

  // A file it names with 8092, which no program of the system sends the
  // server: nothing is fetched, one log line for both tries. The same from the
  // registered agent, naming a file of its own, is fetched into its folder in "Temp".
  ASSERT_TRUE(write_file_atomic(tmp_.sub("stranger-files/note.txt"), "stranger's note"));
  const std::string no_header = "hex:" + std::string(2 * 68, '0');
  for (int i = 0; i < 2; ++i) {
    (void)send(kStranger, proto::kMsgClientsChanged, {no_header, "strz:" + tmp_.sub("stranger-files/note.txt")});
  }
  const std::string agent_note = agent_home_of(tmp_, kAgent) + "/agent-note.txt";
  ASSERT_TRUE(write_file_atomic(agent_note, "agent's note"));
  (void)send(kAgent, proto::kMsgClientsChanged, {no_header, "strz:" + agent_note});
  const std::string agent_folder = server_home_ + "/Temp/Machine Files/" + hex_id(agent_id);
  EXPECT_TRUE(wait_until([&] { return read_text(agent_folder + "/agent-note.txt") == "agent's note"; }, Ms(10000)))
      << server_log();
  EXPECT_FALSE(fs::exists(server_home_ + "/Temp/note.txt"));
  EXPECT_EQ(count_of(server_log(), "message 8092 from " + addr_text(kStranger) +
                                       " refused: not a machine registered at its address"),
            1u)
      << server_log();

  // A forged login and password change leave the administrator's password.
  EXPECT_EQ(send(kStranger, proto::kMsgConsoleLogin, {"hex:" + std::string(64, '1')}), "9092");
  EXPECT_EQ(send(kStranger, proto::kMsgChangePassword, {"hex:" + std::string(128, '1')}), "9092");

  // The registered agent may not file an alert under the other machine's name.
  QcommHandle from_agent = QcommOpenOn(kAgent, kSidePort, port_offset());
  ASSERT_NE(from_agent, nullptr);
  EXPECT_EQ(alert_notice(from_agent, silent_id, agent_home_of(tmp_, kAgent) + "/Alerts/x.alert"), 0);
  // Nor stop the other machine, nor answer for a task in its name.
  {
    proto::InformRecord stop;
    stop.machine.name = "SEC-" + addr_text(kSilent);
    stop.machine.machine_id = silent_id;
    const auto in_its_name = proto::encode_inform(stop);
    const auto task_pair = proto::encode_task_pair({0x10000001, silent_id});
    for (const auto& [id, data] : {std::pair{proto::kMsgClientDown, in_its_name},
                                   std::pair{proto::kMsgTaskSentToClient, task_pair}}) {
      EXPECT_EQ(QcommSendWait(from_agent, kServer, proto::kServerPort, id, static_cast<uint32_t>(data.size()),
                              data.data()),
                proto::kStatusFailed)
          << id;
    }
    const std::string log = server_log();
    EXPECT_EQ(count_of(log, "stop notice 108050 from " + addr_text(kAgent) + " refused: it names machine"), 1u)
        << log;
    EXPECT_EQ(count_of(log, "task answer 8002 from " + addr_text(kAgent) + " refused: it names another machine"), 1u)
        << log;
  }

  // The machine whose file service never answers announces 12 alerts; the
  // registered agent's real alert is taken in meanwhile, in seconds.
  EXPECT_EQ(silent_agent->stop(), 0);
  SilentFileService silent_files(kSilent);
  ASSERT_TRUE(silent_files.ok());
  QcommHandle from_silent = QcommOpenOn(kSilent, kSidePort, port_offset());
  ASSERT_NE(from_silent, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(alert_notice(from_silent, silent_id, "/silent/" + std::to_string(i)), 1);
  ASSERT_TRUE(wait_until([&] { return silent_files.opens() > 0; }, Ms(5000)));
  const ToolResult raised = run_tool(bin_path("vrproduct-sim"),
                                     {"alert", "--root", machines_.root(kAgent), "--level", "critical", "--subject",
                                      "Virus found", "--line", "c:/eicar.com"},
                                     machines_.env(kAgent));
  ASSERT_EQ(raised.exit_code, 0) << raised.output;
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& f : files_in(server_home_ + "/Alerts")) {
          if (f.ends_with(".alert") && read_text(f).find("Virus found") != std::string::npos) return true;
        }
        return false;
      },
      Ms(15000)))
      << server_log();

  // An alert file past its cap: refused at its size, nothing left behind.
  {
    std::ofstream big(agent_home_of(tmp_, kAgent) + "/Alerts/big.alert", std::ios::binary);
    big << std::string(2u << 20, 'a');
  }
  EXPECT_EQ(alert_notice(from_agent, agent_id, agent_home_of(tmp_, kAgent) + "/Alerts/big.alert"), 1);
  ASSERT_TRUE(wait_until([&] { return server_log().find("big.alert from " + addr_text(kAgent) +
                                                         " not fetched: larger than") != std::string::npos; },
                         Ms(10000)))
      << server_log();
  // (A fetch from the silent machine may be waiting on its partial file meanwhile.)
  for (const auto& f : files_in(server_home_ + "/Alerts")) {
    std::error_code ec;
    EXPECT_LT(fs::file_size(f, ec), 1u << 20) << f << " holds the refused file's bytes";
  }

  // A flood of notices from the registered agent: its share of the queue, the
  // rest refused, and one log line about them.
  int queued = 0, refused = 0;
  for (int i = 0; i < 200; ++i) {
    (alert_notice(from_agent, agent_id, "/nowhere/" + std::to_string(i)) == 1 ? queued : refused)++;
  }
  EXPECT_LE(queued, 32);
  EXPECT_GE(refused, 168);
  EXPECT_EQ(count_of(server_log(), "from " + addr_text(kAgent) + " refused: the intake is full"), 1u) << server_log();

  QcommClose(from_agent);
  QcommClose(from_silent);

  // The administrator: same password, same session, the clients still listed.
  // While the console is logged in, the stranger sends it the server's stop
  // notice, a takeover and an alert box of its own (the console's port, as the
  // server would): each is released with a log line, and the console stays
  // connected, asks nothing and shows none of the stranger's text.
  EXPECT_EQ(password_line(), password);
  console_port.reset();
  constexpr int kPauseS = 4;  // the console's wait between its two lists
  auto console = start_cli({"clients", "wait", std::to_string(kPauseS), "clients"});
  ASSERT_TRUE(console);
  const std::string listed = "name=\"SEC-" + addr_text(kAgent) + "\"";
  ASSERT_TRUE(wait_until([&] { return console->output().find(listed) != std::string::npos; }, Ms(30000)))
      << console->output();
  proto::InformRecord box;
  box.machine.name = "stranger's box text";
  box.machine.ipv4 = kStranger;
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> to_console = {
      {proto::kMsgServerStopping, {}},
      {proto::kMsgConsoleTakenOver, proto::encode_u32(kStranger)},
      {proto::kMsgOldAgentAlertNotice, proto::encode_inform(box)},
  };
  for (const auto& [id, data] : to_console) {
    EXPECT_EQ(QcommSendWait(stranger, kConsole, proto::kConsolePort, id, static_cast<uint32_t>(data.size()),
                            data.data()),
              QCOMM_RELEASED_WAIT)
        << id;
  }
  QcommClose(stranger);
  // Every send above was answered before the pause ends; the second list
  // follows it.
  const auto console_rc = console->wait_exit(Ms(kPauseS * 1000 + 30000));
  ASSERT_TRUE(console_rc.has_value()) << console->output();
  EXPECT_EQ(*console_rc, 0) << console->output();
  const std::string shown = console->output();
  EXPECT_EQ(count_of(shown, listed), 2u) << shown;
  for (const char* never : {"ui disconnect", "ui question", "ui suspend", "ui not-connected", "stranger's box"}) {
    EXPECT_EQ(shown.find(never), std::string::npos) << never << "\n" << shown;
  }
  const std::string console_log = read_text(console_home_ + "/kvtgui.log");
  EXPECT_EQ(count_of(console_log, "from " + addr_text(kStranger) + ":" + std::to_string(kSidePort) +
                                      " released: not from the server this console is connected to"),
            1u)
      << console_log;
  const std::string log = server_log();
  EXPECT_EQ(log.find("took over"), std::string::npos) << log;
  EXPECT_EQ(log.find("password changed"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "logged in"), count_of(log, "console " + addr_text(kConsole) + " logged in")) << log;
}

TEST_F(SecurityE2E, AReportNameWithAControlCharacterIsRefusedAndAnOldOneLeavesTheSettingsExportWhole) {
  // The console logged in; its machine's agent serves the server what the
  // console hands it, as after the console's own login (GuiServer).
  auto console_port = machines_.listen(kConsole, proto::kConsolePort);
  ASSERT_TRUE(console_port);
  ASSERT_EQ(send(kConsole, proto::kMsgConsoleLogin, {console_login_item()}), "1");
  const std::string console_agent_home = agent_home_of(tmp_, kConsole);
  AgentIni agent_ini(console_agent_home + "/vragent.ini", console_agent_home + "/vragent.ini.lock");
  ASSERT_EQ(agent_ini.update([](IniTreeDb& ini) {
    return ini.SetValue("ConnectInfo", "GuiServer", static_cast<int32_t>(kServer), "%d") == 1;
  }), 1);

  // A report whose name holds a line break: refused with 10091, nothing written.
  proto::ReportJob job;
  job.mode = 1;
  job.start_date = {1, 1, 2026};
  job.end_date = {12, 31, 2026};
  job.end_time = {23, 59, 59};
  job.report_name = "new\nline]=x.rep";
  job.template_name = "Run a script";
  fs::create_directories(console_agent_home + "/console");
  const std::string job_path = console_agent_home + "/console/report.maker";
  ASSERT_TRUE(write_file_atomic(job_path, proto::encode_report_job(job)));
  ASSERT_EQ(send(kConsole, proto::kMsgReportMake, {"strz:" + job_path}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_port->output(), proto::kMsgReportSaveFailed).empty(); },
                         Ms(15000)))
      << console_port->output() << server_log();
  for (const auto& f : files_in(server_home_ + "/Task Results")) {
    EXPECT_EQ(f.find("line]"), std::string::npos) << f;
  }

  // Such a name, left by an older server, and a sound report: the settings
  // export leaves the one out with a log line and backs up the other.
  fs::create_directories(server_home_ + "/Task Results/report");
  ASSERT_TRUE(write_file_atomic(server_home_ + "/Task Results/report/old\nline]=x.rep", "old"));
  ASSERT_TRUE(write_file_atomic(server_home_ + "/Task Results/report/weekly.rep", "weekly"));
  StartedServers restarted;
  ASSERT_EQ(send(kConsole, proto::kMsgExportSettings, {"strz:00000080 1"}), "1");
  ASSERT_TRUE(server_->wait_exit(Ms(20000)).has_value()) << "the server stops for the export";
  pid_t pid = 0;
  ASSERT_TRUE(wait_until([&] { return (pid = started_pid(server_home_)) > 0; }, Ms(30000)))
      << read_text(server_home_ + "/impexp.log");
  restarted.add(pid);
  const std::string tool_log = read_text(server_home_ + "/impexp.log");
  EXPECT_NE(tool_log.find("\"Task Results/report/old\\x0aline]=x.rep\" cannot be named in export.dat and is left out"),
            std::string::npos)
      << tool_log;
  const size_t recorded = tool_log.find("recorded [Export] ArchiveName = " + server_home_ + "/Temp/export-");
  ASSERT_NE(recorded, std::string::npos) << tool_log;
  const std::string archive = tool_log.substr(recorded + 32, tool_log.find('\n', recorded) - recorded - 32);
  EXPECT_TRUE(archive.ends_with(".vrk")) << archive;
  EXPECT_TRUE(fs::exists(archive)) << archive;
  EXPECT_TRUE(wait_for_port(kServer, real_port(proto::kServerPort), Ms(15000))) << tool_log;
}

}  // namespace
}  // namespace vr::e2e
