// The server requests of the console's pages (see server_requests.h).
#include "console/shell/core/server_requests.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/peer_text.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/qft/qft.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/result_files.h"
#include "qcomm/qcomm.h"

namespace vr::console {

namespace {

// Answers that are words of the server and not file names. They are compared exactly, case
// included, so the spelling must stay as it is.
constexpr const char* kNoFileAnswer = "file_not_transfered";
constexpr const char* kStillActiveAnswer = "STILL_ACTIVE";

// Compares without regard to ASCII case, so "abc" equals "ABC". The result is reduced to -1, 0 or
// 1, which CompareClients can negate without overflow.
int compare_text(const std::string& a, const std::string& b) {
  const int r = strcasecmp(a.c_str(), b.c_str());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// An answer's text: up to its first NUL.
std::string answer_text(const AnswerSlot::Bytes& bytes) {
  // strnlen stops at the end of the slot, so an answer without a NUL is taken whole and not read
  // past.
  const auto* p = reinterpret_cast<const char*>(bytes.data());
  return std::string(p, strnlen(p, bytes.size()));
}

// The qft progress hook: reports progress and turns the closing flag into a stop.
struct FetchHook {
  // Borrowed pointers: what they point to must live until qft_getfile returns. GetServerFile keeps
  // the hook and the source on its own stack for that time.
  ConsoleContext* ctx;
  std::stop_source* source;
  const std::function<void(uint64_t, uint64_t)>* progress;
};

void fetch_progress(void* context, uint64_t received, uint64_t size) {
  auto* hook = static_cast<FetchHook*>(context);
  // The console's running flag is polled at each progress call, so a shutdown stops a transfer
  // already under way.
  if (!hook->ctx->IsConsoleRunning()) hook->source->request_stop();
  // The callback is optional, and calling an empty std::function would throw.
  if (*hook->progress) (*hook->progress)(received, size);
}

}  // namespace

std::string FormatIpAddress(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu,
                (value >> 8) & 0xFFu, value & 0xFFu);
  return buf;
}

// Console id 0x2A gives "0000002A.xtmp" in Temp.
std::string FormatAnswerTempPath(const ConsoleContext& ctx) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", ctx.console_id.load());
  return ctx.temp_folder() + buf + ".xtmp";
}

// Adds the request kind, so id 0x2A and kind 3 give "0000002A_03.xtmp". Requests of different
// kinds can run side by side, as `ask` locks per kind, and must not write to the same file.
std::string FormatAnswerTempPath(const ConsoleContext& ctx, RequestKind kind) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08X_%02d", ctx.console_id.load(), static_cast<int>(kind));
  return ctx.temp_folder() + buf + ".xtmp";
}

// The first group with the id wins; an unknown id gives the "no group" text, never an empty result
// for lack of a match.
std::string GetGroupNameById(const std::vector<proto::GroupRecord>& groups, uint32_t group_id) {
  for (const auto& g : groups) {
    if (g.group_id == group_id) return g.name;
  }
  return LoadResCString(kTextNoGroup);
}

std::string GetGroupNameById(const ConsoleContext& ctx, uint32_t group_id) {
  // The name is returned by value, so it stays valid after the read of the tables has ended.
  return ctx.tables.read([group_id](const ClientTables& t) { return GetGroupNameById(t.groups, group_id); });
}

std::string GetClientNameById(const ConsoleContext& ctx, uint32_t machine_id) {
  // The optional tells a client with an empty name from a client that is not in the table. Only
  // the second gets the "unknown" text, which is loaded after the read has ended.
  std::optional<std::string> name = ctx.tables.read([machine_id](const ClientTables& t) -> std::optional<std::string> {
    for (const auto& c : t.clients) {
      if (c.machine_id == machine_id) return c.name;
    }
    return std::nullopt;
  });
  return name ? std::move(*name) : LoadResCString(kTextRequestUnknown);
}

uint32_t GetClientIpById(const ConsoleContext& ctx, uint32_t machine_id) {
  // Records may carry machine id 0, so without this test an id of 0 could match one of them. A 0
  // result also stands for a client that was not found.
  if (machine_id == 0) return 0;
  return ctx.tables.read([machine_id](const ClientTables& t) {
    for (const auto& c : t.clients) {
      if (c.machine_id == machine_id) return c.ipv4;
    }
    return uint32_t{0};
  });
}

