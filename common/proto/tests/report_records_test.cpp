// The report files' codecs: the request's byte offsets, counts that the file
// cannot hold, and damaged folder and name lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/proto/report_records.h"

namespace vr::proto {
namespace {

// Checks three report formats and the validator for report requests. A ReportJob is tested twice
// over: check_report_job judges its values and returns a text, empty when all is well, while
// encode_report_job and decode_report_job deal with the bytes and return a result code. The folder
// and name lists show a softer rule, where a damaged end gives false but the records before it are
// kept. word_at copies four bytes instead of casting the pointer, because the request's words
// start at odd offsets such as 1 and 1357.
uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);  // the tests run on little-endian hosts
  return v;
}

// Every case starts from a fresh valid job and changes one thing, so the text found must come from
// that change. A report name is up to 64 letters plus .rep: 64 pass and 65 fail. A line end in the
// name is shown as \x0a, so the message stays on one line.
TEST(SecurityReportJob, TheCheckSaysWhatIsWrongWithARequest) {
  const auto good = [] {
    ReportJob job;
    job.mode = 1;
    job.start_time = {0, 0, 0};
    job.start_date = {1, 1, 1970};
    job.end_time = {23, 59, 59};
    job.end_date = {12, 31, 2037};
    job.report_name = "weekly_07.rep";
    job.template_name = "Run a script";
    return job;
  };
  const struct {
    const char* what;
    std::function<void(ReportJob&)> change;
    const char* problem;  // a part of the text; "" for none
  } cases[] = {
      {"the console's own request", [](ReportJob&) {}, ""},
      {"mode 0", [](ReportJob& j) { j.mode = 0; }, ""},
      {"64 letters", [](ReportJob& j) { j.report_name = std::string(64, 'a') + ".rep"; }, ""},
      {"mode 7", [](ReportJob& j) { j.mode = 7; }, "mode 7 is neither 0"},
      {"hour 25", [](ReportJob& j) { j.start_time.hours = 25; }, "start hour 25 is not between 0 and 23"},
      {"end second 60", [](ReportJob& j) { j.end_time.seconds = 60; }, "end second 60"},
      {"month 13", [](ReportJob& j) { j.end_date.month = 13; }, "end month 13"},
      {"day 0", [](ReportJob& j) { j.start_date.day = 0; }, "start day 0"},
      {"a two-digit year", [](ReportJob& j) { j.start_date.year = 7; }, "start year 7"},
      {"no .rep", [](ReportJob& j) { j.report_name = "weekly"; }, "report name \"weekly\" is not"},
      {".rep alone", [](ReportJob& j) { j.report_name = ".rep"; }, "report name"},
      {"65 letters", [](ReportJob& j) { j.report_name = std::string(65, 'a') + ".rep"; }, "report name"},
      {"a blank", [](ReportJob& j) { j.report_name = "my report.rep"; }, "report name"},
      {"a line end", [](ReportJob& j) { j.report_name = "new\nline.rep"; }, "\"new\\x0aline.rep\""},
      {"a folder", [](ReportJob& j) { j.report_name = "old/x.rep"; }, "report name"},
      {"a name cut to its field", [](ReportJob& j) { j.report_name = std::string(600, 'a') + ".rep"; }, "report name"},
      {"a full template path", [](ReportJob& j) { j.template_name = "C:\\srv\\Task Templates\\scan.tsi"; },
       "is not the plain name of a task template"},
      {"a template upwards", [](ReportJob& j) { j.template_name = ".."; }, "template"},
      {"no template", [](ReportJob& j) { j.template_name.clear(); }, "template"},
      {"a long description", [](ReportJob& j) { j.description = std::string(300, 'd'); }, "description"},
  };
  for (const auto& c : cases) {
    ReportJob job = good();
    c.change(job);
    const std::string problem = check_report_job(job);
    // An empty expectation needs its own comparison, since find("") succeeds on any text and would
    // hide an unexpected problem.
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
  }
}

