// The local product's state as the agent reads it from the simulated machine,
// and the [AVStats] section it keeps in vragent.ini.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "common/ini/agent_ini.h"
#include "agent/core/product_state.h"
#include "common/base/file_util.h"
#include "common/registry/registry.h"

namespace vr::agent {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory tree as the simulated machine, with the ini file and its lock
// under agent and the product under pf. The process id and test name in the path keep parallel
// runs apart.
class ProductStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The planted LastUpdatedSec is expected back as hour 10, which holds only if local time is
    // UTC, whatever zone the host uses.
    setenv("TZ", "UTC", 1);
    tzset();
    root_ = ::testing::TempDir() + "/vr_product_state_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    fs::create_directories(root_ + "/agent");
    // The ini file has to exist before a test saves to it, since SaveAvStatsToIni returns 0 when
    // it is missing. The ID line is there so that a refresh which rewrote the whole file would be
    // noticed.
    ASSERT_TRUE(write_file_atomic(root_ + "/agent/vragent.ini", std::string_view("[LocalData]\nID\t= 0A0B0C0D\n")));
    ini_ = std::make_unique<AgentIni>(root_ + "/agent/vragent.ini", root_ + "/agent/vragent.ini.lock");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string install() const { return root_ + "/pf/Vestrel Desktop"; }
  std::string common() const { return root_ + "/pf/Common Files"; }

  // Installs the product with these ini files ({file, text}); update.txt as given.
  void install_product(const std::map<std::string, std::string>& files, const std::string& update_txt) {
    // Registry values lead the code under test to the two directories, so they must name the same
    // paths the files are written to. A failed ASSERT here leaves only this helper; the calling
    // test runs on.
    RegistryStore reg(root_);
    ASSERT_EQ(reg.set_string(kProductInstallKey, "InstallDir", install()), RegStatus::kOk);
    ASSERT_EQ(reg.set_string(kWindowsCurrentVersionKey, "CommonFilesDir", common()), RegStatus::kOk);
    fs::create_directories(install());
    for (const auto& [name, text] : files) ASSERT_TRUE(write_file_atomic(install() + "/" + name, text));
    // An empty text means no update file at all, which differs from a file that is present but
    // holds no values.
    if (!update_txt.empty()) {
      const std::string p = common() + "/" + kUpdateTxtTail;
      fs::create_directories(fs::path(p).parent_path());
      ASSERT_TRUE(write_file_atomic(p, update_txt));
    }
  }

  std::string root_;
  std::unique_ptr<AgentIni> ini_;
};

