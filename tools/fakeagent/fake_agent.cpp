// The fake agents (see fake_agent.h).
#include "tools/fakeagent/fake_agent.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"

namespace vr::fakeagent {

namespace fs = std::filesystem;

// Plays many agents in one process against one server. on_message turns incoming messages into
// jobs; workers take them from jobs_ and run handle(), which sends reports, runs tasks and deals
// with alerts, while the reporter thread posts the periodic reports. Files for the server pass
// through one shared FleetFileService, and each Agent counts its claims on it, so that its
// transfer endpoint is open while the count is above 0. Jobs of one agent can run on several
// workers at once, hence the agent's two mutexes. start() comes first; stop() joins the threads
// before it frees the agents.
struct Fleet::Agent {
  Fleet* fleet = nullptr;
  uint32_t addr = 0;
  uint32_t machine_id = 0;
  std::string name;
  std::string folder;
  std::string results;
  std::string alerts;
  uint32_t alert_counter = 0;  // only raise_alerts writes
  // Also the key under which files_ knows the agent.
  uint32_t index = 0;
  QcommHandle endpoint = nullptr;
  std::mutex qft_mutex;
  QcommHandle qft = nullptr;  // the file transfer's endpoint; guarded by qft_mutex; while files wait
  // Claims on the transfer endpoint: one per result or alert being served, plus one from
  // serve_always.
  uint32_t served_files = 0;             // guarded by qft_mutex
  // When each result file waiting for the server was announced; guarded by qft_mutex.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> announced;
  std::mutex fetch_mutex;  // one transfer at a time on the agent's endpoint
  uint32_t package_counter = 0;  // guarded by fetch_mutex
  std::atomic<bool> registered{false};  // its 108041 was answered 1
};

// The seed's low 12 bits become the top 12 of the id: seed 10 gives 0x00A00001. Seed 4097 falls
// back on the range of seed 1.
uint32_t fleet_first_id(uint32_t seed) { return ((seed & 0xFFFu) << 20) | 1u; }

Fleet::Fleet(FleetConfig config) : config_(std::move(config)) {}

Fleet::~Fleet() { stop(); }

std::string Fleet::results_dir(uint32_t index) const {
  return config_.root + "/" + format_ipv4(address(index)) + "/Task Results";
}

std::string Fleet::alerts_dir(uint32_t index) const {
  return config_.root + "/" + format_ipv4(address(index)) + "/Alerts";
}

// Jobs of the fleet's own (not messages): announce the alert file named by
// the data; register; report.
constexpr uint32_t kAnnounceAlertJob = 0xFFFFFFFFu;
// handle() tells these jobs from messages by the id alone, so none may equal a message id in use.
constexpr uint32_t kRegisterJob = 0xFFFFFFFEu;
constexpr uint32_t kReportJob = 0xFFFFFFFDu;

void Fleet::log(const std::string& line) const {
  // Workers call this with no lock held, so the callable must stand calls from several threads at
  // once.
  if (config_.log) config_.log(line);
}

int Fleet::start() {
  FleetFileService::Config fc;
  fc.accept_addr = config_.server_addr;
  fc.senders = config_.file_senders;
  files_ = std::make_unique<FleetFileService>(fc);
  // The service has to run before the loop, which attaches agents to it when serve_always is set.
  if (!files_->start()) return -1;
  for (uint32_t i = 0; i < config_.count; ++i) {
    // Held by pointer, so the address handed to the callback as its context stays the same while
    // agents_ grows.
    auto a = std::make_unique<Agent>();
    a->fleet = this;
    a->index = i;
    a->addr = address(i);
    a->machine_id = machine_id(i);
    char name[32];
    std::snprintf(name, sizeof(name), "FAKE-%08X", a->machine_id);
    a->name = name;
    a->folder = config_.root + "/" + format_ipv4(a->addr);
    a->results = results_dir(i);
    a->alerts = alerts_dir(i);
    std::error_code ec;
    fs::create_directories(a->results, ec);
    fs::create_directories(a->alerts, ec);
    a->endpoint = QcommOpenOn(a->addr, proto::kAgentPort, config_.port_offset);
    if (a->endpoint == nullptr) {
      log("cannot open the endpoint of " + format_ipv4(a->addr));
      stop();
      return -1;
    }
    (void)QcommSetCallback(a->endpoint, &Fleet::on_message, a.get());
    // As an agent does: the connection of a report stays open for the next one.
    (void)QcommSetTimeout(a->endpoint, 2, (std::min<uint32_t>(config_.report_seconds, 45) + 5) * 1000);
    // The agent joins agents_ only below, so stop() would not reach it and a failure closes its
    // endpoint here. The claim taken has no stop_serving() to match it, which keeps the count
    // above 0 as result files come and go.
    if (config_.serve_always && !serve_files(*a)) {
      (void)QcommRemoveCallback(a->endpoint, &Fleet::on_message, a.get());
      (void)QcommClose(a->endpoint);
      stop();
      return -1;
    }
    agents_.push_back(std::move(a));
  }
  // Messages that arrived while the endpoints were being opened already wait in jobs_ and are
  // handled from here on.
  for (size_t i = 0; i < config_.workers; ++i) {
    workers_.emplace_back([this](std::stop_token st) { worker(st); });
  }
  // Every agent registers at once, as a network whose agents start together.
  for (auto& a : agents_) post(Job{a.get(), 0, kRegisterJob, {}});
  reporter_ = std::jthread([this](std::stop_token st) { reporter(st); });
  return 0;
}

// Polls the count of successful registrations; a refused one keeps it waiting until a later report
// registers that agent. The count is read before the clock, so a limit of 0 still returns true
// when all are in.
bool Fleet::wait_registered(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (counters_.registered.load() < agents_.size()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Takes one claim on the agent's transfer and opens the endpoint for the first. With two results
// waiting the count is 2 on one endpoint, which closes when the second is given back. The lock is
// held throughout, so two workers cannot both open it.
bool Fleet::serve_files(Agent& a) {
  std::lock_guard lock(a.qft_mutex);
  ++a.served_files;
  if (a.qft) return true;
  QcommHandle ep = QcommOpenOn(a.addr, proto::kFileTransferPort, config_.port_offset);
  if (ep == nullptr || !files_->attach(a.index, ep, {a.results, a.alerts})) {
    if (ep) (void)QcommClose(ep);
    // A failed call leaves no claim behind, so its caller must not call stop_serving().
    --a.served_files;
    log("cannot open the file transfer of " + format_ipv4(a.addr));
    return false;
  }
  a.qft = ep;
  return true;
}

void Fleet::stop_serving(Agent& a) {
  std::lock_guard lock(a.qft_mutex);
  if (a.served_files > 0) --a.served_files;
  if (a.served_files > 0 || a.qft == nullptr) return;
  close_file_transfer(a);
}

void Fleet::close_file_transfer(Agent& a) {
  if (a.qft == nullptr) return;
  (void)QcommStop(a.qft);  // a send under way ends now
  // detach() waits until no sender thread uses the endpoint, then hands it back, so it is closed
  // after its last use. The stop above keeps that wait short.
  if (QcommHandle ep = files_->detach(a.index)) (void)QcommClose(ep);
  a.qft = nullptr;
}

// The order matters: first the source of periodic jobs, then the endpoints, then the workers, and
// only then the agents that jobs and callbacks point to. start() also calls this when it fails,
// and the destructor calls it again; the null and joinable tests let a second call pass.
void Fleet::stop() {
  if (reporter_.joinable()) {
    reporter_.request_stop();
    cv_.notify_all();
    reporter_.join();
  }
  // Stopped but not yet closed: workers may still be sending on these handles, and a stopped
  // endpoint lets them finish before the join below.
  for (auto& a : agents_) {
    if (a->endpoint) (void)QcommStop(a->endpoint);
  }
  for (auto& t : workers_) t.request_stop();
  cv_.notify_all();
  workers_.clear();  // joins
  for (auto& a : agents_) {
    if (a->endpoint) {
      (void)QcommRemoveCallback(a->endpoint, &Fleet::on_message, a.get());
      (void)QcommClose(a->endpoint);
      a->endpoint = nullptr;
    }
    // Released at the end of each round, before agents_.clear() destroys the mutex.
    std::lock_guard lock(a->qft_mutex);
    close_file_transfer(*a);
  }
  agents_.clear();
  if (files_) files_->stop();
}

void Fleet::report(Agent& a, uint32_t id) {
  const bool registration = id == proto::kMsgClientRegister;
  proto::InformRecord inform;
  inform.kind = proto::kInformKindFull;
  inform.machine.name = a.name;
  inform.machine.machine_id = a.machine_id;
  inform.machine.agent_version = proto::kCurrentAgentVersion;
  inform.machine.os_name = "Linux fake agent";
  inform.machine.parent_server = config_.server_addr;
  inform.machine.ipv4 = a.addr;
  const bool ok = send_to_server(a, id, proto::encode_inform(inform)) == proto::kStatusOk;
  if (registration) {
    ++(ok ? counters_.registered : counters_.register_failures);
    // Left false on failure, so the next report job tries the registration again.
    if (ok) a.registered = true;
  } else {
    ++(ok ? counters_.reports : counters_.report_failures);
  }
}

int32_t Fleet::send_to_server(Agent& a, uint32_t id, const std::vector<uint8_t>& data) {
  if (a.endpoint == nullptr) return QCOMM_STOPPED;
  return QcommSendWait(a.endpoint, config_.server_addr, proto::kServerPort, id, static_cast<uint32_t>(data.size()),
                       data.empty() ? nullptr : data.data());
}

void Fleet::reporter(std::stop_token st) {
  // Each period posts every agent's report, spread evenly over the period, so
  // the server sees a steady stream rather than one burst per period.
  std::mutex m;
  const std::chrono::milliseconds period(int64_t{config_.report_seconds} * 1000);
  // 100 agents with a period of 20 s are posted 200 ms apart. An empty fleet would divide by zero,
  // so it takes the whole period.
  const std::chrono::milliseconds slice =
      agents_.empty() ? period : period / static_cast<int64_t>(agents_.size());
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    for (auto& a : agents_) {
      // Counted on from the previous due time, not from now, so a late round is caught up and the
      // period does not drift.
      next += slice;
      std::unique_lock lock(m);
      // The predicate is false throughout, so a notify does not cut the wait short; the due time
      // or a stop request ends it.
      cv_.wait_until(lock, st, next, [] { return false; });
      if (st.stop_requested()) return;
      post(Job{a.get(), 0, kReportJob, {}});
    }
    // With no agents the loop above never waits; without this the thread would spin.
    if (agents_.empty()) {
      std::unique_lock lock(m);
      if (cv_.wait_for(lock, st, period, [] { return false; }) || st.stop_requested()) return;
    }
  }
}

int32_t Fleet::on_message(void* context, uint32_t sender, uint32_t, uint32_t id, uint32_t length, const void* data) {
  auto* a = static_cast<Agent*>(context);
  switch (id) {
    case kQftMsgPiece:
    case kQftMsgEndOfFile:
    case kQftMsgOpen:
    case kQftMsgAbort:
    case kQftMsgFileSize:
    case kQftMsgBlockRequest:
    case kQftMsgClose:
    case kQftMsgStart:
      return QCOMM_RELEASED;  // the file transfer's own callback takes these
    default:
      break;
  }
  if (a->fleet->config_.silent) return proto::kStatusOk;
  const auto* p = static_cast<const uint8_t*>(data);
  // The job runs after this callback has returned, so it takes its own copy of the data. The
  // sender is answered now, whatever the job's outcome.
  a->fleet->post(Job{a, sender, id, std::vector<uint8_t>(p, p + length)});
  return proto::kStatusOk;
}

void Fleet::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void Fleet::worker(std::stop_token st) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // On a stop request this returns whether jobs are left, so workers drain the queue before
      // they end.
      if (!cv_.wait(lock, st, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without mutex_, so a long fetch does not hold up post() or the other workers.
    handle(job);
  }
}

uint64_t Fleet::raise_alerts(uint32_t per_agent) {
  const uint64_t written = write_alerts(per_agent);
  announce_alerts();
  return written;
}

void Fleet::announce_alerts() {
  for (Job& job : unannounced_) post(std::move(job));
  unannounced_.clear();
}

// Fills unannounced_ without a lock, so this and announce_alerts() must be called from one thread,
// between start() and stop(). A file that cannot be written or served is left out of the count and
// is not announced.
uint64_t Fleet::write_alerts(uint32_t per_agent) {
  static const char* const kLevels[] = {"information", "warning", "critical"};
  uint64_t written = 0;
  for (auto& ap : agents_) {
    Agent& a = *ap;
    for (uint32_t k = 0; k < per_agent; ++k) {
      char name[32];
      // The counter runs on over later calls, so names do not repeat: two calls with 2 per agent
      // give 00000000.alert to 00000003.alert.
      std::snprintf(name, sizeof(name), "%.8X.alert", a.alert_counter++);
      const std::string path = a.alerts + "/" + name;
      char head[128];
      std::snprintf(head, sizeof(head), "[General]\r\nMachine_ID = %08X\r\nMachine_IP = %s\r\n", a.machine_id,
                    format_ipv4(a.addr).c_str());
      const std::string text = std::string(head) + "Machine_name = \"" + a.name +
                               "\"\r\nProduct_name = \"Fake product\"\r\nDate = 09/15/2007\r\nTime = 10:20:30\r\n\r\n"
                               "[Alert]\r\nLevel = " + kLevels[k % 3] + "\r\nSubject = \"Fake alert " + name +
                               "\"\r\nLine0000 = \"raised by the fake agent\"\r\n\r\n";
      if (!write_file_atomic(path, text)) continue;
      if (!serve_files(a)) continue;  // served until the fleet stops
      ++written;
      std::vector<uint8_t> p(path.begin(), path.end());
      // The path is kept without a final zero; announce_alert() adds it.
      unannounced_.push_back(Job{&a, 0, kAnnounceAlertJob, std::move(p)});
    }
  }
  return written;
}

void Fleet::announce_alert(Agent& a, const std::vector<uint8_t>& path) {
  std::vector<uint8_t> data;
  data.reserve(path.size() + 5);
  // Machine id with the low byte first: 0x00A00001 goes out as 01 00 A0 00, followed by the path
  // and a zero.
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(a.machine_id >> (8 * i)));
  data.insert(data.end(), path.begin(), path.end());
  data.push_back(0);
  // The server's answer: 1 when the notice was queued.
  if (a.endpoint != nullptr &&
      QcommSend(a.endpoint, config_.server_addr, proto::kServerPort, proto::kMsgAlertReady,
                static_cast<uint32_t>(data.size()), data.data()) == 1) {
    ++counters_.alerts_announced;
  }
}

void Fleet::alert_answer(Agent& a, uint32_t id, const std::vector<uint8_t>& data) {
  std::string path;
  if (!proto::decode_path(data, 2048, &path)) return;
  // Takes only a file directly in this agent's own Alerts folder; a path in a subfolder or in
  // another agent's folder is ignored.
  if (fs::path(path).parent_path() != fs::path(a.alerts) || !is_safe_base_name(base_name(path))) return;
  // For an alert this id means refusal: it is counted and the file stays.
  if (id == proto::kMsgDeletePackageFile) {
    ++counters_.alerts_refused;
    return;
  }
  std::error_code ec;
  fs::remove(path + ".rsp", ec);
  // Counts only when the file was really there, so a repeated confirmation is not counted twice.
  if (fs::remove(path, ec)) ++counters_.alerts_confirmed;
}

void Fleet::handle(const Job& job) {
  Agent& a = *job.agent;
  if (job.id == kRegisterJob) {
    report(a, proto::kMsgClientRegister);
    report(a, proto::kMsgClientUp);
  } else if (job.id == kReportJob) {
    // Catches up on a registration that failed; the report follows whether or not it succeeds this
    // time.
    if (!a.registered) report(a, proto::kMsgClientRegister);
    report(a, proto::kMsgClientUp);
  } else if (job.id == kAnnounceAlertJob) {
    announce_alert(a, job.data);
  } else if (job.id == proto::kMsgAlertConfirmed || job.id == proto::kMsgDeletePackageFile) {
    alert_answer(a, job.id, job.data);
  } else if (job.id == proto::kMsgTaskExec) {
    run_task(a, job.sender, job.data);
  } else if (job.id == proto::kMsgDeleteResultFile) {
    std::string path;
    if (!proto::decode_path(job.data, 2048, &path)) return;
    // Only its own result files, and nothing outside its results folder.
    if (fs::path(path).parent_path() != fs::path(a.results) || !is_safe_base_name(base_name(path))) return;
    std::error_code ec;
    // A file already gone gives false, so a repeated message does not give back a claim a second
    // time.
    if (fs::remove(path, ec)) {
      ++counters_.results_deleted;
      note_fetched(a, path);
      stop_serving(a);  // the server has it: nothing more to serve
    }
  }
}

void Fleet::note_fetched(Agent& a, const std::string& path) {
  std::chrono::steady_clock::time_point at;
  {
    std::lock_guard lock(a.qft_mutex);
    auto it = a.announced.find(path);
    // Nothing is measured for a file with no recorded announcement.
    if (it == a.announced.end()) return;
    at = it->second;
    a.announced.erase(it);
  }
  const auto ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count());
  counters_.result_wait_total_ms += ms;
  uint64_t max = counters_.result_wait_max_ms.load();
  // A failed exchange reloads max. With ms 120 and max 80, another worker storing 150 first ends
  // the loop and 150 stays.
  while (ms > max && !counters_.result_wait_max_ms.compare_exchange_weak(max, ms)) {
  }
}

