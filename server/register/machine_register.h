// The server's register of managed machines and of machine groups.
//
// The register holds every MachineRecord and GroupRecord in load and insertion
// order, loads them from machines.dat / groups.dat in its folder, saves them
// (each save first keeps the current file as its ".bak"), and answers the
// lookups the rest of the server needs through indexes by id, name and address
// (machine_index.h), so a look-up costs the same with 20 or 20,000 machines. A machine is online while its countdown
// is above 0: every report of its agent sets it to 10, and a countdown pass every
// five seconds (the interval given at construction) lowers it; the pass that
// brings it to exactly 0 reports the machine to RegisterEvents once.
//
// Thread safety: the request dispatcher changes the register while the countdown,
// delivery, upgrade and alert-intake threads read it, so every operation takes
// one internal mutex for the few steps it needs. Lookups return copies. Callbacks
// (walks, events) run without the mutex held, on a copy taken under it, so they
// may call back into the register.
//
// Files: a file whose length is not a whole number of records is damaged. Its
// whole records are kept, the file is set aside ("<name>.damaged-<time>") for an
// operator, and no ".bak" is made from it; when it holds no whole record the
// backup is loaded instead. Saves are atomic.
//
// Results follow the long-standing codes the console relies on (1 done, -1 not
// found, group codes -1/-2/-3), so a dispatcher can answer with them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/pass_cadence.h"
#include "common/proto/machine_records.h"
#include "server/register/machine_index.h"

namespace vr {
class IniTreeDb;
}

namespace vr::server {

using proto::GroupRecord;
using proto::MachineRecord;

// Notices the register gives the rest of the server; the server turns them into
// messages to the console.
class RegisterEvents {
 public:
  virtual ~RegisterEvents() = default;
  // A countdown pass brought this machine's countdown to exactly 0 (message 8050
  // with the record to a logged-in console).
  virtual void MachineWentOffline(const MachineRecord& record) = 0;
  // A line for the server log (damaged files set aside, backups used).
  virtual void RegisterLog(std::string_view line) { (void)line; }
};

class MachineRegister {
 public:
  static constexpr const char* kMachinesFile = "machines.dat";
  static constexpr const char* kGroupsFile = "groups.dat";
  static constexpr const char* kBackupSuffix = ".bak";
  // The countdown pass runs every five seconds unless the owner gives another
  // interval (a test's short one).
  static constexpr uint64_t kPassIntervalMs = 5000;

  // `folder` holds machines.dat and groups.dat; `events` may be null.
  MachineRegister(std::string folder, const Clock& clock, RegisterEvents* events = nullptr,
                  uint64_t pass_interval_ms = kPassIntervalMs);
  MachineRegister(const MachineRegister&) = delete;
  MachineRegister& operator=(const MachineRegister&) = delete;

  std::string MachinesPath() const;
  std::string GroupsPath() const;

  // ---- Files ---------------------------------------------------------------
  // Loads machines.dat (restored from its backup when missing). Duplicates by id
  // (or, for id 0, by name) keep the first record. Every machine starts offline.
  // 1; -1 when the file exists but cannot be read.
  [[nodiscard]] int LoadMachines();
  // 1 saved; 0 nothing loaded; -1 the file cannot be written (the old file and
  // its backup stay).
  [[nodiscard]] int SaveMachines();
  // Saves, then empties the register. 1, or the save's failure.
  [[nodiscard]] int SaveAndFreeMachines();
  // Loads groups.dat as LoadMachines does; records duplicate by id or name are
  // dropped. Sets HighestGroupId. 1; -1 when the file cannot be read.
  [[nodiscard]] int LoadGroups();
  [[nodiscard]] int SaveGroups();
  [[nodiscard]] int SaveAndFreeGroups();

