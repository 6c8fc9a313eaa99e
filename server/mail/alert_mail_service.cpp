// The alert mail inside the server (see alert_mail_service.h).
#include "server/mail/alert_mail_service.h"

#include <filesystem>
#include <system_error>

#include "common/base/peer_text.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/strings/string_table.h"
#include "server/alerts/alert_service.h"
#include "server/core/handlers.h"
#include "server/core/server.h"

namespace vr::mail {
namespace {

// String-table texts of the mail.
enum : uint32_t {
  kTextLevelLabel = 147,
  kTextMachineLabel = 148,
};

// An id that the string table does not have gives the fallback, so the mail still gets its label.
std::string text_of(uint32_t id, const char* fallback) {
  const char* t = program_string_table().find(id);
  return t != nullptr ? t : fallback;
}

// The log callback keeps a reference to the server, so the server must outlive the mailer built
// from this.
AlertMailerConfig mailer_config(server::Server& s) {
  AlertMailerConfig c;
  c.source_addr = s.config().env.machine_addr;
  c.texts.level_label = text_of(kTextLevelLabel, "Alert Level = ");
  c.texts.machine_label = text_of(kTextMachineLabel, "Machine name = ");
  c.log = [&s](const std::string& line) { s.log(line); };
  return c;
}

// A worker that cannot be started is only logged. The caller gets no result, and fn does not run.
void start_worker(server::Server& s, const char* name, std::function<void(std::stop_token)> fn) {
  if (!s.workers().start(name, std::move(fn))) s.log(std::string("VRSERVER: worker ") + name + " not started");
}

}  // namespace

ServerAlertMail::ServerAlertMail(server::Server& s)
    : s_(s), mailer_(std::make_unique<AlertMailer>(mailer_config(s))) {
  install_handlers();
  AlertMailer& mailer = *mailer_;
  // The hook holds a reference to the mailer itself, which lives on the heap behind mailer_. It
  // must be cleared before the mailer is destroyed, as the destructor does. The result of the mail
  // call is dropped.
  s_.alerts().set_valid_alert_hook([&mailer](const alerts::ValidAlert& a) {
    (void)mailer.MailAlertFile(a.path, a.parsed.level, a.mail_subject, a.parsed.ip_text);
  });
}

ServerAlertMail::~ServerAlertMail() {
  // The hook goes first so that no new alert is handed to a mailer that is being stopped.
  s_.alerts().set_valid_alert_hook(nullptr);
  stop();
}

bool ServerAlertMail::start() {
  // Only a negative result counts as a failure; zero and above mean started.
  return mailer_->InitAlertMail(s_.paths().alerts_dir, s_.paths().ini_file) >= 0;
}

void ServerAlertMail::stop() { mailer_->Stop(); }

// Runs on a worker: fetches the console's file to local, applies it, has the mailer reload,
// deletes local, and then sends the result to the console after the lock is released.
void ServerAlertMail::AlertMailSettingsThread(uint32_t console, const std::string& remote, const std::string& local,
                                              std::stop_token st) {
  // This value stands if the fetch fails, so the console is told that there was no file.
  int32_t result = kMailSettingsNoFile;
  {
    // Held from the fetch to the removal. Two requests with the same file name share one local
    // path, and without the lock one could overwrite or delete the file while the other is reading
    // it.
    std::lock_guard lock(apply_mu_);
    const int32_t fetched = server::fetch_file(s_, console, remote, local, st, server::FetchKind::kConsoleFile);
    if (fetched != 0) {
      s_.log("VRSERVER: the alert mail settings \"" + printable_text(remote) + "\" cannot be fetched (" +
             std::to_string(fetched) + ")");
    } else {
      result = ApplyAlertMailSettingsFile(
          [this](const std::function<bool(IniTreeDb&)>& fn) { return s_.settings().Change(fn); }, local);
      s_.log("VRSERVER: alert mail settings applied (" + std::to_string(result) + ")");
      // The mailer reloads only after a complete success; with other results it is not asked to.
      if (result == kMailSettingsDone) (void)mailer_->LoadAlertMailSettings();
    }
    // The error_code form does not throw when there is no file to remove, as can happen after a
    // failed fetch.
    std::error_code ec;
    std::filesystem::remove(local, ec);
  }
  (void)s_.send_to_console(proto::kMsgSetAlertMailSettings, proto::encode_u32(static_cast<uint32_t>(result)));
}

void ServerAlertMail::install_handlers() {
  using server::Message;
  using server::Reply;
  server::Server& s = s_;
  // The OK only says that the request was taken. The worker then writes the settings file and
  // sends it under the same message id.
  s.set_handler(proto::kMsgGetAlertMailSettings, server::Sender::kConsole, [&s](const Message&, Reply& r) {
    r.answer(proto::kStatusOk);
    start_worker(s, "AlertMailSettingsFileThread", [&s](std::stop_token) {
      const std::string& file = s.paths().alerts_email_file;
      const int32_t rc = WriteAlertMailSettingsFile(s.paths().ini_file, file);
      if (rc < 0) {
        s.log("VRSERVER: " + file + " cannot be written (" + std::to_string(rc) + ")");
        (void)s.send_to_console(proto::kMsgGetAlertMailSettings, {});  // the console's request fails at once
        return;
      }
      (void)server::send_file_reply(s, proto::kMsgGetAlertMailSettings, file);
    });
  });
  // The console gets two messages: a status now, and later the result code that
  // AlertMailSettingsThread sends under the same message id.
  s.set_handler(proto::kMsgSetAlertMailSettings, server::Sender::kConsole, [this, &s](const Message& m, Reply& r) {
    const std::string remote = server::path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    const auto base = server::peer_file_base_name(remote);
    if (!base) {
      s.log("VRSERVER: alert mail settings \"" + remote + "\" refused");
      r.answer(proto::kStatusFailed);
      return;
    }
    r.answer(proto::kStatusOk);
    const uint32_t console = m.sender;
    // Only the base name goes into the local path, so the folders in the console's path have no
    // say in where the file lands.
    const std::string local = s.paths().temp_dir + "/" + *base;
    // Captured by value because the worker can still be running after this handler has returned
    // and its locals are gone.
    start_worker(s, "AlertMailSettingsThread", [this, console, remote, local](std::stop_token st) {
      AlertMailSettingsThread(console, remote, local, st);
    });
  });
}

}  // namespace vr::mail
