// The report folder requests: the folder list, names confined to the report
// folder, folder creation and rename, deleting folders and reports, moving
// reports, and the activity lines that end each worker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/report_records.h"
#include "server/reports/report_folders.h"
#include "server/reports/report_paths.h"

namespace vr::reports {
namespace {

namespace fs = std::filesystem;

// Runs the report folder requests on a temporary directory tree and checks both the files left
// behind and the messages sent. Console stands in for the remote side: fetch copies bytes from its
// map to a local path, and send records the messages in order. Tests fill the tree with put, offer
// name lists with serve, then call the request functions directly and look at the results.
// Messages pile up over several calls, so a test clears them in between or counts its indexes
// across the calls.
class Console final : public ReportLink {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::pair<uint32_t, std::string>> sent;  // id, data as text

  int32_t fetch(const std::string& remote, const std::string& local) override {
    // A remote name absent from the map gives -1 before anything is written, which is how a test
    // makes a fetch fail. A failed local write gives -1 too.
    auto it = files.find(remote);
    return it != files.end() && write_file_atomic(local, it->second) ? 0 : -1;
  }
  int32_t send(uint32_t id, std::span<const uint8_t> data, bool) override {
    std::string text(data.begin(), data.end());
    // Dropping one final NUL lets a message be compared with a plain string. A message of no bytes
    // and one of a single NUL are therefore both recorded as an empty text.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    sent.emplace_back(id, text);
    return -3;
  }
  void log(std::string_view) override {}
  bool stopping() override { return false; }
};

std::vector<uint8_t> name_message(const std::string& name) {
  ByteWriter w;
  w.cstring(name);
  return w.take();
}

class ReportFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The braces fill report_dir, results_dir and temp_dir in that order. The report folder lies
    // inside the results folder, so a name with one leading "../" lands in a real directory where
    // a test can look for stray files.
    folders_ = {dir_ / "Task Results/report", dir_ / "Task Results", dir_ / "Temp"};
    fs::create_directories(folders_.report_dir);
    fs::create_directories(folders_.temp_dir);
  }
  // ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
  // test body runs on.
  void put(const std::string& relative, const std::string& text = "[General]\n") {
    const std::string path = folders_.report_dir + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(write_file_atomic(path, text));
  }
  bool has(const std::string& relative) const { return fs::exists(folders_.report_dir + "/" + relative); }
  // The list records of a console file, served under `remote`.
  void serve(const std::string& remote, const std::vector<std::string>& names) {
    console_.files[remote] = proto::encode_report_name_list(names);
  }

  testing::TempDir dir_{"vr_report_folders"};
  ReportFolders folders_;
  Console console_;
};

TEST_F(ReportFoldersTest, NamesFromTheConsoleStayInTheReportFolder) {
  fs::create_directories(dir_ / "outside");
  fs::create_directories(folders_.report_dir + "/sub");
  // Both links lead out of the report folder, one to a directory and one to a file that does not
  // exist. Their names have the same form as accepted ones, so refusing them takes a look at the
  // file system and not just at the text.
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (folders_.report_dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "outside/x.rep").c_str(), (folders_.report_dir + "/x.rep").c_str()), 0);
  const std::string root = folders_.report_dir;
  struct Case {
    const char* name;
    bool report;  // as a report path
    bool folder;  // as a folder name
  };
  // A report may lie one folder down, while a folder name must be a single part: "sub/a.rep"
  // passes as the first and fails as the second. A backslash separates like a slash. No a.rep
  // exists here, so an accepted name need not exist yet.
  const std::vector<Case> cases = {
      {"a.rep", true, true},        {"sub/a.rep", true, false},  {"sub\\a.rep", true, false},
      {"sub/deeper/a.rep", false, false}, {"../a.rep", false, false}, {"..", false, false},
      {"/etc/passwd", false, false}, {"\\etc", false, false},     {"C:a.rep", false, false},
      {"", false, false},           {"sub//a.rep", false, false}, {"link/a.rep", false, false},
      {"link", false, false},        {"x.rep", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_file_path(root, c.name).has_value(), c.report) << c.name;
    EXPECT_EQ(report_folder_path(root, c.name, false).has_value(), c.folder) << c.name;
  }
  // The last argument lets "Default" stand for the report folder itself. With false it does not,
  // and the next check would also pass on an empty result.
  EXPECT_EQ(report_folder_path(root, "Default", true), root);
  EXPECT_NE(report_folder_path(root, "Default", false), root);
  // The Temp folder next to the results folder does exist, so this refusal comes from where the
  // name leads and not from a missing directory.
  EXPECT_FALSE(template_results_path(folders_.results_dir, "../Temp"));
  EXPECT_EQ(template_results_path(folders_.results_dir, "Run a script"), folders_.results_dir + "/Run a script");
}

