// The agent object against a server played by this test on loopback addresses
// 127.61.b.x: first start, registration and reports, restart, stop notice, the
// sender check, relays, deletions and failed starts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/core/agent.h"
#include "agent/products/products_db.h"
#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/testing/wait_until.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kOffset = 21000;
// Waits end as soon as what they wait for has come; the limit only bounds a
// hang, generous enough for a machine running the whole suite at once.
constexpr auto kHangLimit = 60s;
// Each test case runs in a process of its own, possibly beside the others: each
// gets its own block 127.61.<b>.x, b from its name.
uint32_t block_of_test() {
  static const std::map<std::string, uint32_t> blocks = {
      {"FirstStartRegistersReportsAndStops", 1}, {"UnreachableServerLeavesTheIdUnwritten", 2},
      {"SenderCheckRelaysAndDeletions", 3},      {"ProductsRestoredFromTheBackup", 4},
      {"FailedStartStopsCleanlyAndSaysGoodbye", 5}, {"FileServingOnlyOwnFolderToAcceptedSenders", 6},
      {"AntivirusStatusOnTheFirstAndEvery24thReport", 7}};
  const auto it = blocks.find(::testing::UnitTest::GetInstance()->current_test_info()->name());
  return 0x7F3D0000u | (it == blocks.end() ? 99u : it->second) << 8;
}
uint32_t kServer, kAgentAddr, kStranger, kBusyAddr;  // set by the fixture for its case

using qcomm::testing::Received;

// Plays a server (or any peer): records every message and answers `answer`.
class Peer : public qcomm::testing::ScriptedPeer {
 public:
  Peer(uint32_t addr, uint32_t port, int32_t answer = 1) : ScriptedPeer(addr, port, kOffset) { answer_all(answer); }
  bool ok() const { return ep() != nullptr; }
  QcommHandle endpoint() const { return ep(); }
  std::vector<Received> with_id(uint32_t id) {
    std::vector<Received> out;
    for (auto& m : messages()) {
      if (m.id == id) out.push_back(m);
    }
    return out;
  }
  bool wait_for(uint32_t id, size_t count, std::chrono::milliseconds limit) { return wait_count(id, count, limit); }
};

proto::InformRecord inform_of(const Received& r) {
  proto::InformRecord rec;
  EXPECT_TRUE(proto::decode_inform(r.data, &rec)) << r.data.size();
  return rec;
}

class AgentLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t b = block_of_test();
    kServer = b | 1;
    kAgentAddr = b | 2;
    kBusyAddr = b | 3;
    kStranger = b | 9;
    dir_ = ::testing::TempDir() + "/vr_agent_life_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    home_ = dir_ + "/agent";
    fs::create_directories(home_);
    fs::create_directories(dir_ + "/root/etc");
    ASSERT_TRUE(write_file_atomic(dir_ + "/root/etc/machine-id", std::string_view("life-test-machine\n")));
    write_ini("[LocalData]\nKVTServ\t= " + format_ipv4(kServer) + "\nInformInterval\t= 1\nType\t= 3\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_ini(std::string_view text) { ASSERT_TRUE(write_file_atomic(home_ + "/vragent.ini", text)); }

  AgentConfig config(uint32_t addr = kAgentAddr) {
    AgentConfig c;
    c.env.home = home_;
    c.env.machine_addr = addr;
    c.env.machine_root = dir_ + "/root";
    c.env.port_offset = kOffset;
    c.version = 0x02060001;
    c.computer_name = [] { return std::string("LIFEHOST"); };
    c.os_name = [] { return std::string("Test OS 1.0"); };
    return c;
  }

  std::string log() const { return read_text_file(home_ + "/vragent.log").value_or(""); }
  size_t count_in_log(const std::string& needle) const {
    const std::string l = log();
    size_t n = 0;
    for (size_t at = l.find(needle); at != std::string::npos; at = l.find(needle, at + 1)) ++n;
    return n;
  }

  std::string dir_, home_;
};

