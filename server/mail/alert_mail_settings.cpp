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
#include "common/ini/ini_document.h"

namespace vr::mail {
namespace {

constexpr const char* kSection = "Alert";

// One enclosing pair of double quotes removed. A text that only begins with a
// quote ("\"Name\" <address>") is kept whole.
std::string without_quotes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

// The value of the first key of that name as the typed reader holds it, whatever
// its type, without one enclosing pair of quotes.
std::optional<std::string> text_of(IniDocument& f, int section, std::string_view name) {
  std::string value;
  if (f.GetValueText(section, f.FindKey(section, name), value) != kIniOk) return std::nullopt;
  return without_quotes(value);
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
  // Sections finished before a line the typed reader refuses stay: a broken line
  // of another subsystem's section after [Alert] does not stop the mail.
  IniDocument f;
  (void)f.Load(ini_path, nullptr, IniLoadOptions::ForRule(IniValueRule::kAlerts));
  const int alert = f.FindSection(kSection);
  if (alert < 0) return 0;

  const int server = f.FindKey(alert, "SMTPServer");
  if (server < 0) return 0;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  if (f.GetIp(alert, server, a, b, c, d) == kIniOk) {
    char dotted[64];
    std::snprintf(dotted, sizeof(dotted), "%d.%d.%d.%d", static_cast<int>(a), static_cast<int>(b),
                  static_cast<int>(c), static_cast<int>(d));
    settings.server = dotted;
  } else {
    settings.server = text_of(f, alert, "SMTPServer").value_or("");
  }
  uint32_t port = 0;
  // A port that no connection can use counts as missing.
  if (f.GetULong(alert, f.FindKey(alert, "SMTPPort"), port) != kIniOk || port == 0 || port > 65535) return 0;
  settings.port = port;
  const auto from = text_of(f, alert, "From");
  if (!from) return 0;
  settings.from = *from;
  const auto greetings = text_of(f, alert, "Greetings");
  if (!greetings) return 0;
  settings.greetings = *greetings;

  settings.rules.clear();
  for (int k = 0; k < f.GetKeyCount(alert); ++k) {
    std::string name, value;
    if (f.GetKeyName(alert, k, name) != kIniOk || !begins_with_ignore_case(name, "Mail") ||
        f.GetValueText(alert, k, value) != kIniOk) {
      continue;
    }
    AlertMailRule rule;
    if (ParseMailRule(without_quotes(value), settings, &rule) == 1) {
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
