// ReportModel's computations per report item: the summary value over all
// computers (WriteAggregate) and the item's rows (ReportItemCompute).
//
// An aggregate is armed by the "sum" or "avg" rule of a computer's section and
// then adds up the long, unsigned and time values it meets, each kind in 64
// bits; a date rule ("dateautosum", "negdateautosum") counts the computers whose
// date lies within (or past) the section's Expire days instead.
#include <string>

#include "common/ini/ini_text.h"
#include "console/reports/report_model.h"
#include "console/reports/report_texts.h"

namespace vr::console {
namespace {

// kNone ignores values, kArmed has a rule but no value yet, and the other three name the kind of
// value met last, which selects the sum to print.
enum class Kind { kNone, kArmed, kLong, kULong, kTime };
// kSum counts dates that are not older than the Expire days, kNegSum those that are.
enum class DateRule { kNone, kSum, kNegSum };

// Hours are not wrapped at 24: 3725 seconds are passed on as 1, 2, 5 and 90000 seconds as 25, 0,
// 0.
std::string time_text(uint64_t seconds) {
  return report_text::time_text(seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace

// Running state of one item over all its computers. Each kind has its own sum and count, so
// different kinds are never added together, but only the sum chosen by `kind` is written.
struct ReportModel::Aggregate {
  Kind kind = Kind::kNone;
  bool avg = false;
  DateRule rule = DateRule::kNone;
  int32_t expire_days = 0;
  int64_t long_sum = 0;
  uint64_t long_count = 0;
  uint64_t ulong_sum = 0;
  uint64_t ulong_count = 0;
  uint64_t seconds_sum = 0;
  uint64_t seconds_count = 0;
  uint64_t matching = 0;  // computers counted by a date rule

  bool armed() const { return kind != Kind::kNone; }
  void arm(bool average) {
    // Arming again must not lose a kind already set by values; only the choice between sum and
    // average follows the latest rule.
    if (kind == Kind::kNone) kind = Kind::kArmed;
    avg = average;
  }
};

// Adds key `k` of section `s` to an armed aggregate (long, unsigned and time).
void ReportModel::add_value(Aggregate& agg, int s, int k) {
  // Values met before the rule are not added, so within a section the Operation key has to come
  // before the values it covers.
  if (!agg.armed()) return;
  int32_t l = 0;
  uint32_t a = 0, b = 0, c = 0;
  switch (m_doc.GetKeyType(s, k)) {
    case kIniLong:
      (void)m_doc.GetLong(s, k, l);
      agg.long_sum += l;
      ++agg.long_count;
      agg.kind = Kind::kLong;
      break;
    case kIniULong:
      (void)m_doc.GetULong(s, k, a);
      agg.ulong_sum += a;
      ++agg.ulong_count;
      agg.kind = Kind::kULong;
      break;
    case kIniTime:
      (void)m_doc.GetTime(s, k, a, b, c);
      // All time values are added in seconds: 1 h 2 min 5 s adds 3600 + 120 + 5 = 3725.
      agg.seconds_sum += uint64_t{a} * 3600 + uint64_t{b} * 60 + c;
      ++agg.seconds_count;
      agg.kind = Kind::kTime;
      break;
    // Other types change neither a sum nor the kind.
    default:
      break;
  }
}

void ReportModel::write_aggregate_row(const Aggregate& agg, const std::string& title, bool emphasised,
                                      ReportRowWriter& writer) {
  std::string value;
  switch (agg.kind) {
    case Kind::kLong:
      // Date rules reuse kLong as their kind, so the rule has to be asked first; their result is
      // the count of computers, not a sum.
      if (agg.rule != DateRule::kNone) {
        value = std::to_string(agg.matching);
      } else {
        // The count is cast to signed because dividing a negative sum by an unsigned count would
        // turn it into a huge number. The average drops its fraction: 10 over 4 values gives 2.
        const int64_t sum = agg.avg && agg.long_count > 0 ? agg.long_sum / static_cast<int64_t>(agg.long_count)
                                                          : agg.long_sum;
        value = std::to_string(sum);
      }
      break;
    case Kind::kULong:
      value = std::to_string(agg.avg && agg.ulong_count > 0 ? agg.ulong_sum / agg.ulong_count : agg.ulong_sum);
      break;
    case Kind::kTime:
      value = time_text(agg.avg && agg.seconds_count > 0 ? agg.seconds_sum / agg.seconds_count
                                                         : agg.seconds_sum);
      break;
    default:
      return;  // nothing armed, or armed without values
  }
  writer.WriteRow(title, value, emphasised, false);
}

// Takes at most one value per computer and writes one row for the item. With "avg" and the values
// 10, 20 and 33 it writes 63 / 3 = 21. ReportItemCompute, by contrast, adds up all the value keys
// of a section.
void ReportModel::WriteAggregate(const std::string& item, const std::string& title, ReportRowWriter& writer) {
  if (section("ReportSection") < 0 || m_machinesSection < 0 || !ItemHasData(item)) return;
  Aggregate agg;
  std::string name, text;
  for (const Computer& c : m_computers) {
    const int s = item_section(item, c.name);
    if (s < 0 || !section_has_data(s)) continue;
    const int keys = m_doc.GetKeyCount(s);
    for (int k = 0; k < keys; ++k) {
      // Expire is a parameter, not a value. The date rules look it up by name below, so its place
      // in the section does not matter.
      if (m_doc.GetKeyName(s, k, name) != kIniOk || ini_text::iequals(name, "Expire")) continue;
      const IniKeyType type = m_doc.GetKeyType(s, k);
      if (ini_text::iequals(name, "Operation") && type == kIniString) {
        (void)m_doc.GetString(s, k, text);
        if (ini_text::iequals(text, "sum") || ini_text::iequals(text, "avg")) {
          agg.arm(ini_text::iequals(text, "avg"));
        } else if (ini_text::iequals(text, "dateautosum") || ini_text::iequals(text, "negdateautosum")) {
          agg.kind = Kind::kNone;
          agg.avg = false;
          int32_t days = 0;
          // The limit and the rule are set together, and only when Expire reads as a long.
          if (m_doc.GetLong(s, m_doc.FindKey(s, "Expire"), days) == kIniOk) {
            agg.expire_days = days;
            agg.rule = ini_text::iequals(text, "dateautosum") ? DateRule::kSum : DateRule::kNegSum;
          }
        }
        // Goes on to the next key, so the operation itself is not taken as the computer's value.
        continue;
      }
      // The first other key is this computer's value.
      if (type == kIniString && agg.rule != DateRule::kNone) {
        (void)m_doc.GetString(s, k, text);
        // "never" in place of a date counts as past the limit. Any other string is not counted.
        if (agg.rule == DateRule::kNegSum && text == "never") ++agg.matching;
        // Set even when nothing matched, so that a count of 0 is still written.
        agg.kind = Kind::kLong;
      } else if (type == kIniDate && agg.rule != DateRule::kNone) {
        uint32_t month = 0, day = 0, year = 0;
        (void)m_doc.GetDate(s, k, month, day, year);
        const bool older = IsOlderThan(month, day, year, agg.expire_days);
        // One comparison serves both rules: an older date counts under kNegSum, one that is not
        // older under kSum.
        if (older == (agg.rule == DateRule::kNegSum)) ++agg.matching;
        agg.kind = Kind::kLong;
      } else {
        add_value(agg, s, k);
      }
      // Ends the key loop after the first value; later keys of the section are not looked at.
      break;
    }
  }
  write_aggregate_row(agg, title, false, writer);
}

void ReportModel::ReportItemCompute(const std::string& item, const std::string& title, ReportRowWriter& writer,
                                    bool details) {
  // Chart items are written in neither mode.
  if (report_text::starts_with_nocase(item, "SUMMARY_CHART_")) return;
  // The two modes share out the items: "SUMMARY_" items pass only without `details`, all others
  // only with it. Below this line `!details` therefore means a summary item.
  if (report_text::starts_with_nocase(item, "SUMMARY_") == details) return;
  if (section("ReportSection") < 0 || m_machinesSection < 0 || !ItemHasData(item)) return;

  Aggregate agg;
  bool heading = false;
  std::string previous, name, operation;
  for (const Computer& c : m_computers) {
    const int s = item_section(item, c.name);
    if (s < 0) continue;
    // Cleared for each computer so that a section without an Operation does not inherit the
    // previous computer's.
    operation.clear();
    (void)m_doc.GetString(s, m_doc.FindKey(s, "Operation"), operation);
    const bool dateauto = ini_text::iequals(operation, "dateauto");
    const bool negdateauto = ini_text::iequals(operation, "negdateauto");

    // a. The date rule of a "dateauto"/"negdateauto" section.
    bool date_rule = false, expired = false;
    const int date_key = m_doc.FindKey(s, "Date");
    int32_t expire_days = 0;
    // The rule needs both Expire and Date. If either is missing or unreadable, date_rule stays
    // false, the computer is not filtered, and whichever of the two keys exists is listed like an
    // ordinary value.
    if ((dateauto || negdateauto) && m_doc.GetLong(s, m_doc.FindKey(s, "Expire"), expire_days) == kIniOk &&
        date_key >= 0) {
      uint32_t month = 0, day = 0, year = 0;
      std::string text;
      if (m_doc.GetDate(s, date_key, month, day, year) == kIniOk) {
        date_rule = true;
        expired = IsOlderThan(month, day, year, expire_days);
      } else if (m_doc.GetString(s, date_key, text) == kIniOk) {
        date_rule = true;
        // A computer whose date is "never" is treated as expired, whatever the number of days.
        expired = text == "never";
      }
    }
    const bool has_resolver = m_doc.FindKey(s, "Resolver") >= 0;

    // b. Without a resolver the summary shows only what its rule computes.
    if (!details && !has_resolver && !operation.empty() && !ini_text::iequals(operation, "concat")) {
      // For other operations such as "sum" the item ends here for all remaining computers, not
      // just this one. WriteAggregate is what computes their summary value.
      if (!dateauto && !negdateauto) return;
      const int keys = m_doc.GetKeyCount(s);
      std::string text;
      for (int k = 0; k < keys; ++k) {
        // Only keys made of exactly 14 digits are taken as values here; Operation, Date and Expire
        // drop out by this test.
        if (m_doc.GetKeyName(s, k, name) != kIniOk || name.size() != 14) continue;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (m_doc.GetString(s, k, text) != kIniOk) continue;
        writer.WriteRow(title, "", true, false);
        writer.WriteRow(c.name, "", true, false);
        writer.WriteRow(row_label(s, k), text, false, false);
      }
      return;
    }

    // c. The item's heading, once.
    if (!heading) {
      // Written at the first computer that gets this far, before the test for values below, so a
      // computer without values can still bring out the heading.
      heading = true;
      if (details) {
        writer.WriteTitleRow(title);
      } else {
        writer.WriteRow(title, "", true, false);
      }
    }

    // d. Computers without values, or outside the date rule, are left out.
    if (!section_has_data(s)) continue;
    // "dateauto" keeps the computers still within the limit and "negdateauto" those past it. With
    // Expire 30, a date 45 days old is dropped by the first and kept by the second.
    if (date_rule && ((expired && dateauto) || (!expired && negdateauto))) continue;

    // e. The computer's row, highlighted when a resolver applies to it.
    const int keys = m_doc.GetKeyCount(s);
    bool resolver_row = false;
    std::string text;
    // A separate pass ahead of the values, because the computer's row must stand above them and
    // its look depends on whether a resolver is found.
    for (int k = 0; k < keys; ++k) {
      if (m_doc.GetKeyName(s, k, name) != kIniOk || !ini_text::iequals(name, "Resolver")) continue;
      if (m_doc.GetString(s, k, text) != kIniOk) continue;
      AddResolverComputer(text, c.name, c.ip[0], c.ip[1], c.ip[2], c.ip[3]);
      // Every Resolver key registers the computer, but its row is written only once.
      if (!resolver_row) {
        resolver_row = true;
        writer.WriteRow(c.name, "", true, true);
      }
    }
    if (!resolver_row) {
      // Without a resolver of its own, a computer in a summary item is still highlighted while the
      // model holds resolver templates.
      const bool highlighted = !details && !m_resolverTemplates.empty();
      writer.WriteRow(c.name, "", !highlighted, highlighted);
    }

    // f. The values, labelled by their time stamps.
    for (int k = 0; k < keys; ++k) {
      if (m_doc.GetKeyName(s, k, name) != kIniOk || ini_text::iequals(name, "Resolver")) continue;
      // Once the date rule has used these two keys they are not shown as values.
      if (date_rule && (ini_text::iequals(name, "Date") || ini_text::iequals(name, "Expire"))) continue;
      if (ini_text::iequals(name, "Operation")) {
        // Arms the aggregate for the keys that follow. A section under a date rule does not arm
        // it, and the Operation key itself is never written as a row.
        if (m_doc.GetString(s, k, text) == kIniOk && !date_rule) {
          if (ini_text::iequals(text, "sum") || ini_text::iequals(text, "avg")) agg.arm(ini_text::iequals(text, "avg"));
        }
        continue;
      }
      writer.WriteRow(report_text::unless_repeated(row_label(s, k), previous), value_text(s, k), false, false);
      // Unarmed, this does nothing; armed, each value written above also enters the total if it is
      // a long, unsigned or time.
      add_value(agg, s, k);
    }
  }
  // The total follows the last computer as an emphasised row, and is left out when no value was
  // added.
  write_aggregate_row(agg, title, true, writer);
}

}  // namespace vr::console
