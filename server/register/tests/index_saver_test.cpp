// The register's indexes against a plain scan of its records after a mixed
// run of changes, and the group commit of machines.dat: every acknowledged
// change is in the file, and a burst shares few saves.
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "server/register/register_saver.h"
#include "server/register/tests/register_fixture.h"

namespace vr::server::testing {
namespace {

// The answers a linear scan of the records gives (the register's rules).
struct Reference {
  std::vector<MachineRecord> all;
  std::optional<MachineRecord> by_id(uint32_t id) const {
    for (const auto& m : all)
      if (m.machine_id == id) return m;
    return std::nullopt;
  }
  std::optional<MachineRecord> by_name(const std::string& name) const {
    for (const auto& m : all)
      if (equal_ignore_case(m.name, name)) return m;
    return std::nullopt;
  }
  std::optional<MachineRecord> by_ip(uint32_t ip) const {
    for (const auto& m : all)
      if (m.ipv4 == ip) return m;
    return std::nullopt;
  }
  uint32_t id_by_ip(uint32_t ip) const {
    const MachineRecord* found = nullptr;
    for (const auto& m : all) {
      if (m.ipv4 != ip) continue;
      if (found) return 0;
      found = &m;
    }
    return found ? found->machine_id : 0;
  }
};

TEST_F(RegisterTest, IndexesAnswerAsAScanAfterEveryKindOfChange) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  std::mt19937 rng(1234);
  // Few ids, names and addresses, so that duplicates, renames, moves and
  // removals meet each other often.
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto name_of = [&](uint32_t k) { return (k % 2 ? "pc-" : "PC-") + std::to_string(k); };
  for (int step = 0; step < 3000; ++step) {
    const uint32_t op = pick(10);
    MachineRecord m = machine(name_of(pick(40)), pick(3) == 0 ? 0 : 1 + pick(40), 0x7F100000 + pick(30));
    if (op < 5) {
      (void)reg.AddOrUpdateMachine(m);  // update by id, by name, or append
    } else if (op == 5) {
      (void)reg.AddMachineEntry(m.name, "os", 0, m.ipv4);
    } else if (op == 6) {
      (void)reg.RemoveMachineById(m.machine_id);
    } else if (op == 7) {
      (void)reg.RemoveMachineByName(m);
    } else if (op == 8) {
      (void)reg.AddMachineEntriesIfNew({{m.name, "os", 0, m.ipv4}, {name_of(pick(40)), "os", 0, 0}});
    } else {
      // A batch that renames and moves the machines it visits.
      reg.VisitMachinesByName({m.name}, [&](size_t, MachineRecord* found) {
        if (found) {
          found->name = name_of(pick(40));
          found->ipv4 = 0x7F100000 + pick(30);
        }
      });
    }
    if (step % 50 != 0) continue;
    const Reference ref{reg.Machines()};
    for (uint32_t k = 0; k < 42; ++k) {
      const std::string name = name_of(k);
      const uint32_t ip = 0x7F100000 + k;
      SCOPED_TRACE("step " + std::to_string(step) + " key " + std::to_string(k));
      EXPECT_EQ(reg.FindMachineById(k), ref.by_id(k));
      EXPECT_EQ(reg.FindMachineByName(name), ref.by_name(name));
      EXPECT_EQ(reg.FindMachineByIp(ip), ref.by_ip(ip));
      EXPECT_EQ(reg.GetMachineIdByIp(ip), ref.id_by_ip(ip));
    }
  }
  // A reload indexes the saved records the same way.
  ASSERT_EQ(reg.SaveMachines(), 1);
  MachineRegister again(dir_, clock_);
  ASSERT_EQ(again.LoadMachines(), 1);
  const Reference ref{again.Machines()};
  for (uint32_t k = 0; k < 42; ++k) {
    EXPECT_EQ(again.FindMachineById(k), ref.by_id(k)) << k;
    EXPECT_EQ(again.FindMachineByName(name_of(k)), ref.by_name(name_of(k))) << k;
  }
}

TEST_F(RegisterTest, BackupIsThePreviousFileAfterEverySave) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  std::vector<uint8_t> previous;
  for (uint32_t i = 1; i <= 4; ++i) {
    ASSERT_EQ(reg.AddOrUpdateMachine(machine("PC" + std::to_string(i), i)), 1);
    ASSERT_EQ(reg.SaveMachines(), 1);
    if (i > 1) {
      EXPECT_EQ(read_file(path("machines.dat.bak")).value_or(std::vector<uint8_t>{}), previous) << i;
    }
    previous = *read_file(path("machines.dat"));
  }
  // The backup is a file of its own, not a name of the current file.
  EXPECT_NE(read_file(path("machines.dat.bak")), read_file(path("machines.dat")));
  EXPECT_TRUE(files_starting("machines.dat.bak.tmp").empty());
}

TEST_F(RegisterTest, GroupCommitAnswersEachChangeAfterASaveThatHoldsIt) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  RegisterSaver saver(reg, nullptr);
  ASSERT_TRUE(saver.start());
  constexpr uint32_t kThreads = 8, kEach = 40;
  std::atomic<uint32_t> missing{0}, answered{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kEach; ++i) {
        const uint32_t id = 0x1000 + t * kEach + i;
        (void)reg.AddOrUpdateMachine(machine("PC" + std::to_string(id), id));
        std::atomic<bool> done{false};
        saver.save_then([&, id](bool saved) {
          // Whatever save answers, the file it wrote holds this machine.
          const auto bytes = read_file(path("machines.dat")).value_or(std::vector<uint8_t>{});
          const auto all = proto::decode_machine_file(bytes, nullptr);
          const bool found = std::any_of(all.begin(), all.end(), [&](const MachineRecord& m) { return m.machine_id == id; });
          if (!saved || !found) ++missing;
          ++answered;
          done = true;
        });
        while (!done) std::this_thread::yield();
      }
    });
  }
  for (auto& t : threads) t.join();
  saver.stop();
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_EQ(missing.load(), 0u);
  // Concurrent requests share saves.
  EXPECT_LT(saver.saves(), uint64_t{kThreads} * kEach);
  // After stop a request is served at once on the caller's thread.
  bool served = false;
  saver.save_then([&](bool saved) { served = saved; });
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace vr::server::testing
