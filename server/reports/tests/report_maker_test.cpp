// The report maker against a console stand-in: the messages of a whole run,
// the choice of each machine's newest result, every error message, and a
// console that answers 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_document.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "server/reports/report_maker.h"
#include "server/reports/report_paths.h"

namespace vr::reports {
namespace {

namespace fs = std::filesystem;

// Runs the report maker directly on a temporary server folder and checks the messages it sends and
// the report it saves. A test fills a Scene with result files and runs a job; the Scene puts the
// encoded job into the console's map under the remote path below, and the maker fetches it from
// there to a local file. The console records each message and can answer a chosen progress message
// so that the maker stops. Table cases get a fresh Scene each, because leftover results or an
// existing march.rep would change the outcome.
const char kRemoteJob[] = "C:/console/Temp/report.maker";

// The console and its machine: files it serves, answers it gives.
class ConsoleStandIn final : public ReportLink {
 public:
  struct Sent {
    uint32_t id;
    std::vector<uint8_t> data;
    bool wait;
  };
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<uint32_t, int32_t> answers;  // progress answers by id (default 1)
  std::vector<Sent> sent;

  int32_t fetch(const std::string& remote, const std::string& local) override {
    auto it = files.find(remote);
    if (it == files.end()) return -1;
    return write_file_atomic(local, it->second) ? 0 : -1;
  }
  int32_t send(uint32_t id, std::span<const uint8_t> data, bool wait) override {
    sent.push_back({id, {data.begin(), data.end()}, wait});
    // Waited messages are recorded but do not look at answers, so an entry there affects progress
    // messages only.
    if (wait) return -3;
    auto it = answers.find(id);
    return it == answers.end() ? 1 : it->second;
  }
  void log(std::string_view) override {}
  bool stopping() override { return false; }

  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (const auto& s : sent) out.push_back(s.id);
    return out;
  }
  // Splits the data of each message with this id into 32-bit words, one inner list per message in
  // the order sent. A rest of fewer than four bytes is dropped.
  std::vector<std::vector<uint32_t>> words_of(uint32_t id) const {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& s : sent) {
      if (s.id != id) continue;
      ByteReader r(s.data);
      std::vector<uint32_t> w;
      while (r.remaining() >= 4) w.push_back(r.u32());
      out.push_back(w);
    }
    return out;
  }
};

// The defaults describe a result that merges well with the job below; a case changes just the
// fields it is about. The tests fill it by position, so a new field belongs at the end.
struct Result {
  std::string file;
  uint32_t machine_id;
  std::string date;
  std::string time;
  std::string status = "finished";
  std::string value = "1";
  std::string template_name = "Scan";
};

// A server folder with a template's results, and the console.
struct Scene {
  Scene() {
    folders_ = {dir_ / "Task Results/report", dir_ / "Task Results", dir_ / "Temp"};
    for (const auto& d : {folders_.report_dir, folders_.temp_dir, results_}) fs::create_directories(d);
  }

  void add(const Result& r) {
    char id[16];
    // Eight hexadecimal digits make the id an unsigned number for the typed ini reader. Machine 1
    // becomes 00000001 and its name M00000001, which is the name the tests look for in the section
    // [Scan.M00000001].
    std::snprintf(id, sizeof id, "%08X", r.machine_id);
    EXPECT_TRUE(write_file_atomic(
        results_ + "/" + r.file,
        "[General]\nMachine_ID = " + std::string(id) + "\nMachine_name = \"M" + std::string(id) +
            "\"\nTemplate = \"" + r.template_name + "\"\nDate = " + r.date + "\nTime = " + r.time +
            "\nStatus = \"" + r.status + "\"\n\n[Scan]\nValue = " + r.value + "\n"));
  }

