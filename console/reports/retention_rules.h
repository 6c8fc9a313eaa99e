// The result-retention dialog's rules, without widgets: reading a day count,
// the server's settings word, and what the console keeps in [RSP] of
// vrconsole.ini.
//
// Both day counts are checked before anything is saved or deleted: a refused
// entry changes nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace vr {
class IniTreeDb;
}

namespace vr::console {

// Bit of the response-file days that says the server deletes response files.
inline constexpr int32_t kServerDeletesResults = 0x4000;
inline constexpr int32_t kMaxRetentionDays = 365;
// The box text of a refused day count.

// A day count typed by the administrator: a whole decimal number from 0 to 365
// (blanks around it allowed). Nothing otherwise ("abc", "-1", "366", "12x").
std::optional<int32_t> ParseRetentionDays(std::string_view text);

// What the dialog shows and gives back.
struct RetentionValues {
  int32_t days = 0;             // response files
  bool server_deletes = false;  // check box "delete task response files."
  int32_t alert_days = 0;
  bool local_delete = true;     // the console deletes its own old copies
  bool operator==(const RetentionValues&) const = default;
};

// The server's word for 20001: the days, plus 0x4000 when it deletes.
uint32_t ServerRetentionWord(const RetentionValues& values);
// The days and the flag of 20002's answer (a non-negative status).
RetentionValues FromServerWord(int32_t days_word, int32_t alert_days);

// The console's local deletion as [RSP] Delete holds it: on unless it is 0
// (missing: on).
bool LocalDeleteSetting(const IniTreeDb& ini);

// The OK of the dialog: both counts read, then the values; nothing when a
// count is refused (the dialog then shows text 747 and stays).
std::optional<RetentionValues> DecideRetention(std::string_view days_text, std::string_view alert_days_text,
                                               bool server_deletes, bool local_delete);

// [RSP] Days (the days when local deletion is on and the days are at least 1,
// else 0), Delete and AlertDays written and the ini saved, under `ini_mutex`.
// Returns the days for the local clean-up (0: none) or nothing when the ini
// could not be written.
std::optional<int32_t> SaveRetentionSettings(IniTreeDb& ini, std::mutex& ini_mutex, const RetentionValues& values);

}  // namespace vr::console