TEST_F(ReportFoldersTest, TheFolderListHoldsDefaultFirstThenEachFolderWithItsReports) {
  put("b.rep");
  put("A.rep");
  put("notes.txt");
  put("zeta/z1.rep");
  put("Alpha/a1.rep");
  // The capital extension must still count as a report, while notes.txt must stay out of the list.
  put("Alpha/a2.REP");
  fs::create_directories(folders_.report_dir + "/empty");
  const std::string list = folders_.temp_dir + "/reports.1.rfl";
  ReportFolderListThread(folders_, console_, list);
  ASSERT_EQ(console_.sent.size(), 1u);
  EXPECT_EQ(console_.sent[0], std::make_pair(uint32_t{proto::kMsgReportFolderListReady}, list + ".xtmp"));

  const std::string out = dir_ / "unpacked";
  fs::create_directories(out);
  ASSERT_EQ(PackageExtract(list + ".xtmp", out), 1);
  // The list is read back from the package, the way the console gets it, where it is stored under
  // its base name without the ".xtmp" ending.
  const auto bytes = read_file(out + "/reports.1.rfl");
  ASSERT_TRUE(bytes);
  proto::ReportFolderList decoded;
  ASSERT_TRUE(proto::decode_report_folder_list(*bytes, &decoded));
  EXPECT_EQ(decoded.folder, folders_.report_dir);
  EXPECT_EQ(decoded.separator, '/');
  // Each '+' opens a folder, and the '-' entries after it are its reports until the next '+'. So
  // "empty" is followed directly by "zeta". The files were put in another order, so the sorting is
  // the worker's.
  const std::vector<proto::ReportFolderEntry> expected = {
      {'+', "default"}, {'-', "A.rep"}, {'-', "b.rep"}, {'+', "Alpha"}, {'-', "a1.rep"},
      {'-', "a2.REP"},  {'+', "empty"}, {'+', "zeta"},  {'-', "z1.rep"}};
  EXPECT_EQ(decoded.entries, expected);
  // The layout the console reads: a 4096-byte header, the separator, then
  // {u32 name length + 2, kind, name, NUL}.
  ASSERT_GE(bytes->size(), 4097u + 4 + 9);
  EXPECT_EQ((*bytes)[4096], '/');
  ByteReader r(bytes->data() + 4097, bytes->size() - 4097);
  // "default" has 7 letters; the kind byte and the closing NUL make it 9.
  EXPECT_EQ(r.u32(), 9u);
  EXPECT_EQ(r.u8(), '+');
  EXPECT_EQ(r.cstring(), "default");

  // Only the report folder goes; the temporary folder for the list is still there. The worker must
  // then answer with the one failure message and not stay silent.
  fs::remove_all(folders_.report_dir);
  console_.sent.clear();
  ReportFolderListThread(folders_, console_, list);
  ASSERT_EQ(console_.sent.size(), 1u);
  EXPECT_EQ(console_.sent[0].first, proto::kMsgReportFolderOpenFailed);
}

