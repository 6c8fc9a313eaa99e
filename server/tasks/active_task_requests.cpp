// The console's running-task requests (see active_task_requests.h).
#include "server/tasks/active_task_requests.h"

#include <cstdio>

#include "common/base/bytes.h"
#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"

namespace vr::tasks {
namespace {

// Turns the console's payloads and deletion-list text into calls on ActiveTaskTable, and the
// table's results into statuses or a reply. The functions hold no state and take no lock, leaving
// both to the table. A deletion list passes from the ini text through parse_delete_list and
// parse_task_pair_text to parse_hex, and the resulting pairs go to the table in one batch.
std::optional<uint32_t> parse_hex(std::string_view s) {
  // Eight digits fill exactly 32 bits, so the shift below cannot push out a digit.
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace

int write_active_tasks_for_console(ActiveTaskTable& table, const std::string& path) {
  return table.WriteActiveTasksFile(path);
}

int32_t mark_active_tasks(ActiveTaskTable& table, std::span<const uint8_t> payload) {
  // Two u32 values and one u8 make 9 bytes; longer payloads are accepted and the rest ignored.
  if (payload.size() < 9) return proto::kStatusFailed;
  ByteReader r(payload);
  const uint32_t task_id = r.u32();
  const uint32_t ipv4 = r.u32();
  const uint8_t flag = r.u8();
  return table.SetActiveTaskMark(task_id, ipv4, flag) > 0 ? proto::kStatusOk : proto::kStatusFailed;
}

int32_t remove_active_task(ActiveTaskTable& table, std::span<const uint8_t> payload) {
  proto::TaskPair pair;
  if (!proto::decode_task_pair(payload, &pair)) return -1;
  return table.RemoveActiveTask(pair.task_id, pair.machine_id);
}

int32_t remove_active_tasks_of_kind(ActiveTaskTable& table, uint32_t msg_id) {
  // The removal counts are dropped, so a known id answers OK even when no record matched.
  switch (msg_id) {
    case proto::kMsgDeleteRunningTasks: (void)table.RemoveRunningTasks(); break;
    case proto::kMsgDeleteFinishedTasks: (void)table.RemoveFinishedTasks(); break;
    case proto::kMsgDeleteFailedTasks: (void)table.RemoveFailedTasks(); break;
    default: return proto::kStatusFailed;
  }
  return proto::kStatusOk;
}

std::optional<proto::TaskPair> parse_task_pair_text(std::string_view text) {
  // Splits at the first dash; in "1-2-3" the second half is "2-3", which parse_hex rejects because
  // of its dash.
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto task = parse_hex(text.substr(0, dash));
  const auto machine = parse_hex(text.substr(dash + 1));
  if (!task || !machine) return std::nullopt;
  return proto::TaskPair{*task, *machine};
}

std::vector<proto::TaskPair> parse_delete_list(std::string_view ini_text) {
  std::vector<proto::TaskPair> pairs;
  const auto tree = IniTreeDb::FromText("activetasks_del.tmp", ini_text);
  if (!tree) return pairs;
  for (uint32_t n = 0;; ++n) {
    // "Task" plus 8 hex digits and the terminator need 13 bytes.
    char key[16];
    std::snprintf(key, sizeof key, "Task%08X", n);
    std::string value;
    if (tree->GetValue("Tasks2Del", key, value) != 1) break;
    if (const auto p = parse_task_pair_text(value)) pairs.push_back(*p);
  }
  return pairs;
}

std::vector<uint8_t> delete_listed_tasks(ActiveTaskTable& table, std::string_view ini_text) {
  const std::vector<proto::TaskPair> pairs = parse_delete_list(ini_text);
  const int removed = table.RemoveActiveTasks(pairs);
  ByteWriter w(4);
  w.u32(static_cast<uint32_t>(removed));
  return w.take();
}

}  // namespace vr::tasks
