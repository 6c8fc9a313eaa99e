// The intake of the agents' alerts: message 16007 queues a notice (the path of
// the alert file on the agent, the machine id and the sender's address); the
// intake's fetchers fetch each file into "Alerts" under the next free number,
// parse it, confirm it to the agent (16001), count it and tell the console
// (8092). An invalid alert is confirmed too and the agent is told to delete it
// (15001 with its own path); the file stays on the server, uncounted. The
// notice of a deleted machine's agent is only confirmed (nothing is fetched),
// so the agent stops announcing it; it takes its place in the queue like any
// other, so a peer that claims a deleted machine's id is held to the same bounds.
//
// Bounds: at most `max_queued` notices wait in all and `max_per_sender` of one
// sender; a notice over either is refused (the agent announces it again at its
// next resend). Several fetchers work at once, each sender's notices one at a
// time, so a peer that never answers holds up one fetcher and none of the
// other senders' alerts.
//
// Retries: a fetch that fails goes to the back of the queue and is tried again
// when 61 s or more have passed since its last try; after the 11th try it is
// dropped (the agent announces it again at its next resend). A notice not yet
// due is passed over by the fetchers. The queue lives in memory only.
//
// Pace: a fetcher takes the next due notice as soon as it is free; with none
// due it sleeps until a notice is queued, a fetch ends (the sender's next
// notice may go) or, while notices wait for their retry, `retry_check` has
// passed. No pause is made between notices: a burst of alerts is taken in at
// the pace of the transfers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/base/clock.h"
#include "server/alerts/alert_store.h"

namespace vr::alerts {

struct AlertNotice {
  static constexpr size_t kMaxRemotePath = 519;  // char[520]
  std::string remote_path;
  uint32_t machine_id = 0;
  uint32_t sender_ip = 0;  // host order
  bool deleted_machine = false;  // only confirmed, not fetched
};

// The messages the intake sends and the fetch it makes.
class AlertIntakeLink {
 public:
  virtual ~AlertIntakeLink() = default;
  // QFT get-file from the agent; 0 fetched.
  virtual int32_t fetch(uint32_t agent, const std::string& remote, const std::string& local,
                        std::stop_token st) = 0;
  // 16001 {remote path} to the agent's port 8100.
  virtual void confirm(uint32_t agent, const std::string& remote) = 0;
  // 15001 {remote path} to the agent's port 8100.
  virtual void refuse(uint32_t agent, const std::string& remote) = 0;
};

struct AlertIntakeTiming {
  uint32_t retry_seconds = 61;
  int32_t max_tries = 10;  // an item with more tries is dropped
  // How long a fetcher with nothing due sleeps at most while notices wait for
  // their retry (with an empty queue it sleeps until a notice comes).
  std::chrono::milliseconds retry_check{1000};
  size_t max_queued = 4096;    // notices waiting or fetched, in all
  size_t max_per_sender = 32;  // the same of one sender
  unsigned fetchers = 4;       // fetches at once
};

class AlertIntake {
 public:
  AlertIntake(AlertStore& store, AlertIntakeLink& link, const Clock& clock, AlertIntakeTiming timing = {});
  ~AlertIntake();  // stops and joins the fetchers
  AlertIntake(const AlertIntake&) = delete;
  AlertIntake& operator=(const AlertIntake&) = delete;

  // Queues a notice under "ALERTSQMTX". 1 queued; 0 refused (an empty or
  // too long path, the queue or the sender's share of it full, no memory).
  // `deleted_machine`: the notice is only to be confirmed.
  int PushAlertNotice(uint32_t machine_id, const std::string& remote_path, uint32_t sender_ip,
                      bool deleted_machine = false);
  // 1 finished with (taken in, or invalid); 0 the fetch failed (retry later).
  int FetchAlertFile(const AlertNotice& notice, std::stop_token st = {});

  // One step of a fetcher: the first due notice whose sender has no fetch
  // under way is fetched (or dropped after its last try). False when there
  // was none.
  bool Step(std::stop_token st = {});
  // Notices waiting or being fetched.
  size_t queued() const;

  bool start();
  void stop();

 private:
  struct Item {
    std::unique_ptr<AlertNotice> notice;
    int32_t tries = 0;
    uint32_t last_try = 0;  // seconds since 1970
  };
  void daz_handle_alert_thread(std::stop_token st);
  // Step; `*seen` gets the count of changes it looked at.
  bool step(std::stop_token st, uint64_t* seen);
  // Sleeps until the queue changed after `seen`, retry_check passed while
  // notices wait, or a stop. False at the stop.
  bool wait_for_work(std::stop_token st, uint64_t seen);
  void forget_locked(uint32_t sender);

  AlertStore& store_;
  AlertIntakeLink& link_;
  const Clock& clock_;
  const AlertIntakeTiming timing_;
  mutable std::mutex queue_mu_;  // ALERTSQMTX
  // Guarded by queue_mu_:
  std::list<Item> queue_;
  size_t in_flight_ = 0;
  std::unordered_map<uint32_t, size_t> per_sender_;  // notices of a sender, waiting or fetched
  std::unordered_set<uint32_t> fetching_;            // senders with a fetch under way
  uint64_t changes_ = 0;  // notices queued and fetches ended, counted for the sleepers
  std::condition_variable_any wait_cv_;  // with queue_mu_: a change
  std::vector<std::jthread> threads_;
};

}  // namespace vr::alerts
