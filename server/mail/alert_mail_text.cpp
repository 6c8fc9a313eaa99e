// The text of an alert's mail (see alert_mail_text.h).
#include "server/mail/alert_mail_text.h"

#include <cstdio>
#include <string_view>

#include <strings.h>

#include "common/ini/typed_config.h"

namespace vr::mail {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool begins_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

const TypedConfigKey* find_key(const TypedConfigSection& s, std::string_view name) {
  for (const auto& k : s.keys) {
    if (k.type != kTcEmpty && same_name(k.name, name)) return &k;
  }
  return nullptr;
}

const TypedConfigSection* find_section(const TypedConfigFile& f, std::string_view name) {
  const int i = f.FindSection(name);
  return i < 0 ? nullptr : &f.sections[static_cast<size_t>(i)];
}

std::string value_of(const TypedConfigKey& k) { return TypedConfigFile::Unquote(TypedConfigFile::ValueText(k)); }

}  // namespace

std::optional<std::string> BuildAlertMailText(const TypedConfigFile& alert, const std::string& greetings,
                                              uint32_t level, const std::string& ip_text,
                                              const AlertMailTexts& texts) {
  const TypedConfigSection* general = find_section(alert, "General");
  if (general == nullptr) return std::nullopt;
  const TypedConfigKey* product = find_key(*general, "Product_name");
  const TypedConfigKey* machine = find_key(*general, "Machine_name");
  const TypedConfigKey* date = find_key(*general, "Date");
  const TypedConfigKey* time = find_key(*general, "Time");
  if (product == nullptr || machine == nullptr || date == nullptr || date->type != kTcDate || time == nullptr ||
      time->type != kTcTime) {
    return std::nullopt;
  }

  std::string text = greetings + "\n";
  text += "Product = " + value_of(*product) + "\n";
  text += texts.level_label + std::to_string(level) + "\n";
  text += texts.machine_label + value_of(*machine) + "(" + ip_text + ")\n";
  // The date key holds day, month, year.
  char when[64];
  std::snprintf(when, sizeof(when), " %.2u/%.2u/%.4u (%.2u:%.2u:%.2u)", date->num[0], date->num[1], date->num[2],
                time->num[0], time->num[1], time->num[2]);
  text += std::string("Date = ") + when + "\n---------------------------------\r\n";

  if (const TypedConfigSection* lines = find_section(alert, "Alert")) {
    for (const auto& k : lines->keys) {
      if (k.type != kTcEmpty && (begins_with(k.name, "Line") || begins_with(k.name, "Value"))) {
        text += "\n" + value_of(k);
      }
    }
  }
  for (const auto& s : alert.sections) {
    if (same_name(s.name, "General") || same_name(s.name, "Alert") || begins_with(s.name, "SUMMARY_")) continue;
    const TypedConfigKey* name = find_key(s, "Name");
    if (name == nullptr) continue;
    bool first = true;
    for (const auto& k : s.keys) {
      if (k.type == kTcEmpty || !begins_with(k.name, "Value")) continue;
      if (first) text += "\n" + value_of(*name) + "\n";
      first = false;
      text += "      " + value_of(k) + "\n";
    }
  }
  return text;
}

}  // namespace vr::mail
