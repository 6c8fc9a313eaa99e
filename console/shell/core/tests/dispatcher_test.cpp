// The console's dispatcher on a loopback endpoint, with the scripted server
// fixture playing the server: every case answers or releases as its table
// says, stores answers in their slots, and applies notices to the tables and
// (through the recording ConsoleUi) to the pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/base/testing/wait_until.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/shell/core/client_status.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/core/testing/scripted_server_fixture.h"
#include "console/shell/core/testing/records.h"
#include "qcomm/qcomm.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::machine;
using vr::console::testing::Script;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::silent;

std::vector<uint8_t> text_bytes(const std::string& s, bool nul = true) {
  std::vector<uint8_t> v(s.begin(), s.end());
  if (nul) v.push_back(0);
  return v;
}

std::vector<uint8_t> inform(const proto::MachineRecord& m) {
  proto::InformRecord r;
  r.machine = m;
  return proto::encode_inform(r);
}

// The scripted server on 127.126.x answers 8091 with the bits set for the
// machine id asked about and releases everything else.
class ConsoleDispatcher : public ScriptedServerFixture {
 protected:
  ConsoleDispatcher() { address_block_ = 126; }
  void SetUp() override {
    Script online = silent();
    online.status_of = [this](const std::vector<uint8_t>& data) {
      if (data.size() != 4) return 0;
      uint32_t mid = 0;
      std::memcpy(&mid, data.data(), 4);
      std::lock_guard<std::mutex> l(bits_mutex_);
      auto it = bits_.find(mid);
      return it == bits_.end() ? 0 : it->second;
    };
    script(proto::kMsgOnlineCheck, online);
    ScriptedServerFixture::SetUp();
    std::filesystem::create_directories(ctx_->results_folder());
  }

  void set_bits(uint32_t machine_id, int32_t bits) {
    std::lock_guard<std::mutex> l(bits_mutex_);
    bits_[machine_id] = bits;
  }
  // How often 8091 asked about the machine.
  int asked(uint32_t machine_id) {
    const std::vector<uint8_t> asked_for = proto::encode_u32(machine_id);
    const auto got = received();
    return static_cast<int>(std::count_if(got.begin(), got.end(), [&](const auto& r) {
      return r.id == proto::kMsgOnlineCheck && r.data == asked_for;
    }));
  }

  // Sends as the server does; the result is the dispatcher's status (-12 released).
  int32_t send(uint32_t id, const std::vector<uint8_t>& data) { return send_to_console(id, data); }
  // Waits until the client notices are applied and the context's workers are idle.
  void settle() {
    EXPECT_TRUE(vr::testing::wait_until(
        [this] { return dispatcher_->notices_idle() && ctx_->workers().running() == 0; }, 5s));
  }

  std::mutex bits_mutex_;
  std::map<uint32_t, int32_t> bits_;
};

