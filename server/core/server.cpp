// Start, stop and the shared services of the server object (see server.h).
//
// Start order: settings, register, statistics, endpoint, countdown thread, and
// the request dispatcher last, so no message is taken before what it touches is
// loaded. Stop order: tell the console, stop the endpoint (every wait on the
// network ends), set the stop flag, join the dispatcher (its last handler ends
// while every service still runs), then the scheduler, the delivery, the
// workers and the countdown thread, then save only what was loaded, then close
// the endpoint.
#include "server/core/server.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "common/avstats/avstats.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/open_files.h"
#include "common/base/pass_cadence.h"
#include "common/port/log_file.h"
#include "common/proto/alert_files.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "common/qft/qft_served_files.h"
#include "qcomm/qcomm_batch.h"
#include "server/cleaner/cleaner_settings.h"
#include "server/cleaner/result_cleaner.h"
#include "server/alerts/alert_service.h"
#include "server/mail/alert_mail_service.h"
#include "server/register/machine_register.h"
#include "server/register/register_gate.h"
#include "server/register/register_saver.h"
#include "server/core/console_files.h"
#include "server/core/console_relay.h"
#include "server/core/handlers.h"
#include "server/reports/report_service.h"
#include "server/core/task_ids.h"
#include "server/delivery/server_task_services.h"
#include "server/sched/pending_task_files.h"
#include "server/sched/sched_ports.h"
#include "server/sched/sched_requests.h"
#include "server/sched/scheduler.h"
#include "server/selfcheck/selfcheck.h"
#include "server/tasks/active_tasks.h"
#include "server/upgrade/client_upgrade.h"

namespace vr::server {

// The register's notices: a machine whose countdown ran out goes to the console
// (8050 with its record), the register's log lines to the server log.
class RegisterNotices final : public RegisterEvents {
 public:
  explicit RegisterNotices(Server& s) : s_(s) {}
  void MachineWentOffline(const MachineRecord& record) override {
    s_.relay_to_console(record.machine_id, record.name, record.ipv4, proto::kMsgClientWentOffline,
                        proto::encode_machine(record));
  }
  void RegisterLog(std::string_view line) override { s_.log(line); }

 private:
  Server& s_;
};

// The scheduler's notices go to the logged-in console.
class SchedConsole final : public sched::ConsoleNotifier {
 public:
  explicit SchedConsole(Server& s) : s_(s) {}
  void send_to_console(uint32_t msg_id, std::vector<uint8_t> data) override {
    (void)s_.send_to_console(msg_id, data);
  }

