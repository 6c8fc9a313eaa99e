// The groups of message handlers of the request dispatcher. Each installs its
// handlers on the server; the dispatcher calls them on its thread, one at a time.
//   session   console login, takeover, sign-off, password, ping, settings tool
//   register  machine and group commands, agents' notices, 8060/8070 file replies
//   files     file replies of data files, task-template and result files
//   relays    messages passed on between agents, the local agent and the console,
//             time, statistics and export-category queries
//   workers   requests that fetch files from peers or wait on other programs
//   tasks     the schedule (9010-9070) and the running tasks (8181, 8912-8918)
//   transfers files taken in for other machines: task files, template packages,
//             update settings
//   templates the template catalogue (8182) and template copies and renames
//             (8919-8921)
//   cleaner   the clean-up ages (20001-20004) and the report query (9330)
//   netbuild  network discovery (9210, 9220) and the update request to all agents
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "common/qft/qft.h"
#include "server/core/fetch_lanes.h"

namespace vr::cleaner {
struct CleanerSettings;
}

namespace vr::server {

class Server;
class RegisterGate;

void install_session_handlers(Server& s);
void install_register_handlers(Server& s);
void install_file_handlers(Server& s);
void install_relay_handlers(Server& s);
void install_worker_handlers(Server& s);
void install_task_handlers(Server& s);
void install_transfer_handlers(Server& s);
void install_template_handlers(Server& s);
void install_cleaner_handlers(Server& s);
void install_netbuild_handlers(Server& s);

// Packs `data_file` into "Temp/Console Files/<random>-<name>.xtmp", served only
// to the logged-in console and removed once it fetched it (console_files.h), and
// sends-and-waits `id` with that path (and its terminating zero) to the console.
// The send's result (-3 delivered; -8 when no console is logged in), or
// kFileReplyNotPacked when the file could not be packed.
// With `with_dependencies` the package is a task package: the files the data
// file's [Dependencies] lists travel with it.
inline constexpr int32_t kFileReplyNotPacked = -1000;
int32_t send_file_reply(Server& s, uint32_t id, const std::string& data_file,
                        bool with_dependencies = false);

// The status of 8060 and 8070: 1 only when the data file was saved and the
// reply was taken by the console (-3); -1 otherwise.
int32_t file_reply_status(bool saved, int32_t reply_result);

// What the server fetches from a peer; each kind has a size cap
// (docs/protocol.md, "Size caps of fetched files").
enum class FetchKind {
  kTaskResult,   // an agent's task result
  kAlert,        // an agent's alert file
  kTemplate,     // a task file or template package
  kBackup,       // a settings backup for an import
  kConsoleFile,  // a list or settings file the console hands over
  kAgentReport,  // an agent's status or products report
};
uint64_t fetch_cap(FetchKind kind);
// The transfer's options for `kind`: its cap, stopped by `st`.
QftGetOptions fetch_options(FetchKind kind, std::stop_token st);
// Logs a fetch refused for its size (past `cap`; 0: the cap of `kind`) or for
// the free space (one line); false for every other result.
bool log_fetch_refusal(Server& s, FetchKind kind, int32_t rc, uint32_t peer, const std::string& remote,
                       uint64_t cap = 0);

// Fetches `remote_path` from `peer` into `local_path` with the file transfer,
// ending early when `st` asks, refused past the cap of `kind` (or the smaller
// `cap` when not 0) or without room on the disk (logged). 0 fetched. The
// fetches run side by side through the server's fetch lanes (fetch_lanes.h):
// one at a time per machine, the console's apart from the machines', each
// with its own deadlines, so a silent file service holds up only its own
// machine. `ticket`: the admission its caller took (for a fetch a handler
// admits before it starts a worker); null: admitted here (refused with
// kQftFailed and one line per peer and minute when its lane is full). The
// agents' task results skip the lanes: their fetch workers
// (ResultFetchQueue, as many as the open-file limit allows) run side by side,
// each transfer told apart by its peer and id.
int32_t fetch_file(Server& s, uint32_t peer, const std::string& remote_path,
                   const std::string& local_path, std::stop_token st, FetchKind kind, uint64_t cap = 0,
                   FetchLanes::Ticket* ticket = nullptr);
// The lane of a fetch for `peer`: the console's for the logged-in console's address.
FetchLanes::Lane fetch_lane(Server& s, uint32_t peer);
// Logs a fetch refused for a full lane (one line per peer and minute).
void log_lane_refusal(Server& s, uint32_t peer, const std::string& remote);

// Writes [RspCleaner] of vrserver.ini through the server's settings change.
// 1 saved; 0 the file cannot be read or saved.
int SaveCleanerSettings(Server& s, const cleaner::CleanerSettings& settings);

// The register's door for agents' reports (register_gate.h): it asks a
// machine's registered address with 8030 from a worker before a move.
std::unique_ptr<RegisterGate> make_register_gate(Server& s);

// The u32 at the start of a message (0 when fewer than 4 bytes arrived).
uint32_t first_word(std::span<const uint8_t> data);

}  // namespace vr::server