  // ---- Machines --------------------------------------------------------------
  // An agent's report: update by id, else by name (case ignored), else append.
  // Countdown 10 in every case. 1.
  int AddOrUpdateMachine(const MachineRecord& report);
  // Where an agent's report would land: AddOrUpdateMachine's match (by id,
  // else by name) compared with the report's address. kNew: no machine
  // matches; kSame: the match is at that address; kMove: the match (`stored`)
  // is registered at another address, or at none yet. `at_address`: the
  // machines at the report's address (MachinesAt).
  struct ReportPlace {
    enum Kind { kNew, kSame, kMove };
    Kind kind = kNew;
    MachineRecord stored;
    size_t at_address = 0;
  };
  ReportPlace PlaceReport(const MachineRecord& report) const;
  // AddOrUpdateMachine, but only while the machine the report matches is
  // still registered at `from`. 1 moved; 0 it is no longer there.
  int MoveMachine(const MachineRecord& report, uint32_t from);
  // The machines registered at `ipv4` that are not deleted; costs what the
  // records of that address cost, not the register's size.
  size_t MachinesAt(uint32_t ipv4) const;
  // Appends a zeroed record with these fields (OS text up to 254 characters). 1.
  int AddMachineEntry(std::string_view name, std::string_view os_text, uint32_t group_id,
                      uint32_t ipv4);
  // Removal: by the record's id, by its name, by an id. 1, or -1 when not found.
  int RemoveMachine(const MachineRecord& record);
  int RemoveMachineByName(const MachineRecord& record);
  int RemoveMachineById(uint32_t machine_id);
  // Found by id or name. mode 0: completely deleted = 1, deleted = 0; else
  // deleted = 1. 1, or -1 when not found.
  int MarkMachineDeleted(const MachineRecord& record, int mode);
  int SetMachineDeletedById(uint32_t machine_id, int mode);
  // Every completely-deleted mark cleared. 1; -1 when nothing was loaded.
  int ClearCompletelyDeleted();
  // Found by id or name; deleted = 0. 1, or -1.
  int RestoreMachine(const MachineRecord& record);
  // Found by id or name: countdown 0. 1, or -1.
  int SetMachineOffline(const MachineRecord& record);
  int SetMachineOfflineById(uint32_t machine_id);
  // Found by id or name: the machine joins the record's group. 1, or -1.
  int SetMachineGroup(const MachineRecord& record);
  // Found by id or name: when it is in the record's group it leaves it (group 0).
  // 1, or -1 when the machine is not found.
  int RemoveMachineFromGroup(const MachineRecord& record);

  // Lookups (the first match in register order).
  std::optional<MachineRecord> FindMachineById(uint32_t machine_id) const;
  std::optional<MachineRecord> FindMachineByIp(uint32_t ipv4) const;
  std::optional<MachineRecord> FindMachineByIpAndName(uint32_t ipv4, std::string_view name) const;
  std::optional<MachineRecord> FindMachineByName(std::string_view name) const;
  // By id when the record's id is not 0, else by name.
  std::optional<MachineRecord> FindMachineByIdOrName(const MachineRecord& record) const;
  // 0 when not found.
  uint32_t GetMachineIpById(uint32_t machine_id) const;
  // The id when exactly one record has this address, else 0.
  uint32_t GetMachineIdByIp(uint32_t ipv4) const;
  // The name when exactly one record has this address and its id is not 0, else "".
  std::string GetMachineNameByIp(uint32_t ipv4) const;
  bool IsMachineOnline(uint32_t machine_id) const;
  // Deleted or completely deleted.
  bool IsMachineDeleted(uint32_t machine_id) const;
  // Neither deleted nor completely deleted, countdown >= 1.
  int CountOnlineMachines() const;
  bool AnyMachineNotDeleted() const;
  // 0 when not found.
  int8_t GetMachineType(const MachineRecord& record) const;
  int8_t GetMachineTypeById(uint32_t machine_id) const;
  // Records not marked deleted.
  int MachineRecordCount() const;
  // A copy of every record in register order.
  std::vector<MachineRecord> Machines() const;

  // Calls `fn(id, record)` for every record that is neither deleted nor
  // completely deleted and has an id; stops at the first non-zero result. 0.
  int ForEachActiveMachine(const std::function<int(uint32_t, const MachineRecord&)>& fn) const;
  // For every such record in `group_id` calls `fn(record, index)`, index starting
  // at `start`; a result of -1 does not count the machine (nor advance the index).
  // Returns the final index.
  int ForEachMachineInGroup(int start, uint32_t group_id,
                            const std::function<int(const MachineRecord&, int)>& fn) const;

  // Lowers every countdown by one (never below 0) and reports each machine whose
  // countdown became exactly 0. 0.
  int MachineCountdownPass();
  // Runs one pass when the pass interval has gone by on the clock since the last
  // pass (or since the first call); true when it ran. A countdown thread calls it
  // when the next pass is due (CountdownDueIn), so a test drives it with a fake
  // clock.
  bool CountdownTick();
  // Milliseconds on the clock from `now_ms` until the next pass is due (0 when
  // due; the whole interval before the first call of CountdownTick).
  uint64_t CountdownDueIn(uint64_t now_ms) const;

