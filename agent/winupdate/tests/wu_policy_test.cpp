// Writing the Automatic Updates policy: each row's invalid value and refused
// write stops the task with its text, the values before it stay written and
// none after it is; forcing the update service.
#include "agent/winupdate/wu_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "agent/winupdate/tests/wu_fixture.h"
#include "agent/winupdate/wu_texts.h"

namespace vr::agent::winupdate {
namespace {

const char* const kValidSettings =
    "AutoUpdate = 1\nUseWUServer = 1\nWUServer = http://updates.example\n"
    "WUStatusServer = http://stats.example\nScheduledInstallDay_3 = 1\nScheduledInstallDay_5 = 1\n"
    "ScheduledInstallDay_6 = 0\nScheduledInstallTime = 4\nAUOptions_3 = 1\nAUOptions_4 = 1\n"
    "RescheduleWaitTime = 15\nNoAutoRebootWithLoggedOnUsers = 1\n";

// The policy values in the order the task writes them, with their keys.
struct PolicyValue {
  const char* key;
  const char* name;
};
const PolicyValue kOrder[] = {
    {kAuKey, "NoAutoUpdate"},        {kAuKey, "UseWUServer"},
    {kWuPolicyKey, "WUServer"},      {kWuPolicyKey, "WUStatusServer"},
    {kAuKey, "ScheduledInstallDay"}, {kAuKey, "ScheduledInstallTime"},
    {kAuKey, "AUOptions"},           {kAuKey, "RescheduleWaitTime"},
    {kAuKey, "NoAutoRebootWithLoggedOnUsers"},
};

// Values before `stop` are in the store, the others are not.
void expect_written_before(const SimMachine& m, size_t stop) {
  for (size_t i = 0; i < std::size(kOrder); ++i) {
    const bool written = m.plain.get_dword(kOrder[i].key, kOrder[i].name).has_value() ||
                         m.plain.get_string(kOrder[i].key, kOrder[i].name).has_value();
    EXPECT_EQ(written, i < stop) << kOrder[i].name;
  }
}

std::string with(std::string settings, const std::string& from, const std::string& to) {
  return settings.replace(settings.find(from), from.size(), to);
}

TEST(PolicyTest, AllValidWritesThePolicy) {
  SimMachine m;
  EXPECT_EQ(ApplyWindowsUpdatePolicy(m.machine, *task_with(kValidSettings)), "Success");
  const StoreRegistry& r = m.plain;
  EXPECT_EQ(r.get_dword(kAuKey, "NoAutoUpdate"), 0u);
  EXPECT_EQ(r.get_dword(kAuKey, "UseWUServer"), 1u);
  EXPECT_EQ(r.get_string(kWuPolicyKey, "WUServer"), "http://updates.example");
  EXPECT_EQ(r.get_string(kWuPolicyKey, "WUStatusServer"), "http://stats.example");
  EXPECT_EQ(r.get_dword(kAuKey, "ScheduledInstallDay"), 5u);   // the last day set wins
  EXPECT_EQ(r.get_dword(kAuKey, "ScheduledInstallTime"), 4u);
  EXPECT_EQ(r.get_dword(kAuKey, "AUOptions"), 4u);
  EXPECT_EQ(r.get_dword(kAuKey, "RescheduleWaitTime"), 15u);
  EXPECT_EQ(r.get_dword(kAuKey, "NoAutoRebootWithLoggedOnUsers"), 1u);
  EXPECT_FALSE(r.key_exists(kAutoUpdateStateKey));   // not forced
}

TEST(PolicyTest, WithoutTheIntranetServerItsTextsAreNotWritten) {
  SimMachine m;
  const std::string settings =
      with(with(kValidSettings, "UseWUServer = 1", "UseWUServer = 0"), "AutoUpdate = 1", "AutoUpdate = 0");
  EXPECT_EQ(ApplyWindowsUpdatePolicy(m.machine, *task_with(settings)), "Success");
  EXPECT_EQ(m.plain.get_dword(kAuKey, "NoAutoUpdate"), 1u);
  EXPECT_EQ(m.plain.get_dword(kAuKey, "UseWUServer"), 0u);
  EXPECT_FALSE(m.plain.get_string(kWuPolicyKey, "WUServer"));
  EXPECT_EQ(m.plain.get_dword(kAuKey, "RescheduleWaitTime"), 15u);
}

TEST(PolicyTest, OnlyNtFiveOrLaterIsSupported) {
  const struct {
    const char* platform;
    int major;
  } cases[] = {{nullptr, 0}, {"9x", 5}, {"NT", 4}};
  for (const auto& c : cases) {
    SimMachine m(c.platform, c.major);
    EXPECT_EQ(ApplyWindowsUpdatePolicy(m.machine, *task_with(kValidSettings)), wu_text(kTxtUnsupportedOs));
    EXPECT_FALSE(m.plain.key_exists(kAuKey));
  }
}

TEST(PolicyTest, AnInvalidValueStopsAtItsRow) {
  const struct {
    const char* key;
    const char* value;   // null: the key is left out
    WuText text;
    size_t stop;         // index in kOrder of the first value not written
  } cases[] = {
      {"AutoUpdate", "2", kTxtAutoUpdateFailed, 0},
      {"AutoUpdate", nullptr, kTxtAutoUpdateFailed, 0},
      {"UseWUServer", "-1", kTxtUseWuServerInvalid, 1},
      {"UseWUServer", "yes", kTxtUseWuServerInvalid, 1},
      {"ScheduledInstallTime", "24", kTxtInstallTimeInvalid, 5},
      {"ScheduledInstallTime", "-1", kTxtInstallTimeInvalid, 5},
      {"ScheduledInstallTime", nullptr, kTxtInstallTimeInvalid, 5},
      {"RescheduleWaitTime", "0", kTxtRescheduleInvalid, 7},
      {"RescheduleWaitTime", "61", kTxtRescheduleInvalid, 7},
      {"NoAutoRebootWithLoggedOnUsers", "2", kTxtNoRebootInvalid, 8},
      {"NoAutoRebootWithLoggedOnUsers", nullptr, kTxtNoRebootInvalid, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(none)"));
    SimMachine m;
    auto t = task_with(kValidSettings);
    if (c.value) {
      ASSERT_EQ(t->SetValue("Settings", c.key, std::string(c.value)), 1);
    } else {
      ASSERT_EQ(t->DeleteKey("Settings", c.key), 1);
    }
    ASSERT_FALSE(wu_text(c.text).empty());
    EXPECT_EQ(ApplyWindowsUpdatePolicy(m.machine, *t), wu_text(c.text));
    expect_written_before(m, c.stop);
  }
}

TEST(PolicyTest, ARefusedWriteStopsAtItsRow) {
  const struct {
    const char* refused;
    std::string text;
    size_t stop;
  } cases[] = {
      {kAuKey, kAuKeyOpenFailed, 0},
      {"NoAutoUpdate", wu_text(kTxtAutoUpdateFailed), 0},
      {"UseWUServer", wu_text(kTxtUseWuServerNotWritten), 1},
      {kWuPolicyKey, wu_text(kTxtWuKeyNotCreated), 2},
      {"WUServer", wu_text(kTxtWuServerNotWritten), 2},
      {"WUStatusServer", wu_text(kTxtWuStatusServerNotWritten), 3},
      {"ScheduledInstallDay", wu_text(kTxtInstallDayNotWritten), 4},
      {"ScheduledInstallTime", wu_text(kTxtInstallTimeNotWritten), 5},
      {"AUOptions", wu_text(kTxtAuOptionsNotWritten), 6},
      {"RescheduleWaitTime", wu_text(kTxtRescheduleNotWritten), 7},
      {"NoAutoRebootWithLoggedOnUsers", wu_text(kTxtNoRebootNotWritten), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    SimMachine m;
    m.registry.refused = {c.refused};
    ASSERT_FALSE(c.text.empty());
    EXPECT_EQ(ApplyWindowsUpdatePolicy(m.machine, *task_with(kValidSettings)), c.text);
    expect_written_before(m, c.stop);
  }
}

// Local time is UTC for the LastWaitTimeout stamp.
class ForceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(ForceTest, RestartsTheServiceWithTheWaitTimeOfADayAgo) {
  SimMachine m;
  ServiceStateStore services(m.root.path());
  ASSERT_TRUE(services.set(kUpdateServiceName, {kServiceDisabled, kServiceRunning}));
  m.machine.now = 1700000000;   // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(ApplyWindowsUpdatePolicy(m.machine, *task_with(std::string(kValidSettings) + "ForceAutoUpdate = 1\n")),
            "Success");
  EXPECT_EQ(m.plain.get_string(kAutoUpdateStateKey, "LastWaitTimeout"), "2023.11.13 22:13:20");
  EXPECT_EQ(m.plain.get_dword(kAutoUpdateStateKey, "AUState"), 2u);
  EXPECT_EQ(services.get(kUpdateServiceName), (ServiceState{kServiceAutoStart, kServiceRunning}));
}

TEST_F(ForceTest, FailuresGiveTheirTexts) {
  const struct {
    bool service;
    const char* refused;
    WuText text;
  } cases[] = {
      {false, nullptr, kTxtNoService},
      {true, kAutoUpdateStateKey, kTxtAutoUpdateKeyNotOpened},
      {true, "LastWaitTimeout", kTxtLastWaitNotWritten},
      {true, "AUState", kTxtAuStateNotWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused ? c.refused : "no service");
    SimMachine m;
    if (c.service) {
      ASSERT_TRUE(ServiceStateStore(m.root.path()).set(kUpdateServiceName, {kServiceAutoStart, kServiceRunning}));
    }
    if (c.refused) m.registry.refused = {c.refused};
    EXPECT_EQ(ApplyWindowsUpdatePolicy(m.machine, *task_with(std::string(kValidSettings) + "ForceAutoUpdate = 1\n")),
              wu_text(c.text));
    // The policy itself stays written.
    expect_written_before(m, std::size(kOrder));
  }
}

}  // namespace
}  // namespace vr::agent::winupdate
