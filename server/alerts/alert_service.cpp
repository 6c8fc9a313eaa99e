// Alerts inside the server (see alert_service.h).
#include "server/alerts/alert_service.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "common/strings/string_table.h"
#include "server/alerts/server_machine_id.h"
#include "server/core/console_files.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/register/machine_register.h"
#include "server/sched/sched_ports.h"

namespace vr::alerts {
namespace {

// String-table texts of the alerts.
enum : uint32_t {
  kTextServerName = 107,
  kTextInformationPrefix = 140,
  kTextWarningPrefix = 141,
  kTextCriticalPrefix = 142,
  kTextTestSubject = 143,
  kTextTestInformation = 144,
  kTextTestWarning = 145,
  kTextTestCritical = 146,
};

// The table's text wins even when it is an empty string; the fallback serves only an id the table
// does not have. The result is a copy, so callers keep no pointer into the table.
std::string text_of(uint32_t id, const char* fallback) {
  const char* t = program_string_table().find(id);
  return t != nullptr ? t : fallback;
}

// The agent knows its alert by the path it announced, so the payload is that path alone, written
// as a C string.
std::vector<uint8_t> path_payload(const std::string& path) {
  ByteWriter w;
  w.cstring(path);
  return w.take();
}

}  // namespace

// The intake's messages go out on the server's endpoint; its fetches do not
// wait for the dispatcher's workers.
class ServerAlerts::Link final : public AlertIntakeLink {
 public:
  explicit Link(server::Server& s) : s_(s) {}
  int32_t fetch(uint32_t agent, const std::string& remote, const std::string& local, std::stop_token st) override {
    return fetch_as(server::FetchKind::kAlert, agent, remote, local, std::move(st));
  }
  // A transfer of its own (not behind the server's other fetches), with the
  // kind's cap and the intake's wait for the first answer.
  int32_t fetch_as(server::FetchKind kind, uint32_t agent, const std::string& remote, const std::string& local,
                   std::stop_token st) {
    QftGetOptions o = server::fetch_options(kind, std::move(st));
    // Set after fetch_options, because it replaces that one option of the kind's; the others stay
    // as the kind defines them.
    o.size_wait_ms = first_answer_ms_;
    const int32_t rc = qft_getfile(s_.endpoint(), agent, remote, local, o);
    (void)server::log_fetch_refusal(s_, kind, rc, agent, remote);
    return rc;
  }
  void confirm(uint32_t agent, const std::string& remote) override { send(agent, proto::kMsgAlertConfirmed, remote); }
  void refuse(uint32_t agent, const std::string& remote) override { send(agent, proto::kMsgDeletePackageFile, remote); }

