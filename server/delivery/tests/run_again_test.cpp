// Running a task again on one machine (9065): the single-target copy under a
// new id, the immediate event it is launched with, and every way it fails.
#include <gtest/gtest.h>

#include <memory>

#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/delivery/run_again.h"
#include "server/delivery/task_delivery.h"
#include "server/delivery/tests/delivery_fixture.h"
#include "server/sched/sched_time.h"

namespace vr::delivery::testing {
namespace {

constexpr uint32_t kTask = 0x10000005;
constexpr uint32_t kMachine = 0x0A0B0C0D;
constexpr uint32_t kOther = 0x0A0B0C0E;
constexpr uint32_t kAddr = 0x7F0A0101;  // 127.10.1.1
// The counter starts here as the last id given out, so the next task gets 0x10000011.
constexpr uint32_t kLastId = 0x10000010;

class RunAgainTest : public DeliveryTest {
 protected:
  // The clock stands still at a known time, so the event time written by a launch can be compared
  // exactly with clock_.now().
  RunAgainTest() { clock_.set_now(1189850400); }  // 2007-09-15 10:00:00 UTC

  // Encodes the payload as RunTaskAgain receives it. The tests pass bytes rather than a struct, so
  // decoding is covered as well.
  std::vector<uint8_t> request(uint32_t task, uint32_t machine, const std::string& name, const std::string& text) {
    return proto::encode_run_task_again(proto::RunTaskAgain{task, machine, name, text});
  }

  // Members are constructed in the order they are declared, and launcher_ is given pending_, so
  // pending_ has to stay above it.
  TaskNoticeQueue pending_;
  TaskDelivery launcher_{ctx_, pending_};
  sched::TaskIdCounter ids_{kLastId};
};

TEST_F(RunAgainTest, LaunchesASingleTargetCopyUnderANewId) {
  add_machine(kMachine, kAddr, "HOST1");
  add_machine(kOther, kAddr + 1, "HOST2");
  // The source has two targets with the other machine first, a target group, and an executed list
  // that already names both machines. A copy that kept any of these would fail the checks below.
  write_task(kTask, {kOther, kMachine}, {5}, 8100, "\n[Executed_Machines]\n0000\t= 0A0B0C0E\n0001\t= 0A0B0C0D\n");
  // Forty characters are longer than the name field of the record, so the launch has to shorten
  // the name to 15.
  const std::string name(40, 'N');
  const std::string text = "Scan every disk";

  ASSERT_EQ(RunTaskAgain(ctx_, launcher_, ids_, request(kTask, kMachine, name, text)), 1);

  const uint32_t new_id = kLastId + 1;
  EXPECT_EQ(ids_.current(), new_id);
  // Only that machine runs it again: one record, one notice, one package.
  EXPECT_TRUE(records_of(kOther).empty());
  const auto recs = records_of(kMachine);
  ASSERT_EQ(recs.size(), 1u);
  const proto::ActiveTaskRecord& r = recs[0];
  EXPECT_EQ(r.task_id, new_id);
  EXPECT_EQ(r.state(), 0xC14u);  // run now, trying to start
  EXPECT_EQ(r.countdown, 10);
  EXPECT_EQ(r.event.kind, 0u);
  EXPECT_EQ(r.event.name, std::string(15, 'N'));  // what the 16-byte field holds
  EXPECT_EQ(r.event.description, text);
  // The event keeps its time as separate day, month, year and clock fields. Turning them back into
  // one time shows that the launch was set for the current moment.
  const auto when = sched::sched_event_time(
      {r.event.day, r.event.month, r.event.year, r.event.second, r.event.minute, r.event.hour});
  EXPECT_EQ(when, clock_.now());
  const auto notices = pending_.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].task_id, new_id);
  EXPECT_EQ(notices[0].machine_id, kMachine);
  EXPECT_TRUE(exists(machine_package_path(pending_dir(), new_id, kMachine)));
  EXPECT_EQ(console_.of(proto::kMsgTaskLaunched).size(), 1u);

