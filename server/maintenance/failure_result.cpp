// The failure result file and the server alert of a task instance that the
// time-out pass failed (see maintenance.h).
//
// The result file has the layout of an agent's result (a [General] header and
// result sections), so the console and the report merge read it like any
// other; its Status is "Finished" and its result names the reason.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/strings/string_table.h"
#include "server/maintenance/maintenance.h"
#include "server/register/machine_register.h"

namespace vr::maintenance {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kServerCaption = 107;
constexpr uint32_t kSubjectTaskFailed = 111;
constexpr uint32_t kReasonBusy = 112;
constexpr uint32_t kReasonProductMissing = 113;
constexpr uint32_t kReasonNotHandedOver = 114;
constexpr uint32_t kFormatNotHandedOver = 115;
constexpr uint32_t kSubjectInvalidConfig = 116;
constexpr uint32_t kReasonOffline = 117;
constexpr uint32_t kFormatTimeOut = 118;
constexpr uint32_t kFailedTasksTimeOut = 119;
constexpr uint32_t kCauseNetwork = 120;
constexpr uint32_t kCauseServiceStopped = 121;
constexpr uint32_t kCauseTurnedOff = 122;
constexpr uint32_t kCausesIntro = 123;
constexpr uint32_t kReasonTimeOut = 124;
constexpr uint32_t kReportDescription = 40011;
constexpr uint32_t kFailedTasksSection = 40012;
constexpr uint32_t kTaskHasFailed = 40013;

// A string-table text; empty when the table has none.
std::string text(uint32_t id) { return LoadResStringBuf1(id); }

std::string reason_text(FailureCause c) {
  switch (c) {
    case FailureCause::kClientBusy: return text(kReasonBusy);
    case FailureCause::kProductMissing: return text(kReasonProductMissing);
    case FailureCause::kNotHandedOver: return text(kReasonNotHandedOver);
    case FailureCause::kClientOffline: return text(kReasonOffline);
    case FailureCause::kTimeOut: return text(kReasonTimeOut);
  }
  return {};
}

// The long local date of a time (the form the alert texts use).
std::string long_date(uint32_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return {};
  char buf[128];
  const size_t n = std::strftime(buf, sizeof(buf), "%A, %B %d, %Y", &tm);
  return std::string(buf, n);
}

// Fills a text of the string table: "%s" takes the next text, "%.8x" the task
// id, "%%" a percent sign; anything else is copied. The table's texts are
// never handed to printf, so a text with other conversions cannot misread
// its arguments.
std::string fill(const std::string& format, const std::string* texts, size_t count, uint32_t id) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
    } else if (format.compare(i, 2, "%s") == 0) {
      if (next < count) out += texts[next++];
      i += 1;
    } else if (format.compare(i, 4, "%.8x") == 0) {
      char hex[16];
      std::snprintf(hex, sizeof(hex), "%.8x", id);
      out += hex;
      i += 3;
    } else if (format.compare(i, 2, "%%") == 0) {
      out += '%';
      i += 1;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string machine_name(const MaintenanceContext& ctx, uint32_t machine_id) {
  if (ctx.machines == nullptr) return {};
  const auto rec = ctx.machines->FindMachineById(machine_id);
  return rec ? rec->name : std::string();
}

}  // namespace

FailureCause failure_cause(int32_t countdown) {
  if (countdown < -39) return FailureCause::kClientBusy;
  if (countdown < -29) return FailureCause::kProductMissing;
  if (countdown < -19) return FailureCause::kNotHandedOver;
  if (countdown < -9) return FailureCause::kClientOffline;
  return FailureCause::kTimeOut;
}

