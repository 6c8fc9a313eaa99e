// TaskNoticeQueue: a ring of 1024 task notices guarded by its own lock. It
// holds at most 1023 notices (full when advancing the write position would meet
// the read position). The server keeps two: the pending queue (filled by the
// launcher, kept across restarts in "queue.dat") and the delivery queue (the
// notices being sent to their agents; the feed keeps it at 6 or fewer).
//
// queue.dat: TaskNotice records of 288 bytes one after another, no header and
// no count. Saving writes a temporary file and renames it over the old one; the
// queue is emptied only when the file was written. Loading keeps every whole
// record; a file that ends in a partial record is set aside for an operator
// ("queue.dat.damaged-<time>") before its whole records are taken.
//
// Lock order: the queue's lock is the last in the server's order (after the
// scheduler's table, the launcher and the running-task table); nothing is
// called back while it is held except visit_oldest's function, which must not
// touch another queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/proto/task_records.h"

namespace vr::delivery {

inline constexpr size_t kNoticeSlots = 1024;
inline constexpr int kQueueFull = -1;
inline constexpr int kQueueEmpty = -2;

class TaskNoticeQueue {
 public:
  TaskNoticeQueue();
  TaskNoticeQueue(const TaskNoticeQueue&) = delete;
  TaskNoticeQueue& operator=(const TaskNoticeQueue&) = delete;

  // Copies the notice into the next slot: 0, or kQueueFull.
  [[nodiscard]] int push(const proto::TaskNotice& notice);
  // Copies out the oldest notice and empties its slot: 0, or kQueueEmpty.
  [[nodiscard]] int pop(proto::TaskNotice* out);
  size_t count() const;

  // Pops the oldest notice, lets `fn` change it, and puts it back at the end
  // when `fn` returns true, all under the queue's lock, so a concurrent
  // SetTaskNoticeSendCount never misses a notice that is being looked at.
  // False when the queue was empty.
  bool visit_oldest(const std::function<bool(proto::TaskNotice&)>& fn);

  // The slot holding the notice of (task id, machine id), searched over every
  // slot; nullopt when none.
  std::optional<size_t> FindDeliveryNotice(uint32_t task_id, uint32_t machine_id) const;
  // Sets the send count of that notice: 0, or -1 when either id is 0 or no
  // notice matches.
  int SetTaskNoticeSendCount(uint32_t task_id, uint32_t machine_id, uint32_t count);

  // The notices, oldest first (a copy).
  std::vector<proto::TaskNotice> notices() const;

 private:
  // REQUIRES: mutex_ held.
  int push_locked(const proto::TaskNotice& notice);
  int pop_locked(proto::TaskNotice* out);

  mutable std::mutex mutex_;
  std::vector<std::optional<proto::TaskNotice>> slots_;  // kNoticeSlots
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
};

// Writes every notice of `queue` into `path` and empties the queue: 1, or 0
// when the path is empty or the file cannot be written (the queue then keeps
// its notices).
[[nodiscard]] int SaveTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path);
// Pushes every whole record of `path` onto `queue` (in file order, until the
// queue is full). The number of notices pushed; -1 when the file cannot be
// read (a missing file is not an error for the caller).
int LoadTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path);

}  // namespace vr::delivery
