// The new task's event head, summary texts, clock warning and log line (see
// new_task_record.h).
#include "console/tasks/new_task_record.h"

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/base/bytes.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// Makes an event record from the schedule page's input, and the summary, warning and log texts
// around it. BuildScheduleRecord does not refuse a scheduled task without a name;
// ScheduleInputError has to be asked before it. The summary date and time and NewTaskLogHead read
// the finished record, while NewTaskLogTail takes the script and targets from the task file. A
// date or time field without a value holds kNoValue, for which the summary functions return an
// empty text.
constexpr uint32_t kNoValue = 0xFFFFFFFFu;
constexpr int kClockTolerance = 10;  // seconds the server may be ahead unnoticed
constexpr size_t kLogNameChars = 64;

// The list texts and the summary texts of kinds 1-9 (the string table has gaps).
constexpr uint32_t kListTexts[kRepetitionCount] = {
    kTextRepeatOneTimeOnly,    kTextRepeatEveryHour, kTextRepeatEvery6Hours,
    kTextRepeatEvery12Hours,   kTextRepeatEveryDay,  kTextRepeatEveryTwoDays,
    kTextRepeatEveryThreeDays, kTextRepeatWeekly,    kTextRepeatMonthly};
// Must keep the order of kListTexts: list position 3 becomes kind 4, which picks entry 3 here,
// every 12 hours in both tables.
constexpr uint32_t kSummaryTexts[kRepetitionCount] = {
    kTextSummaryOneTimeOnly,    kTextSummaryEveryHour, kTextSummaryEvery6Hours,
    kTextSummaryEvery12Hours,   kTextSummaryDaily,     kTextSummaryEveryTwoDays,
    kTextSummaryEveryThreeDays, kTextSummaryWeekly,    kTextSummaryMonthly};

// `text` with its placeholders replaced in order, each looked for behind the
// value put in before it (the texts are never used as formats, and a value
// holding a placeholder stays as it is).
std::string fill(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  size_t from = 0;
  for (const auto& [token, value] : values) {
    const size_t at = text.find(token, from);
    // A placeholder that is not found ends the filling, and the rest of the text stays as it is.
    // The values must therefore come in the order in which the text holds its placeholders.
    if (at == std::string::npos) break;
    text.replace(at, token.size(), value);
    // Skips the inserted value: "%s %s" with "a%s" and "b" gives "a%s b".
    from = at + value.size();
  }
  return text;
}

std::string two_digits(uint32_t v, int width = 2) {
  char buffer[16];
  // The width is a minimum: 7 gives "07", or "0007" at width 4, and a longer number is not cut.
  std::snprintf(buffer, sizeof buffer, "%0*u", width, v);
  return buffer;
}

