// TaskNoticeQueue: task notices in order, guarded by their own lock. The
// server keeps two: the pending queue (filled by the launcher, kept across
// restarts in "queue.dat") and the delivery queue (the notices being sent to
// their agents; the feed keeps it at kMaxNoticesInFlight or fewer).
//
// The queue grows as it needs: a task to 20,000 machines puts 20,000 notices
// on the pending queue at once, and a notice refused for want of room would be
// a target that silently never gets its task. (The old ring of 1024 slots,
// full at 1023, lost every notice past that.) An index by (task id, machine
// id) answers contains() without a walk.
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

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/proto/task_records.h"

namespace vr::delivery {

inline constexpr int kQueueFull = -1;  // no room: only when memory runs out
inline constexpr int kQueueEmpty = -2;

class TaskNoticeQueue {
 public:
  TaskNoticeQueue();
  TaskNoticeQueue(const TaskNoticeQueue&) = delete;
  TaskNoticeQueue& operator=(const TaskNoticeQueue&) = delete;

  // Appends a copy of the notice: 0, or kQueueFull when memory runs out.
  [[nodiscard]] int push(const proto::TaskNotice& notice);
  // Copies out the oldest notice and empties its slot: 0, or kQueueEmpty.
  [[nodiscard]] int pop(proto::TaskNotice* out);
  size_t count() const;
  // Blocks while the queue is empty: true once it holds a notice, false when
  // `st` asked to stop. A thread that serves the queue sleeps here while
  // nothing is due (a push wakes it).
  bool wait_until_not_empty(std::stop_token st);
  // Threads blocked in wait_until_not_empty now.
  size_t sleepers() const;

  // Pops the oldest notice, lets `fn` change it, and puts it back at the end
  // when `fn` returns true, all under the queue's lock, so a concurrent
  // SetTaskNoticeSendCount never misses a notice that is being looked at.
  // False when the queue was empty.
  bool visit_oldest(const std::function<bool(proto::TaskNotice&)>& fn);

  // Calls `fn` on every notice, oldest first, under the queue's lock; a notice
  // for which it returns false leaves the queue. The number left. `fn` must
  // not touch a queue.
  size_t visit_all(const std::function<bool(proto::TaskNotice&)>& fn);

  // The position (0 = oldest) of the notice of (task id, machine id); nullopt
  // when none.
  std::optional<size_t> FindDeliveryNotice(uint32_t task_id, uint32_t machine_id) const;
  // Sets the send count of that notice: 0, or -1 when either id is 0 or no
  // notice matches.
  int SetTaskNoticeSendCount(uint32_t task_id, uint32_t machine_id, uint32_t count);
  // Removes the notice of (task id, machine id): true when there was one.
  bool remove(uint32_t task_id, uint32_t machine_id);
  // Whether a notice of (task id, machine id) is queued.
  bool contains(uint32_t task_id, uint32_t machine_id) const;
  // Whether such a notice is queued and was never sent.
  bool holds_unsent(uint32_t task_id, uint32_t machine_id) const;

  // The notices, oldest first (a copy).
  std::vector<proto::TaskNotice> notices() const;

 private:
  // REQUIRES: mutex_ held.
  int push_locked(const proto::TaskNotice& notice);
  int pop_locked(proto::TaskNotice* out);

  static uint64_t key(uint32_t task_id, uint32_t machine_id) {
    return (uint64_t{task_id} << 32) | machine_id;
  }
  void index_remove_locked(const proto::TaskNotice& n);

  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  size_t sleepers_ = 0;
  std::deque<proto::TaskNotice> notices_;
  std::unordered_map<uint64_t, uint32_t> queued_;  // notices per (task, machine)
};

// Writes every notice of `queue` into `path` and empties the queue: 1, or 0
// when the path is empty or the file cannot be written (the queue then keeps
// its notices).
[[nodiscard]] int SaveTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path);
// Pushes every whole record of `path` onto `queue` (in file order). The
// number of notices pushed; -1 when the file cannot be read (a missing file is
// not an error for the caller).
int LoadTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path);

}  // namespace vr::delivery
