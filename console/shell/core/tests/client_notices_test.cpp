// Who may speak to the console's dispatcher, and the notices about client
// machines: coalesced per machine on a few workers, so a flood of them costs
// neither a thread per notice nor a wrong row at the end.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/connect_sequence.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/core/testing/loopback_peer.h"
#include "console/shell/core/testing/records.h"
#include "qcomm/qcomm.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::machine;
using vr::console::testing::Peer;
using vr::console::testing::RecordingConsoleUi;

// Addresses in these tests are numbers with the first octet in the top byte, so 0x7F000001 is
// 127.0.0.1. Programs of the console's own machine send to it instead of to console_addr_.
constexpr uint32_t kLocalhost = 0x7F000001;

std::vector<uint8_t> inform(const proto::MachineRecord& m) {
  proto::InformRecord r;
  r.machine = m;
  return proto::encode_inform(r);
}

// The text goes out with its terminating zero, so an empty string still makes one byte of payload.
std::vector<uint8_t> text_bytes(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// The threads of this process now.
int thread_count() {
  // Linux lists one directory per thread under /proc/self/task, so counting the entries counts the
  // threads. If the folder cannot be opened the result is 0.
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) {
      // Skips the "." and ".." entries, which are not threads.
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// The most threads this process had while the object lived, sampled every
// millisecond (the sampler's own thread included).
class ThreadPeak {
 public:
  // Sampling starts inside the constructor and goes on until stop(). A thread that lives for less
  // than the pause between two samples can be missed.
  ThreadPeak() : thread_([this] {
    while (!stop_.load()) {
      const int n = thread_count();
      // The sampler is the one writer of peak_, so a separate load and store cannot lose a higher
      // value.
      if (n > peak_.load()) peak_ = n;
      std::this_thread::sleep_for(1ms);
    }
  }) {}
  // A test may return early from a failed ASSERT. Destroying a thread that is still joinable would
  // end the process, so the destructor stops and joins it too.
  ~ThreadPeak() { (void)stop(); }
  // May be called more than once: the join is skipped once the thread is gone, and the same peak
  // is returned again.
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }

 private:
  // The two atomics are declared before the thread because members are initialised in this order,
  // and the sampler reads them as soon as it starts.
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread thread_;
};

// The recording windows, with a pause before each row change when the test
// asks for one: work that takes a little time, as a real page's does, so that a
// thread per notice would show in the thread count.
class PacedUi : public RecordingConsoleUi {
 public:
  // Atomic because the test sets it while the threads that change rows may be reading it. With 0
  // the sleep returns without a real pause.
  std::atomic<int> row_pause_ms{0};
  void client_row_online(const ClientRowKey& key, const std::string& name, const std::string& ipv4_text,
                         const std::string& os_name, const std::string& online_text) override {
    pause();
    RecordingConsoleUi::client_row_online(key, name, ipv4_text, os_name, online_text);
  }
  void client_row_offline(const ClientRowKey& key, const std::string& offline_text) override {
    pause();
    RecordingConsoleUi::client_row_offline(key, offline_text);
  }
  bool set_task_state(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time,
                      const std::string& state_text, const std::string& end_time_text) override {
    pause();
    return RecordingConsoleUi::set_task_state(task_id, machine_id, state, end_time, state_text, end_time_text);
  }

 private:
  void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(row_pause_ms.load())); }
};

