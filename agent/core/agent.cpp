// The agent's start, stop and settings (see agent.h).
#include "agent/core/agent.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "agent/core/acceptance.h"
#include "agent/core/os_name.h"
#include "agent/core/product_state.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/ini/ini_tree.h"
#include "common/proto/alert_files.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"

namespace vr::agent {
namespace fs = std::filesystem;

namespace {

// Builds the agent from its configuration, starts it in ordered steps and takes it down through
// one path, AgentStop, which a failed start also uses. AgentRequestStop only raises a flag and
// asks file serving to end; the joins happen in AgentStop. The server address and the report
// interval are atomics, so threads read them without a lock, while the machine record and the
// hooks are copied out under their own mutexes. The handler map and the part list have no lock, so
// both must be complete before AgentStart creates the receiver.
std::string absolute_folder(const std::string& home) {
  std::error_code ec;
  const fs::path p = fs::absolute(home.empty() ? executable_dir() : home, ec);
  return ec ? home : p.lexically_normal().string();
}

}  // namespace

// Members are initialised in the order the class declares them, so config_ and paths_ are ready
// for the members built from them. The parameter has been moved from, so the initialisers read
// config_ instead. The receiver's own handlers go in here, which lets a later set_handler replace
// one.
Agent::Agent(AgentConfig config)
    : config_(std::move(config)),
      paths_(AgentPaths::under(absolute_folder(config_.env.home))),
      ini_(paths_.ini, paths_.ini_lock),
      log_({}, config_.log_echo),
      id_sources_(config_.id_sources ? *config_.id_sources : MachineIdSources::system(config_.env.machine_root)),
      products_(std::make_unique<ProductsDb>(paths_.products, paths_.products_bak)),
      delete_queue_(std::make_unique<FileDeleteQueue>()),
      notice_queue_(std::make_unique<DelFileNoticeQueue>()) {
  own_addr_ = config_.env.machine_addr != 0 ? config_.env.machine_addr : kLoopback;
  install_receiver_handlers(*this);
}

// After a failed start or an earlier AgentStop, started_ is already false and nothing is left to
// do. Otherwise the threads, which use this object's members, must be joined before those members
// are destroyed.
Agent::~Agent() {
  if (started_) (void)AgentStop();
}

void Agent::set_handler(uint32_t id, AgentHandler handler) { handlers_[id] = std::move(handler); }

void Agent::add_part(std::string name, std::function<int()> start, std::function<void()> stop) {
  parts_.push_back({std::move(name), std::move(start), std::move(stop)});
}

int Agent::RemoveFolderTree(const std::string& folder) {
  // Everything goes, hidden files included (the listing never holds "." or
  // ".."); links are removed, never followed.
  std::error_code ec;
  // A folder that does not exist is no error here, and the error_code overload keeps a file system
  // failure from being thrown into AgentStart.
  fs::remove_all(folder, ec);
  return 1;
}

// Usable at any step after endpoint 8100 is open, because AgentStop passes over what was not
// reached: a null qft_, a zero parts_started_, threads that are not joinable. It returns its
// argument so that AgentStart can fail in one statement.
int Agent::fail_start(int code) {
  log_.log_stamped("VRAGENT: start failed with %d", code);
  (void)AgentStop();
  return code;
}

int Agent::AgentStart() {
  main_stop_.store(false);
  // 1-2: the message endpoint.
  endpoint_ = QcommOpenOn(config_.env.machine_addr, config_.port, config_.env.port_offset);
  // Nothing needs undoing yet: started_ is still false, so the destructor will not call AgentStop.
  if (endpoint_ == nullptr) return kAgentNoEndpoint;
  started_ = true;

  // 3-6: folders and the log.
  std::error_code ec;
  fs::create_directories(paths_.program, ec);
  RemoveFolderTree(paths_.temp);
  fs::create_directories(paths_.temp, ec);
  for (const std::string* d : {&paths_.templates, &paths_.results, &paths_.alerts}) {
    if (!fs::is_directory(*d, ec)) fs::create_directories(*d, ec);
  }
  // The constructor left the log without a path; it gets one only after the folders above have
  // been made.
  log_.set_path(paths_.log);
  // Saves killed before their rename leave temporaries; nothing saves yet.
  int stale = remove_stale_temp_files(paths_.program);
  for (const std::string* d : {&paths_.templates, &paths_.results, &paths_.alerts}) {
    stale += remove_stale_temp_files(*d);
  }
  stale += proto::remove_unfinished_alert_files(paths_.alerts);
  if (stale > 0) log_.log_stamped("VRAGENT: removed %d temporary files of unfinished saves", stale);

  // 7-8: products.dat and its backup.
  if (products_->Open() != 0) return fail_start(kAgentNoProducts);

  // 9-10: settings and the start report.
  if (LoadAgentSettings() != 0) log_.log_stamped("VRAGENT: vragent.ini cannot be loaded");
  (void)InformServer(proto::kMsgClientUp);

  // 11-12: file serving on the transfer endpoint: only the agent's program
  // folders, only to the senders the receiver accepts.
  transfer_endpoint_ = QcommOpenOn(config_.env.machine_addr, config_.transfer_port, config_.env.port_offset);
  if (transfer_endpoint_ == nullptr) return fail_start(kAgentNoTransferEndpoint);
  QftServerConfig qc;
  // The server address and GuiServer are read whenever this runs, so a changed server or a new
  // console login counts without a restart.
  qc.accept = [this](uint32_t sender) {
    return accept_sender(sender, server_addr_.load(), ini_.read_int("ConnectInfo", "GuiServer")) !=
           Acceptance::kRejected;
  };
  qc.served_folders = {paths_.program};
  // The local console's folder: the server fetches the files the console hands it.
  qc.extra_folders = [root = config_.env.machine_root]() -> std::vector<std::string> {
    // The folder is looked up at call time; when none is found the list is empty rather than
    // holding an empty path.
    std::string folder = QftFindConsoleFolder(root);
    if (folder.empty()) return {};
    return {std::move(folder)};
  };
  qc.machine_root = config_.env.machine_root;
  // The line is passed as an argument, not as the format, so a percent sign in a file name is
  // printed as it is.
  qc.log = [this](const std::string& line) { log_.log_stamped("%s", line.c_str()); };
  {
    std::lock_guard lock(qft_mu_);
    qft_ = std::make_unique<QftServerThread>(transfer_endpoint_, std::move(qc));
  }
  // The null also keeps AgentStop from closing this endpoint itself.
  transfer_endpoint_ = nullptr;  // owned by the serving side from here on

  // 13: empty queues.
  delete_queue_->clear();
  notice_queue_->clear();

  // 14: the threads.
  try {
    // The result is carried out of the locked block because fail_start leads to AgentStop, which
    // locks qft_mu_ again; failing inside the block would deadlock.
    int qft_started = -1;
    {
      std::lock_guard lock(qft_mu_);
      qft_started = qft_->Start();
    }
    if (qft_started != 0) return fail_start(kAgentNoThread);
    // The counter moves on only after a part has started, so it is also the number of parts to
    // stop. If the third of three fails, it stays at 2 and AgentStop stops part 1, then part 0.
    // The failing part gets no stop call and must clean up after itself.
    for (; parts_started_ < parts_.size(); ++parts_started_) {
      if (parts_[parts_started_].start() != 0) {
        log_.log_stamped("VRAGENT: %s cannot be started", parts_[parts_started_].name.c_str());
        return fail_start(kAgentNoThread);
      }
    }
    receiver_ = std::jthread([this](std::stop_token st) { MessageReceiver(st); });
    delete_thread_ = std::jthread([this](std::stop_token st) { FileDeleteQueueThread(st); });
    notice_thread_ = std::jthread([this](std::stop_token st) { DelFileNoticeQueueThread(st); });
    status_thread_ = std::jthread([this](std::stop_token st) { StatusReportThread(st); });
  } catch (const std::system_error&) {
    // std::jthread throws system_error when a thread cannot be created; the ones created before it
    // are joined by AgentStop.
    return fail_start(kAgentNoThread);
  }

  // 15: the antivirus status as [AVStats] holds it.
  (void)SendAvStatus();
  log_.log_stamped("VRAGENT: agent started");
  return kAgentStarted;
}

void Agent::AgentRequestStop() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise the notice could fall between a
    // waiter's check of the flag and its sleep, and be lost.
    std::lock_guard lock(stop_mu_);
    main_stop_.store(true);
  }
  stop_cv_.notify_all();
  std::lock_guard lock(qft_mu_);
  if (qft_) qft_->QftServerRequestStop();
}

