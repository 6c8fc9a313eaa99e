// The agents' answers and the console's stop and query requests: what each
// does to the running-task record, the files and the messages it sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/proto/messages.h"
#include "server/delivery/agent_answers.h"
#include "server/delivery/tests/delivery_fixture.h"

namespace vr::delivery::testing {
namespace {

// Drives AgentAnswers with a machine register, a running-task table and a notice queue, while
// recorders stand in for the console and the agents. A test starts from one record that puts kTask
// on kMachine, passes encoded payloads to the handlers and then compares the returned status, the
// record and the recorded messages. The recorders keep adding up within a test, so a count covers
// all calls since the test began or since the last clear. A test that needs a different first
// record clears the table and adds it again, because record() reads the machine's first one.
constexpr uint32_t kTask = 0x10000040;
constexpr uint32_t kMachine = 0x0000BEEF;
constexpr uint32_t kAddr = 0x7F0A0107;

class AnswersTest : public DeliveryTest {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may count on the machine
  // and its record being there.
  void SetUp() override {
    add_machine(kMachine, kAddr, "HOST7");
    ASSERT_EQ(table_.AddActiveTask(kMachine, kTask, 8100, event(), 10, "Weekly Scan", kAddr), 0);
  }
  // Returns a copy, so it has to be called again after each answer to see the new state; at(0)
  // throws when the machine has no record.
  proto::ActiveTaskRecord record() { return records_of(kMachine).at(0); }
  std::vector<uint8_t> pair() const { return proto::encode_task_pair({kTask, kMachine}); }