TEST_F(ConsoleDispatcher, EachAnswerStoresItsKindWakesItsRequestAndIsAnsweredAsItsCaseSays) {
  struct Case {
    uint32_t id;
    RequestKind kind;
    int32_t status;  // what the server's send returns
    size_t offset;   // where the stored text starts in the message
  } cases[] = {
      {8060, RequestKind::kClients, QCOMM_RELEASED, 0},
      {8062, RequestKind::kClientProducts, QCOMM_RELEASED, 0},
      {8070, RequestKind::kGroups, QCOMM_RELEASED, 0},
      {8181, RequestKind::kActiveTasks, QCOMM_RELEASED, 0},
      {8182, RequestKind::kTemplateCatalogue, QCOMM_RELEASED, 0},
      {8905, RequestKind::kTaskTemplate, 1, 0},
      {8910, RequestKind::kTaskResults, 1, 0},
      {8917, RequestKind::kAlerts, QCOMM_RELEASED, 4},
      {8947, RequestKind::kAlertsEmail, QCOMM_RELEASED, 0},
      {9040, RequestKind::kSchedTasks, QCOMM_RELEASED, 0},
      {9210, RequestKind::kNetList, QCOMM_RELEASED, 0},
      {30002, RequestKind::kUpdateSettings, QCOMM_RELEASED, 0},
  };
  auto wait_answer = [this](RequestKind kind) {
    return ctx_->answer(kind).wait(std::stop_token(), std::chrono::steady_clock::now() + std::chrono::seconds(10));
  };
  for (const auto& c : cases) {
    ctx_->answer(c.kind).open();
    std::vector<uint8_t> data(c.offset, 0);  // 8917: result word 0
    const std::string name = "C:\\srv\\Temp\\answer" + std::to_string(c.id) + ".xtmp";
    const auto text = text_bytes(name);
    data.insert(data.end(), text.begin(), text.end());
    EXPECT_EQ(send(c.id, data), c.status) << c.id;
    EXPECT_TRUE(wait_answer(c.kind)) << c.id;
    EXPECT_EQ(ctx_->answer(c.kind).text(), name) << c.id;
    ctx_->answer(c.kind).close();
  }
  // 8918 only releases; 8957 and 9220 (the network builder's run) keep their
  // {u32 result} behind the mark, and a shorter answer keeps none.
  struct Release {
    uint32_t id;
    RequestKind kind;
    std::vector<uint8_t> data;
    std::array<uint8_t, 5> kept;
  } releases[] = {{8918, RequestKind::kActiveTasksDelete, proto::encode_u32(0), {0, 0, 0, 0, 0}},
                  {8957, RequestKind::kSetAlertsEmail, proto::encode_u32(0xFFFFFFFC), {1, 0xFC, 0xFF, 0xFF, 0xFF}},
                  {9220, RequestKind::kNetList, proto::encode_u32(0), {1, 0, 0, 0, 0}},
                  {9220, RequestKind::kNetList, {7, 7}, {0, 0, 0, 0, 0}}};
  for (const auto& r : releases) {
    ctx_->answer(r.kind).open();
    EXPECT_EQ(send(r.id, r.data), QCOMM_RELEASED) << r.id;
    const auto bytes = wait_answer(r.kind);
    ASSERT_TRUE(bytes) << r.id;
    EXPECT_TRUE(std::equal(r.kept.begin(), r.kept.end(), bytes->begin())) << r.id << " " << r.data.size();
    ctx_->answer(r.kind).close();
  }
  EXPECT_FALSE(ui_.has("box|"));  // 8917 with result 0 shows nothing
}

TEST_F(ConsoleDispatcher, AnAnswerWithoutAWaiterOnlyOverwritesTheName) {
  EXPECT_EQ(send(8060, text_bytes("one.xtmp")), QCOMM_RELEASED);
  EXPECT_EQ(send(8060, text_bytes("two.xtmp")), QCOMM_RELEASED);
  EXPECT_EQ(ctx_->answer(RequestKind::kClients).text(), "two.xtmp");
  // A text without its NUL, longer than the field: cut to the field.
  EXPECT_EQ(send(8060, text_bytes(std::string(900, 'n'), false)), QCOMM_RELEASED);
  EXPECT_EQ(ctx_->answer(RequestKind::kClients).text(), std::string(kAnswerNameSize - 1, 'n'));
  // The 31001 answer: 269 bytes at most, binary.
  proto::AvsReportReply avs{7, 3, "report.xip"};
  EXPECT_EQ(send(31001, proto::encode_avs_report_reply(avs)), QCOMM_RELEASED);
  const auto b = ctx_->answer(RequestKind::kAvsReport).bytes();
  proto::AvsReportReply back;
  ASSERT_TRUE(proto::decode_avs_report_reply(std::span(b.data(), proto::AvsReportReply::kSize), &back));
  EXPECT_EQ(back, avs);
  // 8917 with a nonzero first word: the too-many-alerts box, then the store.
  std::vector<uint8_t> alerts = proto::encode_u32(1);
  const auto path = text_bytes("alerts.xtmp");
  alerts.insert(alerts.end(), path.begin(), path.end());
  EXPECT_EQ(send(8917, alerts), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.has("box|There are too many alerts"));
  EXPECT_EQ(ctx_->answer(RequestKind::kAlerts).text(), "alerts.xtmp");
}