  static proto::ReportJob job(uint8_t mode, const std::string& name = "march.rep") {
    proto::ReportJob j;
    j.mode = mode;
    // Month, day, year: the period starts on March 1 and ends with the last second of March 31, so
    // a result dated in April falls outside.
    j.start_date = {3, 1, 2007};
    j.end_date = {3, 31, 2007};
    j.end_time = {23, 59, 59};
    j.report_name = name;
    j.template_name = "Scan";
    j.description = "March scans";
    return j;
  }

  void run(const proto::ReportJob& j) { run_bytes(proto::encode_report_job(j)); }
  // Takes raw bytes so that a test can damage an encoded request before the maker fetches it.
  void run_bytes(std::vector<uint8_t> bytes) {
    console_.files[kRemoteJob] = std::move(bytes);
    ReportMakerOptions options;
    options.pause_ms = 0;
    ReportMakerThread(folders_, nullptr, console_, kRemoteJob, local_job_, options);
  }

  // The saved report, loaded.
  std::string report_text(const std::string& name = "march.rep") {
    auto bytes = read_file(folders_.report_dir + "/" + name);
    // A missing report gives an empty string, which the failure tests read as "nothing was saved".
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  // Must stay ahead of results_ and local_job_: members are initialised in the order they are
  // declared, and both paths are built from this one.
  testing::TempDir dir_{"vr_report_maker"};
  ReportFolders folders_;
  std::string results_ = dir_ / "Task Results/Scan";
  std::string local_job_ = dir_ / "Temp/report.7.maker";
  ConsoleStandIn console_;
};

TEST(ReportMakerTest, EveryResultModeReportsEachStepAndLeavesAPackedReport) {
  Scene t;
  t.add({"a.rsp", 1, "03/04/2007", "10:00:00"});
  t.add({"b.rsp", 2, "03/05/2007", "11:30:00", "finished", "2"});
  t.add({"c.rsp", 3, "03/06/2007", "12:00:00", "running"});
  t.run(Scene::job(1));

  using V = std::vector<uint32_t>;
  // 10081 comes once for each file tried, the unfinished c.rsp included. The messages that follow
  // it come once per run.
  EXPECT_EQ(t.console_.ids(), (V{10080, 10081, 10081, 10081, 10082, 10083, 10084, 10078}));
  EXPECT_EQ(t.console_.words_of(10080), std::vector<V>{V{3}});
  // The third word adds up the sizes of the merged files only: c.rsp raises the file count to 3
  // but adds no bytes.
  const uint32_t merged = static_cast<uint32_t>(fs::file_size(t.results_ + "/a.rsp") + fs::file_size(t.results_ + "/b.rsp"));
  EXPECT_EQ(t.console_.words_of(10081).back(), (V{3, 3, merged}));
  // Three files were tried and two were valid.
  EXPECT_EQ(t.console_.words_of(10082), std::vector<V>{(V{3, 2})});
  const std::string report = t.folders_.report_dir + "/march.rep";
  EXPECT_EQ(t.console_.words_of(10083), std::vector<V>{V{static_cast<uint32_t>(fs::file_size(report))}});
  // Progress goes without waiting; the refresh is sent and waited for.
  EXPECT_FALSE(t.console_.sent[0].wait);
  EXPECT_TRUE(t.console_.sent.back().wait);

  const std::string text = t.report_text();
  // One search string spans the description and the totals, so it also proves that the totals
  // follow the header keys directly and in this order.
  EXPECT_NE(text.find("Template = \"Scan\"\nDescription = \"March scans\"\nTotalFiles = 3\nTotalValid = 2\n"
                      "InvalidFormat = 0\n"),
            std::string::npos)
      << text;
  // The key is the result's moment: 03/04/2007 and 10:00:00 give 03042007100000.
  EXPECT_NE(text.find("[Scan.M00000001]\n03042007100000 = 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Scan.M00000002]\n03052007113000 = 2\n"), std::string::npos) << text;
  // A rejected result must leave no trace at all, not even its machine's name in [Machines].
  EXPECT_EQ(text.find("M00000003"), std::string::npos) << text;

  // 10084 names the package, which holds the saved report.
  const auto& packed = t.console_.sent[6].data;
  // Index 6 is the place of 10084 in the id list checked above. The path ends at the first NUL, or
  // at the end of the data if there is none.
  const std::string package(packed.begin(), std::find(packed.begin(), packed.end(), 0));
  EXPECT_EQ(package, t.folders_.temp_dir + "/march.rep.xip");
  const std::string out = t.dir_ / "unpacked";
  fs::create_directories(out);
  ASSERT_EQ(PackageExtract(package, out), 1);
  EXPECT_EQ(read_file(out + "/march.rep"), read_file(report));
  // The request's own copy of the job file is gone.
  EXPECT_FALSE(fs::exists(t.local_job_));
}

TEST(ReportMakerTest, NewestResultModeMergesOneResultPerMachine) {
  struct Case {
    const char* what;
    std::vector<Result> results;
    std::vector<std::string> expected;  // the merged value lines, in order
  };
  // In each case the expected lines belong to machine 1. Machine 2 appears once, with an
  // unfinished result, and must not show up in the report.
  const std::vector<Case> cases = {
      {"the newest of three; a running result counts nowhere",
       {{"a.rsp", 1, "03/01/2007", "09:00:00", "finished", "1"},
        {"b.rsp", 1, "03/03/2007", "09:00:00", "finished", "3"},
        {"c.rsp", 1, "03/02/2007", "09:00:00", "finished", "2"},
        {"d.rsp", 2, "03/09/2007", "09:00:00", "running", "9"}},
       {"03032007090000 = 3"}},
      {"equal date and time: the first met stays",
       {{"a.rsp", 1, "03/03/2007", "09:00:00", "finished", "1"},
        {"b.rsp", 1, "03/03/2007", "09:00:00", "finished", "2"}},
       {"03032007090000 = 1"}},
      {"one second later wins",
       {{"a.rsp", 1, "03/03/2007", "09:00:00", "finished", "1"},
        {"b.rsp", 1, "03/03/2007", "09:00:01", "finished", "2"}},
       {"03032007090001 = 2"}},
      {"outside the period, still the newest",
       {{"a.rsp", 1, "03/03/2007", "09:00:00", "finished", "1"},
        {"b.rsp", 1, "05/01/2008", "09:00:00", "finished", "2"}},
       {"05012008090000 = 2"}},
      {"another template is never chosen",
       {{"a.rsp", 1, "03/03/2007", "09:00:00", "finished", "1"},
        {"b.rsp", 1, "03/04/2007", "09:00:00", "finished", "2", "Inventory"}},
       {"03032007090000 = 1"}},
  };
  for (const auto& c : cases) {
    Scene t;
    for (const auto& r : c.results) t.add(r);
    // Mode 0 picks by age and does not apply the period: the result of 05/01/2008 is merged
    // although the job covers March 2007. In mode 1 a date outside the period counts as code 10.
    t.run(Scene::job(0));
    const std::string text = t.report_text();
    // The totals count the chosen results, not the files found: the first case has four files and
    // still gives 1.
    EXPECT_NE(text.find("TotalFiles = 1\nTotalValid = 1\n"), std::string::npos) << c.what << "\n" << text;
    std::string lines;
    for (const auto& l : c.expected) lines += l + "\n";
    // The machine's section is the last one and holds the chosen values only.
    const size_t at = text.find("[Scan.M00000001]\n");
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << text;
    EXPECT_EQ(text.substr(at), "[Scan.M00000001]\n" + lines) << c.what;
    EXPECT_EQ(text.find("M00000002"), std::string::npos) << c.what;
    // Every file was walked; 10081 comes once per merged file.
    const auto progress = t.console_.words_of(10081);
    ASSERT_EQ(progress.size(), 1u) << c.what;
    // The first two words follow the files walked, so they are 4 and 4 in the first case although
    // a single file was merged.
    EXPECT_EQ(progress[0][0], c.results.size()) << c.what;
    EXPECT_EQ(progress[0][1], c.results.size()) << c.what;
  }
}

TEST(ReportMakerTest, CountingReportsEveryTwentiethFileAndTheLast) {
  Scene t;
  for (uint32_t i = 0; i < 45; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "r%02u.rsp", i);
    // Each file gets a machine of its own, with ids from 1 to 45.
    t.add({name, i + 1, "03/04/2007", "10:00:00"});
  }
  t.run(Scene::job(1));
  using V = std::vector<uint32_t>;
  // 45 files give a message at 20 and at 40, and a last one at 45 so that the final count is
  // known. The merge messages are not thinned out this way.
  EXPECT_EQ(t.console_.words_of(10080), (std::vector<V>{V{20}, V{40}, V{45}}));
  EXPECT_EQ(t.console_.words_of(10081).size(), 45u);
}

