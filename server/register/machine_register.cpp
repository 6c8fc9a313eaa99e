// The machine side of the register: agents' reports, marks, lookups, walks and
// the online countdown. Every operation holds the register's mutex only while it
// touches the list; callbacks and events run on copies after it is released.
#include "server/register/machine_register.h"

#include <algorithm>
#include <cctype>

#include "common/base/bytes.h"
#include "common/base/file_util.h"

namespace vr::server {

// Lengths are compared first, so the loop can index both views with one counter. "PC-01" equals
// "pc-01", while "PC-1" and "PC-01" already differ by size; two empty names are equal.
bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for a negative int other than EOF, which
    // a byte above 127 becomes where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The clock is kept by reference and the events object as a bare pointer, so both must outlive the
// register. No file is read here; that is left to the Load calls.
MachineRegister::MachineRegister(std::string folder, const Clock& clock, RegisterEvents* events,
                                 uint64_t pass_interval_ms)
    : folder_(std::move(folder)), clock_(clock), events_(events), pass_cadence_(pass_interval_ms) {}

std::string MachineRegister::MachinesPath() const { return path_join(folder_, kMachinesFile); }
std::string MachineRegister::GroupsPath() const { return path_join(folder_, kGroupsFile); }

void MachineRegister::log(std::string_view line) const {
  if (events_) events_->RegisterLog(line);
}

// ---- lookups under the lock ----------------------------------------------------

MachineRecord* MachineRegister::find_by_id_locked(uint32_t id) {
  // The result points into machines_, so it holds only while the caller keeps mutex_ and until the
  // next append or erase, either of which can move the records. The _locked helpers take no lock
  // themselves because std::mutex cannot be locked twice by one thread.
  const size_t pos = index_.first_by_id(id);
  return pos == MachineIndex::npos ? nullptr : &machines_[pos];
}
const MachineRecord* MachineRegister::find_by_id_locked(uint32_t id) const {
  const size_t pos = index_.first_by_id(id);
  return pos == MachineIndex::npos ? nullptr : &machines_[pos];
}
MachineRecord* MachineRegister::find_by_name_locked(std::string_view name) {
  const size_t pos = index_.first_by_name(name);
  return pos == MachineIndex::npos ? nullptr : &machines_[pos];
}
const MachineRecord* MachineRegister::find_by_name_locked(std::string_view name) const {
  const size_t pos = index_.first_by_name(name);
  return pos == MachineIndex::npos ? nullptr : &machines_[pos];
}
// Pointer arithmetic turns a found record back into the position the index works with: the record
// at data() + 3 gives 3. It is valid only for a pointer into machines_ itself, never for a copy.
size_t MachineRegister::position_locked(const MachineRecord* m) const {
  return static_cast<size_t>(m - machines_.data());
}
// The record is stored before it is indexed, so the index is given its final place: the first
// record ever appended gets position 0. push_back may reallocate, so record pointers taken earlier
// must not be used afterwards.
void MachineRegister::append_locked(MachineRecord record) {
  machines_.push_back(std::move(record));
  index_.add(machines_.back(), machines_.size() - 1);
}
// A non-zero id decides alone: when it is unknown the result is null, even if the name would
// match. Agent reports follow a different rule, see match_report_locked.
MachineRecord* MachineRegister::find_by_id_or_name_locked(const MachineRecord& r) {
  return r.machine_id != 0 ? find_by_id_locked(r.machine_id) : find_by_name_locked(r.name);
}

// ---- reports and changes ---------------------------------------------------------

namespace {
// Names are stored by the one rule of the records, whoever sent them.
MachineRecord stored_report(const MachineRecord& given) {
  // Only the two texts are rewritten; the other fields pass through as sent. This happens before
  // any matching, so that names are looked up in the same form in which they are stored.
  MachineRecord report = given;
  report.name = proto::stored_machine_name(given.name);
  report.os_name = proto::stored_os_name(given.os_name);
  return report;
}
bool not_deleted(const MachineRecord& m) { return m.deleted == 0 && m.completely_deleted == 0; }
}  // namespace

int MachineRegister::AddOrUpdateMachine(const MachineRecord& given) {
  const MachineRecord report = stored_report(given);
  std::lock_guard lock(mutex_);
  return add_or_update_locked(report);
}

// An unknown id falls through to the name, which lets a machine first listed without an id be
// recognised when its agent reports one. This must pick the same record as add_or_update_locked,
// or PlaceReport and MoveMachine would judge one machine while another is updated.
const MachineRecord* MachineRegister::match_report_locked(const MachineRecord& report) const {
  if (report.machine_id != 0) {
    if (const MachineRecord* m = find_by_id_locked(report.machine_id)) return m;
  }
  return find_by_name_locked(report.name);
}

MachineRegister::ReportPlace MachineRegister::PlaceReport(const MachineRecord& given) const {
  const MachineRecord report = stored_report(given);
  ReportPlace place;
  std::lock_guard lock(mutex_);
  // The count is taken under the same lock as the match, so both describe one moment. It is filled
  // in for kNew as well.
  place.at_address = machines_at_locked(report.ipv4);
  const MachineRecord* m = match_report_locked(report);
  if (m == nullptr) return place;
  // A stored address of 0 differs from a real one, so a listed machine that has no address yet
  // gives kMove on its first report.
  place.kind = m->ipv4 == report.ipv4 ? ReportPlace::kSame : ReportPlace::kMove;
  place.stored = *m;
  return place;
}

int MachineRegister::MoveMachine(const MachineRecord& given, uint32_t from) {
  const MachineRecord report = stored_report(given);
  // The address check and the update share one lock. A caller may have decided on an earlier
  // PlaceReport, and the machine may have moved or been removed since; then nothing changes, and
  // no record is appended for a machine that is gone.
  std::lock_guard lock(mutex_);
  const MachineRecord* m = match_report_locked(report);
  if (m == nullptr || m->ipv4 != from) return 0;
  return add_or_update_locked(report);
}

size_t MachineRegister::MachinesAt(uint32_t ipv4) const {
  std::lock_guard lock(mutex_);
  return machines_at_locked(ipv4);
}

size_t MachineRegister::machines_at_locked(uint32_t ipv4) const {
  size_t n = 0;
  for (size_t pos : index_.positions_by_address(ipv4)) n += not_deleted(machines_[pos]) ? 1 : 0;
  return n;
}

// Tries the id, then the name, and appends only when both fail. Deletion marks on an existing
// record survive a report, as does its group, so a deleted machine that keeps reporting stays
// deleted.
int MachineRegister::add_or_update_locked(const MachineRecord& report) {
  if (report.machine_id != 0) {
    if (MachineRecord* m = find_by_id_locked(report.machine_id)) {
      // The old values are copied before any field changes, because the index needs the former id,
      // name and address to move its entries. Its update must come after the last key field is
      // written.
      const MachineRecord before = *m;
      m->name = report.name;
      m->os_name = report.os_name;
      m->agent_version = report.agent_version;
      m->parent_server = report.parent_server;
      m->ipv4 = report.ipv4;
      m->machine_type = report.machine_type;
      m->countdown = proto::kOnlineCountdown;
      index_.update(before, *m, position_locked(m));
      return 1;
    }
  }
  MachineRecord* m = find_by_name_locked(report.name);
  if (m == nullptr) {
    // A new machine starts ungrouped and unmarked whatever the report carried; group and marks are
    // set through the register's other operations.
    MachineRecord r = report;
    r.countdown = proto::kOnlineCountdown;
    r.group_id = 0;
    r.deleted = 0;
    r.completely_deleted = 0;
    append_locked(std::move(r));
    return 1;
  }
  const MachineRecord before = *m;
  m->countdown = proto::kOnlineCountdown;
  m->os_name = report.os_name;
  m->parent_server = report.parent_server;
  m->ipv4 = report.ipv4;
  if (report.machine_id != 0) {
    // The machine keeps its group and marks and takes on its agent's identity.
    m->agent_version = report.agent_version;
    m->machine_id = report.machine_id;
  } else {
    m->machine_type = report.machine_type;
    m->machine_id = 0;
  }
  // The id and the address may both have changed above, so without this call lookups would still
  // go by the old keys.
  index_.update(before, *m, position_locked(m));
  return 1;
}

MachineRecord MachineRegister::entry_record(std::string_view name, std::string_view os_text,
                                           uint32_t group_id, uint32_t ipv4) {
  MachineRecord r;
  r.name = proto::stored_machine_name(name);
  // The OS text is cut to the length fit_text_length gives for 255 before the storage rule is
  // applied to it.
  r.os_name = proto::stored_os_name(os_text.substr(0, fit_text_length(os_text, 255)));
  r.group_id = group_id;
  r.ipv4 = ipv4;
  return r;
}

// No check for an existing name is made: two calls with one name append two records, and lookups
// by name then return the earlier. AddMachineEntriesIfNew is the variant that skips known names.
int MachineRegister::AddMachineEntry(std::string_view name, std::string_view os_text,
                                     uint32_t group_id, uint32_t ipv4) {
  MachineRecord r = entry_record(name, os_text, group_id, ipv4);
  std::lock_guard lock(mutex_);
  append_locked(std::move(r));
  return 1;
}

// Walks the list in register order and removes the first match only. The predicate runs with
// mutex_ held, so it must not call the register.
int MachineRegister::remove_machine_where(const std::function<bool(const MachineRecord&)>& match) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(machines_.begin(), machines_.end(), match);
  if (it == machines_.end()) return -1;
  // Erasing position 2 of 5 moves records 3 and 4 to 2 and 3, which makes the positions held by
  // the index stale; hence the full rebuild before the lock is released.
  machines_.erase(it);
  index_.rebuild(machines_);  // the later records moved up
  return 1;
}

