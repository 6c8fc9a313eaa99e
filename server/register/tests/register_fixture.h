// A temporary server folder, a fake clock and an event recorder for the
// register tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "server/register/machine_register.h"

namespace vr::server::testing {

// Gives each register test an empty folder, a fake clock and a recorder for the register's events.
// Tests build a MachineRegister on dir_ and clock_, and pass events_ where they want its callbacks
// kept. Input files are made by encoding records and writing them with write before the register
// loads them. The recorder appends under its mutex, in the order the callbacks arrive.
class RecordingEvents : public RegisterEvents {
 public:
  void MachineWentOffline(const MachineRecord& record) override {
    std::lock_guard lock(mu);
    offline.push_back(record);
  }
  void RegisterLog(std::string_view line) override {
    std::lock_guard lock(mu);
    logs.emplace_back(line);
  }
  std::mutex mu;
  std::vector<MachineRecord> offline;
  std::vector<std::string> logs;
};

class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test name and process id together keep tests that run at the same time out of each
    // other's folders.
    dir_ = (std::filesystem::temp_directory_path() /
            (std::string("vr_register_") + info->test_suite_name() + "_" + info->name() + "_" +
             std::to_string(::getpid())))
               .string();
    // A run that ended before TearDown may have left a folder of this name, and its files would be
    // loaded as register data.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static MachineRecord machine(std::string name, uint32_t id, uint32_t ipv4 = 0, uint32_t group = 0) {
    MachineRecord m;
    m.name = std::move(name);
    m.machine_id = id;
    m.ipv4 = ipv4;
    m.group_id = group;
    return m;
  }
  // The file is the encoded records end to end, with no header or count, so a test can cut it at a
  // byte offset to damage a chosen record.
  template <typename T>
  static std::vector<uint8_t> records_file(const std::vector<T>& records,
                                           std::vector<uint8_t> (*encode)(const T&)) {
    std::vector<uint8_t> out;
    for (const auto& r : records) {
      auto b = encode(r);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  static std::vector<uint8_t> machines_file(const std::vector<MachineRecord>& records) {
    return records_file(records, proto::encode_machine);
  }
  static std::vector<uint8_t> groups_file(const std::vector<GroupRecord>& records) {
    return records_file(records, proto::encode_group);
  }
  std::string path(const char* name) const { return path_join(dir_, name); }
  void write(const char* name, const std::vector<uint8_t>& bytes) const {
    // A failed assertion here ends only this helper. The test is marked failed but its body runs
    // on.
    ASSERT_TRUE(write_file_atomic(path(name), bytes));
  }
  // Names of files in the folder that start with `prefix`.
  std::vector<std::string> files_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      // Searching backwards from position 0 can match only at the start of the name.
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    return out;
  }

  std::string dir_;
  FakeClock clock_;
  RecordingEvents events_;
};

}  // namespace vr::server::testing
