// Alerts as a part of a running vrserver: the store, the intake thread, the
// start-up scan and the dispatcher's alert messages.
//
//   16007 (agents)  a machine marked deleted: 1 and 16001 at once; else the
//                   notice is queued (1, or 0 when it cannot be)
//   8091            the machine's alert-presence mask
//   8917            1; a worker writes alerts.dat for the console's filter,
//                   packs it and replies 8917 {u32 result, path}
//   8927/8937/8940  mark read / unread / delete: 1 done, -1 not an alert file
//                   of "Alerts", -2 it cannot be loaded
//   8943            1; a worker deletes every alert file and rescans
//   8958            1; three test alerts (levels 1, 2, 3) of the server itself
//
// Life cycle, as the server calls it: the constructor (before ServerStart)
// installs the handlers; start() starts the intake thread and, last, the
// start-up scan (which tells a logged-in console 8092 without data); stop()
// (after the dispatcher and the maintenance thread were joined) stops the
// intake. Local alert, list and purge threads are server workers, joined with
// them. Failed tasks of the maintenance pass raise their alert through
// raise_server_alert.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/base/log_throttle.h"
#include "server/alerts/alert_intake.h"
#include "server/alerts/alert_store.h"
#include "server/maintenance/maintenance.h"

namespace vr::server {
class Server;
}

namespace vr::alerts {

class ServerAlerts final : public maintenance::ServerAlertSink {
 public:
  explicit ServerAlerts(server::Server& s);
  ~ServerAlerts() override;
  ServerAlerts(const ServerAlerts&) = delete;
  ServerAlerts& operator=(const ServerAlerts&) = delete;

  bool start();
  void stop();

  // Starts a worker that writes the alert (LocalAlertThread). True when it started.
  bool StartLocalAlert(std::string product, uint32_t level, std::string subject, std::string body,
                       std::string machine_name, uint32_t ipv4, uint32_t machine_id);
  void raise_server_alert(const maintenance::ServerAlert& alert) override;

  // The mail notification's hook: called with each valid alert (before start).
  void set_valid_alert_hook(std::function<void(const ValidAlert&)> hook);

  AlertStore& store() { return *store_; }
  AlertIntake& intake() { return *intake_; }

 private:
  class Link;
  AlertStoreContext store_context();
  void install_handlers();
  void AlertListThread(std::vector<uint32_t> filter);

  server::Server& s_;
  std::mutex hook_mu_;
  // One line per sender and minute about notices of others' alerts, and about
  // notices the full intake refused.
  std::shared_ptr<LogThrottle> refusals_;
  std::shared_ptr<LogThrottle> full_refusals_;
  std::function<void(const ValidAlert&)> valid_hook_;  // guarded by hook_mu_
  std::unique_ptr<AlertStore> store_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<AlertIntake> intake_;
};

}  // namespace vr::alerts
