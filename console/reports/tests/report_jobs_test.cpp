// The report job and the folder lists against a scripted server: the job file
// announced with 10079, the server's steps through the dispatcher and
// ReportsLink, the download and the local copy, failures, Cancel, the folder
// lists one at a time, and the local copies of moved reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/proto/report_records.h"
#include "console/reports/create_report_job.h"
#include "console/reports/report_jobs.h"
#include "console/shell/core/reports_link.h"
#include "console/reports/tests/report_test_support.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace vr::console {
namespace {

using testing::ScriptedServerFixture;
using testing::silent;
using testing::RecordingSink;

// The console's windows as the report side sees them: the dispatcher's report
// calls go to a ReportsLink, and run_on_gui queues to the test's thread, which
// plays the GUI thread (Pump).
class ReportsUi : public testing::RecordingConsoleUi {
 public:
  // The link hands its batches to run_on_gui, so they share one queue with the jobs' own GUI calls
  // and run inside Pump.
  ReportsLink link{[this](std::function<void()> fn) { run_on_gui(std::move(fn)); }};

  // May be called from any thread. It queues and returns without running the call, so nothing
  // happens on the GUI side until the test pumps.
  void run_on_gui(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(gui_mutex_);
    gui_.push_back(std::move(fn));
    gui_cv_.notify_all();
  }
  // The answer goes back on the calling thread at once, while the step itself waits in the queue
  // for Pump.
  int32_t report_progress(uint32_t id, std::span<const uint8_t> data) override { return link.Progress(id, data); }
  void start_report_download(const std::string& remote) override { link.FolderListReady(remote); }
  void request_report_folder_list() override { link.FoldersChanged(); }

  // Runs the queued GUI calls until `done` holds (checked after each) or the
  // deadline passes; returns `done()`.
  bool Pump(const std::function<bool()>& done, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // `done` runs on the test's thread without the queue's lock, so it may take other locks, such
    // as those behind the log or the message counts.
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(gui_mutex_);
        // Short waits: `done` may also turn true through another thread (a
        // message the scripted server received).
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        // The deadline is looked at when the queue stays empty, so calls already queued still run
        // after it. The last `done()` catches a condition that became true during the final wait.
        if (!gui_cv_.wait_until(lock, until, [&] { return !gui_.empty(); })) {
          if (std::chrono::steady_clock::now() >= deadline) return done();
          continue;
        }
        fn = std::move(gui_.front());
        gui_.pop_front();
      }
      // The lock is released by now. A call may itself queue another through run_on_gui, which
      // locks the same non-recursive mutex and would otherwise deadlock.
      fn();
    }
    return true;
  }

 private:
  std::mutex gui_mutex_;
  std::condition_variable gui_cv_;
  std::deque<std::function<void()>> gui_;
};

// The text a message carried, up to its NUL.
std::string PayloadText(const std::vector<uint8_t>& data) {
  const auto* p = reinterpret_cast<const char*>(data.data());
  return std::string(p, strnlen(p, data.size()));
}

