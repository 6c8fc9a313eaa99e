// The e-mail notification settings and their file (see email_settings.h).
#include "console/settings/email_settings.h"

#include <bit>
#include <cstdio>

#include "common/ini/ini_tree.h"

namespace vr::console {

namespace {

// Converts between EmailSettings and the numbered keys of one INI section. Reading, from a file or
// from text, ends in read_settings, which merges the entries of one address into one recipient;
// writing goes through EmailSettingsKeys, which spreads each recipient over several entries again.
// CheckEmailSettings holds the rules that let settings survive this round trip.
// SaveEmailSettingsFile applies them itself, while EmailSettingsText writes what it is given.
constexpr const char* kSection = "Alert";
constexpr const char* kSectionHeader = "[Alert]\n";

// Pads to four digits: 0 gives Mail0000 and 12 gives Mail0012.
std::string mail_key(int n) {
  char key[16];
  std::snprintf(key, sizeof key, "Mail%04d", n);
  return key;
}

bool has_line_end(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void read_settings(const IniTreeDb& db, EmailSettings* out) {
  EmailSettings s;
  (void)db.GetValue(kSection, "From", s.from);
  (void)db.GetValue(kSection, "Greetings", s.greetings);
  (void)db.GetValue(kSection, "SMTPServer", s.smtp_server);
  (void)db.GetValue(kSection, "SMTPPort", s.smtp_port);
  for (int i = 0; i < kMaxMailEntries; ++i) {
    std::string value;
    // The first missing number ends the list, so entries after a gap are not read.
    if (db.GetValue(kSection, mail_key(i), value) != 1) break;
    const size_t first = value.find(';');
    if (first == std::string::npos) {
      // No level: the whole text is the address (kept, so a save writes it back).
      MergeRecipient(s.recipients, value, 0);
      continue;
    }
    const size_t last = value.rfind(';');
    MergeRecipient(s.recipients, value.substr(0, first), MailLevelFlag(value.substr(last + 1)));
  }
  *out = std::move(s);
}

}  // namespace

// The file's digits run against the flag bits: "3" is flag 1 and "1" is flag 4. Other text,
// including the "0" of a plain address entry, gives no level.
uint32_t MailLevelFlag(const std::string& level) {
  if (level == "3") return kMailCritical;
  if (level == "2") return kMailWarning;
  if (level == "1") return kMailInformation;
  return 0;
}

void MergeRecipient(std::vector<EmailRecipient>& recipients, const std::string& address, uint32_t flags) {
  for (EmailRecipient& r : recipients) {
    if (r.address == address) {
      r.flags |= flags & kMailAllLevels;
      return;
    }
  }
  recipients.push_back({address, flags & kMailAllLevels});
}

// On false `*out` stays as it was; on true it is replaced whole.
bool LoadEmailSettingsFile(const std::string& path, EmailSettings* out) {
  const auto db = IniTreeDb::Load(path);
  // A file without the section is no settings file (the server always writes it).
  if (!db || !db->HasSection(kSection)) return false;
  read_settings(*db, out);
  return true;
}

EmailSettings ParseEmailSettingsText(const std::string& text) {
  EmailSettings s;
  const auto db = IniTreeDb::FromText(std::string(), text);
  read_settings(*db, &s);
  return s;
}

int MailEntryCount(const EmailSettings& settings) {
  int n = 0;
  // One entry for the address plus one per level, so Critical and Warning take 3. This must match
  // what EmailSettingsKeys writes, because the limit check relies on it.
  for (const EmailRecipient& r : settings.recipients) n += 1 + std::popcount(r.flags & kMailAllLevels);
  return n;
}

std::vector<std::pair<std::string, std::string>> EmailSettingsKeys(const EmailSettings& settings) {
  std::vector<std::pair<std::string, std::string>> keys = {{"From", settings.from},
                                                           {"Greetings", settings.greetings},
                                                           {"SMTPServer", settings.smtp_server},
                                                           {"SMTPPort", settings.smtp_port}};
  int n = 0;
  for (const EmailRecipient& r : settings.recipients) {
    keys.emplace_back(mail_key(n++), r.address + ";0");
    static constexpr std::pair<uint32_t, const char*> kLevels[] = {
        {kMailCritical, "3"}, {kMailWarning, "2"}, {kMailInformation, "1"}};
    for (const auto& [flag, level] : kLevels) {
      if (r.flags & flag) keys.emplace_back(mail_key(n++), r.address + ";" + level);
    }
  }
  return keys;
}

EmailCheck CheckEmailSettings(const EmailSettings& settings, std::string* field) {
  auto fail = [field](EmailCheck check, const std::string& name) {
    if (field) *field = name;
    return check;
  };
  const std::pair<const char*, const std::string*> fields[] = {{"From", &settings.from},
                                                               {"Greetings", &settings.greetings},
                                                               {"SMTP Server", &settings.smtp_server},
                                                               {"SMTP Port", &settings.smtp_port}};
  for (const auto& [name, text] : fields) {
    if (has_line_end(*text)) return fail(EmailCheck::kLineEnd, name);
  }
  const std::string& port = settings.smtp_port;
  // This test guards the std::stoi calls after it, which would throw on empty or non-numeric text;
  // five digits also keep the value within int.
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) return fail(EmailCheck::kBadPort, "SMTP Port");
  for (const EmailRecipient& r : settings.recipients) {
    if (has_line_end(r.address)) return fail(EmailCheck::kLineEnd, r.address);
    // Reading cuts the address at its first ';', so such an address would come back shortened.
    if (r.address.find(';') != std::string::npos) return fail(EmailCheck::kSemicolonAddress, r.address);
  }
  // read_settings stops at the same limit, so entries beyond it would be lost on the next load.
  if (MailEntryCount(settings) > kMaxMailEntries) return fail(EmailCheck::kTooManyEntries, std::string());
  return EmailCheck::kOk;
}

std::string EmailCheckText(EmailCheck check, const std::string& field) {
  char text[1400];
  switch (check) {
    case EmailCheck::kOk: return {};
    case EmailCheck::kBadPort:
      std::snprintf(text, sizeof text, "The field '%s' must hold a port number from 1 to 65535.", field.c_str());
      break;
    case EmailCheck::kTooManyEntries:
      std::snprintf(text, sizeof text,
                    "The addresses and their alert levels need more than %d entries, which the server cannot "
                    "keep. Remove some addresses or levels.",
                    kMaxMailEntries);
      break;
    case EmailCheck::kSemicolonAddress:
      std::snprintf(text, sizeof text, "The address '%s' holds a ';', which an e-mail address cannot hold.",
                    field.c_str());
      break;
    case EmailCheck::kLineEnd:
      std::snprintf(text, sizeof text, "'%s' holds a line break, which the settings cannot keep.", field.c_str());
      break;
  }
  return text;
}

bool FromAddressLooksValid(const std::string& from) {
  const size_t at = from.find('@');
  return at != std::string::npos && at >= 1 && from.find('.', at + 1) != std::string::npos;
}

std::string EmailSettingsText(const EmailSettings& settings) {
  const auto db = IniTreeDb::FromText(std::string(), kSectionHeader);
  (void)db->AddNewKeys(kSection, EmailSettingsKeys(settings));
  return db->Text();
}

int SaveEmailSettingsFile(const std::string& path, const EmailSettings& settings) {
  // Refused settings return 0 before the file is touched, as does a failure to add the keys; -1
  // means that saving itself failed.
  if (CheckEmailSettings(settings) != EmailCheck::kOk) return 0;
  // The tree starts from the bare section header, not from what the file at `path` holds.
  const auto db = IniTreeDb::FromText(path, kSectionHeader);
  if (db->AddNewKeys(kSection, EmailSettingsKeys(settings)) != 1) return 0;
  return db->Save() == 0 ? 1 : -1;
}

}  // namespace vr::console
