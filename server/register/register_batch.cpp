// Batches by name: one index of the register's names serves a whole batch, so
// placing the machines a network filter found costs what the names and the
// machines cost, not their product (see machine_register.h).
#include <cctype>
#include <string>
#include <unordered_map>

#include "server/register/machine_register.h"

namespace vr::server {
namespace {

// The key of a name as the register compares names (ASCII case ignored).
std::string name_key(std::string_view name) {
  std::string key(name);
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

void MachineRegister::VisitMachinesByName(const std::vector<std::string>& names,
                                          const std::function<void(size_t, MachineRecord*)>& fn) {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, size_t> index;
  index.reserve(machines_.size());
  for (size_t i = 0; i < machines_.size(); ++i) index.emplace(name_key(machines_[i].name), i);  // first wins
  for (size_t n = 0; n < names.size(); ++n) {
    auto it = index.find(name_key(names[n]));
    fn(n, it == index.end() ? nullptr : &machines_[it->second]);
  }
}

int MachineRegister::AddMachineEntriesIfNew(const std::vector<MachineEntry>& entries) {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::string, size_t> index;
  index.reserve(machines_.size() + entries.size());
  for (size_t i = 0; i < machines_.size(); ++i) index.emplace(name_key(machines_[i].name), i);
  int added = 0;
  for (const auto& e : entries) {
    MachineRecord r = entry_record(e.name, e.os_text, e.group_id, e.ipv4);
    if (!index.emplace(name_key(r.name), machines_.size()).second) continue;
    machines_.push_back(std::move(r));
    ++added;
  }
  return added;
}

}  // namespace vr::server
