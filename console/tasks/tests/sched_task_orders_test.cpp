// The Scheduled Tasks page's orders against a scripted server: the records
// and ids they carry, the ids the table no longer holds, and what a refused
// order leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/proto/messages.h"
#include "console/shell/core/testing/scripted_server_fixture.h"
#include "console/tasks/sched_task_orders.h"
#include "console/tasks/tests/sched_test_records.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;

// Checks the run, delete, rename and properties orders for scheduled tasks by calling them
// directly, with no page on screen. Each test scripts the status the server answers with, sends an
// order through ServerRequests, then compares the return value, the payload bytes received and the
// log text. The orders look their tasks up in a shared table of three records, which the fixture
// fills before each test. The status must be scripted before the order goes out.
proto::SchedEventRecord Event(uint32_t id, const std::string& name, uint32_t flags) {
  return SchedEvent(id, name, flags, 5, {2, 3, 2027});
}

// Holds ids 1, 2 and 3 at table indexes 0, 1 and 2, so table()[1] is task 2. Only task 2 starts
// with flags 0xC03; the others have 0xC01.
class SchedTemplatesPagesOrders : public ScriptedServerFixture {
 protected:
  SchedTemplatesPagesOrders() { address_block_ = 173; }
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    ctx_->sched_tasks.update([&](auto& t) { t = {Event(1, "first", 0xC01), Event(2, "second", 0xC03), Event(3, "third", 0xC01)}; });
  }
  // In these tests status 1 makes an order succeed and 0 makes it count as refused. Calling it
  // again for the same id changes the answer for later orders, as the properties test does.
  void answer(uint32_t id, int32_t status) {
    Script s;
    s.status = status;
    script(id, s);
  }
  // Every payload the server received for a message, in order.
  std::vector<std::vector<uint8_t>> payloads(uint32_t id) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : received())
      if (r.id == id) out.push_back(std::move(r.data));
    return out;
  }
  std::vector<proto::SchedEventRecord> table() {
    return ctx_->sched_tasks.snapshot();
  }
};

TEST_F(SchedTemplatesPagesOrders, RunSendsEachSelectedTaskWithTheRunFlags) {
  answer(proto::kMsgSchedRunNow, 1);
  ServerRequests requests(*ctx_, ui_, short_waits());
  // Id 42 is not in the table, so it is skipped without counting as sent or failed. The other two
  // go out in the order given here, 3 before 2, not in table order.
  const std::vector<uint32_t> ids = {3, 42, 2};
  EXPECT_EQ(RunSchedTasks(*ctx_, requests, ids), (SchedOrderCount{2, 0}));
  const auto sent = payloads(proto::kMsgSchedRunNow);
  ASSERT_EQ(sent.size(), 2u);
  proto::SchedEventRecord a, b;
  ASSERT_TRUE(proto::decode_sched_event(sent[0], &a));
  ASSERT_TRUE(proto::decode_sched_event(sent[1], &b));
  EXPECT_EQ(a.task_id, 3u);
  // The run order adds 0xC10 to the record's own flags: 0xC01 becomes 0xC11, and 0xC03 becomes
  // 0xC13 below.
  EXPECT_EQ(a.flags, 0xC11u);
  EXPECT_EQ(b.task_id, 2u);
  EXPECT_EQ(b.flags, 0xC13u);
  // The added bits travel only in the record sent; the table's record keeps its flags.
  EXPECT_EQ(table()[1].flags, 0xC03u);
  const std::string log = log_text();
  EXPECT_NE(log.find("third (about third)"), std::string::npos) << log;
  EXPECT_NE(log.find("second (about second)"), std::string::npos) << log;
}