  // ---- Batches by name (network building) ---------------------------------------
  // For each of `names` in order, calls `fn(index, machine)` with the first
  // machine of that name (case ignored), or null when there is none; `fn` may
  // change the machine in place. One index of the names serves the whole batch,
  // so it costs what the names and the machines cost, not their product. Runs
  // under the register's lock: `fn` must not call the register.
  void VisitMachinesByName(const std::vector<std::string>& names,
                           const std::function<void(size_t, MachineRecord*)>& fn);
  struct MachineEntry {
    std::string name;
    std::string os_text;
    uint32_t group_id = 0;
    uint32_t ipv4 = 0;
  };
  // Appends, as AddMachineEntry does, each entry whose name no machine has yet
  // (case ignored; of equal names in `entries` the first). The number appended.
  int AddMachineEntriesIfNew(const std::vector<MachineEntry>& entries);

  // ---- Groups -----------------------------------------------------------------
  // 1; -1 the name is in use (case ignored); -2 the id is in use; -3 no memory.
  int AddGroup(const GroupRecord& record);
  // A new group from the console: the next id is given to it and groups.dat is
  // saved. The new id (> 0), or AddGroup's -1/-2/-3 (-3 also when ids ran out).
  int CreateGroup(const GroupRecord& record);
  // Replaces the stored record of the same id. 1; -1 the name belongs to another
  // group; -2 the id is not found; -3 no record.
  int ModifyGroup(const GroupRecord* record);
  // By id. 1, or -1 when not found.
  int RemoveGroup(const GroupRecord& record);
  // Members leave the group, then it is removed. 1, or 0 when not found.
  int DeleteGroup(const GroupRecord& record);
  // Every machine of the group gets group id 0. 1.
  int ClearGroupMembers(uint32_t group_id);
  std::optional<GroupRecord> FindGroupById(uint32_t group_id) const;
  std::optional<GroupRecord> FindGroupByName(std::string_view name) const;
  uint32_t HighestGroupId() const;
  std::vector<GroupRecord> Groups() const;
  // Writes [Groups] "%04d" = name for every group in order and saves the file. 0,
  // or -1 when the file cannot be written.
  int WriteGroupsToIni(IniTreeDb& ini) const;

 private:
  using MachineIt = std::vector<MachineRecord>::iterator;
  MachineRecord* find_by_id_locked(uint32_t id);
  MachineRecord* find_by_name_locked(std::string_view name);
  MachineRecord* find_by_id_or_name_locked(const MachineRecord& r);
  // The record AddOrUpdateMachine updates for `report`, or null.
  const MachineRecord* match_report_locked(const MachineRecord& report) const;
  int add_or_update_locked(const MachineRecord& report);
  size_t machines_at_locked(uint32_t ipv4) const;
  size_t position_locked(const MachineRecord* m) const;
  // Appends a record and indexes it.
  void append_locked(MachineRecord record);
  const MachineRecord* find_by_id_locked(uint32_t id) const;
  const MachineRecord* find_by_name_locked(std::string_view name) const;
  GroupRecord* find_group_by_id_locked(uint32_t id);
  GroupRecord* find_group_by_name_locked(std::string_view name);
  int add_group_locked(const GroupRecord& record);
  int remove_machine_where(const std::function<bool(const MachineRecord&)>& match);
  int save_file(const std::string& path, const std::vector<uint8_t>& bytes, bool* backup_ok);
  // Reads a record file (or its backup) for a load; see the header comment.
  bool read_records_file(const std::string& path, size_t record_size, std::vector<uint8_t>* bytes,
                         bool* clean);
  void log(std::string_view line) const;
  // The record AddMachineEntry appends.
  static MachineRecord entry_record(std::string_view name, std::string_view os_text, uint32_t group_id,
                                    uint32_t ipv4);

  const std::string folder_;
  const Clock& clock_;
  RegisterEvents* const events_;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<MachineRecord> machines_;
  MachineIndex index_;  // look-ups by id, name and address over machines_
  std::vector<GroupRecord> groups_;
  uint32_t highest_group_id_ = 0;
  bool machines_loaded_ = false;
  bool groups_loaded_ = false;
  // Whether the file on disk may be copied to its backup (a clean load or our
  // own save).
  bool machines_backup_ok_ = false;
  bool groups_backup_ok_ = false;
  PassCadence pass_cadence_;  // guarded by mutex_

  // Serialises saves so that the newest snapshot is the last one written.
  std::mutex save_mutex_;
};

// ASCII comparison without regard to case (the register's name rule).
bool equal_ignore_case(std::string_view a, std::string_view b);

}  // namespace vr::server