// Counts only records that have a machine id and carry neither of the two deletion marks.
int CountGroupClients(const std::vector<proto::MachineRecord>& clients, uint32_t group_id) {
  return static_cast<int>(std::count_if(clients.begin(), clients.end(), [&](const auto& c) {
    return c.group_id == group_id && c.machine_id != 0 && c.deleted == 0 && c.completely_deleted == 0;
  }));
}

int CountGroupClients(const ConsoleContext& ctx, uint32_t group_id) {
  return ctx.tables.read([group_id](const ClientTables& t) { return CountGroupClients(t.clients, group_id); });
}

// Returns -1, 0 or 1 for one column. An unknown column compares all clients as equal, so a stable
// sort leaves the list as it was.
int CompareClients(const std::vector<proto::GroupRecord>& groups, const proto::MachineRecord& a, const proto::MachineRecord& b,
                   int column, bool ascending) {
  int r = 0;
  switch (column) {
    case 0: r = compare_text(a.name, b.name); break;
    case 1: r = compare_text(GetGroupNameById(groups, a.group_id), GetGroupNameById(groups, b.group_id)); break;
    case 2: r = compare_text(FormatIpAddress(a.ipv4), FormatIpAddress(b.ipv4)); break;
    case 3:
      // A client without a machine id has no state to compare.
      if (a.machine_id == 0 || b.machine_id == 0) break;
      // The order follows the loaded words for online and offline, so it depends on those texts. A
      // countdown above 0 counts as online.
      r = compare_text(LoadResCString(a.countdown > 0 ? kTextRequestOnline : kTextRequestOffline),
                       LoadResCString(b.countdown > 0 ? kTextRequestOnline : kTextRequestOffline));
      break;
    case 4: r = compare_text(FormatIpAddress(a.agent_version), FormatIpAddress(b.agent_version)); break;
    case 5: r = compare_text(a.os_name, b.os_name); break;
    default: break;
  }
  return ascending ? r : -r;
}

// The sort is stable, so clients equal in this column keep the order of the previous sort, in
// descending order too.
void SortClientList(const std::vector<proto::GroupRecord>& groups, std::vector<proto::MachineRecord>& clients,
                    int column, bool ascending) {
  std::stable_sort(clients.begin(), clients.end(), [&](const auto& a, const auto& b) {
    return CompareClients(groups, a, b, column, ascending) < 0;
  });
}

// Column 1 sorts by description; every other value sorts by name.
void SortGroupList(std::vector<proto::GroupRecord>& groups, int column, bool ascending) {
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    const int r = column == 1 ? compare_text(a.description, b.description) : compare_text(a.name, b.name);
    return (ascending ? r : -r) < 0;
  });
}

// Keeps references to the context and the user interface, so both must outlive this object.
ServerRequests::ServerRequests(ConsoleContext& ctx, ConsoleUi& ui, RequestWaits waits, std::stop_token stop)
    : ctx_(ctx), ui_(ui), waits_(waits), stop_(std::move(stop)) {}

// Two things end the work: the stop token given to this object and the shutdown of the whole
// console.
bool ServerRequests::stopping() const { return stop_.stop_requested() || !ctx_.IsConsoleRunning(); }

// The endpoint and the server address are read anew for each message, so a change takes effect
// with the next one. An empty payload goes out as size 0 with a null pointer.
int32_t ServerRequests::send(uint32_t msg_id, std::span<const uint8_t> payload) {
  return QcommSend(ctx_.endpoint.load(), ctx_.server_ipv4.load(), proto::kServerPort, msg_id,
                   static_cast<uint32_t>(payload.size()), payload.empty() ? nullptr : payload.data());
}

