// Wiring of the update settings, the product status report and the product
// service relays into the Agent object.
//
//   30001  req_didoroini: the update-ini path from the service, sent to the
//          server of this machine (127.0.0.1:8200) as 30002
//   30003  ApplyUpdateSettingsThread: the settings file fetched from the sender
//          into "Temp" under its own base name, then applied
//   30004  SetAutomaticUpdateThread: [Settings] AutomaticUpdate from the data
//   31001  StartAvstatsServerThread: the status program asked for a report
//   31002  (from the status program, through the receiver's hook)
//          ProductStatusReportThread: the report packed and announced
//   50000, 50004 -> the service; 50003, 50006 -> the server; 50001 the answer
//          to a path request
#include "agent/update/update_part.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "agent/core/agent.h"
#include "agent/update/ini_path_request.h"
#include "agent/update/status_report.h"
#include "agent/update/update_settings.h"
#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/worker_pool.h"
#include "common/ini/ini_tree.h"
#include "common/port/process.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "common/registry/service_states.h"

namespace vr::agent::update {
namespace {

// The largest 30004 payload kept.
constexpr size_t kMaxAutomaticUpdateData = 2048;
// How long a freshly started status program may take to listen.
constexpr auto kStatusProgramStartWait = std::chrono::milliseconds(5000);

// Sleeps `d`; false when the stop was requested.
bool pause(std::stop_token st, std::chrono::milliseconds d) {
  // Nobody else knows this mutex or condition variable, and the predicate is always false, so a
  // stray wakeup cannot end the wait early: just the timeout or the stop token does.
  std::mutex m;
  std::unique_lock lock(m);
  std::condition_variable_any cv;
  (void)cv.wait_for(lock, st, d, [] { return false; });
  return !st.stop_requested();
}

// Work behind the handlers of install_update_part. A handler starts a named job on workers_ and
// returns; the job then talks to the product service or the sender. Jobs can run side by side, so
// ini_mu_ covers changes to the update ini and fetch_mu_ covers file transfers. No method holds
// both at once.
class UpdatePart final : public LocalProductLink {
 public:
  // The requester gets a function that sends the empty path request. It asks for the agent's
  // endpoint at each send, not here, because the part may be installed before the agent is
  // started.
  explicit UpdatePart(Agent& agent)
      : agent_(agent),
        requester_([this] {
          return QcommSend(agent_.endpoint(), kLoopback, kProductServicePort, proto::kMsgLiveIniPath, 0, nullptr);
        }) {}

  // The answer arrives as a separate message, which the kMsgLiveIniPath handler passes to the
  // requester. Callers treat nullopt as no path.
  std::optional<std::string> GetLocalUpdateIniPath(std::stop_token stop) override {
    return requester_.GetLocalUpdateIniPath(stop);
  }

  // The lock spans the whole change, so it cannot interleave with SetAutomaticUpdateThread. The
  // reload callback runs while ini_mu_ is held and must not take it: the mutex is not recursive.
  int ApplySettings(const IniTreeDb& settings, const std::string& ini_path) override {
    std::lock_guard lock(ini_mu_);
    return ApplyUpdateSettings(settings, ini_path, [this] { send_reload(); });
  }

  // A job that cannot be started is logged and dropped; the requester gets no word of it. `name`
  // also serves as the label in that log line.
  void start_worker(const char* name, std::function<void(std::stop_token)> fn) {
    if (!workers_.start(name, std::move(fn))) agent_.log().log_stamped("VRAGENT: %s not started", name);
  }
  // The wait is limited to 10 seconds, so waits inside the jobs should watch their stop token.
  void stop() { (void)workers_.stop_and_join(std::chrono::milliseconds(10000)); }

  IniPathRequester& requester() { return requester_; }

