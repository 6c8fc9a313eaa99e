// The task types run by the agent itself.
//
//   run          [Data] Run, ExecType: 0 exec and wait, 1 start without waiting,
//                2 through /bin/sh (the file as the shell's script)
//   scripting    [Data] Run: the interpreter named by its "#!" line, then the
//                script and [Settings] Arg0..Arg(Args-1); exit 0 is success
//   install      [Data] Run: a ".deb" goes to dpkg --install, anything else is
//                executed; uninstall likewise (dpkg --remove with the package name)
//   getproducts  the installed-products report
//   getbase      packs products.dat into a package (no result file)
//   messagebox   [Settings] Text with the Warning / Information / Critical flag
//   kp_live_cl_settings      the task's [Settings] applied to the local product's
//                            update ini (through its service)
//   kp_live_cl_settings_get  the update ini's current settings as result panels
//   winupdate    the task's [Settings] written as the Automatic Updates policy of
//                the simulated Windows under the machine root
//   getwinupdate that policy, the update log's last check and the update history
// A program that cannot be started ends the task with 4 and no result file; one
// that exits nonzero, or is killed at its time-out, is reported as failed in
// its result file, and the result is announced as finished with errors.
#include "agent/tasks/task_types.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "agent/products/products_db.h"
#include "agent/products/products_report.h"
#include "agent/tasks/program_runner.h"
#include "agent/tasks/task_format.h"
#include "agent/tasks/task_texts.h"
#include "agent/update/local_product.h"
#include "agent/update/update_settings.h"
#include "agent/winupdate/wu_machine.h"
#include "agent/winupdate/wu_policy.h"
#include "agent/winupdate/wu_report.h"
#include "agent/winupdate/wu_texts.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/port/log_file.h"