TEST_F(ReportFoldersTest, NewRenameAndExistsAnswerOneOrZero) {
  put("old/r.rep");
  put("top.rep");
  put("other/keep.rep");
  EXPECT_EQ(NewReportFolder(folders_, name_message("fresh")), 1);
  EXPECT_TRUE(fs::is_directory(folders_.report_dir + "/fresh"));
  EXPECT_EQ(NewReportFolder(folders_, name_message("fresh")), 0);  // exists
  EXPECT_EQ(NewReportFolder(folders_, name_message("../fresh")), 0);
  EXPECT_EQ(NewReportFolder(folders_, name_message("a/b")), 0);
  // "../fresh" from the report folder would have been created here.
  EXPECT_FALSE(fs::exists(folders_.results_dir + "/fresh"));

  auto rename = [](const std::string& from, const std::string& to) {
    ByteWriter w;
    // Two fields of fixed width, 65 + 66 = 131 bytes, so the second name starts at offset 65
    // whatever the length of the first.
    w.fixed_text(from, 65);
    w.fixed_text(to, 66);
    return w.take();
  };
  EXPECT_EQ(RenameReportFolder(folders_, rename("old", "new")), 1);
  EXPECT_TRUE(has("new/r.rep"));
  // "new" exists since the rename above, so the steps depend on their order: each later refusal
  // with "new" has a valid source and fails for its other name or, further down, its length.
  EXPECT_EQ(RenameReportFolder(folders_, rename("new", "other")), 0);  // the target exists
  EXPECT_EQ(RenameReportFolder(folders_, rename("missing", "x")), 0);
  EXPECT_EQ(RenameReportFolder(folders_, rename("new", "../../escaped")), 0);
  EXPECT_EQ(RenameReportFolder(folders_, rename("top.rep", "x")), 0);  // not a folder
  auto short_block = rename("new", "x");
  // Cuts the 131 bytes inside the second field. Both short names still lie within the first 100
  // bytes, so only the length of the block can be the reason for the 0.
  short_block.resize(100);
  EXPECT_EQ(RenameReportFolder(folders_, short_block), 0);
  EXPECT_TRUE(has("new/r.rep"));

  EXPECT_EQ(ReportFileExists(folders_, name_message("top.rep")), 1);
  EXPECT_EQ(ReportFileExists(folders_, name_message("new/r.rep")), 1);
  EXPECT_EQ(ReportFileExists(folders_, name_message("new")), 0);
  EXPECT_EQ(ReportFileExists(folders_, name_message(".rep")), 0);
  // This path leads back to the existing top.rep, so the 0 comes from the ".." in the name and not
  // from a missing file.
  EXPECT_EQ(ReportFileExists(folders_, name_message("../report/top.rep")), 0);
}

TEST_F(ReportFoldersTest, DeletingAndEmptyingFoldersCountTheirReports) {
  put("top1.rep");
  put("top2.rep");
  put("top.txt");
  put("sub/s1.rep");
  put("sub/s2.rep");
  put("full/f.rep");
  put("full/other.txt");
  using Sent = std::vector<std::pair<uint32_t, std::string>>;

  // The last argument chooses between emptying a folder (false) and also removing it (true).
  // Emptying "default" takes the reports directly in the report folder and leaves other files and
  // subfolders.
  DeleteReportFolderThread(folders_, console_, "default", false);
  EXPECT_EQ(console_.sent, (Sent{{10078, ""}, {10065, "Empty folder report : 2/2 file(s) deleted."}}));
  EXPECT_FALSE(has("top1.rep"));
  EXPECT_TRUE(has("top.txt"));
  EXPECT_TRUE(has("sub/s1.rep"));

  console_.sent.clear();
  DeleteReportFolderThread(folders_, console_, "sub", true);
  EXPECT_EQ(console_.sent, (Sent{{10078, ""}, {10065, "Delete folder sub : 2 file(s) deleted."}}));
  EXPECT_FALSE(has("sub"));

  // A folder that keeps another file cannot be removed.
  console_.sent.clear();
  DeleteReportFolderThread(folders_, console_, "full", true);
  // f.rep is deleted before other.txt stops the removal. The count speaks of reports only, so it
  // reads 1/1 beside FAILED.
  EXPECT_EQ(console_.sent, (Sent{{10078, ""}, {10065, "Delete folder full : FAILED. 1/1 file(s) deleted."}}));

  // "default" is never removed, and a name leading out touches nothing.
  console_.sent.clear();
  put("kept.rep");
  DeleteReportFolderThread(folders_, console_, "default", true);
  DeleteReportFolderThread(folders_, console_, "..", false);
  EXPECT_TRUE(has("kept.rep"));
  // Two runs with two messages each: the activity lines are at indexes 1 and 3. The 0/0 shows that
  // kept.rep was not even tried.
  EXPECT_EQ(console_.sent[1].second, "Delete folder default : FAILED. 0/0 file(s) deleted.");
  EXPECT_EQ(console_.sent[3].second, "Empty folder .. : 0/0 file(s) deleted.");
}

