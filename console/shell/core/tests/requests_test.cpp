// The server requests against a scripted server: a test peer on the server's
// port 8200 that answers each request as told and sends the file reply to the
// console's dispatcher, and the QFT serving side on its port 700 over a temp
// folder holding the packed answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/base/testing/wait_until.h"
#include "common/proto/payloads.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::RecordingConsoleUi;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::Script;
using vr::console::testing::answer;
using vr::console::testing::silent;
using vr::console::testing::machine;
using vr::console::testing::group;

class ServerRequestsTest : public ScriptedServerFixture {};

TEST_F(ServerRequestsTest, ClientAndGroupListsAreFetchedUnpackedAndSortedAndAShortLastRecordIsDropped) {
  // Builds 192.168.0.x with the first part in the highest byte: ip(3) is 0xC0A80003.
  const auto ip = [](uint32_t last) { return (192u << 24) | (168u << 16) | last; };
  // The records are served out of order, and the last argument adds a tail of 100 bytes that is
  // too short to be a record. Three clients must come out of it, sorted.
  script(proto::kMsgGetClients,
         answer(serve_file("c.xtmp", "machines.dat",
                               machines_file({machine(3, "zeta", ip(3)), machine(1, "Alpha", ip(1)),
                                              machine(2, "beta", ip(2))},
                                             100))));
  script(proto::kMsgGetGroups, answer(serve_file("g.xtmp", "groups.dat",
                                                     groups_file({group(7, "Servers"), group(8, "desktops")}, 99))));
  ServerRequests req(*ctx_, ui_, short_waits());
  ASSERT_EQ(req.RequestMachinesList(), 1);
  // The request itself fills the shared tables, and its return value says only whether that
  // worked.
  ASSERT_EQ(ctx_->tables.snapshot().clients.size(), 3u);
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].name, "Alpha");
  EXPECT_EQ(ctx_->tables.snapshot().clients[1].name, "beta");
  EXPECT_EQ(ctx_->tables.snapshot().clients[2].name, "zeta");
  ASSERT_EQ(req.RequestGroupsList(), 1);
  ASSERT_EQ(ctx_->tables.snapshot().groups.size(), 2u);
  // Shows that case is ignored in the sort: by byte values "Servers" would come first, since
  // capital letters precede small ones.
  EXPECT_EQ(ctx_->tables.snapshot().groups[0].name, "desktops");
  EXPECT_EQ(ctx_->tables.snapshot().groups[1].name, "Servers");
  EXPECT_EQ(GetGroupNameById(*ctx_, 7), "Servers");
  // An id that is not in the tables gives a fixed text, which differs between groups and clients;
  // for an address, the next check expects 0.
  EXPECT_EQ(GetGroupNameById(*ctx_, 99), "No group");
  EXPECT_EQ(GetClientNameById(*ctx_, 2), "beta");
  EXPECT_EQ(GetClientNameById(*ctx_, 9), "unknown");
  EXPECT_EQ(GetClientIpById(*ctx_, 3), ip(3));
  EXPECT_EQ(GetClientIpById(*ctx_, 0), 0u);
  // A list that arrives is shown to the user through the tables alone, with no box.
  EXPECT_TRUE(ui_.lines().empty());
}

