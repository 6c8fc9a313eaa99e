// Task delivery and maintenance inside the server (see server_task_services.h).
#include "server/delivery/server_task_services.h"

#include "server/alerts/alert_service.h"
#include "server/core/server.h"
#include "server/sched/scheduler.h"

namespace vr::delivery {

// Connects task delivery and maintenance to one server and runs them as a unit. The members are
// built in dependency order: delivery uses the console and agent links, and maintenance asks
// delivery about unsent notices. The context callbacks keep references to the server and the
// delivery, so both must outlive the maintenance thread.
ServerTaskServices::ServerTaskServices(server::Server& s, DeliveryTiming timing,
                                       maintenance::MaintenanceTiming maintenance_timing)
    : agents_([&s] { return s.endpoint(); }),
      console_(s),
      delivery_(server_delivery_context(s, s.active_tasks(), console_, agents_), timing),
      maintenance_(maintenance_context(s, console_, delivery_), maintenance_timing) {
  install_delivery_handlers(s, delivery_);
  s.set_task_launcher(&delivery_.launcher());
}

ServerTaskServices::~ServerTaskServices() { stop(); }

maintenance::MaintenanceContext ServerTaskServices::maintenance_context(server::Server& s,
                                                                        sched::ConsoleNotifier& console,
                                                                        DeliveryService& delivery) {
  maintenance::MaintenanceContext c;
  c.pending_dir = s.paths().pending_tasks_dir;
  c.results_dir = s.paths().results_dir;
  c.clock = &s.clock();
  c.machines = &s.machines();
  c.active_tasks = &s.active_tasks();
  c.console = &console;
  c.alerts = &s.alerts();
  c.scheduled_event_exists = [&s](uint32_t id) { return s.scheduler().ScheduledEventExists(id) == 1; };
  c.save_task_id = [&s] {
    // A failed save is logged and not reported to the caller.
    if (s.settings().SaveCurrentTaskId(static_cast<int32_t>(s.task_ids().current())) != 1) {
      s.log("VRSERVER: cannot save the current task id");
    }
  };
  c.log = [&s](const std::string& line) { s.log(line); };
  c.notice_waiting = [&delivery](uint32_t task_id, uint32_t machine_id) {
    return delivery.threads().notice_waiting(task_id, machine_id);
  };
  return c;
}

bool ServerTaskServices::start() {
  // The agent link starts before the thread that posts through it. After a false return, parts
  // already started run until stop().
  if (!agents_.start() || !delivery_.start()) return false;
  return maintenance_.start();
}

void ServerTaskServices::stop() {
  // Users stop before what they use: maintenance queries the delivery queues, and delivery posts
  // through the agent link.
  maintenance_.stop();
  delivery_.stop();
  agents_.stop();
}

}  // namespace vr::delivery
