// The alert list reader, the update status texts, the removal of the local
// report copies and the printing page setup in the registry store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/proto/alert_records.h"
#include "console/shell/core/alerts_file.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/page_setup.h"
#include "console/shell/core/small_services.h"
#include "console/shell/core/testing/recording_console_ui.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::console::testing::RecordingConsoleUi;

// Exercises four small console services against real files in a temporary folder and a UI that
// records its calls as text lines. Alert files are built byte by byte, so that the count at the
// front can disagree with the records behind it. The report and page setup tests work in steps on
// one folder or store, each step relying on what the previous one left there, so their order
// matters. Failures are provoked with real obstacles, such as a FIFO or a file in a folder's
// place, or with a replaced delete function.
proto::AlertRecord alert(uint32_t machine_id, const std::string& subject) {
  proto::AlertRecord r;
  r.level = 1;
  r.machine_id = machine_id;
  r.date = "12/12/2026";
  r.time = "10:00:00";
  r.path = "Alerts/" + std::to_string(machine_id) + ".alert";
  r.machine_name = "pc" + std::to_string(machine_id);
  r.subject = subject;
  return r;
}

// A u32 count, then the records, then `tail` bytes of a record cut short.
std::vector<uint8_t> alerts_file(uint32_t count, const std::vector<proto::AlertRecord>& records, size_t tail = 0) {
  // The count is written as given and not taken from records.size(), which lets a case claim 3
  // records and supply 2.
  ByteWriter w;
  w.u32(count);
  for (const auto& r : records) proto::encode(w, r);
  std::vector<uint8_t> out(w.data().begin(), w.data().end());
  // Grows the buffer by `tail` bytes of 0x5A; with the default of 0 nothing is added.
  out.resize(out.size() + tail, 0x5A);
  return out;
}

// dir_ is declared first because ctx_ takes its path from it; it is also destroyed last, after the
// context that points into it.
class ServicesTest : public ::testing::Test {
 protected:
  ::vr::testing::TempDir dir_{"console_services"};
  ConsoleContext ctx_{dir_.path() + "/console"};
  RecordingConsoleUi ui_;
};

TEST_F(ServicesTest, AlertsFileCountsRecordsAndRefusesWhatDoesNotAddUp) {
  const auto a = alert(1, "virus found"), b = alert(2, "update failed"), c = alert(3, "scan done");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
    int32_t total;
    size_t kept;
  } cases[] = {
      {"three records, count 3", alerts_file(3, {a, b, c}), kAlertsLoaded, 3, 3},
      {"count 0, no record", alerts_file(0, {}), kAlertsLoaded, 0, 0},
      {"a short last record is dropped", alerts_file(2, {a, b}, 1000), kAlertsLoaded, 2, 2},
      {"count 3 with two records", alerts_file(3, {a, b}), kAlertsCountMismatch, 0, 0},
      {"count 2 with three records", alerts_file(2, {a, b, c}), kAlertsCountMismatch, 0, 0},
      {"count 3 with two records and a short third", alerts_file(3, {a, b}, 1015), kAlertsCountMismatch, 0, 0},
      // A count of 2^31 allocates for the one record there, nothing more.
      {"count 2^31 with one record", alerts_file(0x80000000u, {a}), kAlertsCountMismatch, 0, 0},
      {"count 0xFFFFFFFF with nothing", alerts_file(0xFFFFFFFFu, {}), kAlertsCountMismatch, 0, 0},
      {"the count cut short", {1, 0, 0}, kAlertsNoCount, -1, 0},
      {"an empty file", {}, kAlertsNoCount, -1, 0},
  };
  for (const auto& t : cases) {
    const std::string path = dir_ / "alerts.dat";
    ASSERT_TRUE(write_file_atomic(path, t.bytes));
    // Without this, the box recorded for an earlier case would still be found in a later one.
    ui_.clear();
    const AlertsLoad load = LoadAlertsFile(path, ui_);
    EXPECT_EQ(load.result, t.result) << t.what;
    EXPECT_EQ(load.total, t.total) << t.what;
    EXPECT_EQ(load.records.size(), t.kept) << t.what;
    // Compares two truth values: the box must appear when the count cannot be read, and must be
    // absent for every other result, a count mismatch included.
    EXPECT_EQ(ui_.has("box|Cannot read number of alerts from file.|Error|3"), t.result == kAlertsNoCount) << t.what;
    const auto lines = ui_.lines();
    // Two lines at least, so that front and back exist and are different entries. The wait cursor
    // must be ended on the failing paths too.
    ASSERT_GE(lines.size(), 2u) << t.what;
    EXPECT_EQ(lines.front(), "wait-cursor") << t.what;
    EXPECT_EQ(lines.back(), "end-wait-cursor") << t.what;
  }
  // The table compares only sizes. Here the records themselves are compared, in file order, with 7
  // stray bytes behind them.
  ASSERT_TRUE(write_file_atomic(dir_ / "alerts.dat", alerts_file(2, {b, c}, 7)));
  const AlertsLoad load = LoadAlertsFile(dir_ / "alerts.dat", ui_);
  ASSERT_EQ(load.result, kAlertsLoaded);
  EXPECT_EQ(load.records, (std::vector<proto::AlertRecord>{b, c}));
}

