// The alert mail settings: section [Alert] of vrserver.ini and the console's
// copy of it, alerts_email.dat.
//
// [Alert] keys read for the mail:
//   SMTPServer  host name or dotted address of the mail server
//   SMTPPort    its TCP port
//   From        sender: an address, or "\"Display Name\" <address>"
//   Greetings   first line of every mail
//   Mail...     any key whose name begins with "Mail" (any case): one rule,
//               "address;level" (1 information, 2 warning, 3 critical)
// The console writes the rules as Mail0000, Mail0001, ... Rules are matched by
// equality of the level (not as a mask), in key order; two equal rules mail twice.
//
// alerts_email.dat: an ini text with one section [Alert] holding From,
// Greetings, SMTPServer, SMTPPort, then Mail%04d from 0 upwards as long as the
// numbers run without a gap. Lines are "%s\t= %s", values holding a blank or a
// tab in double quotes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vr {
class IniTreeDb;
}

namespace vr::mail {

// Longest address and level text taken from a rule.
inline constexpr size_t kMaxRuleText = 99;

struct AlertMailRule {
  int32_t level = 0;
  std::string address;
  std::string server;  // the mail server and port in force when the rule was read
  uint16_t port = 25;
};

struct AlertMailSettings {
  std::string server;
  uint32_t port = 0;
  std::string from;
  std::string greetings;
  std::vector<AlertMailRule> rules;
};

// Reads one rule value "address;level". The address and the level text are
// cut to 99 characters; the level is read as a decimal number (leading blanks
// allowed). The rule takes the server and port of `current`. 1 valid, 0 not.
[[nodiscard]] int ParseMailRule(std::string_view value, const AlertMailSettings& current, AlertMailRule* rule);

// Reads [Alert] of `ini_path` into `settings`. The server, port, From and
// Greetings are read in that order; a missing one stops the load and leaves it
// and what follows as they were (the values read before it are kept). When all
// four were read, the rules are read anew. 1 all read; 0 otherwise.
[[nodiscard]] int LoadAlertMailSettings(const std::string& ini_path, AlertMailSettings& settings);

// Results of WriteAlertMailSettingsFile and ApplyAlertMailSettingsFile.
enum : int32_t {
  kMailSettingsDone = 1,
  kMailSettingsNoIni = -1,      // vrserver.ini cannot be loaded (or the output written)
  kMailSettingsNoFile = -2,     // the other file cannot be loaded
  kMailSettingsNoFrom = -3,
  kMailSettingsNoGreetings = -4,
  kMailSettingsNoServer = -5,
  kMailSettingsNoPort = -6,
};

// Writes alerts_email.dat at `out_path` from [Alert] of `ini_path`.
[[nodiscard]] int32_t WriteAlertMailSettingsFile(const std::string& ini_path, const std::string& out_path);

// Loads vrserver.ini, runs the change and saves when it returns true; 1 saved or
// nothing to save, 0 the file cannot be loaded or saved (ServerSettings::Change).
using IniChange = std::function<int(const std::function<bool(IniTreeDb&)>&)>;

// Replaces the mail keys of [Alert] of vrserver.ini (through `change`: the four
// settings and every "Mail..." rule) with those of the console's file
// `console_file`; the other keys of [Alert] (MaxDisplay) and the other sections
// are kept. Nothing is saved unless the console's file holds all four settings.
[[nodiscard]] int32_t ApplyAlertMailSettingsFile(const IniChange& change, const std::string& console_file);

}  // namespace vr::mail
