// AgentTaskTable: the tasks the server announced (message 8000) that the task
// intake has not yet taken.
//
// 128 slots. The receiver adds (one thread), the intake takes (one thread). A
// new entry goes into the first empty slot at or after the take position (up to
// the last slot, then from slot 0 up to the take position); no empty slot means
// the table is full. A task id of 0, or one already in the table, is not stored.
// The intake looks at the slot at its take position and moves on by one, so a
// failed fetch is tried again one full pass later. The table is locked only for
// the moment of a look-up or change: the intake's slow work (the fetch) runs on a
// copy, never under the lock, so the receiver is never held up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vr::agent::tasks {

struct TaskEntry {
  static constexpr size_t kMaxPath = 260;  // the field of the remote path, NUL included
  std::string path;          // package path on the server (at most 259 characters)
  uint32_t machine_id = 0;   // this agent's machine id when the task arrived
  uint32_t sender_addr = 0;  // host-order address of the server that sent it
  uint32_t sender_port = 0;
  uint32_t task_id = 0;
  uint32_t tries = 0;        // failed fetches so far
};

enum class StoreResult { kStored, kDuplicate, kFull };

class AgentTaskTable {
 public:
  static constexpr size_t kSlots = 128;

  // Stores a copy of the entry (`slot` receives the slot used).
  [[nodiscard]] StoreResult add(const TaskEntry& entry, size_t* slot = nullptr);
  // A copy of the entry at the take position (nullopt when that slot is empty)
  // and that position; the take position does not move.
  std::optional<TaskEntry> peek(size_t* position) const;
  // Writes the try count of the entry at `position`, when it still holds `task_id`.
  void set_tries(size_t position, uint32_t task_id, uint32_t tries);
  // Empties `position` when it still holds `task_id`.
  void remove(size_t position, uint32_t task_id);
  // Moves the take position on by one (modulo kSlots).
  void advance();
  // Empties every slot and puts the take position at 0.
  void clear();
  size_t count() const;
  size_t take_position() const;

 private:
  mutable std::mutex mu_;
  std::array<std::optional<TaskEntry>, kSlots> slots_{};
  size_t take_ = 0;
};

}  // namespace vr::agent::tasks
