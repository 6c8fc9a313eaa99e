// Per-machine alert counts (see alert_count_table.h).
#include "server/alerts/alert_count_table.h"

namespace vr::alerts {
namespace {

constexpr size_t kMaxName = 128;

// Guards the index level - 1: level 0 would wrap around and 4 would lie past the arrays.
bool is_level(uint32_t level) { return level >= 1 && level <= 3; }

// Stops at 0, where an unsigned decrement would wrap to 4294967295.
void decrement(uint32_t& v) {
  if (v > 0) --v;
}

}  // namespace

// The pointer leads into the vector, so it holds only until the next entry is added or the table
// is reset.
AlertCounts* AlertCountTable::entry(uint32_t machine_id) {
  for (auto& e : entries_) {
    if (e.machine_id == machine_id) return &e;
  }
  return nullptr;
}

const AlertCounts* AlertCountTable::Find(uint32_t machine_id) const {
  for (const auto& e : entries_) {
    if (e.machine_id == machine_id) return &e;
  }
  return nullptr;
}

uint32_t AlertCountTable::Add(std::string_view name, uint32_t machine_id, uint32_t level, bool unread) {
  AlertCounts* e = entry(machine_id);
  if (e == nullptr) {
    // Only a new machine is turned away by a full table; those with an entry go on counting.
    if (entries_.size() >= kAlertCountEntries) return kNoAlertCountEntry;
    AlertCounts fresh;
    fresh.machine_name = std::string(name.substr(0, kMaxName));
    fresh.machine_id = machine_id;
    entries_.push_back(std::move(fresh));
    e = &entries_.back();
  }
  // Checked after the entry is made, so an unknown level still leaves a new machine with an entry
  // of zeros.
  if (!is_level(level)) return 0;
  ++e->total[level - 1];
  if (unread) ++e->unread[level - 1];
  return 0;
}

uint32_t AlertCountTable::Remove(uint32_t machine_id, uint32_t level, bool unread) {
  AlertCounts* e = entry(machine_id);
  if (e == nullptr) return kNoAlertCountEntry;
  if (!is_level(level)) return 0;
  decrement(e->total[level - 1]);
  if (unread) decrement(e->unread[level - 1]);
  return 0;
}

uint32_t AlertCountTable::MarkRead(uint32_t machine_id, uint32_t level) {
  AlertCounts* e = entry(machine_id);
  if (e == nullptr) return kNoAlertCountEntry;
  if (is_level(level)) decrement(e->unread[level - 1]);
  return 0;
}

uint32_t AlertCountTable::MarkUnread(uint32_t machine_id, uint32_t level) {
  AlertCounts* e = entry(machine_id);
  if (e == nullptr) return kNoAlertCountEntry;
  // Unread may not pass total: with 2 of 2 unread, nothing changes.
  if (is_level(level) && e->unread[level - 1] < e->total[level - 1]) ++e->unread[level - 1];
  return 0;
}

uint32_t AlertCountTable::PresenceMask(uint32_t machine_id) const {
  const AlertCounts* e = Find(machine_id);
  if (e == nullptr) return 0;
  // Bit pairs by level: critical (3), warning (2), information (1).
  uint32_t mask = 0;
  // i = 0 is level 3. Critical with 5 in total and 2 unread sets 0x01 and 0x08; warning with 1 of
  // 1 unread sets only 0x10; together 0x19.
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t level = 3 - i;
    const uint32_t total = e->total[level - 1];
    const uint32_t unread = e->unread[level - 1];
    if (total > unread) mask |= 1u << i;
    if (unread > 0) mask |= 8u << i;
  }
  return mask;
}

}  // namespace vr::alerts
