// QFT in one process: a serving side and a requester on two simulated machines
// (127.61.5.x), with qcomm's test filter losing pieces, and a scripted serving
// side that sends hostile pieces to the requester.
#include "common/qft/qft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/testing/wait_until.h"
#include "common/packed/tests/test_dir.h"
#include "common/proto/machine_records.h"
#include "common/qft/qft_piece_senders.h"
#include "common/qft/qft_served_files.h"
#include "common/qft/qft_wire.h"
#include "common/registry/registry.h"
#include "qcomm/qcomm_test_hooks.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr {
namespace {

using testing::TestDir;
using testing::random_bytes;
using testing::read_bytes;
using testing::write_bytes;
using qcomm::testing::Received;
using qcomm::testing::ScriptedPeer;

constexpr uint32_t ip(uint32_t d) { return (127u << 24) | (61u << 16) | (5u << 8) | d; }
constexpr uint32_t kOffset = 31000;
constexpr uint32_t kServerAddr = ip(2);
constexpr uint32_t kClientAddr = ip(3);
constexpr uint32_t kStrangerAddr = ip(4);
constexpr uint32_t kClientPort = 7001;

class QftInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "served/sub");
    QcommHandle ep = QcommOpenOn(kServerAddr, kQftPort, kOffset);
    ASSERT_NE(ep, nullptr);
    server_ep = ep;
    QftServerConfig cfg;
    cfg.accept = [](uint32_t sender) { return sender == kClientAddr; };
    cfg.served_folders = {dir / "served"};
    server = std::make_unique<QftServerThread>(ep, cfg);
    ASSERT_EQ(server->Start(), 0);
    client = QcommOpenOn(kClientAddr, kClientPort, kOffset);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    if (client) QcommClose(client);
    server.reset();  // stops and joins everything, closes its endpoint
  }

  TestDir dir;
  QcommHandle server_ep = nullptr;
  std::unique_ptr<QftServerThread> server;
  QcommHandle client = nullptr;
};

// Records the pieces arriving at the requester and swallows chosen ones once.
struct PieceLog {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> pieces;  // (block, index) as arrived
  std::map<std::pair<uint32_t, uint32_t>, int> lose;  // how many arrivals to swallow

  static int32_t filter(void* ctx, uint32_t, uint32_t, uint32_t id, uint32_t length,
                        const void* data) {
    auto* self = static_cast<PieceLog*>(ctx);
    if (id != kQftMsgPiece || length < 8) return QCOMM_TEST_DELIVER;
    ByteReader rd(data, length);
    rd.u32();
    uint32_t word = rd.u32();
    std::pair<uint32_t, uint32_t> key{word >> 16, word & 0xFFFF};
    std::lock_guard lock(self->mu);
    self->pieces.push_back(key);
    auto it = self->lose.find(key);
    if (it != self->lose.end() && it->second > 0) {
      --it->second;
      return QCOMM_TEST_SWALLOW;
    }
    return QCOMM_TEST_DELIVER;
  }
};

// Records the block requests the serving side receives.
struct RequestLog {
  std::mutex mu;
  std::vector<qft::BlockRequest> requests;
  static int32_t filter(void* ctx, uint32_t, uint32_t, uint32_t id, uint32_t length,
                        const void* data) {
    auto* self = static_cast<RequestLog*>(ctx);
    if (id == kQftMsgBlockRequest) {
      if (auto r = qft::decode_block_request(data, length)) {
        std::lock_guard lock(self->mu);
        self->requests.push_back(*r);
      }
    }
    return QCOMM_TEST_DELIVER;
  }
};

TEST_F(QftInProcess, LostPieceIsAskedForAgainAndOnlyItIsResent) {
  const auto data = random_bytes(2 * kQftBlockSize + 100, 11);
  write_bytes(dir / "served/sub/f.bin", data);
  PieceLog pieces;
  pieces.lose[{1, 5}] = 1;
  RequestLog requests;
  ASSERT_EQ(qcomm_test_set_drop_filter(client, &PieceLog::filter, &pieces), 0);
  ASSERT_EQ(qcomm_test_set_drop_filter(server_ep, &RequestLog::filter, &requests), 0);

  std::vector<uint64_t> progress;
  QftGetOptions o;
  o.port = kQftPort;
  o.progress = [](void* ctx, uint64_t got, uint64_t size) {
    static_cast<std::vector<uint64_t>*>(ctx)->push_back(got);
    EXPECT_EQ(size, 2 * kQftBlockSize + 100);
  };
  o.context = &progress;
  ASSERT_EQ(qft_getfile(client, kServerAddr, dir / "served/sub/f.bin", dir / "got.bin", o), kQftOk);
  qcomm_test_set_drop_filter(client, nullptr, nullptr);
  qcomm_test_set_drop_filter(server_ep, nullptr, nullptr);
  EXPECT_EQ(read_bytes(dir / "got.bin"), data);
  EXPECT_EQ(progress, (std::vector<uint64_t>{kQftBlockSize, 2 * kQftBlockSize, data.size()}));

  std::lock_guard lock(pieces.mu);
  std::map<std::pair<uint32_t, uint32_t>, int> count;
  for (auto& p : pieces.pieces) ++count[p];
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(count[std::make_pair(1u, i)], i == 5 ? 2 : 1) << "block 1 piece " << i;
    EXPECT_EQ(count[std::make_pair(2u, i)], 1) << "block 2 piece " << i;
  }
  EXPECT_EQ(count[std::make_pair(3u, 0u)], 1);
  EXPECT_EQ(count.size(), 65u) << "no other piece was sent";
  // Pieces travel side by side, but a block's last piece ends the requester's
  // pass: it must come after every other piece of the block's first pass.
  for (uint32_t block : {1u, 2u}) {
    std::vector<uint32_t> order;
    for (auto& p : pieces.pieces)
      if (p.first == block && order.size() < 32) order.push_back(p.second);
    ASSERT_EQ(order.size(), 32u);
    EXPECT_EQ(order.back(), 31u) << "block " << block;
  }

  std::lock_guard rlock(requests.mu);
  ASSERT_EQ(requests.requests.size(), 4u);  // block 1 twice, 2 and 3 once
  const auto& again = requests.requests[1];
  EXPECT_EQ(again.block, 1u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(again.flags[i], i == 5 ? 0u : 1u) << i;
}