void Fleet::run_task(Agent& a, uint32_t sender, const std::vector<uint8_t>& data) {
  proto::TaskExec exec;
  if (!proto::decode_task_exec(data, &exec)) return;
  ++counters_.tasks_received;
  const auto remote_name = base_name(exec.package_path);
  if (!is_safe_base_name(remote_name)) return;

  std::string local;
  uint32_t folder_number = 0;
  int32_t rc = 0;
  {
    std::lock_guard lock(a.fetch_mutex);
    // The number is taken even if the fetch then fails, so no two tasks share a file or folder
    // name. Number 7 gives "/0007_" before the package's name and later "/Task0007".
    folder_number = a.package_counter++;
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "/%04u_", folder_number);
    local = a.folder + prefix + std::string(remote_name);
    QftGetOptions options;
    rc = qft_getfile(a.endpoint, sender, exec.package_path, local, options);
  }
  // A failed fetch ends the task here: it is counted and logged, and the server gets no message
  // about it.
  if (rc != 0) {
    ++counters_.fetch_failures;
    log(format_ipv4(a.addr) + ": package " + exec.package_path + " not fetched (" + std::to_string(rc) + ")");
    return;
  }
  ++counters_.packages_fetched;
  // The bare path, with no final zero, unlike the alert notice.
  const std::vector<uint8_t> path_bytes(exec.package_path.begin(), exec.package_path.end());
  (void)send_to_server(a, proto::kMsgDeletePackageFile, path_bytes);
  (void)send_to_server(a, proto::kMsgTaskPackageTaken, proto::encode_package_taken({1, exec.task_id, a.machine_id}));

  char task_folder[32];
  std::snprintf(task_folder, sizeof(task_folder), "/Task%04u", folder_number);
  const std::string folder = a.folder + task_folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::vector<PackedMemberInfo> members;
  std::string template_name = "unknown";
  // The package's first member is read as the task file. If any step fails the template stays
  // "unknown" and the task still goes on to a result.
  if (UnpackTaskPackage(local, folder) == 1 && PackageList(local, &members) == 1 && !members.empty()) {
    if (auto task = IniTreeDb::Load(folder + "/" + members[0].header.name)) {
      std::string t;
      if (task->GetValue("Task", "Template", t) == 1) template_name = t;
    }
  }
  const uint32_t pair[2] = {exec.task_id, a.machine_id};
  (void)send_to_server(a, proto::kMsgTaskStarted, proto::encode_u32s(pair));

  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[1024];
  // No program is run: each task that gets this far reports "finished" with code 0.
  std::snprintf(text, sizeof(text),
                "[General]\nMachine_ID = %08X\nMachine_IP = %s\nMachine_name = \"%s\"\nTemplate = \"%s\"\n"
                "Description = \"%s\"\nTime = %.2d:%.2d:%.2d\nDate = %.2d/%.2d/%4d\nStatus = \"finished\"\n\n"
                "[Run]\nName = \"%s\"\nType = string\nValue = %s (%s %d)\n",
                a.machine_id, format_ipv4(a.addr).c_str(), a.name.c_str(), template_name.c_str(), "Run Program Report",
                tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, "Task Status",
                "Successful ", "Code", 0);
  char name[32];
  // Task 0x12 on machine 0x00A00001 gives "/0000001200a00001.rsp", so each pair of task and
  // machine has its own file.
  std::snprintf(name, sizeof(name), "/%08x%08x.rsp", exec.task_id, a.machine_id);
  const std::string result = a.results + name;
  if (!write_file_atomic(result, std::string_view(text))) {
    log(format_ipv4(a.addr) + ": result file " + result + " cannot be written");
    return;
  }
  // The transfer must be open before the announcement, because the server may come for the file at
  // once.
  if (!serve_files(a)) return;
  {
    std::lock_guard lock(a.qft_mutex);
    // Recorded before the send: the server's delete message can reach another worker before the
    // send returns, and note_fetched() would then find no time.
    a.announced[result] = std::chrono::steady_clock::now();
  }
  if (send_to_server(a, proto::kMsgTaskResultReady, proto::encode_result_ready({exec.task_id, result})) ==
      proto::kStatusOk) {
    ++counters_.results_announced;
  } else {
    {
      std::lock_guard lock(a.qft_mutex);
      // A result the server did not take gives back both its time and its claim; the file itself
      // stays on disk.
      a.announced.erase(result);
    }
    stop_serving(a);
  }
  if (!config_.quiet) log(format_ipv4(a.addr) + ": task " + std::to_string(exec.task_id) + " done, result " + result);
}

}  // namespace vr::fakeagent
