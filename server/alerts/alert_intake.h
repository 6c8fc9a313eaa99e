// The intake of the agents' alerts: message 16007 queues a notice (the path of
// the alert file on the agent, the machine id and the sender's address); the
// intake thread fetches each file into "Alerts" under the next free number,
// parses it, confirms it to the agent (16001), counts it and tells the console
// (8092). An invalid alert is confirmed too and the agent is told to delete it
// (15001 with its own path); the file stays on the server, uncounted.
//
// Retries: a fetch that fails goes to the back of the queue and is tried again
// when 61 s or more have passed since its last try; after the 11th try it is
// dropped (the agent announces it again at its next resend). An item that is
// not yet due stays at the front and those behind it wait. The queue lives in
// memory only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "common/base/clock.h"
#include "server/alerts/alert_store.h"

namespace vr::alerts {

struct AlertNotice {
  static constexpr size_t kMaxRemotePath = 519;  // char[520]
  std::string remote_path;
  uint32_t machine_id = 0;
  uint32_t sender_ip = 0;  // host order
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
  std::chrono::milliseconds pass_pause{1000};
  std::chrono::milliseconds step_pause{10};
};

class AlertIntake {
 public:
  AlertIntake(AlertStore& store, AlertIntakeLink& link, const Clock& clock, AlertIntakeTiming timing = {});
  ~AlertIntake();  // stops and joins the thread
  AlertIntake(const AlertIntake&) = delete;
  AlertIntake& operator=(const AlertIntake&) = delete;

  // Queues a notice under "ALERTSQMTX". 1 queued; 0 refused (an empty or
  // too long path, no memory).
  int PushAlertNotice(uint32_t machine_id, const std::string& remote_path, uint32_t sender_ip);
  // 1 finished with (taken in, or invalid); 0 the fetch failed (retry later).
  int FetchAlertFile(const AlertNotice& notice, std::stop_token st = {});

  // One look at the front item, as the thread makes it. False when the queue
  // is empty or its front item is not yet due.
  bool Step(std::stop_token st = {});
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
  bool pause(std::stop_token st, std::chrono::milliseconds d);

  AlertStore& store_;
  AlertIntakeLink& link_;
  const Clock& clock_;
  const AlertIntakeTiming timing_;
  mutable std::mutex queue_mu_;  // ALERTSQMTX
  std::deque<Item> queue_;       // guarded by queue_mu_
  std::mutex wait_mu_;
  std::condition_variable_any wait_cv_;
  std::jthread thread_;
};

}  // namespace vr::alerts