// The requester asks for the next block as soon as one is whole; when that
// request is lost, it is asked for again at once, not after the block's wait.
TEST_F(QftInProcess, LostRequestForTheNextBlockIsSentAgain) {
  const auto data = random_bytes(3 * kQftBlockSize, 12);
  write_bytes(dir / "served/f.bin", data);
  struct LoseSecond {
    std::mutex mu;
    std::vector<uint32_t> blocks;  // block requests as they arrived
    bool lost = false;
    static int32_t filter(void* ctx, uint32_t, uint32_t, uint32_t id, uint32_t length,
                          const void* data) {
      auto* self = static_cast<LoseSecond*>(ctx);
      if (id != kQftMsgBlockRequest) return QCOMM_TEST_DELIVER;
      auto r = qft::decode_block_request(data, length);
      if (!r) return QCOMM_TEST_DELIVER;
      std::lock_guard lock(self->mu);
      self->blocks.push_back(r->block);
      if (r->block == 2 && !self->lost) {
        self->lost = true;
        return QCOMM_TEST_SWALLOW;
      }
      return QCOMM_TEST_DELIVER;
    }
  } requests;
  ASSERT_EQ(qcomm_test_set_drop_filter(server_ep, &LoseSecond::filter, &requests), 0);
  QftGetOptions o;
  o.block_wait_ms = 600000;  // a requester that waited for it would outlast the test's time limit
  ASSERT_EQ(qft_getfile(client, kServerAddr, dir / "served/f.bin", dir / "got.bin", o), kQftOk);
  qcomm_test_set_drop_filter(server_ep, nullptr, nullptr);
  EXPECT_EQ(read_bytes(dir / "got.bin"), data);
  std::lock_guard lock(requests.mu);
  EXPECT_EQ(requests.blocks, (std::vector<uint32_t>{1, 2, 2, 3}));
}

// Files around the block size come whole, each over the file the fetch before
// left, which is replaced in one step: nothing else is left in the folder.
TEST_F(QftInProcess, EachSizeReplacesTheFileBeforeWhole) {
  std::filesystem::create_directories(dir / "got");
  write_bytes(dir / "got/file", {5, 5});
  for (const uint32_t size : {kQftBlockSize - 1, 0u, 1u, kQftBlockSize, kQftBlockSize + 1, 3 * kQftBlockSize + 7, 400u}) {
    const std::vector<uint8_t> bytes = random_bytes(size, size);
    write_bytes(dir / "served/file", bytes);
    ASSERT_EQ(qft_getfile(client, kServerAddr, dir / "served/file", dir / "got/file", nullptr, nullptr), kQftOk)
        << size;
    EXPECT_EQ(read_bytes(dir / "got/file"), bytes) << size;
    EXPECT_EQ(testing::list_dir(dir / "got"), std::vector<std::string>{"file"}) << size;
  }
}

TEST_F(QftInProcess, RefusedPathsAndSendersLeaveNoFile) {
  write_bytes(dir / "served/ok.txt", {1, 2, 3});
  write_bytes(dir / "secret.txt", {9, 9, 9});
  std::filesystem::create_symlink(dir / "secret.txt", dir / "served/link.txt");
  std::filesystem::create_directory(dir / "served-evil");
  write_bytes(dir / "served-evil/x", {7});
  struct Case {
    const char* what;
    std::string remote;
  };
  const std::vector<Case> cases = {
      {"dot-dot out of the folder", dir / "served/../secret.txt"},
      {"link leading out", dir / "served/link.txt"},
      {"sibling folder sharing the prefix", dir / "served-evil/x"},
      {"relative path", "served/ok.txt"},
      {"missing file", dir / "served/none.txt"},
      {"the folder itself", dir / "served"},
      {"too long to keep", dir / ("served/" + std::string(300, 'a'))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qft_getfile(client, kServerAddr, c.remote, dir / "got", nullptr, nullptr), kQftFailed)
        << c.what;
    EXPECT_EQ(testing::list_dir(dir.path()),
              (std::vector<std::string>{"secret.txt", "served", "served-evil"}))
        << c.what << ": no file left behind";
  }
  // A path that fills the open message is refused before anything is sent.
  EXPECT_EQ(qft_getfile(client, kServerAddr, std::string(2044, 'a'), dir / "got", nullptr, nullptr),
            kQftFailed);

  // A sender the host does not accept gets no answer at all.
  QcommHandle stranger = QcommOpenOn(kStrangerAddr, kClientPort, kOffset);
  ASSERT_NE(stranger, nullptr);
  int32_t rc = qft_getfile(stranger, kServerAddr, dir / "served/ok.txt", dir / "got", nullptr, nullptr);
  QcommClose(stranger);
  EXPECT_LT(rc, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "got"));

  // The accepted requester still gets it.
  ASSERT_EQ(qft_getfile(client, kServerAddr, dir / "served/ok.txt", dir / "got", nullptr, nullptr), kQftOk);
  EXPECT_EQ(read_bytes(dir / "got"), (std::vector<uint8_t>{1, 2, 3}));
}

