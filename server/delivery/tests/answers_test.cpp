// The agents' answers and the console's stop and query requests: what each
// does to the running-task record, the files and the messages it sends.
#include <gtest/gtest.h>

#include "common/proto/messages.h"
#include "server/delivery/agent_answers.h"
#include "server/delivery/tests/delivery_fixture.h"

namespace vr::delivery::testing {
namespace {

constexpr uint32_t kTask = 0x10000040;
constexpr uint32_t kMachine = 0x0000BEEF;
constexpr uint32_t kAddr = 0x7F0A0107;

class AnswersTest : public DeliveryTest {
 protected:
  void SetUp() override {
    add_machine(kMachine, kAddr, "HOST7");
    ASSERT_EQ(table_.AddActiveTask(kMachine, kTask, 8100, event(), 10, "Weekly Scan", kAddr), 0);
  }
  proto::ActiveTaskRecord record() { return records_of(kMachine).at(0); }
  std::vector<uint8_t> pair() const { return proto::encode_task_pair({kTask, kMachine}); }

  TaskNoticeQueue delivery_;
  AgentAnswers answers_{ctx_, delivery_};
};

TEST_F(AnswersTest, RefusalsSetTheCountdownAndAreNotAnswered) {
  struct Case {
    const char* what;
    int32_t (AgentAnswers::*fn)(std::span<const uint8_t>);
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
    ASSERT_TRUE(table_.SetActiveTaskCountdown(kTask, kMachine, 3));
    EXPECT_EQ((answers_.*c.fn)(pair()), kNoAnswer);
    EXPECT_EQ(record().countdown, c.countdown);
    // A payload shorter than a task pair changes nothing.
    ASSERT_TRUE(table_.SetActiveTaskCountdown(kTask, kMachine, 3));
    EXPECT_EQ((answers_.*c.fn)(std::vector<uint8_t>(7, 0)), kNoAnswer);
    EXPECT_EQ(record().countdown, 3);
  }
  // 8900 goes on to the console unchanged, its text included.
  auto progress = pair();
  progress.insert(progress.end(), {'5', '0', '%', 0});
  EXPECT_EQ(answers_.client_id_forward(progress), kNoAnswer);
  const auto fwd = console_.of(proto::kMsgTaskProgressForward);
  ASSERT_FALSE(fwd.empty());
  EXPECT_EQ(fwd.back().data, progress);
}

TEST_F(AnswersTest, HandOverRestartsAndStartDeletesThePerMachineFile) {
  clock_.advance_seconds(100);
  ASSERT_TRUE(table_.SetActiveTaskCountdown(kTask, kMachine, 2));
  EXPECT_EQ(answers_.task_sent(pair()), 1);
  EXPECT_EQ(record().state(), 0xC02u);
  EXPECT_EQ(record().countdown, 10);
  EXPECT_EQ(record().start_time, static_cast<uint32_t>(clock_.now()));
  EXPECT_EQ(record().end_time, 0u);

  const std::string copy = machine_task_file_path(pending_dir(), kTask, kMachine);
  ASSERT_TRUE(write_file_atomic(copy, std::string("[Task]\n")));
  EXPECT_EQ(answers_.task_started(pair()), 1);
  EXPECT_EQ(record().state(), 0xC08u);
  EXPECT_FALSE(exists(copy));
  EXPECT_EQ(table_.counters().running, 1u);

  const auto status = console_.of(proto::kMsgTaskStatus);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].data, proto::encode_task_status({kTask, kMachine, 0xC02, false, 0}));
  EXPECT_EQ(status[1].data, proto::encode_task_status({kTask, kMachine, 0xC08, false, 0}));
  EXPECT_EQ(status[1].data.size(), 12u);
  EXPECT_EQ(answers_.task_started(std::vector<uint8_t>(4, 0)), -1);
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
    table_.with_lock([](tasks::ActiveTaskTable::Locked& t) { t.records().clear(); });
    ASSERT_EQ(table_.AddActiveTask(kMachine, kTask, 8100, event(), 10, c.template_name, kAddr), 0);
    console_.sent.clear();
    const auto fetch = answers_.result_ready(c.msg, kAddr, proto::encode_result_ready({kTask, c.remote}));
    if (c.local.empty()) {
      EXPECT_FALSE(fetch);
      EXPECT_TRUE(console_.sent.empty());
      continue;
    }
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->local_path, results_dir() + "/" + c.local);
    EXPECT_EQ(fetch->remote_path, c.remote);
    EXPECT_EQ(fetch->agent_addr, kAddr);
    EXPECT_EQ(fetch->machine_id, kMachine);
    EXPECT_EQ(record().state(), c.state);
    const auto status = console_.of(proto::kMsgTaskStatus);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data, proto::encode_task_status({kTask, kMachine, c.state, true, record().end_time}));
    EXPECT_NE(record().end_time, 0u);
  }
  // Shorter than 24 bytes: ignored.
  EXPECT_FALSE(answers_.result_ready(8190, kAddr, std::vector<uint8_t>(20, 'a')));
}

TEST_F(AnswersTest, StopAndQueryGoToTheAgentWithTheTasksPort) {
  table_.with_lock([](tasks::ActiveTaskTable::Locked& t) { t.records().clear(); });
  ASSERT_EQ(table_.AddActiveTask(kMachine, kTask, 6826, event(), 10, "T", kAddr), 0);
  EXPECT_EQ(answers_.forward_to_agent(proto::kMsgStopTask, pair()), 1);
  EXPECT_EQ(answers_.forward_to_agent(proto::kMsgQueryTaskStatus, pair()), kNoAnswer);
  EXPECT_EQ(answers_.forward_to_agent(proto::kMsgStopTask, std::vector<uint8_t>(3, 0)), -1);
  const auto expected = proto::encode_task_with_port({kTask, kMachine, 6826});
  for (uint32_t id : {proto::kMsgStopTask, proto::kMsgQueryTaskStatus}) {
    const auto sent = agents_.of(id);
    ASSERT_EQ(sent.size(), 1u) << id;
    EXPECT_EQ(sent[0].addr, kAddr);
    EXPECT_EQ(sent[0].port, 8100u);
    EXPECT_EQ(sent[0].data, expected);
  }
}

}  // namespace
}  // namespace vr::delivery::testing
