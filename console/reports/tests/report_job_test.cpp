// The report wizard's answers as the server's job file, the name rules, the
// step list of a report job and the local copies of server reports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/proto/messages.h"
#include "common/proto/report_records.h"
#include "console/reports/report_job.h"
#include "console/reports/report_steps.h"

namespace vr::console {
namespace {

// The copy through memcpy allows odd offsets such as 1 and 25, where a direct 32-bit read would be
// misaligned. Nothing checks the range, so the caller must know that offset + 4 lies within the
// bytes.
uint32_t WordAt(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + offset, 4);
  return v;  // little-endian host (x86-64, aarch64)
}

// Reads up to the first NUL or to the field's full size, so a field without a NUL does not run
// into the next one. Bytes behind the NUL are not looked at.
std::string FieldAt(const std::vector<uint8_t>& b, size_t offset, size_t size) {
  const char* p = reinterpret_cast<const char*>(b.data() + offset);
  return std::string(p, strnlen(p, size));
}

// The times are given as hour, minute, second, day, month, year. The end, 31 January 23:59:59,
// shows the order, since 31 can only be a day; the job file swaps day and month.
ReportWizardAnswers January2007() {
  ReportWizardAnswers a;
  a.template_path = "scan.tsi";
  a.start = {0, 0, 0, 1, 1, 2007};
  a.end = {23, 59, 59, 31, 1, 2007};
  a.name = "january";
  a.description = "Monthly scan";
  return a;
}

// The checks follow the file's layout: one flag byte, six start words at 1, six end words at 25,
// three zero words at 49, the report name at 61, the template at 581, the description at 1101, the
// client count at 1357 and the client numbers from 1361. Each offset is the previous one plus that
// field's size, for example 61 + 520 = 581, so changing one field moves all that follow.
TEST(RepJobFile, GoldenBytesOfTheWizardsAnswers) {
  // The 300-byte description holds a 2-byte character at bytes 254-255: the
  // cut at 255 bytes keeps the whole character out rather than half of it.
  std::string long_description(254, 'd');
  long_description += "\xC3\xA9";  // é at 254..255
  // The text is 256 bytes long by now, so 44 more bring it to 300.
  long_description += std::string(300 - long_description.size(), 'e');
  struct Case {
    const char* what;
    std::string template_path;
    std::vector<uint32_t> machines;
    bool multiple;
    std::string description;
    std::string expected_template;
    std::string expected_description;
  };
  // Both kinds of path separator must reduce to the bare file name. The client number 0x01020304
  // has four different bytes, so a wrong byte order would show.
  const Case cases[] = {
      {"no client, bare template", "scan.tsi", {}, true, "Monthly scan", "scan.tsi", "Monthly scan"},
      {"two clients, '/' path", "/srv/Task Templates/scan.tsi", {7, 0x01020304}, false, "Monthly scan", "scan.tsi",
       "Monthly scan"},
      {"backslash path", "C:\\vr\\Task Templates\\av.tsi", {9}, true, long_description, "av.tsi",
       std::string(254, 'd')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReportWizardAnswers a = January2007();
    a.template_path = c.template_path;
    a.machines = c.machines;
    a.multiple_results = c.multiple;
    a.description = c.description;
    const proto::ReportJob job = MakeReportJob(a);
    // An empty string means that the check found nothing to object to.
    EXPECT_EQ(proto::check_report_job(job), "");
    const std::vector<uint8_t> b = proto::encode_report_job(job);
    // This has to be an ASSERT, because the reads below index the bytes unchecked. Two clients
    // give 1361 + 8 = 1369 bytes.
    ASSERT_EQ(b.size(), 1361u + 4 * c.machines.size());
    EXPECT_EQ(b[0], c.multiple ? 1 : 0);
    // hour, minute, second, month, day, year: 1 January shows the month before the day.
    const uint32_t start[] = {0, 0, 0, 1, 1, 2007}, end[] = {23, 59, 59, 1, 31, 2007};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(WordAt(b, 1 + 4 * i), start[i]) << i;
      EXPECT_EQ(WordAt(b, 25 + 4 * i), end[i]) << i;
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(WordAt(b, 49 + 4 * i), 0u);
    // The wizard's name carries no extension; ".rep" is added when the job is made.
    EXPECT_EQ(FieldAt(b, 61, 520), "january.rep");
    EXPECT_EQ(FieldAt(b, 581, 520), c.expected_template);
    EXPECT_EQ(FieldAt(b, 1101, 256), c.expected_description);
    EXPECT_EQ(WordAt(b, 1357), c.machines.size());
    for (size_t i = 0; i < c.machines.size(); ++i) EXPECT_EQ(WordAt(b, 1361 + 4 * i), c.machines[i]);
  }
}

// The limit is 64 characters, with letters, digits and underscores accepted. Space, hyphen, dot
// and non-ASCII letters are refused, as is an empty name.
TEST(RepJobName, TheWizardsRuleAndTheDefault) {
  const std::pair<std::string, bool> names[] = {
      {std::string(64, 'a'), true}, {"Week_12_scan", true},         {std::string(65, 'a'), false},
      {"my report", false},         {"my-report", false},           {"", false},
      {"x.rep", false},             {"\xC3\xA9t\xC3\xA9", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(IsValidReportName(name), ok) << name;
  const ReportWizardAnswers a = January2007();
  // Each time is written as hhmmss and then ddmmyyyy without separators: 00:00:00 on 01.01.2007
  // gives 00000001012007, and 23:59:59 on 31.01.2007 gives 23595931012007.
  EXPECT_EQ(DefaultReportName(a.start, a.end), "vrlog_00000001012007_23595931012007");
  // The default has to pass the wizard's own rule; its 35 characters stay well below 64.
  EXPECT_TRUE(IsValidReportName(DefaultReportName(a.start, a.end)));
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  ByteWriter w(4 * words.size());
  for (uint32_t v : words) w.u32(v);
  return w.take();
}

// The NUL ends the text as in a server message. An empty string therefore gives a payload of one
// zero byte, not an empty payload.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Plays the messages of a successful job in server order. A message marks its own step done and
// the next one active, and the returned effect tells the caller what to do: nothing, start the
// download, or finish.
TEST(RepJobSteps, AWholeJobMovesTheRowsOn) {
  ReportSteps s;
  EXPECT_EQ(s.rows()[0].image, kStepActiveImage);
  for (int r = 1; r < kStepCount; ++r) EXPECT_EQ(s.rows()[r].image, kStepNoImage) << r;
  EXPECT_EQ(s.rows()[0].action, "Sending request");
  EXPECT_EQ(s.OnJobSent(1).kind, ReportStepEffect::kNone);
  s.OnServerMessage(proto::kMsgReportFilesListed, Words({20}));
  EXPECT_EQ(s.rows()[0], (ReportStep{"Sending request", "OK", kStepDoneImage}));
  EXPECT_EQ(s.rows()[1], (ReportStep{"Creating file list", "20", kStepActiveImage}));
  // The words are total, done and a third value that no row shows. The total replaces the 20 in
  // row 1, and 10 of 40 gives 25 %.
  s.OnServerMessage(proto::kMsgReportParseProgress, Words({40, 10, 999}));
  EXPECT_EQ(s.rows()[1].result, "40");
  EXPECT_EQ(s.rows()[2], (ReportStep{"Parsing files", "25 %", kStepActiveImage}));
  // The end of parsing shows 100 % even though 39 of 40 files were parsed: the row reports the
  // step as over, not the share that succeeded.
  s.OnServerMessage(proto::kMsgReportParsed, Words({40, 39}));
  EXPECT_EQ(s.rows()[2], (ReportStep{"Parsing files", "100 %", kStepDoneImage}));
  s.OnServerMessage(proto::kMsgReportSaved, Words({1234}));
  EXPECT_EQ(s.rows()[3].result, "OK");
  // The effect keeps the server's path unchanged for the fetch, while the local name loses the
  // folder and the ".xip".
  const ReportStepEffect dl = s.OnServerMessage(proto::kMsgReportPacked, Text("Temp/january.rep.xip"));
  EXPECT_EQ(dl.kind, ReportStepEffect::kDownload);
  EXPECT_EQ(dl.remote_path, "Temp/january.rep.xip");
  EXPECT_EQ(dl.local_name, "january.rep");
  EXPECT_EQ(s.rows()[4].image, kStepDoneImage);
  EXPECT_EQ(s.rows()[5].image, kStepActiveImage);
  s.OnDownloadProgress(1, 3);
  EXPECT_EQ(s.rows()[5].result, "33 %");
  // Code 0 is success, yet the effect is still kNone, because the fetched package has to be
  // unpacked before the report is finished.
  EXPECT_EQ(s.OnDownloaded(0).kind, ReportStepEffect::kNone);
  EXPECT_EQ(s.rows()[5], (ReportStep{"Downloading report", "100 %", kStepDoneImage}));
  EXPECT_EQ(s.rows()[6].image, kStepActiveImage);
  const ReportStepEffect end = s.OnUnpacked(true);
  EXPECT_EQ(end.kind, ReportStepEffect::kFinished);
  EXPECT_EQ(end.local_name, "january.rep");
  EXPECT_EQ(s.rows()[6], (ReportStep{"Unpacking report", "OK", kStepDoneImage}));
  // A late failure changes nothing once finished.
  EXPECT_EQ(s.OnServerMessage(proto::kMsgReportExists, {}).kind, ReportStepEffect::kNone);
  EXPECT_TRUE(s.finished());
}

// A message shorter than its words must leave the rows as they were, and a total of zero must not
// lead to a division by it.
TEST(RepJobSteps, ShortPayloadsAndAZeroTotalChangeNothingWrong) {
  ReportSteps s;
  // Declared with plain auto, this is a copy of the rows, so later messages cannot change it.
  const auto before = s.rows();
  s.OnServerMessage(proto::kMsgReportFilesListed, Words({}));
  s.OnServerMessage(proto::kMsgReportFilesListed, std::vector<uint8_t>{1, 2, 3});
  // Progress needs at least a total and a done count, so a single word is too short.
  s.OnServerMessage(proto::kMsgReportParseProgress, Words({5}));
  EXPECT_EQ(s.rows(), before);
  s.OnServerMessage(proto::kMsgReportParseProgress, Words({0, 0}));
  EXPECT_EQ(s.rows()[2].result, "0 %");
  // Outside the download its progress is not shown.
  s.OnDownloadProgress(5, 10);
  EXPECT_EQ(s.rows()[5].result, "");
  // The percentage is rounded to the nearest whole number: 2 of 3 is 66.7 and shows 67, while 1 of
  // 3 shows 33.
  EXPECT_EQ(PercentText(2, 3), "67 %");
  EXPECT_EQ(PercentText(0, 0), "0 %");
}

// An existing report, no result files and no valid result files have texts of their own; the other
// server failures share text 310.
TEST(RepJobSteps, EachFailureGivesItsBox) {
  const struct {
    uint32_t id;
    uint32_t box;
  } cases[] = {
      {proto::kMsgReportExists, 309},        {proto::kMsgReportNoResultFiles, 311},
      {proto::kMsgReportNoValidResultFiles, 312}, {proto::kMsgReportFetchFailed, 310},
      {proto::kMsgReportOpenFailed, 310},    {proto::kMsgReportNoMemory, 310},
      {proto::kMsgReportHeaderFailed, 310},  {proto::kMsgReportSaveFailed, 310},
      {proto::kMsgReportPackFailed, 310},
  };
  for (const auto& c : cases) {
    // Each id needs a fresh step list, since a failed one ignores whatever follows. The payload is
    // the same for each id, so the box depends on the id alone.
    ReportSteps s;
    const ReportStepEffect e = s.OnServerMessage(c.id, Words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(e.kind, ReportStepEffect::kFailed) << c.id;
    EXPECT_EQ(e.box_text, c.box) << c.id;
    EXPECT_EQ(s.error_code(), c.id);
    EXPECT_EQ(s.OnServerMessage(proto::kMsgReportFilesListed, Words({3})).kind, ReportStepEffect::kNone);
    EXPECT_EQ(s.rows()[1].image, kStepNoImage) << "a failed job stays where it failed";
  }
  // The job not taken: "Error" in row 0 and text 308.
  ReportSteps refused;
  // The answer 0 means that the server did not take the job, so it fails before any step message
  // arrives.
  const ReportStepEffect e = refused.OnJobSent(0);
  EXPECT_EQ(e.box_text, 308u);
  EXPECT_EQ(refused.rows()[0].result, "Error");
}

// Covers the failures that arise on the console's side, after the server has done its part. The
// two error codes tell a failed fetch from a failed unpacking, though both show text 310.
TEST(RepJobSteps, DownloadAndUnpackFailures) {
  auto packed = [](ReportSteps& s, const std::string& path) {
    return s.OnServerMessage(proto::kMsgReportPacked, Text(path));
  };
  // The list holds a positive code as well, so that a test for negative values alone would not
  // pass.
  for (const int32_t rc : {-7, -1, 3}) {
    ReportSteps s;
    // The packed message is accepted as the first one; the step list does not insist on the
    // earlier steps.
    ASSERT_EQ(packed(s, "Temp/r.rep.xip").kind, ReportStepEffect::kDownload);
    const ReportStepEffect e = s.OnDownloaded(rc);
    EXPECT_EQ(e.kind, ReportStepEffect::kFailed) << rc;
    EXPECT_EQ(e.box_text, 310u);
    EXPECT_EQ(s.error_code(), kReportDownloadFailed);
    EXPECT_EQ(s.OnUnpacked(true).kind, ReportStepEffect::kNone) << "no created report after a failed fetch";
  }
  ReportSteps s;
  ASSERT_EQ(packed(s, "C:\\srv\\Temp\\r.rep.xip").kind, ReportStepEffect::kDownload);
  ASSERT_EQ(s.OnDownloaded(0).kind, ReportStepEffect::kNone);
  EXPECT_EQ(s.OnUnpacked(false).box_text, 310u);
  EXPECT_EQ(s.error_code(), kReportUnpackFailed);
  // Names that give no usable local name fail before any download.
  for (const char* path : {"", "Temp/", "Temp/.xip", "Temp/...xip", "a\\..\\.xip"}) {
    // With the folder and the ".xip" removed, "Temp/.xip" leaves nothing and "Temp/...xip" leaves
    // "..". Neither can name a local file, so the job fails with the unpack code although nothing
    // was fetched.
    ReportSteps t;
    const ReportStepEffect e = packed(t, path);
    EXPECT_EQ(e.kind, ReportStepEffect::kFailed) << path;
    EXPECT_EQ(t.error_code(), kReportUnpackFailed) << path;
  }
}

// Both separators split a path, even mixed: "/srv/Temp/a\b.rep.xip" gives "b.rep". An empty result
// means that no usable name is left, which also covers a control character inside the name.
TEST(RepJobSteps, LocalNamesOfThePackedReport) {
  const std::pair<const char*, const char*> cases[] = {
      {"Temp/r.rep.xip", "r.rep"},        {"C:\\x\\r.rep.xip", "r.rep"}, {"r.rep.xip", "r.rep"},
      {"/srv/Temp/a\\b.rep.xip", "b.rep"}, {"", ""},                       {"..", ""},
      {"Temp/abcd", ""},                  {"Temp/x\x01y.xip", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(PackedReportLocalName(path), name) << path;
}

// A local copy is called folder_server_file, which flattens the server's folders into one
// directory. Any part that is empty, is a dot name or holds a separator or line break gives no
// name at all, so that a copy cannot land elsewhere.
TEST(RepJobLocalCopies, NamesAndListsStayInTheirFolder) {
  EXPECT_EQ(LocalReportCopyName("default", "srv", "a.rep"), "default_srv_a.rep");
  EXPECT_EQ(LocalReportCopyName("DEFAULT", "srv", "a.rep"), "default_srv_a.rep");
  EXPECT_EQ(LocalReportCopyName("weekly", "10.0.0.1", "a.rep"), "weekly_10.0.0.1_a.rep");
  for (const auto& [folder, server, file] : std::vector<std::array<std::string, 3>>{
           {"", "s", "a.rep"}, {"..", "s", "a.rep"}, {"w", "s", "../a.rep"}, {"w", "a/b", "x.rep"},
           {"w", "s", "."}, {"w\nx", "s", "a.rep"}, {"w", "s", ""}}) {
    EXPECT_FALSE(LocalReportCopyName(folder, server, file)) << folder << "|" << server << "|" << file;
  }

  vr::testing::TempDir dir("repjob");
  const std::string results = dir.path() + "/";
  const std::string list = dir.path() + "/repdel.tmp";
  // The first record has no folder and counts as "default"; the next two use either separator. The
  // last three cannot form a local name and make up the skipped count of 3.
  ASSERT_TRUE(write_file_atomic(list, proto::encode_report_name_list(
                                          {"a.rep", "weekly\\b.rep", "weekly/c.rep", "../x.rep", "w\\..", ""})));
  std::vector<std::string> skipped;
  const auto paths = LocalCopiesOfList(list, results, "srv", false, &skipped);
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{results + "default_srv_a.rep", results + "weekly_srv_b.rep",
                                              results + "weekly_srv_c.rep"}));
  EXPECT_EQ(skipped.size(), 3u);
  // A move list's first record is the target folder, not a report.
  const auto moved = LocalCopiesOfList(list, results, "srv", true);
  ASSERT_TRUE(moved);
  // "a.rep" is now taken as the target folder, which leaves the two "weekly" reports.
  EXPECT_EQ(moved->size(), 2u);
  // A list that cannot be read gives no value, which differs from a list without usable names.
  EXPECT_FALSE(LocalCopiesOfList(dir.path() + "/missing.tmp", results, "srv", false));
}

}  // namespace
}  // namespace vr::console
