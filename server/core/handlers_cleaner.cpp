// The clean-up settings of the console (20001-20004) and the report query of the
// settings export (9330).
//
// 20001 and 20003 carry one u32: the new Days (bit 0x4000 included) or
// AlertDays; a negative value becomes 0. The value is saved into [RspCleaner]
// and then used by the cleaner; the answer is the save's result (1 saved, 0 not,
// nothing changed then; also 0 when the data is not 4 bytes). 20002 and 20004
// answer the current value.
#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/cleaner/cleaner_settings.h"
#include "server/cleaner/result_cleaner.h"
#include "server/core/handlers.h"
#include "server/core/server.h"

namespace vr::server {
namespace {

// Which age a set request changes.
enum class Age { kResults, kAlerts };

void on_set_age(Server& s, const Message& m, Reply& r, Age which) {
  uint32_t value = 0;
  if (m.data.size() != 4 || !proto::decode_u32(m.data, &value)) {
    r.answer(0);
    return;
  }
  if (static_cast<int32_t>(value) < 0) value = 0;
  cleaner::CleanerSettings next{s.cleaner().days(), s.cleaner().alert_days()};
  (which == Age::kResults ? next.days : next.alert_days) = value;
  const int saved = SaveCleanerSettings(s, next);
  if (saved == 1) {
    s.cleaner().set_days(next.days);
    s.cleaner().set_alert_days(next.alert_days);
  } else {
    s.log("VRSERVER: cannot save the clean-up settings");
  }
  r.answer(saved);
}

}  // namespace

int SaveCleanerSettings(Server& s, const cleaner::CleanerSettings& settings) {
  return s.settings().Change([&settings](IniTreeDb& ini) { return cleaner::WriteCleanerSettings(ini, settings); });
}

void install_cleaner_handlers(Server& s) {
  const auto console = Sender::kConsole;
  s.set_handler(proto::kMsgSetResultRetention, console,
                [&s](const Message& m, Reply& r) { on_set_age(s, m, r, Age::kResults); });
  s.set_handler(proto::kMsgSetAlertRetention, console,
                [&s](const Message& m, Reply& r) { on_set_age(s, m, r, Age::kAlerts); });
  s.set_handler(proto::kMsgGetResultRetention, console,
                [&s](const Message&, Reply& r) { r.answer(static_cast<int32_t>(s.cleaner().days())); });
  s.set_handler(proto::kMsgGetAlertRetention, console,
                [&s](const Message&, Reply& r) { r.answer(static_cast<int32_t>(s.cleaner().alert_days())); });
  s.set_handler(proto::kMsgExportHasReports, console,
                [&s](const Message&, Reply& r) { r.answer(cleaner::AnyReportFilesExist(s.paths().results_dir)); });
}

}  // namespace vr::server
