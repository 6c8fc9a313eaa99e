// Settings export and import end to end with real processes on 127.125.x:
// two vrservers, the settings tool they start, the server machine's file
// service (vrqft serve with the server's registry path, as its agent serves
// it), and a console played by vrpeer.
//
// The first server, with two machines, a template, an alert, a mail rule and
// a network filter, is asked 8922 for the console's 0x4E3: it tells the
// console 8923 and stops, the tool exports and starts it again, and the next
// login gets 9250 with the backup's path, which the console fetches from the
// server's machine. The backup lists the chosen categories only. Imported with
// 8925 and 0x23 into a second server's fresh folder, it leaves that server's
// machines.dat, groups.dat and alert files equal to the backup's, and the next
// login gets 9260 with 1. The servers the tool started are stopped by the pid
// it logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/registry/registry.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/harness/started_servers.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

const LoopbackBlock kNet{125, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer1 = kNet.host(1);
const uint32_t kServer2 = kNet.host(2);
const uint32_t kConsole = kNet.host(5);

class ImpExpE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  Env machine(uint32_t addr) const { return machine_env(tmp_, addr); }
  std::string root(uint32_t addr) const { return machine(addr)["VR_MACHINE_ROOT"]; }
  std::unique_ptr<Process> start_server(uint32_t addr, const std::string& home) {
    fs::create_directories(home);
    auto p = Machines(tmp_).start_server(addr, home);
    EXPECT_TRUE(p);
    return p;
  }
  std::string send(uint32_t server, uint32_t id, const std::vector<std::string>& items = {}) {
    return vrpeer_send(server, 8200, id, items, machine(kConsole));
  }
  void login(uint32_t server) { ASSERT_EQ(send(server, 8100, {console_login_item()}), "1"); }
  // Waits for the server the tool started in `home` and its port.
  pid_t wait_for_restart(uint32_t addr, const std::string& home) {
    pid_t pid = 0;
    EXPECT_TRUE(wait_until([&] { return (pid = started_pid(home)) > 0; }, Ms(45000)))
        << read_text(home + "/impexp.log");
    if (pid > 0) started_.add(pid);
    EXPECT_TRUE(wait_for_port(addr, real_port(8200), Ms(15000))) << read_text(home + "/impexp.log");
    return pid;
  }

  TempDir tmp_{"vr_e2e_impexp"};
  StartedServers started_;
};

// The first server's folder: two machines in a group, a template, an alert,
// a mail rule and a network filter.
void plant_first_server(const std::string& home) {
  fs::create_directories(home + "/Task Templates");
  fs::create_directories(home + "/Alerts");
  std::vector<uint8_t> machines;
  uint32_t id = 0x11110001;
  for (const char* name : {"ws01", "ws02"}) {
    proto::MachineRecord m;
    m.name = name;
    m.machine_id = id++;
    m.group_id = 1;
    const auto b = proto::encode_machine(m);
    machines.insert(machines.end(), b.begin(), b.end());
  }
  ASSERT_TRUE(write_file_atomic(home + "/machines.dat", machines));
  proto::GroupRecord g;
  g.name = "Workstations";
  g.description = "the office";
  g.group_id = 1;
  ASSERT_TRUE(write_file_atomic(home + "/groups.dat", proto::encode_group(g)));
  ASSERT_TRUE(write_file_atomic(home + "/Task Templates/scan.tsi",
                                std::string("[Task]\nName\t= Scan\nType\t= scan\n[Script]\nName\t= Scan\n")));
  ASSERT_TRUE(write_file_atomic(home + "/Alerts/00000000.alert",
                                std::string("[General]\nMachine_ID\t= 11110001\nMachine_IP\t= 127.0.0.1\n"
                                            "Machine_name\t= \"ws01\"\nProduct_name\t= \"Product\"\n"
                                            "Date\t= 12/12/2026\nTime\t= 10:00:00\n"
                                            "[Alert]\nLevel\t= 3\nSubject\t= \"Virus found\"\n"
                                            "Line0000\t= \"c:/eicar.com\"\n")));
  const uint8_t count[4] = {0, 0, 0, 0};
  ASSERT_TRUE(write_file_atomic(home + "/Alerts/alert.count", count, 4));
  ASSERT_TRUE(write_file_atomic(
      home + "/vrserver.ini",
      std::string("[General]\nSelfCheck\t= 0\n"
                  "[Alert]\nSMTPServer\t= mail.vr.test\nSMTPPort\t= 25\nMail0000\t= admin@vr.test\n"
                  "[NetFilters]\nFilter0000Domain\t= \"<Active Directory current domain>\"\n"
                  "Filter0000String\t= ws*\nFilter0000Group\t= Workstations\nFilter0000Enabled\t= 1\n")));
}