// Goes by the id alone, without the fallback to the name that the marking calls have.
int MachineRegister::RemoveMachine(const MachineRecord& record) {
  return RemoveMachineById(record.machine_id);
}
int MachineRegister::RemoveMachineByName(const MachineRecord& record) {
  const std::string name = record.name;
  return remove_machine_where([&](const MachineRecord& m) { return equal_ignore_case(m.name, name); });
}
int MachineRegister::RemoveMachineById(uint32_t machine_id) {
  return remove_machine_where([&](const MachineRecord& m) { return m.machine_id == machine_id; });
}

namespace {
// Mode 0 turns a plain deletion into a complete one. Any other mode sets only the plain mark and
// leaves the complete one as it was. Neither mark is an index key, so callers need no index
// update.
void apply_delete_mode(MachineRecord* m, int mode) {
  if (mode == 0) {
    m->completely_deleted = 1;
    m->deleted = 0;
  } else {
    m->deleted = 1;
  }
}
}  // namespace

int MachineRegister::MarkMachineDeleted(const MachineRecord& record, int mode) {
  std::lock_guard lock(mutex_);
  MachineRecord* m = find_by_id_or_name_locked(record);
  if (m == nullptr) return -1;
  apply_delete_mode(m, mode);
  return 1;
}

int MachineRegister::SetMachineDeletedById(uint32_t machine_id, int mode) {
  std::lock_guard lock(mutex_);
  MachineRecord* m = find_by_id_locked(machine_id);
  if (m == nullptr) return -1;
  apply_delete_mode(m, mode);
  return 1;
}

