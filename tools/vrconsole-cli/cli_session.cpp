// The request commands of vrconsole-cli: a console session that logs in through
// the connect sequence and runs the server requests, printing what it got (see
// cli_session.h).
#include "tools/vrconsole-cli/cli_session.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"
#include "tools/vrconsole-cli/message_text.h"

namespace vr::console_cli {

namespace {

// Longest password file read (a password is at most 32 characters).
constexpr uint64_t kMaxPasswordFile = 4096;
// Four digits long, which is the longest text parse_seconds takes; a larger limit needs both
// changed.
constexpr uint32_t kMaxWaitSeconds = 3600;

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// The quotes let a value hold spaces and still read as one field of the line.
std::string in_quotes(std::string_view text) { return "\"" + escaped(text) + "\""; }

// Takes plain decimal digits only, so a sign, a space or a unit is refused. Four digits keep v at
// 9999 or less, so the sum cannot overflow before the range check: "3600" passes and "3601" does
// not. On failure *out is left as it was.
bool parse_seconds(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 4) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > kMaxWaitSeconds) return false;
  *out = v;
  return true;
}

// Each digit shifts the value by four bits, so eight digits fill the 32 bits exactly and nothing
// is shifted out. "1aF" goes 1, 26, 431 (0x1AF). There is no "0x" prefix, as 'x' is not a digit,
// and *out is written only on success.
bool parse_machine_id(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    v = v << 4 | static_cast<uint32_t>(digit);
  }
  if (v == 0) return false;
  *out = v;
  return true;
}

}  // namespace

// Parses the whole list before anything is run, so a mistake in the last word means that no
// command is carried out. It stops at the first bad word and describes that one in *error.
std::optional<std::vector<CliCommand>> ParseCommands(const std::vector<std::string>& words, std::string* error) {
  struct Word {
    const char* text;
    CliVerb verb;
    bool takes_arg;
  };
  static constexpr Word kWords[] = {
      {"login", CliVerb::kLogin, false},     {"logoff", CliVerb::kLogoff, false}, {"passwd", CliVerb::kPasswd, true},
      {"clients", CliVerb::kClients, false}, {"groups", CliVerb::kGroups, false}, {"sched", CliVerb::kSched, false},
      {"tasks", CliVerb::kTasks, false},     {"time", CliVerb::kTime, false},     {"newtask", CliVerb::kNewTask, true},
      {"wait", CliVerb::kWait, true},        {"avs", CliVerb::kAvs, true},
  };
  std::vector<CliCommand> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const Word* found = nullptr;
    // The words in the table are distinct, so at most one entry matches and the loop needs no
    // early exit.
    for (const Word& w : kWords) {
      if (words[i] == w.text) found = &w;
    }
    if (found == nullptr) {
      *error = "unknown command " + escaped(words[i]);
      return std::nullopt;
    }
    CliCommand c;
    c.verb = found->verb;
    if (found->takes_arg) {
      // An empty argument counts as a missing one. Otherwise the next word is taken as it stands,
      // even when it is a command word: "passwd login" reads the password from a file called
      // login.
      if (i + 1 >= words.size() || words[i + 1].empty()) {
        *error = std::string(found->text) + " needs an argument";
        return std::nullopt;
      }
      const std::string& arg = words[++i];
      if (c.verb == CliVerb::kWait) {
        if (!parse_seconds(arg, &c.seconds)) {
          *error = "wait takes 0 to 3600 seconds, not " + escaped(arg);
          return std::nullopt;
        }
      } else if (c.verb == CliVerb::kAvs) {
        if (!parse_machine_id(arg, &c.machine_id)) {
          *error = "avs takes a machine id of 1 to 8 hexadecimal digits, not " + escaped(arg);
          return std::nullopt;
        }
      } else {
        c.file = arg;
      }
    }
    out.push_back(std::move(c));
  }
  if (out.empty()) {
    *error = "no command";
    return std::nullopt;
  }
  return out;
}

