// The alert mail settings (see alert_mail_settings.h).
#include "server/mail/alert_mail_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <strings.h>

#include "common/ini/ini_tree.h"
#include "common/ini/typed_config.h"

namespace vr::mail {
namespace {

constexpr const char* kSection = "Alert";

// One enclosing pair of double quotes removed. A text that only begins with a
// quote ("\"Name\" <address>") is kept whole.
std::string without_quotes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

const TypedConfigKey* find_key(const TypedConfigSection& s, std::string_view name) {
  for (const auto& k : s.keys) {
    if (k.type != kTcEmpty && k.name.size() == name.size() && ::strncasecmp(k.name.c_str(), name.data(), name.size()) == 0)
      return &k;
  }
  return nullptr;
}

std::optional<std::string> text_of(const TypedConfigSection& s, std::string_view name) {
  const TypedConfigKey* k = find_key(s, name);
  if (k == nullptr) return std::nullopt;
  return without_quotes(TypedConfigFile::ValueText(*k));
}

bool begins_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The keys the console's file sets: the four settings and every rule.
bool is_mail_key(std::string_view name) {
  for (const char* setting : {"From", "Greetings", "SMTPServer", "SMTPPort"}) {
    if (name.size() == std::strlen(setting) && ::strncasecmp(name.data(), setting, name.size()) == 0) return true;
  }
  return begins_with_ignore_case(name, "Mail");
}

std::string rule_key(int n) {
  char name[16];
  std::snprintf(name, sizeof(name), "Mail%04d", n);
  return name;
}

// The four settings and the numbered rules of [Alert] of an ini tree file, as
// name and value pairs in the order alerts_email.dat holds them. A missing
// setting gives its result code.
int32_t collect_mail_keys(const IniTreeDb& db, std::vector<std::pair<std::string, std::string>>* keys) {
  const struct {
    const char* name;
    int32_t missing;
  } settings[] = {{"From", kMailSettingsNoFrom},
                  {"Greetings", kMailSettingsNoGreetings},
                  {"SMTPServer", kMailSettingsNoServer},
                  {"SMTPPort", kMailSettingsNoPort}};
  for (const auto& s : settings) {
    std::string value;
    if (db.GetValue(kSection, s.name, value) != 1) return s.missing;
    keys->emplace_back(s.name, value);
  }
  for (int n = 0; n <= 9999; ++n) {
    std::string value;
    const std::string name = rule_key(n);
    if (db.GetValue(kSection, name, value) != 1) break;
    keys->emplace_back(name, value);
  }
  return kMailSettingsDone;
}

}  // namespace

int ParseMailRule(std::string_view value, const AlertMailSettings& current, AlertMailRule* rule) {
  const size_t semi = value.find(';');
  if (semi == std::string_view::npos) return 0;
  const std::string_view address = trim_blanks(value.substr(0, std::min(semi, kMaxRuleText)));
  const std::string level_text(value.substr(semi + 1, kMaxRuleText));
  long level = 0;
  if (address.empty() || std::sscanf(level_text.c_str(), "%ld", &level) != 1) return 0;
  if (level < INT32_MIN || level > INT32_MAX) return 0;
  rule->level = static_cast<int32_t>(level);
  rule->address = std::string(address);
  rule->server = current.server;
  rule->port = static_cast<uint16_t>(current.port);
  return 1;
}

int LoadAlertMailSettings(const std::string& ini_path, AlertMailSettings& settings) {
  // Sections read before a line the typed reader refuses stay: a broken line of
  // another subsystem's section after [Alert] does not stop the mail.
  TypedConfigFile f;
  (void)f.Load(ini_path);
  const int si = f.FindSection(kSection);
  if (si < 0) return 0;
  const TypedConfigSection& alert = f.sections[static_cast<size_t>(si)];

  const TypedConfigKey* server = find_key(alert, "SMTPServer");
  if (server == nullptr) return 0;
  if (server->type == kTcIp) {
    char dotted[64];
    std::snprintf(dotted, sizeof(dotted), "%d.%d.%d.%d", static_cast<int>(server->num[0]),
                  static_cast<int>(server->num[1]), static_cast<int>(server->num[2]), static_cast<int>(server->num[3]));
    settings.server = dotted;
  } else {
    settings.server = without_quotes(TypedConfigFile::ValueText(*server));
  }
  const TypedConfigKey* port = find_key(alert, "SMTPPort");
  // A port that no connection can use counts as missing.
  if (port == nullptr || port->type != kTcULong || port->num[0] == 0 || port->num[0] > 65535) return 0;
  settings.port = port->num[0];
  const auto from = text_of(alert, "From");
  if (!from) return 0;
  settings.from = *from;
  const auto greetings = text_of(alert, "Greetings");
  if (!greetings) return 0;
  settings.greetings = *greetings;

  settings.rules.clear();
  for (const auto& k : alert.keys) {
    if (k.type == kTcEmpty || !begins_with_ignore_case(k.name, "Mail")) continue;
    AlertMailRule rule;
    if (ParseMailRule(without_quotes(TypedConfigFile::ValueText(k)), settings, &rule) == 1) {
      settings.rules.push_back(std::move(rule));
    }
  }
  return 1;
}

int32_t WriteAlertMailSettingsFile(const std::string& ini_path, const std::string& out_path) {
  const auto ini = IniTreeDb::Load(ini_path);
  if (!ini) return kMailSettingsNoIni;
  auto out = IniTreeDb::FromText(out_path, "[Alert]\n");
  if (!out) return kMailSettingsNoFile;
  std::vector<std::pair<std::string, std::string>> keys;
  const int32_t rc = collect_mail_keys(*ini, &keys);
  if (rc != kMailSettingsDone) return rc;
  if (out->AddNewKeys(kSection, keys) != 1) return kMailSettingsNoFile;
  return out->Save() == 0 ? kMailSettingsDone : kMailSettingsNoIni;
}

int32_t ApplyAlertMailSettingsFile(const IniChange& change, const std::string& console_file) {
  int32_t result = kMailSettingsNoIni;
  const int saved = change([&](IniTreeDb& db) {
    const auto file = IniTreeDb::Load(console_file);
    if (!file) {
      result = kMailSettingsNoFile;
      return false;
    }
    std::vector<std::pair<std::string, std::string>> keys;
    result = collect_mail_keys(*file, &keys);
    if (result != kMailSettingsDone) return false;
    // The mail keys of [Alert] go (the section keeps its place in the file);
    // the keys the console's file does not set (MaxDisplay) stay.
    for (const auto& old : db.SectionKeys(kSection)) {
      if (!is_mail_key(old.key)) continue;
      while (db.DeleteKey(kSection, old.key) == 1) {
      }
    }
    if (db.AddNewKeys(kSection, keys) != 1) {
      result = kMailSettingsNoFile;
      return false;
    }
    return true;
  });
  if (saved != 1) return kMailSettingsNoIni;
  return result;
}

}  // namespace vr::mail