// The four failures follow the steps of a fetch: send, wait, fetch the file, unpack it. At each of
// them the old tables must survive, so they may be replaced only after the unpacking has
// succeeded.
TEST_F(ServerRequestsTest, EachFailureOfTheListsEndsWithItsTextAndKeepsTheTables) {
  // Filled beforehand, because with empty tables a request that wrongly cleared them would go
  // unnoticed.
  ctx_->tables.update([&](ClientTables& t) { t.clients = {machine(5, "kept", 5)}; });
  ctx_->tables.update([&](ClientTables& t) { t.groups = {group(5, "kept")}; });
  std::filesystem::create_directories(served_ + "/data");
  ASSERT_TRUE(write_file_atomic(served_ + "/garbage.xtmp", std::string("this is not a package")));
  // Clients and groups do not report alike: some failures of the groups list open a box where the
  // clients list writes to the log. The prefix "box|" in a text says where to look for it.
  struct Case {
    const char* what;
    Script script;
    RequestStep step;
    const char* clients_text;  // in the log, or a box
    const char* groups_text;
    std::string words;         // what the failure is, in the log after the code
  } cases[] = {
      {"send refused", silent(-1), RequestStep::kSendFailed,
       "Could not request the clients list. Error code: 1.", "box|Could not request the Groups list.",
       "did not take request 8060: check that vrserver runs there"},
      {"no answer", silent(), RequestStep::kTimedOut, "Could not request the clients list. Error code: 2.",
       "Could not request the groups list. Error code: 2.", "did not answer request 8060 in time."},
      {"missing file", answer(served_ + "/none.xtmp"), RequestStep::kFetchFailed,
       "Could not request the clients list. Error code: 3.", "Could not request the groups list. Error code: 3.",
       "The file \"" + served_ + "/none.xtmp\" could not be fetched from the server's machine "},
      {"not a package", answer(served_ + "/garbage.xtmp"), RequestStep::kUnpackFailed,
       "Could not request the clients list. Error code: 4.", "box|Could not unpack the Groups list.",
       "The file \"" + served_ + "/garbage.xtmp\" fetched from the server's machine "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(proto::kMsgGetClients, c.script);
    script(proto::kMsgGetGroups, c.script);
    // Drops the boxes of earlier rounds, so the text found below belongs to this one.
    ui_.clear();
    ServerRequests req(*ctx_, ui_, short_waits());
    EXPECT_EQ(req.RequestMachinesList(), 0);
    EXPECT_EQ(req.last_step(), c.step);
    // Has to be read before the groups request: the words are those of the clients request, two of
    // the cases naming its number 8060, and the same object is used for the next call.
    EXPECT_NE(req.failure_text().find(c.words), std::string::npos) << req.failure_text();
    EXPECT_NE(log_text().find(c.words), std::string::npos) << log_text();
    EXPECT_EQ(req.RequestGroupsList(), 0);
    EXPECT_EQ(req.last_step(), c.step);
    for (const char* text : {c.clients_text, c.groups_text}) {
      const std::string t(text);
      // rfind with position 0 can match only at the start, so this asks whether the text begins
      // with "box|".
      if (t.rfind("box|", 0) == 0) {
        EXPECT_TRUE(ui_.has(t)) << t;
      } else {
        EXPECT_NE(log_text().find(t), std::string::npos) << t;
      }
    }
    ASSERT_EQ(ctx_->tables.snapshot().clients.size(), 1u);
    EXPECT_EQ(ctx_->tables.snapshot().clients[0].name, "kept");
    ASSERT_EQ(ctx_->tables.snapshot().groups.size(), 1u);
    EXPECT_EQ(ctx_->tables.snapshot().groups[0].name, "kept");
  }
}

TEST_F(ServerRequestsTest, ALateAnswerNeitherSavesItsRequestNorHarmsTheNext) {
  const std::string old_list =
      serve_file("old.xtmp", "machines.dat", machines_file({machine(1, "old", 1)}));
  // The first request is answered after it gave up.
  script(proto::kMsgGetClients, held(answer(old_list)));
  // The same requester makes all three requests, so anything left in it by the one that gave up
  // would reach the next.
  ServerRequests req(*ctx_, ui_, short_waits());
  EXPECT_EQ(req.RequestMachinesList(), 0);
  EXPECT_EQ(req.last_step(), RequestStep::kTimedOut);
  ASSERT_EQ(send_held(), 1);  // the answer comes after the request gave up
  EXPECT_TRUE(ctx_->tables.snapshot().clients.empty());
  // A request that gets no answer does not take the late one's file.
  script(proto::kMsgGetClients, silent());
  // The late answer has already been sent by now. Taken for this request's own, it would put "old"
  // into the table and return 1.
  EXPECT_EQ(req.RequestMachinesList(), 0);
  EXPECT_EQ(req.last_step(), RequestStep::kTimedOut);
  EXPECT_TRUE(ctx_->tables.snapshot().clients.empty());
  // The next answered request gets its own list.
  script(proto::kMsgGetClients,
         answer(serve_file("new.xtmp", "machines.dat", machines_file({machine(2, "new", 2)}))));
  // After two failures the same requester must still work, and the name proves that the new file
  // was used.
  ASSERT_EQ(req.RequestMachinesList(), 1);
  ASSERT_EQ(ctx_->tables.snapshot().clients.size(), 1u);
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].name, "new");
}