// Cutting at the first CR or LF handles both kinds of line end: "abc\r\nxyz" gives "abc". A file
// without a line end is taken whole, and spaces are kept as part of the password. *out is not
// touched when the read fails.
bool LoadPasswordFile(const std::string& path, std::string* out) {
  auto text = read_text_file(path, kMaxPasswordFile);
  if (!text) return false;
  const size_t end = text->find_first_of("\r\n");
  if (end != std::string::npos) text->resize(end);
  *out = std::move(*text);
  return true;
}

// app, ui and stop are kept as references and must outlive the session. clock_ is declared before
// sequence_ in the class, so it is already constructed when it is handed over here; keep that
// order.
CliSession::CliSession(console::ConsoleApp& app, PrintingUi& ui, std::string machine_root,
                       const std::atomic<bool>& stop)
    : app_(app), ui_(ui), stop_(stop), sequence_(app.context(), ui, std::move(machine_root), clock_) {}

// Returns at once on an open connection, so the commands of one run share the login made by the
// first that needs it. The outcome is read from the context after the sequence has run, and
// login_result() only supplies the number for the failure line.
bool CliSession::ensure_login() {
  console::ConsoleContext& ctx = app_.context();
  if (ctx.connected()) return true;
  sequence_.ConnectToServer();
  if (ctx.connected()) {
    ui_.print("login ok server=" + escaped(ctx.server_name()) + " address=" + format_ipv4(ctx.server_ipv4.load()));
    return true;
  }
  ui_.print("login failed status=" + std::to_string(sequence_.login_result()));
  return false;
}

// Prints the failure line and returns the exit code in one step, so callers can write "return
// failed(...)".
int CliSession::failed(const char* what) {
  ui_.print(std::string(what) + " failed");
  return kExitRequestFailed;
}

// Later commands may depend on earlier ones, so the first nonzero code ends the run and the rest
// are not started.
int CliSession::run(const std::vector<CliCommand>& commands) {
  for (const CliCommand& c : commands) {
    const int rc = run_one(c);
    if (rc != 0) return rc;
  }
  return 0;
}