// The rule of the server's folder: each kind of file to the peers that fetch it.
TEST(StrangerGuardServedFiles, EachKindOfFileGoesOnlyToThePeersThatFetchIt) {
  const QftRequester stranger{}, registered{false, false, true}, console{false, true, false},
      local{true, false, false}, console_and_registered{false, true, true};
  struct Case {
    const char* relative;
    QftAudience audience;
  };
  const Case cases[] = {
      {"Pending Tasks/0000000100000002.xip", QftAudience::kMachines},
      {"Pending Tasks/00000001.tsk.xtmp", QftAudience::kMachines},
      {"Task Templates/Scan.tsi", QftAudience::kMachines},
      {"Task Results/Scan/0000000100000002.rsp", QftAudience::kConsole},
      {"Task Results/report/weekly.rep", QftAudience::kConsole},
      {"Alerts/00000000.alert", QftAudience::kConsole},
      {"avstats.dat.xip", QftAudience::kConsole},
      {"AVSTATS.DAT.XIP", QftAudience::kConsole},
      {"Avs/00000002_avs.xip", QftAudience::kConsole},
      {"Temp/scheduler.dat.xtmp", QftAudience::kConsole},
      {"machines.dat.xtmp", QftAudience::kNobody},  // a data file's copy: only through a grant
      {"vrserver.ini", QftAudience::kNobody},
      {"machines.dat", QftAudience::kNobody},
      {"Temp/console.addr", QftAudience::kNobody},
      {"Temp/Console Files/0123-machines.dat.xtmp", QftAudience::kNobody},
      {"Temp/Update Settings/new.ini", QftAudience::kNobody},
      {"Temp/export-1.vrk", QftAudience::kNobody},
      {"Pending Tasks", QftAudience::kNobody},  // the folder itself
      {"", QftAudience::kNobody},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qft_server_file_audience(c.relative), c.audience) << c.relative;
  }
  struct Admits {
    QftAudience audience;
    QftRequester who;
    bool admitted;
  };
  const Admits admits[] = {
      {QftAudience::kNobody, local, false},          {QftAudience::kNobody, console_and_registered, false},
      {QftAudience::kConsole, stranger, false},      {QftAudience::kConsole, registered, false},
      {QftAudience::kConsole, console, true},        {QftAudience::kConsole, local, true},
      {QftAudience::kMachines, stranger, false},     {QftAudience::kMachines, registered, true},
      {QftAudience::kMachines, console, true},       {QftAudience::kMachines, local, true},
  };
  for (const Admits& a : admits) {
    EXPECT_EQ(qft_audience_admits(a.audience, a.who), a.admitted)
        << static_cast<int>(a.audience) << " local=" << a.who.local << " console=" << a.who.console
        << " registered=" << a.who.registered;
  }
  // The console file: one line, eight upper-case hex digits.
  EXPECT_EQ(qft_console_file_text(0x7FC90102), "7FC90102\n");
  EXPECT_EQ(qft_parse_console_file(qft_console_file_text(0x7FC90102)), 0x7FC90102u);
  for (const char* bad : {"", "7FC90102", "7fc90102\n", "7FC9010\n", "7FC901023\n", "7FC9 102\n", "+FC90102\n"}) {
    EXPECT_EQ(qft_parse_console_file(bad), 0u) << bad;
  }
}

