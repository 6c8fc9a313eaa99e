// The management server: one object that owns every table, thread and the
// messaging endpoint of a running server, so a test process can run several.
//
// Life cycle:
//   ServerStart      builds the paths, writes the first-start template, reads
//                    vrserver.ini, checks the running-task files (SelfCheck),
//                    loads the machine and group register, the antivirus
//                    statistics, the running tasks, the schedule and the
//                    clean-up ages, opens the endpoint on port 8200 and starts
//                    the threads (the clean-up among them); the request dispatcher starts last,
//                    after everything it serves is loaded. 0 running; 2 the
//                    endpoint cannot be opened; 4 the register cannot be loaded;
//                    5 a thread cannot be started (1, a lock that cannot be
//                    created, cannot occur: the locks are members). A failed
//                    start stops what it started and saves nothing it did not load.
//   ServerRequestStop the stop hook (signals, service manager): asks for the stop.
//   ServerWaitForStop waits for that request, then ServerStop.
//   ServerStop       once: tells the logged-in console (8104, or 8923 after the
//                    settings tool was started), stops the endpoint, joins the
//                    threads (the clean-up and a client upgrade included) and
//                    workers (time limit, then waits on), saves the
//                    task id, the register, the statistics, the running tasks and
//                    the schedule that were loaded.
//
// Extension: messages handled by other parts of the server are added with
// set_handler() before ServerStart; the dispatcher calls them on its thread.
#pragma once

#include <atomic>
#include <chrono>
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
#include <utility>
#include <vector>

#include "common/base/clock.h"
#include "common/base/log_throttle.h"
#include "common/base/machine_env.h"
#include "qcomm/qcomm.h"
#include "qcomm/received_message.h"
#include "server/core/console_relay.h"
#include "server/core/console_session.h"
#include "server/core/fetch_lanes.h"
#include "server/core/login_guard.h"
#include "server/core/server_paths.h"
#include "server/core/server_settings.h"
#include "server/register/register_guard.h"
#include "common/base/worker_pool.h"

namespace vr {
class LogFile;
class AvStatsStore;
}  // namespace vr
namespace vr::sched {
class TaskIdCounter;
class TaskLauncher;
class Scheduler;
class SchedRequests;
class PendingTaskFolder;
}  // namespace vr::sched
namespace vr::delivery {
class ServerTaskServices;
class QcommAgentLink;
}
namespace vr::tasks {
class ActiveTaskTable;
}
namespace vr::cleaner {
class ResultCleaner;
}
namespace vr::upgrade {
class ClientUpgrade;
}
namespace vr::alerts {
class ServerAlerts;
}

namespace vr::mail {
class ServerAlertMail;
}

