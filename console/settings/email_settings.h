// The e-mail notification settings as the E-mail Settings page edits them,
// and their file: the server's [Alert] section, fetched as alerts_email.dat
// and sent back whole as email_settings.tmp (docs/protocol.md 9.11).
//
// Reading: From, Greetings, SMTPServer and SMTPPort, then "Mail%04d" from
// Mail0000 up to the first missing number (at most kMaxMailEntries). An
// entry is "address;level": the address is the text before the first ';',
// the level the text after the last one ("3" Critical, "2" Warning, "1"
// Information, anything else no level). Entries of one address (compared
// with case) make one recipient whose level flags are ORed together. A value
// without ';' is an address without a level.
//
// Writing: the four settings, then per recipient in list order its level-0
// entry and one entry per level it has, Critical (3), Warning (2),
// Information (1), numbered on from Mail0000. What could not be read back as
// it was written is refused before anything is written (CheckEmailSettings).
//
// No widgets; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vr::console {

// Level flags of a recipient.
inline constexpr uint32_t kMailCritical = 1;
inline constexpr uint32_t kMailWarning = 2;
inline constexpr uint32_t kMailInformation = 4;
inline constexpr uint32_t kMailAllLevels = kMailCritical | kMailWarning | kMailInformation;

// The reader stops after this many Mail entries; a save that needs more is refused.
inline constexpr int kMaxMailEntries = 1024;

// Field lengths of the page's edits.
inline constexpr int kMailFromLimit = 255;
inline constexpr int kMailGreetingsLimit = 1000;
inline constexpr int kMailServerLimit = 255;
inline constexpr int kMailPortLimit = 10;
inline constexpr int kMailAddressLimit = 255;

struct EmailRecipient {
  std::string address;
  uint32_t flags = 0;
  bool operator==(const EmailRecipient&) const = default;
};

struct EmailSettings {
  std::string from;
  std::string greetings;
  std::string smtp_server;
  std::string smtp_port;
  std::vector<EmailRecipient> recipients;
  bool operator==(const EmailSettings&) const = default;
};

// The flag of one level text of a Mail entry ("3" -> Critical, "2" -> Warning,
// "1" -> Information); 0 for any other text.
[[nodiscard]] uint32_t MailLevelFlag(const std::string& level);

// ORs `flags` into the recipient of exactly that address, or appends one.
void MergeRecipient(std::vector<EmailRecipient>& recipients, const std::string& address, uint32_t flags);

// Reads the settings file at `path` into `out` (the keys the file lacks stay
// empty). False when the file cannot be read as ini text; `out` is untouched then.
[[nodiscard]] bool LoadEmailSettingsFile(const std::string& path, EmailSettings* out);
// The same from text (tests, and a file already in memory).
[[nodiscard]] EmailSettings ParseEmailSettingsText(const std::string& text);

// The Mail entries the settings give, in file order (key, value).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> EmailSettingsKeys(const EmailSettings& settings);
// The number of Mail entries a save writes.
[[nodiscard]] int MailEntryCount(const EmailSettings& settings);

// Why settings cannot be saved or tested.
enum class EmailCheck : int {
  kOk = 0,
  kBadPort,           // SMTPPort is not a number from 1 to 65535
  kTooManyEntries,    // more than kMaxMailEntries Mail entries
  kSemicolonAddress,  // an address holds ';'
  kLineEnd,           // a field or an address holds CR or LF
};
// The first reason the settings cannot be saved; `field` (when given) gets the
// name of the field or the address at fault.
[[nodiscard]] EmailCheck CheckEmailSettings(const EmailSettings& settings, std::string* field = nullptr);
// The message of a check's failure, naming `field`.
[[nodiscard]] std::string EmailCheckText(EmailCheck check, const std::string& field);
// A From text the mail servers are likely to take: an '@' after the first
// character and a '.' after the '@'.
[[nodiscard]] bool FromAddressLooksValid(const std::string& from);

// Writes the settings to `path` (atomically) in the order above. 1 written;
// 0 refused by CheckEmailSettings (nothing written); -1 the file cannot be written.
[[nodiscard]] int SaveEmailSettingsFile(const std::string& path, const EmailSettings& settings);
// The text SaveEmailSettingsFile writes.
[[nodiscard]] std::string EmailSettingsText(const EmailSettings& settings);

}  // namespace vr::console
