// An alerts folder with a store whose links to the rest of the server are
// recording fakes, for the alert tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "server/alerts/alert_store.h"

namespace vr::alerts::testing {

// A source alert text; keys left out by passing an empty value.
struct AlertText {
  // The defaults together make a valid critical alert of machine 0x0012AB34. String values carry
  // their own quotes, since text() adds none.
  std::string machine_id = "0012AB34";
  std::string machine_ip = "10.1.2.3";
  std::string machine_name = "\"HOST-A\"";
  std::string product_name = "\"Vestrel Desktop\"";
  std::string date = "09/15/2007";
  std::string time = "10:20:30";
  std::string task;
  std::string level = "3";
  std::string subject = "\"Virus found\"";
  // False puts the first keys under another section name, so they are present but not in
  // [General].
  bool general = true;

  // The text ends with a blank line, so a test can append a further section such as [Extra] to it.
  std::string text() const {
    std::string t;
    auto key = [&t](const char* name, const std::string& v) {
      if (!v.empty()) t += std::string(name) + " = " + v + "\r\n";
    };
    t += general ? "[General]\r\n" : "[Other]\r\n";
    key("Machine_ID", machine_id);
    key("Machine_IP", machine_ip);
    key("Machine_name", machine_name);
    key("Product_name", product_name);
    key("Date", date);
    key("Time", time);
    key("Task", task);
    t += "\r\n[Alert]\r\n";
    key("Level", level);
    key("Subject", subject);
    t += "Line0000 = \"first\"\r\n\r\n";
    return t;
  }
};

// SetUp builds the folders and the store; the callbacks then record what the store sends out in
// the vectors below, for the tests to compare.
class AlertStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    alerts_dir_ = tmp_ / "Alerts";
    std::filesystem::create_directories(alerts_dir_);
    std::filesystem::create_directories(tmp_ / "Temp");
    std::filesystem::create_directories(tmp_ / "Task Results");
    // Comes last because context() copies alerts_dir_ and the store works in these folders.
    make_store();
  }

  // The callbacks capture this and read the members when called, so a test can change registered_
  // or max_display_ after the store is built.
  AlertStoreContext context() {
    AlertStoreContext c;
    c.alerts_dir = alerts_dir_;
    c.temp_dir = tmp_ / "Temp";
    c.results_dir = tmp_ / "Task Results";
    c.clock = &clock_;
    c.registered_address = [this](uint32_t id) -> std::optional<uint32_t> {
      std::lock_guard lock(mu_);
      auto it = registered_.find(id);
      if (it == registered_.end()) return std::nullopt;
      return it->second;
    };
    // The remote path is read from the local disk, so any file can play the agent's.
    c.fetch = [this](uint32_t peer, const std::string& remote, const std::string& local) -> int32_t {
      std::lock_guard lock(mu_);
      fetched_from_.push_back(peer);
      auto data = read_file(remote);
      return data && write_file_atomic(local, *data) ? 0 : -1;
    };
    c.take_task_id = [this]() -> std::optional<uint32_t> {
      std::lock_guard lock(mu_);
      // Counts up first, so the first id given is 0x80000011.
      return ++task_id_;
    };
    c.max_display = [this] { return max_display_; };
    c.console_changed = [this](uint32_t id, const std::string& name) {
      std::lock_guard lock(mu_);
      console_.emplace_back(id, name);
    };
    c.on_valid_alert = [this](const ValidAlert& a) {
      std::lock_guard lock(mu_);
      valid_.push_back(a);
    };
    return c;
  }
  void make_store() { store_ = std::make_unique<AlertStore>(context()); }

  // Writes an alert file of the folder under `name`; its path.
  std::string put(const std::string& name, const std::string& text) {
    const std::string path = alerts_dir_ + "/" + name;
    EXPECT_TRUE(write_file_atomic(path, text));
    return path;
  }

  vr::testing::TempDir tmp_{"vr-alerts"};
  std::string alerts_dir_;
  FakeClock clock_;
  // Guards the records, since a test may raise alerts from several threads at once.
  std::mutex mu_;
  std::map<uint32_t, uint32_t> registered_;
  std::vector<uint32_t> fetched_from_;
  uint32_t task_id_ = 0x80000010u;
  int32_t max_display_ = 1000;
  std::vector<std::pair<uint32_t, std::string>> console_;
  std::vector<ValidAlert> valid_;
  // Declared last so that it is destroyed before the members its callbacks use.
  std::unique_ptr<AlertStore> store_;
};

}  // namespace vr::alerts::testing
