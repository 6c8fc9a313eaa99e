// vrdat dump on files written by the record codecs: one row per record with the
// documented columns, the kind guessed from the name, damaged files reported.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/run_program.h"
#include "common/proto/records.h"
#include "common/proto/report_records.h"

namespace vr::proto {
namespace {

using ToolRun = testing::ProgramRun;

// Runs vrdat with `args` (no shell) and collects its standard output.
ToolRun run_vrdat(const std::vector<std::string>& args) {
  return testing::run_program(testing::built_program("vrdat"), args);
}

// A final newline adds no empty entry, so "a\nb\n" gives two lines and the size of the result
// equals the number of lines printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Gives each test an empty folder named after the process id, so test processes running side by
// side do not touch each other's files. TearDown removes it, which lets the next test in the same
// process use the same name.
class VrdatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / ("vr_vrdat_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path so that a call can stand directly in an argument list. A failed write is
  // recorded with EXPECT because ASSERT cannot be used in a function that returns a value; the
  // test then goes on with the path.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = path_join(dir_, name);
    EXPECT_TRUE(write_file_atomic(p, bytes));
    return p;
  }
  std::string dir_;
};

// Joins the encoded records back to back, adding no count or separator. Callers name T themselves,
// since it cannot be deduced from a braced list.
template <typename T>
std::vector<uint8_t> concat(const std::vector<T>& records, std::vector<uint8_t> (*enc)(const T&)) {
  std::vector<uint8_t> out;
  for (const auto& r : records) {
    auto b = enc(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST_F(VrdatTest, DumpsEveryKindWithOneRowPerRecord) {
  MachineRecord m1;
  m1.name = "WS-01";
  m1.machine_id = 0xDEADBEEF;
  // The highest byte is the first part of the address: 7F, 07, 00, 05 prints as 127.7.0.5.
  m1.ipv4 = 0x7F070005;
  m1.group_id = 4;
  m1.countdown = 10;
  m1.agent_version = 0x2060001;
  // A raw tab here would split the row into one column too many, so the expected row has a
  // backslash and a "t" in its place.
  m1.os_name = "Windows\tXP";
  MachineRecord m2;
  m2.name = "WS-02";
  m2.machine_id = 2;
  m2.deleted = 1;

  SchedEventRecord e;
  // Single-digit parts are padded in the dump: month 9 and minute 5 appear as 2007-09-15 and
  // 13:05:00.
  e.day = 15, e.month = 9, e.year = 2007, e.hour = 13, e.minute = 5, e.second = 0;
  e.kind = 5;
  e.flags = kSchedEventActive;
  e.name = "Nightly";
  e.task_id = 0x1234;

  ActiveTaskRecord t;
  t.event = e;
  // Changes only the task's own copy of the event. The scheduler row still shows the flags of `e`,
  // while this row shows the new ones both as a number and as the word finished-errors.
  t.event.flags = kTaskStateFinishedWithErrors;
  t.task_id = 0x1234;
  t.machine_id = 0xDEADBEEF;
  t.ipv4 = 0x7F070005;
  t.template_name = "Scan";

  // Filled by position, in an order that differs from the dump's: the row starts with the task id
  // and ends with the path.
  TaskNotice n{"/srv/Pending Tasks/00001234deadbeef.xip", 0xDEADBEEF, 0x7F070005, 0x1234, 0, 2, 1};

  // Fields left unset must still print as empty columns, or the subject and path would move to the
  // left.
  AlertRecord a;
  a.level = kStoredAlertCritical;
  a.machine_id = 0xDEADBEEF;
  a.subject = "Virus found";
  a.path = "/srv/Alerts/00000001.alert";

  struct Case {
    std::string file;
    std::vector<uint8_t> bytes;
    std::vector<std::string> want_rows;  // data rows, exactly
  };
  // No case passes --kind, so the file names are tested too: groups.dat.bak and activetasks.sav
  // must be recognised like the plain names.
  const Case cases[] = {
      {"machines.dat", concat<MachineRecord>({m1, m2}, encode_machine),
       {"0\tDEADBEEF\tWS-01\t127.7.0.5\t4\tonline\t10\t0\t0\t02060001\t0\t0.0.0.0\tWindows\\tXP",
        "1\t00000002\tWS-02\t0.0.0.0\t0\toffline\t0\t1\t0\t00000000\t0\t0.0.0.0\t"}},
      {"groups.dat.bak", concat<GroupRecord>({{"Sales", "Floor 2", 3}}, encode_group),
       {"0\t3\tSales\tFloor 2"}},
      {"scheduler.dat", concat<SchedEventRecord>({e}, encode_sched_event),
       {"0\t00001234\t2007-09-15\t13:05:00\t5\t0xC01\t0\tNightly\t"}},
      {"activetasks.sav", encode_active_tasks_file({0, 0, 1, 0}, {t}),
       {"0\t00001234\tDEADBEEF\t127.7.0.5\t0xD00\tfinished-errors\t0\t0\t0\t0\tScan\tNightly"}},
      {"queue.dat", concat<TaskNotice>({n}, encode_task_notice),
       {"0\t00001234\tDEADBEEF\t127.7.0.5\t0\t2\t1\t/srv/Pending Tasks/00001234deadbeef.xip"}},
      {"alerts.dat", encode_alerts_file({a}),
       {"0\tcritical\t0\tDEADBEEF\t\t\t\t\t\tVirus found\t/srv/Alerts/00000001.alert"}},
  };
  for (const auto& c : cases) {
    ToolRun r = run_vrdat({"dump", write(c.file, c.bytes)});
    // Stops the whole test at the first failed run, as the rows of such a run would mean nothing.
    ASSERT_EQ(r.status, 0) << c.file;
    std::vector<std::string> rows;
    for (const auto& l : lines(r.out))
      if (!l.empty() && l[0] != '#') rows.push_back(l);
    EXPECT_EQ(rows, c.want_rows) << c.file;
    // The filter above drops '#' lines wherever they stand, so the header's place as the first
    // line needs its own check.
    EXPECT_EQ(lines(r.out).front().substr(0, 1), "#") << c.file;
  }
}

TEST_F(VrdatTest, KindOptionDamagedFilesAndUsage) {
  GroupRecord g{"Lab", "", 1};
  auto bytes = encode_group(g);
  std::string odd = write("export.bin", bytes);
  ToolRun r = run_vrdat({"dump", odd});
  EXPECT_EQ(r.status, 2);  // the name says nothing
  r = run_vrdat({"dump", odd, "--kind", "groups"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("0\t1\tLab\t"), std::string::npos);
  EXPECT_EQ(run_vrdat({"dump", odd, "--kind", "bogus"}).status, 2);

  // The added bytes are zeros. They make the exit status 1, but the row of the whole record before
  // them must still be printed.
  bytes.resize(150, 0);  // a whole record and half of the next
  r = run_vrdat({"dump", write("groups.dat", bytes)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("0\t1\tLab\t"), std::string::npos);

  auto at = encode_active_tasks_file({}, {ActiveTaskRecord{}, ActiveTaskRecord{}});
  // One lost byte is enough to make the second record incomplete. Rows are numbered from 0, so
  // that record would have been row 1.
  at.resize(at.size() - 1);
  r = run_vrdat({"dump", write("activetasks.dat", at)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("\n1\t"), std::string::npos);  // only the whole record is shown

  // This name was not written in this test. The kind is known from the name, so the run gets as
  // far as reading the file and ends with 3, not with the usage status 2.
  EXPECT_EQ(run_vrdat({"dump", path_join(dir_, "machines.dat")}).status, 3);
  EXPECT_EQ(run_vrdat({}).status, 2);
  r = run_vrdat({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("vrdat ", 0), 0u);
}

TEST_F(VrdatTest, WritesAReportRequestAndDumpsTheReportFiles) {
  // The name matters: the dump of this file further down passes no --kind.
  const std::string job = path_join(dir_, "report.maker");
  auto r = run_vrdat({"report-job", job, "--name", "march.rep", "--template", "Run a script", "--mode", "0",
                      "--start", "03/01/2007 08:00:00", "--end", "03/31/2007 23:59:59", "--description",
                      "Tab\there", "--machine", "0000ABCD", "--machine", "12"});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto bytes = read_file(job);
  ASSERT_TRUE(bytes);
  ReportJob decoded;
  // Reads the request back through the codec itself, so an error shared by vrdat's writer and its
  // dump cannot hide.
  ASSERT_EQ(decode_report_job(*bytes, &decoded), ReportJobDecode::kOk);
  EXPECT_EQ(decoded.mode, 0);
  EXPECT_EQ(decoded.start_date, (ReportDay{3, 1, 2007}));
  EXPECT_EQ(decoded.start_time, (ReportClock{8, 0, 0}));
  EXPECT_EQ(decoded.end_time, (ReportClock{23, 59, 59}));
  EXPECT_EQ(decoded.template_name, "Run a script");
  // Ids are read as hexadecimal with or without leading zeros: "12" becomes 0x12, not twelve, and
  // is dumped as 00000012.
  EXPECT_EQ(decoded.machines, (std::vector<uint32_t>{0xABCD, 0x12}));
  r = run_vrdat({"dump", job});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "# mode 0\n# start 03/01/2007 08:00:00\n# end 03/31/2007 23:59:59\n# report march.rep\n"
                   "# template Run a script\n# description Tab\\there\n#\tmachine\n0\t0000ABCD\n1\t00000012\n");
  // A count the file cannot hold is a damaged file.
  auto huge = *bytes;
  // Only the copy is changed. The expected status is that of a damaged file, with --kind given so
  // that the result does not depend on the file name.
  huge[1357] = 0xFF;
  EXPECT_EQ(run_vrdat({"dump", write("report.maker.huge", huge), "--kind", "reportjob"}).status, 1);
  // A request the server would refuse is not written, and the tool says why.
  const struct {
    std::vector<std::string> options;
    const char* says;
  } refused[] = {
      {{"--name", "weekly", "--template", "t"}, "report name \"weekly\""},
      {{"--name", "x.rep", "--template", "t", "--mode", "7"}, "mode 7"},
      {{"--name", "x.rep", "--template", "t", "--mode", "one"}, "mode \"one\" is not a number"},
      {{"--name", "x.rep", "--template", "t", "--start", "03/01/2007 25:00:00"}, "start hour 25"},
      {{"--name", "x.rep", "--template", "/srv/Task Templates/scan.tsi"}, "plain name of a task template"},
  };
  for (const auto& c : refused) {
    // The cases share one output path, so a file left by any of them would also fail the cases
    // after it.
    const std::string out = path_join(dir_, "refused.maker");
    std::vector<std::string> args = {"report-job", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The reason is printed on standard error, which the plain helper does not ask for, so this
    // run collects it together with the output.
    const auto r = testing::run_program(testing::built_program("vrdat"), args, testing::ErrorOutput::kCollected);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.says;
  }
  // Options the writer does not know, or a request without a template.
  EXPECT_EQ(run_vrdat({"report-job", job, "--name", "x.rep"}).status, 2);
  // "March" does not have the date form at all, unlike hour 25 above, which has the form but is
  // out of range. `job` still exists from the first run, so only the status is checked here.
  EXPECT_EQ(run_vrdat({"report-job", job, "--name", "x.rep", "--template", "t", "--start", "March"}).status, 2);

  ReportFolderList list;
  list.folder = "/srv/Task Results/report";
  // The two kinds are mixed on purpose: rows must follow the order of the list and not be grouped
  // by kind.
  list.entries = {{'+', "default"}, {'-', "a.rep"}, {'+', "old"}, {'-', "b.rep"}};
  const std::string rfl = write("reports.1.rfl", encode_report_folder_list(list));
  r = run_vrdat({"dump", rfl});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "# folder /srv/Task Results/report separator /\n#\tkind\tname\n0\t+\tdefault\n1\t-\ta.rep\n"
                   "2\t+\told\n3\t-\tb.rep\n");
  auto cut = encode_report_folder_list(list);
  // The cut falls inside the last entry, "b.rep".
  cut.resize(cut.size() - 3);
  r = run_vrdat({"dump", write("cut.rfl", cut)});
  EXPECT_EQ(r.status, 1);
  // Two header lines and the three entries that are still whole; the fourth gets no row.
  EXPECT_EQ(lines(r.out).size(), 2u + 3);

  // A name may carry a folder part, and "old/b.rep" must come out unchanged.
  r = run_vrdat({"dump", write("repdel.tmp", encode_report_name_list({"a.rep", "old/b.rep"}))});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "#\tname\n0\ta.rep\n1\told/b.rep\n");
}

}  // namespace
}  // namespace vr::proto