// A dispatcher on a real endpoint, with a scripted server as its peer. The connection state and
// the server's address are written straight into the context, so no login runs, and a test can
// change the state between two messages.
class ConsoleNoticesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The console, the server and the stranger get neighbouring addresses above one base, which
    // keeps them distinct within a test.
    const uint32_t base = ::vr::testing::test_case_base_addr(126);
    server_addr_ = base + 1;
    console_addr_ = base + 2;
    stranger_addr_ = base + 3;
    ctx_ = std::make_unique<ConsoleContext>(dir_.path());
    ep_ = QcommOpenOn(console_addr_, proto::kConsolePort, 0);
    ASSERT_NE(ep_, nullptr);
    // The context is filled in before the dispatcher starts, since who is heard depends on the
    // server address and the connection state held there.
    ctx_->endpoint = ep_;
    ctx_->server_ipv4 = server_addr_;
    ctx_->connection = kConnected;
    server_ = std::make_unique<Peer>(server_addr_, proto::kServerPort);
    ASSERT_NE(server_->ep(), nullptr);
    dispatcher_ = std::make_unique<CommDispatcher>(*ctx_, ui_);
    ASSERT_TRUE(dispatcher_->start());
  }
  // The order matters. Held questions are released first so that no worker keeps waiting for an
  // answer, then the endpoint is stopped and the dispatcher and workers are waited for. The
  // objects they use are destroyed after that, and the endpoint is closed last.
  void TearDown() override {
    if (server_) server_->release_held();
    (void)QcommStop(ep_);
    // The pointers are tested because a failed ASSERT in SetUp still leads here, with the later
    // members not yet created.
    if (dispatcher_) {
      EXPECT_TRUE(dispatcher_->wait_for_end(5000));
    }
    dispatcher_.reset();
    (void)ctx_->workers().stop_and_join(5000ms);
    server_.reset();
    ctx_.reset();
    (void)QcommClose(ep_);
  }

  // Returns the status of the send. The tests compare it with QCOMM_RELEASED, which is also what a
  // sender gets for a message the console ignores.
  int32_t send_from(QcommHandle from, uint32_t to, uint32_t id, const std::vector<uint8_t>& data) {
    return QcommSend(from, to, proto::kConsolePort, id, static_cast<uint32_t>(data.size()),
                     data.empty() ? nullptr : data.data());
  }
  int32_t send(uint32_t id, const std::vector<uint8_t>& data) {
    return send_from(server_->ep(), console_addr_, id, data);
  }
  // Waits, with a deadline, until the dispatcher's notices and the workers are done.
  bool settle(std::chrono::milliseconds limit = 20s) {
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // prolongs the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Both conditions must hold in the same look: the dispatcher's notices and the context's
      // workers are counted separately.
      if (dispatcher_->notices_idle() && ctx_->workers().running() == 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  std::string log_text() {
    std::ifstream in(ctx_->log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  ::vr::testing::TempDir dir_{"console_notices"};
  uint32_t server_addr_ = 0, console_addr_ = 0, stranger_addr_ = 0;
  std::unique_ptr<ConsoleContext> ctx_;
  // The same handle is given to the context, but the fixture opens and closes it.
  QcommHandle ep_ = nullptr;
  std::unique_ptr<Peer> server_;
  PacedUi ui_;
  std::unique_ptr<CommDispatcher> dispatcher_;
};

class SecurityConsoleSenders : public ConsoleNoticesFixture {};

TEST_F(SecurityConsoleSenders, OnlyTheServerLoggedInToAndTheLocalAgentAreHeard) {
  // Each row sends an answer (8060) whose text tells whether it was taken.
  enum class From { kServer, kStranger, kLocalAgent, kOtherLocalProgram };
  struct Row {
    const char* what;
    From from;
    int32_t connection;
    bool taken;
  } rows[] = {
      {"the server, logged in", From::kServer, kConnected, true},
      {"the server, while the login runs", From::kServer, kConnecting, true},
      {"the server after the logoff", From::kServer, kNotConnected, false},
      {"a stranger while logged in", From::kStranger, kConnected, false},
      {"a stranger while the login runs", From::kStranger, kConnecting, false},
      {"the local agent, not logged in", From::kLocalAgent, kNotConnected, true},
      {"another program of this machine", From::kOtherLocalProgram, kConnected, false},
  };
  // Each outsider differs from an accepted sender in one thing. The stranger uses the server's
  // port from another address, and the other local program shares the agent's address but has
  // another port.
  Peer stranger(stranger_addr_, proto::kServerPort);
  Peer local_agent(console_addr_, proto::kAgentPort);
  Peer local_other(console_addr_, 8201);
  ASSERT_NE(stranger.ep(), nullptr);
  ASSERT_NE(local_agent.ep(), nullptr);
  ASSERT_NE(local_other.ep(), nullptr);
  int n = 0;
  for (const Row& r : rows) {
    ctx_->connection = r.connection;
    // The text is new for each row, because an accepted answer may stay in the slot. In row three
    // the slot can still hold "answer-2.xtmp", which must not pass for "answer-3.xtmp".
    const std::string text = "answer-" + std::to_string(++n) + ".xtmp";
    int32_t status = 0;
    switch (r.from) {
      case From::kServer: status = send(proto::kMsgGetClients, text_bytes(text)); break;
      case From::kStranger:
        status = send_from(stranger.ep(), console_addr_, proto::kMsgGetClients, text_bytes(text));
        break;
      case From::kLocalAgent:
        status = send_from(local_agent.ep(), kLocalhost, proto::kMsgGetClients, text_bytes(text));
        break;
      case From::kOtherLocalProgram:
        status = send_from(local_other.ep(), kLocalhost, proto::kMsgGetClients, text_bytes(text));
        break;
    }
    // The status is the same for heard and ignored senders, so it says nothing about acceptance.
    // The slot's text decides that in the next check.
    EXPECT_EQ(status, QCOMM_RELEASED) << r.what;
    // Read without any wait, so an accepted answer has to be in its slot by the time the send
    // returns.
    EXPECT_EQ(ctx_->answer(RequestKind::kClients).text() == text, r.taken) << r.what;
  }
}

TEST_F(SecurityConsoleSenders, AStrangersDisconnectTakeoverAndBoxAreReleasedWithOneLogLine) {
  Peer stranger(stranger_addr_, proto::kServerPort);
  ASSERT_NE(stranger.ep(), nullptr);
  proto::InformRecord box;
  box.machine = machine(0, "injected text", stranger_addr_);
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> attempts = {
      {proto::kMsgServerStopping, {}},
      {proto::kMsgConsoleTakenOver, proto::encode_u32(stranger_addr_)},
      {proto::kMsgOldAgentAlertNotice, proto::encode_inform(box)},
      {proto::kMsgClientUp, inform(machine(5, "forged", stranger_addr_, 10))},
  };
  // The forged report below uses this machine's id with another name, so taking it would show as a
  // changed name in the table.
  ctx_->tables.update([&](ClientTables& t) { t.clients = {machine(5, "alpha", 0x0A000001, 0)}; });
  // Twenty rounds of four messages make 80 refused ones, for which the log may hold a single line.
  for (int round = 0; round < 20; ++round) {
    for (const auto& [id, data] : attempts) {
      EXPECT_EQ(send_from(stranger.ep(), console_addr_, id, data), QCOMM_RELEASED) << id;
    }
  }
  // Notices are applied on other threads. Without this wait the checks for "nothing happened"
  // could pass before a wrongly accepted one had its effect.
  ASSERT_TRUE(settle());
  // The streamed part is evaluated only when the check fails, and then there is at least one line
  // for front() to return.
  EXPECT_TRUE(ui_.lines().empty()) << ui_.lines().front();
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].name, "alpha");
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "released: not from the server this console is connected to"), 1u) << log;
  // The server's own stop notice still disconnects.
  EXPECT_EQ(send(proto::kMsgServerStopping, {}), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.has("disconnect"));
}

