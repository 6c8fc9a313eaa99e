// The feed and delivery turns with a fake clock: which notices reach the
// delivery queue, the send schedule and its end, and the agent's
// acknowledgement; the running-task countdown that waits for the first send;
// then both threads running over queue.dat.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/base/testing/wait_until.h"
#include "common/proto/messages.h"
#include "server/delivery/agent_answers.h"
#include "server/delivery/delivery_threads.h"
#include "server/delivery/tests/delivery_fixture.h"
#include "server/maintenance/maintenance.h"

namespace vr::delivery::testing {
namespace {

class ThreadsTest : public DeliveryTest {
 protected:
  proto::TaskNotice notice(uint32_t task, uint32_t machine, uint32_t hold = 0) {
    proto::TaskNotice n;
    n.package_path = machine_package_path(pending_dir(), task, machine);
    n.task_id = task;
    n.machine_id = machine;
    n.ipv4 = 0x7F0A0100 | machine;
    n.hold = hold;
    return n;
  }
  // The times (seconds from the start) at which 8000 went out.
  std::vector<int64_t> send_times;
  void turn_and_note(DeliveryThreads& t, std::time_t start) {
    const size_t before = agents_.of(proto::kMsgTaskExec).size();
    t.delivery_turn();
    if (agents_.of(proto::kMsgTaskExec).size() > before) send_times.push_back(clock_.now() - start);
  }

