// vrserver.ini: the server's settings file, its first-start template, and every
// read-change-save of it made by the server's threads.
//
// Layout (ini tree text; keys of other subsystems stay untouched):
//   [General]    SelfCheck = 0 | 1
//   [Security]   EncryptedPassword = 64 hexadecimal digits (32 bytes, the console's
//                encrypted password block)
//   [ServerData] CurrentTaskID = the last task id handed out ("%d")
//   [Alert]      SMTPServer, SMTPPort, Greetings, From, Mail%04d (alert mail)
//   [Export] ArchiveName, [Import] Result: left by the settings import/export tool
//   [NetBuilder] WorkCounter, [NetFilters] ...: network building
//   [Register]   NewMachinesPerMinute = the most new machines the register
//                takes in a minute (0: no limit; missing: the register's own)
//
// Several threads change the file (the dispatcher on logins and password changes,
// the stop on the task id, other subsystems on their sections): every change
// reloads the file, changes it and saves it under one lock, so no change is lost.
// A missing or empty stored password is replaced by the block of the empty
// password. Any other text that is not 64 hexadecimal digits means a damaged
// file: a copy is set aside, the log says so, and no password is known. When the
// file cannot be read at all, no password is known either; every login is then
// refused (rather than matching an all-zero or the empty password's block).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/des_cbc.h"
#include "server/core/server_paths.h"

namespace vr {
class IniTreeDb;
}

namespace vr::server {

constexpr int32_t kDefaultCurrentTaskId = 268435456;  // 0x10000000

// The template texts of the [Alert] keys.
struct IniTemplateTexts {
  std::string smtp_server = "please enter your smtp server address here";
  std::string greetings = "This is an automated alert from Vestrel Duridovada Server";
  std::string from = "please enter your e-mail address here";
};

// The exact text of a new vrserver.ini.
std::string server_ini_template(const IniTemplateTexts& texts);

// What a login reports to the console, taken from the file.
struct LoginReport {
  std::optional<std::string> export_archive;  // [Export] ArchiveName -> 9250
  std::optional<int32_t> import_result;       // [Import] Result -> 9260
  bool netbuilder_work_done = false;          // [NetBuilder] WorkCounter is not 0
};

class ServerSettings {
 public:
  using LogFn = std::function<void(std::string_view)>;

  ServerSettings(std::string ini_path, LogFn log);

  // Creates a missing vrserver.ini with the template, missing machines.dat and
  // groups.dat empty, and the missing folders. 0 done; -1 a file or folder could
  // not be created (later ones are not made).
  int WriteDefaultServerIni(const ServerPaths& paths, const IniTemplateTexts& texts);

  // Reads the settings, writing back SelfCheck 0, the password block of the empty
  // password and CurrentTaskID 268435456 where they are missing or invalid.
  // 1 read; -1 the file cannot be read (no password is known then).
  int LoadServerSettings();

  // Stores a new password block. 1 written; 0 the file cannot be read or saved;
  // -1 the key [Security] EncryptedPassword is missing.
  int SetServerPassword(const crypto::PasswordBlock& block);

  // Writes [ServerData] CurrentTaskID. 1 written; 0 failed.
  int SaveCurrentTaskId(int32_t id);

  // Reads and clears what a login reports (see LoginReport): [Export] is reported
  // and deleted; otherwise [Import] is reported and deleted and [NetBuilder]
  // WorkCounter set to 1 when it was 0. Saves the file when it changed.
  LoginReport TakeLoginReport();
  // [Export] ArchiveName when the settings tool left one (not cleared).
  std::optional<std::string> PendingExportArchive();

  // Export-category queries: [Alert] holds a key other than "Mail0000" with a
  // non-empty value (9325); [NetFilters] holds a key with a non-empty value (9335).
  // False when the file cannot be read.
  bool HasAlertMailSettings();
  bool HasNetFilters();

  // Runs `change` on the freshly loaded file and saves it when it returns true,
  // all under the settings lock. 1 saved (or nothing to save); 0 the file cannot be
  // read or saved. For other subsystems' sections.
  int Change(const std::function<bool(IniTreeDb&)>& change);

  // Whether `data` (at least 32 bytes) starts with the stored password block.
  // Always false when no password is known.
  bool PasswordMatches(const uint8_t* data, size_t size) const;
  bool password_known() const;
  crypto::PasswordBlock password() const;
  uint32_t self_check() const;
  int32_t current_task_id() const;
  // [Register] NewMachinesPerMinute as the last load read it; none when
  // missing or not a count.
  std::optional<uint32_t> new_machines_per_minute() const;
  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  const LogFn log_;
  mutable std::mutex mu_;  // around every load-change-save of the file and the fields
  bool password_known_ = false;
  crypto::PasswordBlock password_{};
  uint32_t self_check_ = 0;
  int32_t current_task_id_ = 0;
  std::optional<uint32_t> new_machines_per_minute_;
};

// Parses 64 hexadecimal digits (the first 64 characters of `text`) into a block.
std::optional<crypto::PasswordBlock> parse_password_hex(std::string_view text);
std::string format_password_hex(const crypto::PasswordBlock& block);

}  // namespace vr::server
