// FetchLanes: the server's fetches from the file services of other machines
// run side by side, so a fetch for one machine never waits for a fetch for
// another, nor a fetch for the console for the machines' fetches.
//
// Each fetch is admitted first and then waits for its turn:
//   - a machine (an address, in its lane) has one fetch running at a time; at
//     most kMaxPerPeer of its fetches are admitted, the rest are refused;
//   - the machines' lane runs at most `max_running` fetches at once and admits
//     at most `max_admitted` (running or waiting), so silent or slow file
//     services hold a bounded number of workers and descriptors;
//   - the console's lane (the logged-in console's address) is counted apart
//     with its own bounds: however many machines' fetches run or wait, the
//     console's fetch begins as soon as its own earlier fetch ended.
// Each fetch has its own deadlines (the transfer's wait for the file's size
// and for each block), so a silent service holds only its own machine's lane,
// and only until its deadline.
//
// A Ticket is the admission; it releases its place when destroyed. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>

namespace vr::server {

struct FetchLaneLimits {
  size_t max_running = 16;       // machines' fetches running at once
  size_t max_admitted = 64;      // machines' fetches running or waiting
  size_t console_admitted = 16;  // the console's fetches running or waiting
};

class FetchLanes {
 public:
  enum class Lane { kConsole = 0, kMachines = 1 };
  using Limits = FetchLaneLimits;
  static constexpr size_t kMaxPerPeer = 4;

  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket();
    bool running() const { return running_; }

   private:
    friend class FetchLanes;
    Ticket(FetchLanes* lanes, uint64_t key, Lane lane) : lanes_(lanes), key_(key), lane_(lane) {}
    FetchLanes* lanes_;
    uint64_t key_;
    Lane lane_;
    bool running_ = false;
  };

  FetchLanes() : FetchLanes(Limits{}) {}
  explicit FetchLanes(Limits limits) : limits_(limits) {}
  FetchLanes(const FetchLanes&) = delete;
  FetchLanes& operator=(const FetchLanes&) = delete;

  // Admits a fetch for `peer` in `lane`; nullopt when the lane or the peer
  // holds its most already.
  [[nodiscard]] std::optional<Ticket> admit(uint32_t peer, Lane lane);
  // Begins the fetch when its turn has come (its peer runs none, and the
  // machines' lane is below max_running); false, without waiting, otherwise.
  [[nodiscard]] bool try_begin(Ticket& ticket);
  // Waits for the turn and begins; false when `stop` was requested first.
  [[nodiscard]] bool wait_begin(Ticket& ticket, std::stop_token stop);

  size_t running(Lane lane) const;
  size_t admitted(Lane lane) const;
  size_t waiting() const;  // tickets inside wait_begin (tests)

 private:
  struct Peer {
    size_t admitted = 0;
    bool running = false;
  };
  bool try_begin_locked(Ticket& ticket);
  void release(Ticket& ticket);

  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable_any turn_;
  // Guarded by mu_:
  std::unordered_map<uint64_t, Peer> peers_;  // only peers with admitted fetches
  size_t running_[2] = {0, 0};
  size_t admitted_[2] = {0, 0};
  size_t waiting_ = 0;
};

}  // namespace vr::server
