// Finish of the new-task wizard against a scripted server: the 9010 payload,
// the record entered under the server's task id on result 0 and not on an
// error, the ".ts_" with 8186, one creation in flight at a time, and the wait
// dialog closed with a message when no answer comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/proto/payloads.h"
#include "console/shell/core/testing/scripted_server_fixture.h"
#include "console/tasks/new_task_run.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;
using namespace std::chrono_literals;

class NewTaskWizardCreation : public ScriptedServerFixture {
 protected:
  NewTaskWizardCreation() { address_block_ = 171; }
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    run_.template_path = ctx_->templates_folder() + "run.tsi";
    run_.copy_path = ctx_->temp_folder() + "run.tsk";
    ASSERT_TRUE(write_file_atomic(run_.copy_path, std::string("[Script]\nName\t= Run it\n[Destination]\n"
                                                              "0000\t= 000000A1\n0001\t= 000000B2\n")));
    ScheduleInput in;
    in.name = "Now";
    in.date = {true, 1, 2, 2027};
    in.time = {true, 3, 4, 5};
    ASSERT_EQ(LeaveSchedule(run_, in), "");
    {
      proto::MachineRecord a;
      a.machine_id = 0xA1;
      a.name = "alpha";
      ctx_->tables.update([&](ClientTables& t) { t.clients.push_back(a); });
    }
    ctx_->sched_tasks.update([&](auto& t) { t.push_back(proto::SchedEventRecord{}); });
    ctx_->sched_tasks.update([&](auto& t) { t.back().task_id = 3; });
  }
  // The server answers 9010 with {task id, result} `after` the request.
  void answer_creation(uint32_t task_id, uint32_t result, uint32_t after_ms = 0) {
    Script s;
    s.status = 1;
    s.reply = true;
    s.delay_ms = after_ms;
    const auto words = proto::encode_sched_create_reply({task_id, result});
    // The fixture's reply is prefix + text + NUL: the 8 bytes are the prefix.
    s.prefix = words;
    s.remote.clear();
    script(proto::kMsgSchedCreate, s);
  }
  CreationOutcome finish(std::chrono::milliseconds limit = 3000ms) {
    ServerRequests requests(*ctx_, ui_, short_waits());
    return CreateNewTask(*ctx_, ui_, requests, run_, limit);
  }
  std::vector<proto::SchedEventRecord> table() {
    return ctx_->sched_tasks.snapshot();
  }

  NewTaskRun run_;
};

TEST_F(NewTaskWizardCreation, AnswerZeroEntersTheRecordUnderTheServersTaskId) {
  answer_creation(0x77, 0);
  EXPECT_EQ(finish(), CreationOutcome::kAnswered);
  ASSERT_EQ(count(proto::kMsgSchedCreate), 1);
  proto::SchedCreate sent;
  ASSERT_TRUE(proto::decode_sched_create(last_payload(proto::kMsgSchedCreate), &sent));
  EXPECT_EQ(sent.task_file_path, run_.copy_path);
  EXPECT_EQ(sent.event, run_.record);
  EXPECT_EQ(sent.event.flags, 0xC10u);
  const auto t = table();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].task_id, 3u);  // the last record keeps its id
  EXPECT_EQ(t[1].task_id, 0x77u);
  EXPECT_EQ(t[1].name, "Now");
  EXPECT_TRUE(ui_.has("wait|Requesting to create the task ..."));
  EXPECT_TRUE(ui_.has("close-wait"));
  // No defaults copy was asked for: no 8186.
  EXPECT_EQ(count(proto::kMsgNewTask), 0);
  EXPECT_NE(log_text().find("Task: Now [], Not scheduled, based on template Run it on client(s): alpha, unknown"),
            std::string::npos)
      << log_text();
}

TEST_F(NewTaskWizardCreation, AnErrorAnswerShowsTheServersErrorAndEntersNothing) {
  answer_creation(0x78, 5);
  EXPECT_EQ(finish(), CreationOutcome::kAnswered);
  EXPECT_EQ(table().size(), 1u);
  EXPECT_TRUE(ui_.has("box|The create operation was not successfully done.\nThe server returned error no:5."));
  EXPECT_EQ(ctx_->new_task.last_result(), 5u);
}