  // 30001.
  int req_didoroini(std::stop_token st) {
    LogFile& log = agent_.log();
    log.log_stamped("VRAGENT: req_didoroini...");
    std::string path;
    // The worker that runs this drops the return value, so the log lines are what tells the
    // failures apart: -2 when the request could not be sent, -3 when no answer came.
    switch (requester_.Request(&path, st)) {
      case IniPathRequester::Result::kNotSent:
        log.log_stamped("VRAGENT: req_didoroini err2");
        return -2;
      case IniPathRequester::Result::kNoAnswer:
        log.log_stamped("VRAGENT: req_didoroini err3");
        return -3;
      case IniPathRequester::Result::kOk:
        break;
    }
    log.log_stamped("_cDIDoroIniPath = %s.", path.c_str());
    log.log_stamped("VRAGENT: req_didoroini err4");
    // One byte more than the path for its terminating zero: a path of 8 characters makes a payload
    // of 9 bytes.
    ByteWriter w(path.size() + 1);
    w.cstring(path);
    (void)QcommSend(agent_.endpoint(), kLoopback, proto::kServerPort, proto::kMsgUpdateIniReady,
                    static_cast<uint32_t>(w.size()), w.data().data());
    return 0;
  }

  // 30003.
  void ApplyUpdateSettingsThread(uint32_t sender, const std::string& remote, const std::string& local,
                                 std::stop_token st) {
    int32_t rc = 0;
    {
      // Held for the transfer alone. The block ends before the ini is touched, so a slow fetch
      // does not hold up other changes to the update ini.
      std::lock_guard lock(fetch_mu_);
      QftGetOptions options;
      // Passes the stop request into the transfer, so that stopping the agent need not wait for a
      // long file.
      options.stop = st;
      rc = qft_getfile(agent_.endpoint(), sender, remote, local, options);
    }
    if (rc != 0) {
      agent_.log().log_stamped("VRAGENT: update settings file [%s] from %s cannot be fetched (%d)", remote.c_str(),
                               format_ipv4(sender).c_str(), rc);
      return;
    }
    // A missing path does not end the job: ApplySettings is still called, with an empty path,
    // because the reload is asked for even when no ini can be loaded. A settings file that cannot
    // be loaded does end it.
    const auto path = GetLocalUpdateIniPath(st);
    if (!path) agent_.log().log_stamped("VRAGENT: no update-ini path from the product service");
    auto settings = IniTreeDb::Load(local);
    if (!settings) {
      agent_.log().log_stamped("VRAGENT: update settings file [%s] cannot be loaded", local.c_str());
      return;
    }
    (void)ApplySettings(*settings, path.value_or(std::string()));
  }

  // 30004: the first word of the data is the new AutomaticUpdate.
  void SetAutomaticUpdateThread(uint32_t value, std::stop_token st) {
    // Without a path there is nothing to change, and unlike the job for a settings file this one
    // ends without asking for a reload.
    const auto path = GetLocalUpdateIniPath(st);
    if (!path) {
      agent_.log().log_stamped("VRAGENT: no update-ini path from the product service");
      return;
    }
    {
      // Load, change and save form one step under the lock; otherwise a change saved by another
      // job in between would be overwritten with the older text.
      std::lock_guard lock(ini_mu_);
      auto ini = IniTreeDb::Load(*path);
      // The order matters: the value is set only in a loaded ini and saved only if setting it
      // worked. Success is 1 for SetValue but 0 for Save. The word is written as a signed number,
      // so 1 gives "1" and 0xFFFFFFFF gives "-1".
      if (!ini || ini->SetValue("Settings", "AutomaticUpdate", static_cast<int32_t>(value), "%d") != 1 ||
          ini->Save() != 0) {
        agent_.log().log_stamped("VRAGENT: update ini [%s] cannot be changed", path->c_str());
      }
    }
    // Sent after the lock is released, and also when the change failed.
    send_reload();
  }