TEST_F(AgentLifecycle, FirstStartRegistersReportsAndStops) {
  Peer server(kServer, 8200);
  ASSERT_TRUE(server.ok());
  // Leftovers of an earlier run in Temp.
  fs::create_directories(home_ + "/Temp/Task0003/sub");
  ASSERT_TRUE(write_file_atomic(home_ + "/Temp/Task0003/sub/old.tsk", std::string_view("x")));
  ASSERT_TRUE(write_file_atomic(home_ + "/Temp/.keep", std::string_view("x")));

  uint32_t id = 0;
  {
    Agent agent(config());
    ASSERT_EQ(agent.AgentStart(), kAgentStarted);
    EXPECT_TRUE(fs::is_directory(home_ + "/Temp"));
    EXPECT_TRUE(fs::is_empty(home_ + "/Temp"));
    for (const char* d : {"Task Templates", "Task Results", "Alerts"}) EXPECT_TRUE(fs::is_directory(home_ + "/" + d)) << d;
    EXPECT_EQ(read_text_file(home_ + "/products.dat"), std::optional<std::string>(std::string(kProductsTemplate)));
    EXPECT_EQ(read_text_file(home_ + "/products.dat.bak"), std::optional<std::string>(std::string(kProductsTemplate)));

    ASSERT_TRUE(server.wait_for(proto::kMsgClientRegister, 1, kHangLimit));
    const auto reg = inform_of(server.with_id(proto::kMsgClientRegister)[0]);
    EXPECT_EQ(reg.kind, kInformKindRegister);
    id = reg.machine.machine_id;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(reg.machine.name, "LIFEHOST");
    EXPECT_EQ(reg.machine.os_name, "Test OS 1.0");
    EXPECT_EQ(reg.machine.agent_version, 0x02060001u);
    EXPECT_EQ(reg.machine.parent_server, kServer);
    EXPECT_EQ(reg.machine.machine_type, 3);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", id);
    EXPECT_EQ(agent.ini().read_text("LocalData", "ID"), std::optional<std::string>(hex));
    EXPECT_EQ(agent.ini().read_text("LocalData", "CName"), std::optional<std::string>("LIFEHOST"));
    EXPECT_EQ(agent.ini().read_text("LocalData", "COS"), std::optional<std::string>("Test OS 1.0"));

    // Reports on the interval (1 s here), with the stored id.
    ASSERT_TRUE(server.wait_for(proto::kMsgClientUp, 2, kHangLimit));
    for (const auto& m : server.with_id(proto::kMsgClientUp)) {
      const auto r = inform_of(m);
      EXPECT_EQ(r.kind, kInformKindStatus);
      EXPECT_EQ(r.machine.machine_id, id);
    }
    // The antivirus status went out before the registration and after the start.
    EXPECT_GE(server.with_id(proto::kMsgUpdateAvStats).size(), 2u);
    EXPECT_EQ(agent.AgentStop(), 1);
  }
  const auto all = server.messages();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().id, proto::kMsgClientDown) << "nothing reports after the stop notice";
  EXPECT_EQ(inform_of(all.back()).kind, kInformKindStatus);
  EXPECT_EQ(inform_of(all.back()).machine.machine_id, id);
  EXPECT_EQ(server.with_id(proto::kMsgClientRegister).size(), 1u) << "registered once";

  // A restart keeps the id: a report, no registration.
  const size_t before = server.messages().size();
  {
    Agent again(config());
    ASSERT_EQ(again.AgentStart(), kAgentStarted);
    ASSERT_TRUE(server.wait_for(proto::kMsgClientUp, server.with_id(proto::kMsgClientUp).size() + 1, kHangLimit));
  }
  const auto later = server.messages();
  for (size_t i = before; i < later.size(); ++i) {
    EXPECT_NE(later[i].id, proto::kMsgClientRegister);
    if (later[i].id == proto::kMsgClientUp) {
      EXPECT_EQ(inform_of(later[i]).machine.machine_id, id);
    }
  }
  EXPECT_EQ(later.back().id, proto::kMsgClientDown);
}

TEST_F(AgentLifecycle, UnreachableServerLeavesTheIdUnwritten) {
  Agent agent(config());
  ASSERT_EQ(agent.AgentStart(), kAgentStarted);
  EXPECT_FALSE(agent.ini().read_text("LocalData", "ID"));
  EXPECT_EQ(agent.stored_machine_id(), 0u);
}