TEST_F(ServicesTest, AlertsFileWithoutPathOrFile) {
  EXPECT_EQ(LoadAlertsFile("", ui_).result, kAlertsNoPath);
  const AlertsLoad missing = LoadAlertsFile(dir_ / "missing.dat", ui_);
  EXPECT_EQ(missing.result, kAlertsNotOpened);
  // The total tells the two failures apart: 0 while the file was never opened, -1 once it opened
  // but gave no count.
  EXPECT_EQ(missing.total, 0);  // no count until the file opened
  // A folder opens but has no count to read.
  const AlertsLoad folder = LoadAlertsFile(dir_.path(), ui_);
  EXPECT_EQ(folder.result, kAlertsNoCount);
  EXPECT_EQ(folder.total, -1);
  // A FIFO in the file's place is not waited on.
  const std::string fifo = dir_ / "fifo.dat";
  // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so a
  // loader that waited would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(LoadAlertsFile(fifo, ui_).result, kAlertsNoCount);
}

TEST(UpdateStatusText, EveryCodeHasItsText) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {1, "Checking for updates..."}, {2, "Update in progress..."},
      {3, "Update completed."},       {4, "Update discontinued due to an error."},
      {5, "No update available."},    {6, "Update discontinued."},
      {7, "Stopping"},                {0, "Unknown"},
      {8, "Unknown"},                 {-1, "Unknown"},
  };
  // 0, 8 and -1 lie just outside or below the known codes 1 to 7 and must fall back to one common
  // text.
  for (const auto& c : cases) EXPECT_EQ(UpdateStatusText(c.code), c.text) << c.code;
}