  TaskNoticeQueue pending_;
  TaskNoticeQueue delivery_;
};

TEST_F(ThreadsTest, FeedMovesOnlineNoticesKeepsHeldOnesAndDropsTheRest) {
  add_machine(1, 0x7F0A0101, "ON");
  add_machine(2, 0x7F0A0102, "OFF", false);
  DeliveryThreads t(ctx_, pending_, delivery_);
  ASSERT_EQ(pending_.push(notice(10, 2, 0)), 0);  // offline, not held: dropped
  ASSERT_EQ(pending_.push(notice(11, 1, 0)), 0);  // online: moved
  ASSERT_EQ(pending_.push(notice(12, 2, 1)), 0);  // offline, held: back, turn ends
  ASSERT_EQ(pending_.push(notice(13, 1, 1)), 0);  // online: moved on the next turn
  EXPECT_EQ(t.feed_turn(), 1);
  ASSERT_EQ(delivery_.count(), 1u);
  auto pend = pending_.notices();
  ASSERT_EQ(pend.size(), 2u);
  EXPECT_EQ(pend[0].task_id, 13u);
  EXPECT_EQ(pend[1].task_id, 12u);
  EXPECT_EQ(t.feed_turn(), 1);
  EXPECT_EQ(delivery_.count(), 2u);
  // The held notice waits until its machine comes online.
  EXPECT_EQ(t.feed_turn(), 0);
  EXPECT_EQ(pending_.count(), 1u);
  add_machine(2, 0x7F0A0102, "OFF");
  EXPECT_EQ(t.feed_turn(), 1);
  EXPECT_EQ(pending_.count(), 0u);
  EXPECT_EQ(delivery_.count(), 3u);
}

TEST_F(ThreadsTest, FeedFillsTheWindowAndEachTurnServesAllOfIt) {
  add_machine(1, 0x7F0A0101, "ON");
  DeliveryThreads t(ctx_, pending_, delivery_);
  const uint32_t extra = 3;
  for (uint32_t i = 0; i < kMaxNoticesInFlight + extra; ++i) ASSERT_EQ(pending_.push(notice(100 + i, 1)), 0);
  EXPECT_EQ(t.feed_turn(), static_cast<int>(kMaxNoticesInFlight));
  EXPECT_EQ(delivery_.count(), kMaxNoticesInFlight);
  EXPECT_EQ(pending_.count(), extra);
  EXPECT_EQ(t.feed_turn(), 0);
  // One delivery turn sends every notice in flight once.
  EXPECT_TRUE(t.delivery_turn());
  EXPECT_EQ(agents_.of(proto::kMsgTaskExec).size(), kMaxNoticesInFlight);
  EXPECT_TRUE(t.delivery_turn());
  EXPECT_EQ(agents_.of(proto::kMsgTaskExec).size(), kMaxNoticesInFlight);
}

TEST_F(ThreadsTest, UnansweredNoticeIsSentFourTimesFiftySecondsApartThenDropped) {
  add_machine(1, 0x7F0A0101, "ON");
  DeliveryThreads t(ctx_, pending_, delivery_);
  ASSERT_EQ(delivery_.push(notice(0x20, 1)), 0);
  const std::time_t start = clock_.now();
  // A turn every second for four minutes.
  for (int s = 0; s < 240; ++s) {
    turn_and_note(t, start);
    clock_.advance_seconds(1);
  }
  // Sent at 0, then at the first turn after each 50 s (the turn at 50 s marks
  // the notice, the next one sends it).
  EXPECT_EQ(send_times, (std::vector<int64_t>{0, 51, 102, 153}));
  EXPECT_EQ(delivery_.count(), 0u);

  const auto sent = agents_.of(proto::kMsgTaskExec);
  ASSERT_EQ(sent.size(), 4u);
  proto::TaskExec exec;
  ASSERT_TRUE(proto::decode_task_exec(sent[0].data, &exec));
  EXPECT_EQ(exec.task_id, 0x20u);
  EXPECT_EQ(exec.machine_ipv4, 0x7F0A0101u);
  EXPECT_EQ(exec.package_path, machine_package_path(pending_dir(), 0x20, 1));
  EXPECT_EQ(sent[0].data.size(), exec.package_path.size() + 9);
  EXPECT_EQ(sent[0].addr, 0x7F0A0101u);
  EXPECT_EQ(sent[0].port, 8100u);
}

TEST_F(ThreadsTest, SendGoesToTheMachinesCurrentAddress) {
  add_machine(1, 0x7F0A0101, "ON");
  DeliveryThreads t(ctx_, pending_, delivery_);
  ASSERT_EQ(delivery_.push(notice(0x20, 1)), 0);
  add_machine(1, 0x7F0A0199, "ON");  // the agent reported from a new address
  t.delivery_turn();
  ASSERT_EQ(agents_.of(proto::kMsgTaskExec).size(), 1u);
  EXPECT_EQ(agents_.of(proto::kMsgTaskExec)[0].addr, 0x7F0A0199u);
}

TEST_F(ThreadsTest, NoticeNotVisitedFor180SecondsIsDropped) {
  add_machine(1, 0x7F0A0101, "ON");
  DeliveryThreads t(ctx_, pending_, delivery_);
  ASSERT_EQ(delivery_.push(notice(0x20, 1)), 0);
  t.delivery_turn();  // sent at 0
  clock_.advance_seconds(181);
  t.delivery_turn();
  EXPECT_EQ(delivery_.count(), 0u);
  EXPECT_EQ(agents_.of(proto::kMsgTaskExec).size(), 1u);
}

TEST_F(ThreadsTest, AcknowledgementWithTakenOneEndsTheResendsAndZeroDoesNot) {
  add_machine(1, 0x7F0A0101, "ON");
  add_machine(2, 0x7F0A0102, "ON2");
  ASSERT_EQ(table_.AddActiveTask(1, 0x20, 8100, event(), 10, "T", 0x7F0A0101), 0);
  ASSERT_EQ(table_.AddActiveTask(2, 0x21, 8100, event(), 10, "T", 0x7F0A0102), 0);
  DeliveryThreads t(ctx_, pending_, delivery_);
  AgentAnswers answers(ctx_, delivery_);
  ASSERT_EQ(delivery_.push(notice(0x20, 1)), 0);
  ASSERT_EQ(delivery_.push(notice(0x21, 2)), 0);
  t.delivery_turn();
  t.delivery_turn();
  ASSERT_EQ(agents_.of(proto::kMsgTaskExec).size(), 2u);

  EXPECT_EQ(answers.package_taken(1, proto::encode_package_taken({1, 0x20, 1})), 1);
  EXPECT_EQ(answers.package_taken(2, proto::encode_package_taken({0, 0x21, 2})), 1);
  // The taken notice left the window at once; the other one stays.
  EXPECT_FALSE(delivery_.contains(0x20, 1));
  EXPECT_TRUE(delivery_.contains(0x21, 2));
  for (int s = 0; s < 200; ++s) {
    t.delivery_turn();
    clock_.advance_seconds(1);
  }
  size_t to1 = 0, to2 = 0;
  for (const auto& m : agents_.of(proto::kMsgTaskExec)) (m.addr == 0x7F0A0101 ? to1 : to2)++;
  EXPECT_EQ(to1, 1u);
  EXPECT_EQ(to2, 4u);
  // Both records are starting, and the console heard of both with 16 bytes.
  for (const auto& r : table_.records()) EXPECT_EQ(r.state(), 0xC02u) << r.machine_id;
  const auto status = console_.of(proto::kMsgTaskStatus);
  ASSERT_EQ(status.size(), 2u);
  proto::TaskStatus st;
  ASSERT_TRUE(proto::decode_task_status(status[0].data, &st));
  EXPECT_EQ(st, (proto::TaskStatus{0x20, 1, 0xC02, true, 0}));
}

TEST_F(ThreadsTest, ANoticeNotYetSentNeverTimesOutAndItsCountdownStartsAtTheFirstSend) {
  // Three targets online; their notices wait behind a long queue, far longer
  // than the countdown of ten maintenance passes.
  for (uint32_t m = 1; m <= 3; ++m) {
    add_machine(m, 0x7F0A0100 | m, "PC" + std::to_string(m));
    ASSERT_EQ(table_.AddActiveTask(m, 0x50, 8100, event(), tasks::kLaunchCountdown, "T", 0x7F0A0100 | m), 0);
    ASSERT_EQ(pending_.push(notice(0x50, m)), 0);
  }
  DeliveryThreads t(ctx_, pending_, delivery_);
  maintenance::MaintenanceContext mc;
  mc.pending_dir = ctx_.pending_dir;
  mc.results_dir = ctx_.results_dir;
  mc.clock = &clock_;
  mc.machines = &machines_;
  mc.active_tasks = &table_;
  mc.console = &console_;
  mc.notice_waiting = [&t](uint32_t task, uint32_t machine) { return t.notice_waiting(task, machine); };
  maintenance::Maintenance passes(mc);
  for (int pass = 0; pass < 40; ++pass) ASSERT_TRUE(passes.FailTimedOutTasks().empty()) << pass;

  // Machine 1's notice reaches the window but is not sent yet: still waiting.
  ASSERT_EQ(t.feed_turn(1), 1);
  for (int pass = 0; pass < 40; ++pass) ASSERT_TRUE(passes.FailTimedOutTasks().empty()) << pass;
  // Its first send starts its countdown from the full value: it fails only
  // after ten passes without an answer, while the others still wait.
  ASSERT_TRUE(t.delivery_turn());
  for (int pass = 1; pass < tasks::kLaunchCountdown; ++pass) ASSERT_TRUE(passes.FailTimedOutTasks().empty()) << pass;
  const auto failed = passes.FailTimedOutTasks();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].record.machine_id, 1u);
  EXPECT_TRUE(t.notice_waiting(0x50, 2));
  EXPECT_TRUE(t.notice_waiting(0x50, 3));
}