// The transfer accepts a single stop token, so a local source gathers the object's stop request
// and the console's shutdown. Returns the result of qft_getfile.
int32_t ServerRequests::GetServerFile(const std::string& remote_name, const std::string& local_path) {
  std::stop_source source;
  // Declared after `source` so that it is destroyed first: its destructor waits for a callback
  // running on another thread, which still uses `source`.
  std::stop_callback forward(stop_, [&source] { source.request_stop(); });
  // Covers a console that is already shutting down, which the callback above does not report.
  // Later changes are noticed in fetch_progress.
  if (stopping()) source.request_stop();
  FetchHook hook{&ctx_, &source, &on_progress};
  QftGetOptions options;
  options.progress = fetch_progress;
  options.context = &hook;
  options.stop = source.get_token();
  return qft_getfile(ctx_.endpoint.load(), ctx_.server_ipv4.load(), remote_name, local_path, options);
}

// The common path of the list requests: send, wait for the answer and, with `fetch`, get the named
// package and unpack it. Each exit sets last_step_, and the other last_ fields keep the details
// for failure_text.
RequestStep ServerRequests::ask(RequestKind kind, uint32_t msg_id, std::span<const uint8_t> payload,
                                uint32_t wait_ms, int waits, bool fetch, std::string* first_member,
                                const std::string* dest_folder, AnswerSlot::Bytes* answer_bytes) {
  // Held until the package is unpacked, because two requests of one kind would share the answer
  // slot and the temporary file. Different kinds do not block each other.
  std::lock_guard<std::mutex> one_at_a_time(ctx_.request_lock(kind));
  last_msg_ = msg_id;
  last_remote_.clear();
  last_answer_.clear();
  last_fetch_rc_ = 0;
  AnswerSlot& slot = ctx_.answer(kind);
  // Opened before the send, since the answer may arrive before send has returned.
  slot.open();
  if (send(msg_id, payload) != 1) {
    slot.close();
    return last_step_ = RequestStep::kSendFailed;
  }
  // All waits form one limit: 5000 ms with 3 waits gives 15000 ms. The 64-bit product cannot
  // overflow for large values, and a negative count is taken as 0.
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(wait_ms) * std::max(waits, 0));
  const AnyStop stop(stop_, ctx_.closing.token());
  const auto answer = slot.wait(stop.token(), std::chrono::steady_clock::now() + limit);
  slot.close();
  // A wait without an answer is reported as kTimedOut, whatever ended it.
  if (!answer) return last_step_ = RequestStep::kTimedOut;
  last_answer_ = answer_text(*answer);
  // The raw bytes are handed over as well, because the text form ends at the first NUL and would
  // cut a binary result.
  if (answer_bytes != nullptr) *answer_bytes = *answer;
  // Without a fetch any answer is a success; judging its content is up to the caller.
  if (!fetch) return last_step_ = RequestStep::kOk;
  const std::string& remote = last_answer_;
  // An empty answer and the server's "no file" word both mean there is nothing to fetch.
  // last_remote_ stays empty then.
  if (remote.empty() || remote == kNoFileAnswer) return last_step_ = RequestStep::kNoFile;
  last_remote_ = remote;
  const std::string local = FormatAnswerTempPath(ctx_, kind);
  last_fetch_rc_ = GetServerFile(remote, local);
  if (last_fetch_rc_ != kQftOk) return last_step_ = RequestStep::kFetchFailed;
  // The name is read now because the package is deleted further down. A failed or empty listing
  // does not fail the request; it leaves the name empty, which callers have to check.
  if (first_member != nullptr) {
    std::vector<PackedMemberInfo> members;
    first_member->clear();
    if (PackageList(local, &members) == 1 && !members.empty()) *first_member = members.front().header.name;
  }
  const int unpacked = PackageExtract(local, dest_folder ? *dest_folder : ctx_.temp_folder());
  std::error_code ec;
  // The package is deleted whether or not it could be unpacked. An error here is ignored, as the
  // result depends on `unpacked` alone.
  std::filesystem::remove(local, ec);
  if (unpacked != 1) return last_step_ = RequestStep::kUnpackFailed;
  return last_step_ = RequestStep::kOk;
}