// A request whose answer does not come waits no longer than the page's stop
// or the console's closing: its limit is far off, only the event ends it.
class ConsoleStateRequests : public ServerRequestsTest {};

// Checks both ways of ending a wait, on a request that fetches a file and on one that reads its
// reply directly. To the caller it looks the same as a missing answer: the list reports kTimedOut
// and the time is 0.
TEST_F(ConsoleStateRequests, APageStopOrTheClosingEndsARequestsWaitAtOnce) {
  RequestWaits far = short_waits();
  // Ten minutes, far beyond the 30 seconds the test allows below, so a request that ended by its
  // own limit would fail the test.
  far.list_ms = far.server_time_ms = 600000;
  enum class End { kPageStop, kClosing };
  struct Call {
    const char* what;
    uint32_t id;
    std::function<bool(ServerRequests&)> ended_without_answer;
  } const calls[] = {
      {"client list", proto::kMsgGetClients,
       [](ServerRequests& r) { return r.RequestMachinesList() == 0 && r.last_step() == RequestStep::kTimedOut; }},
      {"server time", proto::kMsgServerTime, [](ServerRequests& r) { return r.RequestServerTime() == 0; }},
  };
  for (const End end : {End::kPageStop, End::kClosing}) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.what) + (end == End::kPageStop ? ", page stop" : ", closing"));
      script(c.id, silent());
      // A new source for each round, because a stop once requested cannot be taken back.
      std::stop_source page;
      ServerRequests req(*ctx_, ui_, far, page.get_token());
      const int before = count(c.id);
      // The future is declared after req and page, so it is destroyed before them. Its destructor
      // waits for the task, which keeps the task from using either object after its end, even when
      // an ASSERT leaves the test early.
      auto result = std::async(std::launch::async, [&] { return c.ended_without_answer(req); });
      // The event must come while the request is waiting. Raised before the message reached the
      // server, it would test a request that had not started to wait.
      ASSERT_TRUE(vr::testing::wait_until([&] { return count(c.id) == before + 1; }, 30s));
      if (end == End::kPageStop) page.request_stop();
      if (end == End::kClosing) ctx_->closing.set(true);
      ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
      EXPECT_TRUE(result.get());
      // The context is shared by the rounds, and a closing event left set would end the next
      // request at once.
      ctx_->closing.set(false);
    }
  }
}

