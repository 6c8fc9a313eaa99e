// vrserver.ini reads and changes (see the header).
#include "server/core/server_settings.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"

namespace vr::server {
namespace {

// Keeps a few values of vrserver.ini in memory and makes every change in the file itself.
// LoadServerSettings fills the cached password, self-check flag, task id and machine rate, which
// the getters return without reading the file. The other readers and writers load a fresh tree,
// work on it and save it if it changed, so edits made by another program between calls are picked
// up. One mutex, mu_, covers both the cache and each load-change-save round, so two changes made
// through this object cannot overwrite each other.
constexpr std::string_view kGeneral = "General";
constexpr std::string_view kSecurity = "Security";
constexpr std::string_view kServerData = "ServerData";
constexpr std::string_view kRegister = "Register";
constexpr std::string_view kPasswordKey = "EncryptedPassword";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string server_ini_template(const IniTemplateTexts& t) {
  std::string s;
  s += "[General]\n\n";
  s += "[Security]\n";
  s += "EncryptedPassword = \"\"\n\n";
  s += "[Alert]\n";
  s += "SMTPServer=\"" + t.smtp_server + "\"\n";
  s += "SMTPPort=25\n";
  s += "Greetings=\"" + t.greetings + "\"\n";
  s += "From=\"" + t.from + "\"\n";
  return s;
}

std::optional<crypto::PasswordBlock> parse_password_hex(std::string_view text) {
  // Each byte takes two digits, high one first: "2F" gives 2 * 16 + 15 = 47. Characters after the
  // last digit pair of the block are ignored, not refused.
  if (text.size() < 64) return std::nullopt;
  crypto::PasswordBlock block{};
  for (size_t i = 0; i < block.size(); ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    block[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return block;
}

std::string format_password_hex(const crypto::PasswordBlock& block) {
  std::string s;
  // Two digits and the closing NUL.
  char buf[3];
  for (uint8_t b : block) {
    std::snprintf(buf, sizeof(buf), "%02X", b);
    s += buf;
  }
  return s;
}

ServerSettings::ServerSettings(std::string ini_path, LogFn log)
    : path_(std::move(ini_path)), log_(std::move(log)) {}

// Creates only what is absent, so it can run at every start. It stops at the first failure with -1
// and leaves what it has already made in place.
int ServerSettings::WriteDefaultServerIni(const ServerPaths& paths, const IniTemplateTexts& texts) {
  namespace fs = std::filesystem;
  std::lock_guard lock(mu_);
  std::error_code ec;
  if (!fs::exists(path_, ec)) {
    if (!write_file_atomic(path_, server_ini_template(texts))) {
      log_("VRSERVER: cannot create " + path_);
      return -1;
    }
  }
  // The register files start empty on a first start only: when a backup is
  // there, the register restores the file from it at its load.
  for (const std::string* data : {&paths.machines_file, &paths.groups_file}) {
    if (fs::exists(*data, ec) || fs::exists(*data + ".bak", ec)) continue;
    if (!write_file_atomic(*data, std::string_view())) {
      log_("VRSERVER: cannot create " + *data);
      return -1;
    }
  }
  for (const auto& folder : paths.folders_to_create) {
    fs::create_directories(folder, ec);
    // The folder is tested afterwards because create_directories also returns false for one that
    // already exists; a plain file of that name is caught here too.
    if (!fs::is_directory(folder, ec)) {
      log_("VRSERVER: cannot create folder " + folder);
      return -1;
    }
  }
  return 0;
}

// Returns -1 only when the file cannot be loaded. A damaged password or a failed save still gives
// 1, so callers must ask password_known() to learn whether logins are possible.
int ServerSettings::LoadServerSettings() {
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) {
    password_known_ = false;
    self_check_ = 0;
    current_task_id_ = 0;
    log_("VRSERVER: cannot read " + path_ + "; console logins are refused until it can be read");
    return -1;
  }
  // Starts outside the valid range; a missing value, or one other than 0 and 1, becomes 0 and is
  // put in the tree for the save at the end.
  int32_t self_check = -1;
  if (ini->GetValue(kGeneral, "SelfCheck", self_check) != 1 || (self_check != 0 && self_check != 1)) {
    self_check = 0;
    (void)ini->SetValue(kGeneral, "SelfCheck", int32_t{0});
  }
  self_check_ = static_cast<uint32_t>(self_check);

  std::string stored;
  (void)ini->GetValue(kSecurity, kPasswordKey, stored);
  if (auto block = parse_password_hex(stored)) {
    password_ = *block;
    password_known_ = true;
  } else if (stored.empty()) {
    // No password stored yet (a new file): the empty password.
    password_ = crypto::EncryptPassword("");
    (void)ini->SetValue(kSecurity, kPasswordKey, format_password_hex(password_));
    log_("VRSERVER: no valid stored console password; the empty password is in force");
    password_known_ = true;
  } else {
    // A stored value that is not a password block: the file is damaged. Opening
    // the console to the empty password would hand it to anyone, so logins are
    // refused until an operator mends the value; a copy is kept for them.
    password_known_ = false;
    // Read before the file is set aside, because the same bytes are then written back under the
    // old name. The damaged value thus stays in vrserver.ini for the operator to mend.
    const auto bytes = read_file(path_);
    const std::string aside = set_file_aside(path_);
    if (!aside.empty() && bytes && !write_file_atomic(path_, *bytes)) log_("VRSERVER: cannot rewrite " + path_);
    log_("VRSERVER: ERROR: " + path_ + " is damaged: [Security] EncryptedPassword is not a password (copy kept as " +
         (aside.empty() ? std::string("(failed)") : aside) +
         "); console logins are refused until it is mended (an empty value starts again with the empty password)");
  }

  int32_t task_id = 0;
  if (ini->GetValue(kServerData, "CurrentTaskID", task_id) != 1) {
    task_id = kDefaultCurrentTaskId;
    (void)ini->SetValue(kServerData, "CurrentTaskID", task_id);
  }
  current_task_id_ = task_id;

  // The operator's bound on new machines a minute; only read (the register's
  // own bound holds while the key is missing).
  new_machines_per_minute_.reset();
  int32_t per_minute = -1;
  // Zero counts as a set value and is kept; only a negative number falls back to the default.
  if (ini->GetValue(kRegister, "NewMachinesPerMinute", per_minute) == 1) {
    if (per_minute >= 0) {
      new_machines_per_minute_ = static_cast<uint32_t>(per_minute);
    } else {
      log_("VRSERVER: [Register] NewMachinesPerMinute of " + path_ + " is not a count; the default holds");
    }
  }
  // With a damaged password the defaults put in the tree above are not saved, so the file keeps
  // the content just written back.
  if (password_known_ && ini->Save() != 0) log_("VRSERVER: cannot save " + path_);
  return 1;
}

// Returns 1 when stored, -1 when the file has no password key, and 0 when it cannot be loaded,
// changed or saved. The cached block changes only after the save, so a failure leaves the old
// password in force. Success also ends a refusal of logins caused by a damaged value.
int ServerSettings::SetServerPassword(const crypto::PasswordBlock& block) {
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) return 0;
  std::string current;
  if (ini->GetValue(kSecurity, kPasswordKey, current) != 1) return -1;
  if (ini->SetValue(kSecurity, kPasswordKey, format_password_hex(block)) != 1) return 0;
  if (ini->Save() != 0) return 0;
  password_ = block;
  password_known_ = true;
  return 1;
}

// The cached id follows only a successful save, so current_task_id() does not run ahead of the
// file.
int ServerSettings::SaveCurrentTaskId(int32_t id) {
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) return 0;
  if (ini->SetValue(kServerData, "CurrentTaskID", id) != 1 || ini->Save() != 0) return 0;
  current_task_id_ = id;
  return 1;
}

// Hands over the outcome left in the file and deletes its section, so the next login does not get
// it again unless the save fails. An export goes first; an import result present at the same time
// waits for the next call.
LoginReport ServerSettings::TakeLoginReport() {
  LoginReport r;
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) return r;
  bool changed = false;
  std::string archive;
  int32_t result = 0;
  if (ini->GetValue("Export", "ArchiveName", archive) == 1) {
    r.export_archive = archive;
    changed = ini->DeleteSection("Export") == 1;
  } else if (ini->GetValue("Import", "Result", result) == 1) {
    r.import_result = result;
    changed = ini->DeleteSection("Import") == 1;
    int32_t counter = 0;
    if (ini->GetValue("NetBuilder", "WorkCounter", counter) != 1 || counter == 0) {
      // SetValue stands left of the || on purpose: with changed first, a successful DeleteSection
      // would skip the write of the counter.
      changed = ini->SetValue("NetBuilder", "WorkCounter", int32_t{1}) == 1 || changed;
    }
  }
  int32_t counter = 0;
  // Read after the step above, so an import that has just set the counter to 1 is reported as done
  // in the same answer.
  r.netbuilder_work_done = ini->GetValue("NetBuilder", "WorkCounter", counter) == 1 && counter != 0;
  if (changed && ini->Save() != 0) log_("VRSERVER: cannot save " + path_);
  return r;
}