TEST_F(ConsoleDispatcher, NoticesAnsweredOrReleasedAndHandedToTheWindows) {
  ctx_->set_server_name("central");
  struct Case {
    uint32_t id;
    std::vector<uint8_t> data;
    int32_t status;
    const char* line;  // the recorded line it starts with; null: none
  } cases[] = {
      {8104, {}, QCOMM_RELEASED, "box|The Vestrel Duridovada Server central is shutting down."},
      {8105, proto::encode_u32(0x7F7E0909), QCOMM_RELEASED,
       "ask|Another console [127.126.9.9] has connected"},
      {8923, {}, QCOMM_RELEASED, "suspend"},
      {8960, {}, QCOMM_RELEASED, "timer"},
      {9020, proto::encode_u32(5), QCOMM_RELEASED,
       "box|The delete operation was not successfully done.\nThe server returned error no:5."},
      {9030, proto::encode_u32(20), QCOMM_RELEASED,
       "box|The requested task could not be performed. The scheduled task doesn't exist."},
      {9050, proto::encode_u32(3), QCOMM_RELEASED,
       "box|The requested task could not be performed. The server cannot open"},
      {9060, proto::encode_u32(2), QCOMM_RELEASED,
       "box|Could not run the task.\nThe server returned error no:2."},
      {9200, {}, QCOMM_RELEASED, "netbuilder"},
      {9260, proto::encode_u32(1), QCOMM_RELEASED, "box|The Import Settings process succeded.|"},
      // The import tool's failures are failures, with what their code means.
      {9260, proto::encode_u32(static_cast<uint32_t>(-5)), QCOMM_RELEASED,
       "box|Import failed.\nthe backup was refused"},
      {9260, proto::encode_u32(7), QCOMM_RELEASED, "box|Import failed.|"},
      {10065, text_bytes("report %s %n line"), 0, nullptr},
      {10071, text_bytes("folders.xip"), 0, "report-download|folders.xip"},
      {10072, {}, 0, nullptr},
      {10073, {}, 0, nullptr},
      {10078, {}, 0, "report-folders"},
      {10080, proto::encode_u32(4), 2, "report|10080|4"},
      {10084, text_bytes("r.xip"), 2, "report|10084"},
      {10088, {}, 2, "report|10088"},
      {10095, {}, 2, "report|10095"},
      {10097, text_bytes("moved"), QCOMM_RELEASED, "report-notice|10097|moved"},
      {50003, text_bytes("updatelist.ini"), 1, nullptr},  // taken; the offer runs on a worker (update_list_test)
      {12345, text_bytes("unknown id"), QCOMM_RELEASED, nullptr},
  };
  for (const auto& c : cases) {
    ui_.clear();
    EXPECT_EQ(send(c.id, c.data), c.status) << c.id;
    if (c.line != nullptr) {
      EXPECT_TRUE(ui_.has(c.line)) << c.id;
    }
  }
  // 8104 disconnects after its box; 8105 only asks.
  ui_.clear();
  EXPECT_EQ(send(8104, {}), QCOMM_RELEASED);
  EXPECT_EQ(ui_.lines().size(), 2u);
  EXPECT_EQ(ui_.lines().back(), "disconnect");
  // Zero error words show nothing.
  ui_.clear();
  for (uint32_t id : {9020u, 9030u, 9050u, 9060u}) EXPECT_EQ(send(id, proto::encode_u32(0)), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.lines().empty());
  // The activity line is logged as text, never as a format.
  EXPECT_NE(log_text().find("report %s %n line"), std::string::npos);
  // 10096-10098 reach nothing without a main window.
  ui_.main_window = false;
  ui_.clear();
  EXPECT_EQ(send(10096, text_bytes("x")), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.lines().empty());
}