  // 31001.
  void StartAvstatsServerThread(std::stop_token st) {
    const ProductsDb& db = agent_.products();
    AvstatsServerEntry e;
    e.service_name = db.ReadValue("AvstatsServer", "Servicename").value_or("");
    e.image = db.ReadValue("AvstatsServer", "Image").value_or("");
    const auto port_text = db.ReadValue("AvstatsServer", "qCommID");
    // Text without a leading number gives 0, the same as a missing key, and an overflow gives the
    // largest long, so the range check below covers these cases too. "6900" passes, "70000" does
    // not.
    const long port = port_text ? std::strtol(port_text->c_str(), nullptr, 10) : 0;
    if (port <= 0 || port > 65535) {
      agent_.log().log_stamped("VRAGENT: no status program in products.dat [AvstatsServer]");
      return;
    }
    e.port = static_cast<uint32_t>(port);
    bool started = false;
    // What counts is that the service is registered, not whether it is running. An entry without a
    // service name is handled as not installed, and its program is started.
    if (e.service_name.empty() || !ServiceStateStore(agent_.config().env.machine_root).exists(e.service_name)) {
      // A failed start is logged but does not end the method: the message below is still sent,
      // once.
      if (e.image.empty() || q_process_start_argv(e.image.c_str(), {"/qcomm"}) != 0) {
        agent_.log().log_stamped("VRAGENT: status program [%s] cannot be started", e.image.c_str());
      } else {
        started = true;
      }
    }
    const auto id = proto::encode_u32(agent_.stored_machine_id());
    // The 5 seconds count from here, after the start, and matter only if `started` is set.
    const auto deadline = std::chrono::steady_clock::now() + kStatusProgramStartWait;
    for (;;) {
      // The send comes before the checks, so at least one attempt is made. Repeats need a program
      // started above and an unreachable port; with 100 ms between them that is at most about 50
      // attempts. Any other result, success or error, ends the loop.
      const int32_t rc = QcommSendWait(agent_.endpoint(), kLoopback, e.port, proto::kMsgAvsReport,
                                       static_cast<uint32_t>(id.size()), id.data());
      // A program just started may not listen yet.
      if (rc != QCOMM_UNREACHABLE || !started || std::chrono::steady_clock::now() >= deadline) break;
      // A stop request cuts the pause short and gives up the remaining attempts.
      if (!pause(st, std::chrono::milliseconds(100))) break;
    }
  }

  // 31002 from the status program.
  void ProductStatusReportThread(uint32_t machine_id, const std::string& report_path) {
    // Without a package there is no path to announce, so the server is not told. The machine_id
    // given here goes into the package's file names.
    const auto package = BuildProductStatusPackage(machine_id, report_path);
    if (!package) {
      agent_.log().log_stamped("VRAGENT: status report [%s] cannot be listed", report_path.c_str());
      return;
    }
    // Logged only: the path is known even if packing failed, and the notice still goes out.
    if (package->packed != 1) {
      agent_.log().log_stamped("VRAGENT: status package [%s] cannot be built (%d)", package->package_path.c_str(),
                               package->packed);
    }
    // The notice pairs the package path with the agent's stored machine id, not with the id passed
    // in by the status program.
    const auto notice =
        proto::encode_avs_package_notice(proto::MachinePath{agent_.stored_machine_id(), package->package_path});
    (void)agent_.send_to_server(proto::kMsgAvsReportReady, notice, true);
  }

 private:
  // The result is dropped, so a service that is not running goes unnoticed here. Takes no lock,
  // which lets ApplySettings call it with ini_mu_ held.
  void send_reload() {
    (void)QcommSend(agent_.endpoint(), kLoopback, kProductServicePort, proto::kMsgLiveReloadSettings, 0, nullptr);
  }