// Looks at the archive name without deleting the section, so TakeLoginReport can still deliver it.
std::optional<std::string> ServerSettings::PendingExportArchive() {
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  std::string archive;
  if (!ini || ini->GetValue("Export", "ArchiveName", archive) != 1) return std::nullopt;
  return archive;
}

bool ServerSettings::HasAlertMailSettings() {
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) return false;
  for (const auto& k : ini->SectionKeys("Alert")) {
    std::string value;
    // This key does not count as a setting; one other key with a non-empty text is enough.
    if (k.key == "Mail0000") continue;
    if (ini->GetValue("Alert", k.key, value) == 1 && !value.empty()) return true;
  }
  return false;
}

bool ServerSettings::HasNetFilters() {
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) return false;
  for (const auto& k : ini->SectionKeys("NetFilters")) {
    std::string value;
    if (ini->GetValue("NetFilters", k.key, value) == 1 && !value.empty()) return true;
  }
  return false;
}

// The callback returns whether the tree is to be saved; on false its edits are dropped and the
// result is still 1, while 0 means a failed load or save. It runs with mu_ held, so it must not
// call this object's methods. Values cached by LoadServerSettings are not refreshed.
int ServerSettings::Change(const std::function<bool(IniTreeDb&)>& change) {
  std::lock_guard lock(mu_);
  auto ini = IniTreeDb::Load(path_);
  if (!ini) return 0;
  if (!change(*ini)) return 1;
  return ini->Save() == 0 ? 1 : 0;
}

