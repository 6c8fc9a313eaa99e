// ReportModel: loading, the name index, the header, the computers, the
// summary and the pages by items and by computers. The per-item computations
// are in report_items.cpp, the charts in report_charts.cpp.
#include "console/reports/report_model.h"

#include <ctime>
#include <utility>

#include "common/ini/ini_text.h"
#include "console/reports/report_header.h"
#include "console/reports/report_texts.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Reads a report file as an INI document and writes it as rows to a ReportRowWriter, ordered by
// items or by computers. Load must succeed first: it builds the section index and the computer
// list that the page writers rely on. Render then clears the resolver lists, prepares the charts
// and runs one page writer between the writer's begin and end. Data for an item on a computer is
// found by joining the two names into a section name. The resolver lists are open to the view, so
// their index is checked against them before use.
ReportModel::ReportModel(ReportModelInputs inputs) : m_inputs(std::move(inputs)) {}

int ReportModel::Load(const std::string& path) {
  // Everything from the previous report is cleared before reading, so a failed load leaves no old
  // path, sections or computers. The path is set only on success.
  m_path.clear();
  m_charts.clear();
  m_sectionIndex.clear();
  m_computers.clear();
  m_machinesSection = -1;
  const int rc = m_doc.Load(path, nullptr, nullptr, nullptr, m_inputs.load_pause_ms);
  if (rc != kIniOk) return rc;
  m_path = path;
  build_index();
  return rc;
}

void ReportModel::build_index() {
  std::string name;
  const int count = m_doc.GetSectionCount();
  m_sectionIndex.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Keys are lower case, as section() looks them up that way. emplace does not overwrite, so of
    // two sections with the same name the first one counts.
    if (m_doc.GetSectionName(i, name) == kIniOk) m_sectionIndex.emplace(ini_text::to_lower(name), i);
  }
  // Must follow the loop, since the lookup goes through the index just built.
  m_machinesSection = section("Machines");
  if (m_machinesSection < 0) return;
  const int keys = m_doc.GetKeyCount(m_machinesSection);
  for (int k = 0; k < keys; ++k) {
    Computer c;
    // A key whose value is not an IP address is left out of the computer list, and so is one whose
    // name cannot be read.
    if (m_doc.GetIp(m_machinesSection, k, c.ip[0], c.ip[1], c.ip[2], c.ip[3]) != kIniOk) continue;
    if (m_doc.GetKeyName(m_machinesSection, k, c.name) != kIniOk) continue;
    m_computers.push_back(std::move(c));
  }
}

int ReportModel::section(const std::string& name) const {
  const auto it = m_sectionIndex.find(ini_text::to_lower(name));
  return it == m_sectionIndex.end() ? -1 : it->second;
}

int ReportModel::item_section(const std::string& item, const std::string& computer) const {
  // Item "Disk" on computer "PC1" is looked up as "disk.pc1".
  return section(item + "." + computer);
}

bool ReportModel::section_has_data(int s) {
  std::string name;
  const int keys = m_doc.GetKeyCount(s);
  for (int k = 0; k < keys; ++k) {
    // An "Operation" key alone does not count as data, so a section with nothing else is treated
    // as empty.
    if (m_doc.GetKeyName(s, k, name) == kIniOk && !ini_text::iequals(name, "Operation")) return true;
  }
  return false;
}

