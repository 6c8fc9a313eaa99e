// The agent: one object that owns the state of a running vragent — its paths,
// settings, machine record, endpoints (8100 for messages, 700 for file
// transfer), work tables and threads — so one process can run several agents.
//
// Life cycle (hooks of the service front end):
//   AgentStart        endpoint 8100, folders (Temp emptied), log, products.dat
//                     (restored from its backup or made from the template;
//                     backed up only after a clean load), vragent.ini, the start
//                     report, endpoint 700 and its file serving, the threads, the
//                     first antivirus status. 0 running; 2 no endpoint 8100; 4 no
//                     products.dat; 5 no endpoint 700; 6 a thread cannot start.
//                     A start that fails after endpoint 8100 is open stops what
//                     it started (and tells the server it is going) before it
//                     returns.
//   AgentWaitForStop  returns when a stop was requested.
//   AgentRequestStop  asks for the stop (signals, message 400/401 failures).
//   AgentStop         once: stops the periodic reports, saves the last antivirus
//                     status, sends 108050, stops file serving, stops endpoint
//                     8100 (so the receiver's wait ends), joins every thread it
//                     started, closes the endpoint. Always 1.
//
// Extension: handlers of messages that other parts of the agent own (task
// intake, alerts, update settings, authentication) are added with set_handler(),
// and parts with threads of their own with add_part(), both before AgentStart.
// Parts start after file serving and before the receiver, in the order added;
// they stop after the stop notice, while endpoint 8100 still works, in reverse.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ini/agent_ini.h"
#include "agent/core/agent_paths.h"
#include "agent/core/machine_id.h"
#include "agent/core/slot_tables.h"
#include "agent/products/products_db.h"
#include "common/avstats/avstats.h"
#include "common/base/machine_env.h"
#include "common/port/log_file.h"
#include "common/proto/machine_records.h"
#include "qcomm/qcomm.h"
#include "qcomm/received_message.h"

namespace vr {
class QftServerThread;
}  // namespace vr

namespace vr::agent {

// AgentStart results.
enum : int {
  kAgentStarted = 0,
  kAgentNoEndpoint = 2,
  kAgentNoProducts = 4,
  kAgentNoTransferEndpoint = 5,
  kAgentNoThread = 6,
};

// Inform record kinds the agent sends.
inline constexpr uint16_t kInformKindRegister = 202;  // with 108041
inline constexpr uint16_t kInformKindStatus = 518;    // with 108040 and 108050
// The first and every 24th report refresh and send the antivirus status.
inline constexpr uint32_t kAvStatsEveryReports = 24;
inline constexpr int32_t kDefaultInformInterval = 20;

struct AgentConfig {
  MachineEnv env;                  // home = program folder; address; root; port offset
  uint32_t port = 8100;            // application port of the message endpoint
  uint32_t transfer_port = 700;    // application port of the file-transfer endpoint
  uint32_t version = 0;            // agent version number (agent_version.h)
  std::optional<MachineIdSources> id_sources;          // default: the system's
  std::function<std::string()> computer_name;          // default: see agent.cpp
  std::function<std::string()> os_name;                // default: GetOsDisplayName
  bool log_echo = false;           // copy log lines to standard output
};

// A received message as handlers see it, and its answer (given at most once);
// the receiver releases the message after its handler returns.
using AgentMessage = qcomm::ReceivedMessage;
using AgentReply = qcomm::AnswerOnce;

class Agent;
using AgentHandler = std::function<void(Agent&, const AgentMessage&, AgentReply&)>;

class Agent {
 public:
  explicit Agent(AgentConfig config);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // ---- service hooks ----
  [[nodiscard]] int AgentStart();
  int AgentWaitForStop();
  int AgentStop();
  void AgentRequestStop();
  bool stop_requested() const { return main_stop_.load(); }

  // ---- settings, registration and status ----
  // 0 done; -1 vragent.ini cannot be loaded (nothing changed).
  int LoadAgentSettings();
  // Re-reads [LocalData] KVTServ; false only for a name that cannot be resolved.
  bool ResolveServerAddress();
  // 108040 (registers with 108041 while no id is stored) or 108050. 1 sent, -1 not.
  int InformServer(uint32_t message_id);
  // Sends [AVStats] as 25001 to the server. Returns 0.
  int SendAvStatus();
  // 25003: sends the current record, then saves it into [AVStats]. 0 saved, else 2.
  int SendAvStatusNow();

