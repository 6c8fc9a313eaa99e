// The Windows Update task types on a simulated Windows machine: the result
// sections and the notice that announces them.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/tasks/tests/task_fixture.h"
#include "agent/winupdate/wu_machine.h"
#include "common/base/file_util.h"

namespace vr::agent::tasks {
namespace {

using testing::TaskFixture;

// Drives the two Windows Update task types against a machine that is only a folder.
// env_.machine_root points at it, and os/version.ini inside decides whether it counts as Windows.
// A test prepares the folder, runs a task through the fixture, then reads the result file and the
// notices in link_. What one task writes stays in the folder, so the reporting type can read back
// what the writing type stored.
class WinUpdateTypesTest : public TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    env_.machine_root = root_ + "/machine";
    std::filesystem::create_directories(env_.machine_root + "/os");
  }
  void make_windows() {
    // NT 5.1 is Windows XP. Without this file the tasks report an unsupported operating system.
    ASSERT_TRUE(write_file_atomic(env_.machine_root + "/os/version.ini", "[Version]\nPlatform = NT\nMajor = 5\nMinor = 1\n"));
  }
};

// ScheduledInstallDay_0 = 1 is what the report later shows as "every day".
const char* const kPolicy =
    "[Settings]\nAutoUpdate = 1\nUseWUServer = 0\nScheduledInstallDay_0 = 1\nScheduledInstallTime = 3\n"
    "AUOptions_4 = 1\nRescheduleWaitTime = 10\nNoAutoRebootWithLoggedOnUsers = 0\n";

TEST_F(WinUpdateTypesTest, PolicyWrittenThenReported) {
  make_windows();
  EXPECT_EQ(run(task("winupdate", kPolicy)), 0);
  EXPECT_NE(result().find("Description = \"Automatic Updates Settings Report\"\n"), std::string::npos);
  EXPECT_NE(result().find("\n[Result]\nName = \"Automatic Updates\"\nValue = Success\n"), std::string::npos) << result();
  EXPECT_EQ(link_.sent_with(8190).size(), 1u);

  link_.reset();
  // This task carries no policy values, so those in its report must come from the machine as the
  // first task left it.
  EXPECT_EQ(run(task("getwinupdate", "[Settings]\nExpire = 3\n")), 0);
  const std::string r = result();
  EXPECT_NE(r.find("Description = \"Automatic Updates Report\"\n"), std::string::npos);
  EXPECT_NE(r.find("\n[Scheduled install day]\nName = Scheduled install day\nValue = every day\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\n[Last check]\nName = Last check\nValue = N/A\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\n[SUMMARY_CHART_Windows_Update]\n"), std::string::npos);
  // A successful report has no [Result] section. The first task's file was not removed, so this
  // also shows that its text was replaced and not added to.
  EXPECT_EQ(r.find("[Result]"), std::string::npos);
  EXPECT_EQ(link_.sent_with(8190).size(), 1u);
}

TEST_F(WinUpdateTypesTest, FailuresAreAnnouncedWithErrors) {
  // The first two cases fail on the system check. The last two pass it, then fail on a value out
  // of range and on a policy key that was never written.
  const struct {
    bool windows;
    const char* type;
    const char* settings;
    const char* section;
  } cases[] = {
      {false, "winupdate", kPolicy, "\n[Result]\nName = \"Automatic Updates\"\nValue = Failed : Unsupported operating system\n"},
      {false, "getwinupdate", "", "\n[Result]\nName = Failed tasks\nValue = Failed : Unsupported operating system\n"},
      {true, "winupdate", "[Settings]\nAutoUpdate = 1\nUseWUServer = 3\n",
       "\n[Result]\nName = \"Automatic Updates\"\nValue = Invalid value for [UseWUServer]\n"},
      {true, "getwinupdate", "",
       "\n[Result]\nName = Failed tasks\nValue = Failed to open registry key "
       "[Software\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.settings);
    // Each case starts from an empty machine; a policy key left by an earlier case could let the
    // last one succeed.
    std::filesystem::remove_all(env_.machine_root);
    std::filesystem::create_directories(env_.machine_root + "/os");
    if (c.windows) make_windows();
    link_.reset();
    EXPECT_EQ(run(task(c.type, c.settings)), 0);
    EXPECT_NE(result().find(c.section), std::string::npos) << result();
    // A failed task sends 8192 in place of 8190, not in addition to it.
    EXPECT_EQ(link_.sent_with(8192).size(), 1u);
    EXPECT_TRUE(link_.sent_with(8190).empty());
  }
}

}  // namespace
}  // namespace vr::agent::tasks