int MachineRegister::ClearCompletelyDeleted() {
  std::lock_guard lock(mutex_);
  // The flag decides, not the size of the list: a loaded but empty register returns 1.
  if (!machines_loaded_) return -1;
  for (auto& m : machines_) m.completely_deleted = 0;
  return 1;
}

int MachineRegister::RestoreMachine(const MachineRecord& record) {
  std::lock_guard lock(mutex_);
  MachineRecord* m = find_by_id_or_name_locked(record);
  if (m == nullptr) return -1;
  // Only the plain mark is lifted. A completely deleted machine still counts as deleted until
  // ClearCompletelyDeleted runs.
  m->deleted = 0;
  return 1;
}

int MachineRegister::SetMachineOffline(const MachineRecord& record) {
  std::lock_guard lock(mutex_);
  MachineRecord* m = find_by_id_or_name_locked(record);
  if (m == nullptr) return -1;
  // Since the countdown is set to 0 directly, the next pass finds nothing to lower and raises no
  // MachineWentOffline for this machine.
  m->countdown = 0;
  return 1;
}

int MachineRegister::SetMachineOfflineById(uint32_t machine_id) {
  std::lock_guard lock(mutex_);
  MachineRecord* m = find_by_id_locked(machine_id);
  if (m == nullptr) return -1;
  m->countdown = 0;
  return 1;
}

