// The server's part of the result-retention settings (command 33008), without
// widgets: the days it keeps task response files (with its deletion flag) and
// alert files, asked for (20002, 20004) and set (20001, 20003). Each call
// waits for the server: a worker makes it, never the GUI thread.
#pragma once

#include <optional>

#include "console/reports/retention_rules.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

class RetentionOrders {
 public:
  // `ctx` and `ui` outlive the object.
  RetentionOrders(ConsoleContext& ctx, ConsoleUi& ui) : ctx_(ctx), ui_(ui) {}

  // The server's settings (the console's local deletion left at its
  // default); nothing when the server did not answer either question (the
  // alert days are not asked for when the response-file days failed).
  [[nodiscard]] std::optional<RetentionValues> Load() const;
  // Sends the administrator's choice: the response-file days (20001) only
  // when they or the deletion flag changed from `before`, with a log line of
  // whether the server took them; the alert days (20003) always.
  void Save(const RetentionValues& before, const RetentionValues& chosen) const;

 private:
  ConsoleContext& ctx_;
  ConsoleUi& ui_;
};

}  // namespace vr::console
