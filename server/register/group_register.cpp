// The group side of the register: adding, changing, removing and deleting groups,
// new group ids, and the group list written into the network list file.
#include "server/register/machine_register.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/ini/ini_tree.h"

namespace vr::server {

GroupRecord* MachineRegister::find_group_by_id_locked(uint32_t id) {
  for (auto& g : groups_)
    if (g.group_id == id) return &g;
  return nullptr;
}

// Group names are held as groups.dat keeps them (proto::stored_group_name), and
// a name is looked for by the same cut: what a network filter or a console asks
// for is found again after a restart.
GroupRecord* MachineRegister::find_group_by_name_locked(std::string_view name) {
  const std::string stored = proto::stored_group_name(name);
  for (auto& g : groups_)
    if (equal_ignore_case(g.name, stored)) return &g;
  return nullptr;
}

int MachineRegister::add_group_locked(const GroupRecord& record) {
  if (find_group_by_name_locked(record.name)) return -1;
  if (find_group_by_id_locked(record.group_id)) return -2;
  groups_.push_back(record);
  groups_.back().name = proto::stored_group_name(record.name);
  groups_.back().description = proto::stored_group_description(record.description);
  return 1;
}

int MachineRegister::AddGroup(const GroupRecord& record) {
  std::lock_guard lock(mutex_);
  return add_group_locked(record);
}

int MachineRegister::CreateGroup(const GroupRecord& record) {
  int result;
  {
    std::lock_guard lock(mutex_);
    // The id is the answer status of the console's message: it must stay positive.
    if (highest_group_id_ >= static_cast<uint32_t>(INT32_MAX)) return -3;
    GroupRecord g = record;
    g.group_id = highest_group_id_ + 1;
    result = add_group_locked(g);
    if (result != 1) return result;
    highest_group_id_ = g.group_id;
    result = static_cast<int>(g.group_id);
  }
  // The group exists in memory either way; a failed save is logged, and the next
  // save writes it.
  if (SaveGroups() != 1) log("groups.dat could not be saved after adding a group");
  return result;
}

int MachineRegister::ModifyGroup(const GroupRecord* record) {
  if (record == nullptr) return -3;
  std::lock_guard lock(mutex_);
  GroupRecord* by_name = find_group_by_name_locked(record->name);
  if (by_name && by_name->group_id != record->group_id) return -1;
  GroupRecord* g = find_group_by_id_locked(record->group_id);
  if (g == nullptr) return -2;
  *g = *record;
  g->name = proto::stored_group_name(record->name);
  g->description = proto::stored_group_description(record->description);
  return 1;
}

int MachineRegister::RemoveGroup(const GroupRecord& record) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(groups_.begin(), groups_.end(),
                         [&](const GroupRecord& g) { return g.group_id == record.group_id; });
  if (it == groups_.end()) return -1;
  groups_.erase(it);
  return 1;
}

int MachineRegister::DeleteGroup(const GroupRecord& record) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(groups_.begin(), groups_.end(),
                         [&](const GroupRecord& g) { return g.group_id == record.group_id; });
  if (it == groups_.end()) return 0;
  for (auto& m : machines_)
    if (m.group_id == record.group_id) m.group_id = 0;
  groups_.erase(it);
  return 1;
}

int MachineRegister::ClearGroupMembers(uint32_t group_id) {
  std::lock_guard lock(mutex_);
  for (auto& m : machines_)
    if (m.group_id == group_id) m.group_id = 0;
  return 1;
}

std::optional<GroupRecord> MachineRegister::FindGroupById(uint32_t group_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& g : groups_)
    if (g.group_id == group_id) return g;
  return std::nullopt;
}

std::optional<GroupRecord> MachineRegister::FindGroupByName(std::string_view name) const {
  const std::string stored = proto::stored_group_name(name);
  std::lock_guard lock(mutex_);
  for (const auto& g : groups_)
    if (equal_ignore_case(g.name, stored)) return g;
  return std::nullopt;
}

uint32_t MachineRegister::HighestGroupId() const {
  std::lock_guard lock(mutex_);
  return highest_group_id_;
}

std::vector<GroupRecord> MachineRegister::Groups() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

int MachineRegister::WriteGroupsToIni(IniTreeDb& ini) const {
  // Readers stop at the first missing number, so a name the file cannot hold
  // (a line break from a console's record) is left out without leaving a gap.
  int n = 0;
  for (const auto& g : Groups()) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d", n);
    if (ini.SetValue("Groups", key, std::string_view(g.name)) == 1) ++n;
  }
  return ini.Save() == 0 ? 0 : -1;
}

}  // namespace vr::server
