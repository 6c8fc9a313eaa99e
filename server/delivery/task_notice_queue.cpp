// The task-notice queue and queue.dat (see task_notice_queue.h).
#include "server/delivery/task_notice_queue.h"

#include <new>

#include "common/base/file_util.h"

namespace vr::delivery {

// Keeps the notices in a deque and, beside it, a count per (task, machine) pair, both changed
// under one mutex so that they agree. Lookups ask the index first and walk the deque only for a
// pair that is queued. The mutex is not recursive, so the helpers ending in _locked rely on the
// caller's lock, and a visitor function must not call back into the queue. Waiting takes nothing
// out: a woken thread still has to pop, and may find that another thread was quicker.
TaskNoticeQueue::TaskNoticeQueue() = default;

void TaskNoticeQueue::index_remove_locked(const proto::TaskNotice& n) {
  auto it = queued_.find(key(n.task_id, n.machine_id));
  if (it == queued_.end()) return;
  // The same pair may be queued more than once. With two such notices the first removal takes the
  // count from 2 to 1 and the pair still counts as queued; at 0 the entry goes, so a key's
  // presence means at least one notice.
  if (--it->second == 0) queued_.erase(it);
}

int TaskNoticeQueue::push_locked(const proto::TaskNotice& notice) {
  try {
    notices_.push_back(notice);
    try {
      ++queued_[key(notice.task_id, notice.machine_id)];
    } catch (const std::bad_alloc&) {
      // The notice is already in the deque when the index fails to grow, so it is taken back to
      // keep the two in step.
      notices_.pop_back();
      return kQueueFull;
    }
  } catch (const std::bad_alloc&) {
    return kQueueFull;
  }
  return 0;
}

int TaskNoticeQueue::pop_locked(proto::TaskNotice* out) {
  if (notices_.empty()) return kQueueEmpty;
  *out = std::move(notices_.front());
  notices_.pop_front();
  // The ids come from *out because the deque's slot is already gone.
  index_remove_locked(*out);
  return 0;
}

int TaskNoticeQueue::push(const proto::TaskNotice& notice) {
  bool wake = false;
  int rc = 0;
  {
    std::lock_guard lock(mutex_);
    rc = push_locked(notice);
    // A waiter raises sleepers_ under this same lock, so it is either counted here or sees the new
    // notice before it sleeps.
    wake = rc == 0 && sleepers_ > 0;
  }
  if (wake) not_empty_.notify_all();
  return rc;
}

bool TaskNoticeQueue::wait_until_not_empty(std::stop_token st) {
  std::unique_lock lock(mutex_);
  if (notices_.empty()) {
    ++sleepers_;
    (void)not_empty_.wait(lock, st, [this] { return !notices_.empty(); });
    --sleepers_;
  }
  // The answer depends on the stop request alone: after one it is false even when notices are
  // queued.
  return !st.stop_requested();
}

size_t TaskNoticeQueue::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

int TaskNoticeQueue::pop(proto::TaskNotice* out) {
  std::lock_guard lock(mutex_);
  return pop_locked(out);
}

size_t TaskNoticeQueue::count() const {
  std::lock_guard lock(mutex_);
  return notices_.size();
}

bool TaskNoticeQueue::visit_oldest(const std::function<bool(proto::TaskNotice&)>& fn) {
  std::lock_guard lock(mutex_);
  proto::TaskNotice n;
  if (pop_locked(&n) != 0) return false;
  // A kept notice moves behind the others: A, B, C becomes B, C, A, so repeated calls go round the
  // queue. It is indexed afresh from what `fn` left in it.
  if (fn(n)) (void)push_locked(n);
  return true;
}

size_t TaskNoticeQueue::visit_all(const std::function<bool(proto::TaskNotice&)>& fn) {
  std::lock_guard lock(mutex_);
  std::deque<proto::TaskNotice> kept;
  for (auto& n : notices_) {
    if (fn(n)) {
      kept.push_back(std::move(n));
    } else {
      // The ids are read after `fn` has run, and kept notices are not indexed again, so `fn` must
      // leave task_id and machine_id unchanged.
      index_remove_locked(n);
    }
  }
  notices_.swap(kept);
  return notices_.size();
}

std::optional<size_t> TaskNoticeQueue::FindDeliveryNotice(uint32_t task_id, uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  if (queued_.find(key(task_id, machine_id)) == queued_.end()) return std::nullopt;
  for (size_t i = 0; i < notices_.size(); ++i) {
    // Among duplicates the oldest wins. The position holds only until another thread changes the
    // queue, since the lock ends with the call.
    if (notices_[i].task_id == task_id && notices_[i].machine_id == machine_id) return i;
  }
  return std::nullopt;
}

int TaskNoticeQueue::SetTaskNoticeSendCount(uint32_t task_id, uint32_t machine_id, uint32_t count) {
  if (task_id == 0 || machine_id == 0) return -1;
  std::lock_guard lock(mutex_);
  if (queued_.find(key(task_id, machine_id)) == queued_.end()) return -1;
  for (auto& n : notices_) {
    if (n.task_id == task_id && n.machine_id == machine_id) {
      n.send_count = count;
      return 0;
    }
  }
  return -1;
}

bool TaskNoticeQueue::remove(uint32_t task_id, uint32_t machine_id) {
  std::lock_guard lock(mutex_);
  if (queued_.find(key(task_id, machine_id)) == queued_.end()) return false;
  for (auto it = notices_.begin(); it != notices_.end(); ++it) {
    if (it->task_id == task_id && it->machine_id == machine_id) {
      // Must precede the erase, which destroys the notice the iterator points to.
      index_remove_locked(*it);
      notices_.erase(it);
      return true;
    }
  }
  return false;
}

bool TaskNoticeQueue::contains(uint32_t task_id, uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  return queued_.find(key(task_id, machine_id)) != queued_.end();
}

bool TaskNoticeQueue::holds_unsent(uint32_t task_id, uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  if (queued_.find(key(task_id, machine_id)) == queued_.end()) return false;
  for (const auto& n : notices_) {
    // A sent duplicate does not end the search; one unsent notice further back is enough for true.
    if (n.task_id == task_id && n.machine_id == machine_id && n.send_count == 0) return true;
  }
  return false;
}

std::vector<proto::TaskNotice> TaskNoticeQueue::notices() const {
  std::lock_guard lock(mutex_);
  return std::vector<proto::TaskNotice>(notices_.begin(), notices_.end());
}

int SaveTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path) {
  if (path.empty()) return 0;
  // Works on a copy, so the queue's lock is not held during the file write.
  const std::vector<proto::TaskNotice> notices = queue.notices();
  std::vector<uint8_t> bytes;
  bytes.reserve(notices.size() * proto::TaskNotice::kSize);
  for (const auto& n : notices) {
    const auto rec = proto::encode_task_notice(n);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  // An empty queue is written too, as a file without records, so that notices from an earlier save
  // are not loaded again.
  if (!write_file_atomic(path, bytes)) return 0;
  // Only the notices written leave the queue (the owner's threads are stopped
  // when it saves, so these are the same notices).
  proto::TaskNotice n;
  for (size_t i = 0; i < notices.size(); ++i) (void)queue.pop(&n);
  return 1;
}

int LoadTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path) {
  // 1 GiB of notices (3.7 million) is far beyond any network.
  const auto bytes = read_file(path, uint64_t{1} << 30);
  if (!bytes) return -1;
  size_t trailing = 0;
  const auto notices = proto::decode_queue_file(*bytes, &trailing);
  // With records of 288 bytes, a file of 700 holds two whole ones (576 bytes) and 124 trailing
  // bytes, which the rewritten file leaves out.
  if (trailing != 0) {
    // Keep the damaged file for an operator, and its whole records both in the
    // queue and in a clean queue.dat, so a crash before the next save loses none.
    (void)set_file_aside(path);
    (void)write_file_atomic(path, bytes->data(), bytes->size() - trailing);
  }
  int pushed = 0;
  for (const auto& n : notices) {
    // Stops at the first refused push, so the result can be lower than the number of records read.
    if (queue.push(n) != 0) break;
    ++pushed;
  }
  return pushed;
}

}  // namespace vr::delivery
