// The server's part of the result-retention settings (see retention_orders.h).
#include "console/reports/retention_orders.h"

#include <cstdio>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

// Reads the retention settings from the server and sends back the administrator's choice, with a
// ServerRequests made for each call. Load turns two answers into one RetentionValues, and Save
// compares the choice with such earlier values to decide what to send.
std::optional<RetentionValues> RetentionOrders::Load() const {
  ServerRequests requests(ctx_, ui_);
  const int32_t days = requests.RequestResultRetention();
  // A negative answer means failure; the -1 carries it on without a second request.
  const int32_t alert_days = days < 0 ? -1 : requests.RequestAlertRetention();
  if (days < 0 || alert_days < 0) return std::nullopt;
  return FromServerWord(days, alert_days);
}

void RetentionOrders::Save(const RetentionValues& before, const RetentionValues& chosen) const {
  ServerRequests requests(ctx_, ui_);
  // Days and deletion flag travel in one word, so a change of either sends both.
  if (chosen.days != before.days || chosen.server_deletes != before.server_deletes) {
    const int32_t r = requests.RequestSetResultRetention(ServerRetentionWord(chosen));
    char line[512];
    // The loaded text is itself the format string, with the days as its one argument, so both
    // texts must suit an int32_t there.
    std::snprintf(line, sizeof line,
                  LoadResText(r == 1 ? kTextServerConfigurationDeleteResponseFiles
                                     : kTextServerConfigurationUpdateDeleteResponse),
                  chosen.days);
    ctx_.log().log_stamped("%s", line);
  }
  (void)requests.RequestSetAlertRetention(static_cast<uint32_t>(chosen.alert_days));
}

}  // namespace vr::console