  // Must stay declared before answers_, which is constructed with it; members are initialised in
  // the order of declaration. The base constructor has filled ctx_ by then.
  TaskNoticeQueue delivery_;
  AgentAnswers answers_{ctx_, delivery_};
};

TEST_F(AnswersTest, RefusalsSetTheCountdownAndAreNotAnswered) {
  struct Case {
    const char* what;
    // The handlers share one signature, the sending machine's id and the payload, which lets one
    // loop run them all.
    int32_t (AgentAnswers::*fn)(uint32_t, std::span<const uint8_t>);
    int32_t countdown;
  };
  const Case cases[] = {
      {"8001 not handed over", &AgentAnswers::task_not_sent, -20},
      {"20100 no program for the port", &AgentAnswers::routed_running, -30},
      {"8004 client busy", &AgentAnswers::client_busy, -40},
      {"8900 progress", &AgentAnswers::client_id_forward, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 3 is the expected countdown of no case, so a handler that leaves the record alone fails the
    // check below.
    ASSERT_TRUE(table_.SetActiveTaskCountdown(kTask, kMachine, 3));
    EXPECT_EQ((answers_.*c.fn)(kMachine, pair()), kNoAnswer);
    EXPECT_EQ(record().countdown, c.countdown);
    // A payload shorter than a task pair changes nothing.
    ASSERT_TRUE(table_.SetActiveTaskCountdown(kTask, kMachine, 3));
    // Seven bytes are one short of two 32-bit ids. The status is kNoAnswer for a full pair as
    // well, so the countdown staying at 3 is what shows that the payload was dropped.
    EXPECT_EQ((answers_.*c.fn)(kMachine, std::vector<uint8_t>(7, 0)), kNoAnswer);
    EXPECT_EQ(record().countdown, 3);
  }
  // 8900 goes on to the console unchanged, its text included.
  auto progress = pair();
  progress.insert(progress.end(), {'5', '0', '%', 0});
  EXPECT_EQ(answers_.client_id_forward(kMachine, progress), kNoAnswer);
  // The loop above has already sent a bare pair through this handler, so the last forward is the
  // one to compare.
  const auto fwd = console_.of(proto::kMsgTaskProgressForward);
  ASSERT_FALSE(fwd.empty());
  EXPECT_EQ(fwd.back().data, progress);
}

TEST_F(AnswersTest, HandOverRestartsAndStartDeletesThePerMachineFile) {
  // Moves the clock away from the time of SetUp, so that a start_time equal to now can only come
  // from the hand-over.
  clock_.advance_seconds(100);
  ASSERT_TRUE(table_.SetActiveTaskCountdown(kTask, kMachine, 2));
  EXPECT_EQ(answers_.task_sent(kMachine, pair()), 1);
  EXPECT_EQ(record().state(), 0xC02u);
  EXPECT_EQ(record().countdown, 10);
  EXPECT_EQ(record().start_time, static_cast<uint32_t>(clock_.now()));
  EXPECT_EQ(record().end_time, 0u);

  // No launch ran in this test, so the file is written by hand; without it the check that the
  // start deleted it would pass for nothing.
  const std::string copy = machine_task_file_path(pending_dir(), kTask, kMachine);
  ASSERT_TRUE(write_file_atomic(copy, std::string("[Task]\n")));
  EXPECT_EQ(answers_.task_started(kMachine, pair()), 1);
  EXPECT_EQ(record().state(), 0xC08u);
  EXPECT_FALSE(exists(copy));
  EXPECT_EQ(table_.counters().running, 1u);

  // One message per accepted answer, in the order of the answers. The flag is false and the end
  // time 0 in both, because the task has not ended.
  const auto status = console_.of(proto::kMsgTaskStatus);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].data, proto::encode_task_status({kTask, kMachine, 0xC02, false, 0}));
  EXPECT_EQ(status[1].data, proto::encode_task_status({kTask, kMachine, 0xC08, false, 0}));
  // The expected bytes come from the encoder itself, so the comparison above cannot notice a
  // change of the message's length; this fixed size does.
  EXPECT_EQ(status[1].data.size(), 12u);
  // Here a short payload gives -1, whereas the handlers of the previous test give kNoAnswer for
  // one.
  EXPECT_EQ(answers_.task_started(kMachine, std::vector<uint8_t>(4, 0)), -1);
}

TEST_F(AnswersTest, ResultNoticeFinishesTheTaskAndNamesItsFolder) {
  struct Case {
    const char* what;
    uint32_t msg;
    std::string template_name;
    std::string remote;
    uint32_t state;
    std::string local;  // relative to the results folder; "" = refused
  };
  // The local path is the record's template name as a folder plus the last part of the remote
  // path, cut at either kind of slash and with its letter case kept. The file name joins task and
  // machine in hex: 0x10000040 and 0x0000BEEF give 100000400000beef. A template such as "../up" is
  // dropped, so the file lands directly in the results folder.
  const Case cases[] = {
      {"finished", 8190, "Weekly Scan", "C:\\Vr\\Task Results\\100000400000beef.rsp", 0xC20,
       "Weekly Scan/100000400000beef.rsp"},
      {"finished with errors", 8192, "Weekly Scan", "/var/vr/100000400000BEEF.rsp", 0xD00,
       "Weekly Scan/100000400000BEEF.rsp"},
      {"template that is not a folder name", 8190, "../up", "/r/100000400000beef.rsp", 0xC20,
       "100000400000beef.rsp"},
      {"path without the machine id", 8190, "Weekly Scan", "/var/vr/results/report.txt", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh record: the template name is stored in it, and a task's result is
    // taken just once.
    table_.with_lock([](tasks::ActiveTaskTable::Locked& t) { t.records().clear(); });
    ASSERT_EQ(table_.AddActiveTask(kMachine, kTask, 8100, event(), 10, c.template_name, kAddr), 0);
    console_.sent.clear();
    ResultFetch got;
    const int32_t taken =
        answers_.result_ready(c.msg, kAddr, kMachine, proto::encode_result_ready({kTask, c.remote}), &got);
    if (c.local.empty()) {
      EXPECT_EQ(taken, -1);
      EXPECT_TRUE(console_.sent.empty());
      continue;
    }
    ASSERT_EQ(taken, 1);
    EXPECT_EQ(got.local_path, results_dir() + "/" + c.local);
    EXPECT_EQ(got.remote_path, c.remote);
    EXPECT_EQ(got.agent_addr, kAddr);
    EXPECT_EQ(got.machine_id, kMachine);
    EXPECT_EQ(record().state(), c.state);
    const auto status = console_.of(proto::kMsgTaskStatus);
    ASSERT_EQ(status.size(), 1u);
    // The message must carry the same end time as the record. The next check rules out that both
    // are merely unset.
    EXPECT_EQ(status[0].data, proto::encode_task_status({kTask, kMachine, c.state, true, record().end_time}));
    EXPECT_NE(record().end_time, 0u);
  }
  // Shorter than 24 bytes: ignored.
  ResultFetch got;
  EXPECT_EQ(answers_.result_ready(8190, kAddr, kMachine, std::vector<uint8_t>(20, 'a'), &got), -1);
}

// An answer is taken only for the sender's own machine and a task sent to it:
// otherwise nothing of the table, the files, the delivery queue or the console
// changes, and the refusal says why.
TEST_F(AnswersTest, AnswersOfAnotherMachineOrAnotherTaskAreRefused) {
  constexpr uint32_t kOther = 0x0000CAFE;
  constexpr uint32_t kOtherTask = 0x10000041;
  add_machine(kOther, kAddr + 1, "HOST8");
  ASSERT_EQ(table_.AddActiveTask(kOther, kOtherTask, 8100, event(), 10, "Weekly Scan", kAddr + 1), 0);
  // Gives the other task a file and a queued notice, the things that an accepted 8003 would delete
  // and an accepted 15002 would take off the queue, so a wrongly accepted answer leaves a trace.
  const std::string other_copy = machine_task_file_path(pending_dir(), kOtherTask, kOther);
  ASSERT_TRUE(write_file_atomic(other_copy, std::string("[Task]\n")));
  proto::TaskNotice queued;
  queued.task_id = kOtherTask;
  queued.machine_id = kOther;
  queued.ipv4 = kAddr + 1;
  ASSERT_EQ(delivery_.push(queued), 0);

  using Fn = int32_t (AgentAnswers::*)(uint32_t, std::span<const uint8_t>);
  struct Answer {
    const char* what;
    Fn fn;
    bool taken_flag;  // 15002 {1, task, machine} rather than a task pair
  };
  const Answer answers[] = {
      {"15002", &AgentAnswers::package_taken, true},   {"8001", &AgentAnswers::task_not_sent, false},
      {"8002", &AgentAnswers::task_sent, false},       {"8003", &AgentAnswers::task_started, false},
      {"8004", &AgentAnswers::client_busy, false},     {"20100", &AgentAnswers::routed_running, false},
      {"8900", &AgentAnswers::client_id_forward, false},
  };
  struct Named {
    const char* what;
    uint32_t task, machine;
    int32_t refused;
  };
  // The machine is compared before the task: a payload naming kOther is refused as another
  // machine's even though that task exists. In the third row both ids are known, but no record
  // joins them, so the task counts as unknown.
  const Named named[] = {
      {"the other machine's task", kOtherTask, kOther, kRefusedOtherMachine},
      {"our own task under the other machine", kTask, kOther, kRefusedOtherMachine},
      {"the other machine's task under ours", kOtherTask, kMachine, kRefusedUnknownTask},
      {"a task sent to nobody", 0x7777, kMachine, kRefusedUnknownTask},
  };
  const auto before = table_.records();
  for (const auto& a : answers) {
    for (const auto& n : named) {
      SCOPED_TRACE(std::string(a.what) + ": " + n.what);
      const auto data = a.taken_flag ? proto::encode_package_taken({1, n.task, n.machine})
                                     : proto::encode_task_pair({n.task, n.machine});
      // The sender is kMachine throughout; only the ids inside the payload change.
      const int32_t status = (answers_.*a.fn)(kMachine, data);
      EXPECT_EQ(status, n.refused);
      EXPECT_NE(refusal_reason(status), nullptr);
    }
  }
  ResultFetch got;
  const Named results[] = {
      {"the other machine's result", kOtherTask, kOther, kRefusedOtherMachine},
      {"our result of the other machine's task", kOtherTask, kMachine, kRefusedUnknownTask},
  };
  for (const auto& n : results) {
    SCOPED_TRACE(n.what);
    char name[32];
    // The notice has a task and a path but no machine field, so the machine is told from the file
    // name. The first row gives /r/100000410000cafe.rsp, whose ending names kOther.
    std::snprintf(name, sizeof name, "/r/%08x%08x.rsp", n.task, n.machine);
    EXPECT_EQ(answers_.result_ready(8190, kAddr, kMachine, proto::encode_result_ready({n.task, name}), &got),
              n.refused);
  }
  const auto after = table_.records();
  ASSERT_EQ(after.size(), before.size());
  // Compares by position, which relies on the table keeping its records in the same order.
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].state(), before[i].state()) << i;
    EXPECT_EQ(after[i].countdown, before[i].countdown) << i;
  }
  EXPECT_TRUE(exists(other_copy));
  EXPECT_TRUE(delivery_.contains(kOtherTask, kOther));
  EXPECT_TRUE(console_.sent.empty());
  EXPECT_EQ(refusal_reason(1), nullptr);
  EXPECT_EQ(refusal_reason(kNoAnswer), nullptr);

  // The machine's own task: its result is taken once; the second notice is
  // refused, so a machine cannot fill the results folder under new names.
  const auto result = proto::encode_result_ready({kTask, "/r/100000400000beef.rsp"});
  EXPECT_EQ(answers_.result_ready(8190, kAddr, kMachine, result, &got), 1);
  // The new name still ends in this machine's id, 0000beef, so it is the result already taken, not
  // the name, that causes the refusal.
  EXPECT_EQ(answers_.result_ready(8190, kAddr, kMachine, proto::encode_result_ready({kTask, "/results/again0000beef.rsp"}), &got),
            kRefusedResultTaken);
  EXPECT_EQ(console_.of(proto::kMsgTaskStatus).size(), 1u);

  // A package taken for a notice still queued counts though its record is gone
  // (the administrator removed it meanwhile): the resends end.
  queued.task_id = 0x10000042;
  queued.machine_id = kMachine;
  ASSERT_EQ(delivery_.push(queued), 0);
  // No record exists for 0x10000042, so the queued notice alone makes this answer count. Task
  // 0x7777 above had neither and was refused.
  EXPECT_EQ(answers_.package_taken(kMachine, proto::encode_package_taken({1, 0x10000042, kMachine})), 1);
  EXPECT_FALSE(delivery_.contains(0x10000042, kMachine));
}