TEST_F(ServicesTest, LocalReportCopiesAreTheRegularRepFilesOfTheResultsFolder) {
  const std::string results = ctx_.results_folder();
  std::filesystem::create_directories(results);
  // The folder exists but is empty, which counts as "no copies" and not as an error.
  EXPECT_EQ(DeleteLocalReportFiles(ctx_), kNoReportCopies);

  // What is not a copy stays: other names, a folder, a link, a file below.
  const std::string outside = dir_ / "outside.rep";
  // `results` already ends with a separator, so names are appended directly. outside.rep has the
  // right ending but lies in the parent temporary folder, where the link made below points.
  for (const std::string& f : {results + "a.rsp", results + "report.rep.txt", outside}) {
    ASSERT_TRUE(write_file_atomic(f, std::string("x")));
  }
  std::filesystem::create_directories(results + "folder.rep");
  ASSERT_TRUE(write_file_atomic(results + "folder.rep/inner.rep", std::string("x")));
  std::filesystem::create_symlink(outside, results + "link.rep");
  EXPECT_EQ(DeleteLocalReportFiles(ctx_), kNoReportCopies);

  ASSERT_TRUE(write_file_atomic(results + "one_srv.rep", std::string("x")));
  ASSERT_TRUE(write_file_atomic(results + "TWO_SRV.REP", std::string("x")));
  // The upper-case name goes too, so the ending is matched without regard to case.
  EXPECT_EQ(DeleteLocalReportFiles(ctx_), kReportCopiesDeleted);
  EXPECT_FALSE(std::filesystem::exists(results + "one_srv.rep"));
  EXPECT_FALSE(std::filesystem::exists(results + "TWO_SRV.REP"));
  for (const std::string& f : {results + "a.rsp", results + "report.rep.txt", outside,
                               results + "folder.rep/inner.rep", results + "link.rep"}) {
    // symlink_status looks at the link itself. A plain exists() would follow link.rep to its
    // target and miss that the link had been deleted.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(f))) << f;
  }

  // One copy refuses to go: -1, and the other is deleted all the same.
  ASSERT_TRUE(write_file_atomic(results + "a_srv.rep", std::string("x")));
  ASSERT_TRUE(write_file_atomic(results + "b_srv.rep", std::string("x")));
  std::vector<std::string> tried;
  // Records each path before deciding, then refuses a_srv.rep and really deletes the others.
  const auto remover = [&](const std::string& path) {
    tried.push_back(path);
    return path.ends_with("/a_srv.rep") ? false : RemoveFile(path);
  };
  EXPECT_EQ(DeleteLocalReportFiles(ctx_, remover), kReportCopyNotDeleted);
  // The refused file comes first, so the second entry proves that the loop went on after the
  // failure. link.rep and folder.rep still lie in the folder but are never offered to the remover.
  EXPECT_EQ(tried, (std::vector<std::string>{results + "a_srv.rep", results + "b_srv.rep"}));
  EXPECT_TRUE(std::filesystem::exists(results + "a_srv.rep"));
  EXPECT_FALSE(std::filesystem::exists(results + "b_srv.rep"));
}

TEST_F(ServicesTest, PageSetupIsRememberedSetAndPutBack) {
  RegistryStore store(dir_ / "machine");
  // Nothing stored yet: remembered as empty.
  ctx_.saved_page_setup = {"stale", "stale"};
  // The stale values must be overwritten with empty ones; otherwise putting the setup back later
  // would write texts the store never held.
  ASSERT_TRUE(SaveIePageSetup(ctx_.saved_page_setup, store));
  EXPECT_EQ(ctx_.saved_page_setup.header, "");
  EXPECT_EQ(ctx_.saved_page_setup.footer, "");

  // Stored as "Header" but read back below as "header": value names have to match in either case.
  ASSERT_EQ(store.set_string(kPageSetupKey, "Header", "&w&bPage &p"), RegStatus::kOk);
  ASSERT_EQ(store.set_string(kPageSetupKey, "footer", "&u&b&d"), RegStatus::kOk);
  ASSERT_TRUE(SaveIePageSetup(ctx_.saved_page_setup, store));
  EXPECT_EQ(ctx_.saved_page_setup.header, "&w&bPage &p");
  EXPECT_EQ(ctx_.saved_page_setup.footer, "&u&b&d");

  ASSERT_TRUE(SetIePageSetup(store, "&b&d", "&w&bPage &p of &P"));
  std::string value;
  // The key is spelled out in lower case here, to show that key names are matched without regard
  // to case as well.
  ASSERT_EQ(store.get_string("software\\microsoft\\internet explorer\\pagesetup", "header", &value), RegStatus::kOk);
  EXPECT_EQ(value, "&b&d");
  ASSERT_EQ(store.get_string(kPageSetupKey, "footer", &value), RegStatus::kOk);
  EXPECT_EQ(value, "&w&bPage &p of &P");

  // Completes the round: save, set for printing, put back. The saved pair was not touched by the
  // set in between, so the first header returns.
  ASSERT_TRUE(SetIePageSetup(store, ctx_.saved_page_setup.header, ctx_.saved_page_setup.footer));
  ASSERT_EQ(store.get_string(kPageSetupKey, "header", &value), RegStatus::kOk);
  EXPECT_EQ(value, "&w&bPage &p");

  // A store that cannot be written (its folder is a file) says so.
  ASSERT_TRUE(write_file_atomic(dir_ / "blocked", std::string("x")));
  // The store's root is a regular file, so no folder or value can be created below it.
  RegistryStore broken(dir_ / "blocked");
  EXPECT_FALSE(SetIePageSetup(broken, "a", "b"));
}

}  // namespace