TEST_F(ConsoleDispatcher, NewTaskAnswerClosesTheWaitDialogAndReachesTheWizard) {
  EXPECT_EQ(send(9010, proto::encode_sched_create_reply({0x42, 0})), QCOMM_RELEASED);
  EXPECT_EQ(ui_.lines(), (std::vector<std::string>{"close-wait", "new-task|66|0"}));
  ui_.clear();
  EXPECT_EQ(send(9010, proto::encode_sched_create_reply({0x43, 7})), QCOMM_RELEASED);
  EXPECT_TRUE(
      ui_.has("box|The create operation was not successfully done.\nThe server returned error no:7."));
  EXPECT_TRUE(ui_.has("new-task|67|7"));
  EXPECT_NE(log_text().find("The last task create operation was not successfully done."), std::string::npos);
}

TEST_F(ConsoleDispatcher, ServerTimeStatisticsAndUpdateStatusBlocks) {
  const auto far = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
  // 16010: its first word wakes the request that waits; a shorter one does not.
  ctx_->server_time.open();
  EXPECT_EQ(send(16010, {1, 2}), QCOMM_RELEASED);
  EXPECT_EQ(send(16010, proto::encode_u32(1234)), QCOMM_RELEASED);
  const auto time = ctx_->server_time.wait(std::stop_token(), far());
  ASSERT_TRUE(time);
  uint32_t word = 0;
  ASSERT_TRUE(proto::decode_u32(std::span<const uint8_t>(time->data(), 4), &word));
  EXPECT_EQ(word, 1234u);
  EXPECT_FALSE(ctx_->server_time.wait(std::stop_token(), std::chrono::steady_clock::now()));  // the short one woke nobody
  ctx_->server_time.close();

  // 25001 and 25003.
  EXPECT_EQ(send(25001, {}), QCOMM_RELEASED);
  EXPECT_TRUE(ctx_->av_stats_changed.load());
  ctx_->av_stats_answer.open();
  EXPECT_EQ(send(25003, text_bytes("avstats.dat.xip")), QCOMM_RELEASED);
  EXPECT_TRUE(ctx_->av_stats_answer.wait(std::stop_token(), far()));
  EXPECT_EQ(ctx_->av_stats_answer.text(), "avstats.dat.xip");
  ctx_->av_stats_answer.close();

  // 50006: a short block is answered and changes nothing; a whole one is kept.
  // The dispatcher handles its messages in order, so once the whole block
  // woke the wait, the short one before it has been handled.
  ctx_->update_status.forget();
  std::vector<uint8_t> block(kUpdateStatusBlockSize + 10, 0);
  block[4] = 3;  // the status code word
  std::vector<uint8_t> short_block(block.begin(), block.begin() + 1043);
  short_block[4] = 5;
  EXPECT_EQ(send(50006, short_block), 1);
  EXPECT_EQ(send(50006, block), 1);  // answered before it is stored
  ASSERT_TRUE(vr::testing::wait_until([this] { return ctx_->update_status.bytes()[4] == 3; },
                                      std::chrono::seconds(10)));
  const auto status = ctx_->update_status.wait(std::stop_token());  // there already: no wait
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[4], 3);
  EXPECT_EQ(ctx_->update_status.stored(), 1u);
}

TEST_F(ConsoleDispatcher, OldAgentNoticeOnlyAtItsLength) {
  const auto frame = proto::encode_text_notice("alert from an old agent on pc7");
  ASSERT_EQ(frame.size(), 328u);
  for (size_t len : {0u, 12u, 327u}) {
    EXPECT_EQ(send(16510, std::vector<uint8_t>(frame.begin(), frame.begin() + len)), QCOMM_RELEASED);
  }
  auto longer = frame;
  longer.push_back(0);
  EXPECT_EQ(send(16510, longer), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.lines().empty());
  EXPECT_EQ(send(16510, frame), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.has("box|alert from an old agent on pc7|"));
}