bool ServerSettings::PasswordMatches(const uint8_t* data, size_t size) const {
  std::lock_guard lock(mu_);
  if (!password_known_ || data == nullptr || size < password_.size()) return false;
  uint8_t diff = 0;
  // Collects the differing bits of all bytes instead of stopping at the first mismatch, so the
  // time does not tell how many leading bytes were right. Data beyond the block's size is ignored.
  for (size_t i = 0; i < password_.size(); ++i) diff |= static_cast<uint8_t>(data[i] ^ password_[i]);
  return diff == 0;
}

bool ServerSettings::password_known() const {
  std::lock_guard lock(mu_);
  return password_known_;
}

// Returns a copy, which is meaningful only while password_known() is true: a failed load leaves
// the earlier block here.
crypto::PasswordBlock ServerSettings::password() const {
  std::lock_guard lock(mu_);
  return password_;
}

uint32_t ServerSettings::self_check() const {
  std::lock_guard lock(mu_);
  return self_check_;
}

int32_t ServerSettings::current_task_id() const {
  std::lock_guard lock(mu_);
  return current_task_id_;
}

// nullopt means the file set no usable rate and the register's own bound holds; it differs from a
// stored 0.
std::optional<uint32_t> ServerSettings::new_machines_per_minute() const {
  std::lock_guard lock(mu_);
  return new_machines_per_minute_;
}

}  // namespace vr::server
