// The task-notice ring and queue.dat.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/base/file_util.h"
#include "server/delivery/task_notice_queue.h"
#include "server/sched/tests/test_support.h"

namespace vr::delivery {
namespace {

// Sets the identifying fields and leaves last_send_time and send_count at their defaults, so two
// calls with the same arguments compare equal and a test can rebuild the notice it expects. The
// machine id is or-ed into the low bits of the address: machine 2 gives 0x7F0A0002, which is
// 127.10.0.2.
proto::TaskNotice notice(uint32_t task, uint32_t machine, uint32_t hold = 0) {
  proto::TaskNotice n;
  n.package_path = "/srv/Pending Tasks/" + std::to_string(task) + ".xip";
  n.task_id = task;
  n.machine_id = machine;
  n.ipv4 = 0x7F0A0000 | machine;
  n.hold = hold;
  return n;
}

TEST(TaskNoticeQueueTest, FiveThousandNoticesAreKeptInOrderAndSavedAndLoadedWhole) {
  // Far past the old ring of 1023: a task to thousands of machines queues a
  // notice for each, and none may be refused.
  server_test::TestDir dir;
  const std::string path = dir.file("queue.dat");
  TaskNoticeQueue q;
  proto::TaskNotice out;
  EXPECT_EQ(q.pop(&out), kQueueEmpty);
  constexpr uint32_t kCount = 5000;
  // The bool becomes the hold value, so every seventh notice is held (7, 14, 21 and so on) and the
  // others are not. A lost or shifted record would then show up in hold as well as in machine_id.
  for (uint32_t i = 1; i <= kCount; ++i) ASSERT_EQ(q.push(notice(0x40, i, i % 7 == 0)), 0) << i;
  EXPECT_EQ(q.count(), kCount);
  EXPECT_TRUE(q.contains(0x40, 4321));
  EXPECT_FALSE(q.contains(0x41, 4321));
  // A save that succeeds returns 1 and takes the notices out of the queue. The checks below need
  // both the count and the lookup by task and machine to be cleared.
  ASSERT_EQ(SaveTaskNoticeQueue(q, path), 1);
  EXPECT_EQ(q.count(), 0u);
  EXPECT_FALSE(q.contains(0x40, 4321));
  // The file is the records back to back with no header or trailer, so its size is an exact
  // multiple of kSize.
  EXPECT_EQ(std::filesystem::file_size(path), kCount * proto::TaskNotice::kSize);

  TaskNoticeQueue back;
  // On success the return value is the number of records loaded, not a plain success flag.
  ASSERT_EQ(LoadTaskNoticeQueue(back, path), static_cast<int>(kCount));
  uint32_t expect = 1;
  // pop gives 0 for each notice and another value once the queue is empty, which ends the loop.
  // Starting at 1, expect must finish at 5001; a lower value would mean notices are missing from
  // the end.
  while (back.pop(&out) == 0) {
    ASSERT_EQ(out, notice(0x40, expect, expect % 7 == 0)) << expect;
    ++expect;
  }
  EXPECT_EQ(expect, kCount + 1);
}

TEST(TaskNoticeQueueTest, RemoveAndVisitKeepTheIndexInStep) {
  TaskNoticeQueue q;
  for (uint32_t m = 1; m <= 6; ++m) ASSERT_EQ(q.push(notice(9, m)), 0);
  // Removing from the middle shifts the later notices, so the lookups that follow would go wrong
  // if the index still held the old positions.
  EXPECT_TRUE(q.remove(9, 3));
  EXPECT_FALSE(q.remove(9, 3));
  EXPECT_FALSE(q.contains(9, 3));
  // Keep the even machines only.
  EXPECT_EQ(q.visit_all([](proto::TaskNotice& n) { return n.machine_id % 2 == 0; }), 3u);
  // Of the five notices left (1, 2, 4, 5, 6) the visitor returns true for 2, 4 and 6. Those stay,
  // and the 3 returned above is the number kept, not the number dropped.
  for (uint32_t m = 1; m <= 6; ++m) EXPECT_EQ(q.contains(9, m), m % 2 == 0) << m;
  // Positions count from zero over what is left: 2, 4, 6 puts machine 4 at 1. Before the removals
  // it was at 3.
  EXPECT_EQ(q.FindDeliveryNotice(9, 4), std::optional<size_t>(1));
  EXPECT_TRUE(q.holds_unsent(9, 4));
  // The notice stays queued; a send count above zero is enough to make holds_unsent false.
  ASSERT_EQ(q.SetTaskNoticeSendCount(9, 4, 1), 0);
  EXPECT_FALSE(q.holds_unsent(9, 4));
}

TEST(TaskNoticeQueueTest, SendCountIsSetOnTheMatchingNoticeOnly) {
  TaskNoticeQueue q;
  ASSERT_EQ(q.push(notice(5, 1)), 0);
  ASSERT_EQ(q.push(notice(5, 2)), 0);
  EXPECT_EQ(q.FindDeliveryNotice(5, 2), std::optional<size_t>(1));
  EXPECT_EQ(q.FindDeliveryNotice(6, 2), std::nullopt);
  EXPECT_EQ(q.SetTaskNoticeSendCount(5, 2, 4), 0);
  // A zero task id, a zero machine id and a pair that is not queued all give -1, and none of them
  // may change a notice.
  EXPECT_EQ(q.SetTaskNoticeSendCount(0, 2, 4), -1);
  EXPECT_EQ(q.SetTaskNoticeSendCount(5, 0, 4), -1);
  EXPECT_EQ(q.SetTaskNoticeSendCount(7, 1, 4), -1);
  const auto all = q.notices();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].send_count, 0u);
  EXPECT_EQ(all[1].send_count, 4u);
}