TEST_F(ConsoleDispatcher, TaskStatusBySizeAndStateWord) {
  ActiveTaskCounters counters{4, 1, 2, 1};
  ui_.counters = counters;
  {
    proto::ActiveTaskRecord r;
    r.task_id = 9;
    r.machine_id = 3;
    r.end_time = 0;
    ctx_->active_tasks.update([&](auto& t) { t.push_back(r); });
  }
  // 16 and 12 bytes are handled; 0 bytes (the form after 9060) change nothing.
  EXPECT_EQ(send(8179, proto::encode_task_status({9, 3, proto::kTaskStateRunning, true, 0})), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("tasks-status|"));
  EXPECT_TRUE(ui_.has("task-state|9|3|Running...|"));
  EXPECT_TRUE(ui_.has("tasks-status|4 tasks (1 running, 2 finished, 1 failed)."));
  ui_.clear();
  EXPECT_EQ(send(8179, proto::encode_task_status({9, 3, proto::kTaskStateFinished, false, 0})),
            QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("tasks-status|"));
  EXPECT_TRUE(ui_.has("task-state|9|3|Finished|unknown"));  // no end time yet
  ui_.clear();
  // The 16-byte form's end time is shown and kept in the table.
  EXPECT_EQ(send(8179, proto::encode_task_status({9, 3, proto::kTaskStateFinished, true, 1700000000})),
            QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("tasks-status|"));
  EXPECT_FALSE(ui_.has("task-state|9|3|Finished|unknown"));
  EXPECT_EQ(ctx_->active_tasks.snapshot()[0].end_time, 1700000000u);
  EXPECT_EQ(ctx_->active_tasks.snapshot()[0].state(), proto::kTaskStateFinished);
  ui_.clear();
  EXPECT_EQ(send(8179, {}), QCOMM_RELEASED);
  auto eleven = proto::encode_task_status({9, 3, proto::kTaskStateFailed, false, 0});
  eleven.pop_back();
  EXPECT_EQ(send(8179, eleven), QCOMM_RELEASED);
  EXPECT_EQ(send(8179, proto::encode_task_status({9, 3, 0xC80, false, 0})), QCOMM_RELEASED);  // no text
  settle();
  EXPECT_TRUE(ui_.lines().empty());
  // Not connected: the notice is dropped.
  ctx_->connection = kNotConnected;
  EXPECT_EQ(send(8179, proto::encode_task_status({9, 3, proto::kTaskStateFailed, false, 0})), QCOMM_RELEASED);
  settle();
  EXPECT_TRUE(ui_.lines().empty());
}

TEST_F(ConsoleDispatcher, ProgressTextAndScheduleNotices) {
  std::vector<uint8_t> progress = proto::encode_task_pair({9, 3});
  const auto text = text_bytes("50% done");
  progress.insert(progress.end(), text.begin(), text.end());
  EXPECT_EQ(send(8900, progress), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.wait_for("task-progress|9|3|50% done"));

  for (uint32_t id : {10u, 20u, 30u}) {
    proto::SchedEventRecord e;
    e.task_id = id;
    e.flags = 0xC01;  // listed
    ctx_->sched_tasks.update([&](auto& t) { t.push_back(e); });
  }
  // 9090 removes the last record too.
  EXPECT_EQ(send(9090, proto::encode_u32(30)), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("sched-status|2 scheduled tasks."));
  EXPECT_TRUE(ui_.has("sched-remove|30"));
  // 9091 re-keys the record and its row.
  proto::SchedEventMoved moved;
  moved.old_task_id = 10;
  moved.new_task_id = 11;
  moved.event.day = 4;
  moved.event.month = 7;
  moved.event.year = 2026;
  moved.event.hour = 9;
  moved.event.minute = 5;
  moved.event.second = 0;
  moved.event.name = "nightly";
  EXPECT_EQ(send(9091, proto::encode_sched_event_moved(moved)), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("sched-update|10|11|Saturday, July 04, 2026 at 09:05:00"));
  settle();
  {
    ASSERT_EQ(ctx_->sched_tasks.snapshot().size(), 2u);
    EXPECT_EQ(ctx_->sched_tasks.snapshot()[0].task_id, 11u);
    EXPECT_EQ(ctx_->sched_tasks.snapshot()[0].name, "nightly");
  }
  // A 9091 shorter than 316 bytes changes nothing.
  ui_.clear();
  moved.old_task_id = 20;
  auto shorter = proto::encode_sched_event_moved(moved);
  shorter.resize(315);
  EXPECT_EQ(send(9091, shorter), QCOMM_RELEASED);
  settle();
  EXPECT_TRUE(ui_.lines().empty());
  EXPECT_EQ(ctx_->sched_tasks.snapshot()[1].task_id, 20u);
}