// The flag is checked before sleeping, so a stop requested earlier makes this return at once. It
// ends nothing itself; the caller still has to call AgentStop.
int Agent::AgentWaitForStop() {
  std::unique_lock lock(stop_mu_);
  stop_cv_.wait(lock, [this] { return main_stop_.load(); });
  return 0;
}

// A second caller blocks until the first has finished the teardown, then also gets 1. A thread
// that is joined here must not call it, since it would wait for itself; such code uses
// AgentRequestStop.
int Agent::AgentStop() {
  std::call_once(stop_once_, [this] {
    if (!started_) return;
    // Periodic reports end first, so nothing reports "up" after the stop notice.
    status_thread_.request_stop();
    if (status_thread_.joinable()) status_thread_.join();

    {
      std::lock_guard lock(avstats_mu_);
      if (last_avstats_ && SaveAvStatsToIni(ini_, *last_avstats_) != 1) {
        log_.log_stamped("VRAGENT: cannot save the antivirus status");
      }
    }
    products_->Free();
    (void)InformServer(proto::kMsgClientDown);
    while (parts_started_ > 0) {
      --parts_started_;
      parts_[parts_started_].stop();
    }

    std::unique_ptr<QftServerThread> qft;
    {
      std::lock_guard lock(qft_mu_);
      // Moving the pointer out leaves qft_ null for a concurrent AgentRequestStop, which then
      // skips it instead of waiting on the lock while serving shuts down.
      qft = std::move(qft_);
    }
    if (qft) {
      qft->QftServerRequestStop();
      qft->QftServerStop();
    }
    if (transfer_endpoint_ != nullptr) {
      (void)QcommClose(transfer_endpoint_);
      transfer_endpoint_ = nullptr;
    }

    // The receiver waits in QcommReceive until a message or a stop: stop the
    // endpoint, then join every thread that was started.
    receiver_.request_stop();
    delete_thread_.request_stop();
    notice_thread_.request_stop();
    (void)QcommStop(endpoint_);
    // A thread that the start never reached is not joinable and is skipped. The endpoint is closed
    // only after these joins, as the threads may use it until they end.
    for (std::jthread* t : {&receiver_, &delete_thread_, &notice_thread_}) {
      if (t->joinable()) t->join();
    }
    (void)QcommClose(endpoint_);
    endpoint_ = nullptr;
    log_.log_stamped("VRAGENT: agent stopped");
    started_ = false;
  });
  // A stop also ends the wait hook.
  AgentRequestStop();
  return 1;
}