namespace vr::agent::tasks {
namespace {

using Outcome = ProgramResult::Outcome;

bool ends_with(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Unpacked files carry no execute bit; a program of the task folder gets one.
void make_executable(const std::string& path) { ::chmod(path.c_str(), 0755); }

// The exit code shown for a program that did not end by itself.
int32_t shown_code(const ProgramResult& r) {
  return r.outcome == Outcome::kExited ? r.exit_code : -1;
}

void log_program(const TaskEnv& env, const std::string& what, const ProgramResult& r) {
  switch (r.outcome) {
    case Outcome::kExited:
      log_fmt(env.log, "VRAGENT: %s ended with code %d", what.c_str(), r.exit_code);
      break;
    case Outcome::kNotStarted:
      log_fmt(env.log, "VRAGENT: %s could not be started (error %d)", what.c_str(), r.error);
      break;
    case Outcome::kTimedOut:
      log_fmt(env.log, "VRAGENT: %s exceeded its time-out and was ended", what.c_str());
      break;
    case Outcome::kStopped:
      log_fmt(env.log, "VRAGENT: %s was ended because the agent stops", what.c_str());
      break;
  }
}

// "[Section]\nName = \"Task Status\"\nType = string\nValue = <status> (Code <n>)\n".
std::string status_section(const char* section, const char* status, int32_t code) {
  return format("[%s]\nName = \"%s\"\nType = string\nValue = %s (%s %d)\n", section,
                texts::kTaskStatus, status, texts::kCode, code);
}

TypeOutcome not_run() {
  TypeOutcome out;
  out.code = kExecNotRun;
  return out;
}

TypeOutcome run_type(const TypeContext& ctx) {
  const auto file = run_file(ctx.task, ctx.folder);
  if (!file) return not_run();
  const int32_t exec_type = read_task_int(ctx.task, "Data", "ExecType").value_or(0);
  ProgramResult r;
  if (exec_type == 1) {
    make_executable(*file);
    if (start_program({*file}) != 0) return not_run();
    r.outcome = Outcome::kExited;
    r.exit_code = 0;
  } else if (exec_type == 2) {
    r = run_program({ctx.env.shell, *file}, ctx.folder, ctx.spec.timeout_ms, ctx.stop);
  } else {
    make_executable(*file);
    r = run_program({*file}, ctx.folder, ctx.spec.timeout_ms, ctx.stop);
  }
  log_program(ctx.env, "program [" + *file + "]", r);
  if (r.outcome == Outcome::kNotStarted) return not_run();
  TypeOutcome out;
  out.write_result = true;
  out.title = texts::kTitleRun;
  const bool ok = r.outcome == Outcome::kExited && r.exit_code == 0;
  out.sections = status_section("Run", ok ? texts::kSuccessful : texts::kFailed, shown_code(r));
  out.notice = ok ? kNoticeResult : kNoticeResultErrors;
  return out;
}

// The interpreter and its one optional argument from a "#!" line.
std::optional<std::vector<std::string>> interpreter_of(const std::string& script) {
  std::ifstream in(script, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line.size() < 3 || line[0] != '#' || line[1] != '!') {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string rest = line.substr(2);
  const size_t start = rest.find_first_not_of(" \t");
  if (start == std::string::npos) return std::nullopt;
  rest = rest.substr(start);
  const size_t gap = rest.find_first_of(" \t");
  std::vector<std::string> argv{rest.substr(0, gap)};
  if (gap != std::string::npos) {
    const size_t arg = rest.find_first_not_of(" \t", gap);
    if (arg != std::string::npos) {
      std::string a = rest.substr(arg);
      while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.pop_back();
      argv.push_back(a);
    }
  }
  return argv;
}

TypeOutcome scripting_type(const TypeContext& ctx) {
  const auto file = run_file(ctx.task, ctx.folder);
  if (!file) return not_run();
  ProgramResult r;
  if (auto argv = interpreter_of(*file)) {
    argv->push_back(*file);
    const int32_t count = read_task_int(ctx.task, "Settings", "Args").value_or(0);
    for (int32_t i = 0; i < count && i < 1024; ++i) {
      std::string value;
      if (ctx.task.GetValue("Settings", format("Arg%d", i), value) == 1) argv->push_back(value);
    }
    r = run_program(*argv, ctx.folder, ctx.env.script_timeout_ms, ctx.stop);
  } else {
    log_fmt(ctx.env.log, "VRAGENT: script [%s] has no #! line", file->c_str());
  }
  log_program(ctx.env, "script [" + *file + "]", r);
  TypeOutcome out;
  out.write_result = true;
  out.title = texts::kTitleScript;
  const int32_t code = shown_code(r);
  constexpr int32_t kScriptOk = 12345, kScriptNoSupport = 12321;
  const bool ok = r.outcome == Outcome::kExited && (code == 0 || code == kScriptOk);
  if (!ok) {
    const std::string value = code == kScriptNoSupport
                                  ? format("\"%s\"", texts::kScriptNoSupport)
                                  : format("\"%s %d\"", texts::kScriptError, code);
    out.sections = format("\n[Run]\nName = \"%s\"\nType = string\nValue = %s\n", texts::kTaskStatus,
                          value.c_str());
  }
  out.notice = ok ? kNoticeResult : kNoticeResultErrors;
  return out;
}

// "name_version_arch.deb" -> "name".
std::string deb_package_name(const std::string& file) {
  std::string name(base_name(file));
  name.resize(name.size() - 4);
  const size_t cut = name.find('_');
  return cut == std::string::npos ? name : name.substr(0, cut);
}

TypeOutcome installer_type(const TypeContext& ctx, bool install) {
  const auto file = run_file(ctx.task, ctx.folder);
  if (!file) return not_run();
  std::vector<std::string> argv;
  if (ends_with(*file, ".deb")) {
    argv = install ? std::vector<std::string>{ctx.env.dpkg, "--install", *file}
                   : std::vector<std::string>{ctx.env.dpkg, "--remove", deb_package_name(*file)};
  } else {
    make_executable(*file);
    argv = {*file};
  }
  const ProgramResult r = run_program(argv, ctx.folder, ctx.spec.timeout_ms, ctx.stop);
  log_program(ctx.env, (install ? "installer [" : "uninstaller [") + argv[0] + "]", r);
  if (r.outcome == Outcome::kNotStarted) return not_run();
  TypeOutcome out;
  out.write_result = true;
  out.title = install ? texts::kTitleInstall : texts::kTitleUninstall;
  const bool ok = r.outcome == Outcome::kExited && r.exit_code == 0;
  const char* status = ok ? (install ? texts::kInstallStarted : texts::kUninstallStarted) : texts::kFailed;
  out.sections = status_section(install ? "Install" : "Uninstall", status, shown_code(r));
  out.notice = ok ? kNoticeResult : kNoticeResultErrors;
  return out;
}

TypeOutcome getproducts_type(const TypeContext& ctx) {
  TypeOutcome out;
  out.write_result = true;
  out.title = texts::kTitleProducts;
  if (ctx.env.products != nullptr && ctx.env.products->loaded()) {
    out.sections = products_report_sections(ctx.env.products->InstalledProducts());
  }
  return out;
}

TypeOutcome getbase_type(const TypeContext& ctx) {
  TypeOutcome out;
  if (ctx.env.products == nullptr) {
    out.code = kExecCannotPackBase;
    return out;
  }
  const std::string package =
      path_join(ctx.env.temp_folder, format("base_%08x%08x.xip", ctx.entry.task_id, ctx.entry.machine_id));
  if (BuildTaskPackage(ctx.env.products->path(), package) != 1) {
    out.code = kExecCannotPackBase;
    return out;
  }
  if (ctx.package_out != nullptr) *ctx.package_out = package;
  return out;
}

TypeOutcome messagebox_type(const TypeContext& ctx) {
  TypeOutcome out;
  out.write_result = true;
  out.title = texts::kTitleMessage;
  std::string text;
  (void)ctx.task.GetValue("Settings", "Text", text);
  const struct {
    const char* flag;
    NoticeKind kind;
  } flags[] = {{"Warning", NoticeKind::kWarning},
               {"Information", NoticeKind::kInformation},
               {"Critical", NoticeKind::kCritical}};
  for (const auto& f : flags) {
    if (read_task_int(ctx.task, "Settings", f.flag).value_or(0) == 1) {
      out.sections = format("[Message]\nName=\"%s\"\nValue=\"%s\"\nType=string\n\n",
                            texts::kMessageSent, text.c_str());
      out.show_after = std::make_pair(f.kind, text);
      break;
    }
  }
  return out;
}

// "[New Settings]" / "[Current Settings]": "<status> (<reason>)".
std::string settings_section(const std::string& type, const std::string& value) {
  return format("[%s]\nName = \"%s\"\nType = string\nValue = %s\n",
                type == "kp_live_cl_settings" ? "New Settings" : "Current Settings", texts::kSettingsResult,
                value.c_str());
}

// "kp_live_cl_settings" applies the task's own [Settings] to the product's update
// ini; "kp_live_cl_settings_get" reports the current ones. Both need the update
// ini's path from the product service first.
TypeOutcome update_settings_type(const TypeContext& ctx) {
  const std::string& type = ctx.spec.type;
  TypeOutcome out;
  out.write_result = true;
  out.title = texts::kTitleUpdateSettings;
  const auto path = ctx.env.product_service->GetLocalUpdateIniPath(ctx.stop);
  if (!path) {
    log_fmt(ctx.env.log, "VRAGENT: task type [%s]: no update-ini path from the product service", type.c_str());
    out.sections = settings_section(type, format("%s (%s)", texts::kFailed, texts::kNoUpdateServer));
    out.notice = kNoticeResultErrors;
    return out;
  }
  std::string panels;
  const int rc = type == "kp_live_cl_settings" ? ctx.env.product_service->ApplySettings(ctx.task, *path)
                                               : update::ReportUpdateSettings(*path, &panels);
  const bool ok = rc == 1;
  out.sections = settings_section(
      type, format("%s (%s %d)", ok ? texts::kSettingsSet : texts::kFailed, texts::kCode, rc));
  if (!panels.empty()) out.sections += "\n" + panels;
  out.notice = ok ? kNoticeResult : kNoticeResultErrors;
  return out;
}

// "winupdate": the task's [Settings] written as the Automatic Updates policy;
// "getwinupdate": the policy, the last check and the history as result sections.
TypeOutcome winupdate_type(const TypeContext& ctx) {
  winupdate::StoreRegistry registry(ctx.env.machine_root);
  winupdate::WuMachine machine;
  machine.root = ctx.env.machine_root;
  machine.registry = &registry;
  TypeOutcome out;
  out.write_result = true;
  std::string result;
  if (ctx.spec.type == "winupdate") {
    result = winupdate::ApplyWindowsUpdatePolicy(machine, ctx.task);
    out.title = texts::kTitleWinUpdate;
    out.sections = format("\n[Result]\nName = \"%s\"\nValue = %s\n", texts::kWinUpdateResult, result.c_str());
    out.notice = result == winupdate::wu_text(winupdate::kTxtPolicySuccess) ? kNoticeResult : kNoticeResultErrors;
  } else {
    result = winupdate::ReportWindowsUpdateSettings(machine, ctx.task, &out.sections);
    out.title = texts::kTitleGetWinUpdate;
    const bool ok = result == winupdate::wu_text(winupdate::kTxtReportSuccess);
    if (!ok) out.sections += format("\n[Result]\nName = %s\nValue = %s\n", texts::kFailedTasks, result.c_str());
    out.notice = ok ? kNoticeResult : kNoticeResultErrors;
  }
  log_fmt(ctx.env.log, "VRAGENT: %s: %s", ctx.spec.type.c_str(), result.c_str());
  return out;
}

// Types whose service is not on this machine: their failure form.
TypeOutcome unsupported_type(const TypeContext& ctx) {
  TypeOutcome out;
  out.write_result = true;
  out.notice = kNoticeResultErrors;
  const std::string& type = ctx.spec.type;
  log_fmt(ctx.env.log, "VRAGENT: task type [%s] has no service on this machine", type.c_str());
  if (type == "kp_live_cl_settings" || type == "kp_live_cl_settings_get") {
    out.title = texts::kTitleUpdateSettings;
    out.sections = settings_section(type, format("%s (%s)", texts::kFailed, texts::kNoUpdateServer));
  } else if (type == "winupdate") {
    out.title = texts::kTitleWinUpdate;
    out.sections = format("\n[Result]\nName = \"%s\"\nValue = %s\n", texts::kWinUpdateResult,
                          winupdate::wu_text(winupdate::kTxtUnsupportedOs).c_str());
  } else {
    out.title = texts::kTitleGetWinUpdate;
    out.sections = format("\n[Result]\nName = %s\nValue = %s\n", texts::kFailedTasks,
                          winupdate::wu_text(winupdate::kTxtUnsupportedOs).c_str());
  }
  return out;
}

}  // namespace

bool is_known_type(const std::string& type) {
  static const char* const kTypes[] = {"run",       "scripting",   "install",
                                       "uninstall", "getproducts", "getbase",
                                       "messagebox", "kp_live_cl_settings",
                                       "kp_live_cl_settings_get", "winupdate", "getwinupdate"};
  for (const char* t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

bool announces_start(const std::string& type) { return is_known_type(type) && type != "getbase"; }

TypeOutcome run_task_type(const TypeContext& ctx) {
  const std::string& type = ctx.spec.type;
  if (type == "run") return run_type(ctx);
  if (type == "scripting") return scripting_type(ctx);
  if (type == "install") return installer_type(ctx, true);
  if (type == "uninstall") return installer_type(ctx, false);
  if (type == "getproducts") return getproducts_type(ctx);
  if (type == "getbase") return getbase_type(ctx);
  if (type == "messagebox") return messagebox_type(ctx);
  if ((type == "kp_live_cl_settings" || type == "kp_live_cl_settings_get") && ctx.env.product_service != nullptr) {
    return update_settings_type(ctx);
  }
  if ((type == "winupdate" || type == "getwinupdate") && !ctx.env.machine_root.empty()) {
    return winupdate_type(ctx);
  }
  if (is_known_type(type)) return unsupported_type(ctx);
  return not_run();
}

}  // namespace vr::agent::tasks