TEST_F(ConsoleDispatcher, ClientOnlineAndOfflineMatchByIdOrByNameAndAddress) {
  const uint32_t ip1 = 0x0A000001, ip2 = 0x0A000002;
  ctx_->tables.update([&](ClientTables& t) { t.clients = {machine(5, "alpha", ip1, 0), machine(0, "Beta", ip2, 0), machine(0, "beta", ip1, 0)}; });
  set_bits(5, 16);
  ui_.set_image(5, kImageOffline);
  // 108040 by id: the node takes countdown, address and name; the row goes
  // online and its icon follows the server's answer to 8091.
  EXPECT_EQ(send(108040, inform(machine(5, "alpha-renamed", ip2, 10))), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("image|5|4"));
  EXPECT_TRUE(ui_.has("online|5/alpha/10.0.0.1|alpha-renamed|10.0.0.2|Linux|Online"));
  // 108040 for id 0: the node with the same name (any case) and address.
  EXPECT_EQ(send(108040, inform(machine(0, "BETA", ip2, 10))), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("online|0/Beta/10.0.0.2|BETA|10.0.0.2"));
  settle();
  {
    EXPECT_EQ(ctx_->tables.snapshot().clients[0].name, "alpha-renamed");
    EXPECT_EQ(ctx_->tables.snapshot().clients[0].ipv4, ip2);
    EXPECT_EQ(ctx_->tables.snapshot().clients[0].countdown, 10);
    EXPECT_EQ(ctx_->tables.snapshot().clients[1].countdown, 10);
    EXPECT_EQ(ctx_->tables.snapshot().clients[2].countdown, 0);  // same name, other address
  }
  EXPECT_EQ(asked(0), 0);  // no 8091 for a client without an id

  // 108050 by id: offline with the record's countdown; icon for an offline client.
  ui_.clear();
  EXPECT_EQ(send(108050, inform(machine(5, "alpha-renamed", ip2, 0))), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("image|5|7"));
  EXPECT_TRUE(ui_.has("offline|5/alpha-renamed/10.0.0.2|Offline"));
  // Already offline: nothing changes, nothing is asked.
  settle();
  ui_.clear();
  const int before = asked(5);
  EXPECT_EQ(send(108050, inform(machine(5, "alpha-renamed", ip2, 0))), QCOMM_RELEASED);
  settle();
  EXPECT_TRUE(ui_.lines().empty());
  EXPECT_EQ(asked(5), before);
  // 108050 for id 0 by name and address.
  EXPECT_EQ(send(108050, inform(machine(0, "beta", ip2, 0))), QCOMM_RELEASED);
  EXPECT_TRUE(ui_.wait_for("offline|0/BETA/10.0.0.2|Offline"));  // renamed by its online notice
  // A short inform record changes nothing.
  ui_.clear();
  auto short_inform = inform(machine(5, "alpha", ip1, 10));
  short_inform.pop_back();
  EXPECT_EQ(send(108040, short_inform), QCOMM_RELEASED);
  settle();
  EXPECT_TRUE(ui_.lines().empty());
}