// Joins the scripted server to a ReportsUi, so server messages travel through the real dispatcher
// and link up to the job. Each test creates jobs_ itself, because that needs the ctx_ that is used
// from SetUp on, and must do so before MakeJob.
class RepJobScripted : public ScriptedServerFixture {
 protected:
  // The pointer is set here so that it is in place before the base SetUp runs.
  RepJobScripted() {
    address_block_ = 163;
    dispatcher_ui_ = &reports_ui_;
  }
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    // The server's name is the middle part of each local copy's name, so paths such as
    // default_srv_march.rep in the tests depend on it.
    ctx_->set_server_name("srv");
    std::filesystem::create_directories(ctx_->results_folder());
  }
  void TearDown() override {
    // ReportJobs was built on the fixture's context, so it has to go before the base class takes
    // that down.
    jobs_.reset();
    ScriptedServerFixture::TearDown();
  }

  // Two machines give the job file two client numbers behind its fixed part, which the size check
  // in the first test relies on.
  ReportWizardAnswers Answers(const std::string& name) {
    ReportWizardAnswers a;
    a.template_path = "/srv/Task Templates/scan.tsi";
    a.machines = {11, 12};
    a.start = {0, 0, 0, 1, 1, 2007};
    a.end = {23, 59, 59, 31, 1, 2007};
    a.name = name;
    a.description = "Monthly";
    return a;
  }

  // What the job's hooks reported. The hooks hold references to this object, so a test declares it
  // before the job; it is then destroyed after the job.
  struct JobEvents {
    std::vector<uint32_t> boxes;
    std::string finished;
    bool worker_ended = false;
    int rows_changed = 0;
  };
  // Builds a job without starting it; the dialog counts as open from Start() on. Each job takes
  // its own stem from jobs_, which keeps the temporary files of several jobs apart.
  std::unique_ptr<CreateReportJob> MakeJob(const std::string& name, JobEvents& ev) {
    CreateReportJob::Hooks hooks;
    hooks.rows_changed = [&ev] { ++ev.rows_changed; };
    hooks.failed = [&ev](uint32_t box) { ev.boxes.push_back(box); };
    hooks.finished = [&ev](const std::string& local) { ev.finished = local; };
    hooks.worker_ended = [&ev] { ev.worker_ended = true; };
    return std::make_unique<CreateReportJob>(*ctx_, reports_ui_, reports_ui_.link, jobs_->NextJobStem(),
                                             Answers(name), std::move(hooks));
  }
  // The server's step message to the console, and its answer.
  int32_t Step(uint32_t id, std::vector<uint8_t> data = {}) { return send_to_console(id, data); }
  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    ByteWriter w;
    for (uint32_t v : words) w.u32(v);
    return w.take();
  }

  ReportsUi reports_ui_;
  std::unique_ptr<ReportJobs> jobs_ = nullptr;
};

// Follows one report from the job file to the local copy. The server's part is played by hand
// through Step, while the download and the unpacking run for real on the served package.
TEST_F(RepJobScripted, AReportIsMadeDownloadedAndKept) {
  jobs_ = std::make_unique<ReportJobs>(*ctx_, reports_ui_, reports_ui_.link);
  // The server answers the request with 1, which means that it takes the job.
  script(proto::kMsgReportMake, silent(1));
  const std::vector<uint8_t> report = {'[', 'G', 'e', 'n', 'e', 'r', 'a', 'l', ']', '\n'};
  const std::string packed = serve_file("march.rep.xip", "march.rep", report);
  JobEvents ev;
  auto job = MakeJob("march", ev);
  EXPECT_EQ(Step(proto::kMsgReportFilesListed, Words({1})), 2) << "no dialog yet: the maker stops";
  ASSERT_TRUE(job->Start());
  EXPECT_TRUE(jobs_->ProgressDialogOpen());
  ASSERT_TRUE(reports_ui_.Pump([&] { return count(proto::kMsgReportMake) == 1 && ev.rows_changed > 0; }));
  // The server reads the job from the path the console gave.
  const std::string job_path = PayloadText(last_payload(proto::kMsgReportMake));
  EXPECT_EQ(job_path, job->JobPath());
  const auto job_bytes = read_file(job_path);
  ASSERT_TRUE(job_bytes);
  // The fixed part of 1361 bytes plus four for each of the two clients.
  EXPECT_EQ(job_bytes->size(), 1361u + 8);

  // No Pump runs between these five steps, so the answers of 1 show that the server does not wait
  // for the GUI thread.
  EXPECT_EQ(Step(proto::kMsgReportFilesListed, Words({2})), 1);
  EXPECT_EQ(Step(proto::kMsgReportParseProgress, Words({2, 1, 10})), 1);
  EXPECT_EQ(Step(proto::kMsgReportParsed, Words({2, 2})), 1);
  EXPECT_EQ(Step(proto::kMsgReportSaved, Words({10})), 1);
  EXPECT_EQ(Step(proto::kMsgReportPacked, testing::text_with_nul(packed)), 1);
  // A failure box ends the wait too, so a broken job shows up in the next check instead of running
  // into the deadline.
  ASSERT_TRUE(reports_ui_.Pump([&] { return !ev.finished.empty() || !ev.boxes.empty(); }));
  EXPECT_TRUE(ev.boxes.empty());
  EXPECT_EQ(ev.finished, "march.rep");
  for (const auto& row : job->Steps().rows()) EXPECT_EQ(row.image, kStepDoneImage) << row.action;
  const auto copy = read_file(ctx_->results_folder() + "default_srv_march.rep");
  ASSERT_TRUE(copy);
  // Equal bytes show that the copy is the unpacked report and not the package that was fetched.
  EXPECT_EQ(*copy, report);
  EXPECT_NE(log_text().find("Report march.rep created."), std::string::npos);
  ASSERT_TRUE(reports_ui_.Pump([&] { return ev.worker_ended; }));
  // Finished: the dialog no longer takes steps, and the job's files go with it.
  EXPECT_EQ(Step(proto::kMsgReportFilesListed, Words({1})), 2);
  // The temporary files belong to the job and go with its destruction. "report.1" comes from the
  // first stem handed out.
  job.reset();
  EXPECT_FALSE(std::filesystem::exists(job_path));
  EXPECT_FALSE(std::filesystem::exists(ctx_->temp_folder() + "report.1"));
}

