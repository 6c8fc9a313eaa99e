// The result-retention dialog's rules (see retention_rules.h).
#include "console/reports/retention_rules.h"

#include "common/ini/ini_tree.h"

namespace vr::console {

// Holds the checks and conversions between the dialog's texts, the server's settings word and the
// console's ini. DecideRetention parses both typed counts into RetentionValues;
// ServerRetentionWord packs these for the server, FromServerWord unpacks an answer, and
// SaveRetentionSettings stores the console's part.
std::optional<int32_t> ParseRetentionDays(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Three characters at most keep the sum below at 999, so it cannot overflow. Leading zeros count
  // too: "007" is 7, but "0030" is refused.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxRetentionDays) return std::nullopt;
  return value;
}

uint32_t ServerRetentionWord(const RetentionValues& values) {
  // The flag's bit lies above the largest day count, 365, so the two never overlap: 30 days with
  // deletion gives 0x401E.
  return static_cast<uint32_t>(values.days) | (values.server_deletes ? kServerDeletesResults : 0u);
}

RetentionValues FromServerWord(int32_t days_word, int32_t alert_days) {
  RetentionValues v;
  // Reverses ServerRetentionWord: 0x401E gives 30 days and a set flag. The alert days carry no
  // flag and are taken as they are.
  v.days = days_word & ~kServerDeletesResults;
  v.server_deletes = (days_word & kServerDeletesResults) != 0;
  v.alert_days = alert_days;
  return v;
}

bool LocalDeleteSetting(const IniTreeDb& ini) {
  int32_t value = 1;
  if (ini.GetValue("RSP", "Delete", value, "%d") != 1) return true;
  return value != 0;
}

std::optional<RetentionValues> DecideRetention(std::string_view days_text, std::string_view alert_days_text,
                                               bool server_deletes, bool local_delete) {
  const auto days = ParseRetentionDays(days_text);
  const auto alert_days = ParseRetentionDays(alert_days_text);
  if (!days || !alert_days) return std::nullopt;
  return RetentionValues{*days, server_deletes, *alert_days, local_delete};
}

std::optional<int32_t> SaveRetentionSettings(IniTreeDb& ini, std::mutex& ini_mutex, const RetentionValues& values) {
  // With local deletion on, 30 days stay 30; with it off, or with 0 days, the result is 0. That 0
  // is still a success, unlike the empty result of a failed write.
  const int32_t clean_days = values.local_delete && values.days >= 1 ? values.days : 0;
  // Held over the three values and the Save, so other users of the same mutex do not see or save a
  // half-changed set.
  std::lock_guard<std::mutex> lock(ini_mutex);
  const bool written = ini.SetValue("RSP", "Days", clean_days, "%d") == 1 &&
                       ini.SetValue("RSP", "Delete", int32_t{values.local_delete ? 1 : 0}, "%d") == 1 &&
                       ini.SetValue("RSP", "AlertDays", values.alert_days, "%d") == 1 && ini.Save() == 0;
  if (!written) return std::nullopt;
  return clean_days;
}

}  // namespace vr::console
