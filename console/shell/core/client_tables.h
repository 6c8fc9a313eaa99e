// The edits the pages make to the client and group tables of ConsoleContext
// (ctx.tables) once the server agreed to a change. Each is one update of the
// tables: it waits for the lock as long as another thread holds it and is
// never dropped. Call them from any thread, never from inside a read or an
// update of ctx.tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/proto/machine_records.h"
#include "console/shell/core/console_context.h"

namespace vr::console {

// Clients with this id and name get the deletion mark.
void MarkClientDeleted(ConsoleContext& ctx, uint32_t machine_id, const std::string& name);
// Clients with this id and name move to `group_id`.
void MoveClientToGroup(ConsoleContext& ctx, uint32_t machine_id, const std::string& name, uint32_t group_id);
// A new group, put first.
void AddGroup(ConsoleContext& ctx, const proto::GroupRecord& group);
// The group goes; its clients are left without a group.
void DeleteGroup(ConsoleContext& ctx, uint32_t group_id);
// The group of the same id takes the changed name and description.
void ReplaceGroup(ConsoleContext& ctx, const proto::GroupRecord& changed);

// The client taken out of its group, as the log line names it.
struct RemovedMember {
  std::string name;
  uint32_t ipv4 = 0;  // the address of a record of its machine id (the latest known), else its own
};
// Takes the first client that is `client` (name compared on its first 32
// characters without case, group, machine id and parent server) out of
// `group_id`; nullopt when none matched.
std::optional<RemovedMember> RemoveClientFromGroup(ConsoleContext& ctx, const proto::MachineRecord& client,
                                                   uint32_t group_id);

}  // namespace vr::console
