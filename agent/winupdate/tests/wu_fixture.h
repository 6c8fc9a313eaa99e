// A simulated Windows machine for the Windows Update tests: a machine root in a
// temporary folder with its OS version file, and a registry in front of the
// machine's store that can be told to refuse writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "agent/winupdate/wu_machine.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"

namespace vr::agent::winupdate {

// The machine's store, refusing writes of the named values and creation of the
// named keys.
class RefusingRegistry : public StoreRegistry {
 public:
  using StoreRegistry::StoreRegistry;
  std::set<std::string> refused;   // value names and key paths

  bool create_key(std::string_view key) override {
    return !refused.count(std::string(key)) && StoreRegistry::create_key(key);
  }
  bool set_dword(std::string_view key, std::string_view name, uint32_t v) override {
    return !refused.count(std::string(name)) && StoreRegistry::set_dword(key, name, v);
  }
  bool set_string(std::string_view key, std::string_view name, std::string_view s) override {
    return !refused.count(std::string(name)) && StoreRegistry::set_string(key, name, s);
  }
};

struct SimMachine {
  vr::testing::TempDir root{"vrwu"};
  RefusingRegistry registry{root.path()};
  StoreRegistry plain{root.path()};   // reads what was written
  WuMachine machine;

  explicit SimMachine(const char* platform = "NT", int major = 5) {
    machine.root = root.path();
    machine.registry = &registry;
    if (platform != nullptr) set_os(platform, major);
  }

  void set_os(const char* platform, int major) const {
    std::filesystem::create_directories(root / "os");
    EXPECT_TRUE(write_file_atomic(root / "os/version.ini",
                                  "[Version]\nPlatform = " + std::string(platform) +
                                      "\nMajor = " + std::to_string(major) + "\nMinor = 1\nBuild = 2600\n"));
  }

  // Writes a file below the root, making its folders.
  void put(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(root / rel).parent_path());
    EXPECT_TRUE(write_file_atomic(root / rel, content));
  }
};

inline std::unique_ptr<IniTreeDb> task_with(const std::string& settings) {
  return IniTreeDb::FromText("task.tsk", "[Task]\nType = winupdate\n[Settings]\n" + settings);
}

}  // namespace vr::agent::winupdate