TEST(TaskNoticeQueueTest, QueueFileRoundTripEmptiesTheQueue) {
  server_test::TestDir dir;
  const std::string path = dir.file("queue.dat");
  TaskNoticeQueue q;
  auto held = notice(7, 3, 1);
  // Values other than the defaults, so the comparison after loading proves that the send state is
  // stored in the file too.
  held.last_send_time = 1234;
  held.send_count = 2;
  ASSERT_EQ(q.push(notice(6, 2)), 0);
  ASSERT_EQ(q.push(held), 0);
  ASSERT_EQ(SaveTaskNoticeQueue(q, path), 1);
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), 2u * proto::TaskNotice::kSize);

  TaskNoticeQueue back;
  EXPECT_EQ(LoadTaskNoticeQueue(back, path), 2);
  const auto all = back.notices();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], notice(6, 2));
  EXPECT_EQ(all[1], held);

  // An empty path is a failed save: it returns 0 and the notices stay in memory.
  EXPECT_EQ(SaveTaskNoticeQueue(back, ""), 0);
  EXPECT_EQ(back.count(), 2u);
  // A missing file gives -1, so a caller can tell it from a count of records.
  EXPECT_EQ(LoadTaskNoticeQueue(back, dir.file("missing.dat")), -1);
}

TEST(TaskNoticeQueueTest, UnwritableFileKeepsTheNotices) {
  server_test::TestDir dir;
  TaskNoticeQueue q;
  ASSERT_EQ(q.push(notice(6, 2)), 0);
  // The parent folder does not exist, so the write fails. The queue may be emptied only after the
  // file is written, or this notice would be lost.
  EXPECT_EQ(SaveTaskNoticeQueue(q, dir.file("no such folder/queue.dat")), 0);
  EXPECT_EQ(q.count(), 1u);
}

TEST(TaskNoticeQueueTest, PartialLastRecordKeepsTheWholeRecordsAndTheDamagedFile) {
  server_test::TestDir dir;
  const std::string path = dir.file("queue.dat");
  std::vector<uint8_t> bytes;
  for (uint32_t t : {11u, 12u}) {
    const auto rec = proto::encode_task_notice(notice(t, 1, 1));
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  const auto third = proto::encode_task_notice(notice(13, 1));
  // Only the first 100 bytes of the third record go in, so the file ends inside a record.
  bytes.insert(bytes.end(), third.begin(), third.begin() + 100);
  ASSERT_TRUE(write_file_atomic(path, bytes));

  TaskNoticeQueue q;
  EXPECT_EQ(LoadTaskNoticeQueue(q, path), 2);
  const auto all = q.notices();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].task_id, 11u);
  EXPECT_EQ(all[1].task_id, 12u);
  // The damaged bytes are kept beside it, and queue.dat itself holds the whole
  // records, so a crash before the next save loses nothing.
  EXPECT_EQ(std::filesystem::file_size(path), 2u * proto::TaskNotice::kSize);
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test and
    // the rest of the name is left open.
    if (e.path().filename().string().rfind("queue.dat.damaged", 0) == 0) {
      ++aside;
      // The copy set aside has the full original length, the 100 bytes of the cut record included.
      EXPECT_EQ(e.file_size(), bytes.size());
    }
  }
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace vr::delivery
