// The console's start-up and shutdown steps that need no window.
#include "console/shell/core/console_app.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/port/files.h"
#include "common/proto/messages.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/local_agent.h"
#include "console/shell/core/result_files.h"
#include "qcomm/qcomm.h"

namespace vr::console {

namespace {

// Brings the console up before its window is used and takes it down afterwards. InitInstance
// claims the folder, opens the endpoint, probes the local agent, starts the dispatcher and loads
// the settings, and a step that fails with a code ends the start. running_ marks the point from
// which ExitInstance has work to do; failures between opening the endpoint and that point close it
// themselves. ExitInstance stops the threads first, then saves the settings, closes the endpoint
// and gives up the folder.
constexpr uint32_t kLocalhost = 0x7F000001;
constexpr uint32_t kDispatcherWaitMs = 5000;
const std::string kStars(67, '*');

}  // namespace

// The parameter env is moved from at once, so the later initialisers read the member env_. It must
// stay declared ahead of instance_ and ctx_.
ConsoleApp::ConsoleApp(MachineEnv env, ConsoleUi& ui)
    : env_(std::move(env)),
      ui_(ui),
      instance_(env_.home),
      ctx_(std::make_unique<ConsoleContext>(env_.home)) {}

// Does nothing more after an explicit ExitInstance or a failed start, because running_ is then
// false.
ConsoleApp::~ConsoleApp() { ExitInstance(); }

void ConsoleApp::make_folders() {
  struct Folder {
    const std::string& path;
    uint32_t text;
  } folders[] = {{ctx_->temp_folder(), kTextCouldNotCreateTemporaryDirectory},
                 {ctx_->results_folder(), kTextCouldNotCreateTaskResults},
                 {ctx_->templates_folder(), kTextCouldNotCreateTaskTemplates},
                 {ctx_->pending_folder(), kTextCouldNotCreatePendingTasks}};
  for (const auto& f : folders) {
    // An existing folder is enough; mkdir is tried only when there is none, and the box appears
    // when that fails too.
    if (q_fs_is_dir(f.path.c_str()) || q_fs_mkdir(f.path.c_str())) continue;
    ui_.show_box(LoadResCString(f.text), LoadResCString2(kTextConsoleCaption), BoxIcon::kError);  // and go on
  }
}

void ConsoleApp::clean_old_results() {
  // A copy of its own, since the context's ini is loaded later in InitInstance. The Save below is
  // therefore finished before that load reads the file.
  auto ini = IniTreeDb::Load(ctx_->ini_path());
  if (!ini) return;  // made in the next step
  int32_t del = 0;
  const int found = ini->GetValue("RSP", "Delete", del, "%d");
  if (found == 1 && del == 1) {
    // Every result file is read: a worker does it while the window comes up.
    ConsoleContext* ctx = ctx_.get();
    // Captures the context and a copy of `now` rather than `this`, so the worker does not touch
    // the ConsoleApp. The stop token lets shutdown interrupt a long clean-up.
    const bool started = ctx->workers().start("old results", [ctx, now = now](std::stop_token stop) {
      const int removed = DeleteOldResultFiles(ctx->results_folder(), 15, 1, now(), stop);
      if (removed > 0) ctx->log().log_stamped("CONSOLE: %d old result files deleted", removed);
    });
    if (!started) ctx->log().log_stamped("CONSOLE: the clean-up of old result files could not start");
  } else if (found == 1 && del != 0) {
    // A value other than 0 or 1 is put back to 0, so 7 becomes 0 and no file is deleted. An absent
    // or unreadable value is left alone.
    if (ini->SetValue("RSP", "Delete", int32_t{0}, "%d") == 1) (void)ini->Save();
  }
}

// Words a start code for the user; kExitOk gives an empty text, and a code without a case is shown
// by its number.
std::string StartCodeText(int code, const std::string& folder) {
  const std::string where = "\"" + folder + "\"";
  switch (code) {
    case kExitOk: return {};
    case kExitAnotherConsole:
      return "A console already runs with the folder " + where + "; it was asked to show its window.";
    case kExitNoLock:
      return "The console cannot use its folder " + where +
             ": its lock file vrconsole.lock cannot be created there. Check that the folder (VR_HOME) exists and "
             "can be written.";
    case kExitNoEndpoint:
      return "The console cannot open its port 8300 on this machine's address: another console (or program) "
             "may use it.";
    case kExitNoLocalAgent:
      return "The agent of this machine (port 8100) did not answer the console: start vragent on this machine "
             "and check that its folder is the one the registry store's common files folder names.";
    case kExitNoDispatcher: return "The console could not start the thread that receives the server's messages.";
    case kExitNoIni:
      return "The console can neither read nor create its settings file vrconsole.ini in " + where + ".";
    default: return "The console ended its start with code " + std::to_string(code) + ".";
  }
}

int ConsoleApp::InitInstance() {
  if (running_) return kExitOk;
  // Comes before anything touches the folder: the steps below write the log and delete
  // temporaries, which would disturb another console running there.
  switch (instance_.acquire()) {
    case SingleInstance::Outcome::kFirst: break;
    case SingleInstance::Outcome::kAnotherRuns: return kExitAnotherConsole;
    case SingleInstance::Outcome::kFailed: {
      // Saved first, because building the text and loading the caption may change errno.
      const int err = errno;
      // The folder may not exist: no log; the box (and the program's standard
      // error) says why.
      ui_.show_box(StartCodeText(kExitNoLock, env_.home) + " (" + std::strerror(err) + ")",
                   LoadResCString2(kTextAppError), BoxIcon::kError);
      return kExitNoLock;
    }
  }
  make_folders();
  LogFile& log = ctx_->log();
  log.log("     ");
  log.log("%s", kStars.c_str());
  log.log_stamped("%s", LoadResText(kTextLogConsoleStarted));
  // Saves and fetches killed before their rename leave temporaries; nothing
  // saves or fetches yet.
  int stale = 0;
  // The loop takes addresses of the context's own strings, so nothing is copied.
  for (const std::string* folder : {&ctx_->program_folder(), &ctx_->temp_folder(), &ctx_->results_folder(),
                                    &ctx_->templates_folder(), &ctx_->pending_folder()}) {
    stale += remove_stale_temp_files(*folder);
  }
  if (stale > 0) log.log_stamped("CONSOLE: removed %d temporary files of unfinished saves and fetches", stale);

  QcommEndpoint* ep = QcommOpenOn(env_.machine_addr, proto::kConsolePort, env_.port_offset);
  if (ep == nullptr) {
    ui_.show_box(LoadResCString(kTextConsoleCannotReachLocalCommunication), LoadResCString2(kTextAppError),
                 BoxIcon::kError);
    log.log_stamped("CONSOLE: %s", LoadResText(kTextConsoleCannotReachLocalCommunication));
    return kExitNoEndpoint;
  }
  ctx_->endpoint = ep;

  // The local agent releases the probe unanswered; anything else (nobody there,
  // or an answer) means it is not the agent this console works with.
  const int32_t probe =
      QcommSend(ep, kLocalhost, proto::kAgentPort, proto::kMsgConsoleAgentProbe, 0, nullptr);
  // Here "released" is the good result: even a regular answer fails the check.
  if (probe != QCOMM_RELEASED) {
    ui_.show_box(LoadResCString(kTextVestrelLocalManagerServiceComputer), LoadResCString2(kTextAppError),
                 BoxIcon::kError);
    log.log_stamped("CONSOLE: %s", LoadResText(kTextVestrelLocalManagerServiceComputer));
    // Cleared before the close, so nobody can fetch a closed endpoint from the context.
    ctx_->endpoint = nullptr;
    (void)QcommClose(ep);
    return kExitNoLocalAgent;
  }

  clean_old_results();
  // The local agent serves this folder to the server (new tasks, request files).
  if (!RecordConsoleFolder(env_.machine_root, ctx_->program_folder())) {
    log.log_stamped("CONSOLE: the console's folder could not be recorded in the registry store");
  }

  dispatcher_ = std::make_unique<CommDispatcher>(*ctx_, ui_);
  // Handed over before start(), since the loop reads it from its own thread.
  dispatcher_->on_message = on_message;
  if (!dispatcher_->start()) {
    ui_.show_box(StartCodeText(kExitNoDispatcher, env_.home), LoadResCString2(kTextAppError), BoxIcon::kError);
    log.log_stamped("CONSOLE: %s", StartCodeText(kExitNoDispatcher, env_.home).c_str());
    // The dispatcher goes before the endpoint it was built on is closed.
    dispatcher_.reset();
    ctx_->endpoint = nullptr;
    (void)QcommClose(ep);
    return kExitNoDispatcher;
  }
  // From here on ExitInstance does the undoing; before this it would return at once.
  running_ = true;

  ctx_->ini = IniTreeDb::Load(ctx_->ini_path());
  if (!ctx_->ini) {
    // With no file there yet, this creates an empty one, and the second Load decides whether the
    // settings can be used.
    if (std::FILE* f = std::fopen(ctx_->ini_path().c_str(), "wt")) std::fclose(f);
    ctx_->ini = IniTreeDb::Load(ctx_->ini_path());
  }
  if (!ctx_->ini) {
    ui_.show_box(LoadResCString(kTextCouldNotCreateVrconsoleIni), LoadResCString2(kTextConsoleCaption),
                 BoxIcon::kError);
    // The dispatcher already runs, so a full shutdown is needed here rather than just closing the
    // endpoint.
    ExitInstance();
    return kExitNoIni;
  }

  // A failure is logged and the console still starts; it then cannot be asked from outside to show
  // its window or close.
  if (!instance_.listen([this] { ui_.show_main_window(); }, [this] { ui_.request_close(); })) {
    log.log_stamped("CONSOLE: the request socket of this folder could not be opened");
  }
  return kExitOk;
}

void ConsoleApp::ExitInstance() {
  if (!running_) return;
  // Cleared first, so a second call, such as the destructor's, returns at once.
  running_ = false;
  // Both flags are up before the endpoint is stopped, so a thread woken by the stop already sees
  // that the console is closing.
  ctx_->closing.set(true);
  ctx_->stop = true;
  QcommEndpoint* ep = ctx_->endpoint.load();
  (void)QcommStop(ep);
  // A loop that overruns the wait is only logged; the shutdown goes on.
  if (!dispatcher_->wait_for_end(kDispatcherWaitMs)) {
    ctx_->log().log_stamped("CONSOLE: the dispatcher did not end in %u ms", kDispatcherWaitMs);
  }
  // Every worker is joined before anything it uses goes: the dispatcher's
  // client-notice workers, then the context's workers, then the dispatcher.
  dispatcher_->stop_notices();
  const std::string late = ctx_->workers().stop_and_join(ConsoleContext::kWorkerJoinLimit);
  if (!late.empty()) ctx_->log().log_stamped("CONSOLE: workers still running at the end: %s", late.c_str());
  dispatcher_.reset();
  LogFile& log = ctx_->log();
  log.log_stamped("%s", LoadResText(kTextLogConsoleClosed));
  log.log("%s", kStars.c_str());
  log.log("       ");
  // Saved after the workers were told to stop and joined, so changes they made on their way out
  // are written too.
  if (ctx_->ini) {
    (void)ctx_->ini->Save();
    ctx_->ini.reset();
  }
  ctx_->endpoint = nullptr;
  (void)QcommClose(ep);
  // Comes last: a new console can claim the folder only after this one has saved its settings and
  // closed its port.
  instance_.release();
}

}  // namespace vr::console
