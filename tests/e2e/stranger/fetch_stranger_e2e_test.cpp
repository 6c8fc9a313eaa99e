// Strangers against the file services of a live network on 127.201.1.x: the
// server's machine as installed (its agent serves the server's folder), a
// console logged in from its own machine (its endpoint here, its files served
// by vrqft), a registered agent, and strangers.
//
// A stranger asks the server machine's file service for an alert, a result, a
// report, the statistics, a task package and a template: each is refused, one
// log line for them all, while the console gets every one of them and the
// registered agent its package and template only. Silent file services (a
// self-registered address whose service takes the open and never gives the
// file's size, and one file named with 8092) hold a fetch of the server each:
// the console's 8957 is answered while they hold them, within a bound far
// below the time a silent service holds a fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/crypto/des_cbc.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/harness/silent_file_service.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const LoopbackBlock kNet{201, 1};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgent = kNet.host(4);
const uint32_t kStranger = kNet.host(9);
constexpr uint8_t kFirstSilent = 40;  // the silent services: 40, then 41..46
constexpr uint32_t kSidePort = 9400;  // the test's own endpoints on the machines
constexpr int32_t kMailSettingsNoFile = -2;  // the server's 8957 result for a file it could not fetch

// The longest the console's 8957 answer may take (VR_E2E_ANSWER_BOUND_MS): far
// below the 10 s a silent service holds a fetch waiting for the file's size.
Ms answer_bound() {
  const char* v = std::getenv("VR_E2E_ANSWER_BOUND_MS");
  return Ms(v != nullptr ? std::atol(v) : 3000);
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The console's endpoint (port 8300): logs in, sends requests, and releases
// every message unanswered; the 8957 answers are read from what it received.
class ConsoleEndpoint {
 public:
  ConsoleEndpoint() : peer_(kConsole, proto::kConsolePort, port_offset()) {
    if (peer_.ep() == nullptr) return;
    (void)QcommSetTimeout(peer_.ep(), 1, 20000);
    peer_.answer_all(std::nullopt);
  }
  bool ok() const { return peer_.ep() != nullptr; }
  int32_t send(uint32_t id, const std::vector<uint8_t>& data) {
    return peer_.send(kServer, proto::kServerPort, id, data);
  }
  int32_t login() {
    const auto block = crypto::EncryptPassword("");
    return send(proto::kMsgConsoleLogin, std::vector<uint8_t>(block.begin(), block.end()));
  }
  // Sends 8957 naming `path` and waits at most `limit` for its answer: the
  // time it took and the server's result, or nullopt.
  std::optional<std::pair<Ms, int32_t>> mail_settings(const std::string& path, Ms limit) {
    const size_t before = peer_.count(proto::kMsgSetAlertMailSettings);
    ByteWriter w;
    w.cstring(path);
    const auto start = Clock::now();
    if (send(proto::kMsgSetAlertMailSettings, w.data()) != proto::kStatusOk) return std::nullopt;
    if (!peer_.wait_count(proto::kMsgSetAlertMailSettings, before + 1, limit)) return std::nullopt;
    const auto took = std::chrono::duration_cast<Ms>(Clock::now() - start);
    const auto answer = peer_.last(proto::kMsgSetAlertMailSettings);
    if (!answer || answer->data.size() < 4) return std::nullopt;
    return std::make_pair(took, static_cast<int32_t>(ByteReader(answer->data).u32()));
  }

 private:
  qcomm::testing::ScriptedPeer peer_;
};

// An endpoint of a machine that fetches from the server's machine or speaks
// for a machine to the server.
class MachineEndpoint {
 public:
  explicit MachineEndpoint(uint32_t addr) : ep_(QcommOpenOn(addr, kSidePort, port_offset())) {
    if (ep_) (void)QcommSetTimeout(ep_, 1, 20000);
  }
  ~MachineEndpoint() {
    if (ep_) (void)QcommClose(ep_);
  }
  bool ok() const { return ep_ != nullptr; }
  int32_t fetch(const std::string& remote, const std::string& local) {
    return qft_getfile(ep_, kServer, remote, local, QftGetOptions{});
  }
  int32_t send(uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(ep_, kServer, proto::kServerPort, id, static_cast<uint32_t>(data.size()), data.data());
  }
  // Registers a new machine of this address.
  int32_t register_machine(uint32_t machine_id, const std::string& name) {
    proto::InformRecord r;
    r.kind = proto::kInformKindFull;
    r.machine.machine_id = machine_id;
    r.machine.name = name;
    r.machine.os_name = "Linux";
    r.machine.agent_version = proto::kCurrentAgentVersion;
    return send(proto::kMsgClientRegister, proto::encode_inform(r));
  }
  // Names a file of its own for the server to fetch (8092: 68 bytes, then the path).
  int32_t name_file(const std::string& path) {
    std::vector<uint8_t> data(68, 0);
    data.insert(data.end(), path.begin(), path.end());
    data.push_back(0);
    return send(proto::kMsgClientsChanged, data);
  }

 private:
  QcommHandle ep_;
};

class StrangerGuardFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    fs::create_directories(server_home_ + "/Task Templates");
    Machines::InstalledServer installed = machines_.start_installed_server(kServer, server_home_);
    ASSERT_TRUE(installed.ok());
    server_ = std::move(installed.server);
    server_agent_ = std::move(installed.agent);
    // The console's files, served to the server.
    fs::create_directories(console_dir_);
    console_files_ = start_on_machine(tmp_, "vrqft", {"serve", console_dir_, "--accept", addr_text(kServer)}, kConsole);
    ASSERT_TRUE(console_files_);
    ASSERT_TRUE(wait_for_port(kConsole, real_port(kQftPort), Ms(10000)));
    std::ofstream(console_dir_ + "/mail.ini") << "[Mail]\n";
    console_ = std::make_unique<ConsoleEndpoint>();
    ASSERT_TRUE(console_->ok());
    ASSERT_EQ(console_->login(), proto::kStatusOk);
  }
  std::string server_log() const { return read_text(server_home_ + "/vrserver.log"); }
  std::string server_agent_log() const { return read_text(agent_home_of(tmp_, kServer) + "/vragent.log"); }

  TempDir tmp_{"vr_e2e_stranger_fetch"};
  Machines machines_{tmp_};
  const std::string server_home_ = tmp_.sub("server");
  const std::string console_dir_ = tmp_.sub("console-files");
  std::unique_ptr<Process> server_, server_agent_, console_files_;
  std::unique_ptr<ConsoleEndpoint> console_;
};