bool Agent::resolve_text(const std::string& text, uint32_t* addr) {
  if (text.empty()) {
    *addr = 0;
    return true;
  }
  if (auto a = parse_ipv4(text); a && *a != 0 && *a != 0xFFFFFFFFu) {
    *addr = *a;
    return true;
  }
  const auto found = lookup_ipv4(text);
  // Never a broadcast address: an unresolved server is no server.
  *addr = found.value_or(0);
  return found.has_value();
}

// A failed lookup stores 0 in both places, after which send_to_server returns QCOMM_UNREACHABLE
// until an address is found.
bool Agent::ResolveServerAddress() {
  const std::string text = ini_.read_text("LocalData", "KVTServ").value_or("");
  uint32_t addr = 0;
  const bool ok = resolve_text(text, &addr);
  server_addr_.store(addr);
  std::lock_guard lock(record_mu_);
  record_.parent_server = addr;
  return ok;
}

// The settings are gathered in a local record and published under record_mu_ at the end, so
// machine_record never returns a half-filled one. The server name is resolved after the ini
// update, which keeps a slow lookup out of it.
int Agent::LoadAgentSettings() {
  const std::string name =
      config_.computer_name ? config_.computer_name() : machine_computer_name(config_.env.machine_root);
  const std::string os = config_.os_name ? config_.os_name() : GetOsDisplayName(config_.env.machine_root);
  proto::MachineRecord rec;
  std::string server_text;
  const int rc = ini_.update([&](IniTreeDb& t) {
    int32_t interval = 0;
    (void)t.GetValue("LocalData", "InformInterval", interval, "%d");
    // An interval of 0 or -5 becomes 20; 1 is kept.
    inform_interval_.store(interval < 1 ? kDefaultInformInterval : interval);
    (void)t.SetValue("LocalData", "CName", name);
    std::string stored_os;
    // The stored name is replaced only if it differs by more than letter case.
    if (t.GetValue("LocalData", "COS", stored_os) != 1 ||
        strncasecmp(stored_os.c_str(), os.c_str(), 1024) != 0) {
      (void)t.SetValue("LocalData", "COS", os);
    }
    rec.agent_version = config_.version;
    log_.log_stamped("VRAGENT: client up2 ver:%08x, %d", config_.version, static_cast<int>(config_.version));
    std::string text;
    // The record takes the names as read back from the tree, so it reports what the settings hold.
    if (t.GetValue("LocalData", "CName", text) == 1) rec.name = text;
    text.clear();
    rec.os_name = t.GetValue("LocalData", "COS", text) == 1 ? text : std::string(kUnknownOsName);
    (void)t.GetValue("LocalData", "KVTServ", server_text);
    int32_t type = 0;
    (void)t.GetValue("LocalData", "Type", type, "%d");
    // Only the low byte is kept, as a signed number: 257 becomes 1 and 200 becomes -56.
    rec.machine_type = static_cast<int8_t>(type & 0xFF);
    return true;
  });
  if (rc == -1) return -1;
  uint32_t addr = 0;
  if (!resolve_text(server_text, &addr)) log_.log_stamped("VRAGENT: server name [%s] cannot be resolved", server_text.c_str());
  server_addr_.store(addr);
  rec.parent_server = addr;
  std::lock_guard lock(record_mu_);
  // The new record knows no machine id, so the current one is carried over before the whole record
  // is replaced.
  rec.machine_id = record_.machine_id;
  record_ = rec;
  return 0;
}

