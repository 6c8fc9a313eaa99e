// Loading and saving machines.dat and groups.dat with their backups.
//
// A missing or empty file is restored from its backup (when that holds records). A file that is not a whole number
// of records is set aside for an operator; its whole records are kept (they are
// newer than the backup), or the backup is loaded when it holds none. A backup is
// refreshed only from a file that loaded cleanly or that this register wrote, so
// a damaged file never overwrites a good backup. A file that exists but cannot be
// read (a folder in its place, say) leaves the register unloaded, so that no save
// replaces it with nothing. The backup is the file as it was before the save,
// kept by a hard link (no copy), so a save costs one write of the register.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/base/file_util.h"
#include "server/register/machine_register.h"

namespace vr::server {

namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Copies `from` over `to` atomically. False when `from` cannot be read or `to`
// cannot be written.
bool copy_file_atomic(const std::string& from, const std::string& to) {
  auto bytes = read_file(from);
  return bytes && write_file_atomic(to, *bytes);
}

// Makes `to` name the file `from` names now: a second hard link, put in place
// by a rename, so the backup costs no copy whatever the register's size. Saves
// never write into a file (they rename a new one over it), so the linked file
// keeps the old bytes. Falls back to a copy where links are not possible.
bool keep_as_backup(const std::string& from, const std::string& to) {
  const std::string tmp = to + ".tmplink";
  ::unlink(tmp.c_str());
  if (::link(from.c_str(), tmp.c_str()) == 0) {
    if (::rename(tmp.c_str(), to.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
  }
  return copy_file_atomic(from, to);
}

}  // namespace

bool MachineRegister::read_records_file(const std::string& path, size_t record_size,
                                        std::vector<uint8_t>* bytes, bool* clean) {
  namespace fs = std::filesystem;
  const std::string backup = path + kBackupSuffix;
  *clean = true;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    log(path + " is not a regular file (a folder or a device); the register cannot be loaded "
               "until it is moved away");
    return false;
  }
  // An empty file beside a backup with records is a file that lost its bytes
  // (no save of ours leaves one there unless the register was emptied): the
  // backup is the better copy.
  const bool empty = fs::exists(st) && fs::file_size(path, ec) == 0 && !ec;
  const bool backup_has_records = fs::file_size(backup, ec) >= record_size && !ec;
  if ((!fs::exists(st) || (empty && backup_has_records)) && exists(backup)) {
    if (copy_file_atomic(backup, path)) {
      log((empty ? "restored the empty " : "restored ") + path + " from its backup");
    } else {
      log("could not restore " + path + " from its backup");
    }
  }
  if (!exists(path)) {
    bytes->clear();  // neither file: an empty register
    return true;
  }
  auto data = read_file(path);
  if (!data) {
    log("cannot read " + path + "; the register is not loaded from it");
    return false;
  }
  if (data->size() % record_size == 0) {
    *bytes = std::move(*data);
    return true;
  }
  *clean = false;
  const size_t whole = data->size() / record_size;
  std::string aside = set_file_aside(path);
  log(path + " ends in a partial record; set aside as " + (aside.empty() ? "(failed)" : aside));
  auto from_backup = read_file(backup);
  const size_t backup_whole = from_backup ? from_backup->size() / record_size : 0;
  if (whole > 0) {
    if (backup_whole > whole) {
      log("the damaged " + path + " keeps " + std::to_string(whole) + " whole records; its backup " +
          backup + " holds " + std::to_string(backup_whole) + ": compare them with the set-aside copy");
    }
    data->resize(whole * record_size);
    *bytes = std::move(*data);
    return true;
  }
  // Nothing whole in the damaged file: the backup's whole records instead.
  bytes->clear();
  if (from_backup) {
    log("loading " + backup + " in place of the damaged file");
    from_backup->resize(backup_whole * record_size);
    *bytes = std::move(*from_backup);
  }
  return true;
}

int MachineRegister::LoadMachines() {
  std::vector<uint8_t> bytes;
  bool clean = true;
  if (!read_records_file(MachinesPath(), MachineRecord::kSize, &bytes, &clean)) {
    std::lock_guard lock(mutex_);
    machines_.clear();
    index_.clear();
    machines_loaded_ = false;
    return -1;
  }
  std::vector<MachineRecord> records = proto::decode_machine_file(bytes, nullptr);
  std::lock_guard lock(mutex_);
  machines_.clear();
  index_.clear();
  machines_.reserve(records.size());
  for (auto& r : records) {
    // Duplicates keep the first record; every machine starts offline.
    MachineRecord* dup = r.machine_id != 0 ? find_by_id_locked(r.machine_id) : find_by_name_locked(r.name);
    if (dup) continue;
    r.countdown = 0;
    append_locked(std::move(r));
  }
  machines_loaded_ = true;
  machines_backup_ok_ = clean;
  return 1;
}

int MachineRegister::LoadGroups() {
  std::vector<uint8_t> bytes;
  bool clean = true;
  if (!read_records_file(GroupsPath(), GroupRecord::kSize, &bytes, &clean)) {
    std::lock_guard lock(mutex_);
    groups_.clear();
    groups_loaded_ = false;
    highest_group_id_ = 0;
    return -1;
  }
  std::vector<GroupRecord> records = proto::decode_group_file(bytes, nullptr);
  std::lock_guard lock(mutex_);
  groups_.clear();
  highest_group_id_ = 0;
  for (const auto& g : records) {
    if (g.group_id > highest_group_id_) highest_group_id_ = g.group_id;
    (void)add_group_locked(g);  // duplicates by id or name are dropped
  }
  groups_loaded_ = true;
  groups_backup_ok_ = clean;
  return 1;
}

int MachineRegister::save_file(const std::string& path, const std::vector<uint8_t>& bytes,
                               bool* backup_ok) {
  bool may_back_up;
  {
    std::lock_guard lock(mutex_);
    may_back_up = *backup_ok;
  }
  if (may_back_up && exists(path) && !keep_as_backup(path, path + kBackupSuffix))
    log("could not refresh the backup of " + path);
  if (!write_file_atomic(path, bytes)) {
    log("cannot write " + path);
    return -1;
  }
  std::lock_guard lock(mutex_);
  *backup_ok = true;
  return 1;
}

int MachineRegister::SaveMachines() {
  std::lock_guard save_lock(save_mutex_);
  ByteWriter w;
  {
    std::lock_guard lock(mutex_);
    if (!machines_loaded_) return 0;
    for (const auto& m : machines_) proto::encode(w, m);
  }
  return save_file(MachinesPath(), w.data(), &machines_backup_ok_);
}

int MachineRegister::SaveGroups() {
  std::lock_guard save_lock(save_mutex_);
  ByteWriter w;
  {
    std::lock_guard lock(mutex_);
    if (!groups_loaded_) return 0;
    for (const auto& g : groups_) proto::encode(w, g);
  }
  return save_file(GroupsPath(), w.data(), &groups_backup_ok_);
}

int MachineRegister::SaveAndFreeMachines() {
  int r = SaveMachines();
  if (r == -1) return r;
  std::lock_guard lock(mutex_);
  machines_.clear();
  index_.clear();
  machines_loaded_ = false;
  return 1;
}

int MachineRegister::SaveAndFreeGroups() {
  int r = SaveGroups();
  if (r == -1) return r;
  std::lock_guard lock(mutex_);
  groups_.clear();
  groups_loaded_ = false;
  return 1;
}

}  // namespace vr::server
