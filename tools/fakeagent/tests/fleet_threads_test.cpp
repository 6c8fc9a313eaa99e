// The load tool at 2,000 agents: a task reaches every agent, every agent
// fetches its package and waits with its result for the server, and the
// process keeps the threads it started with (no thread per agent, per waiting
// result or per transfer). The results are then served to the server only:
// a stranger and a path outside the agent's folders are refused.
//
// The server is played in this process (its message port answering every
// agent, its file transfer serving the task package); the agents are the real
// fakeagent program, whose threads are read from /proc.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/open_files.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/proc_stats.h"
#include "tools/fakeagent/fake_agent.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// 127.147.x.y: this test's block. The server and a stranger in 127.147.0.x,
// the agents from 127.147.1.1 on.
constexpr uint32_t kServer = (127u << 24) | (147u << 16) | 1u;
constexpr uint32_t kStranger = (127u << 24) | (147u << 16) | 2u;
constexpr uint32_t kFirstAgent = (127u << 24) | (147u << 16) | (1u << 8) | 1u;
constexpr uint32_t kAgents = 2000;
constexpr uint32_t kSeed = 7;
constexpr uint32_t kTask = 0x5CA1E;


// The server's message port: answers every agent, keeps the announced results.
struct ServerPort {
  std::mutex mu;
  std::map<uint32_t, std::string> results;  // agent address -> announced result path
  std::atomic<uint64_t> registrations{0};

  static int32_t on_message(void* ctx, uint32_t sender, uint32_t, uint32_t id, uint32_t length, const void* data) {
    auto* self = static_cast<ServerPort*>(ctx);
    std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), length);
    if (id == proto::kMsgClientRegister) ++self->registrations;
    if (id == proto::kMsgTaskResultReady) {
      proto::ResultReady r;
      if (proto::decode_result_ready(bytes, &r) && r.task_id == kTask) {
        std::lock_guard lock(self->mu);
        self->results[sender] = r.path;
      }
    }
    return 1;
  }
  size_t result_count() {
    std::lock_guard lock(mu);
    return results.size();
  }
  std::string result_of(uint32_t agent) {
    std::lock_guard lock(mu);
    auto it = results.find(agent);
    return it == results.end() ? std::string() : it->second;
  }
};

class ScaleFixFleet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    (void)raise_open_files_limit();
    fs::create_directories(tmp_.sub("server"));
    fs::create_directories(tmp_.sub("agents"));
    package_ = tmp_.sub("server") + "/00000001.pkg";
    ASSERT_TRUE(write_file_atomic(package_, std::string(1000, 'p')));  // not a package: the agents still answer
    server_ep_ = QcommOpenOn(kServer, proto::kServerPort, port_offset());
    ASSERT_NE(server_ep_, nullptr);
    ASSERT_EQ(QcommSetCallback(server_ep_, &ServerPort::on_message, &port_), QCOMM_RELEASED_WAIT);
    auto any = [](uint32_t) { return true; };
    server_qft_ = std::make_unique<QftServerThread>(QcommOpenOn(kServer, kQftPort, port_offset()),
                                                    QftServerConfig{any, {tmp_.sub("server")}, "", 20000, {}, {}});
    ASSERT_EQ(server_qft_->Start(), 0);
    fetcher_ = QcommOpenOn(kServer, 0, port_offset());
    stranger_ = QcommOpenOn(kStranger, 0, port_offset());
    ASSERT_NE(fetcher_, nullptr);
    ASSERT_NE(stranger_, nullptr);
  }
  void TearDown() override {
    if (load_) load_->stop(Ms(20000));
    for (QcommHandle ep : {fetcher_, stranger_}) {
      if (ep) (void)QcommClose(ep);
    }
    if (server_qft_) server_qft_->QftServerStop();
    if (server_ep_) {
      (void)QcommRemoveCallback(server_ep_, &ServerPort::on_message, &port_);
      (void)QcommClose(server_ep_);
    }
  }

  TempDir tmp_{"vr_scalefix"};
  std::string package_;
  ServerPort port_;
  QcommHandle server_ep_ = nullptr;
  QcommHandle fetcher_ = nullptr;   // the server's side of a result fetch
  QcommHandle stranger_ = nullptr;  // another machine asking the same
  std::unique_ptr<QftServerThread> server_qft_;
  std::unique_ptr<Process> load_;
};