proto::MachineRecord Agent::machine_record() const {
  std::lock_guard lock(record_mu_);
  return record_;
}

// The text is read as hexadecimal: 00C0FFEE gives 12648430. Missing or unreadable text gives 0,
// the same as a stored zero.
uint32_t Agent::stored_machine_id() const {
  const auto text = ini_.read_text("LocalData", "ID");
  if (!text) return 0;
  unsigned id = 0;
  if (std::sscanf(text->c_str(), "%x", &id) != 1) return 0;
  return id;
}

int32_t Agent::send_to_server(uint32_t id, std::span<const uint8_t> data, bool wait) {
  // The address is loaded once, so the check and the send use the same value even if it is changed
  // in between.
  const uint32_t server = server_addr_.load();
  if (server == 0 || endpoint_ == nullptr) return QCOMM_UNREACHABLE;
  const auto n = static_cast<uint32_t>(data.size());
  const void* p = data.empty() ? nullptr : data.data();
  return wait ? QcommSendWait(endpoint_, server, proto::kServerPort, id, n, p)
              : QcommSend(endpoint_, server, proto::kServerPort, id, n, p);
}

void Agent::set_product_status_reporter(std::function<void(uint32_t, std::string)> fn) {
  std::lock_guard lock(hook_mu_);
  product_status_reporter_ = std::move(fn);
}

void Agent::set_result_forwarded_hook(std::function<void(uint32_t, const std::string&)> fn) {
  std::lock_guard lock(hook_mu_);
  result_forwarded_ = std::move(fn);
}

// The hook is copied under the lock and called outside it, so it may run long or set a new hook
// without a deadlock.
void Agent::result_forwarded(uint32_t task_id, const std::string& path) {
  std::function<void(uint32_t, const std::string&)> fn;
  {
    std::lock_guard lock(hook_mu_);
    fn = result_forwarded_;
  }
  if (fn) fn(task_id, path);
}

void Agent::report_product_status(uint32_t machine_id, std::string path) {
  std::function<void(uint32_t, std::string)> fn;
  {
    std::lock_guard lock(hook_mu_);
    fn = product_status_reporter_;
  }
  if (fn) {
    fn(machine_id, std::move(path));
  } else {
    log_.log_stamped("VRAGENT: no product status reporter for [%s]", path.c_str());
  }
}

// The predicate is always false, so a spurious wake-up goes back to waiting and only the elapsed
// time or a stop request ends the pause. The mutex and condition variable can be local because the
// stop token does the waking.
bool Agent::pause(std::stop_token st, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  (void)cv.wait_for(lock, st, d, [] { return false; });
  return !st.stop_requested();
}

}  // namespace vr::agent
