// vrserver.ini: the first-start template and files, the values written back, the
// password rules, refused logins without a readable file, and concurrent changes.
#include "server/core/server_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh folder and builds its ServerSettings itself through make(), so it can
// first put any vrserver.ini in place, or none. The file is the only thing two settings objects of
// one test share, apart from the log text.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("vr_settings_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    paths_ = ServerPaths::build(dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string text() { return read_text_file(paths_.ini_file).value_or("<missing>"); }
  // Has to return void: ASSERT_TRUE leaves the function with a plain return.
  void write(const std::string& t) { ASSERT_TRUE(write_file_atomic(paths_.ini_file, t)); }
  // The log callback holds a pointer to the fixture, so a settings object must not outlive the
  // test that made it.
  ServerSettings make() {
    return ServerSettings(paths_.ini_file, [this](std::string_view l) { log_ += std::string(l) + "\n"; });
  }

  fs::path dir_;
  ServerPaths paths_;
  std::string log_;
};

TEST_F(SettingsTest, FirstStartWritesTemplateFilesFoldersThenDefaults) {
  auto s = make();
  ASSERT_EQ(s.WriteDefaultServerIni(paths_, IniTemplateTexts{}), 0);
  EXPECT_EQ(text(),
            "[General]\n\n"
            "[Security]\n"
            "EncryptedPassword = \"\"\n\n"
            "[Alert]\n"
            "SMTPServer=\"please enter your smtp server address here\"\n"
            "SMTPPort=25\n"
            "Greetings=\"This is an automated alert from Vestrel Duridovada Server\"\n"
            "From=\"please enter your e-mail address here\"\n");
  for (const auto& f : {paths_.machines_file, paths_.groups_file}) {
    ASSERT_TRUE(fs::is_regular_file(f)) << f;
    EXPECT_EQ(fs::file_size(f), 0u) << f;
  }
  for (const char* d : {"Temp", "Task Results", "Task Templates", "Avs", "Pending Tasks", "Alerts"}) {
    EXPECT_TRUE(fs::is_directory(dir_ / d)) << d;
  }

  // The load fills in what the template left open: SelfCheck, the encrypted empty password in
  // place of the empty string, and CurrentTaskID 268435456 (0x10000000). Lines it writes have a
  // tab before the equals sign, while the [Alert] lines keep their form, so the comparison also
  // proves that untouched lines survive unchanged.
  ASSERT_EQ(s.LoadServerSettings(), 1);
  const std::string empty_hex = format_password_hex(crypto::EncryptPassword(""));
  EXPECT_EQ(text(),
            "[General]\nSelfCheck\t= 0\n\n"
            "[Security]\n"
            "EncryptedPassword\t= " + empty_hex + "\n\n"
            "[Alert]\n"
            "SMTPServer=\"please enter your smtp server address here\"\n"
            "SMTPPort=25\n"
            "Greetings=\"This is an automated alert from Vestrel Duridovada Server\"\n"
            "From=\"please enter your e-mail address here\"\n"
            "\n[ServerData]\nCurrentTaskID\t= 268435456\n");
  EXPECT_EQ(s.current_task_id(), 268435456);
  EXPECT_EQ(s.self_check(), 0u);
  const auto empty = crypto::EncryptPassword("");
  EXPECT_TRUE(s.PasswordMatches(empty.data(), empty.size()));
  EXPECT_NE(log_.find("empty password"), std::string::npos);

  // A register file that is gone while its backup is there is left for the
  // register to restore: an empty one made here would load as a clean, empty list.
  fs::remove(paths_.machines_file);
  ASSERT_TRUE(write_file_atomic(paths_.machines_file + ".bak", std::string_view("x")));
  ASSERT_EQ(s.WriteDefaultServerIni(paths_, IniTemplateTexts{}), 0);
  EXPECT_FALSE(fs::exists(paths_.machines_file));

  // A second start keeps an existing file as it is.
  const std::string before = text();
  // By now every value is present and valid, so neither the template step nor the load has a
  // reason to alter the text.
  ASSERT_EQ(s.WriteDefaultServerIni(paths_, IniTemplateTexts{}), 0);
  ASSERT_EQ(s.LoadServerSettings(), 1);
  EXPECT_EQ(text(), before);
}

