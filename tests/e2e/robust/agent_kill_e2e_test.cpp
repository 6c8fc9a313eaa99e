// The agent killed with SIGKILL at random points while it takes tasks in (8000,
// the package fetched, run, its result announced with 8190) and writes alerts
// (16000 from the local product, the stored file announced with 16007), then
// started again, trial after trial in one agent folder: every result and alert
// file it announced is still there and whole, the next start leaves no
// temporary file behind, and it announces its stored alerts again. The server
// is played by the test. The seed is printed (VR_CRASH_SEED repeats a run).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/packed/packed_file.h"
#include "common/proto/payloads.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/robust/crash_support.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// This scenario's addresses: 127.115.<210..249>.x.
const LoopbackBlock kNet{115, static_cast<uint8_t>(210 + ::getpid() % 40)};
const uint32_t kServer = kNet.host(1);
const uint32_t kAgent = kNet.host(3);
constexpr int kTrials = 6;

// What the agent told the server: announced alert files and result files.
struct ServerInbox {
  std::mutex mu;
  std::vector<std::string> alerts;   // 16007 paths, in order
  std::vector<std::string> results;  // 8190 / 8192 paths
};

std::string text_after(const uint8_t* b, uint32_t length, uint32_t skip) {
  if (length <= skip) return {};
  std::string s(reinterpret_cast<const char*>(b + skip), length - skip);
  return s.substr(0, s.find('\0'));
}

int32_t on_server_message(void* context, uint32_t, uint32_t, uint32_t id, uint32_t length, const void* data) {
  auto* inbox = static_cast<ServerInbox*>(context);
  const auto* b = static_cast<const uint8_t*>(data);
  std::lock_guard lock(inbox->mu);
  if (id == 16007) inbox->alerts.push_back(text_after(b, length, 4));
  if (id == 8190 || id == 8192) inbox->results.push_back(text_after(b, length, 4));
  return 1;
}

class AgentKill : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    packages_ = tmp_.sub("packages");
    product_ = tmp_.sub("product");
    fs::create_directories(packages_);
    fs::create_directories(product_);
  }

  std::unique_ptr<Process> restart_agent() {
    auto p = start_on_machine(tmp_, "vragent", {"debug"}, kAgent,
                              {{"VR_HOME", agent_home_of(tmp_, kAgent)}, {"VR_SYSTEMCTL", ""}});
    // Port 700 opens after the start's clean-up.
    if (!p || !wait_for_port(kAgent, real_port(8100), Ms(15000)) || !wait_for_port(kAgent, real_port(700), Ms(15000))) {
      return nullptr;
    }
    return p;
  }

  // A "getproducts" task package for `task_id`, served from the server's machine.
  std::string package(uint32_t task_id, uint32_t machine_id) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x.tsk", task_id, machine_id);
    const std::string task = packages_ + "/" + name;
    EXPECT_TRUE(write_file_atomic(task, std::string("[Task]\nName\t= kill\nType\t= getproducts\nqCommID\t= 8100\n")));
    const std::string pkg = packages_ + "/" + std::to_string(task_id) + ".xip";
    EXPECT_EQ(PackSingleFile(pkg, task), 1);
    return pkg;
  }

  TempDir tmp_{"vr_e2e_agent_kill"};
  std::string packages_, product_;
};

