// The alert mail as a part of a running vrserver: the mailer, fed by the alert
// store with every valid alert, and the console's mail settings requests.
//
//   8947  1; a worker writes alerts_email.dat from [Alert] of vrserver.ini, packs
//         it and replies 8947 with the package's path (8947 without data when
//         it cannot be written)
//   8957  data: the path of the console's new settings file on its machine.
//         1, then a worker fetches the file, replaces [Alert] of vrserver.ini
//         with it, reloads the mail settings and replies 8957 {u32 result}
//         (-2 also when the file cannot be fetched); -1 for a path that names
//         no plain file name. One such worker runs at a time.
//
// Life cycle: the constructor (before ServerStart) installs the handlers and
// the alert store's hook; start() loads the settings and starts the sender;
// stop() (after the alert threads and the workers were joined) ends it.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "server/mail/alert_mailer.h"

namespace vr::server {
class Server;
}

namespace vr::mail {

class ServerAlertMail {
 public:
  explicit ServerAlertMail(server::Server& s);
  ~ServerAlertMail();
  ServerAlertMail(const ServerAlertMail&) = delete;
  ServerAlertMail& operator=(const ServerAlertMail&) = delete;

  bool start();
  void stop();
  AlertMailer& mailer() { return *mailer_; }

 private:
  void install_handlers();
  void AlertMailSettingsThread(uint32_t console, const std::string& remote, const std::string& local,
                               std::stop_token st);

  server::Server& s_;
  std::unique_ptr<AlertMailer> mailer_;
  std::mutex apply_mu_;  // one settings change at a time
};

}  // namespace vr::mail