std::optional<ServerAlert> failure_alert(const MaintenanceContext& ctx, const TaskFailure& failure) {
  uint32_t subject = 0;
  uint32_t format = 0;
  if (failure.cause == FailureCause::kNotHandedOver) {
    subject = kSubjectInvalidConfig;
    format = kFormatNotHandedOver;
  } else if (failure.cause == FailureCause::kTimeOut) {
    subject = kSubjectTaskFailed;
    format = kFormatTimeOut;
  } else {
    return std::nullopt;
  }
  const auto& r = failure.record;
  const std::string args[] = {r.event.name, r.event.description, r.address_text, long_date(r.start_time),
                              long_date(r.end_time)};
  ServerAlert a;
  a.caption = text(kServerCaption);
  a.level = 3;
  a.subject = text(subject);
  a.text = fill(text(format), args, 5, r.task_id);
  a.machine_name = machine_name(ctx, r.machine_id);
  a.machine_id = r.machine_id;
  a.machine_address = r.address_text;
  return a;
}

std::string write_failure_result(const MaintenanceContext& ctx, const TaskFailure& failure) {
  const auto& r = failure.record;
  // The template names the results folder; no name keeps the file in the
  // results folder itself, a name that is not a plain folder name is refused.
  if (!r.template_name.empty() && !is_safe_base_name(r.template_name)) return {};
  const std::string folder = r.template_name.empty() ? ctx.results_dir : path_join(ctx.results_dir, r.template_name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return {};

  char name[32];
  std::snprintf(name, sizeof(name), "%08x.tsk", r.task_id);
  const auto task = IniTreeDb::Load(path_join(ctx.pending_dir, name));
  // Without its task file the failure gets no result file (and no empty one
  // is left behind for the report merge to stumble on).
  if (!task) return {};

  std::snprintf(name, sizeof(name), "%08x%08x.rsp", r.task_id, r.machine_id);
  const std::string path = path_join(folder, name);
  auto rsp = IniTreeDb::FromText(path, "[General]\n");
  if (!rsp) return {};

  const std::time_t now = ctx.clock->now();
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[32];
  char time_text[32];
  std::snprintf(date, sizeof(date), "%02d/%02d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  std::snprintf(time_text, sizeof(time_text), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);

  const std::string reason = reason_text(failure.cause);
  const bool timed_out = failure.cause == FailureCause::kTimeOut;
  std::string template_name;
  const bool has_template = task->GetValue("Task", "Template", template_name) == 1;
  // A new key goes directly under its section header, so each section's keys
  // are written last to first and the file reads in the order of the header
  // and result sections of an agent's result.
  (void)rsp->SetValue("General", "Status", "Finished");
  if (has_template) (void)rsp->SetValue("General", "Template", template_name);
  (void)rsp->SetValue("General", "Machine_name", machine_name(ctx, r.machine_id));
  (void)rsp->SetValue("General", "Machine_ID", r.machine_id, "%08X");
  (void)rsp->SetValue("General", "Machine_IP", r.address_text);
  (void)rsp->SetValue("General", "Time", time_text);
  (void)rsp->SetValue("General", "Date", date);
  (void)rsp->SetValue("General", "Description", text(kReportDescription));
  (void)rsp->SetValue("Result", "Exclude", "1");
  (void)rsp->SetValue("Result", "Name", text(kTaskHasFailed));
  (void)rsp->SetValue("Result", "Value", reason);
  (void)rsp->SetValue(text(kFailedTasksSection), "Value1", timed_out ? text(kFailedTasksTimeOut) : reason);
  if (timed_out) {
    (void)rsp->SetValue("Result1", "Name", " ");
    (void)rsp->SetValue("Result1", "Value", " ");
    (void)rsp->SetValue("Result1", "Value00000001", text(kCausesIntro));
    (void)rsp->SetValue("Result1", "Value00000002", text(kCauseTurnedOff));
    (void)rsp->SetValue("Result1", "Value00000003", text(kCauseServiceStopped));
    (void)rsp->SetValue("Result1", "Value00000004", text(kCauseNetwork));
    (void)rsp->SetValue("Result1", "Exclude", "1");
  }
  return rsp->Save() == 0 ? path : std::string();
}

}  // namespace vr::maintenance