TEST(ReportMakerTest, EachFailureEndsWithItsOneMessage) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> setup;
    std::function<void(Scene&)> request;
    uint32_t last_id;
  };
  const auto plain = [](Scene& t) { t.run(Scene::job(1)); };
  // One good result lies ready in most cases, so the failure can only come from the request
  // itself.
  const auto one_result = [](Scene& t) { t.add({"a.rsp", 1, "03/04/2007", "10:00:00"}); };
  const std::vector<Case> cases = {
      {"the request file cannot be fetched", one_result,
       [](Scene& t) {
         ReportMakerOptions o;
         o.pause_ms = 0;
         // This remote path is not in the console's map, so the fetch returns -1.
         ReportMakerThread(t.folders_, nullptr, t.console_, "C:/nowhere/report.maker", t.local_job_, o);
       },
       proto::kMsgReportFetchFailed},
      {"a request file cut short", one_result,
       [](Scene& t) {
         auto bytes = proto::encode_report_job(Scene::job(1));
         // The cut falls before the machine count, which the next case finds at offset 1357.
         bytes.resize(1000);
         t.run_bytes(bytes);
       },
       proto::kMsgReportOpenFailed},
      {"a machine count far beyond the file", one_result,
       [](Scene& t) {
         auto bytes = proto::encode_report_job(Scene::job(1));
         const uint32_t huge = 0x40000000;
         // Claims 1,073,741,824 machine ids where the file holds none. The offset is odd, so
         // memcpy is used: a direct 32-bit store there would be misaligned.
         std::memcpy(bytes.data() + 1357, &huge, 4);
         t.run_bytes(bytes);
       },
       proto::kMsgReportNoMemory},
      {"a report name outside the report folder", one_result,
       [](Scene& t) { t.run(Scene::job(1, "../escaped.rep")); }, proto::kMsgReportSaveFailed},
      {"a report name two folders deep", one_result,
       [](Scene& t) { t.run(Scene::job(1, "a/b/deep.rep")); }, proto::kMsgReportSaveFailed},
      {"a template outside the results folder", one_result,
       [](Scene& t) {
         auto j = Scene::job(1);
         // Temp exists, but a template name that leads out of the results folder is answered like
         // a template without results; it has no message of its own.
         j.template_name = "../Temp";
         t.run(j);
       },
       proto::kMsgReportNoResultFiles},
      {"no result files", [](Scene&) {}, plain, proto::kMsgReportNoResultFiles},
      {"the report exists", one_result, plain, proto::kMsgReportExists},
      {"no valid result",
       [](Scene& t) {
         t.add({"a.rsp", 1, "03/04/2007", "10:00:00", "running"});
         t.add({"b.rsp", 2, "04/04/2007", "10:00:00"});
         t.add({"c.rsp", 3, "03/04/2007", "10:00:00", "finished", "1", "Other"});
         // The explicit length of 8 keeps the two leading NULs. Without it the string would end at
         // the first one and the file would be empty.
         ASSERT_TRUE(write_file_atomic(t.results_ + "/d.rsp", std::string("\0\0binary", 8)));
       },
       plain, proto::kMsgReportNoValidResultFiles},
  };
  for (const auto& c : cases) {
    Scene t;
    c.setup(t);
    // The case is recognised by its text, so a change to that text in the table must be made here
    // too, or march.rep is not put in place.
    const bool exists_before = std::string(c.what) == "the report exists";
    if (exists_before) {
      ASSERT_TRUE(write_file_atomic(t.folders_.report_dir + "/march.rep", "kept"));
    }
    c.request(t);
    ASSERT_FALSE(t.console_.sent.empty()) << c.what;
    EXPECT_EQ(t.console_.sent.back().id, c.last_id) << c.what;
    EXPECT_TRUE(t.console_.sent.back().wait) << c.what;
    if (exists_before) {
      EXPECT_EQ(t.report_text(), "kept");
    } else {
      EXPECT_EQ(t.report_text(), "") << c.what;
    }
    EXPECT_FALSE(fs::exists(t.dir_ / "escaped.rep")) << c.what;
    if (c.last_id == proto::kMsgReportNoValidResultFiles) {
      using V = std::vector<uint32_t>;
      // TotalFiles, TotalValid, codes 10, 11, 12, 13, 16, 17, 14, 15, 18.
      EXPECT_EQ(t.console_.words_of(c.last_id).back(), (V{4, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0}));
    }
  }
}