int MachineRegister::SetMachineGroup(const MachineRecord& record) {
  std::lock_guard lock(mutex_);
  MachineRecord* m = find_by_id_or_name_locked(record);
  if (m == nullptr) return -1;
  // The group id is stored as given, without checking that such a group exists.
  m->group_id = record.group_id;
  return 1;
}

int MachineRegister::RemoveMachineFromGroup(const MachineRecord& record) {
  std::lock_guard lock(mutex_);
  MachineRecord* m = find_by_id_or_name_locked(record);
  if (m == nullptr) return -1;
  // The comparison protects a newer assignment: a request to leave group 3 does nothing to a
  // machine now in group 5, and still returns 1.
  if (m->group_id == record.group_id) m->group_id = 0;
  return 1;
}

// ---- lookups ------------------------------------------------------------------------

std::optional<MachineRecord> MachineRegister::FindMachineById(uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  if (const MachineRecord* m = find_by_id_locked(machine_id)) return *m;
  return std::nullopt;
}

std::optional<MachineRecord> MachineRegister::FindMachineByIp(uint32_t ipv4) const {
  std::lock_guard lock(mutex_);
  // Deletion marks are not looked at, so the record returned may be a deleted one.
  const size_t pos = index_.first_by_address(ipv4);
  if (pos == MachineIndex::npos) return std::nullopt;
  return machines_[pos];
}

std::optional<MachineRecord> MachineRegister::FindMachineByIpAndName(uint32_t ipv4,
                                                                     std::string_view name) const {
  std::lock_guard lock(mutex_);
  // Through the rarer key: records of one address are few.
  for (size_t pos : index_.positions_by_address(ipv4)) {
    if (equal_ignore_case(machines_[pos].name, name)) return machines_[pos];
  }
  return std::nullopt;
}

std::optional<MachineRecord> MachineRegister::FindMachineByName(std::string_view name) const {
  std::lock_guard lock(mutex_);
  if (const MachineRecord* m = find_by_name_locked(name)) return *m;
  return std::nullopt;
}

std::optional<MachineRecord> MachineRegister::FindMachineByIdOrName(const MachineRecord& record) const {
  // No lock is taken here, because both functions called take it themselves and a second lock on
  // the same thread would deadlock.
  return record.machine_id != 0 ? FindMachineById(record.machine_id) : FindMachineByName(record.name);
}

uint32_t MachineRegister::GetMachineIpById(uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  const MachineRecord* m = find_by_id_locked(machine_id);
  // A found machine whose stored address is 0 gives the same answer as an unknown id.
  return m ? m->ipv4 : 0;
}

// Deleted records count towards sharing: one live and one deleted record at an address give 0,
// although MachinesAt would report 1.
uint32_t MachineRegister::GetMachineIdByIp(uint32_t ipv4) const {
  std::lock_guard lock(mutex_);
  // A shared address gives no answer: none is safe.
  if (index_.count_by_address(ipv4) != 1) return 0;
  return machines_[index_.first_by_address(ipv4)].machine_id;
}

std::string MachineRegister::GetMachineNameByIp(uint32_t ipv4) const {
  std::lock_guard lock(mutex_);
  if (index_.count_by_address(ipv4) != 1) return {};
  const MachineRecord& found = machines_[index_.first_by_address(ipv4)];
  return found.machine_id != 0 ? found.name : std::string();
}

bool MachineRegister::IsMachineOnline(uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  const MachineRecord* m = find_by_id_locked(machine_id);
  // Marks are ignored, so a deleted machine that still reports is online here but is left out of
  // CountOnlineMachines.
  return m && m->countdown > 0;
}

bool MachineRegister::IsMachineDeleted(uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  const MachineRecord* m = find_by_id_locked(machine_id);
  // An unknown id gives false, so false does not prove that the machine exists.
  return m && (m->deleted != 0 || m->completely_deleted != 0);
}

