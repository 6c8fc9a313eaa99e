// CliSession: the request commands of vrconsole-cli on a started console.
//
// The first command that needs the server logs in through the console's own
// connect sequence, its dialog answered by PrintingUi with the server and the
// password the tool was given. Each command prints what it got, one line per
// record, values of peers escaped:
//   login         "login ok server=S address=A", or "login failed status=N"
//                 after the box of the server's answer
//   logoff        the logoff command without its question: 8110, GuiServer 0;
//                 "logoff ok" (a login first when the run has none, so a
//                 session an earlier run left open is ended)
//   passwd FILE   8103 with the new password (first line of FILE); "passwd ok"
//   clients       8060: "clients count=N", then per client
//                 "client id=%08X name=N ip=A group=G state=Online|Offline os=..."
//   groups        8070: "groups count=N", then "group id=N name=G clients=C"
//   sched         9040: "sched count=N", then "sched task=%08X name=N next=..."
//   tasks         8181: "tasks count=N running=R finished=F failed=E", then
//                 "task id=%08X machine=%08X ip=A state=%03X template=T"
//   time          16010: "time SECONDS YYYY-MM-DD HH:MM:SS UTC"
//   avs ID        31001: the client's (ID: its machine id in hexadecimal)
//                 antivirus status report fetched into Temp/"%08X_avs"/;
//                 "avs machine=%08X result=N path=P", then "avs report bytes=N"
//   newtask FILE  FILE copied into the console's Temp under its own name and
//                 announced with 8186 (the server fetches it into "Task
//                 Templates"); "newtask result=1 path=P"
//   wait S        S seconds of listening (the dispatcher prints what comes)
// A failed request prints "<command> failed" (with the request's texts before
// it) and ends the run. The session stays open at the end unless logoff was
// given, as with a console that ended without logging off.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "console/shell/core/connect_sequence.h"
#include "console/shell/core/console_app.h"
#include "tools/vrconsole-cli/printing_ui.h"

namespace vr::console_cli {

// Exit codes of the request commands (the start-up's codes are ConsoleExit).
inline constexpr int kExitUsage = 1;
inline constexpr int kExitLoginFailed = 10;
inline constexpr int kExitRequestFailed = 11;

enum class CliVerb { kLogin, kLogoff, kPasswd, kClients, kGroups, kSched, kTasks, kTime, kAvs, kNewTask, kWait };

struct CliCommand {
  CliVerb verb = CliVerb::kLogin;
  std::string file;         // passwd, newtask
  uint32_t seconds = 0;     // wait
  uint32_t machine_id = 0;  // avs
};

// The command words in order; nullopt (and `error` set) for an unknown word,
// a missing argument, a wait that is not a number of seconds (0-3600) or a
// machine id that is not 1 to 8 hexadecimal digits (0 is no machine).
std::optional<std::vector<CliCommand>> ParseCommands(const std::vector<std::string>& words, std::string* error);

// The first line of a password file without its line end; false when the file
// cannot be read. An empty first line is the empty password.
[[nodiscard]] bool LoadPasswordFile(const std::string& path, std::string* out);

class CliSession {
 public:
  // `app` runs (InitInstance succeeded); `ui` carries the server and password.
  // `stop` ends a wait early (a signal).
  CliSession(console::ConsoleApp& app, PrintingUi& ui, std::string machine_root, const std::atomic<bool>& stop);

  // Runs the commands in order; 0, or the exit code of the first that failed.
  int run(const std::vector<CliCommand>& commands);

 private:
  bool ensure_login();
  int run_one(const CliCommand& c);
  int print_clients();
  int print_groups();
  int print_sched();
  int print_tasks();
  int avs_report(uint32_t machine_id);
  int new_task(const std::string& file);
  int failed(const char* what);

  console::ConsoleApp& app_;
  PrintingUi& ui_;
  const std::atomic<bool>& stop_;
  SystemClock clock_;
  console::ConnectSequence sequence_;
};

}  // namespace vr::console_cli