  // The new task file names that machine alone; the source is untouched.
  auto copy = IniTreeDb::Load(task_file_path(pending_dir(), new_id));
  ASSERT_TRUE(copy);
  // The requested machine was entry 0001 in the source and has to move up to 0000 here, with no
  // second target after it.
  EXPECT_EQ(value_of(*copy, "Destination", "0000"), "0A0B0C0D");
  EXPECT_EQ(value_of(*copy, "Destination", "0001"), "<none>");
  EXPECT_FALSE(copy->HasSection("Target_Groups"));
  EXPECT_EQ(value_of(*copy, "Executed_Machines", "0000"), "0A0B0C0D");  // this launch's own list
  // Loaded again from disk, so a launch that had written its changes to the old task file would be
  // caught.
  auto source = IniTreeDb::Load(task_file_path(pending_dir(), kTask));
  ASSERT_TRUE(source);
  EXPECT_EQ(value_of(*source, "Destination", "0000"), "0A0B0C0E");
  EXPECT_EQ(value_of(*source, "Target_Groups", "0000"), "00000005");
}

TEST_F(RunAgainTest, FailuresAnswerMinusOneAndLeaveNoTaskBehind) {
  struct Case {
    const char* what;
    bool in_register;
    bool deleted;
    bool task_file;
    bool bad_payload;
    bool id_taken;  // whether the request used up a task id
  };
  // The last column shows the order of the checks: a bad payload or an unknown machine is refused
  // before an id is taken, while a missing task file or a deleted machine is found only
  // afterwards.
  const Case cases[] = {
      {"lengths beyond the data", true, false, true, true, false},
      {"machine not in the register", false, false, true, false, false},
      {"no task file to copy", true, false, false, false, true},
      {"machine marked deleted", true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder, the register entry and the id counter are reset for each case. The record table
    // and pending_ are not, so a case that left something there would also fail the cases after
    // it.
    std::filesystem::remove_all(pending_dir());
    std::filesystem::create_directories(pending_dir());
    (void)machines_.RemoveMachineById(kMachine);
    ids_.set_current(kLastId);
    if (c.in_register) add_machine(kMachine, kAddr, "HOST1");
    if (c.deleted) {
      ASSERT_EQ(machines_.SetMachineDeletedById(kMachine, 1), 1);
    }
    if (c.task_file) write_task(kTask, {kMachine});
    std::vector<uint8_t> payload = request(kTask, kMachine, "Scan", "Scan every disk");
    // One byte less than the encoded lengths announce, so the last text runs past the end of the
    // data.
    if (c.bad_payload) payload.resize(payload.size() - 1);

    EXPECT_EQ(RunTaskAgain(ctx_, launcher_, ids_, payload), -1);

    // A failed request does not give its id back: the counter stays at 0x10000011 in the last two
    // cases and at 0x10000010 in the first two.
    EXPECT_EQ(ids_.current(), c.id_taken ? kLastId + 1 : kLastId);
    EXPECT_TRUE(table_.records().empty());
    EXPECT_TRUE(pending_.notices().empty());
    // This matters most for the deleted machine, where the source file exists and an id was taken:
    // no task file may remain under that id.
    EXPECT_FALSE(exists(task_file_path(pending_dir(), kLastId + 1)));
  }
}

TEST_F(RunAgainTest, OfflineMachineGetsARecordThatFailsAtTheNextPass) {
  add_machine(kMachine, kAddr, "HOST1", false);
  write_task(kTask, {kMachine});
  // The launch still answers 1 for an offline machine, and an empty description is accepted.
  ASSERT_EQ(RunTaskAgain(ctx_, launcher_, ids_, request(kTask, kMachine, "Scan", "")), 1);
  const auto recs = records_of(kMachine);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].task_id, kLastId + 1);
  // The countdown is -10 here where an online machine gets 10, and no notice is queued for
  // sending.
  EXPECT_EQ(recs[0].countdown, -10);
  EXPECT_TRUE(pending_.notices().empty());
}

}  // namespace
}  // namespace vr::delivery::testing