TEST_F(AgentLifecycle, SenderCheckRelaysAndDeletions) {
  Peer server(kServer, 8200);
  ASSERT_TRUE(server.ok());
  Agent agent(config());
  std::mutex reports_mu;
  std::condition_variable reports_cv;
  std::vector<std::string> reports;  // paths handed to the product status report
  agent.set_product_status_reporter([&](uint32_t, std::string path) {
    std::lock_guard l(reports_mu);
    reports.push_back(std::move(path));
    reports_cv.notify_all();
  });
  ASSERT_EQ(agent.AgentStart(), kAgentStarted);
  QcommHandle stranger = QcommOpenOn(kStranger, 0, kOffset);
  ASSERT_NE(stranger, nullptr);
  const ByteWriter loop_word = [] {
    ByteWriter w;
    w.u32(0x7F000001);
    return w;
  }();
  auto send_from = [&](QcommHandle ep, uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(ep, kAgentAddr, 8100, id, static_cast<uint32_t>(data.size()), data.empty() ? nullptr : data.data());
  };

  // A stranger is rejected twice in the log and gets no answer.
  EXPECT_EQ(send_from(stranger, proto::kMsgLoopbackCheck, loop_word.data()), QCOMM_RELEASED);
  EXPECT_EQ(count_in_log("was rejected."), 1u);
  EXPECT_EQ(count_in_log("was rejected too."), 1u);

  // Named by GuiServer (as the console writes it): rejected once, then handled.
  ASSERT_EQ(agent.ini().update([](IniTreeDb& t) {
    return t.SetValue("ConnectInfo", "GuiServer", static_cast<int32_t>(kStranger), "%d") == 1;
  }), 1);
  EXPECT_EQ(send_from(stranger, proto::kMsgLoopbackCheck, loop_word.data()), 1);
  EXPECT_EQ(count_in_log("was rejected."), 2u);
  EXPECT_EQ(count_in_log("was rejected too."), 1u);

  // 8030 answers 1 only for the loopback word.
  EXPECT_EQ(send_from(server.endpoint(), proto::kMsgLoopbackCheck, {2, 0, 0, 0}), 0);
  EXPECT_EQ(send_from(server.endpoint(), proto::kMsgLoopbackCheck, {}), 0);

  // 8005 to a local program is relayed; one naming the agent's own port is not
  // (the receiver would wait on itself and hear nothing else).
  Peer local_program(kAgentAddr, 9500);
  ASSERT_TRUE(local_program.ok());
  auto pair = [](uint32_t port) {
    ByteWriter w;
    w.u32(0x10000001);
    w.u32(0x0A0B0C0D);
    w.u32(port);
    return w.take();
  };
  (void)send_from(server.endpoint(), proto::kMsgStopTask, pair(9500));
  EXPECT_TRUE(local_program.wait_for(proto::kMsgStopTask, 1, kHangLimit));
  EXPECT_EQ(local_program.with_id(proto::kMsgStopTask)[0].sender, 0x7F000001u);
  (void)send_from(server.endpoint(), proto::kMsgStopTask, pair(8100));
  (void)QcommSetTimeout(server.endpoint(), 1, 3000);
  EXPECT_EQ(send_from(server.endpoint(), proto::kMsgLoopbackCheck, loop_word.data()), 1);

  // 31002 names a folder of this machine to pack: taken from a program of this
  // machine only, not from the server (nor from the console GuiServer names).
  auto avs_notice = [](const std::string& path) {
    ByteWriter w;
    w.u32(0x44);
    w.bytes(std::vector<uint8_t>(64, 0));  // the path begins at offset 68
    w.cstring(path);
    return w.take();
  };
  const std::string report = dir_ + "/elsewhere/report.txt";
  EXPECT_EQ(send_from(server.endpoint(), proto::kMsgAvsReportReady, avs_notice(report)), 0);
  EXPECT_EQ(send_from(stranger, proto::kMsgAvsReportReady, avs_notice(report)), 0);
  EXPECT_EQ(count_in_log("refused: not a program of this machine"), 2u) << log();
  EXPECT_EQ(QcommSend(local_program.endpoint(), kLoopback, 8100, proto::kMsgAvsReportReady,
                      static_cast<uint32_t>(avs_notice(report).size()), avs_notice(report).data()),
            1);
  {
    // The hook runs right after the answer; the earlier two never reached it.
    std::unique_lock l(reports_mu);
    EXPECT_TRUE(reports_cv.wait_for(l, kHangLimit, [&] { return !reports.empty(); }));
    EXPECT_EQ(reports, std::vector<std::string>{report});
  }

  // Deletions: inside the result folder with ".rsp" only.
  const std::string inside = home_ + "/Task Results/0000000100000002.rsp";
  const std::string outside = home_ + "/keep.rsp";
  ASSERT_TRUE(write_file_atomic(inside, std::string_view("r")));
  ASSERT_TRUE(write_file_atomic(outside, std::string_view("r")));
  auto name = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end() + 0); };
  EXPECT_EQ(send_from(server.endpoint(), proto::kMsgDeleteResultFile, name(inside)), 1);
  EXPECT_EQ(send_from(server.endpoint(), proto::kMsgDeleteResultFile, name(outside)), 0);
  EXPECT_EQ(send_from(server.endpoint(), proto::kMsgDeleteResultFile, name(home_ + "/Task Results/../keep.rsp")), 0);
  EXPECT_TRUE(vr::testing::wait_until([&] { return !fs::exists(inside); }, kHangLimit));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(outside));

  (void)QcommClose(stranger);
}

TEST_F(AgentLifecycle, ProductsRestoredFromTheBackup) {
  const std::string mine = "[Root]\nName\t= InstalledProducts\n\n[P1]\nParent\t= root\nName\t= Demo\n";
  ASSERT_TRUE(write_file_atomic(home_ + "/products.dat.bak", mine));
  {
    Agent agent(config());
    ASSERT_EQ(agent.AgentStart(), kAgentStarted);
    EXPECT_EQ(read_text_file(home_ + "/products.dat"), std::optional<std::string>(mine));
  }
}