TEST_F(ReportFoldersTest, DeletingListedReportsCountsTriesAndDeletions) {
  put("a.rep");
  put("sub/b.rep");
  put("c.rep");
  fs::create_directories(dir_ / "Task Results/other");
  ASSERT_TRUE(write_file_atomic(dir_ / "Task Results/other/x.rep", "x"));
  // Two names can be deleted, one of them written with a backslash; one is missing, and one leads
  // to an existing file outside the report folder. All four count as tried, which gives 2/4.
  serve("C:/console/repdel.tmp", {"a.rep", "sub\\b.rep", "missing.rep", "../other/x.rep"});
  const std::string local = folders_.temp_dir + "/repdel.3.tmp";
  DeleteReportsThread(folders_, console_, "C:/console/repdel.tmp", local, 0);
  using Sent = std::vector<std::pair<uint32_t, std::string>>;
  EXPECT_EQ(console_.sent, (Sent{{10078, ""}, {10065, "Delete report file(s) : 2/4 file(s) deleted."}}));
  EXPECT_FALSE(has("a.rep"));
  EXPECT_FALSE(has("sub/b.rep"));
  EXPECT_TRUE(has("c.rep"));
  EXPECT_TRUE(fs::exists(dir_ / "Task Results/other/x.rep"));
  // The worker removes its fetched copy of the list when it is done.
  EXPECT_FALSE(fs::exists(local));

  // A list that cannot be fetched ends the worker without a word.
  console_.sent.clear();
  DeleteReportsThread(folders_, console_, "C:/console/gone.tmp", local, 0);
  EXPECT_TRUE(console_.sent.empty());
}

TEST_F(ReportFoldersTest, MovingReportsKeepsTheirNamesAndTellsWhatFailed) {
  put("a.rep");
  put("b.rep", "moved b");
  put("dest/b.rep", "already there");
  put("sub/c.rep");
  const std::string local = folders_.temp_dir + "/repmov.4.tmp";
  using Sent = std::vector<std::pair<uint32_t, std::string>>;

  // The first name is the destination, the rest are the reports. a.rep and sub/c.rep move, b.rep
  // meets a file of its name and missing.rep does not exist: 2/4, with one notice before the
  // activity line.
  serve("C:/m1", {"dest", "a.rep", "sub/c.rep", "b.rep", "missing.rep"});
  MoveReportsThread(folders_, console_, "C:/m1", local);
  ASSERT_EQ(console_.sent.size(), 3u);
  EXPECT_EQ(console_.sent[0], (std::pair<uint32_t, std::string>{10078, ""}));
  EXPECT_EQ(console_.sent[1].first, proto::kMsgReportMoveFailedNotice);
  EXPECT_NE(console_.sent[1].second.find("the file allready exists in the folder."), std::string::npos);
  EXPECT_EQ(console_.sent[2], (std::pair<uint32_t, std::string>{10065, "Move report file(s) : 2/4 file(s) moved."}));
  EXPECT_TRUE(has("dest/a.rep"));
  // The folder part of the listed name is dropped: sub/c.rep arrives as dest/c.rep.
  EXPECT_TRUE(has("dest/c.rep"));
  // The report already in the folder stays as it was, and so does the one listed.
  const auto kept = read_file(folders_.report_dir + "/dest/b.rep");
  // The two b.rep files were given different texts, so the content tells whether the one in the
  // folder was overwritten.
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), "already there");
  EXPECT_TRUE(has("b.rep"));

  // Back to "default": every one moves, no notice.
  console_.sent.clear();
  // These are the files that the first move brought to dest. The word for the report folder is
  // accepted in capitals as well.
  serve("C:/m2", {"DEFAULT", "dest/a.rep", "dest/c.rep"});
  MoveReportsThread(folders_, console_, "C:/m2", local);
  EXPECT_EQ(console_.sent, (Sent{{10078, ""}, {10065, "Move report file(s) : 2/2 file(s) moved."}}));
  EXPECT_TRUE(has("a.rep"));
  EXPECT_TRUE(has("c.rep"));

  // A destination outside the report folder moves nothing.
  console_.sent.clear();
  serve("C:/m3", {"../..", "a.rep"});
  MoveReportsThread(folders_, console_, "C:/m3", local);
  // The report still counts as tried although its destination was refused. Only the last message
  // is checked here, not how many came before it.
  EXPECT_EQ(console_.sent.back().second, "Move report file(s) : 0/1 file(s) moved.");
  EXPECT_TRUE(has("a.rep"));
}

}  // namespace
}  // namespace vr::reports