TEST_F(ImpExpE2E, ExportRestartsTheServerAndItsBackupImportsIntoASecondServer) {
  const std::string home1 = tmp_.sub("server1"), home2 = tmp_.sub("server2");
  const std::string console_dir = tmp_.sub("console");
  fs::create_directories(console_dir);
  fs::create_directories(tmp_.sub("served"));
  ASSERT_NO_FATAL_FAILURE(plant_first_server(home1));
  // The server's machine serves its folder as its agent does.
  fs::create_directories(root(kServer1));
  ASSERT_EQ(RegistryStore(root(kServer1)).set_string("Software\\Norvane\\Vestrel Duridovada Server", "Path", home1),
            RegStatus::kOk);
  auto server_files = start_on_machine(tmp_, "vrqft", {"serve", tmp_.sub("served")}, kServer1);
  ASSERT_TRUE(server_files);
  // The console: its message port, and its machine's file service for the import.
  auto console = start_on_machine(tmp_, "vrpeer", {"listen", "8300"}, kConsole);
  ASSERT_TRUE(console);
  auto console_files = start_on_machine(
      tmp_, "vrqft", {"serve", console_dir, "--accept", addr_text(kServer1), "--accept", addr_text(kServer2)},
      kConsole);
  ASSERT_TRUE(console_files);
  ASSERT_TRUE(wait_for_port(kConsole, real_port(8300), Ms(10000)));
  ASSERT_TRUE(wait_for_port(kServer1, real_port(700), Ms(10000)));
  ASSERT_TRUE(wait_for_port(kConsole, real_port(700), Ms(10000)));

  auto server1 = start_server(kServer1, home1);
  ASSERT_TRUE(server1);
  ASSERT_NO_FATAL_FAILURE(login(kServer1));
  // The console's export page asks what each category holds.
  const std::map<uint32_t, std::string> holds = {{9300, "1"}, {9305, "1"}, {9310, "0"}, {9320, "1"},
                                                 {9325, "1"}, {9330, "0"}, {9335, "1"}};
  for (const auto& [id, want] : holds) EXPECT_EQ(send(kServer1, id, {"u32:0"}), want) << id;
  ASSERT_EQ(send(kServer1, 8924), "1");

  // Export of 0x4E3: the server stops for it and tells the console.
  ASSERT_EQ(send(kServer1, 8922, {"strz:000004E3 1"}), "1");
  ASSERT_TRUE(wait_for_text(console->output_path(), "id=8923", Ms(10000))) << console->output();
  // Until the tool has started the server again, the ping never answers 1.
  std::vector<std::string> pings;
  while (started_pid(home1) == 0 && pings.size() < 400) {
    pings.push_back(send(kServer1, 8924));
    ::usleep(50 * 1000);
  }
  EXPECT_TRUE(server1->wait_exit(Ms(15000)).has_value()) << "the first server ended";
  const pid_t restarted1 = wait_for_restart(kServer1, home1);
  ASSERT_GT(restarted1, 0);
  for (const std::string& p : pings) EXPECT_NE(p, "1") << "a ping answered 1 before the restart";
  EXPECT_EQ(send(kServer1, 8924), "1");
  const std::string log1 = read_text(home1 + "/impexp.log");
  EXPECT_NE(log1.find("the server has ended"), std::string::npos) << log1;

  // The next login reports the backup; the console fetches it from the server's machine.
  ASSERT_NO_FATAL_FAILURE(login(kServer1));
  ASSERT_TRUE(wait_for_text(console->output_path(), "id=9250", Ms(10000))) << console->output();
  const std::string archive = peer_message_text(console->output(), 9250);
  ASSERT_EQ(archive.rfind(home1 + "/Temp/export-", 0), 0u) << archive;
  const std::string fetched = console_dir + "/backup.vrk";
  const auto written = read_file(archive);
  ASSERT_TRUE(written);
  const ToolResult get = run_tool(bin_path("vrqft"), {"get", addr_text(kServer1), archive, fetched},
                                  machine(kConsole));
  ASSERT_EQ(get.exit_code, 0) << get.output;
  ASSERT_EQ(read_file(fetched), written);
  EXPECT_FALSE(fs::exists(archive)) << "a backup is served once, then removed";

  // The backup lists the chosen categories that hold something, no others.
  const std::string unpacked = tmp_.sub("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(PackageExtract(fetched, unpacked), 1);
  auto index = IniTreeDb::Load(unpacked + "/export.dat");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->SectionNames(), (std::vector<std::string>{"Clients and group list", "Task Templates", "Alerts",
                                                             "Email Settings", "NetBuilder Settings"}));
  // The backup's copy of each file the import brings.
  std::map<std::string, std::vector<uint8_t>> backup_files;
  for (const char* section : {"Clients and group list", "Alerts"}) {
    for (int i = 0;; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%04d", i);
      std::string rel, member;
      if (index->GetValue(section, key, rel) != 1) break;
      ASSERT_EQ(index->GetValue(section, std::string("Member") + key, member), 1);
      backup_files[rel] = read_file(unpacked + "/" + member).value_or(std::vector<uint8_t>{});
    }
  }
  EXPECT_EQ(backup_files.size(), 4u);  // machines.dat, groups.dat, the alert, alert.count
  ASSERT_EQ(send(kServer1, 8110), "1");  // the console leaves the first server

  // The second server, fresh: the backup imported with 0x23.
  auto server2 = start_server(kServer2, home2);
  ASSERT_TRUE(server2);
  ASSERT_NO_FATAL_FAILURE(login(kServer2));
  ASSERT_EQ(send(kServer2, 8925, {"strz:00000023 2 " + fetched}), "1");
  EXPECT_TRUE(server2->wait_exit(Ms(20000)).has_value()) << server2->output();
  const pid_t restarted2 = wait_for_restart(kServer2, home2);
  ASSERT_GT(restarted2, 0);
  for (const auto& [rel, bytes] : backup_files) {
    EXPECT_EQ(read_file(home2 + "/" + rel).value_or(std::vector<uint8_t>{}), bytes) << rel;
  }
  ASSERT_NO_FATAL_FAILURE(login(kServer2));
  ASSERT_TRUE(wait_for_text(console->output_path(), "id=9260", Ms(10000))) << console->output();
  const auto results = peer_messages(console->output(), 9260);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], from_hex(le32_hex(1))) << read_text(home2 + "/impexp.log");

  // The servers the tool started stop by the pid it logged.
  for (pid_t pid : {restarted1, restarted2}) {
    StartedServers::stop(pid);
    EXPECT_FALSE(StartedServers::running(pid)) << pid;
  }
}

}  // namespace
}  // namespace vr::e2e
