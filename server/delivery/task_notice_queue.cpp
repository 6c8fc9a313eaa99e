// The task-notice ring and queue.dat (see task_notice_queue.h).
#include "server/delivery/task_notice_queue.h"

#include "common/base/file_util.h"

namespace vr::delivery {

TaskNoticeQueue::TaskNoticeQueue() : slots_(kNoticeSlots) {}

int TaskNoticeQueue::push_locked(const proto::TaskNotice& notice) {
  const size_t next = (write_ + 1) % kNoticeSlots;
  if (next == read_) return kQueueFull;
  slots_[write_] = notice;
  write_ = next;
  ++count_;
  return 0;
}

int TaskNoticeQueue::pop_locked(proto::TaskNotice* out) {
  if (read_ == write_ || !slots_[read_]) return kQueueEmpty;
  *out = std::move(*slots_[read_]);
  slots_[read_].reset();
  read_ = (read_ + 1) % kNoticeSlots;
  if (count_ > 0) --count_;
  return 0;
}

int TaskNoticeQueue::push(const proto::TaskNotice& notice) {
  std::lock_guard lock(mutex_);
  return push_locked(notice);
}

int TaskNoticeQueue::pop(proto::TaskNotice* out) {
  std::lock_guard lock(mutex_);
  return pop_locked(out);
}

size_t TaskNoticeQueue::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool TaskNoticeQueue::visit_oldest(const std::function<bool(proto::TaskNotice&)>& fn) {
  std::lock_guard lock(mutex_);
  proto::TaskNotice n;
  if (pop_locked(&n) != 0) return false;
  // A slot was just freed, so the push back cannot fail.
  if (fn(n)) (void)push_locked(n);
  return true;
}

std::optional<size_t> TaskNoticeQueue::FindDeliveryNotice(uint32_t task_id, uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < kNoticeSlots; ++i) {
    if (slots_[i] && slots_[i]->task_id == task_id && slots_[i]->machine_id == machine_id) return i;
  }
  return std::nullopt;
}

int TaskNoticeQueue::SetTaskNoticeSendCount(uint32_t task_id, uint32_t machine_id, uint32_t count) {
  if (task_id == 0 || machine_id == 0) return -1;
  std::lock_guard lock(mutex_);
  for (auto& slot : slots_) {
    if (slot && slot->task_id == task_id && slot->machine_id == machine_id) {
      slot->send_count = count;
      return 0;
    }
  }
  return -1;
}

std::vector<proto::TaskNotice> TaskNoticeQueue::notices() const {
  std::lock_guard lock(mutex_);
  std::vector<proto::TaskNotice> out;
  for (size_t i = read_; i != write_; i = (i + 1) % kNoticeSlots) {
    if (slots_[i]) out.push_back(*slots_[i]);
  }
  return out;
}

int SaveTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path) {
  if (path.empty()) return 0;
  const std::vector<proto::TaskNotice> notices = queue.notices();
  std::vector<uint8_t> bytes;
  bytes.reserve(notices.size() * proto::TaskNotice::kSize);
  for (const auto& n : notices) {
    const auto rec = proto::encode_task_notice(n);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  if (!write_file_atomic(path, bytes)) return 0;
  // Only the notices written leave the queue (the owner's threads are stopped
  // when it saves, so these are the same notices).
  proto::TaskNotice n;
  for (size_t i = 0; i < notices.size(); ++i) (void)queue.pop(&n);
  return 1;
}

int LoadTaskNoticeQueue(TaskNoticeQueue& queue, const std::string& path) {
  const auto bytes = read_file(path, uint64_t{kNoticeSlots} * proto::TaskNotice::kSize * 64);
  if (!bytes) return -1;
  size_t trailing = 0;
  const auto notices = proto::decode_queue_file(*bytes, &trailing);
  if (trailing != 0) {
    // Keep the damaged file for an operator, and its whole records both in the
    // queue and in a clean queue.dat, so a crash before the next save loses none.
    (void)set_file_aside(path);
    (void)write_file_atomic(path, bytes->data(), bytes->size() - trailing);
  }
  int pushed = 0;
  for (const auto& n : notices) {
    if (queue.push(n) != 0) break;
    ++pushed;
  }
  return pushed;
}

}  // namespace vr::delivery
