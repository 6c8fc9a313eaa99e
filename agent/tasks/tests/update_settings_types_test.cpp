// The update-settings task types with a stand-in for the local product's
// service: settings applied from the task file, the current settings reported,
// and the failure result when the service gives no path.
#include <gtest/gtest.h>

#include <optional>

#include "agent/tasks/tests/task_fixture.h"
#include "agent/update/local_product.h"
#include "agent/update/update_settings.h"
#include "common/ini/ini_tree.h"

namespace vr::agent::tasks {
namespace {

using testing::TaskFixture;

// Runs the two update-settings task types against a service object inside the test and a real ini
// file on disk. A task asks the fake for the ini path; given one, the applying type goes through
// the real ApplyUpdateSettings, whose reload callback only raises a counter here. SetUp hooks the
// fake into env_ before a task runs. Each test then chooses what the service answers through path,
// and checks the result file, the messages recorded in link_ and the fake's counters.
class FakeProductService : public update::LocalProductLink {
 public:
  // Empty until a test sets it, which stands for a service that gives no answer.
  std::optional<std::string> path;
  int path_requests = 0;
  int reloads = 0;
  std::optional<std::string> GetLocalUpdateIniPath(std::stop_token) override {
    ++path_requests;
    return path;
  }
  int ApplySettings(const IniTreeDb& settings, const std::string& ini_path) override {
    return update::ApplyUpdateSettings(settings, ini_path, [this] { ++reloads; });
  }
};

class UpdateSettingsTypesTest : public TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    env_.product_service = &service_;
    ini_ = root_ + "/update.ini";
    // The starting values differ from those the task sets (Hours 4 against 12, AutomaticUpdate 0
    // against 1), so finding the new ones proves a write.
    ASSERT_TRUE(write_file_atomic(ini_, "[Settings]\nHours=4\nAutomaticUpdate=0\nUseProxy1=0\nUseProxy2=0\n"
                                        "[Statistics]\nLastUpdated=5\nLastChecked=6\n"));
  }
  FakeProductService service_;
  std::string ini_;
};

TEST_F(UpdateSettingsTypesTest, SettingsAppliedFromTheTaskFileThenReported) {
  service_.path = ini_;
  // The lower-case "hours" must still reach the ini's Hours key, while the unknown key "Other"
  // must be left out.
  EXPECT_EQ(run(task("kp_live_cl_settings", "[Settings]\nhours\t= 12\nAutomaticUpdate\t= 1\nOther\t= 3\n")), 0);
  EXPECT_NE(result().find("Description = \"Update Settings Report\"\n"), std::string::npos) << result();
  EXPECT_NE(result().find("[New Settings]\nName = \"Update settings\"\nType = string\n"
                          "Value = Settings successfully set. (Code 1)\n"),
            std::string::npos)
      << result();
  EXPECT_EQ(link_.sent_with(8190).size(), 1u);
  EXPECT_EQ(service_.reloads, 1);
  auto ini = IniTreeDb::Load(ini_);
  ASSERT_TRUE(ini);
  std::string v;
  EXPECT_EQ(ini->GetValue("Settings", "Hours", v), 1);
  EXPECT_EQ(v, "12");
  EXPECT_EQ(ini->GetValue("Settings", "Other", v), -2);

  // The messages and the result file of the first task are cleared, so the checks below can only
  // be met by the second one.
  link_.reset();
  std::filesystem::remove(result_path());
  EXPECT_EQ(run(task("kp_live_cl_settings_get", "")), 0);
  const std::string text = result();
  EXPECT_NE(text.find("[Current Settings]\nName = \"Update settings\"\nType = string\n"
                      "Value = Settings successfully set. (Code 1)\n"),
            std::string::npos)
      << text;
  // State 1 and 12 hours come from the ini as the first task left it, not from this task, whose
  // settings are empty.
  EXPECT_NE(text.find("[Panel_Auto]\nName   \t= Automatic Update\nState=1\nValue=\"Enabled, at every 12 hours\"\n"),
            std::string::npos)
      << text;
  // Still the 6 written in SetUp: applying settings leaves the time of the last check alone.
  EXPECT_NE(text.find("[Panel_LastChecked]\nName   \t= LastChecked\nState=1\nValue\t= 6\nValueTime = 1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(link_.sent_with(8190).size(), 1u);
}

TEST_F(UpdateSettingsTypesTest, NoPathFromTheServiceGivesTheFailureResult) {
  const std::string before = read_text_file(ini_).value_or("");
  for (const char* type : {"kp_live_cl_settings", "kp_live_cl_settings_get"}) {
    SCOPED_TRACE(type);
    link_.reset();
    std::filesystem::remove(result_path());
    // run() gives 0 for a failed task as well; the failure shows in the result's text and in the
    // 8192 notice.
    EXPECT_EQ(run(task(type, "[Settings]\nHours\t= 1\n")), 0);
    EXPECT_NE(result().find("Value = Failed !  (Could not read data from the Update Server.)\n"), std::string::npos)
        << result();
    EXPECT_EQ(result().find("[Panel_"), std::string::npos) << result();
    EXPECT_EQ(link_.sent_with(8192).size(), 1u);
  }
  // One request for each of the two types, so a missing answer is not asked for again.
  EXPECT_EQ(service_.path_requests, 2);
  EXPECT_EQ(service_.reloads, 0);
  EXPECT_EQ(read_text_file(ini_).value_or(""), before);
}

TEST_F(UpdateSettingsTypesTest, AnUpdateIniThatCannotBeLoadedIsReportedAsFailed) {
  // Here the service does answer, but the file is not there, which gives "Code 0" instead of the
  // text for a missing path.
  service_.path = root_ + "/missing.ini";
  EXPECT_EQ(run(task("kp_live_cl_settings_get", "")), 0);
  EXPECT_NE(result().find("Value = Failed !  (Code 0)\n"), std::string::npos) << result();
  EXPECT_EQ(link_.sent_with(8192).size(), 1u);
}

}  // namespace
}  // namespace vr::agent::tasks
