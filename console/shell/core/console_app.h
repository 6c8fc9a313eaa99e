// ConsoleApp: the console's start-up and shutdown without its windows, in the
// order the console relies on: one console per program folder, the data
// folders, the log, endpoint 8300, the probe of the local agent, the clean-up of
// old results, the dispatcher, and vrconsole.ini kept open while the console
// runs. The windowed program creates its main window after InitInstance()
// returned kExitOk and calls ExitInstance() after the window closed; the listen
// tool runs the same steps without windows.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "common/base/machine_env.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/single_instance.h"

namespace vr::console {

// One exit code per reason the start-up ends the program.
enum ConsoleExit : int {
  kExitOk = 0,
  kExitAnotherConsole = 2,  // a console runs in this folder; it was asked to show itself
  kExitNoLock = 3,          // the folder's lock file cannot be used
  kExitNoEndpoint = 4,      // endpoint 8300 (text 409)
  kExitNoLocalAgent = 5,    // the probe of the local agent (text 411)
  kExitNoDispatcher = 6,    // the dispatcher thread could not start
  kExitNoIni = 7,           // vrconsole.ini can be neither loaded nor created (text 414)
};

// Why a start-up ended with `code`, in words, for the folder `folder` (the
// programs print it on standard error; the start-up shows it in a box and the
// log where a person must act). Empty for kExitOk.
std::string StartCodeText(int code, const std::string& folder);

class ConsoleApp {
 public:
  // `env.home` is the program folder. `ui` outlives the object.
  ConsoleApp(MachineEnv env, ConsoleUi& ui);
  ~ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  // Called with every message the dispatcher receives (set before InitInstance).
  std::function<void(const qcomm::ReceivedMessage&)> on_message;
  // The clock of the result clean-up, read on the clean-up's worker (tests);
  // default std::time.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };

  // The start-up; kExitOk when the console runs, else the code to end with.
  [[nodiscard]] int InitInstance();
  // The shutdown: closing flag, endpoint stopped, dispatcher waited for (5000 ms),
  // log lines, ini saved, endpoint closed, workers joined. Safe to call twice.
  void ExitInstance();

  ConsoleContext& context() { return *ctx_; }
  bool running() const { return running_; }

 private:
  void make_folders();
  void clean_old_results();

  MachineEnv env_;
  ConsoleUi& ui_;
  SingleInstance instance_;
  std::unique_ptr<ConsoleContext> ctx_;
  std::unique_ptr<CommDispatcher> dispatcher_;
  bool running_ = false;
};

}  // namespace vr::console