 private:
  // confirm and refuse differ only in the message id they pass here. The result of the send is
  // dropped, so a message that cannot be sent is not repeated from this class.
  void send(uint32_t agent, uint32_t id, const std::string& remote) {
    const auto data = path_payload(remote);
    (void)QcommSend(s_.endpoint(), agent, proto::kAgentPort, id, static_cast<uint32_t>(data.size()), data.data());
  }
  server::Server& s_;
  // A peer that has not sent the file's size by then is tried again later.
  uint32_t first_answer_ms_ = 3000;
};

// Members are built in the order of the class declaration: store_ comes before link_, so the fetch
// callback made by store_context() must look link_ up when it is called, not when it is made.
// intake_ comes last because it takes references to the store and the link; for the same reason it
// is destroyed before them.
ServerAlerts::ServerAlerts(server::Server& s)
    : s_(s),
      refusals_(s.sender_log_throttle("alert notices of other machines")),
      full_refusals_(s.sender_log_throttle("alert notices for the full intake")),
      store_(std::make_unique<AlertStore>(store_context())),
      link_(std::make_unique<Link>(s)),
      intake_(std::make_unique<AlertIntake>(*store_, *link_, s.clock())) {
  // Last, because the handlers capture this and use the store, the intake and the throttles.
  install_handlers();
}

// The server's own stop() normally came first, so intake_->stop() can be reached twice.
ServerAlerts::~ServerAlerts() { stop(); }

AlertStoreContext ServerAlerts::store_context() {
  // The callbacks capture this reference, which binds to the server itself and not to a local
  // object, so they stay usable after the function returns.
  server::Server& s = s_;
  AlertStoreContext c;
  c.alerts_dir = s.paths().alerts_dir;
  c.temp_dir = s.paths().temp_dir;
  c.results_dir = s.paths().results_dir;
  c.clock = &s.clock();
  c.server_name = text_of(kTextServerName, "Vestrel Duridovada Server");
  // Indexed by level - 1: ParseAlertFile puts level_prefix[1], the warning text, before the
  // subject of a level 2 alert.
  c.level_prefix[0] = text_of(kTextInformationPrefix, "Information : ");
  c.level_prefix[1] = text_of(kTextWarningPrefix, "Warning : ");
  c.level_prefix[2] = text_of(kTextCriticalPrefix, "Critical : ");
  // An unknown id gives nullopt, which makes ParseAlertFile fall back to the Machine_IP written in
  // the alert file.
  c.registered_address = [&s](uint32_t id) -> std::optional<uint32_t> {
    const auto m = s.machines().FindMachineById(id);
    if (!m) return std::nullopt;
    return m->ipv4;
  };
  // Result files named by an alert go through the same link as the alerts, but with the cap of
  // their own fetch kind. The default stop token carries no stop request.
  c.fetch = [this](uint32_t peer, const std::string& remote, const std::string& local) {
    return link_->fetch_as(server::FetchKind::kTaskResult, peer, remote, local, {});
  };
  c.take_task_id = [&s] { return s.task_ids().take_task_id(); };
  c.max_display = [&s] {
    // Starts at the default, so a value that is absent or cannot be read leaves 1000. The callback
    // returns true only after it has stored the missing value, and false when the value was found
    // and nothing changed.
    int32_t max = 1000;
    const int rc = s.settings().Change([&max](IniTreeDb& db) {
      if (db.GetValue("Alert", "MaxDisplay", max) == 1) return false;
      return db.SetValue("Alert", "MaxDisplay", int32_t{1000}) == 1;
    });
    if (rc != 1) s.log("VRSERVER: [Alert] MaxDisplay cannot be read; 1000 is used");
    return max;
  };
  // Through the console relay: the intake's fetchers never wait on the
  // console, and a machine's counts changed again while its notice waits
  // cost no second one.
  c.console_changed = [&s](uint32_t machine_id, const std::string& name) {
    // Without a logged-in console no notice is built or queued.
    if (s.session().registered() == 0) return;
    ByteWriter w;
    w.u32(machine_id);
    w.cstring(name);
    s.relay_machine_notice(machine_id, proto::kMsgClientsChanged, w.take());
  };
  c.on_valid_alert = [this](const ValidAlert& a) {
    std::function<void(const ValidAlert&)> hook;
    {
      // The hook is copied under the lock and called outside it, so a slow hook does not hold up
      // set_valid_alert_hook, and a hook that replaces itself does not deadlock.
      std::lock_guard lock(hook_mu_);
      hook = valid_hook_;
    }
    if (hook) hook(a);
  };
  c.stopping = [&s] { return s.stop_flag(); };
  c.log = [&s](const std::string& line) { s.log(line); };
  return c;
}

void ServerAlerts::set_valid_alert_hook(std::function<void(const ValidAlert&)> hook) {
  // A call already in progress works on its own copy, so the old hook may still be running when
  // this returns.
  std::lock_guard lock(hook_mu_);
  valid_hook_ = std::move(hook);
}

// Only a missing intake thread makes the start fail. Without the start-up scan the server still
// runs, so that failure is logged and true is returned.
bool ServerAlerts::start() {
  if (!intake_->start()) {
    s_.log("VRSERVER: the alert intake thread cannot be started");
    return false;
  }
  // StartupAlertScanThread: the counts, then an empty 8092 to a logged-in console.
  server::Server& s = s_;
  AlertStore& store = *store_;
  const bool started = s.workers().start("StartupAlertScanThread", [&s, &store](std::stop_token) {
    // The scan ends before the console is notified, so a console that asks for presence masks on
    // that notice gets the new counts.
    store.ScanAlertFiles();
    if (s.session().registered() != 0) (void)s.send_to_console(proto::kMsgClientsChanged, {});
  });
  if (!started) s.log("VRSERVER: the start-up alert scan cannot be started");
  return true;
}

void ServerAlerts::stop() { intake_->stop(); }

bool ServerAlerts::StartLocalAlert(std::string product, uint32_t level, std::string subject, std::string body,
                                   std::string machine_name, uint32_t ipv4, uint32_t machine_id) {
  AlertStore& store = *store_;
  // The worker owns the moved strings, since the caller's are gone by the time it runs; &name
  // points into the closure. An empty machine name is passed on as an empty name, not as null, so
  // the server's name does not replace it here.
  return s_.workers().start("LocalAlertThread", [&store, product = std::move(product), level,
                                                 subject = std::move(subject), body = std::move(body),
                                                 name = std::move(machine_name), ipv4, machine_id](std::stop_token) {
    (void)store.WriteLocalAlert(product, level, subject, body, &name, machine_id, ipv4);
  });
}

void ServerAlerts::raise_server_alert(const maintenance::ServerAlert& a) {
  const auto ip = parse_ipv4(a.machine_address);
  const std::string* name = a.machine_name.empty() ? nullptr : &a.machine_name;
  (void)store_->WriteLocalAlert(a.caption, static_cast<uint32_t>(a.level), a.subject, a.text, name, a.machine_id,
                                ip ? *ip : 0);
}

void ServerAlerts::AlertListThread(std::vector<uint32_t> filter) {
  const std::string& file = s_.paths().alerts_file;
  const int result = store_->WriteAlertsFile(file, filter);
  std::string packed;
  // Read after the list is written, so the grant goes to the console logged in now. With none
  // logged in, the unpacked file is still written but nothing is packed.
  const uint32_t console = s_.session().registered();
  if (result >= 0 && console != 0) {
    // Served to this console only, once (console_files.h).
    const std::string copy = s_.console_files().console_file_path("alerts.dat.xtmp");
    if (PackSingleFile(copy, file) == 1 && s_.console_files().grant(copy, console, true)) {
      packed = copy;
    } else {
      // A copy that was packed but not granted would never be fetched, so it is removed as well.
      std::error_code ec;
      std::filesystem::remove(copy, ec);
      s_.log("VRSERVER: cannot pack " + file);
    }
  }
  ByteWriter w;
  // The result and the path agree: -1 goes with an empty path, 0 or 1 with a packed file. A list
  // that was written but could not be packed is therefore reported as -1.
  w.i32(packed.empty() ? -1 : result);
  w.cstring(packed);
  (void)s_.send_to_console(proto::kMsgGetAlerts, w.data());
}

void ServerAlerts::install_handlers() {
  using server::Message;
  using server::Reply;
  using server::Sender;
  server::Server& s = s_;
  s.set_handler(proto::kMsgAlertReady, Sender::kHandler, [this, &s](const Message& m, Reply& r) {
    ByteReader rd(m.data);
    const uint32_t machine_id = rd.u32();
    // Five bytes are the least that can hold the four-byte id and one byte of path.
    if (!rd.ok() || m.data.size() < 5) {
      r.answer(0);
      return;
    }
    const std::string remote = server::path_field(m.data.data() + 4, m.data.size() - 4, AlertNotice::kMaxRemotePath + 1);
    // The alert belongs to the machine registered at the sender's address;
    // the id the notice names must be that one. A deleted machine's agent is
    // told the alert is taken, so it stops announcing it: through the intake's
    // queue, whose bounds hold for a peer that only claims that id, and whose
    // threads wait for the peer's answer, not the dispatcher.
    const uint32_t registered = s.machines().GetMachineIdByIp(m.sender);
    const bool deleted = s.machines().IsMachineDeleted(machine_id);
    // Refusals are logged only for ids not marked deleted, and through the throttle, which also
    // hands back how many lines it held back for this sender.
    if (registered == 0 || registered != machine_id) {
      uint32_t held = 0;
      if (!deleted && refusals_->allow(m.sender, &held)) {
        // Two ids of 8 digits and 20 characters between them make 36, plus the terminating zero,
        // so 48 bytes are enough.
        char ids[48];
        std::snprintf(ids, sizeof ids, "%08X, registered there: %08X", machine_id, registered);
        s.log("VRSERVER: alert notice from " + format_ipv4(m.sender) + " refused: it names machine " + ids +
              (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
      }
      // One mismatch passes: no machine is registered at the address and the named id is marked
      // deleted. If another machine is registered there, the notice gets 0 even when the id it
      // names is a deleted one.
      if (registered != 0 || !deleted) {
        r.answer(0);
        return;
      }
    }
    const int queued = intake_->PushAlertNotice(machine_id, remote, m.sender, deleted);
    uint32_t held = 0;
    // The throttle is asked only after a refusal, so accepted notices do not use up a sender's log
    // line. The path comes from the peer and is made printable before it reaches the log.
    if (queued != 1 && full_refusals_->allow(m.sender, &held)) {
      s.log("VRSERVER: alert notice \"" + printable_text(remote) + "\" from " + format_ipv4(m.sender) +
            " refused: the intake is full; the agent announces it again later" +
            (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
    }
    r.answer(queued);
  });
  s.set_handler(proto::kMsgOnlineCheck, Sender::kConsole, [this](const Message& m, Reply& r) {
    // Answered in the handler from the counts in memory, but under the store's mutex, so the
    // answer waits while a scan or a list holds it.
    r.answer(static_cast<int32_t>(store_->PresenceMask(server::first_word(m.data))));
  });
  s.set_handler(proto::kMsgGetAlerts, Sender::kConsole, [this, &s](const Message& m, Reply& r) {
    r.answer(proto::kStatusOk);
    // {u32 count, ids}; the ids that arrived count when the count disagrees.
    std::vector<uint32_t> filter;
    ByteReader rd(m.data);
    (void)rd.u32();
    // The number of ids comes from the message size: 14 bytes give (14 - 4) / 4 = 2, and the last
    // two bytes are ignored. Fewer than 4 bytes give an empty filter, which lists the alerts of
    // every machine.
    const size_t present = m.data.size() >= 4 ? (m.data.size() - 4) / 4 : 0;
    for (size_t i = 0; i < present; ++i) filter.push_back(rd.u32());
    if (!s.workers().start("AlertListThread", [this, filter](std::stop_token) { AlertListThread(filter); })) {
      s.log("VRSERVER: worker AlertListThread not started");
    }
  });
  s.set_handler(proto::kMsgAlertsMarkRead, Sender::kConsole, [this](const Message& m, Reply& r) {
    // The path is cut to the path width of the alert record less one byte. The store decides
    // whether it names an alert, and its code is the answer.
    r.answer(store_->MarkAlertRead(server::path_field(m.data.data(), m.data.size(), proto::AlertRecord::kPathSize - 1)));
  });
  s.set_handler(proto::kMsgAlertsMarkUnread, Sender::kConsole, [this](const Message& m, Reply& r) {
    r.answer(store_->MarkAlertUnread(server::path_field(m.data.data(), m.data.size(), proto::AlertRecord::kPathSize - 1)));
  });
  s.set_handler(proto::kMsgAlertsDelete, Sender::kConsole, [this](const Message& m, Reply& r) {
    r.answer(store_->DeleteAlert(server::path_field(m.data.data(), m.data.size(), proto::AlertRecord::kPathSize - 1)));
  });
  s.set_handler(proto::kMsgAlertsPurge, Sender::kConsole, [this, &s](const Message&, Reply& r) {
    // The answer means only that the request arrived; a worker that does not start is seen in the
    // log alone.
    r.answer(proto::kStatusOk);
    if (!s.workers().start("PurgeAlertsThread", [this](std::stop_token) { (void)store_->PurgeAlerts(); })) {
      s.log("VRSERVER: worker PurgeAlertsThread not started");
    }
  });
  s.set_handler(proto::kMsgServerAlertTest, Sender::kConsole, [this, &s](const Message&, Reply& r) {
    r.answer(proto::kStatusOk);
    const std::string name = store_->context().server_name;
    const std::string subject = text_of(kTextTestSubject, "Testing alerts email settings.");
    const std::string bodies[3] = {text_of(kTextTestInformation, "Test: Information Alert."),
                                   text_of(kTextTestWarning, "Test: Warning Alert."),
                                   text_of(kTextTestCritical, "Test: Critical Alert.")};
    const uint32_t id = GetServerMachineId();
    for (uint32_t level = 1; level <= 3; ++level) {
      if (!StartLocalAlert(name, level, subject, bodies[level - 1], name, 0, id)) {
        s.log("VRSERVER: test alert " + std::to_string(level) + " not started");
      }
    }
  });
}

}  // namespace vr::alerts
