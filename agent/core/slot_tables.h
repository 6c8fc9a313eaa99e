// The agent's deletion and notice queues: fixed rings of slots that the
// receiver fills and one worker thread each works off. (The task table of
// message 8000 belongs to the task intake.)
//
//   FileDeleteQueue     4096 file names to delete (8191, 15001, 16001), 5 tries each
//   DelFileNoticeQueue  512 result notices (8190, 8192) to send again, 10 tries each
//
// A new entry goes into the first empty slot at or after the table's take
// position (up to the last slot, then from slot 0 up to the take position); no
// empty slot means the table is full. The taking side looks at the slot at its
// take position and moves on by one, so retries are paced by full passes; with
// every slot empty it sleeps (wait_for_entry) until an entry is added.
// Each table keeps its own lock (adding and taking run on different threads).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vr::agent {

template <typename Entry, size_t N>
class SlotTable {
 public:
  static constexpr size_t kSlots = N;

  // Stores the entry; the slot used, or nullopt when the table is full.
  std::optional<size_t> add(Entry e) {
    {
      std::lock_guard lock(mu_);
      for (size_t k = 0; k < N; ++k) {
        const size_t i = (take_ + k) % N;
        if (!slots_[i]) {
          slots_[i] = std::move(e);
          ++used_;
          cv_.notify_all();
          return i;
        }
      }
    }
    return std::nullopt;
  }

  // Waits until the table holds an entry or `stop` is requested; true when
  // it holds one.
  bool wait_for_entry(std::stop_token stop) {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, stop, [this] { return used_ > 0; });
  }

  // Calls fn with the slot at the take position (empty or not), then advances the
  // take position by one. fn may change or empty the slot.
  void visit_take(const std::function<void(std::optional<Entry>&)>& fn) {
    std::lock_guard lock(mu_);
    visit_locked(take_, fn);
    take_ = (take_ + 1) % N;
  }

  // A copy of the slot at the take position with its index (nullopt when it is
  // empty); the take position advances either way. The caller works on the copy
  // without the lock and puts the outcome back with update().
  std::optional<std::pair<size_t, Entry>> peek_and_advance() {
    std::lock_guard lock(mu_);
    const size_t i = take_;
    take_ = (take_ + 1) % N;
    if (!slots_[i]) return std::nullopt;
    return std::make_pair(i, *slots_[i]);
  }

  // Calls fn with slot i under the lock.
  void update(size_t i, const std::function<void(std::optional<Entry>&)>& fn) {
    std::lock_guard lock(mu_);
    if (i < N) visit_locked(i, fn);
  }

  bool any_of(const std::function<bool(const Entry&)>& pred) const {
    std::lock_guard lock(mu_);
    for (const auto& s : slots_) {
      if (s && pred(*s)) return true;
    }
    return false;
  }

  // Empties every slot and puts the take position at 0.
  void clear() {
    std::lock_guard lock(mu_);
    for (auto& s : slots_) s.reset();
    take_ = 0;
    used_ = 0;
  }

  size_t take_position() const {
    std::lock_guard lock(mu_);
    return take_;
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    std::vector<Entry> out;
    for (const auto& s : slots_) {
      if (s) out.push_back(*s);
    }
    return out;
  }

 private:
  // Calls fn with slot i and keeps the count of used slots (under mu_).
  void visit_locked(size_t i, const std::function<void(std::optional<Entry>&)>& fn) {
    const bool was = slots_[i].has_value();
    fn(slots_[i]);
    const bool now = slots_[i].has_value();
    if (was && !now) --used_;
    if (!was && now) {
      ++used_;
      cv_.notify_all();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::array<std::optional<Entry>, N> slots_{};
  size_t take_ = 0;
  size_t used_ = 0;  // slots holding an entry
};

struct FileDeleteEntry {
  static constexpr size_t kMaxName = 523;
  static constexpr uint32_t kMaxTries = 5;
  std::string path;          // checked local path
  uint32_t tries = 0;
};

struct NoticeEntry {
  static constexpr size_t kMaxData = 2048;
  static constexpr uint32_t kMaxTries = 10;
  std::vector<uint8_t> data;
  uint32_t message_id = 0;   // 8190 or 8192
  uint32_t tries = 0;
};

using FileDeleteQueue = SlotTable<FileDeleteEntry, 4096>;
using DelFileNoticeQueue = SlotTable<NoticeEntry, 512>;

}  // namespace vr::agent