// Three jobs run one after another on the same server, each in its own block so that it is gone
// before the next starts. The server's count of requests keeps growing across them, which is why
// the later waits look for 2 and 3.
TEST_F(RepJobScripted, FailuresEndTheJobWithTheirBox) {
  jobs_ = std::make_unique<ReportJobs>(*ctx_, reports_ui_, reports_ui_.link);
  {  // The server does not take the job.
    script(proto::kMsgReportMake, silent(0));
    JobEvents ev;
    auto job = MakeJob("refused", ev);
    ASSERT_TRUE(job->Start());
    ASSERT_TRUE(reports_ui_.Pump([&] { return !ev.boxes.empty(); }));
    EXPECT_EQ(ev.boxes, std::vector<uint32_t>{308});
    EXPECT_EQ(job->Steps().rows()[0].result, "Error");
    // A failed job gives up the dialog by itself, without Cancel or destruction.
    EXPECT_FALSE(jobs_->ProgressDialogOpen());
  }
  script(proto::kMsgReportMake, silent(1));
  {  // A report of that name exists.
    JobEvents ev;
    auto job = MakeJob("exists", ev);
    ASSERT_TRUE(job->Start());
    ASSERT_TRUE(reports_ui_.Pump([&] { return count(proto::kMsgReportMake) == 2; }));
    EXPECT_EQ(Step(proto::kMsgReportExists), 1);
    ASSERT_TRUE(reports_ui_.Pump([&] { return !ev.boxes.empty(); }));
    EXPECT_EQ(ev.boxes, std::vector<uint32_t>{309});
  }
  {  // The packed report cannot be fetched: 310 and no report.
    JobEvents ev;
    auto job = MakeJob("lost", ev);
    ASSERT_TRUE(job->Start());
    ASSERT_TRUE(reports_ui_.Pump([&] { return count(proto::kMsgReportMake) == 3; }));
    // No file of that name was served. The step is still answered with 1, because the fetch starts
    // later on the console's side and its failure goes to the job, not to the server.
    EXPECT_EQ(Step(proto::kMsgReportPacked, testing::text_with_nul(served_ + "/missing.rep.xip")), 1);
    ASSERT_TRUE(reports_ui_.Pump([&] { return !ev.boxes.empty(); }));
    EXPECT_EQ(ev.boxes, std::vector<uint32_t>{310});
    EXPECT_EQ(job->Steps().error_code(), kReportDownloadFailed);
    EXPECT_TRUE(ev.finished.empty());
    EXPECT_FALSE(std::filesystem::exists(ctx_->results_folder() + "default_srv_missing.rep"));
  }
}

TEST_F(RepJobScripted, CancelStopsTheDownloadWithoutAReport) {
  jobs_ = std::make_unique<ReportJobs>(*ctx_, reports_ui_, reports_ui_.link);
  script(proto::kMsgReportMake, silent(1));
  // Eight MiB (8 << 20 bytes) keep the download busy long enough for Cancel to meet it halfway.
  const std::string packed = serve_file("big.rep.xip", "big.rep", std::vector<uint8_t>(8 << 20, 'x'));
  JobEvents ev;
  auto job = MakeJob("big", ev);
  ASSERT_TRUE(job->Start());
  ASSERT_TRUE(reports_ui_.Pump([&] { return count(proto::kMsgReportMake) == 1; }));
  EXPECT_EQ(Step(proto::kMsgReportPacked, testing::text_with_nul(packed)), 1);
  // The active row shows that the GUI side has handled the packed message; cancelling earlier
  // would test a job without a download.
  ASSERT_TRUE(reports_ui_.Pump([&] { return job->Steps().rows()[kStepDownloading].image == kStepActiveImage; }));
  ASSERT_TRUE(job->WorkerRunning());
  ev.worker_ended = false;  // the sending worker's end came before
  job->Cancel();
  // The worker's end arrives as a queued GUI call, so it takes a Pump to see it, and the checks
  // for a missing report come after it.
  ASSERT_TRUE(reports_ui_.Pump([&] { return ev.worker_ended; }));
  EXPECT_FALSE(job->WorkerRunning());
  EXPECT_TRUE(ev.finished.empty());
  EXPECT_FALSE(std::filesystem::exists(ctx_->results_folder() + "default_srv_big.rep"));
  EXPECT_EQ(Step(proto::kMsgReportSaved, Words({1})), 2) << "a cancelled job takes no more steps";
}