// Describes the latest request from the last_ fields, so it must be called before another request
// on this object replaces them. After a success it is empty.
std::string ServerRequests::failure_text() const {
  const std::string server = format_ipv4(ctx_.server_ipv4.load());
  const std::string file = "\"" + printable_text(last_remote_) + "\"";
  char text[1024];
  // The buffer starts uninitialised and there is no default, so a new RequestStep value needs a
  // case of its own.
  switch (last_step_) {
    case RequestStep::kOk: return {};
    case RequestStep::kSendFailed:
      std::snprintf(text, sizeof(text),
                    "The server %s did not take request %u: check that vrserver runs there and that this "
                    "console is still logged in.",
                    server.c_str(), last_msg_);
      break;
    case RequestStep::kTimedOut:
      std::snprintf(text, sizeof(text), "The server %s did not answer request %u in time.", server.c_str(),
                    last_msg_);
      break;
    case RequestStep::kNoFile:
      std::snprintf(text, sizeof(text), "The server %s answered request %u without a file.", server.c_str(),
                    last_msg_);
      break;
    case RequestStep::kFetchFailed:
      std::snprintf(text, sizeof(text),
                    "The file %s could not be fetched from the server's machine %s (file transfer result %d): "
                    "check that the agent of the server's machine runs and serves the server's folder (it "
                    "reads the folder from the machine's registry store when it starts).",
                    file.c_str(), server.c_str(), last_fetch_rc_);
      break;
    case RequestStep::kUnpackFailed:
      std::snprintf(text, sizeof(text), "The file %s fetched from the server's machine %s is not a package.",
                    file.c_str(), server.c_str());
      break;
    // `ask` does not set this step; the callers set it when the unpacked file cannot be used.
    case RequestStep::kOpenFailed:
      std::snprintf(text, sizeof(text), "The list of request %u could not be read from the console's Temp folder.",
                    last_msg_);
      break;
  }
  return text;
}

// Returns the path under the fixed name the caller expects in the package, or "" after logging the
// failure. Whether the package really held that file is not checked here.
std::string ServerRequests::ask_for_file(RequestKind kind, uint32_t msg_id, std::span<const uint8_t> payload,
                                         uint32_t wait_ms, const char* file_name, int waits) {
  const RequestStep step = ask(kind, msg_id, payload, wait_ms, waits, true);
  if (step != RequestStep::kOk) {
    ctx_.log().log_stamped("Request %u failed at step %d. %s", msg_id, static_cast<int>(step),
                           failure_text().c_str());
    return {};
  }
  return ctx_.temp_folder() + file_name;
}

void ServerRequests::log_failure(const std::string& text) {
  ctx_.log().log_stamped("%s %s", text.c_str(), failure_text().c_str());
}

// Returns the list without touching the shared tables. Nothing means failure; an empty list is a
// valid answer.
std::optional<std::vector<proto::MachineRecord>> ServerRequests::FetchMachinesList() {
  const RequestStep step = ask(RequestKind::kClients, proto::kMsgGetClients, {}, waits_.list_ms, 1, true);
  switch (step) {
    case RequestStep::kOk: break;
    case RequestStep::kSendFailed: log_failure(LoadResCString(kTextClientsListRequestError1)); return std::nullopt;
    case RequestStep::kTimedOut: log_failure(LoadResCString(kTextClientsListRequestError2)); return std::nullopt;
    case RequestStep::kUnpackFailed: log_failure(LoadResCString(kTextClientsListRequestError4)); return std::nullopt;
    // Covers an answer without a file and a failed transfer.
    default: log_failure(LoadResCString(kTextClientsListRequestError3)); return std::nullopt;
  }
  const auto bytes = read_file(ctx_.temp_folder() + "machines.dat");
  if (!bytes) {
    // `ask` had ended with kOk, so the step is corrected here to let failure_text describe the
    // failed read.
    last_step_ = RequestStep::kOpenFailed;
    ui_.show_box(LoadResCString(kTextCouldNotOpenClientsList), LoadResCString(kTextClientsListOpenErrorCaption),
                 BoxIcon::kError);
    return std::nullopt;
  }
  size_t trailing = 0;
  auto clients = proto::decode_machine_file(*bytes, &trailing);  // a short last record is dropped
  SortClientList({}, clients, 0, true);                           // by name: no group needed
  return clients;
}

// The shared table is replaced only after the whole list has been decoded; on failure the old
// clients stay in place.
int ServerRequests::RequestMachinesList() {
  auto clients = FetchMachinesList();
  if (!clients) return 0;
  ctx_.tables.update([&clients](ClientTables& t) { t.clients = std::move(*clients); });
  return 1;
}