TEST_F(SettingsTest, StoredValuesKeptReplacedOrRefused) {
  const auto secret = crypto::EncryptPassword("secret");
  const auto empty = crypto::EncryptPassword("");
  const std::string hex = format_password_hex(secret);
  enum InForce { kSecret, kEmpty, kNone };  // kNone: a damaged value, every login refused
  struct Case {
    const char* what;
    std::string password_text;
    int32_t self_check_in;
    InForce in_force;
    // Expected both in memory and in the file after the load; not looked at for kNone rows, which
    // leave the loop body earlier.
    uint32_t self_check;
  } cases[] = {
      {"64 digits kept", hex, 1, kSecret, 1},
      {"more than 64: the first 64 used", hex + "FFFF", 0, kSecret, 0},
      {"empty value: the empty password", "\"\"", 0, kEmpty, 0},
      {"63 digits: damaged", hex.substr(0, 63), 0, kNone, 0},
      {"not hexadecimal: damaged", "ZZ" + hex.substr(2), 0, kNone, 0},
      {"SelfCheck 2 rewritten as 0", hex, 2, kSecret, 0},
  };
  for (const auto& c : cases) {
    // The folder is emptied for each case, since a copy set aside by an earlier damaged row would
    // be counted again below.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // CurrentTaskID 300 differs from the default, so the check below shows that a stored number is
    // kept, even beside a damaged password.
    write("[General]\nSelfCheck = " + std::to_string(c.self_check_in) +
          "\n[Security]\nEncryptedPassword = " + c.password_text + "\n[ServerData]\nCurrentTaskID = 300\n");
    const std::string before = text();
    log_.clear();
    auto s = make();
    // A damaged password does not make the load fail: it still returns 1, and only
    // password_known() and the refused logins show the damage.
    ASSERT_EQ(s.LoadServerSettings(), 1) << c.what;
    EXPECT_EQ(s.PasswordMatches(secret.data(), secret.size()), c.in_force == kSecret) << c.what;
    // For a damaged value this must be false too, or damaging the file would open the server to
    // the empty password.
    EXPECT_EQ(s.PasswordMatches(empty.data(), empty.size()), c.in_force == kEmpty) << c.what;
    EXPECT_EQ(s.password_known(), c.in_force != kNone) << c.what;
    EXPECT_EQ(s.current_task_id(), 300) << c.what;
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      // rfind from position 0 is a prefix test, so whatever follows the prefix in the copy's name
      // does not matter; each match adds 1.
      aside += e.path().filename().string().rfind("vrserver.ini.damaged", 0) == 0;
    }
    if (c.in_force == kNone) {
      // Left as it was, a copy set aside, and the log says so loudly.
      EXPECT_EQ(text(), before) << c.what;
      EXPECT_EQ(aside, 1u) << c.what;
      EXPECT_NE(log_.find("ERROR"), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(aside, 0u) << c.what;
    EXPECT_EQ(s.self_check(), c.self_check) << c.what;
    // Read from disk again, so a corrected value counts only if it was stored: SelfCheck 2 must be
    // 0 here as well.
    auto ini = IniTreeDb::Load(paths_.ini_file);
    ASSERT_TRUE(ini);
    int32_t sc = -1;
    ASSERT_EQ(ini->GetValue("General", "SelfCheck", sc), 1);
    EXPECT_EQ(sc, static_cast<int32_t>(c.self_check)) << c.what;
    std::string stored;
    ASSERT_EQ(ini->GetValue("Security", "EncryptedPassword", stored), 1);
    // Only 64 digits are compared because the row with FFFF appended starts with 68, and the test
    // leaves open whether the surplus stays in the file.
    EXPECT_EQ(stored.substr(0, 64), format_password_hex(c.in_force == kSecret ? secret : empty)) << c.what;
  }
}

TEST_F(SettingsTest, UnreadableFileRefusesEveryLogin) {
  auto s = make();
  ASSERT_EQ(s.LoadServerSettings(), -1);  // no file at all
  const crypto::PasswordBlock zeros{};
  const auto empty = crypto::EncryptPassword("");
  EXPECT_FALSE(s.PasswordMatches(zeros.data(), zeros.size()));
  EXPECT_FALSE(s.PasswordMatches(empty.data(), empty.size()));
  EXPECT_FALSE(s.password_known());
}

TEST_F(SettingsTest, PasswordChangeNeedsTheKeyAndIsStored) {
  write("[General]\nSelfCheck = 0\n");
  auto s = make();
  // The file has no [Security] section yet, so the change is refused until a load has written the
  // key.
  EXPECT_EQ(s.SetServerPassword(crypto::EncryptPassword("new")), -1);  // key missing
  ASSERT_EQ(s.LoadServerSettings(), 1);                                  // writes the key
  ASSERT_EQ(s.SetServerPassword(crypto::EncryptPassword("new")), 1);
  // A second object knows only what the file holds, so a match here proves the new password was
  // stored.
  auto again = make();
  ASSERT_EQ(again.LoadServerSettings(), 1);
  const auto block = crypto::EncryptPassword("new");
  EXPECT_TRUE(again.PasswordMatches(block.data(), block.size()));
  // The first 31 bytes are all correct; the length alone must cause the refusal.
  const auto shorter = std::vector<uint8_t>(block.begin(), block.begin() + 31);
  EXPECT_FALSE(again.PasswordMatches(shorter.data(), shorter.size()));
}

TEST_F(SettingsTest, LoginReportTakesExportThenImport) {
  // All three reports are pending at once. The export goes out alone, the next call gives the
  // import result with the NetBuilder flag.
  write("[Export]\nArchiveName = a.vrk\n[Import]\nResult = 7\n[NetBuilder]\nWorkCounter = 0\n");
  auto s = make();
  LoginReport r = s.TakeLoginReport();
  ASSERT_TRUE(r.export_archive);
  EXPECT_EQ(*r.export_archive, "a.vrk");
  EXPECT_FALSE(r.import_result);
  EXPECT_FALSE(r.netbuilder_work_done);
  r = s.TakeLoginReport();
  EXPECT_FALSE(r.export_archive);
  ASSERT_TRUE(r.import_result);
  EXPECT_EQ(*r.import_result, 7);
  EXPECT_TRUE(r.netbuilder_work_done);
  // Export and import are handed out once each, but the NetBuilder flag is still set on a further
  // call.
  r = s.TakeLoginReport();
  EXPECT_FALSE(r.export_archive);
  EXPECT_FALSE(r.import_result);
  EXPECT_TRUE(r.netbuilder_work_done);
}

TEST_F(SettingsTest, ConcurrentChangesAreNotLost) {
  write("[General]\nSelfCheck = 0\n");
  auto s = make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 25; ++i) {
        (void)s.Change([&](IniTreeDb& ini) {
          // Keys run from K0_0 to K3_24, so no two changes touch the same one. If two changes
          // started from the same file content, the later save would drop the other's key and the
          // count would fall below 4 * 25 = 100.
          return ini.SetValue("Test", "K" + std::to_string(t) + "_" + std::to_string(i), int32_t{i}) == 1;
        });
      }
    });
  }
  // All threads must have ended before the file is read, or keys still to be written would look
  // lost.
  for (auto& th : threads) th.join();
  auto ini = IniTreeDb::Load(paths_.ini_file);
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->SectionKeys("Test").size(), 100u);
}

}  // namespace
}  // namespace vr::server