class ConsoleShellFixClientNotices : public ConsoleNoticesFixture {};

TEST_F(ConsoleShellFixClientNotices, ABurstForOneMachineRefreshesItsRowOnceWithItsLastState) {
  ctx_->tables.update([&](ClientTables& t) { t.clients = {machine(7, "seven", 0x0A000007, 0), machine(8, "eight", 0x0A000008, 0)}; });
  server_->set_bits(7, 8);
  // The first notice is being applied: its icon question waits at the server.
  server_->hold(7);
  ASSERT_EQ(send(proto::kMsgClientUp, inform(machine(7, "seven", 0x0A000007, 10))), QCOMM_RELEASED);
  // The burst must not start before the first notice is being applied. Otherwise that notice could
  // merge with the burst, and there would be one row change instead of two.
  ASSERT_TRUE(server_->wait_holding(10s));
  // A burst meanwhile: twenty reports, an alert notice, then the last report.
  for (int i = 0; i < 20; ++i) {
    auto m = machine(7, "seven", 0x0A000007, 10);
    // A different system name in each report shows which of them reached the row.
    m.os_name = "os-" + std::to_string(i);
    ASSERT_EQ(send(proto::kMsgClientUp, inform(m)), QCOMM_RELEASED);
  }
  ASSERT_EQ(send(proto::kMsgClientsChanged, proto::encode_clients_changed(7, "seven")), QCOMM_RELEASED);
  auto last = machine(7, "seven", 0x0A000099, 12);
  last.os_name = "os-last";
  ASSERT_EQ(send(proto::kMsgClientUp, inform(last)), QCOMM_RELEASED);
  // Another machine is not held up by the one being applied.
  ASSERT_EQ(send(proto::kMsgClientUp, inform(machine(8, "eight", 0x0A000008, 10))), QCOMM_RELEASED);
  // Checked while machine 7 is still held. After the release it would no longer show that the two
  // machines are independent.
  EXPECT_TRUE(ui_.wait_for("online|8/", 10s));
  server_->release_held();
  ASSERT_TRUE(settle());

  std::vector<std::string> rows7;
  for (const auto& line : ui_.lines()) {
    if (line.rfind("online|7/", 0) == 0 || line.rfind("offline|7/", 0) == 0) rows7.push_back(line);
  }
  // The 22 notices sent while the first was held (twenty reports, the alert and the last report)
  // come out as one row change.
  ASSERT_EQ(rows7.size(), 2u);  // the first notice, then the burst as one
  EXPECT_NE(rows7[1].find("|10.0.0.153|os-last|"), std::string::npos) << rows7[1];
  EXPECT_EQ(server_->asked(7), 2);  // one icon question each
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].countdown, 12);
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].ipv4, 0x0A000099u);
}

