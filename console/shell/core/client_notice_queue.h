// ClientNoticeQueue: the notices about client machines that the server relays
// to the console (108040 online, 108050 offline, 8092 alerts changed), applied
// to the client list and the Clients page by a small fixed set of workers.
//
// A network of thousands of agents sends a steady stream of these; a thread per
// notice (and an 8091 question per notice) would cost more than the page they
// refresh. So notices wait in a queue keyed by machine (the machine id, or for a
// client without one its name and address, as the notices match nodes), and a
// burst for one machine coalesces into one pending entry: its last online or
// offline state, and whether its icon is to be asked about. A worker takes a
// machine's entry and refreshes its row once, then asks 8091 once. A machine
// whose entry a worker is applying gets a new entry that waits until that
// worker is done, so the row always ends in the machine's last state.
//
// Bounds: at most `max_pending` machines wait; a notice for another one is
// refused (the caller logs it; the page's next refresh corrects the list).
//
// Lifetime: start() starts the workers; stop() asks them to stop, joins them
// and refuses later notices (entries still waiting are dropped). The destructor
// stops. The context and the windows outlive the queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/proto/machine_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

class ClientNoticeQueue {
 public:
  static constexpr size_t kDefaultWorkers = 2;
  static constexpr size_t kDefaultMaxPending = 50000;

  ClientNoticeQueue(ConsoleContext& ctx, ConsoleUi& ui, size_t workers = kDefaultWorkers,
                    size_t max_pending = kDefaultMaxPending);
  ~ClientNoticeQueue();
  ClientNoticeQueue(const ClientNoticeQueue&) = delete;
  ClientNoticeQueue& operator=(const ClientNoticeQueue&) = delete;

  // Starts the workers; false when a thread could not be made or after stop().
  [[nodiscard]] bool start();
  // Stops and joins the workers; later notices are refused. Safe to call twice.
  void stop();

  // A notice; false when it was refused (stopped, or the queue is full).
  [[nodiscard]] bool push_online(const proto::InformRecord& inform);
  [[nodiscard]] bool push_offline(const proto::InformRecord& inform);
  [[nodiscard]] bool push_icon(uint32_t machine_id);

  // Whether nothing waits and no worker is applying a notice (tests).
  bool idle() const;
  size_t workers() const { return worker_count_; }

 private:
  enum class State { kNone, kOnline, kOffline };
  struct Entry {
    State state = State::kNone;
    proto::InformRecord inform;  // the last online or offline record
    bool icon = false;           // the alert bits are to be asked about
    uint32_t icon_id = 0;
  };
  // Adds to the machine's entry; false when refused.
  bool merge(const std::string& key, const std::function<void(Entry&)>& change);
  void run(std::stop_token stop);
  void apply(const Entry& e);

  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  const size_t worker_count_;
  const size_t max_pending_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::unordered_map<std::string, Entry> pending_;  // guarded by mutex_
  std::deque<std::string> ready_;                   // keys a worker may take, oldest first; guarded by mutex_
  std::unordered_set<std::string> busy_;            // keys being applied; guarded by mutex_
  bool stopped_ = false;                            // guarded by mutex_
  std::vector<std::jthread> threads_;               // started and joined by the owner's thread
};

}  // namespace vr::console