// Encodes a folder list as the server would send it: '+' entries name folders and '-' entries
// reports.
std::vector<uint8_t> FolderList(std::vector<proto::ReportFolderEntry> entries) {
  proto::ReportFolderList list;
  list.folder = "/srv/Task Results/report";
  list.entries = std::move(entries);
  return proto::encode_report_folder_list(list);
}

// Announces two lists back to back, then several that must not be loaded. Fetching runs in the
// background, so the test recognises each outcome by the sink's contents or by a log line.
TEST_F(RepJobScripted, FolderListsOneAtATimeTheNewestLast) {
  jobs_ = std::make_unique<ReportJobs>(*ctx_, reports_ui_, reports_ui_.link);
  RecordingSink sink;
  jobs_->SetSink(&sink);
  const std::string first =
      serve_file("reports.1.rfl.xtmp", "reports.1.rfl", FolderList({{'+', "default"}, {'-', "a.rep"}}));
  // Five entries go in, but ".." and "x/y" are not plain names and are left out, so three arrive.
  const std::string second = serve_file("reports.2.rfl.xtmp", "reports.2.rfl",
                                        FolderList({{'+', "default"}, {'-', "a.rep"}, {'-', "b.rep"},
                                                    {'-', ".."}, {'+', "x/y"}}));
  (void)send_to_console(proto::kMsgReportFolderListReady, testing::text_with_nul(first));
  (void)send_to_console(proto::kMsgReportFolderListReady, testing::text_with_nul(second));
  // The size tells the lists apart: the first has two entries, the second has three after the
  // cleaning.
  ASSERT_TRUE(reports_ui_.Pump([&] {
    return !sink.lists.empty() && sink.lists.back().entries.size() == 3;
  }));
  // The first list may be passed over when the second is announced in time, so one or two
  // deliveries are both right as long as the newer one is last.
  EXPECT_LE(sink.lists.size(), 2u);
  EXPECT_EQ(sink.lists.back().entries[2], (proto::ReportFolderEntry{'-', "b.rep"}));
  EXPECT_NE(log_text().find("\"..\" is not a plain name"), std::string::npos);
  // The fetched files are removed.
  for (const auto& e : std::filesystem::directory_iterator(ctx_->temp_folder())) {
    EXPECT_EQ(e.path().filename().string().find("reports."), std::string::npos) << e.path();
  }
  // A name without '.' and a list that cannot be fetched are not loaded.
  const int loaded = jobs_->ListsLoaded();
  const std::string nodot = serve_file("reportlist", "x", FolderList({{'+', "default"}}));
  (void)send_to_console(proto::kMsgReportFolderListReady, testing::text_with_nul(nodot));
  ASSERT_TRUE(reports_ui_.Pump([&] { return log_text().find("has no usable name") != std::string::npos; }));
  // A file that is no package: fetched, not unpacked, not loaded.
  ASSERT_TRUE(write_file_atomic(served_ + "/bad.rfl.xtmp", std::string_view("not a package")));
  (void)send_to_console(proto::kMsgReportFolderListReady, testing::text_with_nul(served_ + "/bad.rfl.xtmp"));
  ASSERT_TRUE(reports_ui_.Pump([&] { return log_text().find("bad.rfl.xtmp cannot be read") != std::string::npos; }));
  // A condition that stays false keeps the queue running for 100 ms, which gives a wrongly loaded
  // list the time to show up in the count.
  reports_ui_.Pump([] { return false; }, 100);
  EXPECT_EQ(jobs_->ListsLoaded(), loaded);
  // 10078: the list is asked for again (10070).
  script(proto::kMsgReportScanFolders, silent(1));
  (void)send_to_console(proto::kMsgReportRefreshFolders, {});
  ASSERT_TRUE(reports_ui_.Pump([&] { return count(proto::kMsgReportScanFolders) == 1; }, 5000));
}