TEST_F(ConsoleShellFixClientNotices, AFloodOfAThousandNoticesKeepsTheThreadsBoundedAndEndsInEachLastState) {
  constexpr uint32_t kMachines = 40;
  constexpr int kNotices = 1000;
  for (uint32_t id = 1; id <= kMachines; ++id) {
    // Machine n gets the address 10.0.0.n and a countdown of 0, the value also expected after a
    // stop notice.
    ctx_->tables.update([&](ClientTables& t) { t.clients.push_back(machine(id, "pc" + std::to_string(id), 0x0A000000 + id, 0)); });
    server_->set_bits(id, id % 2 == 0 ? 16 : 0);
  }
  ui_.row_pause_ms = 1;
  // Taken with the dispatcher already running and before the sampler starts, so the sampler itself
  // uses one of the three extra threads allowed below.
  const int before = thread_count();
  ThreadPeak peak;

  // The script: a seeded sequence of reports, stop notices and alert notices.
  std::mt19937 rng(20261213);
  struct Last {
    bool online = false;
    int32_t countdown = 0;
    std::string os;
  };
  std::map<uint32_t, Last> expected;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kNotices; ++i) {
    const uint32_t id = 1 + rng() % kMachines;
    auto m = machine(id, "pc" + std::to_string(id), 0x0A000000 + id, 0);
    // One notice in five on average is a stop, one an alert, and the other three are reports.
    switch (rng() % 5) {
      case 0:
        m.countdown = 0;
        ASSERT_EQ(send(proto::kMsgClientDown, inform(m)), QCOMM_RELEASED);
        expected[id].online = false;
        expected[id].countdown = 0;
        break;
      // An alert carries no new state, so the expectation stays as it was. A machine that gets
      // nothing but alerts has no entry at all.
      case 1: ASSERT_EQ(send(proto::kMsgClientsChanged, proto::encode_clients_changed(id, m.name)), QCOMM_RELEASED); break;
      default:
        // Counting from 1 keeps a report's countdown apart from the 0 of a stop notice: notice 0
        // carries 1 and notice 999 carries 1000.
        m.countdown = 1 + i;
        m.os_name = "os-" + std::to_string(i);
        ASSERT_EQ(send(proto::kMsgClientUp, inform(m)), QCOMM_RELEASED);
        expected[id] = Last{true, m.countdown, m.os_name};
        break;
    }
  }
  const auto sent_in = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(settle());
  // The sampler is stopped after the notices have settled, so the peak covers applying them as
  // well as sending them.
  const int most = peak.stop();

  // No thread per notice: the dispatcher's notice workers were there before the flood.
  EXPECT_LE(most, before + 3) << "threads before " << before << ", peak " << most << ", sent in "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(sent_in).count()
                                     << " ms";
  // Every row and every node ends in the state of its machine's last notice.
  std::map<uint32_t, std::string> last_row;
  for (const auto& line : ui_.lines()) {
    for (const char* kind : {"online|", "offline|"}) {
      if (line.rfind(kind, 0) != 0) continue;
      // A row line has the machine id right after its kind, as in "online|7/", and stoul stops at
      // the first character that is not a digit.
      const uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(std::strlen(kind))));
      // Lines are read in the order they were recorded, so a later one replaces an earlier one and
      // the last remains.
      last_row[id] = line;
    }
  }
  const std::vector<proto::MachineRecord> clients = ctx_->tables.snapshot().clients;
  for (const auto& node : clients) {
    const auto it = expected.find(node.machine_id);
    if (it == expected.end()) continue;  // never reported
    const Last& want = it->second;
    EXPECT_EQ(node.countdown, want.countdown) << node.machine_id;
    // Looking up a machine without any row line gives an empty string, a case the offline branch
    // accepts.
    const std::string& row = last_row[node.machine_id];
    if (want.online) {
      EXPECT_EQ(row.rfind("online|", 0), 0u) << node.machine_id << ": " << row;
      // The bars on both sides keep "os-1" from matching inside "os-12".
      EXPECT_NE(row.find("|" + want.os + "|"), std::string::npos) << node.machine_id << ": " << row;
    } else {
      // Offline, or never shown online (the burst ended offline before it was applied).
      EXPECT_TRUE(row.empty() || row.rfind("offline|", 0) == 0) << node.machine_id << ": " << row;
    }
  }
}

