// A task folder, a results folder, a recording link, a products database and a
// notifier in a temporary folder: what ExecuteTaskFile and the intake need.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/products/products_db.h"
#include "agent/tasks/execute_task.h"
#include "agent/tasks/notifier.h"
#include "agent/tasks/tests/fake_link.h"
#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"

namespace vr::agent::tasks::testing {

// Builds everything a task run needs under one temporary folder and wires it into env_, so tests
// can change a single part before they call run(). The environment holds plain pointers to the
// link, database, notifier and clock, which the fixture owns for the length of a test. The entry's
// two ids form the fixed file name 1000002a0000beef, so task() overwrites the earlier task file
// and result() reads the one matching result.
class TaskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    temp_ = root_ + "/Temp";
    results_ = root_ + "/Task Results";
    folder_ = temp_ + "/Task0000";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(results_);
    products_ = std::make_unique<ProductsDb>(root_ + "/products.dat", root_ + "/products.dat.bak");
    ASSERT_EQ(products_->Open(), 0);
    notices_ = root_ + "/notices.txt";
    notifier_ = std::make_unique<Notifier>(NotifierConfig{notices_, ""}, nullptr, &clock_);
    env_.temp_folder = temp_;
    env_.results_folder = results_;
    env_.link = &link_;
    env_.products = products_.get();
    env_.notifier = notifier_.get();
    env_.clock = &clock_;
    env_.own_address = [] { return 0x7F2A0305u; };
    env_.computer_name = [] { return std::string("client-one"); };
    // Nothing really sleeps: the time is only added up, so retry rounds take no real time.
    env_.sleep = [this](uint32_t ms) {
      slept_ms_ += ms;
      return true;
    };
    entry_.task_id = 0x1000002a;
    entry_.machine_id = 0x0000beef;
  }

  // A failed ASSERT in here leaves only this helper, and the calling test goes on with the file
  // missing.
  void put(const std::string& name, const std::string& text, bool executable = false) {
    const std::string path = folder_ + "/" + name;
    ASSERT_TRUE(write_file_atomic(path, text));
    if (executable) ::chmod(path.c_str(), 0755);
  }
  // Writes the task file "%08x%08x.tsk" with [Task] of the given type and extra text.
  std::string task(const std::string& type, const std::string& extra, uint32_t qcomm = 8100) {
    const std::string name = "1000002a0000beef.tsk";
    // The extra text follows directly on the Template line, so lines ahead of its first section
    // header still belong to [Task].
    put(name, "[Task]\nName\t= \"test task\"\nType\t= " + type + "\nqCommID\t= " +
                  std::to_string(qcomm) + "\nTemplate\t= \"tmpl\"\n" + extra);
    return folder_ + "/" + name;
  }
  int run(const std::string& task_file) { return ExecuteTaskFile(env_, folder_, entry_, task_file); }
  std::string result_path() const { return results_ + "/1000002a0000beef.rsp"; }
  std::string result() const { return read_text_file(result_path()).value_or(""); }
  std::string notices() const { return read_text_file(notices_).value_or(""); }

  // Declaration order matters: root_ is built from tmp_, and the notifier keeps a pointer to
  // clock_, so both tmp_ and clock_ must come first and be destroyed later.
  vr::testing::TempDir tmp_{"vr_tasks"};
  std::string root_ = tmp_.path(), temp_, results_, folder_, notices_;
  FakeLink link_;
  FakeClock clock_;
  std::unique_ptr<ProductsDb> products_;
  std::unique_ptr<Notifier> notifier_;
  TaskEnv env_;
  TaskEntry entry_;
  uint64_t slept_ms_ = 0;
};

}  // namespace vr::agent::tasks::testing
