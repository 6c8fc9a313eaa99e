// The console relay's queue and sender (see console_relay.h).
#include "server/core/console_relay.h"

#include <functional>
#include <system_error>

namespace vr::server {

ConsoleRelay::ConsoleRelay(Send send, size_t capacity, std::chrono::milliseconds gather, size_t owner_share,
                           size_t max_bytes)
    : send_(std::move(send)),
      capacity_(capacity),
      gather_(gather),
      owner_share_(owner_share),
      max_bytes_(max_bytes),
      owner_bytes_(max_bytes / kOwnerBytesPart) {}

ConsoleRelay::~ConsoleRelay() { stop(); }

// False when the sender already runs as well as when the system cannot create a thread.
bool ConsoleRelay::start() {
  if (thread_.joinable()) return false;
  try {
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// The join comes before the lock because the sender needs mutex_ to finish. Notices still waiting
// are discarded unsent and are not added to dropped_. It must not be called from within send_,
// where the thread would join itself.
void ConsoleRelay::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
  thread_ = std::jthread();
  std::lock_guard lock(mutex_);
  order_.clear();
  entries_.clear();
  per_owner_.clear();
  bytes_ = 0;
}

// With an id, the name and address stay out of the key, so a newer notice replaces the waiting one
// even after either has changed. Without an id the two together stand for the machine.
ConsoleRelay::Key ConsoleRelay::machine_key(uint32_t machine_id, std::string_view name, uint32_t ipv4) {
  if (machine_id != 0) return Key{machine_id, 0, {}};
  return Key{0, ipv4, std::string(name)};
}

ConsoleRelay::Key ConsoleRelay::notice_key(uint32_t machine_id, uint32_t id) { return Key{machine_id, 0, {}, 0, id}; }

// The first part that is set decides the hash, so a notice with a serial is hashed by that alone.
size_t ConsoleRelay::KeyHash::operator()(const Key& k) const noexcept {
  if (k.serial != 0) return std::hash<uint64_t>{}(k.serial) ^ 0x5bd1e995u;
  if (k.kind != 0) return std::hash<uint64_t>{}((static_cast<uint64_t>(k.kind) << 32) | k.machine_id) ^ 0x27d4eb2fu;
  if (k.machine_id != 0) return std::hash<uint32_t>{}(k.machine_id);
  return std::hash<std::string>{}(k.name) ^ (static_cast<size_t>(k.ipv4) * 0x9E3779B97F4A7C15ull);
}

void ConsoleRelay::post(Key key, uint32_t id, std::vector<uint8_t> data) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = post_locked(std::move(key), id, std::move(data));
  }
  if (wake) cv_.notify_one();
}

// A fresh serial makes each key unique, so these notices do not replace one another. In exchange a
// machine is held to its share: with a share of 3, a fourth notice is dropped while three wait.
// Machine 0 has no share and is bound by the common limits alone.
void ConsoleRelay::post_in_order(uint32_t id, std::vector<uint8_t> data, uint32_t machine) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (machine != 0) {
      const auto it = per_owner_.find(machine);
      const Share have = it == per_owner_.end() ? Share{} : it->second;
      if (have.notices >= owner_share_ || have.bytes + data.size() > owner_bytes_) {
        ++dropped_;
        return;
      }
    }
    Key key;
    key.machine_id = machine;
    key.serial = ++serial_;
    wake = post_locked(std::move(key), id, std::move(data));
  }
  if (wake) cv_.notify_one();
}

// Undoes the counting of post_locked, so it must run once for each entry leaving the queue, while
// its key and size can still be read.
void ConsoleRelay::left_locked(const Key& key, size_t bytes) {
  bytes_ -= bytes;
  if (key.serial == 0 || key.machine_id == 0) return;
  const auto it = per_owner_.find(key.machine_id);
  if (it == per_owner_.end()) return;
  it->second.bytes -= bytes;
  if (--it->second.notices == 0) per_owner_.erase(it);
}

bool ConsoleRelay::post_locked(Key key, uint32_t id, std::vector<uint8_t> data) {
  const size_t size = data.size();
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // The replaced notice keeps its place in order_, so frequent updates do not push a machine to
    // the back. The new data may be larger, which is why the limits are checked again.
    bytes_ = bytes_ - it->second.data.size() + size;
    it->second = Notice{id, std::move(data)};
    ++replaced_;
    trim_locked();
    return false;
  }
  // A notice larger than the whole byte limit is refused at once; queued, it would push out
  // everything before it and then itself.
  if (capacity_ == 0 || size > max_bytes_) {
    ++dropped_;
    return false;
  }
  if (key.serial != 0 && key.machine_id != 0) {
    Share& share = per_owner_[key.machine_id];
    ++share.notices;
    share.bytes += size;
  }
  bytes_ += size;
  entries_.emplace(key, Notice{id, std::move(data)});
  order_.push_back(std::move(key));
  trim_locked();
  // A sender in a stream (gathering, or sending and gathering next) needs
  // a call only when the batch is full; otherwise also for the first
  // notice, which it waits for.
  const bool wake = order_.size() == kBatch || (!streaming_ && order_.size() == 1);
  if (wake) ++wakeups_;
  return wake;
}

// The oldest go first: with a capacity of 2 and A and B waiting, posting C drops A.
void ConsoleRelay::trim_locked() {
  while (!order_.empty() && (entries_.size() > capacity_ || bytes_ > max_bytes_)) {
    const auto it = entries_.find(order_.front());
    if (it != entries_.end()) {
      left_locked(order_.front(), it->second.data.size());
      entries_.erase(it);
      ++dropped_;
    }
    order_.pop_front();
  }
}

size_t ConsoleRelay::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

uint64_t ConsoleRelay::replaced() const {
  std::lock_guard lock(mutex_);
  return replaced_;
}

uint64_t ConsoleRelay::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

size_t ConsoleRelay::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

uint64_t ConsoleRelay::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

uint64_t ConsoleRelay::wakeups() const {
  std::lock_guard lock(mutex_);
  return wakeups_;
}

void ConsoleRelay::run(std::stop_token st) {
  std::vector<Notice> batch;
  batch.reserve(kBatch);
  bool sent_last = false;  // the last pass sent a batch
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(mutex_);
      if (!sent_last && order_.empty()) {
        // Nothing came during the last gathering moment: parked until the
        // first notice of the next stream.
        streaming_ = false;
        // The wait gives false when a stop is requested and nothing is queued.
        if (!cv_.wait(lock, st, [this] { return !order_.empty(); })) return;
      }
      streaming_ = true;
      // A moment for more notices to join (a machine's newer notice still
      // replaces its waiting one meanwhile). After a send the moment begins
      // at once, whether or not a notice came yet: a steady stream of
      // notices then costs one timed wake-up a batch, and no post wakes it.
      (void)cv_.wait_for(lock, st, gather_, [this] { return order_.size() >= kBatch; });
      if (st.stop_requested()) return;
      while (!order_.empty() && batch.size() < kBatch) {
        auto it = entries_.find(order_.front());
        // The size is needed here, before the data is moved into the batch and while the key is
        // still at the front.
        if (it != entries_.end()) left_locked(order_.front(), it->second.data.size());
        order_.pop_front();
        if (it == entries_.end()) continue;
        batch.push_back(std::move(it->second));
        entries_.erase(it);
      }
    }
    sent_last = !batch.empty();
    if (!sent_last) continue;
    // Sent without the lock, so posts go on during a slow send.
    send_(batch);
    std::lock_guard lock(mutex_);
    sent_ += batch.size();
  }
}

}  // namespace vr::server