  // ---- extension ----
  void set_handler(uint32_t id, AgentHandler handler);
  // `start` returns 0 when the part runs; `stop` joins whatever it started.
  void add_part(std::string name, std::function<int()> start, std::function<void()> stop);
  // Called by the 8190/8192 handler after the notice went to the server (task
  // id, result path): the task part shows the task's end message.
  void set_result_forwarded_hook(std::function<void(uint32_t, const std::string&)> fn);

  // ---- for handlers and other parts of the agent ----
  const AgentConfig& config() const { return config_; }
  const AgentPaths& paths() const { return paths_; }
  AgentIni& ini() { return ini_; }
  LogFile& log() { return log_; }
  QcommHandle endpoint() const { return endpoint_; }
  uint32_t server_address() const { return server_addr_.load(); }
  // The machine's address as the server sees it: the machine's own address
  // (VR_MACHINE_ADDR, else 127.0.0.1) until a task message tells it.
  uint32_t own_address() const { return own_addr_.load(); }
  void set_own_address(uint32_t addr) { own_addr_.store(addr); }
  // The machine id stored in vragent.ini, 0 when none.
  uint32_t stored_machine_id() const;
  proto::MachineRecord machine_record() const;
  int32_t inform_interval() const { return inform_interval_.load(); }
  FileDeleteQueue& delete_queue() { return *delete_queue_; }
  DelFileNoticeQueue& notice_queue() { return *notice_queue_; }
  // products.dat, loaded from AgentStart to AgentStop.
  ProductsDb& products() { return *products_; }
  // Sends to the server's port 8200.
  int32_t send_to_server(uint32_t id, std::span<const uint8_t> data, bool wait);
  // Hook of the product-status report (message 31002): machine id and path.
  void set_product_status_reporter(std::function<void(uint32_t, std::string)> fn);
  void report_product_status(uint32_t machine_id, std::string path);
  void result_forwarded(uint32_t task_id, const std::string& path);

  // Removes every file under `folder`, recursing (links removed, not
  // followed), then the folder itself. Always 1.
  static int RemoveFolderTree(const std::string& folder);

 private:
  struct Part {
    std::string name;
    std::function<int()> start;
    std::function<void()> stop;
  };

  int fail_start(int code);
  bool resolve_text(const std::string& text, uint32_t* addr);
  void MessageReceiver(std::stop_token st);
  void FileDeleteQueueThread(std::stop_token st);
  void DelFileNoticeQueueThread(std::stop_token st);
  void StatusReportThread(std::stop_token st);
  // Interruptible sleep; false when the stop was requested.
  bool pause(std::stop_token st, std::chrono::milliseconds d);

  const AgentConfig config_;
  const AgentPaths paths_;
  AgentIni ini_;
  LogFile log_;
  MachineIdSources id_sources_;

  std::map<uint32_t, AgentHandler> handlers_;  // set before start, read by the receiver
  std::vector<Part> parts_;
  size_t parts_started_ = 0;

  QcommHandle endpoint_ = nullptr;
  QcommHandle transfer_endpoint_ = nullptr;
  std::mutex qft_mu_;  // a stop request may come from another thread while the agent stops
  std::unique_ptr<QftServerThread> qft_;  // guarded by qft_mu_

  std::atomic<uint32_t> server_addr_{0};
  std::atomic<uint32_t> own_addr_{0};
  std::atomic<int32_t> inform_interval_{kDefaultInformInterval};

  mutable std::mutex record_mu_;
  proto::MachineRecord record_;  // guarded by record_mu_

  std::unique_ptr<ProductsDb> products_;

  std::mutex inform_mu_;          // one report at a time
  uint32_t report_counter_ = 0;   // guarded by inform_mu_
  bool reresolve_ = true;         // guarded by inform_mu_

  std::mutex avstats_mu_;
  std::optional<AvStatsRecord> last_avstats_;  // guarded by avstats_mu_

  std::mutex hook_mu_;
  std::function<void(uint32_t, std::string)> product_status_reporter_;  // guarded by hook_mu_
  std::function<void(uint32_t, const std::string&)> result_forwarded_;  // guarded by hook_mu_

  std::unique_ptr<FileDeleteQueue> delete_queue_;
  std::unique_ptr<DelFileNoticeQueue> notice_queue_;

  std::atomic<bool> main_stop_{false};
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::once_flag stop_once_;
  std::atomic<bool> started_{false};

  std::jthread status_thread_;
  std::jthread receiver_;
  std::jthread delete_thread_;
  std::jthread notice_thread_;
};

// The handlers of the receiver's own messages (installed by the constructor).
void install_receiver_handlers(Agent& agent);

}  // namespace vr::agent