TEST_F(NewTaskWizardCreation, NoAnswerClosesTheWaitDialogAndALateAnswerEntersNothing) {
  answer_creation(0x79, 0, 900);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(finish(200ms), CreationOutcome::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(ui_.has("close-wait"));
  EXPECT_TRUE(ui_.has("box|The server did not answer the request to create the task. The task may not have been "
                      "created: look at the Scheduled Tasks page."));
  // The late answer finds no waiting record.
  EXPECT_TRUE(ui_.wait_for("new-task|121|0"));
  EXPECT_EQ(table().size(), 1u);
}

TEST_F(NewTaskWizardCreation, RefusedSendSaysSoAndDefaultsGoOutWith8186) {
  script(proto::kMsgSchedCreate, silent(0));
  script(proto::kMsgNewTask, silent(1));
  ASSERT_TRUE(KeepAsDefaults(run_, true));
  EXPECT_EQ(finish(), CreationOutcome::kNotSent);
  EXPECT_TRUE(ui_.has("close-wait"));
  EXPECT_TRUE(ui_.has("box|The request to create the task could not be sent to the server. The task was not created."));
  ASSERT_EQ(count(proto::kMsgNewTask), 1);
  const auto sent = last_payload(proto::kMsgNewTask);
  EXPECT_EQ(std::string(sent.begin(), sent.end()), run_.defaults_path + std::string(1, '\0'));
  // Nothing waits any more: the next creation goes out at once.
  answer_creation(0x80, 0);
  EXPECT_EQ(finish(), CreationOutcome::kAnswered);
  EXPECT_EQ(table().back().task_id, 0x80u);
}

TEST_F(NewTaskWizardCreation, OneCreationInFlightAtATime) {
  proto::SchedEventRecord first;
  first.name = "first";
  ASSERT_TRUE(ctx_->new_task.Begin(first, 100ms));
  // A second creation waits for the first and gives up after its limit.
  proto::SchedEventRecord second;
  EXPECT_FALSE(ctx_->new_task.Begin(second, 50ms));
  auto waiter = std::async(std::launch::async, [this] { return ctx_->new_task.Begin(proto::SchedEventRecord{}, 5000ms); });
  const auto entered = ctx_->new_task.Answer(9, 0, {});
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(entered->name, "first");
  EXPECT_EQ(entered->task_id, 9u);
  EXPECT_TRUE(ctx_->new_task.WaitAnswer(100ms));
  EXPECT_TRUE(waiter.get());
  // An answer nobody waits for enters nothing.
  ctx_->new_task.Abandon();
  bool called = false;
  EXPECT_FALSE(ctx_->new_task.Answer(10, 0, [&called](const proto::SchedEventRecord&) { called = true; }).has_value());
  EXPECT_FALSE(called);
}

// The worker that waits for the answer goes on to tell the wizard, which reads
// the scheduled-task table: the record must be listed before the worker wakes,
// whatever the threads' pace. Many rounds, so a wake before the entry shows.
TEST(ConsoleStateNewTaskAnswer, TheRecordIsListedBeforeTheWaiterWakes) {
  PendingTaskCreation pending;
  for (uint32_t round = 1; round <= 300; ++round) {
    proto::SchedEventRecord record;
    record.name = "round";
    ASSERT_TRUE(pending.Begin(record, 1000ms));
    std::atomic<bool> listed{false};
    auto waiter = std::async(std::launch::async, [&] {
      const bool answered = pending.WaitAnswer(10000ms);
      return answered && listed.load();
    });
    std::optional<uint32_t> entered_id;
    const auto entered = pending.Answer(round, 0, [&](const proto::SchedEventRecord& r) {
      entered_id = r.task_id;
      listed = true;
    });
    ASSERT_TRUE(waiter.get()) << "round " << round;
    ASSERT_TRUE(entered.has_value());
    EXPECT_EQ(entered_id, round);
  }
  // An error answer lists nothing and still ends the wait.
  ASSERT_TRUE(pending.Begin(proto::SchedEventRecord{}, 1000ms));
  bool called = false;
  EXPECT_FALSE(pending.Answer(7, 5, [&called](const proto::SchedEventRecord&) { called = true; }).has_value());
  EXPECT_FALSE(called);
  EXPECT_TRUE(pending.WaitAnswer(1000ms));
  EXPECT_EQ(pending.last_result(), 5u);
}

}  // namespace
