// The server killed with SIGKILL at random points while it takes registrations,
// group commands and new scheduled events, then started again, trial after
// trial in one server folder: every change it acknowledged is still there, every
// data file reads back whole, and no temporary file of a save is left behind.
// The seed is printed (VR_CRASH_SEED repeats a run).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/crypto/des_cbc.h"
#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/robust/crash_support.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// This scenario's addresses: 127.115.<10..109>.x (the third part from the process
// id, as another build tree may run it at the same moment); the registering
// agents, each from an address of its own, on 127.115.<110..255>.x.
const LoopbackBlock kNet{115, static_cast<uint8_t>(10 + ::getpid() % 100)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
constexpr uint32_t kAgentAddresses = 146 * 254;
uint32_t agent_addr(uint32_t n) {
  return LoopbackBlock{115, static_cast<uint8_t>(110 + n / 254)}.host(static_cast<uint8_t>(1 + n % 254));
}
constexpr int kTrials = 6;

// What the console's endpoint was told: the 9010 results {task id, result}.
struct ConsoleInbox {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> created;
};

int32_t on_console_message(void* context, uint32_t, uint32_t, uint32_t id, uint32_t length, const void* data) {
  auto* inbox = static_cast<ConsoleInbox*>(context);
  if (id == 9010 && length >= 8) {
    const auto* b = static_cast<const uint8_t*>(data);
    std::lock_guard lock(inbox->mu);
    inbox->created.emplace_back(le32_at(b), le32_at(b + 4));
  }
  return 1;
}

// The changes the server acknowledged, by kind.
struct Acknowledged {
  std::mutex mu;
  std::set<uint32_t> machines;               // machine ids registered
  std::set<std::string> groups;              // group names added (and not deleted)
  std::set<std::string> deleted_groups;      // group names whose deletion was answered
  std::set<uint32_t> events;                 // task ids of scheduled events added
  size_t total() {
    std::lock_guard lock(mu);
    return machines.size() + groups.size() + deleted_groups.size() + events.size();
  }
};

class ServerKill : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    console_dir_ = tmp_.sub("console");
    fs::create_directories(home_);
    fs::create_directories(console_dir_);
    ASSERT_TRUE(write_file_atomic(console_dir_ + "/new.tsk", std::string("[Root]\nName\t= crash\nParent\t= null\n")));
    // New machines come as fast as the trial sends them (no rate of the minute).
    ASSERT_TRUE(write_file_atomic(home_ + "/vrserver.ini", std::string("[Register]\nNewMachinesPerMinute\t= 0\n")));
  }

  Env machine(uint32_t addr) const {
    return {{"VR_MACHINE_ADDR", addr_text(addr)}, {"VR_MACHINE_ROOT", tmp_.sub("root")}};
  }

  // Starts the server and waits for its start line number `starts` in the log.
  std::unique_ptr<Process> start_server(int starts) {
    Env env = machine(kServer);
    env["VR_HOME"] = home_;
    env["VR_SYSTEMCTL"] = "";
    auto p = Process::start({bin_path("vrserver"), {"debug"}, env, tmp_.path(),
                             tmp_.sub("vrserver_" + std::to_string(starts) + ".out")});
    if (!p) return nullptr;
    const bool up = wait_until([&] { return count_of(read_text(home_ + "/vrserver.log"), "server started") >= starts; },
                               Ms(20000)) &&
                    wait_for_port(kServer, real_port(8200), Ms(5000));
    if (!up) {
      ADD_FAILURE() << "the server did not start: " << p->output() << read_text(home_ + "/vrserver.log");
      return nullptr;
    }
    return p;
  }

  TempDir tmp_{"vr_e2e_server_kill"};
  std::string home_, console_dir_;
};

std::vector<uint8_t> inform_bytes(uint32_t id) {
  proto::InformRecord inform;
  inform.kind = proto::kInformKindFull;
  inform.machine.name = "KILL" + std::to_string(id);
  inform.machine.machine_id = id;
  inform.machine.agent_version = 0x2060001;
  inform.machine.os_name = "Linux test";
  inform.machine.parent_server = kServer;
  return proto::encode_inform(inform);
}

std::vector<uint8_t> sched_create_bytes(const std::string& task_file, uint32_t n) {
  proto::SchedEventRecord event;
  event.day = 1;
  event.month = 1;
  event.year = 2035;
  event.hour = 12;
  event.kind = 1;
  event.flags = 0xC01;
  event.name = "kill" + std::to_string(n % 1000);
  ByteWriter w;
  proto::encode_head(w, event);
  w.cstring(task_file);
  return w.take();
}

