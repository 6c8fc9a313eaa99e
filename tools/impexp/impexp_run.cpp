// One run of the settings tool (see the header).
#include "tools/impexp/impexp_run.h"

#include <thread>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"
#include "common/port/process.h"
#include "server/core/server_settings.h"
#include "tools/impexp/impexp_args.h"
#include "tools/impexp/settings_export.h"
#include "tools/impexp/settings_import.h"

namespace vr::impexp {
namespace {

// Leaves the result where the next login finds it.
void record(const ToolContext& ctx, int mode, const std::string& archive, int32_t result) {
  server::ServerSettings settings(path_join(ctx.home, "vrserver.ini"), ctx.log);
  const int rc = settings.Change([&](IniTreeDb& ini) {
    // Only the value that fits the mode is stored: an import ignores `archive` and an export
    // ignores `result`, so callers may pass both.
    if (mode == kModeImport) return ini.SetValue("Import", "Result", result) == 1;
    return ini.SetValue("Export", "ArchiveName", archive) == 1;
  });
  if (rc != 1) {
    ctx.log("impexp: the result cannot be recorded in vrserver.ini");
  } else if (mode == kModeImport) {
    ctx.log("impexp: recorded [Import] Result = " + std::to_string(result));
  } else {
    ctx.log("impexp: recorded [Export] ArchiveName = " + archive);
  }
}

}  // namespace

// The steady clock keeps the limit right when the system time is changed during the wait.
bool wait_for_process_end(uint32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so even a limit of zero gives one real check. With the 50 ms
    // pause the wait can run slightly past `limit`.
    if (q_process_is_running(pid) == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int run_impexp(const std::vector<std::string>& words, const ToolContext& ctx) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  ctx.log("impexp: started with \"" + printable_text(text) + "\" in " + ctx.home);
  ImpExpArgs args;
  const bool args_ok = parse_impexp_args(words, &args);
  // Settled before anything can fail, because every failure below is recorded under this mode. A
  // mode of 0 falls to export.
  const int mode = args.mode == kModeImport ? kModeImport : kModeExport;

  if (ctx.server_pid != 0) {
    ctx.log("impexp: waiting for the server (pid " + std::to_string(ctx.server_pid) + ") to end");
    if (!wait_for_process_end(ctx.server_pid, ctx.stop_wait)) {
      ctx.log("impexp: the server did not stop; nothing is done and no second server is started");
      record(ctx, mode, kExportServerRunning, kImportServerRunning);
      // Returns before the restart at the end: the old process still runs, and a second server
      // would work on the same folder.
      return 2;
    }
    ctx.log("impexp: the server has ended");
  }

  bool done = false;
  if (!args_ok) {
    ctx.log("impexp: bad arguments: \"" + printable_text(text) + "\"");
    // `done` stays false, so the exit status becomes 1, but control still reaches the restart.
    record(ctx, mode, kExportBadArguments, kImportBadArguments);
  } else if (mode == kModeExport) {
    const std::time_t now = ctx.now ? ctx.now() : std::time(nullptr);
    const std::string archive = export_settings(ctx.home, args.mask, now, ctx.log);
    done = archive.size() > 1;  // a path, not a failure digit
    record(ctx, mode, archive, 0);
  } else {
    const int32_t result = import_settings(ctx.home, args.mask, ctx.log);
    // Only kImportDone counts as success; any other result is recorded as it is and gives exit
    // status 1.
    done = result == kImportDone;
    record(ctx, mode, {}, result);
  }

  // An unset `restart` is logged like a failed one. Neither changes the exit status, which tells
  // only about the job: a finished export returns 0 even when the server stays down.
  if (!ctx.restart || !ctx.restart()) ctx.log("impexp: the server could not be started again");
  return done ? 0 : 1;
}

}  // namespace vr::impexp
