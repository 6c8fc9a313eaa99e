// Tests of applying update settings to the product's update ini and of the
// report panels made of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "agent/update/update_settings.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"

namespace vr::agent::update {
namespace {

// The untouched lines here use a bare "=", while written ones get "\t= ", so the expected texts
// below show which lines were rewritten.
constexpr const char* kUpdateIni = "[Settings]\nHours=4\n\n[Statistics]\nLastUpdated=100\n";

// Each case applies one settings text to a fresh update ini and compares the whole file. New keys
// stand ahead of Hours=4, in the reverse of their order in the settings: UpdateLocation1,
// ProxySets1, ProxySets2 come out as ProxySets2, ProxySets1, UpdateLocation1. A key already
// present keeps its place but takes the new spelling, as Hours=4 turns into "hours\t= 7".
TEST(ApplyUpdateSettings, CopiesKnownKeysOnlyAndAlwaysAsksForAReload) {
  struct Case {
    const char* what;
    const char* settings;
    std::optional<std::string> update_ini;  // nullopt: the update ini cannot be loaded
    int result;
    // How often the callback must run: once even when nothing could be written, but not at all
    // when the settings have no section.
    int reloads;
    const char* expected;                   // the update ini afterwards
  } cases[] = {
      {"a key in another case is written under that spelling; unknown keys are ignored",
       "[settings]\nproxyuser1 = bob\nUnknownKey = 5\nhours = 7\n", kUpdateIni, 1, 1,
       "[Settings]\nproxyuser1\t= bob\nhours\t= 7\n\n[Statistics]\nLastUpdated=100\n"},
      {"enclosing quotes go, a quote at one end stays",
       "[Settings]\nUpdateLocation1 = \"http://upd.example/\"\nProxySets1 = \"half\nProxySets2 = x\"\n",
       kUpdateIni, 1, 1,
       "[Settings]\nProxySets2\t= x\"\nProxySets1\t= \"half\nUpdateLocation1\t= http://upd.example/\nHours=4\n\n"
       "[Statistics]\nLastUpdated=100\n"},
      {"only the [Settings] section counts", "[Other]\nHours = 9\n[Settings]\nMinutes = 30\n[More]\nHours = 1\n",
       kUpdateIni, 1, 1, "[Settings]\nMinutes\t= 30\nHours=4\n\n[Statistics]\nLastUpdated=100\n"},
      {"no [Settings]: nothing written, the reload still asked", "[Task]\nName = x\nHours = 2\n", kUpdateIni, 1, 1,
       kUpdateIni},
      {"an update ini that cannot be loaded: nothing written", "[Settings]\nHours = 2\n", std::nullopt, 1, 1, ""},
      {"a tree without sections: -1 at once", "Hours = 2\n", kUpdateIni, -1, 0, kUpdateIni},
  };
  for (const Case& c : cases) {
    testing::TempDir dir("applyupd");
    const std::string ini_path = dir / "live.ini";
    // Without a text the file is not created, which is how the load is made to fail.
    if (c.update_ini) {
      ASSERT_TRUE(write_file_atomic(ini_path, *c.update_ini));
    }
    // Parsed from memory; the test writes no file of this name.
    auto settings = IniTreeDb::FromText(dir / "settings.ini", c.settings);
    ASSERT_TRUE(settings);
    int reloads = 0;
    EXPECT_EQ(ApplyUpdateSettings(*settings, ini_path, [&] { ++reloads; }), c.result) << c.what;
    EXPECT_EQ(reloads, c.reloads) << c.what;
    if (c.update_ini) {
      // The substitute "(none)" keeps an unreadable file apart from an empty one.
      EXPECT_EQ(read_text_file(ini_path).value_or("(none)"), c.expected) << c.what;
    } else {
      // A failed load must not leave a newly created ini behind.
      EXPECT_FALSE(std::filesystem::exists(ini_path)) << c.what;
    }
  }
}

// A lone quote stays, since one character cannot both open and close a pair. Doubled quotes lose
// just the outer pair: ""x"" becomes "x" with its inner quotes kept.
TEST(UnquoteSetting, RemovesOnePairOfEnclosingQuotesOnly) {
  const struct {
    const char* raw;
    const char* written;
  } cases[] = {
      {"\"a b\"", "a b"}, {"\"\"", ""}, {"\"", "\""}, {"\"a", "\"a"}, {"a\"", "a\""}, {"\"\"x\"\"", "\"x\""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unquote_setting(c.raw), c.written) << c.raw;
  }
}

// The panels of an update ini, golden.
TEST(ReportUpdateSettings, PanelsAsTheConsoleReadsThem) {
  // The two cases differ in whether proxy 1 is on, which decides the number of proxy 2's user
  // line, and in AutomaticUpdate. When that is 1 and Hours is missing, the panel says 0 hours;
  // when it is 0, Hours=6 is left out of the panel.
  struct Case {
    const char* what;
    const char* update_ini;
    const char* proxies;  // the two proxy panels
    const char* automatic;
  } cases[] = {
      {"proxy 1 off, proxy 2 on: its user line is number 0; automatic without Hours",
       "[Settings]\nUpdateLocation1=http://one/\nUseProxy1=0\nProxySets1=p1:80\nProxyUser1=u1\n"
       "UpdateLocation2=\"http://two/\"\nUseProxy2=1\nProxySets2=p2:8080\nProxyUser2=u2\nAutomaticUpdate=1\n"
       "[Statistics]\nLastUpdated=1700000000\nLastChecked=1700000100\n",
       "[Panel_Proxy1]\nName   \t= Main Update Location Proxy\nState\t= 1\nValue\t= no\n\n",
       "[Panel_Auto]\nName   \t= Automatic Update\nState=1\nValue=\"Enabled, at every 0 hours\"\n"},
      {"both proxies on: users numbered 0 and 1; automatic off",
       "[Settings]\nUpdateLocation1=http://one/\nUseProxy1=1\nProxySets1=p1:80\nProxyUser1=u1\n"
       "UpdateLocation2=http://two/\nUseProxy2=1\nProxySets2=p2:8080\nProxyUser2=u2\nAutomaticUpdate=0\nHours=6\n"
       "[Statistics]\nLastUpdated=1700000000\nLastChecked=1700000100\n",
       "[Panel_Proxy1]\nName   \t= Main Update Location Proxy\nState\t= 1\nValue\t= p1:80\nValue00000000\t= u1\n\n",
       "[Panel_Auto]\nName   \t= Automatic Update\nState=1\nValue\t= disabled\nErrorValue = \"1\"\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir("reportupd");
    ASSERT_TRUE(write_file_atomic(dir / "live.ini", std::string(c.update_ini)));
    // Text already in the buffer must survive, because the panels are appended to it.
    std::string out = "(before)\n";
    ASSERT_EQ(ReportUpdateSettings(dir / "live.ini", &out), 1) << c.what;
    // User lines are numbered over the proxies that are on, not by proxy. If proxy 1 printed
    // Value00000000, u2 gets 00000001; if proxy 1 is off it prints "no" and no user, so u2 gets
    // 00000000.
    const std::string proxy2_user = std::string(c.proxies).find("Value00000000") != std::string::npos
                                        ? "Value00000001\t= u2\n"
                                        : "Value00000000\t= u2\n";
    // Compared byte for byte, including trailing blanks and the mixed "=" spacing. The second
    // location is quoted in one ini and bare in the other, yet both must show a single pair of
    // quotes.
    const std::string expected =
        std::string("(before)\n") +
        "[Panel_Location1]\nName   \t= Main Update Location \nState\t= 1\nValue\t= \"http://one/\"\n\n" + c.proxies +
        "[Panel_space]\nName=\nState=1\nValue=\"\"\n"
        "[Panel_Location2]\nName   \t= Alternate Update Location \nState\t= 1\nValue\t= \"http://two/\"\n\n"
        "[Panel_Proxy2]\nName   \t= Alternate Update Location Proxy\nState\t= 1\nValue\t= p2:8080\n" +
        proxy2_user + "\n" + "[Panel_space]\nName=\nState=1\nValue=\"\"\n" + c.automatic +
        "[Panel_LastUpdated]\nName   \t= LastUpdated\nState=1\nValue\t= 1700000000\nValueTime = 1\n"
        "[Panel_LastChecked]\nName   \t= LastChecked\nState=1\nValue\t= 1700000100\nValueTime = 1\n";
    EXPECT_EQ(out, expected) << c.what;
  }
}

TEST(ReportUpdateSettings, MissingKeysReadEmptyOrZeroAndAnUnloadableIniWritesNothing) {
  testing::TempDir dir("reportupd");
  // With UseProxy2 as the sole key, all other values have to come from defaults.
  ASSERT_TRUE(write_file_atomic(dir / "live.ini", std::string("[Settings]\nUseProxy2=1\n")));
  std::string out;
  ASSERT_EQ(ReportUpdateSettings(dir / "live.ini", &out), 1);
  EXPECT_NE(out.find("[Panel_Location1]\nName   \t= Main Update Location \nState\t= 1\nValue\t= \"\"\n"),
            std::string::npos)
      << out;
  // A proxy that is on but has no address or user still prints both lines, empty, and the user
  // line is number 0.
  EXPECT_NE(out.find("[Panel_Proxy2]\nName   \t= Alternate Update Location Proxy\nState\t= 1\nValue\t= \n"
                     "Value00000000\t= \n\n"),
            std::string::npos)
      << out;
  // A missing AutomaticUpdate reads as 0 and so as disabled.
  EXPECT_NE(out.find("Value\t= disabled\nErrorValue = \"1\"\n"), std::string::npos) << out;
  // The whole [Statistics] section is absent here, and the time reads 0.
  EXPECT_NE(out.find("[Panel_LastChecked]\nName   \t= LastChecked\nState=1\nValue\t= 0\n"), std::string::npos) << out;

  std::string untouched = "kept";
  // A failed load returns 0 and must leave the caller's buffer as it was, without a partial panel.
  EXPECT_EQ(ReportUpdateSettings(dir / "missing.ini", &untouched), 0);
  EXPECT_EQ(untouched, "kept");
}

}  // namespace
}  // namespace vr::agent::update