TEST_F(ConsoleShellFixClientNotices, AFloodOfTaskNoticesRunsInItsOrderWithoutAThreadEach) {
  constexpr int kNotices = 1000;
  const struct {
    uint32_t state;
    const char* text;
  } states[] = {{proto::kTaskStateStarting, "Starting..."},
                {proto::kTaskStateRunning, "Running..."},
                {proto::kTaskStateFailed, "Failed"}};
  std::mt19937 rng(38009);
  std::map<std::pair<uint32_t, uint32_t>, std::string> last;
  ui_.row_pause_ms = 1;
  const int before = thread_count();
  ThreadPeak peak;
  for (int i = 0; i < kNotices; ++i) {
    // The two variables are initialised from left to right, so the seed fixes the whole sequence.
    // Five tasks on five machines give 25 rows, about 40 notices for each.
    const uint32_t task = 1 + rng() % 5, machine_id = 1 + rng() % 5;
    const auto& s = states[rng() % 3];
    const uint32_t words[] = {task, machine_id, s.state, 0};
    ASSERT_EQ(send(proto::kMsgTaskStatus, proto::encode_u32s(words)), QCOMM_RELEASED);
    last[{task, machine_id}] = s.text;
  }
  ASSERT_TRUE(settle());
  const int most = peak.stop();
  EXPECT_LE(most, before + 3) << "threads before " << before << ", peak " << most;
  // Each row shows the state of its last notice: applied in the order sent.
  std::map<std::pair<uint32_t, uint32_t>, std::string> shown;
  for (const auto& line : ui_.lines()) {
    unsigned task = 0, machine_id = 0;
    char text[64] = "";
    // The text ends at the next bar and is cut at 63 characters to leave room for the terminating
    // zero. Lines of another kind do not yield all three values and are passed over.
    if (std::sscanf(line.c_str(), "task-state|%u|%u|%63[^|]", &task, &machine_id, text) == 3) {
      shown[{task, machine_id}] = text;
    }
  }
  // Comparing whole maps also catches a row that was never shown and one that no notice asked for.
  EXPECT_EQ(shown, last);
}

}  // namespace