TEST_F(StrangerGuardFetch, AStrangerIsRefusedTheServersFilesWhileTheConsoleAndAMachineGetTheirs) {
  std::vector<std::unique_ptr<Process>> agents;
  const uint32_t one[] = {kAgent};
  const std::vector<uint32_t> ids = start_registered_agents(tmp_, one, kServer, "SF-", Ms(30000), &agents);
  ASSERT_EQ(ids.size(), 1u);
  char package[32];
  std::snprintf(package, sizeof package, "%08x%08x.xip", 0x10000001u, ids[0]);
  struct File {
    std::string relative;
    bool machine_gets;  // the registered agent's; the console gets every one, the stranger none
  };
  const std::vector<File> files = {
      {"Alerts/00000000.alert", false},
      {"Task Results/Scan/1000000100000002.rsp", false},
      {"Task Results/report/weekly.rep", false},
      {"avstats.dat.xip", false},
      {std::string("Pending Tasks/") + package, true},
      {"Task Templates/Scan.tsi", true},
  };
  for (const File& f : files) {
    fs::create_directories(fs::path(server_home_ + "/" + f.relative).parent_path());
    std::ofstream(server_home_ + "/" + f.relative) << "contents of " << f.relative << "\n";
  }
  MachineEndpoint stranger(kStranger), console(kConsole), machine(kAgent);
  ASSERT_TRUE(stranger.ok() && console.ok() && machine.ok());
  const std::string got = tmp_.sub("got");
  for (const File& f : files) {
    const std::string remote = server_home_ + "/" + f.relative;
    const struct {
      const char* who;
      MachineEndpoint& from;
      bool gets;
    } requesters[] = {{"a stranger", stranger, false}, {"the console", console, true}, {"the machine", machine, f.machine_gets}};
    for (const auto& r : requesters) {
      fs::remove(got);
      const int32_t rc = r.from.fetch(remote, got);
      EXPECT_EQ(rc == kQftOk, r.gets) << f.relative << " by " << r.who << ": " << rc;
      EXPECT_EQ(fs::exists(got), r.gets) << f.relative << " by " << r.who;
    }
  }
  // The stranger's refusals cost the server machine's log one line.
  const std::string refused = "file request from " + addr_text(kStranger) + " refused";
  ASSERT_TRUE(wait_for_text(agent_home_of(tmp_, kServer) + "/vragent.log", refused, Ms(10000))) << server_agent_log();
  EXPECT_EQ(count_of(server_agent_log(), refused), 1u) << server_agent_log();
}

TEST_F(StrangerGuardFetch, SilentFileServicesDoNotHoldUpTheConsolesAnswer) {
  const Ms bound = answer_bound();
  // Without a silent service, for comparison.
  const auto alone = console_->mail_settings(console_dir_ + "/mail.ini", bound);
  ASSERT_TRUE(alone) << server_log();
  EXPECT_NE(alone->second, kMailSettingsNoFile) << server_log();
  std::printf("8957 answer with no silent service: %lld ms\n", static_cast<long long>(alone->first.count()));

  uint8_t next = kFirstSilent;
  uint32_t next_id = 0x5EED2000;
  std::vector<std::unique_ptr<SilentFileService>> silent;
  for (const int count : {1, 6}) {
    std::vector<SilentFileService*> these;
    for (int i = 0; i < count; ++i, ++next, ++next_id) {
      const uint32_t addr = kNet.host(next);
      silent.push_back(std::make_unique<SilentFileService>(addr));
      ASSERT_TRUE(silent.back()->ok());
      these.push_back(silent.back().get());
      MachineEndpoint machine(addr);
      ASSERT_TRUE(machine.ok());
      ASSERT_EQ(machine.register_machine(next_id, "SILENT-" + hex_id(next_id)), proto::kStatusOk) << addr_text(addr);
      (void)machine.name_file("/var/tmp/status-" + hex_id(next_id) + ".txt");
    }
    // The server's fetch of a silent service's file is under way.
    ASSERT_TRUE(wait_until([&] { return these.front()->opens() > 0; }, Ms(10000))) << server_log();
    const auto answer = console_->mail_settings(console_dir_ + "/mail.ini", bound);
    ASSERT_TRUE(answer) << count << " silent services held up the console's 8957 beyond " << bound.count() << " ms";
    EXPECT_NE(answer->second, kMailSettingsNoFile) << server_log();
    int opened = 0;
    for (const SilentFileService* s : these) opened += s->opens() > 0 ? 1 : 0;
    std::printf("8957 answer with %d silent services (%d of them fetched from): %lld ms\n", count, opened,
                static_cast<long long>(answer->first.count()));
  }
}

}  // namespace
}  // namespace vr::e2e
