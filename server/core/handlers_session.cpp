// The console session messages: login (8100) with its takeover rules, password
// change (8103), sign-off (8110), ping (8924), and the settings import/export tool
// (8922, 8925), after whose start the server stops so the tool can work on its
// files. Passwords pass the login guard first: an address that guesses is locked
// out for a while (login_guard.h) and its refusals cost one log line a minute.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/base/peer_text.h"
#include "common/port/process.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "common/registry/registry.h"
#include "server/core/console_files.h"
#include "server/core/handlers.h"
#include "server/core/login_guard.h"
#include "server/register/machine_register.h"
#include "server/core/server.h"

namespace vr::server {
namespace {

// The value of the server's key (kServerProductKey) that may name the settings
// tool.
constexpr std::string_view kSettingsToolValue = "ImpExpPath";

// What a login reports from vrserver.ini, after the login was answered.
void report_after_login(Server& s, uint32_t console) {
  const LoginReport r = s.settings().TakeLoginReport();
  if (r.export_archive) {
    // A backup (not a failure digit) is served to this console only, once.
    if (r.export_archive->size() > 1) (void)s.console_files().grant(*r.export_archive, console, true);
    ByteWriter w;
    w.cstring(*r.export_archive);
    (void)s.send_to_console(proto::kMsgExportFinished, w.data());
  } else if (r.import_result) {
    ByteWriter w;
    w.i32(*r.import_result);
    (void)s.send_to_console(proto::kMsgImportFinished, w.data());
  }
  if (s.machines().MachineRecordCount() < 2 && !r.netbuilder_work_done) {
    (void)s.send_to_console(proto::kMsgNetBuilderPrompt, {});
  }
}

// The login guard and the log lines of refused passwords, one per sender and
// minute.
struct PasswordDoor {
  std::shared_ptr<LoginGuard> guard;
  std::shared_ptr<LogThrottle> refusals;
};

std::string seconds_text(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms < 10000 ? "%.1f s" : "%.0f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// Where an address stands with the guard, for a log line.
std::string guard_text(const LoginGuard::State& st) {
  const std::string row = std::to_string(st.failures) + " wrong password" + (st.failures == 1 ? "" : "s") + " in a row";
  return st.locked_ms == 0 ? row : row + ", locked out for " + seconds_text(st.locked_ms);
}

PasswordDoor make_password_door(Server& s) {
  PasswordDoor door;
  door.guard = std::make_shared<LoginGuard>(s.clock(), s.config().login_guard);
  door.refusals = s.log_throttle([guard = door.guard](uint64_t key, uint32_t count) {
    const bool one = key != LogThrottle::kOverflowKey;
    std::string line = "VRSERVER: " + std::to_string(count) + " more refused logins and password changes from " +
                       (one ? format_ipv4(static_cast<uint32_t>(key)) : std::string("other senders")) +
                       " held back since the last line";
    if (one) {
      if (const auto st = guard->state(static_cast<uint32_t>(key))) line += " (" + guard_text(*st) + ")";
    }
    return line;
  });
  return door;
}

// How a password block (the first 32 bytes of `m`) fared: not compared while
// its sender is locked out.
struct PasswordCheck {
  bool right = false;
  bool compared = false;
  LoginGuard::State st;  // where the sender stands afterwards (when compared)
};

PasswordCheck check_password(Server& s, PasswordDoor& door, const Message& m) {
  PasswordCheck c;
  if (!door.guard->may_try(m.sender)) return c;
  c.compared = true;
  c.right = s.settings().PasswordMatches(m.data.data(), m.data.size());
  c.st = door.guard->record(m.sender, c.right);
  return c;
}

// One line per sender and minute; the text is made only when it is written.
void log_refused_password(Server& s, PasswordDoor& door, const Message& m, const char* what,
                          const PasswordCheck& c) {
  uint32_t held = 0;
  if (!door.refusals->allow(m.sender, &held)) return;
  std::string why = "wrong password (" + guard_text(c.st) + ")";
  if (!c.compared) {
    why = "password not compared";
    if (const auto st = door.guard->state(m.sender)) why += " (" + guard_text(*st) + ")";
  }
  s.log("VRSERVER: " + std::string(what) + " from " + format_ipv4(m.sender) + " refused with " +
        std::to_string(proto::kStatusWrongPassword) + ": " + why +
        (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
}

void on_login(Server& s, PasswordDoor& door, const Message& m, Reply& reply) {
  const PasswordCheck check = check_password(s, door, m);
  const bool ok = check.right;
  const LoginDecision d = s.session().login(m.sender, ok);
  // The newcomer gets its answer first: a first console that no longer takes
  // messages must not hold up the login that replaces it.
  reply.answer(d.status);
  if (!ok) {
    log_refused_password(s, door, m, "console login", check);
    return;
  }
  if (d.notify_taken_over != 0) {
    ByteWriter w;
    w.u32(m.sender);
    (void)QcommSendWait(s.endpoint(), d.notify_taken_over, proto::kConsolePort,
                        proto::kMsgConsoleTakenOver, 4, w.data().data());
    s.log("VRSERVER: console " + format_ipv4(m.sender) + " took over from " +
          format_ipv4(d.notify_taken_over));
  }
  if (d.status == proto::kStatusOk) {
    s.log("VRSERVER: console " + format_ipv4(m.sender) + " logged in");
  } else {
    s.log("VRSERVER: console login from " + format_ipv4(m.sender) + " refused with " +
          std::to_string(d.status));
  }
  if (d.report_pending) report_after_login(s, m.sender);
}

void on_change_password(Server& s, PasswordDoor& door, const Message& m, Reply& reply) {
  const PasswordCheck check = check_password(s, door, m);
  if (!check.right) {
    reply.answer(proto::kStatusWrongPassword);
    log_refused_password(s, door, m, "password change", check);
    return;
  }
  s.session().register_console(m.sender);
  if (m.data.size() < 2 * crypto::kPasswordBlockSize) {
    reply.answer(proto::kStatusPasswordNotStored);
    return;
  }
  crypto::PasswordBlock block{};
  std::copy_n(m.data.begin() + crypto::kPasswordBlockSize, block.size(), block.begin());
  const int rc = s.settings().SetServerPassword(block);
  reply.answer(rc == 1 ? proto::kStatusOk : proto::kStatusPasswordNotStored);
  s.log(rc == 1 ? "VRSERVER: console password changed" : "VRSERVER: console password could not be stored");
}

// The settings tool: the registry store's value when it names one, else the
// tool beside the program.
std::string settings_tool_path(const Server& s) {
  std::string path;
  if (RegistryStore(s.config().env.machine_root).get_string(kServerProductKey, kSettingsToolValue, &path) ==
          RegStatus::kOk &&
      !path.empty()) {
    return path;
  }
  return s.paths().impexp_tool;
}

// Starts the settings import/export tool with `arguments` (split into words, no
// shell). True when it runs.
bool start_settings_tool(Server& s, const std::string& arguments) {
  const std::vector<std::string> args = q_split_arguments(arguments.c_str());
  const std::string tool = settings_tool_path(s);
  const bool ok = q_process_start_argv(tool.c_str(), args) == 0;
  s.log(ok ? "VRSERVER: settings tool started: " + printable_text(arguments)
           : "VRSERVER: settings tool cannot be started: " + tool);
  return ok;
}

void on_export_settings(Server& s, const Message& m, Reply& reply) {
  const std::string args = path_field(m.data.data(), m.data.size(), 1024);
  if (!start_settings_tool(s, args)) {
    reply.answer(proto::kStatusFailed);
    return;
  }
  // The stop is asked for before the answer, so the console's next ping sees it.
  s.request_stop_for_import();
  reply.answer(proto::kStatusOk);
}

// The import argument text: the tool's arguments before the second blank
// (blanks counted from the second character on), the console's file after it.
struct ImportArgs {
  std::string tool_args;
  std::string remote_file;
};
std::optional<ImportArgs> split_import_args(const std::string& text) {
  size_t blanks = 0, cut = std::string::npos;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ' ' && ++blanks == 2) {
      cut = i;
      break;
    }
  }
  if (cut == std::string::npos) return std::nullopt;
  ImportArgs a{text.substr(0, cut), text.substr(cut + 1)};
  if (a.remote_file.size() > 248) a.remote_file.resize(248);
  return a;
}

void on_import_settings(Server& s, const Message& m, Reply& reply) {
  const std::string text = path_field(m.data.data(), m.data.size(), 1024);
  const auto args = split_import_args(text);
  if (!args) {
    reply.answer(2);
    return;
  }
  reply.answer(proto::kStatusOk);
  std::error_code ec;
  std::filesystem::create_directories(s.paths().import_dir, ec);
  const uint32_t console = s.session().registered();
  const bool started = s.workers().start("RunImportToolThread", [&s, console, a = *args](std::stop_token st) {
    const int32_t rc = fetch_file(s, console, a.remote_file, s.paths().import_file, st, FetchKind::kBackup);
    if (rc != 0) {
      s.log("VRSERVER: settings file " + a.remote_file + " cannot be fetched (" + std::to_string(rc) + ")");
      return;
    }
    if (start_settings_tool(s, a.tool_args)) s.request_stop_for_import();
  });
  if (!started) s.log("VRSERVER: the settings import cannot be started");
}

}  // namespace

void install_session_handlers(Server& s) {
  auto door = std::make_shared<PasswordDoor>(make_password_door(s));
  s.set_handler(proto::kMsgConsoleLogin, Sender::kAnyone,
                [&s, door](const Message& m, Reply& r) { on_login(s, *door, m, r); });
  s.set_handler(proto::kMsgChangePassword, Sender::kAnyone,
                [&s, door](const Message& m, Reply& r) { on_change_password(s, *door, m, r); });
  s.set_handler(proto::kMsgConsoleLogoff, Sender::kAnyone, [&s](const Message& m, Reply& r) {
    if (s.session().logoff(m.sender)) s.log("VRSERVER: console " + format_ipv4(m.sender) + " logged off");
    r.answer(proto::kStatusOk);
  });
  s.set_handler(proto::kMsgServerPing, Sender::kAnyone, [&s](const Message&, Reply& r) {
    r.answer(s.import_restart_pending() ? proto::kStatusFailed : proto::kStatusOk);
  });
  s.set_handler(proto::kMsgExportSettings, Sender::kConsole,
                [&s](const Message& m, Reply& r) { on_export_settings(s, m, r); });
  s.set_handler(proto::kMsgImportSettings, Sender::kConsole,
                [&s](const Message& m, Reply& r) { on_import_settings(s, m, r); });
}

}  // namespace vr::server
