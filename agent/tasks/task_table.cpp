// AgentTaskTable: a ring of 128 slots under one short-held lock.
#include "agent/tasks/task_table.h"

namespace vr::agent::tasks {

// Holds announced tasks in a ring until the intake has dealt with them, each method taking the
// lock for its own short step. The intake peeks at a copy, works on it unlocked, then reports back
// with set_tries or remove and moves on with advance. Since the slot may have changed by then,
// those two name both position and task id, and a mismatch changes nothing.
StoreResult AgentTaskTable::add(const TaskEntry& entry, size_t* slot) {
  std::lock_guard lock(mu_);
  if (entry.task_id == 0) return StoreResult::kDuplicate;
  for (const auto& s : slots_) {
    if (s && s->task_id == entry.task_id) return StoreResult::kDuplicate;
  }
  for (size_t k = 0; k < kSlots; ++k) {
    // Starts at the take position and wraps: with take_ at 126 the order is 126, 127, 0, 1 and so
    // on.
    const size_t i = (take_ + k) % kSlots;
    if (!slots_[i]) {
      slots_[i] = entry;
      if (slot != nullptr) *slot = i;
      return StoreResult::kStored;
    }
  }
  return StoreResult::kFull;
}

std::optional<TaskEntry> AgentTaskTable::peek(size_t* position) const {
  std::lock_guard lock(mu_);
  if (position != nullptr) *position = take_;
  return slots_[take_];
}

void AgentTaskTable::set_tries(size_t position, uint32_t task_id, uint32_t tries) {
  std::lock_guard lock(mu_);
  if (position < kSlots && slots_[position] && slots_[position]->task_id == task_id) {
    slots_[position]->tries = tries;
  }
}

void AgentTaskTable::remove(size_t position, uint32_t task_id) {
  std::lock_guard lock(mu_);
  if (position < kSlots && slots_[position] && slots_[position]->task_id == task_id) {
    slots_[position].reset();
  }
}

void AgentTaskTable::advance() {
  std::lock_guard lock(mu_);
  // From slot 127 this goes back to 0.
  take_ = (take_ + 1) % kSlots;
}

void AgentTaskTable::clear() {
  std::lock_guard lock(mu_);
  for (auto& s : slots_) s.reset();
  take_ = 0;
}

size_t AgentTaskTable::count() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

size_t AgentTaskTable::take_position() const {
  std::lock_guard lock(mu_);
  return take_;
}

}  // namespace vr::agent::tasks
