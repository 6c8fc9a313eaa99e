// Alert files as the agent and the server keep them: the file names, the
// counter file `alert.count`, the level text and the publishing of a new file.
//
// Names: "%.8X.alert" (eight upper-case hexadecimal digits of the alert number);
// a file being written is "%.8X.alert.tmp"; an agent's companion result is
// "%.8X.alert.rsp".
//
// `alert.count`: exactly 4 bytes, the u32 (little-endian) of the number taken
// last. Taking a number reads it, adds one and writes it back; a missing or
// short file gives 0. The file is locked (flock) while a number is taken, so
// threads and processes that share the folder never get the same number.
//
// Level: a number as it stands (1 information, 2 warning, 3 critical; other
// numbers are kept but are no level) or one of the words "information",
// "warning", "critical" without regard to case. The same reader serves the
// intake's parse, the start-up scan and the list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vr::proto {

inline constexpr std::string_view kAlertCountFile = "alert.count";
inline constexpr std::string_view kAlertSuffix = ".alert";

// "%.8X.alert".
std::string alert_file_name(uint32_t number);
// True for exactly eight upper-case hexadecimal digits followed by ".alert".
bool is_alert_file_name(std::string_view name);

// Takes the next number from `<folder>/alert.count`. False when the counter
// file cannot be opened, locked or written.
[[nodiscard]] bool take_alert_number(const std::string& folder, uint32_t* number);
// The number taken last, without taking one (0 when there is no counter).
uint32_t peek_alert_number(const std::string& folder);

// Removes the "%.8X.alert.tmp" files that writers killed before they finished
// left in `folder` (their alert was never announced; its number stays taken).
// Called at a program's start, before any writer runs. Returns how many.
int remove_unfinished_alert_files(const std::string& folder);

// The level of a Level text: a decimal number as it stands, or a word (see
// above). nullopt for any other text.
std::optional<uint32_t> parse_alert_level(std::string_view text);

// Writes a new alert file of `folder`: takes a number, asks `content_for` for
// the file's text under that number, writes "%.8X.alert.tmp" and renames it to
// "%.8X.alert" without replacing a file; a number whose file already exists is
// skipped for the next. The number used, or nullopt when the counter or the
// file cannot be written or `content_for` gives nothing.
std::optional<uint32_t> publish_alert_file(
    const std::string& folder, const std::function<std::optional<std::string>(uint32_t)>& content_for);

}  // namespace vr::proto