// Works like FetchMachinesList, but a failed send or unpack shows a box, while a timeout or a
// failed fetch is only logged.
std::optional<std::vector<proto::GroupRecord>> ServerRequests::FetchGroupsList() {
  const RequestStep step = ask(RequestKind::kGroups, proto::kMsgGetGroups, {}, waits_.list_ms, 1, true);
  switch (step) {
    case RequestStep::kOk: break;
    case RequestStep::kSendFailed:
      ui_.show_box(LoadResCString(kTextCouldNotRequestGroupsList), LoadResCString(kTextGroupsListRequestErrorCaption),
                   BoxIcon::kError);
      return std::nullopt;
    case RequestStep::kTimedOut: log_failure(LoadResCString(kTextGroupsListRequestError2)); return std::nullopt;
    case RequestStep::kUnpackFailed:
      ui_.show_box(LoadResCString(kTextCouldNotUnpackGroupsList), LoadResCString(kTextGroupsListUnpackErrorCaption),
                   BoxIcon::kError);
      return std::nullopt;
    default: log_failure(LoadResCString(kTextGroupsListRequestError3)); return std::nullopt;
  }
  const auto bytes = read_file(ctx_.temp_folder() + "groups.dat");
  if (!bytes) {
    last_step_ = RequestStep::kOpenFailed;
    ui_.show_box(LoadResCString(kTextCouldNotReadGroupsList), LoadResCString(kTextErrorOpeningGroupsList),
                 BoxIcon::kError);
    return std::nullopt;
  }
  size_t trailing = 0;
  auto groups = proto::decode_group_file(*bytes, &trailing);
  // Column 0 in ascending order: by name.
  SortGroupList(groups, 0, true);
  return groups;
}

// As with the clients, a failed fetch leaves the old groups in the table.
int ServerRequests::RequestGroupsList() {
  auto groups = FetchGroupsList();
  if (!groups) return 0;
  ctx_.tables.update([&groups](ClientTables& t) { t.groups = std::move(*groups); });
  return 1;
}

// Like the list requests that follow, returns the path of the unpacked file, or "" on failure;
// reading it is left to the caller.
std::string ServerRequests::RequestSchedTasksList() {
  return ask_for_file(RequestKind::kSchedTasks, proto::kMsgSchedEnum, {}, waits_.list_ms, "scheduler.dat");
}

std::string ServerRequests::RequestActiveTasksList() {
  return ask_for_file(RequestKind::kActiveTasks, proto::kMsgGetActiveTasks, {}, waits_.active_tasks_ms,
                      "activetasks.dat");
}

std::string ServerRequests::RequestTaskTemplatesList() {
  return ask_for_file(RequestKind::kTemplateCatalogue, proto::kMsgGetTaskTemplates, {}, waits_.list_ms,
                      "taskstemplates.dat");
}

std::string ServerRequests::RequestAlertsEmailSettings() {
  return ask_for_file(RequestKind::kAlertsEmail, proto::kMsgGetAlertMailSettings, {}, waits_.list_ms,
                      "alerts_email.dat");
}

// The total waiting time is alerts_ms times alerts_waits, unlike the other lists, which wait once.
std::string ServerRequests::RequestAlertsList(std::span<const uint32_t> machine_ids) {
  const auto payload = proto::encode_alert_filter(std::vector<uint32_t>(machine_ids.begin(), machine_ids.end()));
  return ask_for_file(RequestKind::kAlerts, proto::kMsgGetAlerts, payload, waits_.alerts_ms, "alerts.dat",
                      waits_.alerts_waits);
}

