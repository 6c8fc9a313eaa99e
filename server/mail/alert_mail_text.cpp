// The text of an alert's mail (see alert_mail_text.h).
#include "server/mail/alert_mail_text.h"

#include <cstdio>
#include <string_view>

#include <strings.h>

#include "common/ini/ini_document.h"

namespace vr::mail {
namespace {

// The length test makes this a whole-name match: strncasecmp alone, limited to a.size(), would
// also accept "Alerts" for "Alert".
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool begins_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The value of a key as the typed reader holds it, without its enclosing quotes.
std::string value_of(IniDocument& f, int section, int key) {
  // A failed read is not reported; whatever the reader left in `value`, empty at the start, goes
  // into the mail.
  std::string value;
  (void)f.GetValueText(section, key, value);
  return IniDocument::Unquote(value);
}

}  // namespace

std::optional<std::string> BuildAlertMailText(IniDocument& alert, const std::string& greetings, uint32_t level,
                                              const std::string& ip_text, const AlertMailTexts& texts) {
  const int general = alert.FindSection("General");
  if (general < 0) return std::nullopt;
  const int product = alert.FindKey(general, "Product_name");
  const int machine = alert.FindKey(general, "Machine_name");
  uint32_t month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  // These four are checked before any text is built, so a mail is either complete in its head or
  // not made at all.
  if (product < 0 || machine < 0 ||
      alert.GetDate(general, alert.FindKey(general, "Date"), month, day, year) != kIniOk ||
      alert.GetTime(general, alert.FindKey(general, "Time"), hours, minutes, seconds) != kIniOk) {
    return std::nullopt;
  }

  std::string text = greetings + "\n";
  text += "Product = " + value_of(alert, general, product) + "\n";
  text += texts.level_label + std::to_string(level) + "\n";
  text += texts.machine_label + value_of(alert, general, machine) + "(" + ip_text + ")\n";
  char when[64];
  // Month 3, day 7, year 2024 at 9:05:02 gives " 07/03/2024 (09:05:02)"; the leading blank adds to
  // the one in "Date = ".
  std::snprintf(when, sizeof(when), " %.2u/%.2u/%.4u (%.2u:%.2u:%.2u)", day, month, year, hours, minutes, seconds);
  text += std::string("Date = ") + when + "\n---------------------------------\r\n";

  std::string name;
  // A file without [Alert] still gets its mail; only these lines are left out.
  if (const int lines = alert.FindSection("Alert"); lines >= 0) {
    for (int k = 0; k < alert.GetKeyCount(lines); ++k) {
      if (alert.GetKeyName(lines, k, name) == kIniOk && (begins_with(name, "Line") || begins_with(name, "Value"))) {
        text += "\n" + value_of(alert, lines, k);
      }
    }
  }
  std::string section;
  for (int s = 0; s < alert.GetSectionCount(); ++s) {
    if (alert.GetSectionName(s, section) != kIniOk || same_name(section, "General") || same_name(section, "Alert") ||
        begins_with(section, "SUMMARY_")) {
      continue;
    }
    const int title = alert.FindKey(s, "Name");
    if (title < 0) continue;
    // The title waits for the first "Value..." key, so a section with a Name but no values leaves
    // nothing in the mail. Name "Disk" with values 90 and 95 gives "\nDisk\n      90\n      95\n".
    bool first = true;
    for (int k = 0; k < alert.GetKeyCount(s); ++k) {
      if (alert.GetKeyName(s, k, name) != kIniOk || !begins_with(name, "Value")) continue;
      if (first) text += "\n" + value_of(alert, s, title) + "\n";
      first = false;
      text += "      " + value_of(alert, s, k) + "\n";
    }
  }
  return text;
}

}  // namespace vr::mail
