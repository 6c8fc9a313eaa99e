// Codecs of the message payloads that are not a bare record (ids in messages.h).
//
// Every decoder checks the length that arrived against the fields it fills and
// returns false for a payload it cannot use; texts come back as terminated
// std::strings. Texts that end a payload are accepted with or without their
// terminating NUL (the length delimits them); encoders always write the NUL.
// Layouts are listed in docs/protocol.md, section 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"

namespace vr::proto {

// ---- Small building blocks --------------------------------------------------------
std::vector<uint8_t> encode_u32(uint32_t v);
// The first word; false when fewer than 4 bytes arrived.
[[nodiscard]] bool decode_u32(std::span<const uint8_t> data, uint32_t* v);
std::vector<uint8_t> encode_u32s(std::span<const uint32_t> words);
// Exactly `n` words at the front; false when fewer bytes arrived.
[[nodiscard]] bool decode_u32s(std::span<const uint8_t> data, size_t n, std::vector<uint32_t>* out);
// A text and its NUL.
std::vector<uint8_t> encode_path(std::string_view path);
// A payload that is one text: up to the first NUL or the end; false when it is
// empty or longer than `max_chars`.
[[nodiscard]] bool decode_path(std::span<const uint8_t> data, size_t max_chars, std::string* out);
// The longest path kept from a peer where the receiver has a 260-byte field.
inline constexpr size_t kMaxPathChars = 259;

// ---- 8000: task delivery to an agent ---------------------------------------------
struct TaskExec {
  static constexpr size_t kPathField = 2040;  // path and its NUL
  uint32_t task_id = 0;
  uint32_t machine_ipv4 = 0;
  std::string package_path;
  bool operator==(const TaskExec&) const = default;
};
// task id, IPv4, path cut to 2039 bytes and its NUL: length = path length + 9.
std::vector<uint8_t> encode_task_exec(const TaskExec& m);
[[nodiscard]] bool decode_task_exec(std::span<const uint8_t> data, TaskExec* out);

// ---- 8005 / 8180 server -> agent: task pair and the task's qCommID -----------------
struct TaskWithPort {
  static constexpr size_t kSize = 12;
  uint32_t task_id = 0;
  uint32_t machine_id = 0;
  uint32_t qcomm_id = 0;
  bool operator==(const TaskWithPort&) const = default;
};
std::vector<uint8_t> encode_task_with_port(const TaskWithPort& m);
[[nodiscard]] bool decode_task_with_port(std::span<const uint8_t> data, TaskWithPort* out);

// ---- 8900: task progress (task pair, then an optional text) -------------------------
[[nodiscard]] bool decode_task_progress(std::span<const uint8_t> data, TaskPair* pair, std::string* text);

// ---- 8190 / 8192 agent -> server: a result file is ready ---------------------------
struct ResultReady {
  static constexpr size_t kMinSize = 24;  // shorter notices are ignored
  uint32_t task_id = 0;
  std::string path;  // ends in "%08x.rsp" of the machine id
  bool operator==(const ResultReady&) const = default;
};
std::vector<uint8_t> encode_result_ready(const ResultReady& m);
[[nodiscard]] bool decode_result_ready(std::span<const uint8_t> data, ResultReady* out);
// The machine id from the last twelve characters of a result path
// ("%08x" + ".rsp", either case); false when the path does not end that way.
[[nodiscard]] bool machine_id_from_result_path(std::string_view path, uint32_t* machine_id);
// The same for a task package's path ("%08x%08x.xip": task id, machine id).
[[nodiscard]] bool machine_id_from_package_path(std::string_view path, uint32_t* machine_id);

// ---- 8190 / 8192 / 8193 server -> console: task pair and a path ----------------------
struct ResultFileNotice {
  uint32_t task_id = 0;
  uint32_t machine_id = 0;
  std::string path;
  bool operator==(const ResultFileNotice&) const = default;
};
// length = path length + 9
std::vector<uint8_t> encode_result_file_notice(const ResultFileNotice& m);
[[nodiscard]] bool decode_result_file_notice(std::span<const uint8_t> data, ResultFileNotice* out);

// ---- 9010 console -> server: new scheduled task --------------------------------------
struct SchedCreate {
  SchedEventRecord event;  // head only
  std::string task_file_path;
  bool operator==(const SchedCreate&) const = default;
};
// 308-byte event head, then the path and its NUL.
std::vector<uint8_t> encode_sched_create(const SchedCreate& m);
// The path may come with or without its NUL; an empty path is refused.
[[nodiscard]] bool decode_sched_create(std::span<const uint8_t> data, SchedCreate* out);

// ---- 9010 server -> console: {task id, result} ----------------------------------------
struct SchedCreateReply {
  static constexpr size_t kSize = 8;
  uint32_t task_id = 0;
  uint32_t result = 0;
  bool operator==(const SchedCreateReply&) const = default;
};
std::vector<uint8_t> encode_sched_create_reply(const SchedCreateReply& m);
[[nodiscard]] bool decode_sched_create_reply(std::span<const uint8_t> data, SchedCreateReply* out);

// ---- 9091 server -> console: an event moved to its next run ------------------------------
struct SchedEventMoved {
  static constexpr size_t kSize = 316;
  uint32_t old_task_id = 0;
  uint32_t new_task_id = 0;
  SchedEventRecord event;  // head only
  bool operator==(const SchedEventMoved&) const = default;
};
std::vector<uint8_t> encode_sched_event_moved(const SchedEventMoved& m);
[[nodiscard]] bool decode_sched_event_moved(std::span<const uint8_t> data, SchedEventMoved* out);

// ---- 9065 console -> server: run a task again on one machine -------------------------------
struct RunTaskAgain {
  uint32_t task_id = 0;
  uint32_t machine_id = 0;
  std::string name;
  std::string text;
  bool operator==(const RunTaskAgain&) const = default;
};
// task id, machine id, u32 name length, u32 text length, the name bytes, the text bytes.
std::vector<uint8_t> encode_run_task_again(const RunTaskAgain& m);
// False when the two lengths do not fit in the bytes that arrived.
[[nodiscard]] bool decode_run_task_again(std::span<const uint8_t> data, RunTaskAgain* out);

// ---- 8120: mark a client deleted (4-byte id or a whole MachineRecord) ------------------------
struct DeleteClientRequest {
  bool by_id = true;
  uint32_t machine_id = 0;  // by_id
  MachineRecord record;     // !by_id
};
[[nodiscard]] bool decode_delete_client(std::span<const uint8_t> data, DeleteClientRequest* out);

// ---- 8917 console -> server: alert list filter ---------------------------------------------
// {u32 count, count machine ids}; count 0 (or no data) = every machine. When the
// count does not match the length, the count is taken from the length.
std::vector<uint8_t> encode_alert_filter(const std::vector<uint32_t>& machine_ids);
std::vector<uint32_t> decode_alert_filter(std::span<const uint8_t> data);

// ---- 8917 server -> console: {u32 result, path} ----------------------------------------------
struct AlertListReply {
  uint32_t result = 0;
  std::string path;
  bool operator==(const AlertListReply&) const = default;
};
std::vector<uint8_t> encode_alert_list_reply(const AlertListReply& m);
[[nodiscard]] bool decode_alert_list_reply(std::span<const uint8_t> data, AlertListReply* out);

// ---- 16007 / 31002 agent -> server: machine id, then a path on the agent ------------------------
struct MachinePath {
  uint32_t machine_id = 0;
  std::string path;
  bool operator==(const MachinePath&) const = default;
};
std::vector<uint8_t> encode_machine_path(const MachinePath& m);
// The path is kept up to `max_chars` (longer paths are refused).
[[nodiscard]] bool decode_machine_path(std::span<const uint8_t> data, size_t max_chars, MachinePath* out);

// ---- 31002 agent -> server: the status package, a 2048-byte block -----------------------------
// {u32 machine id, package path, zero fill}; the path is cut to 2043 characters.
inline constexpr size_t kAvsPackageNoticeSize = 2048;
inline constexpr size_t kAvsPackagePathChars = 2043;
std::vector<uint8_t> encode_avs_package_notice(const MachinePath& m);

// ---- 31002 status program -> agent: {u32 machine id, 64 zero bytes, report path, NUL} --------
inline constexpr size_t kAvsReportPathOffset = 68;
std::vector<uint8_t> encode_avs_report_notice(const MachinePath& m);

// ---- 8092 server -> console: machine id, then the machine name (length name + 5) -------------
std::vector<uint8_t> encode_clients_changed(uint32_t machine_id, std::string_view name);
[[nodiscard]] bool decode_clients_changed(std::span<const uint8_t> data, MachinePath* out);

// ---- 31001 server -> console: antivirus report answer (269 bytes) -----------------------------
struct AvsReportReply {
  static constexpr size_t kSize = 269;
  static constexpr size_t kPathSize = 261;
  uint32_t machine_id = 0;
  uint32_t status = 0;  // 0 fetched, 1 no event, 2 no answer, 3 cached copy, 4 fetch failed
  std::string path;
  bool operator==(const AvsReportReply&) const = default;
};
std::vector<uint8_t> encode_avs_report_reply(const AvsReportReply& m);
// Up to 269 bytes; a shorter reply is zero-filled (at least the two words needed).
[[nodiscard]] bool decode_avs_report_reply(std::span<const uint8_t> data, AvsReportReply* out);

// ---- 10075 console -> server: rename a report folder (131 bytes) ------------------------------
struct RenameFolder {
  static constexpr size_t kSize = 131;
  static constexpr size_t kOldSize = 65;
  static constexpr size_t kNewSize = 66;
  std::string old_name;
  std::string new_name;
  bool operator==(const RenameFolder&) const = default;
};
std::vector<uint8_t> encode_rename_folder(const RenameFolder& m);
[[nodiscard]] bool decode_rename_folder(std::span<const uint8_t> data, RenameFolder* out);

// ---- 15002 agent -> server: task package taken {flag, task id, machine id} -------------------
struct PackageTaken {
  static constexpr size_t kSize = 12;
  uint32_t flag = 0;
  uint32_t task_id = 0;
  uint32_t machine_id = 0;
  bool operator==(const PackageTaken&) const = default;
};
std::vector<uint8_t> encode_package_taken(const PackageTaken& m);
[[nodiscard]] bool decode_package_taken(std::span<const uint8_t> data, PackageTaken* out);

// ---- 8912: mark running tasks {task id, IPv4, u8 mark} (9 bytes) ------------------------------
struct MarkActiveTasks {
  static constexpr size_t kSize = 9;
  uint32_t task_id = 0;
  uint32_t ipv4 = 0;
  uint8_t mark = 0;
  bool operator==(const MarkActiveTasks&) const = default;
};
std::vector<uint8_t> encode_mark_active_tasks(const MarkActiveTasks& m);
[[nodiscard]] bool decode_mark_active_tasks(std::span<const uint8_t> data, MarkActiveTasks* out);

// ---- 8100 / 8103: console login and password change --------------------------------------------
inline constexpr size_t kPasswordBlockSize = 32;
// The first 32 bytes of a login; false when fewer arrived.
[[nodiscard]] bool decode_login(std::span<const uint8_t> data, std::vector<uint8_t>* password);
struct ChangePassword {
  static constexpr size_t kSize = 64;
  std::vector<uint8_t> current;
  std::vector<uint8_t> replacement;
};
std::vector<uint8_t> encode_change_password(std::span<const uint8_t> current,
                                            std::span<const uint8_t> replacement);
[[nodiscard]] bool decode_change_password(std::span<const uint8_t> data, ChangePassword* out);

// ---- 30003 console -> server: update settings file {path and NUL, u32 flag} --------------------
struct UpdateSettingsPath {
  std::string path;
  uint32_t apply_to_clients = 0;
  bool operator==(const UpdateSettingsPath&) const = default;
};
std::vector<uint8_t> encode_update_settings_path(const UpdateSettingsPath& m);
// A missing flag word reads as 0.
[[nodiscard]] bool decode_update_settings_path(std::span<const uint8_t> data, UpdateSettingsPath* out);

}  // namespace vr::proto