TEST_F(ProductStateTest, PlantedStatesAreReadAndSentDecoded) {
  const std::string long_name(300, 'n');
  struct Case {
    const char* what;
    bool present;
    std::map<std::string, std::string> files;
    std::string update_txt;
    AvStatsRecord want;
  };
  // Arguments follow the order status, shield, firewall, antispam, update, so the five numbers in
  // a row must not be swapped.
  auto rec = [](uint32_t status, uint32_t shield, uint32_t fw, uint32_t spam, uint32_t upd,
                std::array<uint8_t, 6> date, std::string engines, uint32_t sigs, std::string name) {
    AvStatsRecord r;
    r.status = status;
    r.ShieldStatus = shield;
    r.FirewallStatus = fw;
    r.AntispamStatus = spam;
    r.PulseUpdateStatus = upd;
    r.LastUpdate = date;
    r.EnginesVersion = std::move(engines);
    r.VirusSignatures = sigs;
    r.ProductName = std::move(name);
    return r;
  };
  // In the four feature fields 0 is unknown, 1 off and 2 on, while status is 1 once the product is
  // installed. So AVStatus=5 gives 2 and FWStatus=0 gives 1. The date is month, day, years since
  // 1970, hour, minute, second: 2007 is stored as 37.
  const Case cases[] = {
      {"no product: every status unknown, texts empty",
       false, {}, "", rec(0, 0, 0, 0, 0, {1, 1, 0, 0, 0, 0}, "", 0, "")},
      {"nonzero values are on, zero values off",
       true,
       {{"vrmcon.ini", "[Settings]\nProduct=\"Vestrel Desktop\"\n"},
        {"vshield.ini", "[Settings]\nAVStatus=5\nFWStatus=0\n"},
        {"antispam.ini", "[Settings]\nScanSpam=1\n"},
        // 2007-09-15 10:00:00 UTC
        {"live.ini", "[Settings]\nAuto=0\nLastUpdatedSec=1189850400\n"}},
       "Signature number: 123456\nVersion: 7.1.0.42\n",
       rec(1, 2, 1, 2, 1, {9, 15, 37, 10, 0, 0}, "7.1.0.42", 123456, "Vestrel Desktop")},
      {"installed without its ini files: off, no date, no signatures",
       true, {}, "", rec(1, 1, 1, 1, 1, {1, 1, 0, 0, 0, 0}, "", 0, "")},
      {"a product name of 300 characters is cut to 255",
       true, {{"vrmcon.ini", "[Settings]\nProduct=" + long_name + "\n"}}, "Version:\n",
       rec(1, 1, 1, 1, 1, {1, 1, 0, 0, 0, 0}, "", 0, std::string(255, 'n'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Registry and product files go, but vragent.ini stays, so each refresh must overwrite what
    // the case before left. The third case, for example, has to turn the stored name "Vestrel
    // Desktop" back into an empty text.
    fs::remove_all(root_ + "/registry");
    fs::remove_all(root_ + "/pf");
    if (c.present) install_product(c.files, c.update_txt);
    ASSERT_EQ(RefreshAvStatsIni(root_, *ini_), 1);
    AvStatsRecord got;
    ASSERT_EQ(LoadAvStatsFromIni(*ini_, got), 1);
    EXPECT_EQ(got, c.want);
    // What goes out with 25001 decodes to the same record.
    const auto flat = AvStatsRecordSerialize(got);
    AvStatsRecord decoded;
    ASSERT_EQ(AvStatsRecordDeserialize(decoded, flat.data(), flat.size()), 1);
    EXPECT_EQ(decoded, c.want);
  }
  // The machine id beside [AVStats] survived every refresh.
  EXPECT_EQ(ini_->read_text("LocalData", "ID"), std::optional<std::string>("0A0B0C0D"));
}

TEST_F(ProductStateTest, StoredValuesReadBackWithTheirLimits) {
  struct Case {
    const char* what;
    std::string section;
    AvStatsRecord want;
  };
  // Starts from a default record, so an expected value names only the field that differs; the rest
  // must load as defaults.
  auto with = [](auto fn) {
    AvStatsRecord r;
    fn(r);
    return r;
  };
  const Case cases[] = {
      {"a status above 2 reads as unknown",
       "ShieldStatus\t= 3\nFirewallStatus\t= 2\n", with([](AvStatsRecord& r) { r.FirewallStatus = 2; })},
      {"an empty LastUpdate reads as 1 1 0 0 0 0", "LastUpdate\t= \"\"\n", AvStatsRecord{}},
      {"a LastUpdate of five numbers reads as the default", "LastUpdate\t= 1 2 3 4 5\n", AvStatsRecord{}},
      {"six numbers are taken", "LastUpdate\t= 12 31 40 23 59 58\n",
       with([](AvStatsRecord& r) { r.LastUpdate = {12, 31, 40, 23, 59, 58}; })},
      {"signatures that do not scan read as 0", "VirusSignatures\t= many\n", AvStatsRecord{}},
      {"an empty section", "", AvStatsRecord{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the whole file behind the already open AgentIni, so the load must see the new text
    // and not values kept from the previous case.
    ASSERT_TRUE(write_file_atomic(root_ + "/agent/vragent.ini", "[AVStats]\n" + c.section));
    AvStatsRecord got;
    ASSERT_EQ(LoadAvStatsFromIni(*ini_, got), 1);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ProductStateTest, SaveAndLoadRoundTrip) {
  AvStatsRecord r;
  r.status = 1;
  r.ShieldStatus = 2;
  r.FirewallStatus = 1;
  r.AntispamStatus = 2;
  r.PulseUpdateStatus = 2;
  r.LastUpdate = {3, 4, 38, 5, 6, 7};
  r.EnginesVersion = "5.0 beta";
  // Above 2147483647, so a signed 32-bit conversion on the way out or back would show up here.
  r.VirusSignatures = 4000000000u;
  r.ProductName = "Vestrel Desktop Pro";
  ASSERT_EQ(SaveAvStatsToIni(*ini_, r), 1);
  AvStatsRecord got;
  ASSERT_EQ(LoadAvStatsFromIni(*ini_, got), 1);
  EXPECT_EQ(got, r);
  // Neither call may recreate the file: without it, saving and loading both report 0.
  fs::remove(root_ + "/agent/vragent.ini");
  EXPECT_EQ(SaveAvStatsToIni(*ini_, r), 0);
  EXPECT_EQ(LoadAvStatsFromIni(*ini_, got), 0);
}

TEST_F(ProductStateTest, SignatureFileLines) {
  const std::string p = root_ + "/update.txt";
  // The lines end in CR LF and come in the opposite order to the first test's file. The version
  // must keep its inner spaces but not the CR, and the unknown first line is passed over.
  ASSERT_TRUE(write_file_atomic(p, std::string_view("Header\r\nVersion: 9.9 build 3\r\nSignature number: 77\r\n")));
  uint32_t sigs = 0;
  std::string version;
  ASSERT_TRUE(ReadSignatureInfo(p, sigs, version));
  EXPECT_EQ(sigs, 77u);
  EXPECT_EQ(version, "9.9 build 3");
  EXPECT_FALSE(ReadSignatureInfo(root_ + "/missing.txt", sigs, version));
}

}  // namespace
}  // namespace vr::agent