// An empty result has two meanings: with `still_running` set the server is not finished and can be
// asked again later, otherwise the request failed. The pointer may be null.
std::string ServerRequests::RequestNetListFile(bool* still_running) {
  if (still_running) *still_running = false;
  // The answer is looked at before the fetch: "STILL_ACTIVE" names no file.
  const RequestStep step =
      ask(RequestKind::kNetList, proto::kMsgGetNetList, {}, waits_.long_ms, 1, /*fetch=*/false);
  if (step != RequestStep::kOk) return {};
  const std::string remote = last_answer_;
  if (remote == kStillActiveAnswer) {
    if (still_running) *still_running = true;
    return {};
  }
  // The same name `ask` would use for this kind; fetch, unpack and clean-up are repeated here
  // because `ask` was told not to fetch.
  const std::string local = FormatAnswerTempPath(ctx_, RequestKind::kNetList);
  if (remote.empty() || GetServerFile(remote, local) != kQftOk) {
    last_step_ = RequestStep::kFetchFailed;
    return {};
  }
  const int unpacked = PackageExtract(local, ctx_.temp_folder());
  std::error_code ec;
  std::filesystem::remove(local, ec);
  if (unpacked != 1) {
    last_step_ = RequestStep::kUnpackFailed;
    return {};
  }
  return ctx_.temp_folder() + "netlist.dat";
}

// The path is cleared first, so after a 0 it never holds the result of an earlier call.
int ServerRequests::RequestClientProducts(uint32_t machine_id, std::string* path) {
  if (path) path->clear();
  const auto id = proto::encode_u32(machine_id);
  std::string member;
  if (ask(RequestKind::kClientProducts, proto::kMsgGetClientProducts, id, waits_.list_ms, 1, true, &member) !=
      RequestStep::kOk) {
    return 0;
  }
  // The package holds the client's file under its own name.
  const std::string name(base_name(member));
  // The name comes out of the package and is about to be joined to the Temp folder, so it must be
  // a plain file name that cannot lead elsewhere.
  if (!is_safe_base_name(name)) {
    last_step_ = RequestStep::kOpenFailed;
    return 0;
  }
  if (path) *path = ctx_.temp_folder() + name;
  return 1;
}

// Returns 1 when at least one result file has reached the results folder, even if others could not
// be moved.
int ServerRequests::RequestTaskResults(const std::string& result_name) {
  const auto payload = proto::encode_path(result_name);
  // The package is unpacked into a folder of its own; only a result file of
  // its member names moves on to the results folder.
  char staging_name[32];
  // For console id 0x2A the folder is "0000002A_rsp/" in Temp.
  std::snprintf(staging_name, sizeof staging_name, "%08X_rsp/", ctx_.console_id.load());
  const std::string staging = ctx_.temp_folder() + staging_name;
  std::error_code ec;
  // Emptied first, so that files left by an interrupted run are not taken for results of this
  // request.
  std::filesystem::remove_all(staging, ec);
  std::filesystem::create_directories(staging, ec);
  int done = 0;
  if (ask(RequestKind::kTaskResults, proto::kMsgGetTaskResults, payload, waits_.list_ms, 1, true, nullptr,
          &staging) == RequestStep::kOk) {
    for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
      const std::string name = entry.path().filename().string();
      // Anything other than a regular file named with 16 hexadecimal digits and ".rsp" is skipped
      // and goes away with the staging folder.
      if (!entry.is_regular_file(ec) || !is_task_result_name(name)) continue;
      std::filesystem::create_directories(ctx_.server_results_folder(), ec);
      // A rename does not copy between file systems, so Temp and the results folder have to be on
      // the same one. The test below sees only the error of this call, as it overwrites the one
      // from creating the folder.
      std::filesystem::rename(entry.path(), ctx_.server_results_folder() + name, ec);
      if (!ec) done = 1;
    }
  }
  std::filesystem::remove_all(staging, ec);
  return done;
}

// A 1 means the package was unpacked into Temp; the names of its files are not reported.
int ServerRequests::RequestTaskTemplate(const std::string& template_name) {
  const auto payload = proto::encode_path(template_name);
  return ask(RequestKind::kTaskTemplate, proto::kMsgGetTaskTemplate, payload, waits_.list_ms, 1, true) ==
                 RequestStep::kOk
             ? 1
             : 0;
}

// Any answer in time counts as success, since its content is not looked at.
int ServerRequests::RequestActiveTasksDelete(const std::string& list_path) {
  const auto payload = proto::encode_path(list_path);
  return ask(RequestKind::kActiveTasksDelete, proto::kMsgDeleteSelectedTasks, payload, waits_.long_ms, 1,
             false) == RequestStep::kOk
             ? 1
             : 0;
}