int MachineRegister::CountOnlineMachines() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(machines_.begin(), machines_.end(), [](const MachineRecord& m) {
    return m.deleted == 0 && m.completely_deleted == 0 && m.countdown >= 1;
  }));
}

bool MachineRegister::AnyMachineNotDeleted() const {
  std::lock_guard lock(mutex_);
  return std::any_of(machines_.begin(), machines_.end(), [](const MachineRecord& m) {
    return m.deleted == 0 && m.completely_deleted == 0;
  });
}

int8_t MachineRegister::GetMachineType(const MachineRecord& record) const {
  auto m = FindMachineByIdOrName(record);
  return m ? m->machine_type : 0;
}

int8_t MachineRegister::GetMachineTypeById(uint32_t machine_id) const {
  std::lock_guard lock(mutex_);
  const MachineRecord* m = find_by_id_locked(machine_id);
  return m ? m->machine_type : 0;
}

int MachineRegister::MachineRecordCount() const {
  std::lock_guard lock(mutex_);
  // Only the plain mark is tested. A record marked with mode 0 has deleted back at 0 and is
  // therefore counted.
  return static_cast<int>(std::count_if(machines_.begin(), machines_.end(),
                                        [](const MachineRecord& m) { return m.deleted == 0; }));
}

std::vector<MachineRecord> MachineRegister::Machines() const {
  std::lock_guard lock(mutex_);
  return machines_;
}

// ---- walks ------------------------------------------------------------------------------

namespace {
bool is_active(const MachineRecord& m) {
  return m.deleted == 0 && m.completely_deleted == 0 && m.machine_id != 0;
}
}  // namespace

int MachineRegister::ForEachActiveMachine(
    const std::function<int(uint32_t, const MachineRecord&)>& fn) const {
  // The walk runs on a snapshot, so changes that fn makes through the register do not alter the
  // records still to come.
  for (const auto& m : Machines()) {
    if (!is_active(m)) continue;
    if (fn(m.machine_id, m) != 0) break;
  }
  // The result is 0 even when fn ended the walk early; a caller that needs to know must record it
  // in fn.
  return 0;
}

int MachineRegister::ForEachMachineInGroup(int start, uint32_t group_id,
                                           const std::function<int(const MachineRecord&, int)>& fn) const {
  int index = start;
  for (const auto& m : Machines()) {
    if (!is_active(m) || m.group_id != group_id) continue;
    // With start 5 and three members, where fn returns -1 for the second, the calls get indexes 5,
    // 6 and 6, and the walk returns 7.
    if (fn(m, index) != -1) ++index;
  }
  return index;
}

// ---- countdown ----------------------------------------------------------------------------

int MachineRegister::MachineCountdownPass() {
  // Copies are collected under the lock and reported after it, so a handler may call back into the
  // register. By then a machine may have reported again, but its copy still shows countdown 0.
  std::vector<MachineRecord> went_offline;
  {
    std::lock_guard lock(mutex_);
    for (auto& m : machines_) {
      if (m.countdown > 0) {
        m.countdown -= 1;
        // Only the step from 1 to 0 lands here. A later pass takes the other branch, so the event
        // is not repeated until a new report has raised the countdown. From 10, with no report in
        // between, this is the tenth pass.
        if (m.countdown == 0) went_offline.push_back(m);
      } else {
        m.countdown = 0;
      }
    }
  }
  if (events_) {
    for (const auto& m : went_offline) events_->MachineWentOffline(m);
  }
  return 0;
}

uint64_t MachineRegister::CountdownDueIn(uint64_t now_ms) const {
  std::lock_guard lock(mutex_);
  return pass_cadence_.until_due(now_ms);
}

bool MachineRegister::CountdownTick() {
  const uint64_t now = clock_.steady_ms();
  {
    // The inner scope ends the lock before the pass starts, because MachineCountdownPass takes the
    // same mutex and would otherwise deadlock.
    std::lock_guard lock(mutex_);
    if (!pass_cadence_.take_due(now)) return false;
  }
  (void)MachineCountdownPass();
  return true;
}

}  // namespace vr::server