TEST_F(ScaleFixFleet, ThreadsStayFixedWhileTwoThousandAgentsWaitWithResults) {
  load_ = Process::start({bin_path("fakeagent"),
                          {"--server", addr_text(kServer), "--base", addr_text(kFirstAgent), "--count",
                           std::to_string(kAgents), "--seed", std::to_string(kSeed), "--quiet", "--report-seconds",
                           "600", "--root", tmp_.sub("agents")},
                          {{"VR_QCOMM_PORT_OFFSET", std::to_string(port_offset())}},
                          tmp_.path(),
                          tmp_.sub("fakeagent.out")});
  ASSERT_TRUE(load_);
  ASSERT_TRUE(wait_for_text(tmp_.sub("fakeagent.out"), "ready ", Ms(120000))) << load_->output();
  const size_t started = process_threads(load_->pid());
  ASSERT_GT(started, 0u);

  // Every agent gets the task; the threads are watched until every result
  // waits for the server.
  std::atomic<size_t> peak{started};
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching) {
      const size_t n = process_threads(load_->pid());
      if (n > peak) peak = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto sending = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kAgents; ++i) {
    const auto exec = proto::encode_task_exec({kTask, kFirstAgent + i, package_});
    EXPECT_EQ(QcommSendWait(server_ep_, kFirstAgent + i, proto::kAgentPort, proto::kMsgTaskExec,
                            static_cast<uint32_t>(exec.size()), exec.data()),
              1)
        << "agent " << i;
  }
  std::printf("the task reached %u agents in %.1f s\n", kAgents,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - sending).count());
  const auto t0 = std::chrono::steady_clock::now();
  const bool all = wait_until([&] { return port_.result_count() == kAgents; }, Ms(240000));
  std::printf("%zu results announced in %.1f s\n", port_.result_count(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  watching = false;
  watcher.join();
  ASSERT_TRUE(all) << port_.result_count() << " of " << kAgents << " results announced\n" << load_->output();
  const size_t waiting = process_threads(load_->pid());
  std::printf("fakeagent threads at %u agents: %zu started, %zu at most during the task, %zu with every result "
              "waiting\n",
              kAgents, started, peak.load(), waiting);
  EXPECT_LE(peak.load(), started) << "threads were started for agents or transfers";
  EXPECT_LE(waiting, started);

  // The results are served to the server only, and only from the agents' folders.
  struct Case {
    const char* what;
    bool from_server;
    bool own_path;  // the announced result (else the server's package path)
    bool served;
  };
  const Case cases[] = {
      {"the server fetches the announced result", true, true, true},
      {"a stranger asks for the same result", false, true, false},
      {"the server asks for a file outside the agent's folders", true, false, false},
  };
  for (uint32_t i = 0; i < kAgents; i += 250) {
    const uint32_t agent = kFirstAgent + i;
    const std::string result = port_.result_of(agent);
    ASSERT_FALSE(result.empty());
    for (const Case& c : cases) {
      const std::string local = tmp_.sub("fetched_" + std::to_string(i) + (c.from_server ? "_s" : "_x") +
                                         (c.own_path ? "_r" : "_p"));
      QftGetOptions o;
      o.size_wait_ms = 3000;
      const int32_t rc = qft_getfile(c.from_server ? fetcher_ : stranger_, agent, c.own_path ? result : package_,
                                     local, o);
      EXPECT_EQ(rc == 0, c.served) << c.what << " (agent " << i << ", result " << rc << ")";
      if (c.served && rc == 0) {
        char id[32];
        std::snprintf(id, sizeof(id), "Machine_ID = %08X", fakeagent::fleet_first_id(kSeed) + i);
        EXPECT_NE(read_text(local).find(id), std::string::npos) << read_text(local);
      }
    }
    // The server took it: the agent deletes its result and stops serving.
    const auto del = proto::encode_path(result);
    EXPECT_EQ(QcommSendWait(server_ep_, agent, proto::kAgentPort, proto::kMsgDeleteResultFile,
                            static_cast<uint32_t>(del.size()), del.data()),
              1);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(result); }, Ms(20000))) << result;
    EXPECT_TRUE(wait_until([&] { return !port_open(agent, real_port(kQftPort)); }, Ms(20000)))
        << "agent " << i << " still serves files with nothing to serve";
  }
  EXPECT_LE(process_threads(load_->pid()), started);

  EXPECT_EQ(load_->stop(Ms(30000)), 0);
  const std::string out = load_->output();
  EXPECT_NE(out.find(" results=" + std::to_string(kAgents)), std::string::npos) << out;
  EXPECT_NE(out.find(" fetch_failures=0 "), std::string::npos) << out;
  load_.reset();
}

}  // namespace
}  // namespace vr::e2e