TEST_F(ServerKill, EveryAcknowledgedChangeSurvivesAKillAndTheNextStartIsClean) {
  const uint32_t seed = crash_seed();
  std::printf("server kill trials: seed %u (VR_CRASH_SEED=%u repeats them)\n", seed, seed);
  std::mt19937 rng(seed);

  // The console's machine serves its task file to the server.
  auto console_qft = Process::start({bin_path("vrqft"), {"serve", console_dir_, "--accept", addr_text(kServer)},
                                     machine(kConsole), tmp_.path(), tmp_.sub("console_qft.out")});
  ASSERT_TRUE(console_qft);
  ASSERT_TRUE(wait_for_text(console_qft->output_path(), "serving on", Ms(10000))) << console_qft->output();

  ConsoleInbox inbox;
  QcommHandle console = QcommOpenOn(kConsole, 8300, port_offset());
  ASSERT_NE(console, nullptr);
  ASSERT_GE(QcommSetCallback(console, on_console_message, &inbox), QCOMM_RELEASED_WAIT);
  const auto login = crypto::EncryptPassword("");

  Acknowledged acked;
  uint32_t next_machine = 0x00C0FFEE;
  uint32_t next_agent = 0;  // the address of the next registering agent
  uint32_t next_group = 0;
  uint32_t next_event = 0;
  size_t trials_done = 0;
  size_t total_lost = 0;
  int starts = 0;
  auto server = start_server(++starts);
  ASSERT_TRUE(server);
  for (int trial = 0; trial < kTrials; ++trial) {
    ASSERT_EQ(QcommSend(console, kServer, 8200, 8100, static_cast<uint32_t>(login.size()), login.data()), 1);

    std::atomic<bool> stop{false};
    // Answers of this trial, by kind.
    std::atomic<int> registered{0}, grouped{0};
    std::vector<std::thread> load;
    // Registrations, one agent after the other, each from its own address.
    load.emplace_back([&, trial] {
      for (int n = 0; !stop && next_agent < kAgentAddresses; ++n) {
        const uint32_t id = next_machine + static_cast<uint32_t>(trial * 100000 + n);
        const auto data = inform_bytes(id);
        QcommHandle agent = QcommOpenOn(agent_addr(next_agent++), 8100, port_offset());
        ASSERT_NE(agent, nullptr);
        const int32_t rc =
            QcommSend(agent, kServer, 8200, 108041, static_cast<uint32_t>(data.size()), data.data());
        (void)QcommClose(agent);
        if (rc == 1) {
          std::lock_guard lock(acked.mu);
          acked.machines.insert(id);
          ++registered;
        }
      }
    });
    // Groups added, and after every third acknowledged add the oldest one deleted
    // again. Counted by answered adds, not by tries: once the server is killed the
    // adds fail until the trial stops, and deleting on each try would then take
    // back every group this trial added.
    load.emplace_back([&, trial] {
      std::vector<proto::GroupRecord> added;
      size_t answered = 0;
      for (int n = 0; !stop; ++n) {
        proto::GroupRecord g;
        g.name = "g" + std::to_string(trial) + "-" + std::to_string(next_group + static_cast<uint32_t>(n));
        g.description = "kill trial";
        const auto data = proto::encode_group(g);
        const int32_t id = QcommSend(console, kServer, 8200, 8081, static_cast<uint32_t>(data.size()), data.data());
        if (id > 0) {
          g.group_id = static_cast<uint32_t>(id);
          std::lock_guard lock(acked.mu);
          acked.groups.insert(g.name);
          added.push_back(g);
          ++answered;
          ++grouped;
        }
        if (id > 0 && answered % 3 == 0) {
          const auto victim = added.front();
          added.erase(added.begin());
          const auto del = proto::encode_group(victim);
          const int32_t deleted = QcommSend(console, kServer, 8200, 8082, static_cast<uint32_t>(del.size()), del.data());
          // A deletion without its answer may or may not have been saved.
          std::lock_guard lock(acked.mu);
          acked.groups.erase(victim.name);
          if (deleted == 1) acked.deleted_groups.insert(victim.name);
        }
      }
    });
    // New scheduled events: each waits for its result before the next.
    load.emplace_back([&] {
      while (!stop) {
        size_t before;
        {
          std::lock_guard lock(inbox.mu);
          before = inbox.created.size();
        }
        const auto data = sched_create_bytes(console_dir_ + "/new.tsk", next_event++);
        if (QcommSend(console, kServer, 8200, 9010, static_cast<uint32_t>(data.size()), data.data()) != 1) continue;
        (void)wait_until([&] {
          std::lock_guard lock(inbox.mu);
          return stop || inbox.created.size() > before;
        }, Ms(5000));
      }
    });

    // The kill comes at a random point once the server has answered every kind
    // of change in this trial: on a busy machine its first answers may take
    // longer than the whole random delay, and a trial would then test nothing.
    const bool answering = wait_until([&] {
      std::lock_guard lock(inbox.mu);
      return registered > 0 && grouped > 0 && !inbox.created.empty();
    }, Ms(30000));
    const int delay_ms = std::uniform_int_distribution<int>(0, 1200)(rng);
    std::this_thread::sleep_for(Ms(delay_ms));
    const bool killed = server->signal(SIGKILL);
    (void)server->wait_exit(Ms(5000));
    stop = true;
    for (auto& t : load) t.join();
    size_t created = 0;
    {
      std::lock_guard lock(inbox.mu);
      created = inbox.created.size();
    }
    ASSERT_TRUE(answering) << "trial " << trial + 1 << ": the server answered " << registered << " registrations, "
                           << grouped << " group adds and " << created << " scheduled events in 30 s";
    ASSERT_TRUE(killed);
    next_group += 100000;
    {
      std::lock_guard lock(inbox.mu);
      std::lock_guard lock2(acked.mu);
      for (const auto& [task, result] : inbox.created) {
        if (result == 0) acked.events.insert(task);
      }
      inbox.created.clear();
    }
    std::printf("trial %d: killed %d ms after its first answers, %zu changes acknowledged so far\n", trial + 1, delay_ms,
                acked.total());
    ++trials_done;

    // The next start: clean, and every acknowledged change is there.
    server = start_server(++starts);
    ASSERT_TRUE(server);
    const std::string log = read_text(home_ + "/vrserver.log");
    const std::string this_start = log.substr(nth_position(log, "server started", starts - 1));
    EXPECT_EQ(this_start.find("partial record"), std::string::npos) << this_start;
    EXPECT_EQ(this_start.find("damaged"), std::string::npos) << this_start;
    EXPECT_TRUE(left_behind(home_).empty()) << "left behind: " << left_behind(home_).front();

    size_t trailing = 0;
    const auto machines_bytes = read_file(home_ + "/machines.dat");
    ASSERT_TRUE(machines_bytes);
    const auto machines = proto::decode_machine_file(*machines_bytes, &trailing);
    EXPECT_EQ(trailing, 0u);
    std::set<uint32_t> ids;
    for (const auto& m : machines) ids.insert(m.machine_id);
    const auto groups_bytes = read_file(home_ + "/groups.dat");
    ASSERT_TRUE(groups_bytes);
    const auto groups = proto::decode_group_file(*groups_bytes, &trailing);
    EXPECT_EQ(trailing, 0u);
    std::set<std::string> names;
    for (const auto& g : groups) names.insert(g.name);
    const auto sched_bytes = read_file(home_ + "/scheduler.dat");
    ASSERT_TRUE(sched_bytes);
    const auto events = proto::decode_sched_file(*sched_bytes, &trailing);
    EXPECT_EQ(trailing, 0u);
    std::set<uint32_t> tasks;
    for (const auto& e : events) tasks.insert(e.task_id);

    std::lock_guard lock(acked.mu);
    size_t lost = 0;
    auto missing = [&](bool gone, const std::string& what) {
      if (!gone) return;
      ++lost;
      ADD_FAILURE() << "acknowledged but lost: " << what;
    };
    for (uint32_t id : acked.machines) missing(ids.count(id) == 0, "registration " + std::to_string(id));
    for (const auto& n : acked.groups) missing(names.count(n) == 0, "group " + n);
    for (const auto& n : acked.deleted_groups) missing(names.count(n) != 0, "deletion of group " + n);
    for (uint32_t t : acked.events) {
      char file[32];
      std::snprintf(file, sizeof file, "/Pending Tasks/%08x.tsk", t);
      missing(tasks.count(t) == 0, "scheduled event " + std::to_string(t));
      missing(!fs::exists(home_ + file), std::string("task file ") + file);
    }
    EXPECT_EQ(lost, 0u) << "after trial " << trial + 1;
    total_lost += lost;
  }
  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();

  std::lock_guard lock(acked.mu);
  std::printf("server kill trials: %zu, acknowledged changes: %zu (%zu registrations, %zu groups added, %zu deleted, "
              "%zu scheduled events), lost: %zu\n",
              trials_done, acked.machines.size() + acked.groups.size() + acked.deleted_groups.size() + acked.events.size(),
              acked.machines.size(), acked.groups.size(), acked.deleted_groups.size(), acked.events.size(), total_lost);
  EXPECT_GT(acked.machines.size(), 0u);
  EXPECT_GT(acked.groups.size(), 0u);
  EXPECT_GT(acked.events.size(), 0u);
  QcommClose(console);
  console_qft->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