TEST(SecurityReportNames, NamesWithControlCharactersAreRefusedWith10091AndNothingIsWritten) {
  // 0x7F lies above the printable characters, so a check for codes below 0x20 alone would let that
  // name through.
  const char* const names[] = {"new\nline]=x.rep", "cr\r.rep", "tab\tname.rep", "bell\x07.rep",
                               "del\x7F.rep", "sub\n/ok.rep", "sub/ok\x1B[2J.rep"};
  for (const char* name : names) {
    Scene t;
    t.add({"a.rsp", 1, "03/04/2007", "10:00:00"});
    // With sub in place, "sub/ok" can only be refused for the control character in it, not for a
    // missing folder.
    fs::create_directories(t.folders_.report_dir + "/sub");
    t.run(Scene::job(1, name));
    ASSERT_FALSE(t.console_.sent.empty()) << name;
    EXPECT_EQ(t.console_.sent.back().id, proto::kMsgReportSaveFailed) << name;
    // Nothing but the folder made above is in the report folder.
    size_t entries = 0;
    // Adds 1 for a regular file and 0 for a directory, so sub itself does not count.
    for (const auto& e : fs::recursive_directory_iterator(t.folders_.report_dir)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 0u) << name;
    EXPECT_FALSE(report_folder_path(t.folders_.report_dir, name, false)) << name;
  }
}

