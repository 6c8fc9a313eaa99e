// A server folder with a register, a running-task table, a fake clock and
// recording fakes of the console and the agents, for the delivery tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/proto/payloads.h"
#include "server/delivery/delivery_ports.h"
#include "server/delivery/task_files.h"
#include "server/register/machine_register.h"
#include "server/sched/tests/test_support.h"
#include "server/tasks/active_tasks.h"

namespace vr::delivery::testing {

// Builds what the delivery tests share: a server folder, a machine register and a running-task
// table that use one fake clock, and a DeliveryContext pointing at them. What the code under test
// posts to an agent or the console ends up in a Recorder as a Sent, which the test looks up by
// message id. Helpers register machines and write task files in the ini form that a launch reads.
// Since the context holds pointers to the fixture's members, objects built from it belong in a
// derived fixture, which is destroyed first.
struct Sent {
  uint32_t addr = 0;
  uint32_t port = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

// Every message of one id that a recorder saw, in order.
class Recorder {
 public:
  // Hands out copies made under the lock, so messages recorded later do not change a result
  // already taken.
  std::vector<Sent> of(uint32_t id) {
    std::lock_guard lock(mu);
    std::vector<Sent> out;
    for (auto& s : sent) {
      if (s.id == id) out.push_back(s);
    }
    return out;
  }
  void record(Sent s) {
    std::lock_guard lock(mu);
    sent.push_back(std::move(s));
  }
  // Guards sent. Tests that read or clear sent directly go past it, which works only while no
  // other thread is recording.
  std::mutex mu;
  std::vector<Sent> sent;
};

class RecordingAgents final : public AgentLink, public Recorder {
 public:
  void post(uint32_t addr, uint32_t port, uint32_t id, std::span<const uint8_t> data) override {
    // Copies the bytes, because the span is just a view of the caller's buffer.
    record(Sent{addr, port, id, std::vector<uint8_t>(data.begin(), data.end())});
  }
};

class RecordingConsole final : public sched::ConsoleNotifier, public Recorder {
 public:
  void send_to_console(uint32_t msg_id, std::vector<uint8_t> data) override {
    // The console interface passes no address or port, so fixed values fill those fields.
    record(Sent{0, 8300, msg_id, std::move(data)});
  }
};

// The value of a key of an ini tree, "<none>" when it cannot be read.
inline std::string value_of(const IniTreeDb& ini, std::string_view section, std::string_view key) {
  // A fixed text for a missing key lets a test list absent keys in the same table as expected
  // values.
  std::string v;
  return ini.GetValue(section, key, v) == 1 ? v : std::string("<none>");
}

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest()
      : machines_(dir_.path(), clock_), table_(dir_.path(), clock_) {
    std::filesystem::create_directories(pending_dir());
    std::filesystem::create_directories(results_dir());
    ctx_.pending_dir = pending_dir();
    ctx_.results_dir = results_dir();
    ctx_.queue_file = dir_.file("queue.dat");
    ctx_.clock = &clock_;
    ctx_.machines = &machines_;
    ctx_.active_tasks = &table_;
    ctx_.console = &console_;
    ctx_.agents = &agents_;
  }

  std::string pending_dir() const { return dir_.file("Pending Tasks"); }
  std::string results_dir() const { return dir_.file("Task Results"); }

  // A machine in the register: online (countdown 10) unless told otherwise.
  void add_machine(uint32_t id, uint32_t ipv4, const std::string& name, bool online = true,
                   uint32_t group = 0) {
    proto::MachineRecord m;
    m.name = name;
    m.machine_id = id;
    m.ipv4 = ipv4;
    m.group_id = group;
    // A failed ASSERT leaves this helper but not the calling test, which runs on and is reported
    // as failed.
    ASSERT_EQ(machines_.AddOrUpdateMachine(m), 1);
    if (group != 0) {
      ASSERT_EQ(machines_.SetMachineGroup(m), 1);
    }
    if (!online) {
      ASSERT_EQ(machines_.SetMachineOfflineById(id), 1);
    }
  }

  // Writes the task file "%08x.tsk" with a template, a qCommID (unless 0), the
  // given explicit machines and groups, and `extra` text.
  void write_task(uint32_t task_id, const std::vector<uint32_t>& machines, const std::vector<uint32_t>& groups = {},
                  int qcomm_id = 8100, const std::string& extra = "") {
    std::string text = "[Task]\nName\t= Scan\nType\t= run\nTemplate\t= Weekly Scan\n";
    // A qcomm_id of 0 leaves out the whole [LocalData] section, not just the key.
    if (qcomm_id != 0) text += "\n[LocalData]\nqCommID\t= " + std::to_string(qcomm_id) + "\n";
    char line[64];
    if (!machines.empty()) {
      text += "\n[Destination]\n";
      for (size_t i = 0; i < machines.size(); ++i) {
        // The key is the position and the value the id: machine 0x0A0B0C0D in first place gives
        // "0000", a tab and "= 0A0B0C0D".
        std::snprintf(line, sizeof(line), "%04zu\t= %08X\n", i, machines[i]);
        text += line;
      }
    }
    if (!groups.empty()) {
      text += "\n[Target_Groups]\n";
      for (size_t i = 0; i < groups.size(); ++i) {
        std::snprintf(line, sizeof(line), "%04zu\t= %08X\n", i, groups[i]);
        text += line;
      }
    }
    // Added without a section header, so leading key lines in extra continue the last section
    // written, for example [Destination] when there are no groups.
    text += extra;
    ASSERT_TRUE(write_file_atomic(task_file_path(pending_dir(), task_id), text));
  }

  static proto::SchedEventRecord event(uint32_t kind = 1) {
    proto::SchedEventRecord e;
    e.kind = kind;
    e.flags = 0xC10;
    e.name = "Nightly";
    e.description = "Scan every machine";
    return e;
  }

  std::vector<proto::ActiveTaskRecord> records_of(uint32_t machine_id) {
    std::vector<proto::ActiveTaskRecord> out;
    for (auto& r : table_.records()) {
      if (r.machine_id == machine_id) out.push_back(r);
    }
    return out;
  }

  static bool exists(const std::string& path) { return std::filesystem::exists(path); }

  // dir_ and clock_ must stay ahead of machines_ and table_, whose constructors use them.
  server_test::TestDir dir_;
  FakeClock clock_;
  server::MachineRegister machines_;
  tasks::ActiveTaskTable table_;
  RecordingConsole console_;
  RecordingAgents agents_;
  DeliveryContext ctx_;
};

}  // namespace vr::delivery::testing