// On the management server's machine the files peers fetch from the server's
// folder go each to the peers that fetch it: packages and templates to the
// registered machines and the console, results, reports, alerts and
// statistics to the console alone, nothing to a stranger, and never its
// settings or data files. The agent's own folder stays for the senders it
// accepts.
TEST(StrangerGuardServedFiles, EachPeerFetchesOnlyItsKindsFromTheServerMachine) {
  namespace fs = std::filesystem;
  TestDir dir;
  const fs::path server = dir / "server", agent = dir / "agent";
  for (const char* folder : {"Pending Tasks", "Temp/Update Settings", "Task Templates", "Alerts", "Avs",
                             "Task Results/Scan", "Task Results/report"}) {
    fs::create_directories(server / folder);
  }
  fs::create_directories(agent);
  RegistryStore registry(dir / "root");
  ASSERT_EQ(registry.set_string("Software\\Norvane\\Vestrel Duridovada Server", "Path", server.string()),
            RegStatus::kOk);
  const std::vector<std::string> names = {"vrserver.ini", "machines.dat.bak", "vrserver.log",
                                          "activetasks.sav", "Pending Tasks/0000000100000002.xip",
                                          "Task Templates/Scan.tsi", "Alerts/00000000.alert",
                                          "Task Results/Scan/0000000100000002.rsp", "Task Results/report/w.rep",
                                          "Avs/00000002_avs.xip",
                                          "machines.dat.xtmp", "Temp/scheduler.dat.xtmp", "avstats.dat.xip",
                                          "Temp/report.maker", "Temp/Update Settings/new.ini",
                                          "Temp/export-20261212-101010.vrk", "Temp/import.vrk",
                                          "Temp/Import/export-1.vrk"};
  for (const auto& n : names) write_bytes(server / n, {1, 2, 3});
  write_bytes(agent / "own.txt", {4});
  fs::create_symlink(server / "vrserver.ini", server / "Pending Tasks/ini.xip");

  constexpr uint32_t host = ip(12), accepted = ip(13), stranger = ip(14), registered = ip(15), console = ip(16);
  proto::MachineRecord machine;
  machine.name = "M1";
  machine.machine_id = 0x5100;
  machine.ipv4 = registered;
  write_bytes(server / "machines.dat", proto::encode_machine(machine));
  ASSERT_TRUE(write_file_atomic(server / kQftConsoleFile, qft_console_file_text(console)));
  QcommHandle ep = QcommOpenOn(host, kQftPort, kOffset);
  ASSERT_NE(ep, nullptr);
  QftServerConfig cfg;
  cfg.accept = [](uint32_t sender) { return sender == accepted; };
  cfg.served_folders = {agent.string()};
  cfg.machine_root = dir / "root";
  std::mutex log_mu;
  std::vector<std::string> log;
  cfg.log = [&](const std::string& line) {
    std::lock_guard lock(log_mu);
    log.push_back(line);
  };
  QftServerThread serving(ep, cfg);
  ASSERT_EQ(serving.Start(), 0);

  // Who gets each file: (s)tranger, (a)ccepted by the host, (r)egistered, (c)onsole.
  struct Case {
    std::string remote;
    const char* who;
  };
  const std::vector<Case> cases = {
      {server / "vrserver.ini", ""},
      {server / "machines.dat", ""},
      {server / "machines.dat.bak", ""},
      {server / "vrserver.log", ""},
      {server / "activetasks.sav", ""},
      {server / "Pending Tasks/ini.xip", ""},  // a symlink to the settings
      {server / "Pending Tasks/0000000100000002.xip", "rc"},
      {server / "Task Templates/Scan.tsi", "rc"},
      {server / "Alerts/00000000.alert", "c"},
      {server / "Task Results/Scan/0000000100000002.rsp", "c"},
      {server / "Task Results/report/w.rep", "c"},
      {server / "Avs/00000002_avs.xip", "c"},
      {server / "avstats.dat.xip", "c"},
      {server / "Temp/scheduler.dat.xtmp", "c"},
      {server / "machines.dat.xtmp", ""},  // a data file's copy: only through a grant
      {server / "Temp/report.maker", ""},             // a console's file fetched by the server
      {server / "Temp/Update Settings/new.ini", ""},  // made for peers: only through a grant
      {server / "Temp/export-20261212-101010.vrk", ""},  // a settings backup: the same
      {server / "Temp/import.vrk", ""},                // a backup fetched for an import
      {server / "Temp/Import/export-1.vrk", ""},       // only directly inside "Temp"
      {agent / "own.txt", "a"},
  };
  const std::pair<uint32_t, char> requesters[] = {{stranger, 's'}, {accepted, 'a'}, {registered, 'r'}, {console, 'c'}};
  for (const auto& [from, letter] : requesters) {
    QcommHandle requester = QcommOpenOn(from, kClientPort, kOffset);
    ASSERT_NE(requester, nullptr);
    for (const Case& c : cases) {
      const bool want = std::strchr(c.who, letter) != nullptr;
      const int32_t rc = qft_getfile(requester, host, c.remote, dir / "got", nullptr, nullptr);
      EXPECT_EQ(rc == kQftOk, want) << c.remote << " from " << letter;
      EXPECT_EQ(fs::exists(dir / "got"), want) << c.remote << " from " << letter;
      fs::remove(dir / "got");
    }
    QcommClose(requester);
  }
  // The console signed off: its results and alerts are no longer its.
  ASSERT_TRUE(write_file_atomic(server / kQftConsoleFile, qft_console_file_text(0)));
  QcommHandle former = QcommOpenOn(console, kClientPort, kOffset);
  ASSERT_NE(former, nullptr);
  EXPECT_NE(qft_getfile(former, host, server / "Alerts/00000000.alert", dir / "got", nullptr, nullptr), kQftOk);
  QcommClose(former);
  serving.QftServerStop();
  // Every refusal was logged, at most one line per sender and minute.
  size_t stranger_lines = 0;
  for (const std::string& line : log) {
    if (line.find("file request from " + format_ipv4(stranger) + " refused") != std::string::npos) ++stranger_lines;
  }
  EXPECT_EQ(stranger_lines, 1u);
}

