// Batches by name: the register's name index serves a whole batch, so placing
// the machines a network filter found costs what the names cost, not their
// product with the machines (see machine_register.h).
#include <cctype>
#include <string>

#include "server/register/machine_register.h"

namespace vr::server {

std::string machine_name_key(std::string_view name) {
  std::string key(name);
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

void MachineRegister::VisitMachinesByName(const std::vector<std::string>& names,
                                          const std::function<void(size_t, MachineRecord*)>& fn) {
  std::lock_guard lock(mutex_);
  for (size_t n = 0; n < names.size(); ++n) {
    MachineRecord* m = find_by_name_locked(names[n]);
    if (m == nullptr) {
      fn(n, nullptr);
      continue;
    }
    // `fn` may change the record's keys: the index follows.
    const MachineRecord before = *m;
    fn(n, m);
    index_.update(before, *m, position_locked(m));
  }
}

int MachineRegister::AddMachineEntriesIfNew(const std::vector<MachineEntry>& entries) {
  std::lock_guard lock(mutex_);
  int added = 0;
  for (const auto& e : entries) {
    MachineRecord r = entry_record(e.name, e.os_text, e.group_id, e.ipv4);
    if (find_by_name_locked(r.name) != nullptr) continue;
    append_locked(std::move(r));
    ++added;
  }
  return added;
}

}  // namespace vr::server