TEST_F(ConsoleDispatcher, TheServersCountdownNoticeTurnsAnOnlineRowOffline) {
  // A machine that died without its stop notice: the server's 8050 carries
  // its bare 324-byte record once the countdown ran out.
  const uint32_t ip = 0x0A000005;
  ctx_->tables.update([&](ClientTables& t) { t.clients = {machine(5, "alpha", ip, 10), machine(6, "gamma", ip + 1, 10)}; });
  set_bits(5, 16);
  EXPECT_EQ(send(8050, proto::encode_machine(machine(5, "alpha", ip, 0))), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("offline|5/alpha/10.0.0.5|Offline"));
  ASSERT_TRUE(ui_.wait_for("image|5|7"));
  settle();
  {
    EXPECT_EQ(ctx_->tables.snapshot().clients[0].countdown, 0);
    EXPECT_EQ(ctx_->tables.snapshot().clients[1].countdown, 10);  // the other machine stays online
  }
  // A record cut short, or an inform record in its place, changes nothing.
  ui_.clear();
  auto cut = proto::encode_machine(machine(6, "gamma", ip + 1, 0));
  cut.pop_back();
  EXPECT_EQ(send(8050, cut), QCOMM_RELEASED);
  EXPECT_EQ(send(8050, inform(machine(6, "gamma", ip + 1, 0))), QCOMM_RELEASED);
  settle();
  EXPECT_TRUE(ui_.lines().empty());
  EXPECT_EQ(ctx_->tables.snapshot().clients[1].countdown, 10);
}

TEST_F(ConsoleDispatcher, AlertNoticeUpdatesTheIconOnlyWhenABitIsSet) {
  ctx_->tables.update([&](ClientTables& t) { t.clients = {machine(5, "alpha", 1, 10), machine(6, "gamma", 2, 0)}; });
  // No bit: no change (and an answer of 0 is no status at all).
  set_bits(5, 1);
  EXPECT_EQ(send(8092, proto::encode_clients_changed(5, "alpha")), QCOMM_RELEASED);
  settle();
  EXPECT_EQ(asked(5), 1);
  EXPECT_FALSE(ui_.has("image|"));
  set_bits(5, 8);
  EXPECT_EQ(send(8092, proto::encode_clients_changed(5, "alpha")), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("image|5|3"));
  set_bits(6, 32);
  EXPECT_EQ(send(8092, proto::encode_clients_changed(6, "gamma")), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("image|6|8"));
  // The empty form (after the server's start-up scan) asks nothing.
  EXPECT_EQ(send(8092, {}), QCOMM_RELEASED);
  settle();
  EXPECT_EQ(asked(0), 0);
}

TEST_F(ConsoleDispatcher, ResultNoticesFetchUnderTheirBaseNameAndSkipUnusableNames) {
  auto notice = [](const std::string& path) { return proto::encode_result_file_notice({1, 2, path}); };
  EXPECT_EQ(send(8190, notice("C:\\Program Files\\Task Results\\0000000100000002.rsp")), QCOMM_RELEASED);
  EXPECT_EQ(send(8192, notice("D:..")), QCOMM_RELEASED);
  EXPECT_EQ(send(8193, notice("/srv/results/")), QCOMM_RELEASED);
  settle();
  const std::string log = log_text();
  EXPECT_NE(log.find("==GetfileHandler== local filename: " + ctx_->server_results_folder() + "0000000100000002.rsp"),
            std::string::npos);
  EXPECT_NE(log.find("==GetfileHandler== qft_getfile result = "), std::string::npos);
  size_t skipped = 0;
  for (size_t at = log.find("skipped"); at != std::string::npos; at = log.find("skipped", at + 1)) ++skipped;
  EXPECT_EQ(skipped, 2u);
}