// For requests answered with a number instead of a file name. kNoServerResult stands for a failed
// request as well as for an answer that is not in this form.
int32_t ServerRequests::ask_for_result(RequestKind kind, uint32_t msg_id, const std::string& path,
                                       uint32_t wait_ms) {
  const auto payload = proto::encode_path(path);
  AnswerSlot::Bytes kept{};
  if (ask(kind, msg_id, payload, wait_ms, 1, false, nullptr, nullptr, &kept) != RequestStep::kOk) {
    return kNoServerResult;
  }
  uint32_t result = 0;
  // The first byte must be the result mark and the number follows from the second byte on. Without
  // the mark test, the letters of a text answer would be read as a number.
  if (kept[0] != kAnswerResultMark || !proto::decode_u32(std::span<const uint8_t>(kept).subspan(1), &result)) {
    return kNoServerResult;
  }
  return static_cast<int32_t>(result);
}

int32_t ServerRequests::RequestSetAlertsEmailFile(const std::string& path) {
  return ask_for_result(RequestKind::kSetAlertsEmail, proto::kMsgSetAlertMailSettings, path, waits_.list_ms);
}

// Uses the same kind as RequestNetListFile, so the two share a lock and an answer slot and cannot
// wait at the same time.
int32_t ServerRequests::RequestNetBuilderRun(const std::string& request_path) {
  return ask_for_result(RequestKind::kNetList, proto::kMsgNetBuilderRequest, request_path, waits_.net_builder_ms);
}

// Has a lock and a slot of its own and does not go through `ask`, so the last_ fields still
// describe the previous request. Returns 0 on any failure.
uint32_t ServerRequests::RequestServerTime() {
  std::lock_guard<std::mutex> one_at_a_time(ctx_.server_time_lock);
  // Opened before the send, for the same reason as in `ask`.
  ctx_.server_time.open();
  if (send(proto::kMsgServerTime, {}) != 1) {
    ctx_.server_time.close();
    return 0;
  }
  const AnyStop stop(stop_, ctx_.closing.token());
  const auto answer = ctx_.server_time.wait(
      stop.token(), std::chrono::steady_clock::now() + std::chrono::milliseconds(waits_.server_time_ms));
  ctx_.server_time.close();
  uint32_t time = 0;
  if (!answer || !proto::decode_u32(std::span<const uint8_t>(answer->data(), 4), &time)) return 0;
  return time;
}

// An empty task file gives 0 without a message, the same value as a failed send.
int ServerRequests::SendSchedCreate(const proto::SchedEventRecord& head, const std::string& task_file) {
  if (task_file.empty()) return 0;
  const auto payload = proto::encode_sched_create(proto::SchedCreate{head, task_file});
  return send(proto::kMsgSchedCreate, payload) == 1 ? 1 : 0;
}

int ServerRequests::SendSchedDelete(uint32_t task_id) {
  const auto payload = proto::encode_u32(task_id);
  return send(proto::kMsgSchedDelete, payload) == 1 ? 1 : 0;
}

// Rename, properties and run-now send the same record form; only the message id tells the server
// what to do with it.
int ServerRequests::send_sched_event(uint32_t msg_id, const proto::SchedEventRecord& record) {
  const auto payload = proto::encode_sched_event(record);
  return send(msg_id, payload) == 1 ? 1 : 0;
}

int ServerRequests::SendSchedRename(const proto::SchedEventRecord& record) {
  return send_sched_event(proto::kMsgSchedRename, record);
}

int ServerRequests::SendSchedProperties(const proto::SchedEventRecord& record) {
  return send_sched_event(proto::kMsgSchedProperties, record);
}

int ServerRequests::SendSchedRunNow(const proto::SchedEventRecord& record) {
  return send_sched_event(proto::kMsgSchedRunNow, record);
}

// Returns -1 for a path shorter than two characters, with nothing sent, 0 when the server did not
// take the message and 1 when it did.
int ServerRequests::SendNewTaskMessage(const std::string& task_file) {
  if (task_file.size() < 2) return -1;
  const auto payload = proto::encode_path(task_file);
  return send(proto::kMsgNewTask, payload) == 1 ? 1 : 0;
}

}  // namespace vr::console
