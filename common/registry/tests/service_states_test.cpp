// Tests of the simulated service manager's files: install, look-up without case,
// removal, hand-written files and names that would leave the folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/registry/service_states.h"

namespace vr {
namespace {

TEST(ServiceStates, InstallLookUpWithoutCaseAndRemove) {
  testing::TempDir dir("svcstates");
  ServiceStateStore store(dir.path());
  EXPECT_FALSE(store.exists("AvStatsSvc"));
  ASSERT_TRUE(store.set("AvStatsSvc", ServiceState{kServiceAutoStart, kServiceRunning}));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "services/avstatssvc.ini"));
  auto got = store.get("AVSTATSSVC");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (ServiceState{kServiceAutoStart, kServiceRunning}));

  // A second write changes the same file.
  ASSERT_TRUE(store.set("avstatssvc", ServiceState{kServiceDisabled, kServiceStopped}));
  EXPECT_EQ(store.get("AvStatsSvc"), (ServiceState{kServiceDisabled, kServiceStopped}));

  ASSERT_TRUE(store.remove("AvStatsSvc"));
  EXPECT_FALSE(store.exists("avstatssvc"));
  // Installed again after a removal.
  ASSERT_TRUE(store.set("AvStatsSvc", ServiceState{}));
  EXPECT_TRUE(store.exists("AvStatsSvc"));
}

TEST(ServiceStates, HandWrittenFilesAndUnsafeNames) {
  testing::TempDir dir("svcstates");
  ServiceStateStore store(dir.path());
  std::filesystem::create_directories(dir / "services");
  ASSERT_TRUE(write_file_atomic(dir / "services/gone.ini", "[Service]\nExists=0\nState=4\n"));
  ASSERT_TRUE(write_file_atomic(dir / "services/bare.ini", "[Service]\nExists = 1\n"));
  ASSERT_TRUE(write_file_atomic(dir / "services/empty.ini", ""));
  EXPECT_FALSE(store.exists("gone"));
  EXPECT_FALSE(store.exists("empty"));
  // Missing keys read as their defaults.
  EXPECT_EQ(store.get("bare"), ServiceState{});

  ASSERT_TRUE(write_file_atomic(dir / "outside.ini", "[Service]\nExists=1\n"));
  for (const char* name : {"../outside", "a/b", "a\\b", "", ".", ".."}) {
    EXPECT_FALSE(store.exists(name)) << name;
    EXPECT_FALSE(store.set(name, ServiceState{})) << name;
    EXPECT_TRUE(store.file_of(name).empty()) << name;
  }
}

}  // namespace
}  // namespace vr