TEST_F(ConsoleDispatcher, ClientPollSetsOnlyChangedImagesWhileThePageIsActive) {
  ctx_->tables.update([](ClientTables& t) {
    t.clients = {machine(5, "a", 1, 10), machine(6, "b", 2, 0), machine(0, "c", 3, 10), machine(7, "d", 4, 10),
                 machine(8, "e", 5, 10)};
  });
  set_bits(5, 0);   // online, no bit: the plain online image
  set_bits(6, 16);  // offline: 7
  set_bits(7, 8);   // online: 3, which the row shows already
  set_bits(8, 32);  // no row on the page
  ui_.set_image(5, kImageOffline);
  ui_.set_image(6, kImageOffline);
  ui_.set_image(7, 3);
  // Inactive page: nothing is asked.
  EXPECT_EQ(RefreshClientAvIcon(*ctx_, ui_, std::stop_token()), 0u);
  EXPECT_EQ(asked(5), 0);
  ctx_->clients_page_active = true;
  EXPECT_EQ(RefreshClientAvIcon(*ctx_, ui_, std::stop_token()), 0u);
  EXPECT_EQ(ui_.lines(), (std::vector<std::string>{"image|5|0", "image|6|7"}));
  for (uint32_t id : {5u, 6u, 7u, 8u}) EXPECT_EQ(asked(id), 1) << id;
  EXPECT_EQ(asked(0), 0);  // the client without an id is passed over
}

TEST_F(ConsoleDispatcher, ResultAndSettingsFilesArriveThroughTheServersFileTransfer) {
  // The files in the folder the server's file transfer serves.
  const std::string& served = served_;
  std::ofstream(served + "/0000000100000002.rsp") << "[General]\nStatus\t= finished\n";
  std::ofstream(served + "/settings.vrk") << "exported settings";

  // A result notice: the file lands in "Task Results" under its base name.
  EXPECT_EQ(send(8193, proto::encode_result_file_notice({1, 2, served + "/0000000100000002.rsp"})),
            QCOMM_RELEASED);
  const std::string local = ctx_->server_results_folder() + "0000000100000002.rsp";
  EXPECT_TRUE(vr::testing::wait_until([&] { return std::filesystem::exists(local); }, 5s));
  settle();
  std::ifstream in(local);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[General]\nStatus\t= finished\n");
  EXPECT_NE(log_text().find("==GetfileHandler== qft_getfile result = 0"), std::string::npos);

  // A finished export: the archive goes where the wizard asked.
  ctx_->settings_export_target = dir_.path() + "/mine.vrk";
  EXPECT_EQ(send(9250, text_bytes(served + "/settings.vrk")), QCOMM_RELEASED);
  ASSERT_TRUE(
      ui_.wait_for("box|The settings were succesfully exported to " + ctx_->settings_export_target, 10s));
  std::ifstream exported(ctx_->settings_export_target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(exported), {}), "exported settings");
  // An archive that cannot be fetched, and the server's own failure codes.
  EXPECT_EQ(send(9250, text_bytes(served + "/missing.vrk")), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("box|The settings could not be exported to", 20s));
  ui_.clear();
  EXPECT_EQ(send(9250, text_bytes("3")), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("box|Export failed.|"));
  EXPECT_EQ(send(9250, text_bytes("1")), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("box|Export failed: the server could not start"));
  // The settings tool's other codes say what went wrong.
  EXPECT_EQ(send(9250, text_bytes("2")), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("box|Export failed: the server found no settings to export.|"));
  EXPECT_EQ(send(9250, text_bytes("5")), QCOMM_RELEASED);
  ASSERT_TRUE(ui_.wait_for("box|Export failed: the server did not stop for the export.|"));
  settle();
}

TEST_F(ConsoleDispatcher, StopFlagAndStoppedEndpointEndTheLoop) {
  EXPECT_FALSE(dispatcher_->wait_for_end(50));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(QcommStop(ep_), 0);
  EXPECT_TRUE(dispatcher_->wait_for_end(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