TEST_F(AgentKill, AnnouncedResultsAndAlertsSurviveAKillAndTheNextStartIsClean) {
  const uint32_t seed = crash_seed();
  std::printf("agent kill trials: seed %u (VR_CRASH_SEED=%u repeats them)\n", seed, seed);
  std::mt19937 rng(seed);

  ServerInbox inbox;
  QcommHandle server = QcommOpenOn(kServer, 8200, port_offset());
  ASSERT_NE(server, nullptr);
  ASSERT_GE(QcommSetCallback(server, on_server_message, &inbox), QCOMM_RELEASED_WAIT);
  ASSERT_EQ(QcommSetTimeout(server, 1, 3000), 0);
  auto qft = Process::start({bin_path("vrqft"), {"serve", packages_, "--accept", addr_text(kAgent)},
                             machine_env(tmp_, kServer), tmp_.path(), tmp_.sub("server_qft.out")});
  ASSERT_TRUE(qft);
  ASSERT_TRUE(wait_for_text(qft->output_path(), "serving on", Ms(10000))) << qft->output();
  // The local product: on the agent's machine, addressing 127.0.0.1.
  QcommHandle product = QcommOpenOn(kAgent, 6826, port_offset());
  ASSERT_NE(product, nullptr);
  ASSERT_EQ(QcommSetTimeout(product, 1, 3000), 0);

  const std::string home = agent_home_of(tmp_, kAgent);
  auto agent = start_agent_machine(tmp_, kAgent, kServer, "killed");
  ASSERT_TRUE(agent);
  ASSERT_TRUE(wait_until([&] { return agent_stored_id(home) != 0; }, Ms(20000))) << agent->output();
  const uint32_t machine_id = agent_stored_id(home);

  std::set<std::string> announced_alerts, announced_results;
  uint32_t next_task = 0x21000000, next_alert = 0;
  size_t total_lost = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    // Tasks: each 8000 names a package of its own.
    load.emplace_back([&] {
      while (!stop) {
        const uint32_t task_id = next_task++;
        const auto data = proto::encode_task_exec({task_id, kAgent, package(task_id, machine_id)});
        (void)QcommSend(server, kAgent, 8100, 8000, static_cast<uint32_t>(data.size()), data.data());
        std::this_thread::sleep_for(Ms(20));
      }
    });
    // Alerts from the local product.
    load.emplace_back([&] {
      while (!stop) {
        const uint32_t n = next_alert++;
        const std::string file = product_ + "/alert" + std::to_string(n) + ".txt";
        if (!write_file_atomic(file, "[General]\nProduct_name=\"Kill Test\"\n\n[Alert]\nLevel=2\nSubject=\"alert " +
                                         std::to_string(n) + "\"\nLine0000=\"the last line of alert " +
                                         std::to_string(n) + "\"\n")) {
          continue;
        }
        const auto data = proto::encode_path(file);
        (void)QcommSend(product, kLoopback, 8100, 16000, static_cast<uint32_t>(data.size()), data.data());
      }
    });
    const int delay_ms = std::uniform_int_distribution<int>(300, 1500)(rng);
    std::this_thread::sleep_for(Ms(delay_ms));
    ASSERT_TRUE(agent->signal(SIGKILL));
    (void)agent->wait_exit(Ms(5000));
    stop = true;
    for (auto& t : load) t.join();
    {
      std::lock_guard lock(inbox.mu);
      announced_alerts.insert(inbox.alerts.begin(), inbox.alerts.end());
      announced_results.insert(inbox.results.begin(), inbox.results.end());
      inbox.alerts.clear();
      inbox.results.clear();
    }
    std::printf("trial %d: killed after %d ms; %zu results and %zu alerts announced so far\n", trial + 1, delay_ms,
                announced_results.size(), announced_alerts.size());

    agent = restart_agent();
    ASSERT_TRUE(agent);
    // Clean: no temporary file of a
    // save or of an alert writer is left.
    std::vector<std::string> left = left_behind(home);
    for (const auto& e : fs::directory_iterator(home + "/Alerts")) {
      const std::string name = e.path().filename().string();
      if (name.size() > 10 && name.substr(name.size() - 10) == ".alert.tmp") left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();

    // Every announced file is there and whole.
    size_t lost = 0;
    for (const auto& path : announced_results) {
      const std::string text = read_text(path);
      if (text.find("[") == std::string::npos) {
        ++lost;
        ADD_FAILURE() << "result " << path << " lost or empty";
      }
    }
    for (const auto& path : announced_alerts) {
      const std::string text = read_text(path);
      const size_t subject = text.find("\"alert ");
      if (subject == std::string::npos || text.find("the last line of alert") == std::string::npos ||
          text.find("Machine_ID") == std::string::npos) {
        ++lost;
        ADD_FAILURE() << "alert " << path << " lost or cut short: " << text;
      }
    }
    // The restarted agent announces its stored alerts again.
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lock(inbox.mu);
      const std::set<std::string> again(inbox.alerts.begin(), inbox.alerts.end());
      for (const auto& p : announced_alerts) {
        if (!again.count(p)) return false;
      }
      return true;
    }, Ms(15000))) << "stored alerts not announced again after the start";
    EXPECT_EQ(lost, 0u) << "after trial " << trial + 1;
    total_lost += lost;
  }
  EXPECT_EQ(agent->stop(Ms(20000)), 0) << agent->output();
  std::printf("agent kill trials: %d, acknowledged changes: %zu (%zu results, %zu alerts announced), lost: %zu\n",
              kTrials, announced_results.size() + announced_alerts.size(), announced_results.size(),
              announced_alerts.size(), total_lost);
  EXPECT_GT(announced_results.size(), 0u);
  EXPECT_GT(announced_alerts.size(), 0u);
  QcommClose(product);
  QcommClose(server);
  qft->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