// Follows six requests that return the path of their unpacked file, then three that return a
// status and leave the file at a fixed place.
TEST_F(ServerRequestsTest, TheFileRequestsReturnTheirUnpackedFilesAndSendWhatTheServerReads) {
  struct Case {
    uint32_t id;
    const char* file;
    // Bytes in the reply ahead of the file's path. Of these answers only the alerts' has them,
    // four zero bytes, and its request must skip them to find the path.
    std::vector<uint8_t> prefix;
  } cases[] = {
      {proto::kMsgSchedEnum, "scheduler.dat", {}},
      {proto::kMsgGetActiveTasks, "activetasks.dat", {}},
      {proto::kMsgGetTaskTemplates, "taskstemplates.dat", {}},
      {proto::kMsgGetAlertMailSettings, "alerts_email.dat", {}},
      {proto::kMsgGetAlerts, "alerts.dat", {0, 0, 0, 0}},
      {proto::kMsgGetNetList, "netlist.dat", {}},
  };
  for (const auto& c : cases) {
    // The content names its own file, so a path that led to another request's answer would be
    // found out.
    const std::string content = std::string("content of ") + c.file;
    script(c.id, answer(serve_file(std::string(c.file) + ".xtmp", c.file,
                                       std::vector<uint8_t>(content.begin(), content.end())), 0, c.prefix));
  }
  ServerRequests req(*ctx_, ui_, short_waits());
  const uint32_t filter[] = {7, 9};
  // Starts as true, so the false expected below proves that the request writes the flag when a
  // file does come.
  bool still = true;
  const std::map<uint32_t, std::string> got = {
      {proto::kMsgSchedEnum, req.RequestSchedTasksList()},
      {proto::kMsgGetActiveTasks, req.RequestActiveTasksList()},
      {proto::kMsgGetTaskTemplates, req.RequestTaskTemplatesList()},
      {proto::kMsgGetAlertMailSettings, req.RequestAlertsEmailSettings()},
      {proto::kMsgGetAlerts, req.RequestAlertsList(filter)},
      {proto::kMsgGetNetList, req.RequestNetListFile(&still)},
  };
  EXPECT_FALSE(still);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(got.at(c.id), ctx_->temp_folder() + c.file);
    EXPECT_EQ(read_text_file(got.at(c.id)).value_or(""), std::string("content of ") + c.file);
  }
  // The filter goes out as a count followed by the ids, four bytes each with the lowest first: 2,
  // then 7, then 9.
  EXPECT_EQ(last_payload(proto::kMsgGetAlerts), (std::vector<uint8_t>{2, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0}));

  // Results, templates and a client's products are unpacked where their callers look.
  script(proto::kMsgGetTaskResults, answer(serve_file("r.xtmp", "0000000100000002.rsp", {'r'})));
  script(proto::kMsgGetTaskTemplate, answer(serve_file("t.xtmp", "scan.tsk", {'t'})));
  Script products = answer(serve_file("p.xtmp", "products.dat", {'p'}));
  // The products list is announced under its own message id and not under the one that answer()
  // sets.
  products.reply_id = proto::kMsgClientProductsReady;
  script(proto::kMsgGetClientProducts, products);
  EXPECT_EQ(req.RequestTaskResults("1/0000000100000002.rsp"), 1);
  EXPECT_EQ(req.RequestTaskTemplate("scan.tsk"), 1);
  std::string products_path;
  EXPECT_EQ(req.RequestClientProducts(5, &products_path), 1);
  EXPECT_EQ(products_path, ctx_->temp_folder() + "products.dat");
  for (const char* f : {"scan.tsk", "products.dat"}) {
    EXPECT_TRUE(std::filesystem::exists(ctx_->temp_folder() + f)) << f;
  }
  // A result goes to the results folder.
  EXPECT_TRUE(std::filesystem::exists(ctx_->server_results_folder() + "0000000100000002.rsp"));
  EXPECT_FALSE(std::filesystem::exists(ctx_->temp_folder() + "0000000100000002.rsp"));
  const auto name = last_payload(proto::kMsgGetTaskResults);
  // The name must go out in full, folder included, with its closing NUL.
  EXPECT_EQ(std::string(name.begin(), name.end()), std::string("1/0000000100000002.rsp") + '\0');
  // The packed answers do not stay in the temp folder.
  for (const auto& e : std::filesystem::directory_iterator(ctx_->temp_folder())) {
    EXPECT_NE(e.path().extension(), ".xtmp") << e.path();
  }
}

class AlertsPageRequestsTest : public ServerRequestsTest {};