 private:
  Server& s_;
};

namespace {

// The server folder's paths, and the settings tool beside the program (or where
// the configuration names it).
ServerPaths build_paths(const ServerConfig& c) {
  ServerPaths p = ServerPaths::build(c.env.home.empty() ? executable_dir() : c.env.home);
  p.impexp_tool = c.impexp_tool.empty() ? path_join(executable_dir(), "impexp") : c.impexp_tool;
  return p;
}

}  // namespace

void Server::write_console_file(uint32_t console) {
  if (!write_file_atomic(path_join(paths_.home, kQftConsoleFile), qft_console_file_text(console))) {
    log("VRSERVER: the console file cannot be written; the console is not served its files");
  }
}

Server::Server(ServerConfig config)
    : config_(std::move(config)),
      own_clock_(config_.clock ? nullptr : std::make_unique<SystemClock>()),
      clock_(config_.clock ? config_.clock : own_clock_.get()),
      paths_(build_paths(config_)),
      log_(std::make_unique<LogFile>(paths_.log_file, config_.log_echo)),
      settings_(std::make_unique<ServerSettings>(paths_.ini_file,
                                                 [this](std::string_view t) { log(t); })),
      session_(*clock_),
      register_notices_(std::make_unique<RegisterNotices>(*this)),
      register_(std::make_unique<MachineRegister>(paths_.home, *clock_, register_notices_.get(),
                                                  static_cast<uint64_t>(config_.countdown_interval.count()))),
      register_saver_(std::make_unique<RegisterSaver>(*register_, [this](std::string_view t) { log(t); })),
      console_relay_(std::make_unique<ConsoleRelay>(
          [this](std::span<const ConsoleRelay::Notice> batch) { send_batch_to_console(batch); })),
      task_notices_(std::make_unique<ConsoleRelay>(
          [this](std::span<const ConsoleRelay::Notice> batch) { send_batch_to_console(batch); })),
      console_files_(std::make_unique<ConsoleFiles>(paths_.home, [this](std::string_view t) { log(t); })),
      avstats_(std::make_unique<AvStatsStore>(*clock_)),
      task_ids_(std::make_unique<sched::TaskIdCounter>(0)),
      task_files_(std::make_unique<sched::PendingTaskFolder>(paths_.pending_tasks_dir)),
      sched_console_(std::make_unique<SchedConsole>(*this)),
      scheduler_(std::make_unique<sched::Scheduler>(paths_.home, *clock_, *task_ids_, *task_files_,
                                                    *sched_console_)),
      sched_requests_(std::make_unique<sched::SchedRequests>(*scheduler_, *task_ids_, *task_files_)),
      active_tasks_(std::make_unique<tasks::ActiveTaskTable>(paths_.home, *clock_)) {
  // The clean-up also empties the folders of the answer packages left behind:
  // the server folder (data files' packages), "Temp" and "Pending Tasks".
  cleaner::CleanerFolders folders{paths_.results_dir, paths_.alerts_dir,
                                  {paths_.home, paths_.temp_dir, paths_.pending_tasks_dir}};
  cleaner::CleanerTiming cleaner_timing;
  cleaner_timing.cadence = config_.cleaner_cadence;
  cleaner_ = std::make_unique<cleaner::ResultCleaner>(std::move(folders), *clock_, active_tasks_.get(),
                                                      [this](std::string_view t) { log(t); }, cleaner_timing);
  upgrade::UpgradeTiming upgrade_timing;
  upgrade_timing.hold = config_.upgrade_hold;
  upgrade_ = std::make_unique<upgrade::ClientUpgrade>(
      // Machine id 0 names no machine: no address, so nothing is sent.
      paths_.home, *clock_, [this](uint32_t id) { return id == 0 ? 0u : register_->GetMachineIpById(id); },
      [this](std::string_view t) { log(t); }, upgrade_timing);
  refusals_ = sender_log_throttle("messages");
  fetch_refusals_ = sender_log_throttle("fetches");
  // The machine's file service serves results, reports, alerts and statistics
  // to the console named in the console file, and nobody else.
  session_.set_change_listener([this](uint32_t console) { write_console_file(console); });
  register_gate_ = make_register_gate(*this);
  install_handlers();
  reports::install_report_handlers(*this);
  alerts_ = std::make_unique<alerts::ServerAlerts>(*this);
  alert_mail_ = std::make_unique<mail::ServerAlertMail>(*this);
  // Alert files the clean-up deleted leave the counts: they are made again.
  cleaner_->set_alerts_erased_hook([this] { alerts_->store().ScanAlertFiles(); });
  maintenance::MaintenanceTiming maintenance_timing;
  maintenance_timing.interval = config_.maintenance_interval;
  task_services_ = std::make_unique<delivery::ServerTaskServices>(*this, delivery::DeliveryTiming{}, maintenance_timing);
  // One sender: the local agent gets the forwards in the order they came.
  local_agent_ = std::make_unique<delivery::QcommAgentLink>([this] { return endpoint_; }, 1, kLocalAgentQueue,
                                                            kLocalAgentShare);
}

Server::~Server() { ServerStop(); }

void Server::set_handler(uint32_t id, Sender who, Handler handler) {
  routes_[id] = Route{who, std::move(handler), {}};
}

void Server::set_at_once(uint32_t id, AtOnce at_once) {
  if (auto it = routes_.find(id); it != routes_.end()) it->second.at_once = std::move(at_once);
}

void Server::log(std::string_view text) {
  const std::string line(text);
  log_->log_stamped("%s", line.c_str());
}

std::shared_ptr<LogThrottle> Server::log_throttle(
    std::function<std::string(uint64_t key, uint32_t count)> held_back_line) {
  auto throttle = std::make_shared<LogThrottle>(
      *clock_, LogThrottle::kDefaultIntervalMs, LogThrottle::kDefaultMaxKeys,
      [this, line = std::move(held_back_line)](uint64_t key, uint32_t count) { log(line(key, count)); });
  std::lock_guard lock(throttles_mu_);
  throttles_.push_back(throttle);
  return throttle;
}

std::shared_ptr<LogThrottle> Server::sender_log_throttle(std::string what) {
  return log_throttle([what = std::move(what)](uint64_t key, uint32_t count) {
    const std::string from =
        key == LogThrottle::kOverflowKey ? "other senders" : format_ipv4(static_cast<uint32_t>(key));
    return "VRSERVER: " + std::to_string(count) + " more refused " + what + " from " + from +
           " held back since the last line";
  });
}

void Server::flush_log_throttles(bool all) {
  std::vector<std::shared_ptr<LogThrottle>> throttles;
  {
    std::lock_guard lock(throttles_mu_);
    throttles = throttles_;
  }
  for (const auto& t : throttles) t->flush_held_back(all);
  if (register_gate_) register_gate_->flush_held_back(all);
}

uint64_t Server::log_throttles_due_in() {
  std::vector<std::shared_ptr<LogThrottle>> throttles;
  {
    std::lock_guard lock(throttles_mu_);
    throttles = throttles_;
  }
  uint64_t due = register_gate_ ? register_gate_->held_back_due_in() : LogThrottle::kNothingHeldBack;
  for (const auto& t : throttles) due = std::min(due, t->held_back_due_in());
  return due;
}

int32_t Server::fail_start(int32_t code) {
  log("VRSERVER: start failed with code " + std::to_string(code));
  ServerStop();
  return code;
}

int32_t Server::ServerStart() {
  log("VRSERVER: starting in " + paths_.home);
  // One connection per agent: the default soft limit (1,024) would refuse
  // agents long before the server is busy.
  log("VRSERVER: " + describe(raise_open_files_limit()));
  // Saves killed before their rename leave temporaries; nothing saves yet.
  int stale = remove_stale_temp_files(paths_.home);
  for (const auto& folder : paths_.folders_to_create) stale += remove_stale_temp_files(folder);
  stale += proto::remove_unfinished_alert_files(paths_.alerts_dir);
  if (stale > 0) log("VRSERVER: removed " + std::to_string(stale) + " temporary files of unfinished saves");
  (void)settings_->WriteDefaultServerIni(paths_, config_.template_texts);
  // The machine's agent serves the server's folder from where it reads it.
  if (!QftRecordServerProductPath(config_.env.machine_root, paths_.home)) {
    log("VRSERVER: cannot record the server folder in the registry store under " + config_.env.machine_root);
  }
  settings_loaded_ = settings_->LoadServerSettings() == 1;
  if (const auto per_minute = settings_->new_machines_per_minute()) {
    register_gate_->guard().set_new_machines_per_minute(*per_minute);
  }
  write_console_file(0);  // no console logged in yet
  // Files made for a console or the agents are not kept over a restart, but a
  // backup that the next login reports is.
  const int handed = console_files_->clean_at_start(settings_->PendingExportArchive().value_or(""));
  if (handed > 0) log("VRSERVER: removed " + std::to_string(handed) + " files left for a console or the agents");
  self_check_ = settings_->self_check() == 1;
  if (self_check_) {
    const auto flags = selfcheck::RunSelfCheck(paths_.home);
    for (size_t i = 0; i < flags.size(); ++i) {
      if (!flags[i]) log(std::string("VRSERVER: self-check: ") + selfcheck::kCheckedFiles[i] + " set aside");
    }
  }
  task_ids_->set_current(static_cast<uint32_t>(raise_task_id_above_disk(settings_->current_task_id())));

  if (register_->LoadMachines() != 1 || register_->LoadGroups() != 1) {
    return fail_start(kStartNoRegister);
  }
  machines_loaded_ = true;
  groups_loaded_ = true;
  stop_flag_ = false;

  avstats_->AvStatsLoad(paths_.home, [this](uint32_t id) { return machine_has_address(id); });
  avstats_loaded_ = true;

  const int tasks_rc = active_tasks_->LoadActiveTasks();
  active_tasks_loaded_ = true;
  if (tasks_rc != tasks::kLoadDone && tasks_rc != tasks::kLoadNoFile) {
    log("VRSERVER: running tasks loaded with code " + std::to_string(tasks_rc));
  }
  if (self_check_) {
    const std::string home = paths_.home;
    active_tasks_->set_after_write([home] { (void)selfcheck::WriteSelfCheck(home); });
  }
  const int sched_rc = scheduler_->LoadSchedule();
  schedule_loaded_ = sched_rc == 0 || sched_rc == 1;
  if (!schedule_loaded_) log("VRSERVER: scheduler.dat cannot be read (" + std::to_string(sched_rc) + ")");

  const cleaner::CleanerSettings ages = cleaner::LoadCleanerSettings(paths_.ini_file);
  cleaner_->set_days(ages.days);
  cleaner_->set_alert_days(ages.alert_days);

  endpoint_ = QcommOpenOn(config_.env.machine_addr, config_.port, config_.env.port_offset);
  if (endpoint_ == nullptr) {
    log("VRSERVER: cannot open the endpoint on port " + std::to_string(config_.port));
    return fail_start(kStartNoEndpoint);
  }
  upgrade_->set_endpoint(endpoint_);

  if (!register_saver_->start() || !console_relay_->start() || !task_notices_->start()) {
    return fail_start(kStartNoThread);
  }
  // Messages with an at-once handler are answered on the network threads from
  // here on (what came before waits for the dispatcher).
  if (std::any_of(routes_.begin(), routes_.end(), [](const auto& r) { return r.second.at_once != nullptr; }) &&
      QcommSetCallback(endpoint_, &Server::offer_at_once, this) != QCOMM_RELEASED_WAIT) {
    return fail_start(kStartNoEndpoint);
  }
  if (!local_agent_->start()) return fail_start(kStartNoThread);
  try {
    countdown_ = std::jthread([this](std::stop_token st) { MachineCountdownThread(st); });
    dispatcher_ = std::jthread([this](std::stop_token st) { RequestDispatcherThread(st); });
  } catch (const std::system_error&) {
    return fail_start(kStartNoThread);
  }
  if (!task_services_->start()) return fail_start(kStartNoThread);
  if (!cleaner_->Start()) return fail_start(kStartNoThread);
  if (!alert_mail_->start()) return fail_start(kStartNoThread);
  if (!alerts_->start()) return fail_start(kStartNoThread);
  if (launcher_ != nullptr && schedule_loaded_) {
    const int rc = scheduler_->sched_create(*launcher_);
    if (rc != 0 && rc != 1) log("VRSERVER: the scheduler did not start (" + std::to_string(rc) + ")");
  } else {
    log("VRSERVER: no task delivery: the schedule is kept but not run");
  }
  log("VRSERVER: server started on port " + std::to_string(config_.port));
  return kStartOk;
}

int32_t Server::ServerRequestStop() {
  {
    std::lock_guard lock(stop_mu_);
    stop_requested_ = true;
  }
  stop_cv_.notify_all();
  return 0;
}

void Server::request_stop_for_import() {
  import_restart_pending_ = true;
  ServerRequestStop();
}

int32_t Server::ServerWaitForStop() {
  {
    std::unique_lock lock(stop_mu_);
    stop_cv_.wait(lock, [this] { return stop_requested_.load(); });
  }
  return ServerStop();
}

int32_t Server::ServerStop() {
  std::call_once(stop_once_, [this] {
    log("VRSERVER: stopping");
    if (endpoint_ != nullptr && session_.registered() != 0) {
      const uint32_t id = import_restart_pending_ ? proto::kMsgServerStoppingForImport
                                                  : proto::kMsgServerStopping;
      (void)send_to_console(id, {});
    }
    if (endpoint_ != nullptr) {
      (void)QcommStop(endpoint_);
      // No at-once handler runs after this (they touch what is stopped below).
      (void)QcommRemoveCallback(endpoint_, &Server::offer_at_once, this);
    }
    stop_flag_ = true;
    {
      std::lock_guard lock(avs_mu_);
    }
    avs_cv_.notify_all();
    // The dispatcher first: the stopped endpoint ends its receive, and a
    // handler still at work (a 9065 launch, say) finishes while the scheduler
    // and the delivery still run, so nothing it queues is lost at their stop.
    if (dispatcher_.joinable()) {
      dispatcher_.request_stop();
      dispatcher_.join();
    }
    // Its forwards to the local agent go with it (the endpoint is stopped).
    local_agent_->stop();
    // Registrations still waiting for their save get it (and their answer)
    // while the endpoint is still open.
    register_saver_->stop();
    console_relay_->stop();
    task_notices_->stop();
    // The clean-up removes running-task records, and an upgrade sends on the
    // endpoint: both end before the table is saved and the endpoint closed.
    cleaner_->Stop();
    upgrade_->Stop();
    scheduler_->sched_stop();
    if (task_services_) task_services_->stop();
    if (alerts_) alerts_->stop();
    const std::string late = workers_.stop_and_join(config_.join_limit);
    if (!late.empty()) log("VRSERVER: workers still running at the time limit: " + late);
    if (alert_mail_) alert_mail_->stop();
    if (countdown_.joinable()) {
      countdown_.request_stop();
      countdown_.join();
    }
    if (settings_loaded_ && settings_->SaveCurrentTaskId(static_cast<int32_t>(task_ids_->current())) != 1) {
      log("VRSERVER: cannot save the current task id");
    }
    if (machines_loaded_ && register_->SaveMachines() != 1) {
      log("VRSERVER: cannot save " + paths_.machines_file);
    }
    if (groups_loaded_ && register_->SaveGroups() != 1) {
      log("VRSERVER: cannot save " + paths_.groups_file);
    }
    if (avstats_loaded_ && avstats_->AvStatsClose() != 1) {
      log("VRSERVER: cannot save the antivirus statistics");
    }
    if (active_tasks_loaded_ && active_tasks_->SaveActiveTasks() != 1) {
      log("VRSERVER: cannot save the running tasks");
    }
    if (schedule_loaded_ && scheduler_->SaveSchedule() != 0) log("VRSERVER: cannot save scheduler.dat");
    if (self_check_ && active_tasks_loaded_ && selfcheck::WriteSelfCheck(paths_.home) != 1) {
      log("VRSERVER: cannot write selfcheck.dat");
    }
    if (endpoint_ != nullptr) {
      (void)QcommClose(endpoint_);
      endpoint_ = nullptr;
    }
    flush_log_throttles(true);
    log("VRSERVER: stopped");
  });
  return 0;
}

void Server::relay_task_notice(uint32_t id, std::vector<uint8_t> data, uint32_t machine) {
  if (session_.registered() == 0) return;  // nobody to show it to
  task_notices_->post_in_order(id, std::move(data), machine);
}

int32_t Server::send_to_console(uint32_t id, std::span<const uint8_t> data) {
  const uint32_t console = session_.registered();
  if (console == 0 || endpoint_ == nullptr) return QCOMM_UNREACHABLE;
  return QcommSendWait(endpoint_, console, proto::kConsolePort, id, static_cast<uint32_t>(data.size()),
                       data.empty() ? nullptr : data.data());
}

void Server::send_batch_to_console(std::span<const ConsoleRelay::Notice> batch) {
  const uint32_t console = session_.registered();
  if (console == 0 || endpoint_ == nullptr) return;
  std::array<QcommBatchItem, QCOMM_BATCH_MAX> items{};
  for (size_t from = 0; from < batch.size(); from += items.size()) {
    const size_t n = std::min(items.size(), batch.size() - from);
    for (size_t i = 0; i < n; ++i) {
      const auto& notice = batch[from + i];
      items[i] = QcommBatchItem{notice.id, static_cast<uint32_t>(notice.data.size()),
                                notice.data.empty() ? nullptr : notice.data.data(), 0};
    }
    (void)QcommSendBatch(endpoint_, console, proto::kConsolePort, items.data(), static_cast<uint32_t>(n));
  }
}

void Server::relay_to_console(uint32_t machine_id, std::string_view name, uint32_t ipv4, uint32_t id,
                              std::vector<uint8_t> data) {
  if (session_.registered() == 0) return;  // nobody to show it to
  console_relay_->post(ConsoleRelay::machine_key(machine_id, name, ipv4), id, std::move(data));
}

void Server::relay_machine_notice(uint32_t machine_id, uint32_t id, std::vector<uint8_t> data) {
  if (session_.registered() == 0) return;
  console_relay_->post(ConsoleRelay::notice_key(machine_id, id), id, std::move(data));
}

bool Server::post_to_local_agent(uint32_t id, std::span<const uint8_t> data, uint32_t sender) {
  return local_agent_->post_for(sender, kLoopback, proto::kAgentPort, id, data);
}

int32_t Server::post_to_console(uint32_t id, std::span<const uint8_t> data) {
  const uint32_t console = session_.registered();
  if (console == 0 || endpoint_ == nullptr) return QCOMM_UNREACHABLE;
  return QcommSend(endpoint_, console, proto::kConsolePort, id, static_cast<uint32_t>(data.size()),
                   data.empty() ? nullptr : data.data());
}

void Server::set_avs_report(uint32_t machine_id, std::string path) {
  {
    std::lock_guard lock(avs_mu_);
    avs_report_.machine_id = machine_id;
    avs_report_.path = std::move(path);
    ++avs_report_.serial;
  }
  avs_cv_.notify_all();
}

uint64_t Server::avs_report_serial() {
  std::lock_guard lock(avs_mu_);
  return avs_report_.serial;
}

Server::AvsReport Server::wait_avs_report(uint64_t after_serial, std::chrono::milliseconds limit,
                                          std::stop_token st) {
  std::unique_lock lock(avs_mu_);
  avs_cv_.wait_for(lock, limit, [&] {
    return avs_report_.serial > after_serial || st.stop_requested() || stop_flag_.load();
  });
  return avs_report_;
}

bool Server::machine_has_address(uint32_t machine_id) const {
  const auto rec = register_->FindMachineById(machine_id);
  return rec && rec->ipv4 != 0;
}

void Server::MachineCountdownThread(std::stop_token st) {
  // Sleeps until the next thing is due: the register's pass (every five
  // seconds on the server's clock) or the first of the log lines' held-back
  // counts, as the throttles hold them when it goes to sleep (a count held
  // back meanwhile is written at the next wake, the next pass at the latest);
  // the files made for a peer are expired at each wake. A clock the server
  // was given (a test's) may jump ahead, so it is looked at every
  // kInjectedClockLook.
  constexpr uint64_t kInjectedClockLook = 100;
  std::mutex m;
  std::condition_variable_any cv;
  while (!st.stop_requested() && !stop_flag_) {
    const uint64_t now = clock_->steady_ms();
    uint64_t wait = std::min(register_->CountdownDueIn(now), log_throttles_due_in());
    if (own_clock_ == nullptr) wait = std::min(wait, kInjectedClockLook);
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, st, std::chrono::milliseconds(std::max<uint64_t>(wait, 1)), [] { return false; });
    }
    if (st.stop_requested() || stop_flag_) break;
    (void)register_->CountdownTick();
    console_files_->expire();
    flush_log_throttles(false);
  }
}

}  // namespace vr::server
