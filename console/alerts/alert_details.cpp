// The alert detail pane's rules (see alert_details.h).
#include "console/alerts/alert_details.h"

#include <algorithm>

#include "common/proto/alert_files.h"
#include "console/res/text_ids.h"
#include "console/shell/core/result_files.h"
#include "console/shell/widgets/ListPaneModel.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// Sixteen hexadecimal digits plus the four characters of ".rsp". ResultLocalName cuts exactly this
// many characters off the end before it checks them.
constexpr size_t kResultNameLength = 20;  // "%08x%08x.rsp"
constexpr char kNoProducts[] = "No Products Installed.";

QString Local(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Folds only the ASCII letters, by adding 32 to a capital, so the result does not depend on the
// locale and bytes of other UTF-8 characters must match exactly. An empty prefix matches every
// text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i], b = prefix[i];
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b)) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// Cuts at whichever separator comes last, so mixed paths work too; a path that ends in a separator
// gives an empty name.
std::string_view BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The sections of a file in order, each once.
std::vector<std::string> SectionsOnce(const IniTreeDb& db) {
  std::vector<std::string> out;
  for (const std::string& name : db.SectionNames()) {
    // Callers look keys up by section name alone, so a name listed twice would put the same rows
    // into the pane again.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& s) { return EqualsNoCase(s, name); });
    if (!seen) out.push_back(name);
  }
  return out;
}

}  // namespace

std::optional<std::string> AlertLocalName(std::string_view server_path) {
  const std::string_view base = BaseName(server_path);
  if (!proto::is_alert_file_name(base)) return std::nullopt;
  return std::string(base);
}

int64_t AlertIdFromName(std::string_view server_path) {
  const auto name = AlertLocalName(server_path);
  if (!name) return -1;
  // The name check has already established the hexadecimal digits, so the conversion does not
  // throw. "0000001A.alert" gives 26; the 64-bit result keeps FFFFFFFF (4294967295) distinct from
  // the -1 of a refused path.
  return static_cast<int64_t>(std::stoul(name->substr(0, 8), nullptr, 16));
}

std::optional<std::string> ResultLocalName(std::string_view task_value) {
  // Must come before the subtraction below, which would wrap around for a shorter text and make
  // substr throw.
  if (task_value.size() < kResultNameLength) return std::nullopt;
  const std::string_view name = task_value.substr(task_value.size() - kResultNameLength);
  if (!is_task_result_name(name)) return std::nullopt;
  return std::string(name);
}

std::string UnquoteValue(std::string_view raw) {
  if (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  // Emptiness is tested again because a value that was a single quote is empty by now. Only one
  // quote goes from each end, so ""a"" becomes "a" with its inner quotes kept.
  if (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  return std::string(raw);
}

std::vector<AlertTextLine> AlertTextLines(const IniTreeDb& alert) {
  std::vector<AlertTextLine> out;
  for (const std::string& section : SectionsOnce(alert)) {
    for (const IniTreeDb::KeyLine& k : alert.SectionKeys(section)) {
      const bool line = StartsWithNoCase(k.key, "Line");
      if (line || StartsWithNoCase(k.key, "Value")) out.push_back({UnquoteValue(k.raw_value), line});
    }
  }
  return out;
}

std::vector<DetailRow> AlertDetailRows(const IniTreeDb& alert) {
  std::vector<DetailRow> rows;
  for (const AlertTextLine& l : AlertTextLines(alert)) {
    DetailRow row;
    row.text = QStringLiteral(" ") + Local(l.text);
    row.bold = l.line;
    rows.push_back(row);
  }
  return rows;
}

std::string AlertTaskValue(const IniTreeDb& alert) {
  std::string task;
  // Any result other than 1 counts as no task. The empty text is then refused by ResultLocalName,
  // being shorter than a result name.
  if (alert.GetValue("General", "Task", task) != 1) return {};
  return task;
}

int AppendTaskSummary(const IniTreeDb& result, std::vector<DetailRow>& rows) {
  rows.push_back({});
  rows.push_back({QString(36, QLatin1Char('-'))});
  rows.push_back({});
  const std::vector<std::string> sections = SectionsOnce(result);
  if (sections.empty()) {
    rows.push_back({ResText(kTextAlertsEmptyReponseFile)});
    // The separator rows were appended above, so front() exists even when the caller passed no
    // rows; otherwise it is the alert's own first row that turns bold.
    rows.front().bold = true;
    return kSummaryEmpty;
  }
  auto labelled = [&rows](uint32_t label, const std::string& value, bool bold) {
    DetailRow row{ResText(label), Local(value)};
    row.bold = bold;
    rows.push_back(row);
  };
  for (const std::string& section : sections) {
    // Kept as an index because later push_back calls may move the rows in memory. The row is
    // appended blank first, and Name, Value and Description fill it in whatever order the file has
    // them.
    const size_t section_row = rows.size();
    rows.push_back({});
    // Starts empty for each section, so an error level that precedes the section's first value row
    // colours nothing.
    std::optional<size_t> last_value_row;
    for (const IniTreeDb::KeyLine& k : result.SectionKeys(section)) {
      const std::string value = UnquoteValue(k.raw_value);
      const std::string& key = k.key;
      if (EqualsNoCase(key, "Name")) {
        rows[section_row].text = Local(value);
        if (EqualsNoCase(value, kNoProducts)) {
          rows[section_row].bold = true;
          rows[section_row].text_colour = kColourRed;
        }
      } else if (EqualsNoCase(key, "Value")) {
        rows[section_row].value = Local(value);
      } else if (key.size() == 13 && StartsWithNoCase(key, "Value")) {
        // Thirteen characters are "Value" and eight more; the eight are not checked. Such a value
        // gets its own row, unlike the plain "Value" key, which fills the section row.
        rows.push_back({QString(), Local(value)});
        last_value_row = rows.size() - 1;
      } else if (key.size() == 18 && StartsWithNoCase(key, "ErrorLevel")) {
        // Eighteen characters are "ErrorLevel" and eight more. The link to a value is by order,
        // not by suffix, and any text that is not empty colours the row, even "0".
        if (!value.empty() && last_value_row) rows[*last_value_row].value_colour = kColourRed;
      } else if (EqualsNoCase(key, "Description")) {
        // Shares column 0 with Name and column 1 with Value, so whichever key comes later in the
        // section is the one shown.
        rows[section_row].text = ResText(kTextAlertsDescription);
        rows[section_row].value = Local(value);
        rows[section_row].bold = true;
      } else if (EqualsNoCase(key, "Machine_ID")) {
        labelled(kTextMachineIp, value, true);
      } else if (EqualsNoCase(key, "Machine_name")) {
        labelled(kTextAlertsMachineName, value, true);
      } else if (EqualsNoCase(key, "Date")) {
        labelled(kTextAlertDateLabel, value, false);
      } else if (EqualsNoCase(key, "Time")) {
        labelled(kTextAlertTimeLabel, value, false);
      }
    }
    if (EqualsNoCase(section, "General")) rows.push_back({});
  }
  return kSummaryShown;
}

}  // namespace vr::console
