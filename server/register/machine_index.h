// The register's look-up indexes: machine id, name (ASCII case ignored) and
// address, each mapping a key to the positions of the records that have it,
// in register order. A look-up takes the first position (the register's "first
// match" rule); the address index also tells how many records share an
// address. Kept in step with every change of a record's keys, and rebuilt
// whole after a removal (which shifts the positions) or a load.
//
// Not thread-safe: the register holds its mutex around every call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/proto/machine_records.h"

namespace vr::server {

// Positions by key, each list in ascending order.
template <typename Key>
class PositionIndex {
 public:
  void add(const Key& key, size_t pos) {
    auto& list = map_[key];
    list.insert(std::lower_bound(list.begin(), list.end(), pos), pos);
  }
  void remove(const Key& key, size_t pos) {
    auto it = map_.find(key);
    if (it == map_.end()) return;
    auto& list = it->second;
    auto at = std::lower_bound(list.begin(), list.end(), pos);
    if (at != list.end() && *at == pos) list.erase(at);
    if (list.empty()) map_.erase(it);
  }
  // The first position with this key, or npos.
  size_t first(const Key& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? npos : it->second.front();
  }
  const std::vector<size_t>& positions(const Key& key) const {
    static const std::vector<size_t> kNone;
    auto it = map_.find(key);
    return it == map_.end() ? kNone : it->second;
  }
  size_t count(const Key& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second.size();
  }
  void clear() { map_.clear(); }
  void reserve(size_t n) { map_.reserve(n); }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  std::unordered_map<Key, std::vector<size_t>> map_;
};

// The key of a name as the register compares names (ASCII case ignored).
std::string machine_name_key(std::string_view name);

class MachineIndex {
 public:
  static constexpr size_t npos = PositionIndex<uint32_t>::npos;

  void add(const proto::MachineRecord& m, size_t pos) {
    by_id_.add(m.machine_id, pos);
    by_name_.add(machine_name_key(m.name), pos);
    by_address_.add(m.ipv4, pos);
  }
  void remove(const proto::MachineRecord& m, size_t pos) {
    by_id_.remove(m.machine_id, pos);
    by_name_.remove(machine_name_key(m.name), pos);
    by_address_.remove(m.ipv4, pos);
  }
  // After the record at `pos` changed from `before` to `after`.
  void update(const proto::MachineRecord& before, const proto::MachineRecord& after, size_t pos) {
    if (before.machine_id != after.machine_id) {
      by_id_.remove(before.machine_id, pos);
      by_id_.add(after.machine_id, pos);
    }
    if (before.name != after.name) {
      std::string old_key = machine_name_key(before.name), new_key = machine_name_key(after.name);
      if (old_key != new_key) {
        by_name_.remove(old_key, pos);
        by_name_.add(new_key, pos);
      }
    }
    if (before.ipv4 != after.ipv4) {
      by_address_.remove(before.ipv4, pos);
      by_address_.add(after.ipv4, pos);
    }
  }
  void clear() {
    by_id_.clear();
    by_name_.clear();
    by_address_.clear();
  }
  void rebuild(const std::vector<proto::MachineRecord>& machines) {
    by_id_.clear();
    by_name_.clear();
    by_address_.clear();
    by_id_.reserve(machines.size());
    by_name_.reserve(machines.size());
    by_address_.reserve(machines.size());
    for (size_t i = 0; i < machines.size(); ++i) add(machines[i], i);
  }

  size_t first_by_id(uint32_t id) const { return by_id_.first(id); }
  size_t first_by_name(std::string_view name) const { return by_name_.first(machine_name_key(name)); }
  size_t first_by_address(uint32_t ipv4) const { return by_address_.first(ipv4); }
  size_t count_by_address(uint32_t ipv4) const { return by_address_.count(ipv4); }
  const std::vector<size_t>& positions_by_address(uint32_t ipv4) const { return by_address_.positions(ipv4); }

 private:
  PositionIndex<uint32_t> by_id_;
  PositionIndex<std::string> by_name_;
  PositionIndex<uint32_t> by_address_;
};

}  // namespace vr::server