TEST_F(SchedTemplatesPagesOrders, RefusedOrdersAreCountedAndLoggedAsFailures) {
  answer(proto::kMsgSchedDelete, 0);
  ServerRequests requests(*ctx_, ui_, short_waits());
  const std::vector<uint32_t> ids = {1, 2};
  EXPECT_EQ(DeleteSchedTasks(*ctx_, requests, ids), (SchedOrderCount{0, 2}));
  const auto sent = payloads(proto::kMsgSchedDelete);
  ASSERT_EQ(sent.size(), 2u);
  // A delete carries just the task id as four bytes, lowest first, rather than a whole record.
  EXPECT_EQ(sent[0], (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(sent[1], (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_NE(log_text().find("Failed to delete SCHEDULED task first (about first)."), std::string::npos);
  // The table changes only by the reload that follows.
  EXPECT_EQ(table().size(), 3u);
}

TEST_F(SchedTemplatesPagesOrders, ARenameSendsFifteenCharactersAndLogsBothNames) {
  answer(proto::kMsgSchedRename, 1);
  ServerRequests requests(*ctx_, ui_, short_waits());
  EXPECT_TRUE(RenameSchedTask(*ctx_, requests, 2, "abcdefghijklmnopqrst"));
  // An id the table does not hold fails before anything is sent, which is why the count below
  // stays at 1.
  EXPECT_FALSE(RenameSchedTask(*ctx_, requests, 77, "nobody"));
  ASSERT_EQ(count(proto::kMsgSchedRename), 1);
  const auto payload = last_payload(proto::kMsgSchedRename);
  ASSERT_EQ(payload.size(), proto::SchedEventRecord::kSize);
  // The name starts at byte 36 of the record. Reading it as a C string also shows that a zero byte
  // follows the fifteenth character.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data()) + 36), "abcdefghijklmno");
  proto::SchedEventRecord r;
  ASSERT_TRUE(proto::decode_sched_event(payload, &r));
  EXPECT_EQ(r.task_id, 2u);
  EXPECT_EQ(r.description, "about second");
  EXPECT_NE(log_text().find("Renamed SCHEDULED task second (about second) to abcdefghijklmno (about second)."),
            std::string::npos);
}

TEST_F(SchedTemplatesPagesOrders, PropertiesTheServerRefusedShowTheConnectionBox) {
  answer(proto::kMsgSchedProperties, 0);
  ServerRequests requests(*ctx_, ui_, short_waits());
  proto::SchedEventRecord after = table()[0];
  after.kind = 8;
  EXPECT_FALSE(SendSchedProperties(*ctx_, ui_, requests, table()[0], after));
  EXPECT_TRUE(ui_.has("box|Failed to change the requested task properties."));
  EXPECT_NE(log_text().find("Failed to change properties for SCHEDULED task. Task name:first."), std::string::npos);

  // The same edited record is sent again, now accepted. The refusal left the table alone, so
  // table()[0] still supplies the old name, "first", for the log line.
  answer(proto::kMsgSchedProperties, 1);
  after.name = "renamed";
  EXPECT_TRUE(SendSchedProperties(*ctx_, ui_, requests, table()[0], after));
  proto::SchedEventRecord sent;
  ASSERT_TRUE(proto::decode_sched_event(last_payload(proto::kMsgSchedProperties), &sent));
  EXPECT_EQ(sent, after);
  EXPECT_NE(log_text().find("Changed properties for SCHEDULED task 'first' (New task name : renamed)."),
            std::string::npos);
}

TEST_F(SchedTemplatesPagesOrders, NothingGoesOutWhileNotConnected) {
  // Run would be accepted if it were sent, so the empty count below comes from the missing
  // connection and not from a refusal.
  answer(proto::kMsgSchedRunNow, 1);
  ctx_->connection = kNotConnected;
  ServerRequests requests(*ctx_, ui_, short_waits());
  const std::vector<uint32_t> ids = {1};
  EXPECT_EQ(RunSchedTasks(*ctx_, requests, ids), (SchedOrderCount{}));
  EXPECT_EQ(DeleteSchedTasks(*ctx_, requests, ids), (SchedOrderCount{}));
  EXPECT_FALSE(RenameSchedTask(*ctx_, requests, 1, "x"));
  ctx_->connection = kConnected;
  EXPECT_EQ(count(proto::kMsgSchedRunNow) + count(proto::kMsgSchedDelete) + count(proto::kMsgSchedRename), 0);
}

}  // namespace
