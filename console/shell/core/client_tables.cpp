// Edits of the client and group tables (see client_tables.h).
#include "console/shell/core/client_tables.h"

#include <strings.h>

#include <algorithm>

namespace vr::console {

// Applies the edits agreed with the server to the client and group tables, each as one call of
// ctx.tables.update, so a reader under the same lock finds an edit either whole or not begun. The
// edits by id and name, and those by group id, change every matching record; taking a client out
// of its group stops at the first match and reports it. An edit that matches nothing leaves the
// tables as they were.
void MarkClientDeleted(ConsoleContext& ctx, uint32_t machine_id, const std::string& name) {
  ctx.tables.update([&](ClientTables& t) {
    for (auto& c : t.clients) {
      if (c.machine_id == machine_id && c.name == name) c.deleted = 1;
    }
  });
}

void MoveClientToGroup(ConsoleContext& ctx, uint32_t machine_id, const std::string& name, uint32_t group_id) {
  ctx.tables.update([&](ClientTables& t) {
    for (auto& c : t.clients) {
      if (c.machine_id == machine_id && c.name == name) c.group_id = group_id;
    }
  });
}

void AddGroup(ConsoleContext& ctx, const proto::GroupRecord& group) {
  ctx.tables.update([&](ClientTables& t) { t.groups.insert(t.groups.begin(), group); });
}

void DeleteGroup(ConsoleContext& ctx, uint32_t group_id) {
  ctx.tables.update([group_id](ClientTables& t) {
    for (auto& c : t.clients) {
      if (c.group_id == group_id) c.group_id = 0;
    }
    // The clients lose the group id in the same update, so no client is seen pointing at a group
    // that is gone.
    std::erase_if(t.groups, [group_id](const auto& g) { return g.group_id == group_id; });
  });
}

void ReplaceGroup(ConsoleContext& ctx, const proto::GroupRecord& changed) {
  ctx.tables.update([&](ClientTables& t) {
    for (auto& g : t.groups) {
      if (g.group_id == changed.group_id) g = changed;
    }
  });
}

std::optional<RemovedMember> RemoveClientFromGroup(ConsoleContext& ctx, const proto::MachineRecord& client,
                                                   uint32_t group_id) {
  return ctx.tables.update([&](ClientTables& t) -> std::optional<RemovedMember> {
    for (auto& c : t.clients) {
      if (strncasecmp(c.name.c_str(), client.name.c_str(), 32) != 0 || c.group_id != group_id ||
          c.machine_id != client.machine_id || c.parent_server != client.parent_server) {
        continue;
      }
      // Copies name and address before the edit. With a nonzero machine id the first record of
      // that id in list order gives the address, which may be another record: if record 0 and
      // record 3 share the id, removing record 3 reports record 0's address. Id 0 identifies no
      // machine, so such a client keeps its own.
      RemovedMember removed{c.name, c.ipv4};
      for (const auto& other : t.clients) {
        if (c.machine_id != 0 && other.machine_id == c.machine_id) {
          removed.ipv4 = other.ipv4;
          break;
        }
      }
      c.group_id = 0;
      return removed;
    }
    return std::nullopt;
  });
}

}  // namespace vr::console
