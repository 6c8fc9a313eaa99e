// Building a report from result files (see report_template.h).
#include "server/reports/report_template.h"

#include <cstdio>

#include "common/base/file_util.h"
#include "common/ini/ini_text.h"
#include "server/reports/result_checks.h"

namespace vr::reports {
namespace {

bool istarts_with(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && ini_text::iequals(text.substr(0, head.size()), head);
}

// The key's string value when it has one of that type, else nullopt.
std::optional<std::string> string_key(IniDocument& doc, int section, std::string_view name) {
  // A key of another type counts as missing, so callers need no type check of their own.
  const int key = doc.FindKey(section, name);
  std::string out;
  if (key < 0 || doc.GetKeyType(section, key) != kIniString || doc.GetString(section, key, out) != kIniOk) {
    return std::nullopt;
  }
  return out;
}

std::optional<int32_t> long_key(IniDocument& doc, int section, std::string_view name) {
  const int key = doc.FindKey(section, name);
  int32_t out = 0;
  if (key < 0 || doc.GetLong(section, key, out) != kIniOk) return std::nullopt;
  return out;
}

// The value keys of a result are renamed after the result's date and time.
std::string value_stamp(const ReportMoment& m) {
  char out[64];
  // Month, day, year, then the time, each padded with zeros: 9 March 2024 at 14:05:07 gives
  // "03092024140507". With the month in front, these names do not sort by time across years.
  std::snprintf(out, sizeof out, "%.2u%.2u%.4u%.2u%.2u%.2u", m.date.month, m.date.day, m.date.year, m.time.hours,
                m.time.minutes, m.time.seconds);
  return out;
}

}  // namespace

ReportTemplate::ReportTemplate(MachineLookup machines) : machines_(std::move(machines)) {}

// Rebuilds the lookups from the document, with names in lower case. merge_sections calls it only
// when the number of sections has changed, so code that adds a key to "Machines" or
// "ReportSection" must also put it into the matching set.
void ReportTemplate::reindex() {
  section_index_.clear();
  machine_keys_.clear();
  report_section_keys_.clear();
  const int sections = GetSectionCount();
  for (int s = 0; s < sections; ++s) {
    std::string name;
    if (GetSectionName(s, name) != kIniOk) continue;
    section_index_.emplace(ini_text::to_lower(name), s);  // the first of a name wins, as FindSection
  }
  auto keys_of = [this](const char* section, std::unordered_set<std::string>& out) {
    const int s = FindSection(section);
    // A missing section gives s = -1, the loop does not run and the set stays empty.
    for (int k = 0; s >= 0 && k < GetKeyCount(s); ++k) {
      std::string key;
      if (GetKeyName(s, k, key) == kIniOk) out.insert(ini_text::to_lower(key));
    }
  };
  keys_of("Machines", machine_keys_);
  keys_of("ReportSection", report_section_keys_);
  indexed_sections_ = sections;
}

// Must run before any merge: it clears the counters and creates the three sections that
// MergeResultText looks for. Returns 0, 7 when a section cannot be added, or 8 when a key of
// [General] cannot.
int ReportTemplate::WriteReportHeader() {
  total_files_ = 0;
  counts_.fill(0);
  if (AddSection("General") != kIniOk) return 7;
  // Relies on AddSection appending, so that the new section has the last index.
  const int g = GetSectionCount() - 1;
  const auto& s = period_start;
  const auto& e = period_end;
  if (AddDate(g, "StartDate", s.date.month, s.date.day, s.date.year) != kIniOk ||
      AddTime(g, "StartTime", s.time.hours, s.time.minutes, s.time.seconds) != kIniOk ||
      AddDate(g, "EndDate", e.date.month, e.date.day, e.date.year) != kIniOk ||
      AddTime(g, "EndTime", e.time.hours, e.time.minutes, e.time.seconds) != kIniOk ||
      AddString(g, "Template", template_name) != kIniOk || AddString(g, "Description", description) != kIniOk) {
    return 8;
  }
  if (AddSection("Machines") != kIniOk || AddSection("ReportSection") != kIniOk) return 7;
  reindex();
  return 0;
}

// A file that cannot be read gets the same code as one with a bad format. Nothing is counted here;
// the caller hands the code to CountResult.
int ReportTemplate::MergeResultIntoReport(const std::string& path) {
  const auto bytes = read_file(path);
  if (!bytes) return kMergeBadFormat;
  return MergeResultText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// A result that fails here is turned away before MergeResultText parses the whole document.
int ReportTemplate::check_strict_head(std::string_view text, ResultHead* head) {
  // The [General] part alone is read and checked first.
  IniDocument general;
  if (general.LoadText(text, "General") != kIniOk) return kMergeBadFormat;
  const int g = general_section(general);
  if (g < 0) return kMergeBadFormat;
  return check_head(general, true, head);
}

// The first failed check decides the code, so the order matters for the counters: under strict
// checks a result of another template that also lies outside the period counts as
// kMergeBadTemplate. Without strict checks the status, template and period are skipped, but the
// machine, the date and the machine selection are still looked at.
int ReportTemplate::check_head(IniDocument& doc, bool strict_checks, ResultHead* head) {
  const int g = general_section(doc);
  if (strict_checks) {
    if (int rc = check_status(doc, g)) return rc;
  }
  if (int rc = read_machine(doc, g, machines_, head)) return rc;
  if (strict_checks) {
    if (int rc = check_template(doc, g, template_name)) return rc;
  }
  if (int rc = read_moment(doc, g, &head->moment)) return rc;
  // Both ends belong to the period: a result dated exactly at period_start or period_end is
  // accepted.
  if (strict_checks &&
      (compare_moments(head->moment, period_start) < 0 || compare_moments(head->moment, period_end) > 0)) {
    return kMergeBadTime;
  }
  // An empty list means no restriction. The comparison uses the id in `head`, so it has to come
  // after read_machine.
  if (!selected_machines.empty()) {
    bool found = false;
    for (uint32_t id : selected_machines) found = found || id == head->machine_id;
    if (!found) return kMergeBadMachine;
  }
  return kMergeOk;
}

int ReportTemplate::MergeResultText(std::string_view text) {
  // A result is a text document: a NUL byte means a binary or damaged file.
  if (text.find('\0') != std::string_view::npos) return kMergeBadFormat;
  ResultHead head;
  // `head` must be filled before merge_sections uses it: here from [General] alone, or, without
  // strict checks, further down from the fully loaded result.
  if (strict) {
    if (int rc = check_strict_head(text, &head)) return rc;
  }
  IniDocument result;
  if (result.LoadText(text) != kIniOk || general_section(result) < 0) return kMergeBadFormat;
  // These two lines search the report being built, not the result; they fail when
  // WriteReportHeader has not prepared it.
  if (FindSection("ReportSection") < 0) return kMergeBadFormat;
  if (FindSection("General") < 0 || FindSection("Machines") < 0) return kMergeBadReport;
  if (!strict) {
    if (int rc = check_head(result, false, &head)) return rc;
  }
  return merge_sections(result, head);
}

int ReportTemplate::merge_sections(IniDocument& result, const ResultHead& head) {
  // Catches sections added by other means than find_or_add_target, which keeps the count in step
  // itself.
  if (indexed_sections_ != GetSectionCount()) reindex();
  const std::string machine_key = ini_text::to_lower(head.machine_name);
  // Each machine is listed once, however many of its results are merged; "PC1" and "pc1" share the
  // entry, written as first met.
  if (!machine_keys_.contains(machine_key)) {
    const uint32_t ip = head.known ? head.known->ipv4 : 0;
    // The highest byte comes first: 0xC0A80105 is written as 192.168.1.5. A machine without a
    // register entry gets 0.0.0.0.
    if (AddIp(FindSection("Machines"), head.machine_name, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
              ip & 0xFF) != kIniOk) {
      return kMergeBadValue;
    }
    machine_keys_.insert(machine_key);
  }
  const std::string stamp = value_stamp(head.moment);
  for (int s = 0; s < result.GetSectionCount(); ++s) {
    std::string name;
    if (result.GetSectionName(s, name) != kIniOk) return kMergeBadValue;
    // The mere presence of an "Exclude" key keeps a section out; its value is not read.
    if (ini_text::iequals(name, "General") || result.FindKey(s, "Exclude") >= 0) continue;
    if (int rc = merge_section(result, s, stamp, head)) return rc;
  }
  return kMergeOk;
}

// Uses the index instead of a search through the sections, which grow with every machine and
// result section. Returns -1 when the section cannot be added.
int ReportTemplate::find_or_add_target(const std::string& name) {
  const std::string lower = ini_text::to_lower(name);
  if (auto it = section_index_.find(lower); it != section_index_.end()) return it->second;
  if (AddSection(name) != kIniOk) return -1;
  const int index = GetSectionCount() - 1;
  section_index_.emplace(lower, index);
  // Without this, the next merge would see a changed count and rebuild the whole index.
  indexed_sections_ = GetSectionCount();
  return index;
}

// Writes the value under `name`, which may differ from the source key, and keeps its type.
// kIniNotFound stands for a source value that is unreadable or of an unhandled type; other
// failures come from the Add call, and callers use this difference to skip the one and fail on the
// other.
int ReportTemplate::copy_value(IniDocument& from, int section, int key, int target, std::string_view name) {
  uint32_t v[4] = {};
  int32_t l = 0;
  std::string text;
  switch (from.GetKeyType(section, key)) {
    case kIniLong:
      if (from.GetLong(section, key, l) != kIniOk) return kIniNotFound;
      return AddLong(target, name, l);
    case kIniULong:
      if (from.GetULong(section, key, v[0]) != kIniOk) return kIniNotFound;
      return AddULong(target, name, v[0]);
    case kIniDate:
      if (from.GetDate(section, key, v[0], v[1], v[2]) != kIniOk) return kIniNotFound;
      return AddDate(target, name, v[0], v[1], v[2]);
    case kIniTime:
      if (from.GetTime(section, key, v[0], v[1], v[2]) != kIniOk) return kIniNotFound;
      return AddTime(target, name, v[0], v[1], v[2]);
    case kIniIp:
      if (from.GetIp(section, key, v[0], v[1], v[2], v[3]) != kIniOk) return kIniNotFound;
      return AddIp(target, name, v[0], v[1], v[2], v[3]);
    case kIniString:
      if (from.GetString(section, key, text) != kIniOk) return kIniNotFound;
      return AddString(target, name, text);
    default:
      return kIniNotFound;
  }
}

// Each pair of result section and machine has its own section in the report: "Disk" from "PC1"
// goes to "Disk.PC1". Further results of that machine add their values there, told apart by the
// stamp.
int ReportTemplate::merge_section(IniDocument& result, int s, const std::string& stamp, const ResultHead& head) {
  std::string name;
  if (result.GetSectionName(s, name) != kIniOk) return kMergeBadValue;
  const std::string lower = ini_text::to_lower(name);
  if (!report_section_keys_.contains(lower)) {
    // The first result that brings a section decides its displayed text: its "Name" string, or the
    // section name when there is none.
    const std::string shown = string_key(result, s, "Name").value_or(name);
    if (AddString(FindSection("ReportSection"), name, shown) != kIniOk) return kMergeBadValue;
    report_section_keys_.insert(lower);
  }
  const int target = find_or_add_target(name + "." + head.machine_name);
  if (target < 0) return kMergeBadValue;

  // A key that is written to the target is copied with its type; a failed write
  // (a name or text the report cannot hold) fails the merge.
  auto copy_named = [&](std::string_view key_name) -> int {
    const int key = result.FindKey(s, key_name);
    // The first value met stays: a key already in the target is not overwritten by a later result.
    // A key missing from the result is no error.
    if (key < 0 || FindKey(target, key_name) >= 0) return kIniOk;
    const int rc = copy_value(result, s, key, target, key_name);
    return rc == kIniNotFound ? kIniOk : rc;
  };

  // Chart sections are treated specially only without strict checks; they return early, so the
  // operation and value steps below do not apply to them.
  if (!strict && istarts_with(name, "SUMMARY_CHART_")) {
    const struct {
      const char* key;
      IniKeyType type;
    } chart_keys[] = {{"ChartName", kIniString}, {"ChartType", kIniString}, {"ChartDate", kIniDate},
                      {"ChartExpire", kIniLong}};
    for (const auto& ck : chart_keys) {
      const int key = result.FindKey(s, ck.key);
      // A chart key with an unexpected type is passed over and does not fail the merge.
      if (key < 0 || result.GetKeyType(s, key) != ck.type) continue;
      if (copy_named(ck.key) != kIniOk) return kMergeBadValue;
    }
    for (int k = 0; k < result.GetKeyCount(s); ++k) {
      std::string key_name;
      if (result.GetKeyName(s, k, key_name) != kIniOk || !istarts_with(key_name, "ChartSerie") ||
          result.GetKeyType(s, k) != kIniString) {
        continue;
      }
      // The series keep their own key names instead of the stamp. Any failure here fails the
      // merge, including a value that cannot be read, unlike in the value loop at the end.
      if (copy_value(result, s, k, target, key_name) != kIniOk) return kMergeBadValue;
    }
    return kMergeOk;
  }

  // The operation and its limits are taken together from the first result that has an operation,
  // so that they always come from the same file.
  if (FindKey(target, "Operation") < 0) {
    if (const auto operation = string_key(result, s, "Operation")) {
      if (AddString(target, "Operation", *operation) != kIniOk) return kMergeBadValue;
      const auto expire = long_key(result, s, "Expire");
      const auto type_of = [&](const char* key) {
        const int k = result.FindKey(s, key);
        return k < 0 ? kIniNone : result.GetKeyType(s, k);
      };
      // The sum rules look at the type of "Value", the date rules at "Date". With "dateauto", a
      // date in "Date" and an "Expire" of 30, the target gets both keys; with "dateautosum" it
      // gets only "Expire", since the value itself is copied by the loop below. Without a readable
      // "Expire" neither rule adds anything.
      const bool sum_rule = ini_text::iequals(*operation, "dateautosum") || ini_text::iequals(*operation, "negdateautosum");
      const bool date_rule = ini_text::iequals(*operation, "dateauto") || ini_text::iequals(*operation, "negdateauto");
      if (sum_rule && expire && (type_of("Value") == kIniDate || type_of("Value") == kIniString)) {
        if (AddLong(target, "Expire", *expire) != kIniOk) return kMergeBadValue;
      } else if (date_rule && expire && (type_of("Date") == kIniDate || type_of("Date") == kIniString)) {
        if (copy_named("Date") != kIniOk || AddLong(target, "Expire", *expire) != kIniOk) return kMergeBadValue;
      }
    }
  }
  if (!strict && string_key(result, s, "Resolver") && copy_named("Resolver") != kIniOk) return kMergeBadValue;

  for (int k = 0; k < result.GetKeyCount(s); ++k) {
    std::string key_name;
    if (result.GetKeyName(s, k, key_name) != kIniOk || !istarts_with(key_name, "value")) continue;
    // The source key's name is dropped: "Value" and "Value2" of one result are both added under
    // the same stamp.
    const int rc = copy_value(result, s, k, target, stamp);
    if (rc != kIniOk && rc != kIniNotFound) return kMergeBadValue;  // an unreadable value is skipped
  }
  return kMergeOk;
}

// Call once for each file walked. A code outside the table still raises the total, but no counter
// of its own.
void ReportTemplate::CountResult(int code) {
  ++total_files_;
  if (code >= 0 && code < static_cast<int>(counts_.size())) ++counts_[static_cast<size_t>(code)];
}

uint32_t ReportTemplate::count_of(int code) const {
  return code >= 0 && code < static_cast<int>(counts_.size()) ? counts_[static_cast<size_t>(code)] : 0;
}

// Needs the [General] section from WriteReportHeader and uses the same codes, 7 for the section
// and 8 for a key. Unfinished results and kMergeBadReport have no line of their own, so the listed
// counts can add up to less than TotalFiles: 10 files with 7 valid and 3 unfinished show 10, 7 and
// zeros.
int ReportTemplate::WriteReportTotals() {
  const int g = FindSection("General");
  if (g < 0) return 7;
  const struct {
    const char* name;
    uint32_t value;
  } totals[] = {{"TotalFiles", total_files_},          {"TotalValid", count_of(kMergeOk)},
                {"InvalidFormat", count_of(kMergeBadFormat)}, {"InvalidType", count_of(kMergeBadType)},
                {"InvalidData", count_of(kMergeBadValue)},    {"InvalidIP", count_of(kMergeBadMachine)},
                {"InvalidName", count_of(kMergeNoName)},      {"InvalidTime", count_of(kMergeBadTime)},
                {"InvalidTemplate", count_of(kMergeBadTemplate)}};
  for (const auto& t : totals) {
    if (AddLong(g, t.name, static_cast<int32_t>(t.value)) != kIniOk) return 8;
  }
  return 0;
}

// The array carries no names, so a counter is known only by its position: the total first, then
// ten codes, including the two that WriteReportTotals leaves out. Changing the order changes what
// a reader takes each number for.
std::array<uint32_t, 11> ReportTemplate::failure_counters() const {
  return {total_files_,
          count_of(kMergeOk),
          count_of(kMergeBadTime),
          count_of(kMergeBadMachine),
          count_of(kMergeBadTemplate),
          count_of(kMergeNotFinished),
          count_of(kMergeNoName),
          count_of(kMergeBadFormat),
          count_of(kMergeBadValue),
          count_of(kMergeBadType),
          count_of(kMergeBadReport)};
}

}  // namespace vr::reports