namespace vr::server {

class MachineRegister;
class RegisterSaver;
class RegisterGate;
class ConsoleFiles;
class RegisterNotices;
class SchedConsole;

// The open-file limit of the installed service: a connection or two per agent
// for 100,000 agents, with room for transfers, files and the consoles.
inline constexpr uint32_t kServiceOpenFiles = 262144;

// ServerStart results.
enum : int32_t {
  kStartOk = 0,
  kStartNoMutex = 1,
  kStartNoEndpoint = 2,
  kStartNoRegister = 4,
  kStartNoThread = 5,
};

struct ServerConfig {
  MachineEnv env;                  // home = server folder; machine address; port offset
  const Clock* clock = nullptr;    // null: the system clock
  uint32_t port = 8200;            // application port of the endpoint
  std::chrono::milliseconds join_limit{10000};
  std::chrono::milliseconds avs_report_wait{10000};  // an agent's answer to 31001
  std::chrono::milliseconds cleaner_cadence{60000};  // between clean-up passes
  std::chrono::milliseconds upgrade_hold{26000};     // one client upgrade at a time, this long
  std::chrono::milliseconds maintenance_interval{34000};  // between the maintenance passes
  std::chrono::milliseconds countdown_interval{5000};     // between the machines' countdown passes
  LoginGuardSettings login_guard;  // lock-outs of addresses that guess passwords
  bool log_echo = false;           // copy log lines to standard output
  IniTemplateTexts template_texts;
  // The bounds on new machines and moves; vrserver.ini [Register]
  // NewMachinesPerMinute replaces the rate at the start.
  RegisterLimits register_limits;
  // The settings import/export tool; empty: "impexp" beside the program. A
  // registry value names another at the time of the start (handlers_session).
  std::string impexp_tool;
};

// A received message as the handlers see it, and its answer (given at most
// once); the dispatcher releases the message after the handler returns.
using Message = qcomm::ReceivedMessage;
using Reply = qcomm::AnswerOnce;

// Who may send a message: the rule of every id the dispatcher takes
// (docs/protocol.md, "Who may send"). The dispatcher checks kConsole,
// kRegistered and kLocalAgent itself and answers everyone else -1, with one
// log line per sender and minute; kHandler's handler checks its sender.
enum class Sender {
  kAnyone,      // registration, login and ping: any machine
  kConsole,     // only the logged-in console
  kRegistered,  // a machine registered at the sender's address (the server's own
                // machine may send from 127.0.0.1)
  kLocalAgent,  // the agent of the server's own machine (127.0.0.1 or its address)
  kHandler,     // checked by the handler against what it knows: a machine it asked
                // for this answer (AskedMachines), the machine a notice names
};

using Handler = std::function<void(const Message&, Reply&)>;
// A message's handling at once: the status to answer (never -12, which is a
// receive callback's "not taken"), or nullopt (nothing changed) to leave it to
// the dispatcher's handler.
using AtOnce = std::function<std::optional<int32_t>(const Message&)>;

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] int32_t ServerStart();
  int32_t ServerStop();
  int32_t ServerRequestStop();
  int32_t ServerWaitForStop();

  // Adds or replaces the handler of message `id` (before ServerStart).
  void set_handler(uint32_t id, Sender who, Handler handler);
  // A quicker way for message `id`, whose handler is set (before ServerStart):
  // `at_once` runs on the network thread that read the message, and what it
  // returns is the answer, so such a message costs that one thread's wake-up
  // instead of a hand-off to the dispatcher and back. It must be short, must
  // not wait on the network, and may run beside the dispatcher and itself; a
  // message it leaves (nullopt) or whose sender the route refuses goes on to
  // the dispatcher.
  void set_at_once(uint32_t id, AtOnce at_once);
  // Messages answered by an at-once handler, and taken by the dispatcher.
  uint64_t taken_at_once() const { return taken_at_once_.load(std::memory_order_relaxed); }
  uint64_t dispatched() const { return dispatched_.load(std::memory_order_relaxed); }
  // Every id the dispatcher takes, with who may send it, in the order of the ids.
  std::vector<std::pair<uint32_t, Sender>> sender_rules() const;
  // The task delivery that starts tasks on their machines (before ServerStart).
  // Without one the schedule is kept and edited, but its thread does not run.
  void set_task_launcher(sched::TaskLauncher* launcher) { launcher_ = launcher; }

  // ---- for handlers, workers and other parts of the server ----
  const ServerPaths& paths() const { return paths_; }
  const ServerConfig& config() const { return config_; }
  const Clock& clock() const { return *clock_; }
  ServerSettings& settings() { return *settings_; }
  ConsoleSession& session() { return session_; }
  MachineRegister& machines() { return *register_; }
  // Saves of machines.dat that acknowledge a change once they hold it.
  RegisterSaver& register_saver() { return *register_saver_; }
  // The door of agents' reports that add or move machines.
  RegisterGate& register_gate() { return *register_gate_; }
  AvStatsStore& avstats() { return *avstats_; }
  sched::TaskIdCounter& task_ids() { return *task_ids_; }
  sched::Scheduler& scheduler() { return *scheduler_; }
  sched::SchedRequests& sched_requests() { return *sched_requests_; }
  sched::PendingTaskFolder& task_files() { return *task_files_; }
  tasks::ActiveTaskTable& active_tasks() { return *active_tasks_; }
  cleaner::ResultCleaner& cleaner() { return *cleaner_; }
  upgrade::ClientUpgrade& upgrade() { return *upgrade_; }
  alerts::ServerAlerts& alerts() { return *alerts_; }
  mail::ServerAlertMail& alert_mail() { return *alert_mail_; }
  sched::TaskLauncher* task_launcher() const { return launcher_; }
  WorkerPool& workers() { return workers_; }
  QcommHandle endpoint() const { return endpoint_; }
  FetchLanes& fetch_lanes() { return fetch_lanes_; }
  // One line per sender and minute about fetches refused for a full lane.
  LogThrottle& fetch_refusals() { return *fetch_refusals_; }
  bool stop_flag() const { return stop_flag_.load(); }
  bool stop_requested() const { return stop_requested_.load(); }
  bool import_restart_pending() const { return import_restart_pending_.load(); }
  // The settings tool was started: the server stops and tells the console 8923.
  void request_stop_for_import();

  // Writes a stamped line to vrserver.log.
  void log(std::string_view text);
  // Send-and-wait to the logged-in console's port 8300; -8 when none is logged in.
  int32_t send_to_console(uint32_t id, std::span<const uint8_t> data);
  // Send without waiting for the console's loop; -8 when none is logged in.
  int32_t post_to_console(uint32_t id, std::span<const uint8_t> data);
  // Message `id` for the agent of the server's own machine (127.0.0.1:8100),
  // sent-and-waited later on the link's own thread, in the order of the posts:
  // a handler never waits on that agent. Dropped when kLocalAgentQueue posts
  // already wait, when kLocalAgentShare of them came from `sender` (a machine
  // whose message is passed on; 0 for the console's), and before the start
  // and after the stop. False when dropped.
  bool post_to_local_agent(uint32_t id, std::span<const uint8_t> data, uint32_t sender = 0);
  static constexpr size_t kLocalAgentQueue = 32768;
  static constexpr size_t kLocalAgentShare = 64;
  // The relay's notices to the logged-in console, in batches of one round trip.
  void send_batch_to_console(std::span<const ConsoleRelay::Notice> batch);
  // A machine's notice for the logged-in console, sent later by the relay's
  // own thread (console_relay.h): never waits on the console.
  void relay_to_console(uint32_t machine_id, std::string_view name, uint32_t ipv4, uint32_t id,
                        std::vector<uint8_t> data);
  // A machine's notice of message `id` for the logged-in console (the same
  // relay): the newest of its kind per machine is sent (ConsoleRelay::notice_key;
  // machine 0: the newest of all machines). Nothing is queued while no console
  // is logged in.
  void relay_machine_notice(uint32_t machine_id, uint32_t id, std::vector<uint8_t> data);
  ConsoleRelay& console_relay() { return *console_relay_; }
  // A task notice for the logged-in console (8179, 8190, 8193, 8900), sent
  // later by a relay thread of its own and never replaced by a later one, so
  // the task notices reach the console in the order they were made and the
  // agent's message that caused one is answered without waiting for the
  // console. Nothing is queued while no console is logged in. `machine`: the
  // machine whose answer caused it, held to its share of the relay
  // (ConsoleRelay::kDefaultOwnerShare waiting; 0 for none).
  void relay_task_notice(uint32_t id, std::vector<uint8_t> data, uint32_t machine = 0);
  // Files made for one peer and served only to it.
  ConsoleFiles& console_files() { return *console_files_; }

  // A throttle of log lines about peers on the server's clock (one line per
  // key and minute). Its counts of held-back lines are written, with the line
  // `held_back_line` makes of a key and a count, once the key's minute has
  // passed (the countdown thread looks every second) and at the stop, so a
  // burst that stops still leaves its count in the log.
  std::shared_ptr<LogThrottle> log_throttle(std::function<std::string(uint64_t key, uint32_t count)> held_back_line);
  // The same for lines keyed by the sender's address; the held-back line reads
  // "<count> more refused <what> from <address> held back since the last line".
  std::shared_ptr<LogThrottle> sender_log_throttle(std::string what);

  // The antivirus report path last announced with 31002 and its event.
  struct AvsReport {
    uint32_t machine_id = 0;
    std::string path;
    uint64_t serial = 0;  // increases with every 31002
  };
  AvsReport wait_avs_report(uint64_t after_serial, std::chrono::milliseconds limit,
                            std::stop_token st);
  void set_avs_report(uint32_t machine_id, std::string path);
  uint64_t avs_report_serial();

  // Runs one message through the handlers (the dispatcher's step; tests call it).
  void dispatch(const Message& msg, Reply& reply);
  // The address a machine sending from `sender` is registered at: the sender's
  // own, or the server's address for 127.0.0.1 (the server's own machine).
  uint32_t sender_address(uint32_t sender) const;
  // The machine registered at `sender_address(sender)`: the only machine a
  // message of that sender may speak for. 0 when no record, or more than one,
  // has that address.
  uint32_t registered_machine(uint32_t sender) const;

 private:
  struct Route {
    Sender who;
    Handler handler;
    AtOnce at_once;  // may be empty
  };
  // The endpoint's receive callback: the at-once handlers.
  static int32_t offer_at_once(void* self, uint32_t sender, uint32_t port, uint32_t id, uint32_t length,
                               const void* data);
  void install_handlers();
  // Names `console` (0: none) in the console file the machine's file service reads.
  void write_console_file(uint32_t console);
  // Why `sender` may not send a message of rule `who`; null when it may.
  const char* refusal(Sender who, uint32_t sender) const;
  void RequestDispatcherThread(std::stop_token st);
  void MachineCountdownThread(std::stop_token st);
  int32_t fail_start(int32_t code);
  // Writes the held-back counts that are due (every count with `all`).
  void flush_log_throttles(bool all);
  // Until the first held-back count of the throttles is due.
  uint64_t log_throttles_due_in();
  int32_t raise_task_id_above_disk(int32_t current);
  bool machine_has_address(uint32_t machine_id) const;

  const ServerConfig config_;
  std::unique_ptr<SystemClock> own_clock_;
  const Clock* clock_;
  const ServerPaths paths_;
  std::unique_ptr<LogFile> log_;
  std::unique_ptr<ServerSettings> settings_;
  ConsoleSession session_;
  std::unique_ptr<RegisterNotices> register_notices_;
  std::unique_ptr<MachineRegister> register_;
  std::unique_ptr<RegisterSaver> register_saver_;
  std::unique_ptr<RegisterGate> register_gate_;
  std::unique_ptr<ConsoleRelay> console_relay_;
  std::unique_ptr<ConsoleRelay> task_notices_;  // relay_task_notice's
  std::unique_ptr<ConsoleFiles> console_files_;
  std::unique_ptr<AvStatsStore> avstats_;
  std::unique_ptr<sched::TaskIdCounter> task_ids_;
  std::unique_ptr<sched::PendingTaskFolder> task_files_;
  std::unique_ptr<SchedConsole> sched_console_;
  std::unique_ptr<sched::Scheduler> scheduler_;
  std::unique_ptr<sched::SchedRequests> sched_requests_;
  std::unique_ptr<tasks::ActiveTaskTable> active_tasks_;
  sched::TaskLauncher* launcher_ = nullptr;
  std::unique_ptr<alerts::ServerAlerts> alerts_;  // before the task services, which raise alerts
  std::unique_ptr<mail::ServerAlertMail> alert_mail_;  // the mail of every valid alert
  std::unique_ptr<delivery::ServerTaskServices> task_services_;  // task delivery and maintenance
  std::unique_ptr<delivery::QcommAgentLink> local_agent_;  // posts to 127.0.0.1:8100
  std::unique_ptr<cleaner::ResultCleaner> cleaner_;
  std::unique_ptr<upgrade::ClientUpgrade> upgrade_;
  std::map<uint32_t, Route> routes_;  // set before start, read by the dispatcher
  std::mutex throttles_mu_;
  std::vector<std::shared_ptr<LogThrottle>> throttles_;  // guarded by throttles_mu_
  std::shared_ptr<LogThrottle> refusals_;  // the dispatcher's lines about refused senders
  // Before the workers: their fetches hold tickets of the lanes.
  FetchLanes fetch_lanes_;
  std::shared_ptr<LogThrottle> fetch_refusals_;
  WorkerPool workers_;

  QcommHandle endpoint_ = nullptr;
  std::jthread dispatcher_;
  std::jthread countdown_;
  std::atomic<uint64_t> taken_at_once_{0};
  std::atomic<uint64_t> dispatched_{0};

  bool machines_loaded_ = false;
  bool groups_loaded_ = false;
  bool avstats_loaded_ = false;
  bool settings_loaded_ = false;
  bool schedule_loaded_ = false;
  bool active_tasks_loaded_ = false;
  bool self_check_ = false;
  std::atomic<bool> stop_flag_{true};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> import_restart_pending_{false};
  std::once_flag stop_once_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;

  std::mutex avs_mu_;
  std::condition_variable avs_cv_;
  AvsReport avs_report_;  // guarded by avs_mu_
};

}  // namespace vr::server