TEST_F(AgentLifecycle, FailedStartStopsCleanlyAndSaysGoodbye) {
  Peer server(kServer, 8200);
  ASSERT_TRUE(server.ok());
  // The file-transfer port of this machine is taken.
  QcommHandle squatter = QcommOpenOn(kBusyAddr, 700, kOffset);
  ASSERT_NE(squatter, nullptr);
  {
    Agent agent(config(kBusyAddr));
    EXPECT_EQ(agent.AgentStart(), kAgentNoTransferEndpoint);
    EXPECT_TRUE(agent.stop_requested());
    EXPECT_EQ(agent.AgentWaitForStop(), 0) << "the wait hook does not hang after a failed start";
  }
  ASSERT_FALSE(server.messages().empty());
  EXPECT_EQ(server.messages().back().id, proto::kMsgClientDown);
  (void)QcommClose(squatter);

  // The message port taken: code 2, nothing started, nothing sent.
  QcommHandle squatter2 = QcommOpenOn(kBusyAddr, 8100, kOffset);
  ASSERT_NE(squatter2, nullptr);
  const size_t before = server.messages().size();
  {
    Agent agent(config(kBusyAddr));
    EXPECT_EQ(agent.AgentStart(), kAgentNoEndpoint);
  }
  EXPECT_EQ(server.messages().size(), before);
  (void)QcommClose(squatter2);
}

TEST_F(AgentLifecycle, AntivirusStatusOnTheFirstAndEvery24thReport) {
  Peer server(kServer, 8200);
  ASSERT_TRUE(server.ok());
  write_ini("[LocalData]\nKVTServ\t= " + format_ipv4(kServer) + "\nInformInterval\t= 100000\nID\t= 00C0FFEE\n");
  Agent agent(config());
  ASSERT_EQ(agent.AgentStart(), kAgentStarted);  // report 1, then the status once more
  for (int call = 2; call <= 50; ++call) ASSERT_EQ(agent.InformServer(proto::kMsgClientUp), 1);
  // Which reports were preceded by a 25001 (the one after the start's report aside).
  std::vector<int> with_status;
  int report = 0;
  bool status_pending = false;
  for (const auto& m : server.messages()) {
    if (m.id == proto::kMsgUpdateAvStats) status_pending = true;
    if (m.id == proto::kMsgClientUp) {
      ++report;
      if (status_pending) with_status.push_back(report);
      status_pending = false;
    }
  }
  EXPECT_EQ(report, 50);
  EXPECT_EQ(with_status, (std::vector<int>{1, 2, 25, 49})) << "2: the start's own send after report 1";
}

TEST_F(AgentLifecycle, FileServingOnlyOwnFolderToAcceptedSenders) {
  Agent agent(config());
  ASSERT_EQ(agent.AgentStart(), kAgentStarted);
  ASSERT_TRUE(write_file_atomic(home_ + "/Task Results/0000000100000002.rsp", std::string_view("[General]\n")));
  // The server's machine fetches with an endpoint of its own; a stranger likewise.
  QcommHandle from_server = QcommOpenOn(kServer, 0, kOffset);
  QcommHandle from_stranger = QcommOpenOn(kStranger, 0, kOffset);
  ASSERT_NE(from_server, nullptr);
  ASSERT_NE(from_stranger, nullptr);
  QftGetOptions quick;
  quick.size_wait_ms = 2000;
  quick.block_wait_ms = 1000;
  (void)QcommSetTimeout(from_stranger, 1, 2000);
  struct Case {
    const char* what;
    QcommHandle ep;
    std::string remote;
    bool fetched;
  };
  const Case cases[] = {
      {"a result file, asked by the server", from_server, home_ + "/Task Results/0000000100000002.rsp", true},
      {"the same file, asked by a stranger", from_stranger, home_ + "/Task Results/0000000100000002.rsp", false},
      {"a file outside the agent's folder", from_server, dir_ + "/root/etc/machine-id", false},
      {"a way out of the folder", from_server, home_ + "/Task Results/../../root/etc/machine-id", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string local = dir_ + "/fetched" + std::to_string(++n);
    const int32_t rc = qft_getfile(c.ep, kAgentAddr, c.remote, local, quick);
    EXPECT_EQ(rc == 0, c.fetched) << c.what << ": " << rc;
    EXPECT_EQ(fs::exists(local), c.fetched) << c.what;
  }
  EXPECT_EQ(read_text_file(dir_ + "/fetched1"), std::optional<std::string>("[General]\n"));
  (void)QcommClose(from_server);
  (void)QcommClose(from_stranger);
}

}  // namespace
}  // namespace vr::agent