// At most `chars` characters of UTF-8 text.
std::string cut_chars(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut waits for the
    // start of the next character, so the last one stays whole: "aéb" cut to 2 characters keeps 3
    // bytes.
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      if (count == chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// The text cut to a fixed field of the record (kept NUL, whole characters).
std::string fit_field(const std::string& text, size_t field_size) {
  return text.substr(0, fit_text_length(text, field_size));
}

}  // namespace

std::vector<std::string> RepetitionTexts() {
  std::vector<std::string> texts;
  for (uint32_t id : kListTexts) texts.push_back(LoadResCString(id));
  return texts;
}

std::string ScheduleInputError(const ScheduleInput& input) {
  // Only a scheduled task needs a name; BuildScheduleRecord gives an unnamed immediate one a name.
  return input.scheduled && input.name.empty() ? LoadResCString(kTextNewTaskEnterTaskName) : std::string();
}

uint32_t ScheduleKind(const ScheduleInput& input) {
  if (!input.scheduled) return 0;
  // A position outside the list, such as -1 for no selection, falls back to the first entry and
  // gives kind 1.
  const int position = input.repetition < 0 || input.repetition >= kRepetitionCount ? 0 : input.repetition;
  return static_cast<uint32_t>(position + 1);
}

proto::SchedEventRecord BuildScheduleRecord(const ScheduleInput& input) {
  proto::SchedEventRecord r;
  r.day = input.date.valid ? input.date.day : kNoValue;
  r.month = input.date.valid ? input.date.month : kNoValue;
  r.year = input.date.valid ? input.date.year : kNoValue;
  r.second = input.time.valid ? input.time.second : kNoValue;
  r.minute = input.time.valid ? input.time.minute : kNoValue;
  r.hour = input.time.valid ? input.time.hour : kNoValue;
  // The kinds end at 9 and so leave the bit for waiting free: kind 3 with the box set becomes
  // 0x23.
  r.kind = ScheduleKind(input) | (input.run_when_online ? proto::kSchedKindWaitForClient : 0u);
  r.flags = input.scheduled ? kSchedFlagsScheduled : kSchedFlagsImmediate;
  const std::string name = !input.scheduled && input.name.empty() ? LoadResCString(kTextNewTaskUnknown) : input.name;
  r.name = fit_field(name, proto::SchedEventRecord::kNameSize);
  std::string text;
  for (size_t i = 0; i < input.description.size(); ++i) {
    const char c = input.description[i];
    // CR LF is taken as one line end, and the extra step skips its LF. A CR without LF goes to the
    // last branch and is kept.
    if (c == '\r' && i + 1 < input.description.size() && input.description[i + 1] == '\n') {
      text += "  ";
      ++i;
    } else if (c == '\n') {
      text += "  ";
    } else {
      text += c;
    }
  }
  // Cut only after the line ends are replaced, since a lone LF grows from one byte to two.
  r.description = fit_field(text, proto::SchedEventRecord::kDescriptionSize);
  return r;
}

std::string RunSummaryText(uint32_t kind) {
  // The waiting bit goes first, or 0x23 would fail the range check; as 3 it picks entry 2, every 6
  // hours.
  const uint32_t k = kind & ~proto::kSchedKindWaitForClient;
  if (k == 0 || k > kRepetitionCount) return LoadResCString(kTextImmediately);
  return LoadResCString(kSummaryTexts[k - 1]);
}

std::string SummaryDateText(const proto::SchedEventRecord& record) {
  if (record.day == kNoValue || record.month == kNoValue || record.year == kNoValue) return {};
  std::tm t{};
  t.tm_mday = static_cast<int>(record.day);
  // std::tm counts months from 0 and years from 1900, so March 2024 is stored as 2 and 124.
  t.tm_mon = static_cast<int>(record.month) - 1;
  t.tm_year = static_cast<int>(record.year) - 1900;
  // Noon keeps the date clear of clock changes around midnight, and -1 below lets mktime decide on
  // daylight saving time.
  t.tm_hour = 12;
  t.tm_isdst = -1;
  // Needed even though its time value is not used: it fills in the weekday that %A prints. It also
  // carries over days past the month's end, so 31 April becomes 1 May.
  if (std::mktime(&t) == static_cast<std::time_t>(-1)) return {};
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, " %A, %B %d, %Y", &t);
  return std::string(buffer, n);
}

std::string SummaryTimeText(const proto::SchedEventRecord& record) {
  if (record.hour == kNoValue || record.minute == kNoValue || record.second == kNoValue) return {};
  const std::string clock = two_digits(record.hour) + ":" + two_digits(record.minute) + ":" + two_digits(record.second);
  // The three fields are replaced as one placeholder, so the text must hold exactly this sequence
  // for the clock to appear.
  return fill(LoadResCString(kTextServerTime), {{"%02d:%02d:%02d", clock}});
}

std::optional<std::string> ClockWarningText(uint32_t server_time, uint32_t local_time) {
  // Must come before the unsigned subtraction, which would turn a server behind the local clock
  // into a huge lead.
  if (server_time == 0 || server_time <= local_time) return std::nullopt;
  const uint32_t ahead = server_time - local_time;
  if (ahead <= kClockTolerance) return std::nullopt;
  // Hours are not wrapped into days: 3725 seconds give 1, 2 and 5, and 90000 give 25 hours.
  const std::string difference = fill(LoadResCString(kTextHoursMinsSeconds), {{"%H", std::to_string(ahead / 3600)},
                                                                              {"%M", std::to_string(ahead / 60 % 60)},
                                                                              {"%S", std::to_string(ahead % 60)}});
  return fill(LoadResCString(kTextTimeDifferenceBetweenComputerServer), {{"%s", difference}});
}