TEST(ReportMakerTest, AConsoleAnsweringTwoStopsTheMaker) {
  struct Case {
    uint32_t stop_at;
    bool report_stays;
  };
  // The ids stand in the order they are sent. 10083 carries the size of the saved report, so the
  // file exists by then and a stop there keeps it. A stop at 10084 comes later and must still
  // leave no report, so the saved one is removed again.
  for (const Case c : {Case{10080, false}, Case{10081, false}, Case{10082, false}, Case{10083, true},
                       Case{10084, false}}) {
    Scene t;
    t.add({"a.rsp", 1, "03/04/2007", "10:00:00"});
    t.add({"b.rsp", 2, "03/04/2007", "10:00:00"});
    t.console_.answers[c.stop_at] = kConsoleStop;
    t.run(Scene::job(1));
    // The message answered with a stop is the last one: no error message and no refresh follows
    // it.
    EXPECT_EQ(t.console_.sent.back().id, c.stop_at) << c.stop_at;
    // Two results would bring two 10081 messages, so a count of 1 shows that the maker stopped at
    // the first.
    EXPECT_EQ(t.console_.words_of(c.stop_at).size(), 1u) << c.stop_at;
    EXPECT_EQ(fs::exists(t.folders_.report_dir + "/march.rep"), c.report_stays) << c.stop_at;
  }
}

}  // namespace
}  // namespace vr::reports