TEST_F(ThreadsTest, ThreadsDeliverFromQueueFileAndSaveTheRestAtStop) {
  add_machine(1, 0x7F0A0101, "ON");
  add_machine(2, 0x7F0A0102, "OFF", false);
  {
    TaskNoticeQueue q;
    ASSERT_EQ(q.push(notice(0x30, 1)), 0);
    ASSERT_EQ(q.push(notice(0x31, 2, 1)), 0);
    ASSERT_EQ(SaveTaskNoticeQueue(q, ctx_.queue_file), 1);
  }
  DeliveryThreads t(ctx_, pending_, delivery_, DeliveryTiming{std::chrono::milliseconds(1)});
  ASSERT_TRUE(t.start());
  EXPECT_FALSE(t.start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (agents_.of(proto::kMsgTaskExec).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  t.stop();
  ASSERT_EQ(agents_.of(proto::kMsgTaskExec).size(), 1u);
  // The held notice of the offline machine is back in queue.dat.
  TaskNoticeQueue back;
  EXPECT_EQ(LoadTaskNoticeQueue(back, ctx_.queue_file), 1);
  EXPECT_EQ(back.notices().at(0).task_id, 0x31u);
}

// Both threads sleep on their empty queues (no turn while nothing is queued)
// and wake when a notice is pushed: the feed moves it, the delivery sends it,
// and once the agent's answer took it out the delivery sleeps again.
class ServerCostDelivery : public ThreadsTest {
 protected:
  // Waits (on the queues' counts, up to a generous limit) until `feed` and
  // `deliver` threads sleep on the pending and the delivery queue.
  bool sleeping(size_t feed, size_t deliver) {
    return vr::testing::wait_until(
        [&] { return pending_.sleepers() == feed && delivery_.sleepers() == deliver; }, std::chrono::seconds(10),
        std::chrono::milliseconds(1));
  }
};

TEST_F(ServerCostDelivery, IdleThreadsSleepUntilANoticeIsPushed) {
  add_machine(1, 0x7F0A0101, "ON");
  DeliveryThreads t(ctx_, pending_, delivery_, DeliveryTiming{std::chrono::milliseconds(1)});
  ASSERT_TRUE(t.start());
  ASSERT_TRUE(sleeping(1, 1));
  EXPECT_EQ(t.turns(), 0u);

  ASSERT_EQ(pending_.push(notice(0x40, 1)), 0);
  ASSERT_TRUE(vr::testing::wait_until([&] { return !agents_.of(proto::kMsgTaskExec).empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(agents_.of(proto::kMsgTaskExec).size(), 1u);
  EXPECT_GE(t.turns(), 2u);  // a feed turn and a delivery turn
  // The feed sleeps again once it moved the notice; the delivery once the
  // notice left its queue.
  ASSERT_TRUE(sleeping(1, 0));
  EXPECT_TRUE(delivery_.remove(0x40, 1));
  ASSERT_TRUE(sleeping(1, 1));
  t.stop();
  EXPECT_EQ(agents_.of(proto::kMsgTaskExec).size(), 1u);
}

}  // namespace
}  // namespace vr::delivery::testing
