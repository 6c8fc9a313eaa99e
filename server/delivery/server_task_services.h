// Task delivery and maintenance as parts of a running vrserver: one object
// that builds the server-side links (agents over the server's endpoint, the
// logged-in console), the delivery service and the maintenance thread, puts
// the delivery's handlers on the dispatcher and makes the delivery the
// scheduler's task launcher.
//
// Life cycle, as the server calls it:
//   constructor  before ServerStart (handlers and the launcher are set then);
//   start()      once the endpoint is open (the feed loads queue.dat);
//   stop()       after the endpoint was stopped and the scheduler joined, and
//                before the running tasks are saved (the feed saves queue.dat;
//                the maintenance thread no longer touches the table).
// Server alerts of failed tasks go to the server's alert store (the server's
// alerts part must be made before this object).
#pragma once

#include "server/delivery/delivery_handlers.h"
#include "server/delivery/delivery_service.h"
#include "server/maintenance/maintenance.h"

namespace vr::server {
class Server;
}

namespace vr::delivery {

class ServerTaskServices {
 public:
  explicit ServerTaskServices(server::Server& s, DeliveryTiming timing = {},
                              maintenance::MaintenanceTiming maintenance_timing = {});
  ~ServerTaskServices();
  ServerTaskServices(const ServerTaskServices&) = delete;
  ServerTaskServices& operator=(const ServerTaskServices&) = delete;

  // Starts the feed, delivery and maintenance threads. False when one cannot start.
  bool start();
  // Stops and joins them, then the agent link's sender threads. Idempotent.
  void stop();

  DeliveryService& delivery() { return delivery_; }
  maintenance::Maintenance& maintenance() { return maintenance_; }

 private:
  static maintenance::MaintenanceContext maintenance_context(server::Server& s, sched::ConsoleNotifier& console,
                                                             DeliveryService& delivery);

  QcommAgentLink agents_;
  ServerConsoleLink console_;
  DeliveryService delivery_;
  maintenance::Maintenance maintenance_;
};

}  // namespace vr::delivery
