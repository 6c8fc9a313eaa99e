// The console's running-task requests, ready for the request dispatcher: each
// function takes the message's payload and returns the status to answer with.
//
//   8181 enum        write_active_tasks_for_console(path) writes "activetasks.dat";
//                    the dispatcher packs and sends it.
//   8912 mark        u32 task id, u32 IPv4, u8 mark -> 1 when a record was marked,
//                    -1 when none has that task id and address (or the payload is short).
//   8913 remove      task pair; no status answer (the result is for tests).
//   8914/8915/8916   remove every running / finished / failed record -> 1.
//   8918 delete list the fetched list file (ini text, section "Tasks2Del", keys
//                    "Task%08X" from 0 until one is missing, values "%08x-%08x"
//                    task id and machine id); the reply 8918 carries the u32
//                    number of records removed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/proto/task_records.h"
#include "server/tasks/active_tasks.h"

namespace vr::tasks {

[[nodiscard]] int write_active_tasks_for_console(ActiveTaskTable& table, const std::string& path);
int32_t mark_active_tasks(ActiveTaskTable& table, std::span<const uint8_t> payload);       // 8912
// 1 removed, 0 no such record, -1 a payload shorter than a task pair.
int32_t remove_active_task(ActiveTaskTable& table, std::span<const uint8_t> payload);      // 8913
// 8914, 8915, 8916; -1 for another id.
int32_t remove_active_tasks_of_kind(ActiveTaskTable& table, uint32_t msg_id);

// "%08x-%08x": exactly two groups of 1 to 8 hex digits joined by '-'.
std::optional<proto::TaskPair> parse_task_pair_text(std::string_view text);
// The pairs of a deletion list file's text, in key order; parsing stops at the
// first missing key, and a value that does not parse is skipped.
std::vector<proto::TaskPair> parse_delete_list(std::string_view ini_text);
// 8918: removes the listed records (one save) and returns the 4-byte reply.
std::vector<uint8_t> delete_listed_tasks(ActiveTaskTable& table, std::string_view ini_text);

}  // namespace vr::tasks