  // Not owned: the agent must outlive this object and its jobs.
  Agent& agent_;
  IniPathRequester requester_;
  std::mutex ini_mu_;    // one writer of the update ini at a time
  std::mutex fetch_mu_;  // one file transfer on the agent's endpoint at a time
  // Declared last and so destroyed first, ahead of the mutexes and the requester that the jobs
  // use.
  WorkerPool workers_;
};

// Passes a message on with its id and data unchanged. An empty one goes out with a null pointer
// and length 0.
void forward_to_service(Agent& a, const AgentMessage& m) {
  (void)QcommSend(a.endpoint(), kLoopback, kProductServicePort, m.id, static_cast<uint32_t>(m.data.size()),
                  m.data.empty() ? nullptr : m.data.data());
}

}  // namespace

// Each closure that needs the part holds a shared_ptr to it, and so does each job, so the part
// stays alive while a job runs even if the caller drops the returned link.
std::shared_ptr<LocalProductLink> install_update_part(Agent& agent) {
  auto part = std::make_shared<UpdatePart>(agent);
  // Nothing has to be started, hence the constant 0; the stop hook ends the jobs.
  agent.add_part("update settings", [] { return 0; }, [part] { part->stop(); });

  agent.set_handler(proto::kMsgRequestUpdateIni, [part](Agent&, const AgentMessage&, AgentReply&) {
    // Run as a job because it waits for an answer that itself comes in through another handler.
    part->start_worker("req_didoroini", [part](std::stop_token st) { (void)part->req_didoroini(st); });
  });
  agent.set_handler(proto::kMsgSetUpdateSettingsPath, [part](Agent& a, const AgentMessage& m, AgentReply&) {
    proto::UpdateSettingsPath req;
    std::string name;
    // A failed decode leaves the name empty, so the one check below deals with both a bad payload
    // and a bad name.
    if (proto::decode_update_settings_path(m.data, &req)) name = std::string(base_name(req.path));
    // The sender chooses this name and it becomes a file in Temp. For "/tmp/.." the base name is
    // "..", which would lead out of that folder once joined.
    if (!is_safe_base_name(name)) {
      a.log().log_stamped("VRAGENT: update settings path refused (%zu bytes)", m.data.size());
      return;
    }
    const uint32_t sender = m.sender;
    const std::string local = path_join(a.paths().temp, name);
    // The job can run after the handler has returned, so it takes copies instead of references to
    // the message.
    part->start_worker("ApplyUpdateSettingsThread", [part, sender, remote = req.path, local](std::stop_token st) {
      part->ApplyUpdateSettingsThread(sender, remote, local, st);
    });
  });
  agent.set_handler(proto::kMsgAutomaticUpdate, [part](Agent& a, const AgentMessage& m, AgentReply&) {
    ByteReader rd(m.data);
    // Fewer than 4 bytes make ok() false, so this value is not used before the check. Two bytes
    // are refused, 4 to 2048 are taken with everything after the first word ignored, and 2049 are
    // refused.
    const uint32_t value = rd.u32();
    if (!rd.ok() || m.data.size() > kMaxAutomaticUpdateData) {
      a.log().log_stamped("VRAGENT: automatic update setting with %zu bytes refused", m.data.size());
      return;
    }
    part->start_worker("SetAutomaticUpdateThread",
                       [part, value](std::stop_token st) { part->SetAutomaticUpdateThread(value, st); });
  });
  agent.set_handler(proto::kMsgAvsReport, [part](Agent&, const AgentMessage& m, AgentReply& r) {
    // The answer is the length of the data, 5 for five bytes, and does not depend on how the job
    // turns out.
    r.answer(static_cast<int32_t>(m.data.size()));
    part->start_worker("StartAvstatsServerThread", [part](std::stop_token st) { part->StartAvstatsServerThread(st); });
  });
  // The job ignores its stop token, so once packing has begun stop() can only wait for it, up to
  // its limit.
  agent.set_product_status_reporter([part](uint32_t machine_id, std::string path) {
    part->start_worker("ProductStatusReportThread", [part, machine_id, path = std::move(path)](std::stop_token) {
      part->ProductStatusReportThread(machine_id, path);
    });
  });

  for (uint32_t id : {proto::kMsgLiveCheckUpdate, proto::kMsgLiveUpdateList}) {
    agent.set_handler(id, [](Agent& a, const AgentMessage& m, AgentReply& r) {
      // Answered before forwarding: the 1 means the message was accepted here, not that the
      // service received it.
      r.answer(1);
      forward_to_service(a, m);
    });
  }
  agent.set_handler(proto::kMsgLiveIniPath, [part](Agent& a, const AgentMessage& m, AgentReply& r) {
    a.log().log_stamped("Got liveinipath msg from lsrv. Setting ev now.");
    // Only the service of this machine answers path requests.
    r.answer(m.sender == kLoopback && part->requester().on_answer(m.data) ? 1 : 0);
  });
  agent.set_handler(proto::kMsgLiveStatus, [](Agent& a, const AgentMessage& m, AgentReply& r) {
    (void)a.send_to_server(m.id, m.data, false);
    // Always 1, whether or not the message could be passed to the server; the handler below does
    // the same.
    r.answer(1);
  });
  agent.set_handler(proto::kMsgLiveUpdateStatus, [](Agent& a, const AgentMessage& m, AgentReply& r) {
    r.answer(1);
    (void)a.send_to_server(m.id, m.data, false);
  });
  // The caller gets the part as a LocalProductLink, through which it can ask for the ini path and
  // apply settings under the same locks as the jobs.
  return part;
}

}  // namespace vr::agent::update
