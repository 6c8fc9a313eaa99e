// The orders without an answer file and the update-settings request, against
// the scripted server: what each sends, what the server's refusal gives, and
// the requests that send nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/proto/payloads.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::answer;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::silent;

// Builds the payload expected for a path or text: its bytes followed by the NUL that the orders
// send along.
std::vector<uint8_t> text(const std::string& s) { return vr::console::testing::text_with_nul(s); }

// The server's answer to 30001 comes back as 30002.
vr::console::testing::Script settings_answer(const std::string& remote, uint32_t delay_ms = 0) {
  // answer() fills in a different reply id, so it is replaced here; the rest of the script, with
  // its remote path and delay, stays as built.
  auto s = answer(remote, delay_ms);
  s.reply_id = proto::kMsgUpdateIniReady;
  return s;
}

class OrdersTest : public ScriptedServerFixture {
 protected:
  // Starts from the fixture's short waits and changes only the update wait, so the cases in which
  // no settings answer comes end quickly.
  static RequestWaits waits() {
    RequestWaits w = short_waits();
    w.update_ms = 400;
    return w;
  }
};

// Runs the same calls against three server statuses. These orders do not pass the status on: 1
// gives 1, while both -1 and -2 give 0. A return of -1 is kept for requests that were not sent.
TEST_F(OrdersTest, EachOrderSendsWhatTheServerReadsAndSaysWhetherItWasTaken) {
  ServerRequests req(*ctx_, ui_, waits());
  const std::string long_name(300, 'n');
  // The text is one byte over the 255 that the order keeps. Cutting at 255 would leave the first
  // byte of the two-byte character alone, so the cut falls before it and 254 bytes are expected.
  const std::string accented = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes: the last character goes whole
  const struct {
    const char* what;
    uint32_t id;
    std::function<int()> call;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"templates to clients", proto::kMsgRequestImportTaskTemplates,
       [&] { return req.RequestImportClientTemplates("/c/Temp/clients.req"); }, text("/c/Temp/clients.req")},
      {"alert read", proto::kMsgAlertsMarkRead, [&] { return req.RequestMarkAlertRead("/s/Alerts/0000002A.alert"); },
       text("/s/Alerts/0000002A.alert")},
      {"alert deleted", proto::kMsgAlertsDelete, [&] { return req.RequestDeleteAlerts("/s/Alerts/0000002B.alert"); },
       text("/s/Alerts/0000002B.alert")},
      {"alert unread", proto::kMsgAlertsMarkUnread,
       [&] { return req.RequestMarkAlertUnread("/s/Alerts/0000002C.alert"); }, text("/s/Alerts/0000002C.alert")},
      {"every alert deleted", proto::kMsgAlertsPurge, [&] { return req.RequestPurgeAlerts(); }, {}},
      {"run again", proto::kMsgRunTaskAgain, [&] { return req.RequestRunTaskAgain(3, 4, "scan", "again"); },
       proto::encode_run_task_again({3, 4, "scan", "again"})},
      {"run again, long texts cut", proto::kMsgRunTaskAgain,
       [&] { return req.RequestRunTaskAgain(5, 6, long_name, accented); },
       proto::encode_run_task_again({5, 6, std::string(255, 'n'), std::string(254, 'a')})},
      {"test alerts", proto::kMsgServerAlertTest, [&] { return req.RequestTestEmailSettings(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // silent() scripts the status with which the server takes the message and no reply message
    // after it, which is enough for orders that wait for no answer.
    script(c.id, silent(1));
    EXPECT_EQ(c.call(), 1);
    // Read right after the accepted call, because the refused calls below send the message again
    // and replace the last payload.
    EXPECT_EQ(last_payload(c.id), c.payload);
    script(c.id, silent(-1));
    EXPECT_EQ(c.call(), 0);
    script(c.id, silent(-2));  // an alert file the server cannot load
    EXPECT_EQ(c.call(), 0);
  }
  // The server's refusal of the test alerts is told.
  EXPECT_TRUE(ui_.has("box|Could not test the email settings.|Vestrel Duridovada Console|3"));

  // Requests that cannot be sent send nothing.
  const int before = count(proto::kMsgRequestImportTaskTemplates) + count(proto::kMsgAlertsMarkRead) +
                     count(proto::kMsgAlertsDelete) + count(proto::kMsgAlertsMarkUnread);
  // A path can be refused for being too short as well as too long: one character fails here, and
  // 2045 characters fail on the next line.
  EXPECT_EQ(req.RequestImportClientTemplates("x"), -1);
  EXPECT_EQ(req.RequestImportClientTemplates(std::string(2045, 'p')), -1);
  EXPECT_EQ(req.RequestMarkAlertRead(""), -1);
  EXPECT_EQ(req.RequestDeleteAlerts(""), -1);
  EXPECT_EQ(req.RequestMarkAlertUnread(""), -1);
  // The four counts are summed and compared with the sum taken before, so a message sent by any of
  // the five refused calls would show.
  EXPECT_EQ(count(proto::kMsgRequestImportTaskTemplates) + count(proto::kMsgAlertsMarkRead) +
                count(proto::kMsgAlertsDelete) + count(proto::kMsgAlertsMarkUnread),
            before);
}

// The payload is the text of the tool's arguments: the mask as eight hex digits, then 1 for an
// export or 2 for an import, and for an import the path of the copied backup. A mask of 0x1F gives
// "0000001F 1".
TEST_F(OrdersTest, SettingsExportAndImportSendTheToolsArgumentsAndTheServersAnswerIsTheResult) {
  ServerRequests req(*ctx_, ui_, waits());
  ctx_->settings_job.export_mask = 0x1F;
  ctx_->settings_job.export_path = "/home/admin/backup.vrk";
  script(proto::kMsgExportSettings, silent(1));
  EXPECT_EQ(req.RequestSettingsExport(), 1);
  EXPECT_EQ(last_payload(proto::kMsgExportSettings), text("0000001F 1"));
  // The export path is not part of the payload. It is kept in the context instead, so that is
  // where it has to be looked for.
  EXPECT_EQ(ctx_->settings_export_target, "/home/admin/backup.vrk");
  script(proto::kMsgExportSettings, silent(-1));  // the server has no tool
  // The server's -1 comes back unchanged here, unlike the orders of the previous test, which turn
  // a refusal into 0.
  EXPECT_EQ(req.RequestSettingsExport(), -1);

  ctx_->settings_job.import_mask = 0x3;
  ctx_->settings_job.import_path = served_ + "/backup.vrk";
  // The backup is looked for before anything is sent, so a missing file gives its own code and the
  // server's count stays 0. This must run before the file is written below.
  EXPECT_EQ(req.RequestSettingsImport(), -21) << "the backup is not there";
  EXPECT_EQ(count(proto::kMsgImportSettings), 0);
  ASSERT_TRUE(write_file_atomic(ctx_->settings_job.import_path, std::string_view("vrk bytes")));
  script(proto::kMsgImportSettings, silent(1));
  EXPECT_EQ(req.RequestSettingsImport(), 1);
  EXPECT_EQ(last_payload(proto::kMsgImportSettings), text("00000003 2 " + ctx_->temp_folder() + "import.vrk"));
  // The server is told the path of the copy in the temp folder and not of the original, so the
  // copy has to hold the backup's bytes.
  EXPECT_EQ(read_text_file(ctx_->temp_folder() + "import.vrk").value_or(""), "vrk bytes");

  // A console folder whose import copy's path the server would cut: refused
  // before anything is copied or sent.
  const std::string deep = dir_.path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  // A second context with the same endpoint, address and job as the one that just succeeded. The
  // length of its folder's path is then what makes the import fail.
  ConsoleContext far(deep);
  far.endpoint = ctx_->endpoint.load();
  far.server_ipv4 = ctx_->server_ipv4.load();
  far.settings_job = ctx_->settings_job;
  // Guards the test itself: if the limit grew or the folder names were shortened, the refusal
  // expected below would no longer be what is being tested.
  ASSERT_GT((far.temp_folder() + "import.vrk").size(), kMaxImportCopyPath);
  ServerRequests far_req(far, ui_, waits());
  const int before = count(proto::kMsgImportSettings);
  EXPECT_EQ(far_req.RequestSettingsImport(), kImportCopyPathTooLong);
  EXPECT_EQ(count(proto::kMsgImportSettings), before);
  EXPECT_FALSE(std::filesystem::exists(far.temp_folder() + "import.vrk"));
}

// Four results are told apart: -1 when the user says no, 1 when only a refresh is wanted, 0 when
// the server refuses and 2 when it took the deletion.
TEST_F(OrdersTest, TaskDeletionsAskFirstAndLogOnlyWhatTheServerTook) {
  ServerRequests req(*ctx_, ui_, waits());
  const struct {
    const char* kind;
    uint32_t id;
    std::function<int(int)> call;
    const char* question;
    const char* log;
  } cases[] = {
      {"running", proto::kMsgDeleteRunningTasks, [&](int m) { return req.RequestDeleteRunningTasks(m); },
       "Do you really want to delete all the running tasks?", "Deleted all RUNNING tasks."},
      {"finished", proto::kMsgDeleteFinishedTasks, [&](int m) { return req.RequestDeleteFinishedTasks(m); },
       "Do you really want to delete all the finsihed tasks?", "Deleted all FINISHED tasks."},
      {"failed", proto::kMsgDeleteFailedTasks, [&](int m) { return req.RequestDeleteFailedTasks(m); },
       "Do you really want to delete all the failed tasks?", "Deleted all FAILED tasks."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The recorded dialogs are cleared for each kind, so the question found below was asked in
    // this round.
    ui_.clear();
    ui_.yes_no_answer = false;
    EXPECT_EQ(c.call(kDeleteAndRefresh), -1);
    EXPECT_TRUE(ui_.has(std::string("yes-no|") + c.question + "|Delete?"));
    ui_.yes_no_answer = true;
    EXPECT_EQ(c.call(kDeleteRefreshOnly), 1);
    // Covers both calls above: neither the user's no nor the refresh-only mode sends the message.
    EXPECT_EQ(count(c.id), 0);
    script(c.id, silent(-1));
    EXPECT_EQ(c.call(kDeleteAndRefresh), 0);
    // The refusal has to be tested before the accepted deletion, because the log is not cleared
    // and the line would stay in it from then on.
    EXPECT_EQ(log_text().find(c.log), std::string::npos);
    script(c.id, silent(1));
    EXPECT_EQ(c.call(kDeleteAndRefresh), 2);
    // Two messages in all, the refused one and the accepted one.
    EXPECT_EQ(count(c.id), 2);
    EXPECT_TRUE(last_payload(c.id).empty());
    EXPECT_NE(log_text().find(c.log), std::string::npos);
  }
}

// The step that fails decides the number in the log line: err2 for the send, err3 for the wait,
// err4 for the fetch and err5 for the unpacking. The caller gets an empty path in all four cases.
TEST_F(OrdersTest, UpdateSettingsAreFetchedUnderTheirOwnNameAndEachFailureIsLogged) {
  // A file that can be fetched but not unpacked, which separates the last failure from the one
  // where nothing is there to fetch.
  ASSERT_TRUE(write_file_atomic(served_ + "/junk.xtmp", std::string_view("not a package")));
  const struct {
    const char* what;
    vr::console::testing::Script script;
    const char* line;
  } failures[] = {
      {"send refused", silent(-1), "LIVEGUI: reqdidoroinifile: err2"},
      {"no answer", silent(1), "LIVEGUI: reqdidoroinifile: err3"},
      {"no package there", settings_answer(served_ + "/none.xtmp"), "LIVEGUI: reqdidoroinifile: err4"},
      {"not a package", settings_answer(served_ + "/junk.xtmp"), "LIVEGUI: reqdidoroinifile: err5"},
  };
  ServerRequests req(*ctx_, ui_, waits());
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    script(proto::kMsgRequestUpdateIni, f.script);
    EXPECT_EQ(req.reqdidoroinifile(), "");
    // The log keeps the lines of earlier rounds, but each case looks for a different error number,
    // so a match cannot come from a previous case.
    EXPECT_NE(log_text().find(f.line), std::string::npos);
  }
  // Has to come before the successful requests below, which write this very line.
  EXPECT_EQ(log_text().find("all done ok."), std::string::npos);
  for (const char* name : {"didoro.ini", "update.ini"}) {
    SCOPED_TRACE(name);
    script(proto::kMsgRequestUpdateIni,
           settings_answer(serve_file(std::string(name) + ".xtmp", name, text("[Settings]\nHours\t= 4\n"))));
    const std::string path = req.reqdidoroinifile();
    // The file takes the name it has inside the package. "didoro.ini.xtmp" is served, and
    // "didoro.ini" is what appears in the temp folder.
    EXPECT_EQ(path, ctx_->temp_folder() + name);
    // Looks for the key alone and does not fix the whole text; the next test compares the bytes of
    // a fetched file.
    EXPECT_NE(read_text_file(path).value_or("").find("Hours"), std::string::npos);
  }
  EXPECT_NE(log_text().find("LIVEGUI: reqdidoroinifile: all done ok."), std::string::npos);
  EXPECT_EQ(last_payload(proto::kMsgRequestUpdateIni), std::vector<uint8_t>{});
}

TEST_F(OrdersTest, ALateUpdateSettingsAnswerDoesNotHarmTheNextRequest) {
  script(proto::kMsgRequestUpdateIni,
         held(settings_answer(serve_file("old.xtmp", "didoro.ini", text("old")))));
  ServerRequests req(*ctx_, ui_, waits());
  EXPECT_EQ(req.reqdidoroinifile(), "");
  ASSERT_EQ(send_held(), 1);  // the answer comes after the request gave up
  // The next request gets no answer of its own. If the late one had been kept for it, this call
  // would return a path instead of an empty string.
  script(proto::kMsgRequestUpdateIni, silent(1));
  EXPECT_EQ(req.reqdidoroinifile(), "");
  // Neither the late answer nor the unanswered request may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(ctx_->temp_folder() + "didoro.ini"));
  script(proto::kMsgRequestUpdateIni, settings_answer(serve_file("new.xtmp", "didoro.ini", text("new"))));
  const std::string path = req.reqdidoroinifile();
  ASSERT_EQ(path, ctx_->temp_folder() + "didoro.ini");
  // The path is the same for both packages, so the bytes prove that the new one was fetched.
  EXPECT_EQ(read_file(path).value_or(std::vector<uint8_t>{}), text("new"));
}

}  // namespace