// Files made for one peer are served through the grant list only: to the
// address it names (or to anyone for 0), before their expiry; a file granted
// for one fetch is gone once fetched. Refused requests are logged once per
// sender and minute.
TEST(SecurityServedFiles, GrantedFilesGoOnlyToTheirPeerInTheirTime) {
  namespace fs = std::filesystem;
  TestDir dir;
  const fs::path server = dir / "server";
  fs::create_directories(server / "Temp/Console Files");
  fs::create_directories(server / "Temp/Update Settings");
  fs::create_directories(dir / "agent");
  ASSERT_EQ(RegistryStore(dir / "root").set_string("Software\\Norvane\\Vestrel Duridovada Server", "Path",
                                                     server.string()),
            RegStatus::kOk);
  constexpr uint32_t host = ip(30), console = ip(31), agent = ip(32), stranger = ip(33);
  const std::time_t now = std::time(nullptr);
  struct File {
    std::string relative;
    QftGrant grant;  // relative filled below; addr 0 and expires 0: no line
  };
  const std::vector<File> files = {
      {"Temp/Console Files/0123456789abcdef-machines.dat.xtmp", {"", console, now + 600, true}},
      {"Temp/Console Files/fedcba9876543210-groups.dat.xtmp", {"", console, now - 1, true}},  // expired
      {"Temp/Console Files/1111111111111111-alerts_email.dat.xtmp", {"", 0, 0, false}},      // no line
      {"Temp/export-20261212-101010-2222222222222222.vrk", {"", console, now + 600, true}},
      {"Temp/Update Settings/3333333333333333-update.ini", {"", 0, now + 600, false}},
  };
  std::vector<QftGrant> grants;
  for (const File& f : files) {
    write_bytes(server / f.relative, {1, 2, 3});
    if (f.grant.expires != 0) {
      grants.push_back(f.grant);
      grants.back().relative = f.relative;
    }
  }
  grants.push_back({"Temp/Console Files/bad\nline", console, now + 600, false});  // never written
  ASSERT_TRUE(qft_write_grants(server / kQftGrantList, grants));
  EXPECT_EQ(qft_read_grants(server / kQftGrantList).size(), grants.size() - 1);

  QcommHandle ep = QcommOpenOn(host, kQftPort, kOffset);
  ASSERT_NE(ep, nullptr);
  std::mutex log_mu;
  std::vector<std::string> lines;
  QftServerConfig cfg;
  cfg.accept = [](uint32_t sender) { return sender == console; };
  cfg.served_folders = {dir / "agent"};
  cfg.machine_root = dir / "root";
  cfg.log = [&](const std::string& line) {
    std::lock_guard lock(log_mu);
    lines.push_back(line);
  };
  QftServerThread serving(ep, cfg);
  ASSERT_EQ(serving.Start(), 0);

  struct Case {
    uint32_t from;
    size_t file;
    bool gets;
    bool gone_after;
  };
  const std::vector<Case> cases = {
      {stranger, 0, false, false}, {agent, 0, false, false},   // another address than the grant's
      {console, 0, true, true},                                 // fetched once, then gone
      {console, 0, false, true},                                // not a second time
      {console, 1, false, false},                               // expired
      {console, 2, false, false}, {stranger, 2, false, false},  // no line at all
      {stranger, 3, false, false}, {console, 3, true, true},    // the backup
      {stranger, 4, true, false}, {agent, 4, true, false},      // handed to every machine, kept
  };
  for (const Case& c : cases) {
    QcommHandle requester = QcommOpenOn(c.from, kClientPort, kOffset);
    ASSERT_NE(requester, nullptr);
    const std::string remote = server / files[c.file].relative;
    const int32_t rc = qft_getfile(requester, host, remote, dir / "got", nullptr, nullptr);
    EXPECT_EQ(rc == kQftOk, c.gets) << remote << " from " << format_ipv4(c.from);
    EXPECT_EQ(!fs::exists(remote), c.gone_after) << remote;
    fs::remove(dir / "got");
    QcommClose(requester);
  }
  // The stranger and the console were refused three times within the minute,
  // the agent once: one line each.
  std::unique_lock lock(log_mu);
  auto count_from = [&](uint32_t who) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(format_ipv4(who) + " refused") != std::string::npos; });
  };
  EXPECT_EQ(count_from(stranger), 1);
  EXPECT_EQ(count_from(console), 1);
  EXPECT_EQ(count_from(agent), 1);
  // The stop writes how many lines were held back, for the senders that had any.
  lock.unlock();
  serving.QftServerStop();
  lock.lock();
  auto held_line = [&](uint32_t who) {
    return std::count(lines.begin(), lines.end(),
                      "VRAGENT: 2 more refused file requests from " + format_ipv4(who) + " held back since the last line");
  };
  EXPECT_EQ(held_line(stranger), 1);
  EXPECT_EQ(held_line(console), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(format_ipv4(agent) + " held back") != std::string::npos; }),
            0);
}