// One byte of mode comes first, so the words after it are unaligned: start hour at 1, second at 9,
// month at 13, year at 21. The texts start at 61, 581 and 1101, the machine count is at 1357, and
// the ids follow from 1361.
TEST(ReportRecordsTest, TheRequestHasItsFieldsAtTheirOffsets) {
  ReportJob job;
  job.mode = 1;
  job.start_time = {8, 30, 15};
  job.start_date = {3, 1, 2007};
  job.end_time = {23, 59, 58};
  job.end_date = {3, 31, 2008};
  job.report_name = "march.rep";
  job.template_name = "Run a script";
  job.description = "All of March";
  job.machines = {0x11, 0x22};
  const auto bytes = encode_report_job(job);
  ASSERT_EQ(bytes.size(), 1361u + 8);
  EXPECT_EQ(bytes[0], 1);
  const struct {
    size_t at;
    uint32_t value;
  } words[] = {{1, 8}, {9, 15}, {13, 3}, {21, 2007}, {25, 23}, {37, 3}, {45, 2008}, {1357, 2}, {1361, 0x11}, {1365, 0x22}};
  for (const auto& w : words) EXPECT_EQ(word_at(bytes, w.at), w.value) << w.at;
  // Comparing as C strings also shows that each text is followed by a NUL in its field.
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 61), "march.rep");
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 581), "Run a script");
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 1101), "All of March");

  ReportJob back;
  ASSERT_EQ(decode_report_job(bytes, &back), ReportJobDecode::kOk);
  EXPECT_EQ(back, job);
}

// The count comes from the file and must be checked against the bytes left before it is used to
// size an array. Three ids make 1361 + 12 = 1373 bytes; a count of 4 would need 1377 and is
// refused.
TEST(ReportRecordsTest, AMachineCountBeyondTheFileIsRefusedBeforeAnyArray) {
  ReportJob job;
  job.machines = {1, 2, 3};
  auto bytes = encode_report_job(job);
  ReportJob out;
  struct Case {
    const char* what;
    uint32_t count;
    size_t size;
    ReportJobDecode expected;
  };
  const Case cases[] = {
      {"the count of the ids present", 3, bytes.size(), ReportJobDecode::kOk},
      {"fewer than present (the rest is not read)", 2, bytes.size(), ReportJobDecode::kOk},
      {"one id more than present", 4, bytes.size(), ReportJobDecode::kBadCount},
      {"a count of a billion", 1000000000u, bytes.size(), ReportJobDecode::kBadCount},
      {"the largest count", 0xFFFFFFFFu, bytes.size(), ReportJobDecode::kBadCount},
      {"the last id cut short", 3, bytes.size() - 1, ReportJobDecode::kBadCount},
      {"the fixed part cut short", 0, 1360, ReportJobDecode::kShort},
  };
  for (const auto& c : cases) {
    auto copy = bytes;
    std::memcpy(copy.data() + 1357, &c.count, 4);
    // The count is written first and the cut comes after, so the copy is large enough for the
    // write. At 1360 bytes the count itself is incomplete, and the answer is kShort, not
    // kBadCount.
    copy.resize(c.size);
    EXPECT_EQ(decode_report_job(copy, &out), c.expected) << c.what;
  }
}

TEST(ReportRecordsTest, FolderListsAndNameListsKeepTheirWholeRecords) {
  ReportFolderList list;
  list.folder = "/srv/vr/Task Results/report";
  list.entries = {{'+', "default"}, {'-', "a.rep"}, {'+', "old"}};
  auto bytes = encode_report_folder_list(list);
  // The folder part takes 4096 + 1 bytes. An entry takes 4 + 1 and its name with the NUL, so
  // "default" adds 8.
  ASSERT_EQ(bytes.size(), 4096u + 1 + (4 + 1 + 8) + (4 + 1 + 6) + (4 + 1 + 4));
  ReportFolderList back;
  ASSERT_TRUE(decode_report_folder_list(bytes, &back));
  EXPECT_EQ(back.folder, list.folder);
  EXPECT_EQ(back.entries, list.entries);
  bytes.resize(bytes.size() - 2);  // the last entry cut short
  EXPECT_FALSE(decode_report_folder_list(bytes, &back));
  // The result is false, but the two whole entries are still delivered, so callers must look at
  // the result to know that the list is incomplete.
  EXPECT_EQ(back.entries.size(), 2u);
  EXPECT_FALSE(decode_report_folder_list(std::vector<uint8_t>(100), &back));

  auto names = encode_report_name_list({"dest", "a.rep", "sub/b.rep"});
  std::vector<std::string> out;
  ASSERT_TRUE(decode_report_name_list(names, &out));
  EXPECT_EQ(out, (std::vector<std::string>{"dest", "a.rep", "sub/b.rep"}));
  names.back() = 'x';  // the last record loses its NUL
  EXPECT_FALSE(decode_report_name_list(names, &out));
  EXPECT_EQ(out, (std::vector<std::string>{"dest", "a.rep"}));
  // The length reads as 0x7FFFFFFF, low byte first, with two bytes behind it. The record is
  // refused, and out must lose the names left from the call before.
  const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
  EXPECT_FALSE(decode_report_name_list(huge, &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vr::proto
