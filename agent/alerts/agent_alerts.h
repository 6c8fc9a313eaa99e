// The agent's alert files: the local product writes an alert file and sends
// its path with message 16000; the agent numbers it, stamps the machine's
// identity into it, keeps it in "Alerts" and announces it to the server
// (16007). The server fetches it and confirms with 16001, upon which the
// receiver deletes the file and its companion result (handlers.cpp). Alerts
// not confirmed are announced again at start and every 30 minutes.
//
// AlertWriterThread (one per 16000, owned here and joined at stop):
//   1. The source file is read only when it is a regular file, as a typed
//      config file.
//   2. Under the next number of `alert.count` (docs/protocol.md): with a
//      [General] Task key, the file it names (a regular file) is copied to
//      "Alerts/%.8X.alert.rsp" and the key set to that path.
//   3. [General] Machine_ID (hex) and Machine_IP (the own address) are set;
//      Machine_name, Date and Time are filled in when the product left them
//      out. The file is written as "%.8X.alert.tmp" and renamed to
//      "%.8X.alert" (never over an existing file; a number whose file exists
//      is skipped).
//   4. SendAlertNotice: 16007 {u32 machine id, path and NUL} to the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/base/clock.h"

namespace vr::agent {

class Agent;

// What the alert writer needs of the agent.
struct AlertEnv {
  std::string alerts_dir;  // "Alerts"
  const Clock* clock = nullptr;
  std::function<uint32_t()> machine_id;           // the stored machine id
  std::function<uint32_t()> own_address;          // host order
  std::function<std::string()> computer_name;
  // 16007 to the server; the qcomm result (1 taken).
  std::function<int32_t(uint32_t machine_id, const std::string& path)> send_notice;
  std::function<void(const std::string&)> log;
};

class AgentAlerts {
 public:
  explicit AgentAlerts(AlertEnv env, std::chrono::milliseconds resend_interval = std::chrono::minutes(30));
  ~AgentAlerts();  // Stop()
  AgentAlerts(const AgentAlerts&) = delete;
  AgentAlerts& operator=(const AgentAlerts&) = delete;

  // Starts the resend thread (its first pass runs at once). 0 started.
  [[nodiscard]] int StartAlertResendThread();
  // Stops the resend thread and joins every writer.
  void Stop();

  // 16000: starts an AlertWriterThread for the source file. 1 started, 0 not.
  int NewAlert(const std::string& source_path);
  // The writer's work, without the thread and the notice: the new alert
  // file's path, or nullopt when the source, its Task file or the alert
  // cannot be read or written.
  std::optional<std::string> WriteAlertFile(const std::string& source_path);
  // true when the server took the notice (qcomm returned 1).
  bool SendAlertNotice(const std::string& alert_path);
  // Announces every "*.alert" of the folder again. The number announced.
  int ResendAlerts();

 private:
  void AlertWriterThread(std::string source_path);
  void AlertResendThread(std::stop_token st);
  void reap_writers(bool all);
  void log(const std::string& line) const;

  const AlertEnv env_;
  const std::chrono::milliseconds resend_interval_;
  std::mutex writers_mu_;
  struct Writer {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Writer> writers_;  // guarded by writers_mu_
  bool stopping_ = false;      // guarded by writers_mu_
  std::mutex wait_mu_;
  std::condition_variable_any wait_cv_;
  std::jthread resend_;
};

// Puts the alert part into the agent (before AgentStart): the part "alerts"
// (resend thread; writers joined at its stop) and the handler of 16000.
// `resend_interval`: the time between resend passes.
void install_alert_part(Agent& agent, std::chrono::milliseconds resend_interval = std::chrono::minutes(30));

}  // namespace vr::agent
