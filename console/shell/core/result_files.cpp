// Result files: fetching announced results and exported settings, and the
// clean-up of old results.
#include "console/shell/core/result_files.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <system_error>

#include "common/base/peer_text.h"
#include "common/ini/ini_tree.h"
#include "common/port/system.h"
#include "common/qft/qft.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of the counted year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down: year -1
  // falls in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: March 1 gives 0, February 1 gives 337 and February 29
  // gives 365. The -3 wraps in unsigned arithmetic and still yields the right month index.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. For that date the era is 4
  // and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool valid_date(int y, unsigned m, unsigned d) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays below.
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1u : 0u);
}

// The caller makes sure that at + n lies within the text. Signs and blanks are refused, so -1 can
// only mean a character that is not a digit.
int digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

bool is_task_result_name(std::string_view name) {
  // 16 hex digits plus ".rsp" make 20 characters; the size test comes first so that substr(16) is
  // in range. Uppercase hex digits do not match.
  if (name.size() != 20 || name.substr(16) != ".rsp") return false;
  for (char c : name.substr(0, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> result_local_name(std::string_view remote) {
  // Cuts at slashes of both kinds and at a drive colon, so "C:\out\a.rsp" and "C:a.rsp" both give
  // "a.rsp". A path that ends in a separator leaves an empty name and is refused below.
  const size_t cut = remote.find_last_of("/\\:");
  const std::string_view name = cut == std::string_view::npos ? remote : remote.substr(cut + 1);
  // The name is appended to the results folder, where "." and ".." would name a folder instead of
  // a file in it.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::optional<GetfileRecord> make_getfile_record(ConsoleContext& ctx, std::string_view remote) {
  const auto name = result_local_name(remote);
  if (!name) {
    ctx.log().log_stamped("CONSOLE: result notice without a usable file name, skipped");
    return std::nullopt;
  }
  GetfileRecord r{std::string(remote), ctx.server_results_folder() + *name};
  // Both paths are held to the same limit, and the local one can exceed it through the length of
  // the results folder alone.
  if (r.remote_path.size() > kGetfilePathChars || r.local_path.size() > kGetfilePathChars) {
    ctx.log().log_stamped("CONSOLE: result notice with a path too long, skipped");
    return std::nullopt;
  }
  return r;
}

int32_t GetfileHandler(ConsoleContext& ctx, const GetfileRecord& record, std::stop_token stop) {
  // A stop ends the wait for another fetch at once.
  const auto held = ctx.getfile_lock.lock_unless_stopped(stop);
  // Without the lock nothing was fetched, and the caller sees the abort code. Once owned, the lock
  // is held until the function returns, so it covers the whole transfer.
  if (!held.owns_lock()) return kQftAborted;
  ctx.log().log_stamped("==GetfileHandler== Mutex ok.");
  ctx.log().log_stamped("==GetfileHandler== remote filename: %s", printable_text(record.remote_path).c_str());
  ctx.log().log_stamped("==GetfileHandler== local filename: %s", printable_text(record.local_path).c_str());
  QftGetOptions options;
  // The same stop token covers the transfer, so a stop reaches both the wait for the lock and the
  // fetch itself.
  options.stop = stop;
  std::error_code ec;
  // A failure to create the folder is not reported here; the fetch is still tried and its result
  // is what the caller gets.
  std::filesystem::create_directories(std::filesystem::path(record.local_path).parent_path(), ec);
  const int32_t result = qft_getfile(ctx.endpoint.load(), ctx.server_ipv4.load(), record.remote_path,
                                     record.local_path, options);
  ctx.log().log_stamped("==GetfileHandler== qft_getfile result = %d", result);
  return result;
}

int32_t SettingsExportFetchThread(ConsoleContext& ctx, ConsoleUi& ui, const std::string& text,
                                  std::stop_token stop) {
  const std::string caption = LoadResCString2(kTextConsoleTitle);
  // The text is either a one-digit failure code or the remote path of the exported file. "2" shows
  // the second text and returns 52, clear of the fetch's own result in the log or caller.
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
    static constexpr uint32_t kTexts[] = {kTextExportFailedServerCouldNot, kTextExportFailedServerFoundNo,
                                          kTextExportFailed, kTextExportFailed, kTextExportFailedServerDidNot};
    const int code = text[0] - '0';
    ui.show_box(LoadResCString(kTexts[code - 1]), caption, BoxIcon::kError);
    return 50 + code;
  }
  const std::string target = ctx.settings_export_target;
  QftGetOptions options;
  options.stop = stop;
  // With no target chosen the server is not contacted, and the missing local file is reported
  // through the same failure box as a failed fetch.
  const int32_t result =
      target.empty() ? kQftNoLocalFile
                     : qft_getfile(ctx.endpoint.load(), ctx.server_ipv4.load(), text, target, options);
  // snprintf cuts a message longer than 1023 characters, so a very long target path shows
  // shortened.
  char buffer[1024];
  if (result == 0) {
    std::snprintf(buffer, sizeof buffer, LoadResText(kTextSettingsSuccesfullyExported), target.c_str());
    ui.show_box(buffer, caption, BoxIcon::kInformation);
  } else {
    std::snprintf(buffer, sizeof buffer, LoadResText(kTextSettingsCouldNotExported), target.c_str());
    ui.show_box(buffer, caption, BoxIcon::kError);
  }
  return result;
}

std::string ImportFinishedText(int32_t code) {
  if (code == 1) return LoadResCString(kTextImportSettingsProcessSucceded);
  static constexpr const char* kMeanings[] = {
      "the settings tool was started with bad arguments.",
      "the server did not stop for the import.",
      "the backup copy on the server is missing or cannot be unpacked.",
      "the backup holds no readable export.dat.",
      "the backup was refused (a file outside its place, a member missing, twice or not named, or a foreign section).",
      "none of the chosen categories is in the backup.",
      "a file could not be replaced; every file was put back.",
      "the server's settings file could not be changed; every file was put back.",
  };
  std::string text = "Import failed.";
  // Codes -1 to -8 map to entries 0 to 7, so -3 picks the missing backup copy. Any other code
  // leaves just the first line; a new meaning needs this range widened as well.
  if (code <= -1 && code >= -8) text += "\n" + std::string(kMeanings[-code - 1]);
  return text;
}

std::optional<int32_t> result_age_days(std::string_view date, const std::tm& today) {
  // Expects MM/DD/YYYY in the first ten characters; whatever follows, such as a time, is ignored.
  if (date.size() < 10 || date[2] != '/' || date[5] != '/') return std::nullopt;
  const int month = digits(date, 0, 2), day = digits(date, 3, 2), year = digits(date, 6, 4);
  if (month < 0 || day < 0 || year < 0) return std::nullopt;
  if (!valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) return std::nullopt;
  const int64_t then = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t now = days_from_civil(today.tm_year + 1900, static_cast<unsigned>(today.tm_mon + 1),
                                      static_cast<unsigned>(today.tm_mday));
  // Whole calendar days: 02/28/2024 seen on March 1, 2024 gives 2. A date in the future gives a
  // negative age.
  return static_cast<int32_t>(now - then);
}

int DeleteOldResultFiles(const std::string& folder, uint32_t options, int32_t days, std::time_t now,
                         std::stop_token stop) {
  // Bit 0 of the options switches the clean-up on; without it no file is looked at.
  if ((options & 1) == 0) return 0;
  std::tm today{};
  // Today is taken as the UTC date, so ages step at UTC midnight.
  if (gmtime_r(&now, &today) == nullptr) return 0;
  int removed = 0;
  std::error_code ec;
  // The folder itself and each server's folder in it.
  std::vector<std::filesystem::directory_entry> entries;
  // The entries are collected first, so no file is removed while an iterator still walks its
  // folder. A folder that cannot be opened adds nothing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    // Goes one level down only, and a symbolic link to a folder is not followed, which keeps the
    // clean-up inside the results folder's own tree.
    if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
      std::error_code sub_ec;
      for (const auto& inner : std::filesystem::directory_iterator(entry.path(), sub_ec)) entries.push_back(inner);
    } else {
      entries.push_back(entry);
    }
  }
  for (const auto& entry : entries) {
    // A stop ends the pass between two files; the count returned covers those removed so far.
    if (stop.stop_requested()) break;
    const std::string name = entry.path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || strcasecmp(name.c_str() + dot + 1, "rsp") != 0) continue;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    auto ini = IniTreeDb::Load(entry.path().string());
    std::string date;
    // A file without a readable date is kept, since its age is unknown.
    if (!ini || ini->GetValue("General", "Date", date) != 1) continue;
    const auto age = result_age_days(date, today);
    // Strictly older: with days = 30 a file 30 days old stays and one of 31 days goes.
    if (age && *age > days) {
      std::error_code rm_ec;
      if (std::filesystem::remove(entry.path(), rm_ec)) ++removed;
    }
    q_sleep(1);
  }
  return removed;
}

}  // namespace vr::console