bool ReportModel::ItemHasData(const std::string& item) {
  for (const Computer& c : m_computers) {
    const int s = item_section(item, c.name);
    if (s >= 0 && section_has_data(s)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> ReportModel::report_items() {
  std::vector<std::pair<std::string, std::string>> items;
  const int s = section("ReportSection");
  if (s < 0) return items;
  const int keys = m_doc.GetKeyCount(s);
  for (int k = 0; k < keys; ++k) {
    std::string name, title;
    // The key's name is the item and its value the title to show. An entry lacking either is
    // skipped, and the rest keep the document's order.
    if (m_doc.GetString(s, k, title) != kIniOk || m_doc.GetKeyName(s, k, name) != kIniOk) continue;
    items.emplace_back(std::move(name), std::move(title));
  }
  return items;
}

std::string ReportModel::value_text(int s, int k) {
  int32_t l = 0;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  std::string text;
  // The stored type picks the getter, and the variables are shared between the cases. They start
  // at zero or empty, and a type not handled here gives an empty text.
  switch (m_doc.GetKeyType(s, k)) {
    case kIniLong:
      (void)m_doc.GetLong(s, k, l);
      return std::to_string(l);
    case kIniULong:
      (void)m_doc.GetULong(s, k, a);
      return std::to_string(a);
    case kIniTime:
      (void)m_doc.GetTime(s, k, a, b, c);
      return report_text::time_text(a, b, c);
    case kIniDate:
      (void)m_doc.GetDate(s, k, a, b, c);
      return report_text::date_text(a, b, c);
    case kIniIp:
      (void)m_doc.GetIp(s, k, a, b, c, d);
      return report_text::ip_text(a, b, c, d);
    case kIniString:
      (void)m_doc.GetString(s, k, text);
      return text;
    default:
      return {};
  }
}

std::string ReportModel::row_label(int s, int k) {
  std::string name;
  (void)m_doc.GetKeyName(s, k, name);
  return "    " + LoadResCString(kTextReportAt) + FormatStampKey(name) + " :";
}

std::string ReportModel::FormatStampKey(const std::string& name) {
  // Shorter names are returned unchanged, which also keeps the substr calls below in range.
  // "03152024101530" becomes "03/15/2024 - 10:15:30", and characters after the fourteenth are
  // dropped.
  if (name.size() < 14) return name;
  return name.substr(0, 2) + "/" + name.substr(2, 2) + "/" + name.substr(4, 4) + " - " + name.substr(8, 2) +
         ":" + name.substr(10, 2) + ":" + name.substr(12, 2);
}

bool ReportModel::IsOlderThan(uint32_t month, uint32_t day, uint32_t year, int32_t days) const {
  const Clock& clock = m_inputs.clock != nullptr ? *m_inputs.clock : m_systemClock;
  const std::time_t now = clock.now();
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return false;
  // Out-of-range dates count as not older. The limits also keep the casts to int below from
  // overflowing.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1900 || year > 100000) return false;
  // Only the date is replaced, so the current time of day stays. With 7 days and now 10 March
  // 12:00, 3 March becomes 12:00 too and is not older, while 2 March is (with no clock change
  // between).
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_year = static_cast<int>(year) - 1900;
  // Lets mktime work out daylight saving for that date; today's flag could move the result by an
  // hour.
  tm.tm_isdst = -1;
  const std::time_t then = std::mktime(&tm);
  if (then == static_cast<std::time_t>(-1)) return false;
  // Computed in 64 bits: 30000 days are 2592000000 seconds, more than a 32-bit int holds.
  return static_cast<int64_t>(then) < static_cast<int64_t>(now) - static_cast<int64_t>(days) * 86400;
}

std::string ReportModel::resolver_key(uint32_t template_index, const std::array<uint32_t, 4>& ip,
                                      const std::string& computer) {
  std::string key;
  // Five numbers of four bytes and then the name, so "PC1" gives a key of 23 bytes. The fixed
  // width makes separators needless. The bytes are in the machine's own order, so the key is good
  // only in memory.
  key.reserve(5 * sizeof(uint32_t) + computer.size());
  auto add = [&key](uint32_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  add(template_index);
  for (uint32_t part : ip) add(part);
  key += computer;
  return key;
}

void ReportModel::clear_resolvers() {
  // The two indexes hold positions in the two lists, so all four must be emptied together.
  m_resolverTemplates.clear();
  m_resolverComputers.clear();
  m_resolverTemplateIndex.clear();
  m_resolverComputerIndex.clear();
}

void ReportModel::reindex_resolver_computers() {
  m_resolverComputerIndex.clear();
  for (size_t i = 0; i < m_resolverComputers.size(); ++i) {
    const ReportResolverComputer& r = m_resolverComputers[i];
    // Assignment lets the last of several equal entries win, which matches what
    // AddResolverComputer does when it adds a computer again.
    m_resolverComputerIndex[resolver_key(r.template_index, r.ip, r.name)] = i;
  }
}

void ReportModel::AddResolverComputer(const std::string& template_name, const std::string& computer,
                                      uint32_t ip1, uint32_t ip2, uint32_t ip3, uint32_t ip4) {
  // Templates compare without case, computers exactly; an entry the view has
  // already given a machine id is not the one added again. Both lookups are
  // by index, so a report of many computers adds each in constant time.
  const auto [templ, added] = m_resolverTemplateIndex.try_emplace(
      ini_text::to_lower(template_name), static_cast<uint32_t>(m_resolverTemplates.size()));
  // The position was taken from the list's size before this push, so it is the new element's
  // index. The spelling added first is the one kept.
  if (added) m_resolverTemplates.push_back(template_name);
  const uint32_t position = templ->second;
  const std::array<uint32_t, 4> ip{ip1, ip2, ip3, ip4};
  const std::string key = resolver_key(position, ip, computer);
  auto it = m_resolverComputerIndex.find(key);
  // A missing key needs no check of the list and goes straight on to be added.
  if (it != m_resolverComputerIndex.end()) {
    // The list is open to the view: an entry no longer where the index says
    // has the index rebuilt from the list.
    const bool current = it->second < m_resolverComputers.size() &&
                         resolver_key(m_resolverComputers[it->second].template_index,
                                      m_resolverComputers[it->second].ip, m_resolverComputers[it->second].name) == key;
    if (!current) {
      reindex_resolver_computers();
      // Rebuilding clears the map, so the old iterator is invalid and the key must be looked up
      // again. It may now be missing, and the computer is then added as new.
      it = m_resolverComputerIndex.find(key);
    }
  }
  // A machine id of 0 marks an entry that has not been given one yet, so the same computer is not
  // listed twice while it waits.
  if (it != m_resolverComputerIndex.end() && m_resolverComputers[it->second].machine_id == 0) return;
  // Set before the push, so the size is the position of the coming entry. If an entry with an id
  // had this key, the index now points to the new one.
  m_resolverComputerIndex[key] = m_resolverComputers.size();
  m_resolverComputers.push_back({computer, ip, 0, position});
}

void ReportModel::Render(ReportRowWriter& writer, const std::string& page_title, int page) {
  // Entries from the last page are dropped first, so rendering again does not pile them up.
  clear_resolvers();
  ReportChartDefs();
  // An unknown page returns before begin, so the writer is not touched, although the resolvers are
  // cleared and the charts prepared.
  if (page != kReportPageSections && page != kReportPageComputers) return;
  writer.begin();
  if (page == kReportPageSections) {
    WriteReportByItems(writer, page_title);
  } else {
    WriteReportByComputers(writer, page_title);
  }
  writer.end();
}

void ReportModel::WriteHeader(ReportRowWriter& writer, const std::string& page_title) {
  const int general = section("General");
  if (general < 0) {
    // The head is still written, with only the page title, so the writer gets its call in either
    // case.
    writer.WriteHead("", "", "", "", "", "", page_title);
    return;
  }
  const size_t slash = m_path.find_last_of("/\\");
  const std::string file_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  std::string description, template_text;
  (void)m_doc.GetString(general, m_doc.FindKey(general, "Description"), description);
  const int template_key = m_doc.FindKey(general, "Template");
  if (template_key >= 0) {
    (void)m_doc.GetString(general, template_key, template_text);
    // Without a script name for the template, the text stored in the report is shown instead.
    if (const auto name = TemplateScriptName(m_inputs.templates_folder, template_text)) template_text = *name;
  }
  // Gives an empty text without a date, the date alone without a time, and otherwise the date
  // followed by the time in brackets.
  auto moment = [&](const char* date_key, const char* time_key) {
    uint32_t month = 0, day = 0, year = 0, h = 0, m = 0, s = 0;
    if (m_doc.GetDate(general, m_doc.FindKey(general, date_key), month, day, year) != kIniOk) return std::string();
    if (m_doc.GetTime(general, m_doc.FindKey(general, time_key), h, m, s) != kIniOk) {
      return report_text::date_text(month, day, year);
    }
    return report_text::date_text(month, day, year) + " (" + report_text::time_text(h, m, s) + ")";
  };
  writer.WriteHead(file_name, description, moment("StartDate", "StartTime"), moment("EndDate", "EndTime"),
                   ReportFileSizeText(m_path), template_text, page_title);
}

void ReportModel::WriteComputers(ReportRowWriter& writer) {
  writer.WriteTitleRow(LoadResCString(kTextComputers));
  // The title stands even when the report has no "Machines" section; the count and the computers
  // are then left out.
  if (m_machinesSection < 0) return;
  writer.WriteRow(LoadResCString(kTextNumberComputers), std::to_string(m_doc.GetKeyCount(m_machinesSection)), true,
                  false);
  for (const Computer& c : m_computers) {
    writer.WriteRow(c.name, report_text::ip_text(c.ip[0], c.ip[1], c.ip[2], c.ip[3]), false,
                    false);
  }
}

void ReportModel::WriteSummary(ReportRowWriter& writer) {
  // Without a list of items there is nothing to sum up, so not even the title is written.
  if (section("ReportSection") < 0) return;
  writer.WriteTitleRow(LoadResCString(kTextReportSummary));
  writer.WriteRow(LoadResCString(kTextServer), m_inputs.server_name, false, false);
  if (m_machinesSection >= 0) {
    writer.WriteRow(LoadResCString(kTextNumberComputers), std::to_string(m_doc.GetKeyCount(m_machinesSection)), false,
                    false);
  }
  writer.WriteRow("", "", false, false);
  const auto items = report_items();
  // Two passes over the same items: all aggregates come first, then the computed rows. The false
  // in the second pass marks the summary, where the details part of the page passes true.
  for (const auto& [item, title] : items) WriteAggregate(item, title, writer);
  for (const auto& [item, title] : items) ReportItemCompute(item, title, writer, false);
}

void ReportModel::WriteReportByItems(ReportRowWriter& writer, const std::string& page_title) {
  WriteHeader(writer, page_title);
  WriteSummary(writer);
  // A summary-only report skips the details and the computers but still gets its foot.
  if (!m_summaryOnly) {
    writer.WriteTitleRow(LoadResCString(kTextReportDetails));
    WriteComputers(writer);
    for (const auto& [item, title] : report_items()) ReportItemCompute(item, title, writer, true);
  }
  writer.WriteFoot();
}

// The rows are gathered item by item (the document's order, so each section is
// reached in a step from the one before) and then written computer by computer.
void ReportModel::WriteReportByComputers(ReportRowWriter& writer, const std::string& page_title) {
  WriteHeader(writer, page_title);
  WriteComputers(writer);
  struct Row {
    std::string name, value;
    bool emphasised;
  };
  // One list per computer, at the same position as in m_computers, so the last loop can pair them
  // by index.
  std::vector<std::vector<Row>> rows(m_computers.size());
  std::string name;
  for (const auto& [item, title] : report_items()) {
    // Items with this prefix, in any case, are left off the page by computers.
    if (report_text::starts_with_nocase(item, "SUMMARY_")) continue;
    for (size_t ci = 0; ci < m_computers.size(); ++ci) {
      const int s = item_section(item, m_computers[ci].name);
      // A section is left out whole, its item title included, when it is missing, has no data or
      // holds an "Expire" key.
      if (s < 0 || !section_has_data(s) || m_doc.FindKey(s, "Expire") >= 0) continue;
      rows[ci].push_back({title, "", true});
      // Starts empty for each section, so a label is not compared with one from another item or
      // computer.
      std::string previous;
      const int keys = m_doc.GetKeyCount(s);
      for (int k = 0; k < keys; ++k) {
        if (m_doc.GetKeyName(s, k, name) != kIniOk) continue;
        // These keys are not shown as rows of their own.
        if (ini_text::iequals(name, "Expire") || ini_text::iequals(name, "Date") ||
            ini_text::iequals(name, "Resolver") || ini_text::iequals(name, "Operation")) {
          continue;
        }
        rows[ci].push_back({report_text::unless_repeated(row_label(s, k), previous), value_text(s, k), false});
      }
    }
  }
  for (size_t ci = 0; ci < m_computers.size(); ++ci) {
    // Written for each computer, so one without any rows still appears by name.
    writer.WriteTitleRow(m_computers[ci].name);
    for (const Row& r : rows[ci]) writer.WriteRow(r.name, r.value, r.emphasised, false);
  }
  writer.WriteFoot();
}

}  // namespace vr::console