// The local copies of moved reports no longer match their place on the server, so they are
// deleted; the server then gets the list.
TEST_F(RepJobScripted, AMoveDeletesOnlyTheListedCopiesThenTellsTheServer) {
  jobs_ = std::make_unique<ReportJobs>(*ctx_, reports_ui_, reports_ui_.link);
  script(proto::kMsgReportMoveFiles, silent(1));
  const std::string results = ctx_->results_folder();
  // Near misses surround the copy "w_srv_abc": longer names with the same beginning and the same
  // report of another server. Deleting by prefix, or without regard to the server, would remove
  // one of them.
  for (const char* name : {"w_srv_abc", "w_srv_abc_x", "w_srv_abcd", "w_other_abc", "default_srv_r.rep",
                           "default_srv_keep.rep"}) {
    ASSERT_TRUE(write_file_atomic(results + name, std::string_view("x")));
  }
  const std::string list = ctx_->temp_folder() + "repmov.tmp";
  // "target" is the destination folder and names no copy. "w\abc" leads to w_srv_abc and "r.rep"
  // to default_srv_r.rep, while "../x" gives no local name and is passed over.
  ASSERT_TRUE(write_file_atomic(list, proto::encode_report_name_list({"target", "w\\abc", "r.rep", "../x"})));
  // -100 stands for "not called yet", which lets Pump tell a missing answer from a real one, even
  // a negative one.
  int32_t status = -100;
  ASSERT_TRUE(jobs_->MoveReports(list, [&status](int32_t s) { status = s; }));
  ASSERT_TRUE(reports_ui_.Pump([&] { return status != -100; }));
  EXPECT_EQ(status, 1);
  // The server is given the path of the list, not its contents.
  EXPECT_EQ(PayloadText(last_payload(proto::kMsgReportMoveFiles)), list);
  EXPECT_FALSE(std::filesystem::exists(results + "w_srv_abc"));
  EXPECT_FALSE(std::filesystem::exists(results + "default_srv_r.rep"));
  for (const char* kept : {"w_srv_abc_x", "w_srv_abcd", "w_other_abc", "default_srv_keep.rep"}) {
    EXPECT_TRUE(std::filesystem::exists(results + kept)) << kept;
  }
  // A delete list: its copies go, the count comes back.
  ASSERT_TRUE(write_file_atomic(list, proto::encode_report_name_list({"keep.rep", "w/abcd"})));
  // A delete list has no target folder in front, so its first record counts as well:
  // default_srv_keep.rep and w_srv_abcd make 2.
  EXPECT_EQ(jobs_->DeleteLocalCopiesOfList(list), 2);
  // An unreadable list gives -1, so it cannot be mistaken for a count of deleted copies.
  EXPECT_EQ(jobs_->DeleteLocalCopiesOfList(ctx_->temp_folder() + "none.tmp"), -1);
}

}  // namespace
}  // namespace vr::console

namespace vr::console {
namespace {

TEST_F(RepJobScripted, LocalCopyPathsStayInTheResultsFolder) {
  jobs_ = std::make_unique<ReportJobs>(*ctx_, reports_ui_, reports_ui_.link);
  // The expected paths start from the resolved folder, because the temporary directory may itself
  // be reached through a link.
  const std::string real = std::filesystem::canonical(ctx_->results_folder()).string();
  EXPECT_EQ(jobs_->LocalCopyPath("weekly", "a.rep"), real + "/weekly_srv_a.rep");
  EXPECT_EQ(jobs_->LocalCopyPath("DEFAULT", "a.rep"), real + "/default_srv_a.rep");
  // A copy's name that is a link leading out is refused, as are names with a way out.
  std::filesystem::create_symlink(dir_.path(), ctx_->results_folder() + "weekly_srv_b.rep");
  // The name passes the name rules, so the refusal has to come from resolving the link, which
  // points to the directory above the results folder.
  EXPECT_FALSE(jobs_->LocalCopyPath("weekly", "b.rep"));
  EXPECT_FALSE(jobs_->LocalCopyPath("..", "a.rep"));
  EXPECT_FALSE(jobs_->LocalCopyPath("weekly", "../a.rep"));
  EXPECT_FALSE(jobs_->LocalCopyPath("", "a.rep"));
}

}  // namespace
}  // namespace vr::console
