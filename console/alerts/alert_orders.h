// The Alerts page's work with the server, without widgets: its orders on the
// server's alerts (mark read, mark unread, delete, delete all) and the fetches
// its detail pane waits for (an alert's file, the result of the task the alert
// names). The blocking calls wait for the server: a worker makes them, never
// the GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

enum class AlertOrder { kMarkRead, kMarkUnread, kDelete };

class AlertOrders {
 public:
  // `ctx` and `ui` outlive the object.
  AlertOrders(ConsoleContext& ctx, ConsoleUi& ui, const RequestWaits& waits) : ctx_(ctx), ui_(ui), waits_(waits) {}

  // Sends `order` for each alert of `paths` (the server's names), one request
  // each, in their order; returns the ones the server took, in that order.
  // `stop` ends the waits early: the alerts not answered yet are not taken.
  [[nodiscard]] std::vector<std::string> Send(AlertOrder order, const std::vector<std::string>& paths,
                                              std::stop_token stop = {}) const;
  // Deletes every alert the server holds: whether the server took the order.
  [[nodiscard]] bool DeleteAll(std::stop_token stop = {}) const;

 private:
  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  RequestWaits waits_;
};

class AlertDetailLoader {
 public:
  // `ctx` and `ui` outlive the object and the fetches it starts.
  AlertDetailLoader(ConsoleContext& ctx, ConsoleUi& ui, const RequestWaits& waits)
      : ctx_(ctx), ui_(ui), waits_(waits) {}

  // Where the console keeps its copy of the alert file `server_path` names
  // (the temp folder); nullopt when the name is refused (alert_details.h).
  [[nodiscard]] std::optional<std::string> LocalAlertPath(const std::string& server_path) const;
  // Fetches the alert file into `local`: written beside it first and renamed
  // when whole, so a transfer cut short leaves nothing under its name. `done`
  // gets whether the file arrived, on the GUI thread (ConsoleUi::run_on_gui).
  // False when the fetch did not start (`done` is not called).
  bool FetchAlert(const std::string& server_path, const std::string& local, std::function<void(bool)> done) const;

  // Where the console keeps the result of the task an alert names (its Task
  // value; the results folder); nullopt when the name is refused.
  [[nodiscard]] std::optional<std::string> LocalResultPath(const std::string& task_value) const;
  // The task result `local` (its name in the results folder) made readable:
  // fetched when there is no copy, fetched again when the copy cannot be read.
  // A kSummary outcome of alert_details.h (kSummaryShown: `local` reads).
  // Blocks.
  [[nodiscard]] int FetchTaskResult(const std::string& local, std::stop_token stop = {}) const;

 private:
  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  RequestWaits waits_;
};

}  // namespace vr::console
