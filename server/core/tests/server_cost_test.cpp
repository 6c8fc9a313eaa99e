// What the server's work costs its dispatcher: a message the dispatcher sends
// on to the agent of the server's own machine, a task status or a machine's
// notice it tells the console, or a confirmation to a peer, does not hold up
// the messages after it, however long that agent, the console or the peer
// takes to answer; and one machine's forwards cannot crowd out the others'.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/base/bytes.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "server/core/tests/dispatcher_fixture.h"

namespace vr::server {
namespace {

using testing::ConsoleMode;
using testing::DispatcherTest;

class ServerCost : public DispatcherTest {
 protected:
  void TearDown() override {
    release_held();
    local_agent_.reset();
    DispatcherTest::TearDown();
  }
  // An agent's endpoint at `addr` that takes every message and answers none
  // until release_held().
  std::unique_ptr<qcomm::testing::ScriptedPeer> holding_agent(uint32_t addr) {
    auto peer = std::make_unique<qcomm::testing::ScriptedPeer>(addr, proto::kAgentPort, 0);
    peer->set_script([this](const qcomm::testing::Received&) -> std::optional<int32_t> {
      hold();
      return 1;
    });
    return peer;
  }
  // A stand-in for the local agent (the server's own address, port 8100, as
  // 127.0.0.1 reaches it) that holds its messages.
  void hold_local_agent() {
    local_agent_ = holding_agent(server_addr_);
    ASSERT_NE(local_agent_->ep(), nullptr);
  }
  void hold() {
    std::unique_lock lock(hold_mu_);
    hold_cv_.wait(lock, [this] { return released_; });
  }
  // A console logged in that holds every message `id` until release_held()
  // and answers the others at once.
  void console_holding(uint32_t id) {
    start_console(ConsoleMode::kAnswer);
    ASSERT_EQ(login(console_), 1);
    console_peer_->set_script([this, id](const qcomm::testing::Received& m) -> std::optional<int32_t> {
      if (m.id == id) hold();
      return 1;
    });
  }
  // A machine registered at agent_addr_, sending from `*agent`.
  void register_agent(uint32_t machine_id, QcommHandle* agent) {
    *agent = QcommOpenOn(agent_addr_, 9310, 0);
    ASSERT_NE(*agent, nullptr);
    ASSERT_EQ(QcommSetTimeout(*agent, 1, 5000), 0);
    proto::InformRecord inform;
    inform.machine.name = "ALPHA";
    inform.machine.machine_id = machine_id;
    ASSERT_EQ(send_from(*agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  }
  void release_held() {
    {
      std::lock_guard lock(hold_mu_);
      released_ = true;
    }
    hold_cv_.notify_all();
  }

  std::unique_ptr<qcomm::testing::ScriptedPeer> local_agent_;
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  bool released_ = false;
};

// The console's messages that are sent on to the local agent are answered at
// once, and so is the console's next message while the local agent holds the
// first forward; the agent gets them all, in order, once it answers again. The
// server would wait for the local agent without limit, the console gives up
// after its usual time-out: a dispatcher that waited on the forward would
// leave the next message unanswered.
TEST_F(ServerCost, TheDispatcherAnswersWhileTheLocalAgentDoesNot) {
  hold_local_agent();
  ASSERT_EQ(QcommSetTimeout(server_->endpoint(), 1, 0), 0);
  start_console(ConsoleMode::kAnswer);
  ASSERT_EQ(login(console_), 1);
  const struct {
    uint32_t id;
    std::vector<uint8_t> data;  // what the console sends
    std::vector<uint8_t> sent_on;  // what the local agent gets
  } cases[] = {
      {proto::kMsgRequestUpdateIni, {7, 7}, {}},  // sent on without its data
      {proto::kMsgAutomaticUpdate, proto::encode_u32(1), proto::encode_u32(1)},
      {proto::kMsgLiveCheckUpdate, {1, 2, 3}, {1, 2, 3}},
      {proto::kMsgLiveUpdateList, {4, 5}, {4, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_from(console_, c.id, c.data), proto::kStatusOk) << c.id;
    ASSERT_EQ(send_from(console_, proto::kMsgServerTime), proto::kStatusOk) << "after " << c.id;
  }
  ASSERT_TRUE(local_agent_->wait_count(cases[0].id, 1, std::chrono::seconds(20)));
  release_held();
  ASSERT_TRUE(local_agent_->wait_count(std::rbegin(cases)->id, 1, std::chrono::seconds(20)));
  const auto forwards = local_agent_->messages();
  ASSERT_EQ(forwards.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(forwards[i].id, cases[i].id);
    EXPECT_EQ(forwards[i].data, cases[i].sent_on) << cases[i].id;
  }
}

// An agent's answers about its task are each answered at once while the
// console holds the first task status they cause unanswered; the console then
// gets every status, in the order of the answers. The server would wait for
// the console without limit: a dispatcher that told the console itself would
// leave the agent's second answer to its time-out.
TEST_F(ServerCost, AnAgentsTaskAnswersAreTakenWhileTheConsoleDoesNotAnswer) {
  constexpr uint32_t kMachine = 0x00A11CE0, kTask = 0x10000050;
  ASSERT_EQ(QcommSetTimeout(server_->endpoint(), 1, 0), 0);
  console_holding(proto::kMsgTaskStatus);
  QcommHandle agent = nullptr;
  register_agent(kMachine, &agent);
  ASSERT_EQ(server_->active_tasks().AddActiveTask(kMachine, kTask, 8100, proto::SchedEventRecord{}, 10, "Scan",
                                                  agent_addr_),
            0);
  const auto pair = proto::encode_task_pair({kTask, kMachine});
  const struct {
    uint32_t id;
    std::vector<uint8_t> data;
    uint32_t state;  // of the status the console gets
  } answers[] = {
      {proto::kMsgTaskPackageTaken, proto::encode_package_taken({1, kTask, kMachine}), 0xC02},
      {proto::kMsgTaskSentToClient, pair, 0xC02},
      {proto::kMsgTaskStarted, pair, 0xC08},
  };
  for (const auto& a : answers) EXPECT_EQ(send_from(agent, a.id, a.data), proto::kStatusOk) << a.id;
  ASSERT_TRUE(wait_until_count(proto::kMsgTaskStatus, 1, std::chrono::seconds(20)));
  release_held();
  ASSERT_TRUE(wait_until_count(proto::kMsgTaskStatus, static_cast<int>(std::size(answers)), std::chrono::seconds(20)));
  std::vector<uint32_t> states;
  for (const auto& m : console_messages()) {
    proto::TaskStatus st;
    if (m.id == proto::kMsgTaskStatus && proto::decode_task_status(m.data, &st)) {
      EXPECT_EQ(st.task_id, kTask);
      EXPECT_EQ(st.machine_id, kMachine);
      states.push_back(st.state);
    }
  }
  std::vector<uint32_t> expected;
  for (const auto& a : answers) expected.push_back(a.state);
  EXPECT_EQ(states, expected);
  (void)QcommClose(agent);
}

// What a machine's messages tell the console (a live update's status and
// list, an older agent's alert) is answered to the machine at once while the
// console holds the first notice unanswered. The console then gets the
// newest notice of each kind and machine, in the order they came: a live
// update status that a newer one overtook while it waited is not sent.
TEST_F(ServerCost, AMachinesNoticesForTheConsoleAreTakenWhileTheConsoleDoesNotAnswer) {
  ASSERT_EQ(QcommSetTimeout(server_->endpoint(), 1, 0), 0);
  console_holding(proto::kMsgLiveUpdateStatus);
  QcommHandle agent = nullptr;
  register_agent(0x00A11CE0, &agent);
  const std::vector<uint8_t> first(32, 1);
  ASSERT_EQ(send_from(agent, proto::kMsgLiveUpdateStatus, first), proto::kStatusOk);
  ASSERT_TRUE(wait_until_count(proto::kMsgLiveUpdateStatus, 1, std::chrono::seconds(20)));
  const struct {
    uint32_t id;
    std::vector<uint8_t> data;
  } later[] = {
      {proto::kMsgLiveUpdateStatus, std::vector<uint8_t>(32, 2)},  // overtaken by the next
      {proto::kMsgLiveUpdateStatus, std::vector<uint8_t>(32, 3)},
      {proto::kMsgLiveStatus, {'l', 'i', 's', 't', 0}},
      {proto::kMsgAlertFromOldAgent, {}},
  };
  for (const auto& m : later) EXPECT_EQ(send_from(agent, m.id, m.data), proto::kStatusOk) << m.id;
  release_held();
  ASSERT_TRUE(wait_until_count(proto::kMsgOldAgentAlertNotice, 1, std::chrono::seconds(20)));
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> got;
  for (const auto& m : console_peer_->messages()) {
    if (m.id == proto::kMsgLiveUpdateStatus || m.id == proto::kMsgLiveStatus) got.emplace_back(m.id, m.data);
    if (m.id == proto::kMsgOldAgentAlertNotice) got.emplace_back(m.id, std::vector<uint8_t>{});
  }
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected = {
      {proto::kMsgLiveUpdateStatus, first},
      {proto::kMsgLiveUpdateStatus, later[1].data},
      {proto::kMsgLiveStatus, later[2].data},
      {proto::kMsgOldAgentAlertNotice, {}},
  };
  EXPECT_EQ(got, expected);
  (void)QcommClose(agent);
}

// A peer at an unregistered address that names a deleted machine in an alert
// notice is told the alert is taken (so a deleted machine's agent stops
// announcing it), but the dispatcher does not wait for the peer's answer: a
// peer that never answers holds up nothing else. The server would wait
// without limit: a dispatcher that sent the confirmation itself would leave
// the peer's next message to its time-out.
TEST_F(ServerCost, APeerNamingADeletedMachineInAnAlertNoticeDoesNotHoldTheDispatcher) {
  constexpr uint32_t kMachine = 0x00A11CE1;
  ASSERT_EQ(QcommSetTimeout(server_->endpoint(), 1, 0), 0);
  QcommHandle agent = nullptr;
  register_agent(kMachine, &agent);
  ASSERT_EQ(server_->machines().SetMachineDeletedById(kMachine, 1), 1);
  auto peer = holding_agent(other_addr_);
  ASSERT_NE(peer->ep(), nullptr);
  QcommHandle stranger = QcommOpenOn(other_addr_, 9311, 0);
  ASSERT_NE(stranger, nullptr);
  ASSERT_EQ(QcommSetTimeout(stranger, 1, 5000), 0);
  auto notice = [&](const std::string& path) {
    ByteWriter w;
    w.u32(kMachine);
    w.cstring(path);
    return send_from(stranger, proto::kMsgAlertReady, w.data());
  };
  EXPECT_EQ(notice("/alerts/00000001.alert"), 1);
  ASSERT_TRUE(peer->wait_count(proto::kMsgAlertConfirmed, 1, std::chrono::seconds(20)));
  EXPECT_EQ(notice("/alerts/00000002.alert"), 1);
  EXPECT_EQ(send_from(stranger, proto::kMsgServerPing), proto::kStatusOk);
  release_held();
  ASSERT_TRUE(peer->wait_count(proto::kMsgAlertConfirmed, 2, std::chrono::seconds(20)));
  std::vector<std::string> confirmed;
  for (const auto& m : peer->messages()) {
    if (m.id == proto::kMsgAlertConfirmed) confirmed.emplace_back(reinterpret_cast<const char*>(m.data.data()));
  }
  EXPECT_EQ(confirmed, (std::vector<std::string>{"/alerts/00000001.alert", "/alerts/00000002.alert"}));
  (void)QcommClose(stranger);
  (void)QcommClose(agent);
}

// A machine's package deletions go on to the local agent within the
// machine's share of that agent's queue: while the local agent holds the
// first one, a machine that sends many more gets the rest refused beyond its
// share, and the console's forward that comes after them still reaches the
// local agent.
TEST_F(ServerCost, AMachineFloodingTheLocalAgentsQueueCrowdsOutNoOtherForward) {
  constexpr uint32_t kMachine = 0x00A11CE2;
  hold_local_agent();
  ASSERT_EQ(QcommSetTimeout(server_->endpoint(), 1, 0), 0);
  start_console(ConsoleMode::kAnswer);
  ASSERT_EQ(login(console_), 1);
  QcommHandle agent = nullptr;
  register_agent(kMachine, &agent);
  char name[40];
  std::snprintf(name, sizeof name, "/%08x%08x.xip", 0x10000051u, kMachine);
  const std::string path = server_->paths().pending_tasks_dir + name;
  std::vector<uint8_t> package(path.begin(), path.end());
  package.push_back(0);
  ASSERT_EQ(send_from(agent, proto::kMsgDeletePackageFile, package), proto::kStatusOk);
  ASSERT_TRUE(local_agent_->wait_count(proto::kMsgDeletePackageFile, 1, std::chrono::seconds(20)));
  constexpr size_t kMore = Server::kLocalAgentShare + 20;
  size_t taken = 0;
  for (size_t i = 0; i < kMore; ++i) {
    const int32_t rc = send_from(agent, proto::kMsgDeletePackageFile, package);
    ASSERT_TRUE(rc == proto::kStatusOk || rc == proto::kStatusFailed) << rc;
    if (rc == proto::kStatusOk) ++taken;
  }
  EXPECT_EQ(taken, Server::kLocalAgentShare);
  ASSERT_EQ(send_from(console_, proto::kMsgAutomaticUpdate, proto::encode_u32(1)), proto::kStatusOk);
  release_held();
  ASSERT_TRUE(local_agent_->wait_count(proto::kMsgAutomaticUpdate, 1, std::chrono::seconds(20)));
  EXPECT_EQ(local_agent_->count(proto::kMsgDeletePackageFile), 1 + Server::kLocalAgentShare);
  // The share is given back as the forwards go: the machine may send again.
  EXPECT_EQ(send_from(agent, proto::kMsgDeletePackageFile, package), proto::kStatusOk);
  (void)QcommClose(agent);
}

// One machine that answers about its task over and over while the console
// holds the first status gets its statuses to the console only up to its share
// of the task notices' relay; another machine's status after the flood still
// gets there, in its turn.
TEST_F(ServerCost, AMachineFloodingTheTaskNoticesIsHeldToItsShare) {
  constexpr uint32_t kA = 0x00A11CE3, kB = 0x00B0B0B3, kTask = 0x10000052;
  ASSERT_EQ(QcommSetTimeout(server_->endpoint(), 1, 0), 0);
  console_holding(proto::kMsgTaskStatus);
  QcommHandle a = nullptr;
  register_agent(kA, &a);
  QcommHandle b = QcommOpenOn(other_addr_, 9312, 0);
  ASSERT_NE(b, nullptr);
  proto::InformRecord inform;
  inform.machine.name = "BETA";
  inform.machine.machine_id = kB;
  ASSERT_EQ(send_from(b, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  for (const auto& [machine, addr] : {std::pair{kA, agent_addr_}, std::pair{kB, other_addr_}}) {
    ASSERT_EQ(server_->active_tasks().AddActiveTask(machine, kTask, 8100, proto::SchedEventRecord{}, 10, "Scan", addr),
              0);
  }
  const auto started = [&](QcommHandle from, uint32_t machine) {
    return send_from(from, proto::kMsgTaskStarted, proto::encode_task_pair({kTask, machine}));
  };
  ASSERT_EQ(started(a, kA), proto::kStatusOk);
  ASSERT_TRUE(wait_until_count(proto::kMsgTaskStatus, 1, std::chrono::seconds(20)));
  for (size_t i = 0; i < ConsoleRelay::kDefaultOwnerShare + 10; ++i) ASSERT_EQ(started(a, kA), proto::kStatusOk) << i;
  ASSERT_EQ(started(b, kB), proto::kStatusOk);
  release_held();
  const auto of = [this](uint32_t machine) {
    size_t n = 0;
    for (const auto& m : console_peer_->messages()) {
      proto::TaskStatus st;
      if (m.id == proto::kMsgTaskStatus && proto::decode_task_status(m.data, &st) && st.machine_id == machine) ++n;
    }
    return n;
  };
  // A's first, its share, then B's: the last to come.
  ASSERT_TRUE(wait_until_count(proto::kMsgTaskStatus, static_cast<int>(ConsoleRelay::kDefaultOwnerShare) + 2,
                               std::chrono::seconds(20)));
  EXPECT_EQ(of(kB), 1u);
  EXPECT_EQ(of(kA), 1 + ConsoleRelay::kDefaultOwnerShare);
  (void)QcommClose(b);
  (void)QcommClose(a);
}

}  // namespace
}  // namespace vr::server