// A package may carry more members than the one asked for. Only a result may be kept; the rest
// must reach neither the results folder nor the temp folder, where an unpacked vrconsole.ini would
// otherwise lie.
TEST_F(AlertsPageRequestsTest, AResultPackageLeavesOnlyItsResultFile) {
  ServerRequests req(*ctx_, ui_, short_waits());
  struct Case {
    const char* what;
    std::vector<std::string> members;
    int expected;
    std::vector<std::string> kept;  // in the results folder
  };
  // The extension is compared with its case: "0000000300000004.RSP" does not count as a result, so
  // the second package yields nothing and the request returns 0.
  const Case cases[] = {
      {"result and a settings file", {"vrconsole.ini", "0000000300000004.rsp"}, 1, {"0000000300000004.rsp"}},
      {"no result among the members", {"0000000300000004.RSP", "x.alert"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each round without the folder, so nothing kept earlier is counted, and the request
    // has to create it when there is a result to store.
    std::filesystem::remove_all(ctx_->server_results_folder());
    const std::string package = served_ + "/multi.xtmp";
    // The package is put together here member by member because this test needs several files in
    // one.
    std::FILE* f = std::fopen(package.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const std::string& m : c.members) {
      const std::string file = served_ + "/data/" + m;
      ASSERT_TRUE(write_file_atomic(file, std::vector<uint8_t>{'x'}));
      ASSERT_EQ(PackageAddFileAs(f, file, m), 1);
    }
    // Closing writes out what is still buffered; served before that, the package could be
    // incomplete.
    std::fclose(f);
    script(proto::kMsgGetTaskResults, answer(package));
    EXPECT_EQ(req.RequestTaskResults("0000000300000004.rsp"), c.expected);
    std::vector<std::string> kept;
    std::error_code ec;
    // With the error code given, a folder that does not exist yields an empty walk instead of an
    // exception, which covers the case where no result was stored.
    for (const auto& e : std::filesystem::directory_iterator(ctx_->server_results_folder(), ec))
      kept.push_back(e.path().filename().string());
    // At most one file is expected, so the unspecified order of a directory walk does not matter
    // here.
    EXPECT_EQ(kept, c.kept);
    // Nothing of the package stays in the temp folder.
    for (const std::string& m : c.members) EXPECT_FALSE(std::filesystem::exists(ctx_->temp_folder() + m)) << m;
    // Unpacking must not leave a working folder behind either, so any directory in the temp folder
    // is a failure.
    for (const auto& e : std::filesystem::directory_iterator(ctx_->temp_folder()))
      EXPECT_FALSE(e.is_directory()) << e.path();
  }
}

TEST_F(ServerRequestsTest, AnswersWithoutAFileAndAlertsWithoutAnAnswerFailWithoutFetching) {
  ServerRequests req(*ctx_, ui_, short_waits());
  // A word can stand where the path would be. STILL_ACTIVE is not fetched as a file: the caller
  // gets an empty path and the flag set to true.
  script(proto::kMsgGetNetList, answer("STILL_ACTIVE"));
  bool still = false;
  EXPECT_EQ(req.RequestNetListFile(&still), "");
  EXPECT_TRUE(still);
  // The products list comes back as 8062.
  Script none = answer("file_not_transfered");
  none.reply_id = proto::kMsgClientProductsReady;
  script(proto::kMsgGetClientProducts, none);
  EXPECT_EQ(req.RequestClientProducts(0x01020304), 0);
  EXPECT_EQ(req.last_step(), RequestStep::kNoFile);
  // The client id is sent with its lowest byte first, so 0x01020304 becomes 4, 3, 2, 1.
  EXPECT_EQ(last_payload(proto::kMsgGetClientProducts), (std::vector<uint8_t>{4, 3, 2, 1}));
  // Alerts: every wait passes without an answer, and the request fails.
  script(proto::kMsgGetAlerts, silent());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(req.RequestAlertsList({}), "");
  EXPECT_EQ(req.last_step(), RequestStep::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // three waits of 100 ms
  // An empty filter still sends its count: four zero bytes and not an empty payload.
  EXPECT_EQ(last_payload(proto::kMsgGetAlerts), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Three kinds of request run at once on one context, each with its own requester. The different
// delays make the answers of requests sent together come back as groups, schedule, clients, so an
// answer handed to whichever request waits first would be caught.
TEST_F(ServerRequestsTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  script(proto::kMsgGetClients, answer(serve_file("c.xtmp", "machines.dat", machines_file({machine(1, "one", 1)})),
                                        150));
  script(proto::kMsgGetGroups,
         answer(serve_file("g.xtmp", "groups.dat", groups_file({group(4, "four")})), 50));
  script(proto::kMsgSchedEnum,
         answer(serve_file("s.xtmp", "scheduler.dat", std::vector<uint8_t>{1, 2, 3}), 100));
  RequestWaits waits = short_waits();
  // Far above the longest delay of 150 ms, so a slow start of a thread does not turn into a
  // timeout.
  waits.list_ms = 3000;
  std::atomic<int> clients_ok{0};
  // Needs no lock: one thread writes it, and it is read after that thread has been joined.
  std::string sched;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      ServerRequests req(*ctx_, ui_, waits);
      // Two threads add their results here, hence the atomic; each success adds 1.
      clients_ok += req.RequestMachinesList();
    });
  }
  threads.emplace_back([&] {
    ServerRequests req(*ctx_, ui_, waits);
    EXPECT_EQ(req.RequestGroupsList(), 1);
  });
  threads.emplace_back([&] {
    ServerRequests req(*ctx_, ui_, waits);
    sched = req.RequestSchedTasksList();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(clients_ok.load(), 2);
  // The two requests for the same list are not merged: the server sees both.
  EXPECT_EQ(count(proto::kMsgGetClients), 2);
  // Both answers hold one client. The table is replaced by each of them, since appending would
  // leave two.
  ASSERT_EQ(ctx_->tables.snapshot().clients.size(), 1u);
  ASSERT_EQ(ctx_->tables.snapshot().groups.size(), 1u);
  EXPECT_EQ(ctx_->tables.snapshot().groups[0].name, "four");
  EXPECT_EQ(read_file(sched).value_or(std::vector<uint8_t>{}), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ServerRequestsTest, OrdersWithoutAFileServerTimeAndNewTasks) {
  ServerRequests req(*ctx_, ui_, short_waits());
  // 8918: whether the answer came.
  script(proto::kMsgDeleteSelectedTasks, answer("", 0, {1, 0, 0, 0}));
  EXPECT_EQ(req.RequestActiveTasksDelete("/tmp/list"), 1);
  script(proto::kMsgDeleteSelectedTasks, silent());
  EXPECT_EQ(req.RequestActiveTasksDelete("/tmp/list"), 0);
  script(proto::kMsgDeleteSelectedTasks, silent(-1));
  EXPECT_EQ(req.RequestActiveTasksDelete("/tmp/list"), 0);
  // Both failures return 0, so the step is what tells a message not taken from one not answered.
  EXPECT_EQ(req.last_step(), RequestStep::kSendFailed);
  // 8957 and 9220: the server's {u32 result}, whatever it is; none without it.
  struct Case {
    uint32_t id;
    std::function<int32_t()> call;
  } cases[] = {
      {proto::kMsgSetAlertMailSettings, [&] { return req.RequestSetAlertsEmailFile("/tmp/mail"); }},
      {proto::kMsgNetBuilderRequest, [&] { return req.RequestNetBuilderRun("/tmp/netfilters.dat"); }},
  };
  // The result is the reply's four bytes, lowest first, read as a signed number: FC FF FF FF is
  // -4. Because 0 and negative values are real results, the lack of one needs its own value,
  // kNoServerResult.
  struct Answer {
    const char* what;
    Script script;
    int32_t result;
  } const answers[] = {
      {"applied (8957)", answer("", 0, {1, 0, 0, 0}), 1},
      {"applied (9220)", answer("", 0, {0, 0, 0, 0}), 0},
      {"no Greetings", answer("", 0, {0xFC, 0xFF, 0xFF, 0xFF}), -4},
      {"a large result", answer("", 0, {0x78, 0x56, 0x34, 0x12}), 0x12345678},
      {"too short to hold a result", answer("", 0, {}), kNoServerResult},
      {"no answer", silent(), kNoServerResult},
      {"not taken", silent(-1), kNoServerResult},
  };
  for (const auto& c : cases) {
    for (const auto& a : answers) {
      SCOPED_TRACE(std::to_string(c.id) + " " + a.what);
      script(c.id, a.script);
      EXPECT_EQ(c.call(), a.result);
    }
    // Holds because "not taken" is the last row of the answers; reordering the table would change
    // the step found here.
    EXPECT_EQ(req.last_step(), RequestStep::kSendFailed);
  }
  // The server's time: none without its reply, the reply's first word with it.
  script(proto::kMsgServerTime, silent());
  EXPECT_EQ(req.RequestServerTime(), 0u);
  script(proto::kMsgServerTime, answer("", 0, {0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(req.RequestServerTime(), 0x40302010u);

  // A path of one character is refused before sending, as the count on the next line confirms.
  EXPECT_EQ(req.SendNewTaskMessage("x"), -1);
  EXPECT_EQ(count(proto::kMsgNewTask), 0);
  script(proto::kMsgNewTask, silent());
  // Success means that the message was taken: no reply is scripted, and the call still returns 1.
  EXPECT_EQ(req.SendNewTaskMessage("/c/Temp/new.tsk"), 1);
  const auto p = last_payload(proto::kMsgNewTask);
  EXPECT_EQ(std::string(p.begin(), p.end()), std::string("/c/Temp/new.tsk") + '\0');
}

// Columns are given by number: 0 is the name, 1 the group, 2 the address, 3 the state and 4 the
// agent version. The last argument is true for ascending order, and false reverses the sign of the
// comparison.
TEST(CompareClients, AddressesAsTextStatesByTheirTextsAndAStableOrder) {
  vr::testing::TempDir dir("console_cmp");
  ConsoleContext ctx(dir.path());
  const std::vector<proto::GroupRecord> named = {group(1, "b-group"), group(2, "A-group")};
  const uint32_t net = (10u << 24);
  // m9 is online in "b-group" and m10 is offline in "A-group". Their names differ only in case, so
  // each column gives a known order. m0 is m10 without a machine id.
  auto m9 = machine(1, "pc", net | 9, 10, 1);
  auto m10 = machine(2, "PC", net | 10, 0, 2);
  auto m0 = machine(0, "pc", net | 10, 0, 2);
  m9.agent_version = 0x02060001;
  m10.agent_version = 0x02050009;
  // Dotted text: ".10" before ".9".
  EXPECT_LT(CompareClients(named, m10, m9, 2, true), 0);
  EXPECT_GT(CompareClients(named, m10, m9, 2, false), 0);
  // Names without case; groups by their names; versions as dotted numbers.
  EXPECT_EQ(CompareClients(named, m9, m10, 0, true), 0);
  EXPECT_GT(CompareClients(named, m9, m10, 1, true), 0);
  // The versions part at the second byte, 05 against 06, so the larger last byte of m10 does not
  // count.
  EXPECT_LT(CompareClients(named, m10, m9, 4, true), 0);
  // States: "offline" before "online"; a client without machine id compares equal.
  EXPECT_LT(CompareClients(named, m10, m9, 3, true), 0);
  EXPECT_EQ(CompareClients(named, m0, m9, 3, true), 0);

  std::vector<proto::MachineRecord> list;
  // Names alternate between "same" and "SAME", and the state value is i % 3: 1, 2, 0, 1, 2, 0.
  // Clients 3 and 6 are therefore offline.
  for (uint32_t i = 1; i <= 6; ++i) list.push_back(machine(i, i % 2 ? "same" : "SAME", i, static_cast<int32_t>(i % 3)));
  SortClientList(named, list, 0, true);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(list[i].machine_id, i + 1);  // equal names keep their order
  SortClientList(named, list, 3, false);  // online first, each state in its former order
  std::vector<uint32_t> ids;
  for (const auto& m : list) ids.push_back(m.machine_id);
  // The values 1 and 2 both count as online and tie, so 1, 2, 4, 5 stay in order ahead of 3, 6.
  // Reversing an ascending list instead would give 5, 4, 2, 1, 6, 3.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4, 5, 3, 6}));

  std::vector<proto::GroupRecord> groups = {group(1, "b", "z"), group(2, "A", "y"), group(3, "a", "x")};
  SortGroupList(groups, 0, true);
  // "A" and "a" are equal without case, so group 2 stays ahead of group 3 as it was in the list,
  // and "b" goes last.
  EXPECT_EQ(groups[0].group_id, 2u);
  EXPECT_EQ(groups[1].group_id, 3u);
  SortGroupList(groups, 1, true);
  // The second column sorts by the third argument of group(), where "x" belongs to group 3.
  EXPECT_EQ(groups[0].group_id, 3u);

  // The highest byte is printed first: C0, A8, 00, 01 become 192, 168, 0, 1.
  EXPECT_EQ(FormatIpAddress(0xC0A80001), "192.168.0.1");
  ctx.console_id = 0xAB;
  // The console's id, as eight hex digits, names the file, so consoles with different ids use
  // different names.
  EXPECT_EQ(FormatAnswerTempPath(ctx), ctx.temp_folder() + "000000AB.xtmp");
}

// Group 5 is given four clients, of which three must not count: one has no machine id and two
// carry one deletion mark each. That leaves client 1.
TEST(CountGroupClients, CountsOnlyClientsWithAnIdAndNoDeletionMark) {
  vr::testing::TempDir dir("console_cnt");
  ConsoleContext ctx(dir.path());
  ctx.tables.update([&](ClientTables& t) { t.clients = {machine(1, "a", 1, 10, 5), machine(0, "b", 2, 10, 5), machine(3, "c", 3, 10, 5),
                 machine(4, "d", 4, 10, 5), machine(5, "e", 5, 10, 6)}; });
  // The marks are set by position: index 2 is client 3, and index 3 on the next line is client 4.
  // Either mark alone is enough to leave a client out.
  ctx.tables.update([&](ClientTables& t) { t.clients[2].deleted = 1; });
  ctx.tables.update([&](ClientTables& t) { t.clients[3].completely_deleted = 1; });
  EXPECT_EQ(CountGroupClients(ctx, 5), 1);
  EXPECT_EQ(CountGroupClients(ctx, 6), 1);
  // A group without clients gives 0 and not an error value.
  EXPECT_EQ(CountGroupClients(ctx, 7), 0);
}

}  // namespace