TEST_F(AnswersTest, StopAndQueryGoToTheAgentWithTheTasksPort) {
  table_.with_lock([](tasks::ActiveTaskTable::Locked& t) { t.records().clear(); });
  // Port 6826 differs from the 8100 that the message is posted to, which keeps the two apart: the
  // agent is reached on 8100 and reads the task's own port from the payload.
  ASSERT_EQ(table_.AddActiveTask(kMachine, kTask, 6826, event(), 10, "T", kAddr), 0);
  EXPECT_EQ(answers_.forward_to_agent(proto::kMsgStopTask, pair()), 1);
  EXPECT_EQ(answers_.forward_to_agent(proto::kMsgQueryTaskStatus, pair()), kNoAnswer);
  EXPECT_EQ(answers_.forward_to_agent(proto::kMsgStopTask, std::vector<uint8_t>(3, 0)), -1);
  const auto expected = proto::encode_task_with_port({kTask, kMachine, 6826});
  for (uint32_t id : {proto::kMsgStopTask, proto::kMsgQueryTaskStatus}) {
    const auto sent = agents_.of(id);
    // Exactly one message per id also shows that the three-byte stop request was not passed on.
    ASSERT_EQ(sent.size(), 1u) << id;
    EXPECT_EQ(sent[0].addr, kAddr);
    EXPECT_EQ(sent[0].port, 8100u);
    EXPECT_EQ(sent[0].data, expected);
  }
}

}  // namespace
}  // namespace vr::delivery::testing
