// A registration storm against the real vrserver, killed with SIGKILL in the
// middle of it at several points: every machine whose registration (108041)
// was answered 1 is in machines.dat afterwards (as `vrdat dump` lists it), so
// an answer is never given for a machine a crash can still take away. The
// registrations come from many agent addresses at once, each agent from an
// address of its own, as a network whose agents start together sends them; the
// server takes new machines without a rate ([Register] NewMachinesPerMinute
// 0), as for the roll-out of a large network.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// 127.116.<pid-derived>.x: this scenario's block (another build tree may run
// it at the same moment); the agents on 127.116.<201 + sender>.x.
const LoopbackBlock kNet{116, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
constexpr uint32_t kSenders = 24;  // sending at once, each for its own agents
uint32_t agent_addr(uint32_t sender, uint32_t i) {
  return LoopbackBlock{116, static_cast<uint8_t>(201 + sender)}.host(static_cast<uint8_t>(1 + i % 254));
}

class RegistrationStorm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  // Machine ids registered by one run, stopped by SIGKILL once `kill_after`
  // registrations were answered 1. The ids answered 1.
  std::set<uint32_t> storm_then_kill(const std::string& home, uint32_t first_id, uint32_t kill_after) {
    Env env{{"VR_MACHINE_ADDR", addr_text(kServer)}, {"VR_MACHINE_ROOT", tmp_.sub("root")},
            {"VR_HOME", home}, {"VR_SYSTEMCTL", ""}};
    EXPECT_TRUE(write_file_atomic(home + "/vrserver.ini", std::string("[Register]\nNewMachinesPerMinute\t= 0\n")));
    auto server = Process::start({bin_path("vrserver"), {"debug"}, env, tmp_.path(), home + ".out"});
    EXPECT_TRUE(server);
    if (!server) return {};
    EXPECT_TRUE(wait_for_text(home + "/vrserver.log", "server started", Ms(15000))) << read_text(home + "/vrserver.log");

    std::mutex mu;
    std::set<uint32_t> answered;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> count{0};
    std::vector<std::thread> senders;
    for (uint32_t s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        // Agent after agent, each registering from its own address (a second
        // round of them shares the addresses of the first, within the
        // register's bound of machines per address).
        for (uint32_t i = 0; !stop; ++i) {
          QcommHandle ep = QcommOpenOn(agent_addr(s, i), 8100, port_offset());
          if (ep == nullptr) return;
          (void)QcommSetTimeout(ep, 1, 5000);
          proto::InformRecord inform;
          inform.kind = proto::kInformKindFull;
          inform.machine.machine_id = first_id + s * 100000 + i;
          inform.machine.name = "STORM-" + std::to_string(inform.machine.machine_id);
          inform.machine.os_name = "Linux storm";
          const auto data = proto::encode_inform(inform);
          const int32_t rc = QcommSendWait(ep, kServer, 8200, proto::kMsgClientRegister,
                                           static_cast<uint32_t>(data.size()), data.data());
          (void)QcommClose(ep);
          if (rc != proto::kStatusOk) break;  // the server is gone
          {
            std::lock_guard lock(mu);
            answered.insert(inform.machine.machine_id);
          }
          ++count;
        }
      });
    }
    EXPECT_TRUE(wait_until([&] { return count.load() >= kill_after; }, Ms(60000))) << count.load();
    EXPECT_TRUE(server->signal(SIGKILL));
    (void)server->wait_exit(Ms(10000));
    stop = true;
    for (auto& t : senders) t.join();
    return answered;
  }

  // Machine ids listed by `vrdat dump machines.dat`.
  std::set<uint32_t> dumped_ids(const std::string& home) {
    const std::string out = tmp_.sub("dump.out");
    auto dump = Process::start({bin_path("vrdat"), {"dump", home + "/machines.dat"}, {}, tmp_.path(), out});
    EXPECT_TRUE(dump);
    if (!dump) return {};
    EXPECT_EQ(dump->wait_exit(Ms(30000)), std::optional<int>(0)) << read_text(out).substr(0, 2000);
    std::set<uint32_t> ids;
    std::istringstream lines(read_text(out));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("STORM-");
      if (at == std::string::npos) continue;
      ids.insert(static_cast<uint32_t>(std::stoul(line.substr(at + 6))));
    }
    return ids;
  }

  TempDir tmp_{"vr_e2e_storm"};
};

TEST_F(RegistrationStorm, KillDuringTheStormLosesNoAnsweredMachine) {
  // Kill points: at the very start of the storm, and after a few hundred and
  // a thousand answers, when saves of a growing file are under way.
  for (uint32_t kill_after : {1u, 300u, 1500u}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " answers");
    const std::string home = tmp_.sub("server" + std::to_string(kill_after));
    fs::create_directories(home);
    const std::set<uint32_t> answered = storm_then_kill(home, 0x01000000, kill_after);
    ASSERT_GE(answered.size(), kill_after);
    const std::set<uint32_t> saved = dumped_ids(home);
    std::vector<uint32_t> lost;
    for (uint32_t id : answered)
      if (saved.count(id) == 0) lost.push_back(id);
    EXPECT_TRUE(lost.empty()) << lost.size() << " answered machines missing, first " << (lost.empty() ? 0 : lost[0]);
  }
}

}  // namespace
}  // namespace vr::e2e