namespace {

// The ids ("%08X") of a target section's "%04d" keys from "0000" up to the
// first missing or unreadable one.
std::vector<uint32_t> target_ids(const IniTreeDb& task_file, const char* section) {
  // One pass over the section: a look-up per key would scan it every time.
  std::unordered_map<std::string, std::string> values;
  // emplace keeps the first value when a key occurs twice.
  for (const auto& line : task_file.SectionKeys(section)) values.emplace(line.key, line.raw_value);
  std::vector<uint32_t> ids;
  // The number of keys bounds the search. With 0000, 0001 and 0003 present, the gap at 0002 ends
  // it after two ids.
  for (size_t i = 0; i < values.size(); ++i) {
    char key[24];
    std::snprintf(key, sizeof key, "%04zu", i);
    const auto it = values.find(key);
    if (it == values.end()) break;
    std::string text = it->second;
    // The length test keeps a lone quote, which is both first and last character, from being taken
    // for a pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    unsigned int id = 0;
    // Reads hex digits up to the first other character; a value that starts with none ends the
    // list and is not skipped.
    if (std::sscanf(text.c_str(), "%x", &id) != 1) break;
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

std::vector<uint32_t> DestinationIds(const IniTreeDb& task_file) { return target_ids(task_file, "Destination"); }

std::vector<uint32_t> TargetGroupIds(const IniTreeDb& task_file) { return target_ids(task_file, "Target_Groups"); }

std::string NewTaskLogHead(const proto::SchedEventRecord& r) {
  const std::string line = fill(LoadResCString(kTextNewTaskTask), {{"%s", r.name}, {"%s", r.description}});
  // Returns before the date fields are read, since an immediate task has no start to report.
  if (r.flags == kSchedFlagsImmediate) return line + LoadResCString(kTextNotScheduled);
  // The day, month and time placeholders look alike, so only this order ties each value to its
  // place in the text.
  const std::string start = fill(LoadResCString(kTextStartDateStartTime), {{"%02d", two_digits(r.day)},
                                                                           {"%02d", two_digits(r.month)},
                                                                           {"%04d", two_digits(r.year, 4)},
                                                                           {"%02d", two_digits(r.hour)},
                                                                           {"%02d", two_digits(r.minute)},
                                                                           {"%02d", two_digits(r.second)}});
  return line + LoadResCString(kTextScheduled) + start;
}

std::string NewTaskLogTail(const IniTreeDb& task_file, const std::vector<std::string>& client_names,
                           const std::vector<TargetGroupNames>& groups) {
  std::string tail;
  std::string script_name;
  // Without a script name the template part is left out and the line goes on with the targets.
  if (task_file.GetValue("Script", "Name", script_name) == 1) {
    tail += fill(LoadResCString(kTextBasedTemplate), {{"%s", script_name}});
  }
  tail += LoadResCString(kTextClient);
  std::string targets;
  // Clients and groups go into one list, with a comma before each entry once there is text: "PC1,
  // PC2, group Office (PC3, PC4)".
  auto add = [&targets](const std::string& text) { targets += (targets.empty() ? "" : ", ") + text; };
  for (const std::string& name : client_names) add(cut_chars(name, kLogNameChars));
  // A group target runs on the clients the group holds when the task runs: the
  // line names the group and the clients it holds now.
  for (const TargetGroupNames& g : groups) {
    std::string text = "group " + cut_chars(g.name, kLogNameChars);
    // A group without clients is named without parentheses.
    if (!g.clients.empty()) {
      text += " (";
      for (size_t i = 0; i < g.clients.size(); ++i) text += (i ? ", " : "") + cut_chars(g.clients[i], kLogNameChars);
      text += ")";
    }
    add(text);
  }
  return tail + targets;
}

}  // namespace vr::console