// Works in two stages. The first switch handles the commands that must not simply follow a login:
// wait needs no server, and logoff changes the session itself. The others fall out of it, pass
// ensure_login and are dispatched by the second switch, where they can count on a connection.
int CliSession::run_one(const CliCommand& c) {
  console::ConsoleContext& ctx = app_.context();
  switch (c.verb) {
    case CliVerb::kWait: {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(c.seconds);
      // Sleeping in slices of 50 ms lets a stop be noticed soon, even in a wait of an hour. The
      // steady clock keeps the length right when the system time is changed. A stopped wait also
      // returns 0.
      while (!stop_.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return 0;
    }
    case CliVerb::kLogoff: {
      // A session left open by an earlier run of the tool is this console's
      // too (the server knows the console by its address): log in to end it.
      if (!ensure_login()) return kExitLoginFailed;
      // The command logs off and then offers the connect dialog again, which
      // the tool cancels.
      ui_.set_dialog_answers(0);
      // PrintingUi answers questions with No, so the question has to be skipped for the logoff to
      // go through.
      sequence_.set_leave_without_asking(true);
      sequence_.ConnectToServer();
      // The test is the reverse of the login's: here a connection that is still open is the
      // failure.
      if (ctx.connected()) return failed("logoff");
      ui_.print("logoff ok");
      return 0;
    }
    default: break;
  }
  if (!ensure_login()) return kExitLoginFailed;
  switch (c.verb) {
    case CliVerb::kLogin: return 0;
    case CliVerb::kClients: return print_clients();
    case CliVerb::kGroups: return print_groups();
    case CliVerb::kSched: return print_sched();
    case CliVerb::kTasks: return print_tasks();
    case CliVerb::kTime: {
      console::ServerRequests requests(ctx, ui_);
      const uint32_t t = requests.RequestServerTime();
      // Zero stands for a failed request, so it is never printed as a time.
      if (t == 0) return failed("time");
      const std::time_t seconds = static_cast<std::time_t>(t);
      std::tm tm{};
      // The conversion is to UTC, whatever the time zone of this machine, and fills a local tm
      // instead of the shared one gmtime uses. 86400 prints as "1970-01-02 00:00:00 UTC".
      gmtime_r(&seconds, &tm);
      char text[64];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
      ui_.print("time " + std::to_string(t) + " " + text);
      return 0;
    }
    case CliVerb::kPasswd: {
      std::string password;
      // A file that cannot be read is a usage error, found before any request is sent, so the
      // password stays unchanged.
      if (!LoadPasswordFile(c.file, &password)) {
        ui_.print("passwd: cannot read " + in_quotes(c.file));
        return kExitUsage;
      }
      // The old password is the one the dialog answers carry. The new one replaces it only after
      // the server has accepted the change, so a further passwd or login in this run presents the
      // right one.
      if (sequence_.ChangePassword(ui_.password(), password) != 1) return failed("passwd");
      ui_.set_password(password);
      ui_.print("passwd ok");
      return 0;
    }
    case CliVerb::kNewTask: return new_task(c.file);
    case CliVerb::kAvs: return avs_report(c.machine_id);
    default: return kExitUsage;
  }
}

int CliSession::print_clients() {
  console::ConsoleContext& ctx = app_.context();
  console::ServerRequests requests(ctx, ui_);
  if (requests.RequestMachinesList() != 1) return failed("clients");
  // The request reports success only; the rows are read from the context's tables. Count, rows and
  // group names come from a single snapshot, so they agree with each other.
  const auto tables = ctx.tables.snapshot();
  const std::vector<proto::MachineRecord>& clients = tables.clients;
  ui_.print("clients count=" + std::to_string(clients.size()));
  for (const auto& m : clients) {
    ui_.print("client id=" + hex8(m.machine_id) + " name=" + in_quotes(m.name) + " ip=" +
              console::FormatIpAddress(m.ipv4) + " group=" + in_quotes(console::GetGroupNameById(tables.groups, m.group_id)) +
              " state=" + LoadResCString(m.countdown > 0 ? 63267 : 63266) + " os=" + in_quotes(m.os_name));
  }
  return 0;
}

int CliSession::print_groups() {
  console::ConsoleContext& ctx = app_.context();
  console::ServerRequests requests(ctx, ui_);
  if (requests.RequestGroupsList() != 1) return failed("groups");
  // The member counts are worked out from the clients table of the same snapshot, which this
  // command does not request itself.
  const auto tables = ctx.tables.snapshot();
  const std::vector<proto::GroupRecord>& groups = tables.groups;
  ui_.print("groups count=" + std::to_string(groups.size()));
  for (const auto& g : groups) {
    ui_.print("group id=" + std::to_string(g.group_id) + " name=" + in_quotes(g.name) + " clients=" +
              std::to_string(console::CountGroupClients(tables.clients, g.group_id)) + " description=" + in_quotes(g.description));
  }
  return 0;
}

int CliSession::print_sched() {
  console::ServerRequests requests(app_.context(), ui_);
  // The list arrives as a file. An empty path means that the request failed, and a file that
  // cannot be read is reported in the same way.
  const std::string path = requests.RequestSchedTasksList();
  if (path.empty()) return failed("sched");
  const auto bytes = read_file(path);
  if (!bytes) return failed("sched");
  size_t trailing = 0;
  const auto events = proto::decode_sched_file(*bytes, &trailing);
  ui_.print("sched count=" + std::to_string(events.size()));
  for (const auto& e : events) {
    char next[64];
    // Zero padding keeps the width fixed, as in "2024-03-05 07:09:00", so the texts sort by time.
    // The value holds a space and is therefore printed in quotes.
    std::snprintf(next, sizeof next, "%04u-%02u-%02u %02u:%02u:%02u", e.year, e.month, e.day, e.hour, e.minute,
                  e.second);
    ui_.print("sched task=" + hex8(e.task_id) + " name=" + in_quotes(e.name) + " next=\"" + next +
              "\" kind=" + std::to_string(e.kind) + " flags=" + hex8(e.flags));
  }
  return 0;
}

int CliSession::print_tasks() {
  console::ServerRequests requests(app_.context(), ui_);
  const std::string path = requests.RequestActiveTasksList();
  if (path.empty()) return failed("tasks");
  const auto bytes = read_file(path);
  proto::ActiveTasksHeader header;
  std::vector<proto::ActiveTaskRecord> tasks;
  // The read is tested first, because *bytes may only be used when it succeeded. The decoder fills
  // both header and tasks.
  if (!bytes || !proto::decode_active_tasks_file(*bytes, &header, &tasks)) return failed("tasks");
  // The count is that of the decoded records, while the other three numbers are the header's own
  // and are not recounted from the rows.
  ui_.print("tasks count=" + std::to_string(tasks.size()) + " running=" + std::to_string(header.running) +
            " finished=" + std::to_string(header.finished) + " failed=" + std::to_string(header.failed));
  for (const auto& t : tasks) {
    char state[16];
    std::snprintf(state, sizeof state, "%03X", t.state());
    ui_.print("task id=" + hex8(t.task_id) + " machine=" + hex8(t.machine_id) +
              " ip=" + console::FormatIpAddress(t.ipv4) + " state=" + state + " name=" + in_quotes(t.event.name) +
              " template=" + in_quotes(t.template_name));
  }
  return 0;
}

int CliSession::avs_report(uint32_t machine_id) {
  console::ServerRequests requests(app_.context(), ui_);
  std::string path;
  const int r = requests.RequestAvsReportFile(machine_id, &path);
  // Printed before the result is judged, so the number and path are visible for a failed request
  // too.
  ui_.print("avs machine=" + hex8(machine_id) + " result=" + std::to_string(r) + " path=" + in_quotes(path));
  // A fresh and a cached report both count as success, but only with a path to read from.
  if ((r != console::kAvsReportFresh && r != console::kAvsReportCached) || path.empty()) return failed("avs");
  const auto bytes = read_file(path);
  if (!bytes) return failed("avs");
  ui_.print("avs report bytes=" + std::to_string(bytes->size()));
  return 0;
}

// Only the last part of the path is kept for the copy: "/a/b/job.x" becomes "job.x". A path ending
// in a slash gives an empty name, and "." or ".." would name a directory, so these are refused.
int CliSession::new_task(const std::string& file) {
  console::ConsoleContext& ctx = app_.context();
  const std::string name = std::filesystem::path(file).filename().string();
  if (name.empty() || name == "." || name == "..") {
    ui_.print("newtask: no file name in " + in_quotes(file));
    return kExitUsage;
  }
  const auto bytes = read_file(file);
  if (!bytes) {
    ui_.print("newtask: cannot read " + in_quotes(file));
    return kExitUsage;
  }
  // The name is appended directly, so temp_folder() has to end with a separator. The copy must be
  // complete before the message goes out, because the server fetches it from there. A failure to
  // write it counts as a failed request, not as wrong usage.
  const std::string copy = ctx.temp_folder() + name;
  if (!write_file_atomic(copy, *bytes)) {
    ui_.print("newtask: cannot write " + in_quotes(copy));
    return kExitRequestFailed;
  }
  console::ServerRequests requests(ctx, ui_);
  const int r = requests.SendNewTaskMessage(copy);
  ui_.print("newtask result=" + std::to_string(r) + " path=" + in_quotes(copy));
  return r == 1 ? 0 : kExitRequestFailed;
}

}  // namespace vr::console_cli