// The local console's folder, recorded in the registry after the serving side
// started, is served to the senders the host accepts, and to them only.
TEST(QftServerMachine, TheConsoleFolderRecordedLaterIsServedToAcceptedSenders) {
  namespace fs = std::filesystem;
  TestDir dir;
  const fs::path console = dir / "console", agent = dir / "agent";
  fs::create_directories(console / "Temp");
  fs::create_directories(agent);
  write_bytes(console / "Temp/task.tsk", {7, 8});
  fs::create_symlink(agent / "../outside.txt", console / "Temp/link.tsk");
  write_bytes(dir / "outside.txt", {9});

  constexpr uint32_t host = ip(15), accepted = ip(16), stranger = ip(17);
  QcommHandle ep = QcommOpenOn(host, kQftPort, kOffset);
  ASSERT_NE(ep, nullptr);
  QftServerConfig cfg;
  cfg.accept = [](uint32_t sender) { return sender == accepted; };
  cfg.served_folders = {agent.string()};
  cfg.machine_root = dir / "root";
  const std::string root = dir / "root";
  cfg.extra_folders = [root]() -> std::vector<std::string> {
    std::string f = QftFindConsoleFolder(root);
    if (f.empty()) return {};
    return {f};
  };
  QftServerThread serving(ep, cfg);
  ASSERT_EQ(serving.Start(), 0);
  QcommHandle from_accepted = QcommOpenOn(accepted, kClientPort, kOffset);
  QcommHandle from_stranger = QcommOpenOn(stranger, kClientPort, kOffset);
  ASSERT_NE(from_accepted, nullptr);
  ASSERT_NE(from_stranger, nullptr);
  const std::string task = (console / "Temp/task.tsk").string();
  // Not recorded yet: not served.
  EXPECT_NE(qft_getfile(from_accepted, host, task, dir / "got", nullptr, nullptr), kQftOk);
  ASSERT_EQ(RegistryStore(root).set_string(kConsoleProductKey, "Path", console.string()), RegStatus::kOk);
  EXPECT_EQ(QftFindConsoleFolder(root), console.string());
  ASSERT_EQ(qft_getfile(from_accepted, host, task, dir / "got", nullptr, nullptr), kQftOk);
  EXPECT_EQ(read_bytes(dir / "got"), (std::vector<uint8_t>{7, 8}));
  fs::remove(dir / "got");
  EXPECT_NE(qft_getfile(from_stranger, host, task, dir / "got", nullptr, nullptr), kQftOk);
  EXPECT_NE(qft_getfile(from_accepted, host, (console / "Temp/link.tsk").string(), dir / "got", nullptr, nullptr),
            kQftOk)
      << "a symlink leading out of the folder";
  EXPECT_FALSE(fs::exists(dir / "got"));
  QcommClose(from_accepted);
  QcommClose(from_stranger);
}

TEST_F(QftInProcess, StopTokenAbortsAndRemovesThePartialFile) {
  write_bytes(dir / "served/big", random_bytes(20 * kQftBlockSize, 5));
  write_bytes(dir / "old", {4, 5, 6});
  std::stop_source stop;
  QftGetOptions o;
  o.context = &stop;
  o.stop = stop.get_token();
  o.progress = [](void* ctx, uint64_t, uint64_t) { static_cast<std::stop_source*>(ctx)->request_stop(); };
  EXPECT_EQ(qft_getfile(client, kServerAddr, dir / "served/big", dir / "old", o), kQftAborted);
  EXPECT_EQ(read_bytes(dir / "old"), (std::vector<uint8_t>{4, 5, 6})) << "the old file stays";
  for (auto& name : testing::list_dir(dir.path())) EXPECT_EQ(name.find(".qft-"), std::string::npos) << name;
}

// A file past the requester's cap is refused when its size arrives: nothing
// written, no partial file, the old file kept; one at the cap comes whole.
using SecurityQftCaps = QftInProcess;
TEST_F(SecurityQftCaps, AFilePastTheCapIsRefusedAtItsSize) {
  const auto data = random_bytes(3 * kQftBlockSize + 7, 9);
  write_bytes(dir / "served/f", data);
  struct Case {
    uint64_t cap;
    int32_t result;
  };
  for (const Case c : {Case{data.size() - 1, kQftTooLarge}, Case{1, kQftTooLarge}, Case{data.size(), kQftOk},
                       Case{0, kQftOk}}) {
    write_bytes(dir / "old", {4, 5, 6});
    QftGetOptions o;
    o.max_size = c.cap;
    EXPECT_EQ(qft_getfile(client, kServerAddr, dir / "served/f", dir / "old", o), c.result) << "cap " << c.cap;
    const std::vector<uint8_t> kept = {4, 5, 6};
    EXPECT_EQ(read_bytes(dir / "old"), c.result == kQftOk ? data : kept) << "cap " << c.cap;
    for (auto& name : testing::list_dir(dir.path())) EXPECT_EQ(name.find(".qft-"), std::string::npos) << name;
  }
}

// One sender holds at most kQftSlotsPerSender open transfers; another sender
// is not starved by it, and a closed transfer frees its place.
TEST(SecurityQftSlots, OneSenderHoldsAtMostItsShareOfTransfers) {
  TestDir dir;
  std::filesystem::create_directories(dir / "served");
  write_bytes(dir / "served/f", {1, 2, 3});
  constexpr uint32_t host = ip(40), greedy = ip(41), other = ip(42);
  QcommHandle ep = QcommOpenOn(host, kQftPort, kOffset);
  ASSERT_NE(ep, nullptr);
  QftServerConfig cfg;
  cfg.accept = [](uint32_t sender) { return sender == greedy || sender == other; };
  cfg.served_folders = {dir / "served"};
  QftServerThread serving(ep, cfg);
  ASSERT_EQ(serving.Start(), 0);
  QcommHandle from_greedy = QcommOpenOn(greedy, kClientPort, kOffset);
  QcommHandle from_other = QcommOpenOn(other, kClientPort, kOffset);
  ASSERT_NE(from_greedy, nullptr);
  ASSERT_NE(from_other, nullptr);
  const std::string path = dir / "served/f";
  std::vector<uint8_t> open(path.begin(), path.end());
  open.push_back(0);
  auto open_from = [&](QcommHandle from) {
    return QcommSendWait(from, host, kQftPort, kQftMsgOpen, uint32_t(open.size()), open.data());
  };
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < kQftSlotsPerSender + 4; ++i) {
    const int32_t id = open_from(from_greedy);
    if (id > 0) ids.push_back(id);
  }
  EXPECT_EQ(ids.size(), kQftSlotsPerSender);
  EXPECT_EQ(serving.active_slots(), static_cast<int>(kQftSlotsPerSender));
  ASSERT_EQ(qft_getfile(from_other, host, path, dir / "got", nullptr, nullptr), kQftOk) << "the other is served";
  (void)QcommSendWait(from_greedy, host, kQftPort, kQftMsgClose, 4, qft::encode_word(uint32_t(ids[0])).data());
  ASSERT_TRUE(vr::testing::wait_until(
      [&] { return serving.active_slots() < static_cast<int>(kQftSlotsPerSender); }, std::chrono::milliseconds(2000)))
      << "the close did not free the slot";
  EXPECT_GT(open_from(from_greedy), 0) << "a closed transfer frees its place";
  QcommClose(from_greedy);
  QcommClose(from_other);
}

TEST_F(QftInProcess, ServingSideRefusesUnknownTransfersAndBlockJumps) {
  write_bytes(dir / "served/f", random_bytes(3 * kQftBlockSize, 2));
  std::string path = dir / "served/f";
  std::vector<uint8_t> open(path.begin(), path.end());
  open.push_back(0);
  int32_t id = QcommSend(client, kServerAddr, kQftPort, kQftMsgOpen, uint32_t(open.size()), open.data());
  ASSERT_GT(id, 0) << "transfer ids are positive";
  EXPECT_GT(id >> 16, 0) << "the counter part is never 0";
  auto word = [](uint32_t v) { return qft::encode_word(v); };
  auto send = [&](QcommHandle ep, uint32_t msg, const std::vector<uint8_t>& d) {
    return QcommSend(ep, kServerAddr, kQftPort, msg, uint32_t(d.size()), d.data());
  };
  EXPECT_EQ(send(client, kQftMsgStart, word(uint32_t(id) + 0x10000)), -1) << "same slot, other id";
  EXPECT_EQ(send(client, kQftMsgStart, word((uint32_t(id) & 0xFFFF0000u) | 600)), -1) << "slot 600";
  qft::BlockRequest req{uint32_t(id), 3, {}};
  EXPECT_EQ(send(client, kQftMsgBlockRequest, qft::encode_block_request(req)), -1) << "block 3 first";
  req.block = 0;
  EXPECT_EQ(send(client, kQftMsgBlockRequest, qft::encode_block_request(req)), -1) << "block 0";
  EXPECT_EQ(server->active_slots(), 1);
  // The requester's close frees the slot at once.
  (void)QcommSendWait(client, kServerAddr, kQftPort, kQftMsgClose, 4, word(uint32_t(id)).data());
  EXPECT_TRUE(vr::testing::wait_until([&] { return server->active_slots() == 0; }, std::chrono::milliseconds(2000)))
      << server->active_slots();
}

// A scripted serving side: answers open and start, sends the size, and before
// each block's true pieces sends hostile ones. Any of them stored would make the
// true piece 0 a duplicate, and the file would differ. As the real serving side
// does, the pieces go out from a thread of their own while the receive loop
// goes on answering: the requester asks for the next block from inside the
// callback that took the last piece, and a loop busy sending would answer that
// only when a send timed out.
TEST(QftRequester, HostilePiecesAreNotStored) {
  TestDir dir;
  const uint32_t server_addr = ip(12), client_addr = ip(13);
  const auto data = random_bytes(kQftBlockSize + 2041, 3);
  const uint32_t id = (7u << 16) | 3;
  struct Job {
    uint32_t addr, port, block;
  };
  std::mutex jobs_mu;
  std::condition_variable_any jobs_cv;
  std::vector<Job> jobs;  // guarded by jobs_mu
  // The serving side's receive loop: the size follows the answered start, and
  // each answered block request becomes a job for the pieces thread.
  ScriptedPeer srv(
      server_addr, kQftPort, kOffset,
      [&](ScriptedPeer& peer, const Received& m) {
        if (m.id == kQftMsgStart) {
          const auto sz = qft::encode_file_size(id, data.size());
          EXPECT_EQ(peer.send(m.sender, m.port, kQftMsgFileSize, sz), 1);
        } else if (m.id == kQftMsgBlockRequest) {
          if (const auto req = qft::decode_block_request(m.data.data(), uint32_t(m.data.size()))) {
            std::lock_guard lock(jobs_mu);
            jobs.push_back(Job{m.sender, m.port, req->block});
          }
          jobs_cv.notify_all();
        }
      },
      4096);
  srv.set_script([&](const Received& m) -> std::optional<int32_t> {
    if (m.id == kQftMsgOpen) return int32_t(id);
    if (m.id == kQftMsgStart || m.id == kQftMsgBlockRequest) return 1;
    return std::nullopt;
  });
  // The requester's program releases what its callbacks decline, as every
  // program's receive loop does.
  ScriptedPeer cli(client_addr, kClientPort, kOffset, nullptr, 4096);
  cli.answer_all(std::nullopt);
  ASSERT_TRUE(srv.ep() && cli.ep());
  std::jthread pieces([&](std::stop_token st) {
    for (;;) {
      Job job{};
      {
        std::unique_lock lock(jobs_mu);
        if (!jobs_cv.wait(lock, st, [&] { return !jobs.empty(); })) return;
        job = jobs.front();
        jobs.erase(jobs.begin());
      }
      const uint32_t bytes = qft::block_bytes(data.size(), job.block);
      const uint8_t* blk = data.data() + size_t(job.block - 1) * kQftBlockSize;
      auto piece = [&](uint32_t pid, uint32_t word, const uint8_t* p, size_t n) {
        ByteWriter w;
        w.u32(pid);
        w.u32(word);
        w.bytes(p, n);
        (void)QcommSendWait(srv.ep(), job.addr, job.port, kQftMsgPiece, uint32_t(w.size()), w.data().data());
      };
      std::vector<uint8_t> junk(kQftPieceSize + 8, 0xEE);
      piece(id, qft::piece_word(job.block + 1, 0), junk.data(), kQftPieceSize);  // next block
      piece(id, qft::piece_word(job.block - 1, 0), junk.data(), kQftPieceSize);  // late block
      piece(id, qft::piece_word(job.block, 32), junk.data(), kQftPieceSize);     // index 32
      piece(id, qft::piece_word(job.block, 0), junk.data(), kQftPieceSize + 1);  // too long
      piece(id, qft::piece_word(job.block, 0), junk.data(), 10);                 // too short
      piece(id + 1, qft::piece_word(job.block, 0), junk.data(), kQftPieceSize);  // other id
      for (uint32_t i = 0; i < qft::piece_count(bytes); ++i)
        piece(id, qft::piece_word(job.block, i), blk + i * kQftPieceSize, qft::piece_length(bytes, i));
    }
  });
  EXPECT_EQ(qft_getfile(cli.ep(), server_addr, "/any", dir / "got", nullptr, nullptr), kQftOk);
  cli.stop();
  EXPECT_EQ(read_bytes(dir / "got"), data);
  // The pieces thread sends from the serving side's endpoint: it ends first.
  pieces.request_stop();
  pieces.join();
  srv.stop();
}

// The serving side's failure answers and silences end the transfer as failures,
// never as completion, and never leave a file.
TEST(QftRequester, FailureResultsAreFailures) {
  TestDir dir;
  const uint32_t server_addr = ip(22), client_addr = ip(23);
  QcommHandle cli = QcommOpenOn(client_addr, kClientPort, kOffset);
  ASSERT_NE(cli, nullptr);
  // Nobody listening: qcomm's own failure.
  EXPECT_EQ(qft_getfile(cli, server_addr, "/x", dir / "got", nullptr, nullptr), QCOMM_UNREACHABLE);

  // A serving side that refuses the open, or that never sends a size.
  struct Case {
    const char* what;
    int32_t open_answer;
    int32_t expected;
  };
  std::atomic<int32_t> open_answer{0};
  ScriptedPeer srv(server_addr, kQftPort, kOffset, nullptr, 4096);
  ASSERT_NE(srv.ep(), nullptr);
  srv.set_script([&](const Received& m) -> std::optional<int32_t> {
    if (m.id == kQftMsgOpen) return open_answer.load();
    if (m.id == kQftMsgStart) return 1;
    return std::nullopt;
  });
  const std::vector<Case> cases = {
      {"open refused", -1, kQftFailed},
      {"no size within the wait", (1 << 16) | 1, kQftNoData},
  };
  for (const Case& c : cases) {
    open_answer = c.open_answer;
    QftGetOptions o;
    o.size_wait_ms = 300;
    EXPECT_EQ(qft_getfile(cli, server_addr, "/x", dir / "got", o), c.expected) << c.what;
    EXPECT_TRUE(testing::list_dir(dir.path()).empty()) << c.what;
  }
  srv.stop();
  QcommClose(cli);
}


// Several slot threads share the helpers: every piece of every job is sent
// exactly once, and run() returns only when its own sends have all returned.
TEST(QftPieceSenders, EveryPieceOnceAndRunWaitsForAll) {
  for (unsigned helpers : {0u, 3u}) {
    qft::PieceSenders senders;
    ASSERT_TRUE(senders.start(helpers));
    constexpr int kCallers = 4;
    constexpr uint32_t kCount = 32;
    std::array<std::array<std::atomic<int>, kCount>, kCallers> calls{};
    std::array<bool, kCallers> whole{};
    {
      std::vector<std::jthread> callers;
      for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
          const std::function<void(uint32_t)> send = [&](uint32_t k) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            calls[c][k].fetch_add(1);
          };
          for (int round = 0; round < 5; ++round) {
            for (auto& n : calls[c]) n.store(0);
            senders.run(kCount, send, {});
            bool all = true;
            for (auto& n : calls[c]) all = all && n.load() == 1;
            whole[c] = round == 0 ? all : whole[c] && all;
          }
        });
      }
    }
    for (int c = 0; c < kCallers; ++c) EXPECT_TRUE(whole[c]) << "helpers " << helpers << " caller " << c;
    // A stopped job sends nothing more.
    std::stop_source stop;
    stop.request_stop();
    std::atomic<int> sent{0};
    senders.run(kCount, [&](uint32_t) { sent.fetch_add(1); }, stop.get_token());
    EXPECT_EQ(sent.load(), 0);
  }
}

}  // namespace
}  // namespace vr
